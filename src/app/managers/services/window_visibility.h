#pragma once

#include <QCoro/QCoroTask>

#include <functional>

namespace calvoro {

class WindowHost;

// The main window's host for the services that bring it forward or hide it (the
// tray, the single-instance server, the notices, the title bar). Start-up sets it
// once; tests set a fake. Null: the operations do nothing.
void setMainWindowHost(WindowHost* host);
WindowHost* mainWindowHost();

// Whether a tray can hold the hidden window; the tray manager sets it. Without one,
// hiding minimises so that the window stays reachable.
void setTrayAvailable(std::function<bool()> available);

// Restores a minimised window, shows a hidden one, then raises and focuses it with
// "always on top" set around the focus, so it comes in front without staying there.
QCoro::Task<> showWindowsAndFocus();
// Hides the window to the tray, or minimises it when no tray is available.
QCoro::Task<> hideWindow();
// Shows and focuses a hidden or minimised window, else hides it.
QCoro::Task<> _toggleWindowVisibility();

} // namespace calvoro
