/*
 * Exercises the tray icon, its menu and the exit path in a real child process on a private X
 * server. The fixture starts the server and, where a test wants one, a tray host, then launches
 * the child and waits for its window and icon. Input goes in as real mouse clicks made with
 * xdotool or as text commands on the child's input. Results come back as report lines on its
 * output, of which the newest of each kind counts, and as log lines on its error stream.
 */
#include "support/tray_host_fixture.h"
#include "support/wait_until.h"
#include "support/xvfb_fixture.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>

namespace calvoro::testing {
namespace {

// The child program (tests/support/run/tray_window_child.cpp) on the test's X server:
// a real window and the tray manager, commanded over its input, reporting its window,
// icon and menu on its output.
class TrayChild {
public:
    // A test that fails halfway leaves the child running, so it is killed here, with a bounded
    // wait for its end.
    ~TrayChild() {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

    bool start(const QString& display, const QStringList& arguments = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The child must show up on the test's own X server and not on the desktop that the tests
        // were started from.
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Debug logging has to be on, because the tests look for lines such as "eventName: click"
        // in the error stream.
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("calvoro.*=true"));
        // No session bus: the icon docks over XEmbed into the test's tray, never into
        // a desktop's StatusNotifier host.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=/nonexistent"));
        _process.setProcessEnvironment(environment);
        // Runs in the child between fork and exec. The kernel then sends it SIGTERM when its
        // parent dies, so a crashed test run leaves no stray window behind.
        _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        // Both streams arrive in pieces and are appended to growing strings. Connecting before the
        // start makes sure that the first reports are kept.
        QObject::connect(&_process, &QProcess::readyReadStandardOutput,
                         [this] { _output += QString::fromUtf8(_process.readAllStandardOutput()); });
        QObject::connect(&_process, &QProcess::readyReadStandardError,
                         [this] { _errors += QString::fromUtf8(_process.readAllStandardError()); });
        // `CALVORO_TRAY_CHILD` has to be defined by the build as a string literal with the path of
        // the child program.
        _process.start(QStringLiteral(CALVORO_TRAY_CHILD), arguments);
        return _process.waitForStarted(10000);
    }

    // The newline ends the command.
    void send(const QByteArray& command) { _process.write(command + '\n'); }

    // The last report that begins with `prefix` ("window ", "tray ", "menu ").
    QString last(const QString& prefix) const {
        // Searches from the end. After "window visible=1", "menu closed", "window visible=0",
        // asking for "window " gives the third line.
        const QStringList lines = _output.split(u'\n', Qt::SkipEmptyParts);
        for (auto it = lines.crbegin(); it != lines.crend(); ++it)
            if (it->startsWith(prefix)) return *it;
        // With no such report yet the result is an empty string, which matches no expected prefix,
        // so a polling caller simply keeps waiting.
        return {};
    }
    // Compares the whole newest line of that kind. An older report that matched does not count
    // once a newer one has replaced it.
    bool waitFor(const QString& prefix, const QString& report, int timeoutMs = 10000) {
        return waitUntil([&] { return last(prefix) == report; }, timeoutMs);
    }
    bool waitForWindow(const QString& state) {
        return waitFor(QStringLiteral("window "), QStringLiteral("window ") + state);
    }

    // Reads the item's rectangle from the newest "menu open" line; the result is empty as long as
    // no such line has arrived.
    QRect menuItem(const QString& name) const {
        return rectAfter(last(QStringLiteral("menu open")), name + QStringLiteral("="));
    }

