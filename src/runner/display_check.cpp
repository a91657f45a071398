/*
 * Works out from the environment which display Qt would use and returns a message when there is
 * none. Wayland is judged by its variable alone, X by a trial connection that is closed again.
 */
#include "runner/display_check.h"

#include <QByteArray>
#include <QtGlobal>

#include <xcb/xcb.h>

namespace calvoro {

std::optional<QString> missingDisplayReason() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    // Another platform plug-in chosen by hand (offscreen, vnc...) brings its own display.
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return std::nullopt;
    if (platform.startsWith("wayland")) {
        if (wayland) return std::nullopt;
        return QStringLiteral(
            "calvoro: no display: QT_QPA_PLATFORM asks for Wayland but WAYLAND_DISPLAY is not set");
    }
    // With no plug-in chosen a Wayland session is enough. An explicit xcb still needs the X
    // server, even inside such a session.
    if (platform.isEmpty() && wayland) return std::nullopt;
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral(
            "calvoro: no display: DISPLAY is not set (start it from a desktop session, or under Xvfb)");
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(display.constData(), &screen);
    // xcb_connect() reports failure through an error state on the connection it returns, and that
    // connection must be released too.
    const bool failed = !connection || xcb_connection_has_error(connection);
    if (connection) xcb_disconnect(connection);
    if (failed)
        return QStringLiteral("calvoro: no display: cannot connect to the X server at DISPLAY=%1")
            .arg(QString::fromLocal8Bit(display));
    return std::nullopt;
}

} // namespace calvoro
