/*
 * Free functions steer one main window through a host pointer and a tray callback, both kept as
 * globals. The toggle looks at the window's state and awaits the show or the hide path, and both
 * paths check the host again for themselves.
 */
#include "app/managers/services/window_visibility.h"

#include "platform/window/window_host.h"

namespace calvoro {

namespace {

WindowHost* g_host = nullptr;
std::function<bool()> g_trayAvailable;

} // namespace

void setMainWindowHost(WindowHost* host) {
    g_host = host;
}

WindowHost* mainWindowHost() {
    return g_host;
}

void setTrayAvailable(std::function<bool()> available) {
    g_trayAvailable = std::move(available);
}

QCoro::Task<> showWindowsAndFocus() {
    WindowHost* host = g_host;
    if (!host) co_return;
    // Taken before restore(), so show() depends on the state the window had on entry.
    const bool visible = host->isVisible();
    if (host->isMinimized()) host->restore();
    if (!visible) host->show();
    // A host that is not ready has been restored or shown by now, but is not raised.
    if (!host->isReadyToShow()) co_return;
    host->setAlwaysOnTop(true);
    host->raiseAndActivate();
    host->setAlwaysOnTop(false);
}

QCoro::Task<> hideWindow() {
    WindowHost* host = g_host;
    if (!host || !host->isReadyToShow()) co_return;
    // An unset callback counts as no tray, so the window is minimised.
    if (g_trayAvailable && g_trayAvailable())
        host->hide();
    else
        host->minimize();
}

QCoro::Task<> _toggleWindowVisibility() {
    WindowHost* host = g_host;
    if (!host) co_return;
    if (!host->isVisible() || host->isMinimized())
        co_await showWindowsAndFocus();
    else
        co_await hideWindow();
}

} // namespace calvoro