    bool waitForExit(int timeoutMs) {
        return waitUntil([&] { return _process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    // The exit code and the crash flag mean something only after `waitForExit` has returned true,
    // and the code only if the child did not crash.
    int exitCode() const { return _process.exitCode(); }
    bool crashed() const { return _process.exitStatus() == QProcess::CrashExit; }
    const QString& output() const { return _output; }
    const QString& errors() const { return _errors; }

private:
    static QRect rectAfter(const QString& line, const QString& key) {
        // Reads x, y, width and height after the key: "exit=5,30,90,22" gives a rectangle at 5,30
        // of 90 by 22. Only the position may be negative. Without a match the rectangle is empty,
        // with width 0.
        const QRegularExpression pattern(QRegularExpression::escape(key) +
                                         QStringLiteral("(-?\\d+),(-?\\d+),(\\d+),(\\d+)"));
        const QRegularExpressionMatch match = pattern.match(line);
        if (!match.hasMatch()) return {};
        return QRect(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(),
                     match.captured(4).toInt());
    }

    QProcess _process;
    QString _output;
    QString _errors;
};

// The X server is declared first and so destroyed last, after the tray host and the child that are
// connected to it.
class SystrayUnderX : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without a display.
    void SetUp() override { ASSERT_TRUE(xvfb.start(800, 600)) << xvfb.error().toStdString(); }

    // Kept apart from SetUp so that a test can run the child with no tray at all.
    void startTray() { ASSERT_TRUE(trayHost.start(xvfb.display())) << trayHost.error().toStdString(); }

    // Starts the child and waits until its window shows and its icon is docked and
    // mapped in the tray.
    void startDocked(const QStringList& arguments = {}) {
        // The tray has to be there before the child starts, so that the child finds it when it
        // sets up its icon.
        startTray();
        ASSERT_TRUE(child.start(xvfb.display(), arguments));
        ASSERT_TRUE(waitUntil([&] {
            return child.last(QStringLiteral("window "))
                .startsWith(QStringLiteral("window visible=1 minimized=0"));
        })) << child.output().toStdString();
        // One icon alone is not enough: it must also be mapped and have a size, because the next
        // step takes its rectangle as the target of the clicks.
        ASSERT_TRUE(waitUntil([&] {
            const auto icons = trayHost.dockedIcons();
            return icons.size() == 1 && icons.front().viewable && !icons.front().geometry.isEmpty();
        })) << child.output().toStdString()
            << child.errors().toStdString();
        icon = trayHost.dockedIcons().front().geometry;
        EXPECT_TRUE(child.last(QStringLiteral("tray ")).startsWith(QStringLiteral("tray available=1")));
    }

    // A press and release of `button` at the centre of `area`, through the X server.
    void click(const QRect& area, int button = 1) {
        QProcess xdotool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), xvfb.display());
        xdotool.setProcessEnvironment(environment);
        // The rectangles are in screen coordinates, which is also what xdotool's mousemove takes.
        const QPoint at = area.center();
        xdotool.start(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                       QStringLiteral("click"), QString::number(button)});
        ASSERT_TRUE(xdotool.waitForFinished(10000));
        ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
    }

    void chooseFromMenu(const QString& item) {
        // Button 3 is the right button in X and opens the menu.
        click(icon, 3);
        // The menu's place is known only once the child reports it. A width above 0 means that the
        // item's rectangle could be read.
        ASSERT_TRUE(waitUntil([&] { return child.menuItem(item).width() > 0; }))
            << child.output().toStdString();
        click(child.menuItem(item));
    }

