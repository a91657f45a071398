/*
 * Starts an Xvfb process and learns its display from the log that receives its output. start()
 * polls that log for a number on a line of its own and stores it with a colon, so 99 becomes
 * ":99". stop() clears the display before it ends the process.
 */
#include "support/xvfb_fixture.h"

#include "support/wait_until.h"

#include <QDir>
#include <QRegularExpression>

namespace calvoro::testing {

XvfbFixture::~XvfbFixture() {
    stop();
}

bool XvfbFixture::start(int width, int height) {
    _error.clear();
    // A server that already runs is kept, with its old size whatever `width` and `height` say.
    if (isRunning()) return true;
    _dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/calvoro-xvfb-XXXXXX"));
    if (!_dir->isValid()) {
        _error = QStringLiteral("no temporary folder: ") + _dir->errorString();
        return false;
    }
    const QString logPath = QDir(_dir->path()).filePath(QStringLiteral("xvfb.log"));
    // -displayfd 1: the server picks a free display and writes its number to stdout
    // (our log) once it accepts connections.
    if (!_process.start(QStringLiteral("Xvfb"),
                        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                         QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(width).arg(height),
                         QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")},
                        _dir->path(), logPath)) {
        _error = QStringLiteral("Xvfb did not start: ") + _process.errorString();
        return false;
    }
    // Multiline mode lets ^ and $ match at each line, so warnings printed before or after the
    // number do not hide it.
    static const QRegularExpression number(QStringLiteral("^\\s*(\\d+)\\s*$"),
                                           QRegularExpression::MultilineOption);
    const bool printed = waitUntil(
        [&] {
            // A server that has exited will print nothing more, so the wait ends at once; the
            // check after it turns this into a failure.
            if (!_process.isRunning()) return true;
            const QRegularExpressionMatch match = number.match(_process.log());
            if (!match.hasMatch()) return false;
            _display = QStringLiteral(":") + match.captured(1);
            return true;
        },
        15000);
    if (!printed || !_process.isRunning() || _display.isEmpty()) {
        _error = QStringLiteral("Xvfb printed no display:\n") + _process.logTail(20);
        _process.stop();
        return false;
    }
    return true;
}

bool XvfbFixture::stop() {
    _display.clear();
    return _process.stop();
}

} // namespace calvoro::testing
