// A child test program: a real top-level window with the tray manager on an X server
// (DISPLAY), driven by its test over standard input and reporting on standard output.
//
// Options: --stop=instant (the SIP stop completes at once, default) or --stop=never.
// Commands, one a line: "init" (initSystemTray again), "show", "hide", "toggle",
// "exit" (the menu's Exit), "state" (report now).
// Reports, one a line, each when it changes:
//   window visible=V minimized=M active=A
//   tray available=A geometry=X,Y,W,H
//   menu open showhide=X,Y,W,H exit=X,Y,W,H     |  menu closed
#include "app/managers/services/systray_manager.h"
#include "app/managers/services/window_visibility.h"
#include "base/timer_service.h"
#include "platform/window/qt_window_host.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSocketNotifier>
#include <QStyleHints>
#include <QTimer>
#include <QWidget>

#include <coroutine>
#include <cstdio>
#include <unistd.h>

namespace {

using namespace calvoro;

// An awaitable that never resumes: a SIP stop that hangs.
struct Never {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept {}
};

QCoro::Task<> hangingStop() {
    co_await Never{};
}

QCoro::Task<> instantStop() {
    co_return;
}

QString rectText(const QRect& rect) {
    return QStringLiteral("%1,%2,%3,%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The test's two clicks may follow each other faster than a person's double click.
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(1);
    const bool hang = app.arguments().contains(QStringLiteral("--stop=never"));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Calvoro tray test"));
    window.resize(320, 240);
    QtWindowHost host(window);
    setMainWindowHost(&host);
    host.allowShowing();
    host.show();

    QtTimerService timers;
    QtProcessControl process;
    SystrayManager tray(timers, process, hang ? SipStop(hangingStop) : SipStop(instantStop));
    tray.initSystemTray();

    QString lastWindow, lastTray, lastMenu;
    const auto report = [&](bool always) {
        const QString windowLine = QStringLiteral("window visible=%1 minimized=%2 active=%3")
                                       .arg(int(host.isVisible()))
                                       .arg(int(host.isMinimized()))
                                       .arg(int(window.isActiveWindow()));
        const QRect geometry = tray.trayIcon() ? tray.trayIcon()->geometry() : QRect();
        const QString trayLine = QStringLiteral("tray available=%1 geometry=%2")
                                     .arg(int(QSystemTrayIcon::isSystemTrayAvailable()))
                                     .arg(rectText(geometry));
        QString menuLine = QStringLiteral("menu closed");
        if (QMenu* menu = tray.contextMenu(); menu && menu->isVisible()) {
            const auto global = [&](QAction* action) {
                QRect r = menu->actionGeometry(action);
                r.moveTopLeft(menu->mapToGlobal(r.topLeft()));
                return rectText(r);
            };
            menuLine = QStringLiteral("menu open showhide=%1 exit=%2")
                           .arg(global(tray.showHideAction()), global(tray.exitAction()));
        }
        if (always || windowLine != lastWindow) say(windowLine);
        if (always || trayLine != lastTray) say(trayLine);
        if (always || menuLine != lastMenu) say(menuLine);
        lastWindow = windowLine;
        lastTray = trayLine;
        lastMenu = menuLine;
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { report(false); });
    poll.start(20);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, int(got));
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray command = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (command == "init")
                tray.initSystemTray();
            else if (command == "show")
                showWindowsAndFocus();
            else if (command == "hide")
                hideWindow();
            else if (command == "toggle")
                _toggleWindowVisibility();
            else if (command == "exit")
                tray.exitApplication();
            else if (command == "state")
                report(true);
            say(QStringLiteral("done ") + QString::fromLatin1(command));
        }
    });

    const int code = app.exec();
    say(QStringLiteral("exit code=%1").arg(code));
    return code;
}