    XvfbFixture xvfb;
    TrayHostFixture trayHost;
    TrayChild child;
    QRect icon; // on the screen, as the X server has it
};

TEST_F(SystrayUnderX, AClickOnTheIconHidesTheWindowAndASecondShowsAndActivatesIt) {
    startDocked();
    click(icon);
    ASSERT_TRUE(child.waitForWindow(QStringLiteral("visible=0 minimized=0 active=0")))
        << child.output().toStdString();
    // The same spot is clicked again: the icon stays in the tray while the window is hidden.
    click(icon);
    ASSERT_TRUE(child.waitForWindow(QStringLiteral("visible=1 minimized=0 active=1")))
        << child.output().toStdString();
    EXPECT_TRUE(child.errors().contains(QStringLiteral("eventName: click"))) << child.errors().toStdString();
}

TEST_F(SystrayUnderX, ShowHideFromTheMenuHidesAndShowsTheWindow) {
    startDocked();
    chooseFromMenu(QStringLiteral("showhide"));
    ASSERT_TRUE(child.waitForWindow(QStringLiteral("visible=0 minimized=0 active=0")))
        << child.output().toStdString();
    // The first menu has to be gone before the next right-click, which is meant for the icon and
    // not for a menu still open.
    ASSERT_TRUE(child.waitFor(QStringLiteral("menu "), QStringLiteral("menu closed")));
    chooseFromMenu(QStringLiteral("showhide"));
    ASSERT_TRUE(child.waitForWindow(QStringLiteral("visible=1 minimized=0 active=1")))
        << child.output().toStdString();
    EXPECT_TRUE(child.errors().contains(QStringLiteral("eventName: right-click")))
        << child.errors().toStdString();
}

TEST_F(SystrayUnderX, ASecondInitLeavesOneIconInTheTray) {
    startDocked();
    child.send("init");
    // The child confirms the command, so the watch for a second icon starts only after the
    // repeated init has run.
    ASSERT_TRUE(waitUntil([&] { return child.output().contains(QStringLiteral("done init")); }));
    // A second icon would dock within this span; none does.
    EXPECT_FALSE(waitUntil([&] { return trayHost.dockedIcons().size() != 1; }, 1500))
        << trayHost.dockedIcons().size();
}

TEST_F(SystrayUnderX, WithoutATrayHidingMinimises) {
    // Started without `startTray`, so no tray is there to hold an icon.
    ASSERT_TRUE(child.start(xvfb.display()));
    ASSERT_TRUE(waitUntil([&] {
        return child.last(QStringLiteral("tray ")).startsWith(QStringLiteral("tray available=0")) &&
               child.last(QStringLiteral("window ")).startsWith(QStringLiteral("window visible=1"));
    })) << child.output().toStdString();
    // With no icon to bring it back, a hidden window would be lost to the user. The expected
    // report therefore says visible=1 together with minimized=1.
    child.send("hide");
    ASSERT_TRUE(waitUntil([&] {
        return child.last(QStringLiteral("window "))
            .startsWith(QStringLiteral("window visible=1 minimized=1"));
    })) << child.output().toStdString();
}

TEST_F(SystrayUnderX, ExitFromTheMenuEndsTheProgramWithZero) {
    startDocked();
    chooseFromMenu(QStringLiteral("exit"));
    ASSERT_TRUE(child.waitForExit(10000)) << child.output().toStdString();
    EXPECT_FALSE(child.crashed());
    EXPECT_EQ(child.exitCode(), 0);
    // Shows that the exit followed from the completed stop; an exit forced by the time limit would
    // also end with 0.
    EXPECT_TRUE(child.errors().contains(QStringLiteral("the SIP agent has stopped")))
        << child.errors().toStdString();
}

// The real clock: a stop that never completes holds the program for the 5 s cap and
// no longer, and it still ends with 0, saying why.
TEST_F(SystrayUnderX, ExitWithAHangingStopEndsWithZeroAfterFiveSeconds) {
    startDocked({QStringLiteral("--stop=never")});
    QElapsedTimer elapsed;
    elapsed.start();
    child.send("exit");
    // The limit is far above the 5 s cap, so a slow machine does not fail the test.
    ASSERT_TRUE(child.waitForExit(20000)) << child.output().toStdString();
    EXPECT_GE(elapsed.elapsed(), 5000); // the child's precise timer starts after this one
    EXPECT_FALSE(child.crashed());
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_TRUE(child.errors().contains(QStringLiteral("did not stop within 5 s")))
        << child.errors().toStdString();
}

} // namespace
} // namespace calvoro::testing
