/*
 * Builds a centred column of headline, refused location and back button, whose click sends the
 * enclosing router to "/".
 */
#include "views/shell/not_found_page.h"

#include "app/i18n/l10n.h"
#include "views/shell/app_routes.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace calvoro {

NotFoundPage::NotFoundPage(const ShellServices& services, const QString& location, QWidget* parent)
    : ScreenPage(services, {}, parent) {
    setObjectName(QStringLiteral("notFoundPage"));
    auto* layout = new QVBoxLayout(body());
    layout->addStretch(1);
    auto* title = new QLabel(texts().pageNotFound(), body());
    title->setFont(themeFont(TextRole::headline));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    // Plain text format shows the location literally, so markup in it is not rendered.
    auto* where = new QLabel(location, body());
    where->setAlignment(Qt::AlignCenter);
    where->setTextFormat(Qt::PlainText);
    layout->addWidget(where);
    layout->addSpacing(20);
    _back = primaryButton(texts().back(), body());
    layout->addWidget(_back, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // The router is looked up at the click, not at construction; outside a router the click does
    // nothing.
    connect(_back, &QPushButton::clicked, this, [this] {
        if (AppRouter* r = router()) r->go(QStringLiteral("/"));
    });
}

} // namespace calvoro
