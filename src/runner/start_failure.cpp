/*
 * Writes the failure text to standard error first, then either runs the callback at once when a
 * terminal is present or hands it to a message box that runs it on closing.
 */
#include "runner/start_failure.h"

#include <QMessageBox>

#include <cstdio>

#include <unistd.h>

namespace calvoro {

bool hasTerminal() {
    return isatty(STDIN_FILENO) || isatty(STDERR_FILENO);
}

void reportStartFailure(const QString& message, std::function<void()> done) {
    std::fprintf(stderr, "%s\n", qPrintable(message));
    std::fflush(stderr);
    if (hasTerminal()) {
        done();
        return;
    }
    // Shown without a loop of its own: the program's loop ends when it is closed.
    auto* box =
        new QMessageBox(QMessageBox::Critical, QStringLiteral("Calvoro"), message, QMessageBox::Close);
    box->setObjectName(QStringLiteral("startFailureBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The box is also the connection's context, so the callback is dropped if the box is destroyed
    // without finishing.
    QObject::connect(box, &QMessageBox::finished, box, [done = std::move(done)](int) { done(); });
    box->show();
    box->raise();
    box->activateWindow();
}

} // namespace calvoro
