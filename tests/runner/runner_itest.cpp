/*
 * Tests the runner in two ways: in process, with a small test page in place of the shell, and as
 * the built program run as a child process. The in-process tests share one QApplication, so the
 * fixture sets its quit behaviour and tray probe back around each test, and a runner has to be
 * started before its window can show. Child programs get a temporary home, and their windows are
 * found by title with xdotool. Both kinds send a window manager's close as a raw X message, which
 * arrives later, so callers wait for its effect. The last tests check the installed files and the
 * tel: handler with command-line tools.
 */
#include "app/managers/services/window_visibility.h"
#include "app/service_registry.h"
#include "platform/window/qt_window_host.h"
#include "runner/runner.h"
#include "support/screenshot.h"
#include "support/service_process.h"
#include "support/wait_until.h"
#include "support/xvfb_fixture.h"
#include "views/empty_page.h"
#include "views/kit/custom_action_bar_window.h"
#include "views/views_ui_bridge.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <memory>

namespace calvoro::testing {
XvfbFixture& programXvfb();
}

namespace calvoro {
namespace {

using testing::programXvfb;
using testing::waitUntil;

// What a window manager sends for Alt+F4 or its close button: WM_DELETE_WINDOW in a
// WM_PROTOCOLS client message, from a connection of its own.
bool sendWindowManagerClose(quint32 window) {
    // Uses the display of the test program's Xvfb, so the window id passed in must belong to a
    // window on that server; ids mean nothing across servers.
    xcb_connection_t* connection = xcb_connect(programXvfb().display().toUtf8().constData(), nullptr);
    if (!connection || xcb_connection_has_error(connection)) return false;
    // Interning with only_if_exists at 0 creates the atom if no client has named it yet. xcb hands
    // the reply over as malloc'ed memory that the caller frees, so the value is copied out first;
    // a missing reply gives XCB_ATOM_NONE.
    auto atom = [&](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, strlen(name), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    };
    // Zeroed first, so the unused data words go out as 0. Format 32 says the payload is read as
    // 32-bit words, which is why data32 is filled: word 0 names the protocol, word 1 is the time.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the X server delivers the event to the client that created the
    // window. The toolkit therefore gets it without having selected for it, as with a real window
    // manager.
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // A round trip before leaving: the server may drop the requests of a client that
    // has gone before it read them, and on a loaded machine the close got lost so.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
    // True says that the message was sent, not that the window closed. Callers wait for the window
    // to hide, minimise or end its program.
    return true;
}

// Counts the application's Quit events (and keeps them from ending the test program).
class QuitWatcher final : public QObject {
public:
    // A filter on the application object sees the events of its other objects too, hence the check
    // in eventFilter that the Quit is addressed to qApp itself.
    QuitWatcher() { qApp->installEventFilter(this); }
    ~QuitWatcher() override { qApp->removeEventFilter(this); }
    int quits = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::Quit) {
            ++quits;
            // Returning true stops the event here, before QCoreApplication turns it into an exit
            // of the loop.
            return true;
        }
        return false;
    }
};

// Sees the widget's close go through, then ends the application's loop with 42 behind
// whatever the close posted.
class CloseSpy final : public QObject {
public:
    // Keeps a reference to the widget and uses it again in the destructor, so the spy must be
    // declared after the widget and go before it.
    explicit CloseSpy(QWidget& widget) : _widget(widget) { widget.installEventFilter(this); }
    ~CloseSpy() override { _widget.removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only the first close posts an exit. The filter runs before the widget has handled the
        // event, so the exit is queued instead of called here, and returning false lets the close
        // go on.
        if (watched == &_widget && event->type() == QEvent::Close && !closed) {
            closed = true;
            QMetaObject::invokeMethod(
                qApp, [] { QCoreApplication::exit(42); }, Qt::QueuedConnection);
        }
        return false;
    }
    // Read after the loop has ended, to tell a close that arrived from a loop that ended for
    // another reason.
    bool closed = false;

private:
    QWidget& _widget;
};

// The runner is a local of each test, not a member, so it is gone before TearDown runs and before
// the registry scope is destroyed.
class RunnerTest : public ::testing::Test {
protected:
    // The start fills the registry once per process: each test gets one of its own.
    ScopedServiceRegistry scope;

    // Done for each test because the application object is shared: one test changes the
    // quit-on-last-window setting, and a failed ASSERT there would leave it changed.
    void SetUp() override {
        setUpApplication(*qApp);
        testing::prepareScreenshots();
    }
    // Runs after a failed ASSERT too, so neither the tray probe a test installed nor a running
    // trayer reaches the next test.
    void TearDown() override {
        setTrayAvailable({});
        trayer.stop();
    }

    // The runner with a test page in place of the shell: the plain title bar, or the
    // home screen's to-tray one.
    std::unique_ptr<Runner> makeRunner(bool toTray) {
        // Only the shell is replaced; the start's other steps run as they are. The hook is called
        // by the runner later, so it captures toTray by value.
        RunnerHooks hooks;
        hooks.shell = [toTray](WindowHost& window, const UpdateResult&,
                               const std::optional<QUrl>&) -> QWidget* {
            if (!toTray) return new EmptyPage(window);
            auto* page = new QWidget;
            auto* layout = new QVBoxLayout(page);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(
                new CustomActionBarWindow(window, {.onClose = hideWindowToTrayOnClose()}, page));
            // Takes up the height left below the bar, which keeps the bar at the top of the page.
            layout->addStretch(1);
            return page;
        };
        return std::make_unique<Runner>(std::move(hooks));
    }

    // Gives null while the window holds no such bar, so it is called only once the start has shown
    // the window.
    static QToolButton* closeButton(QWidget& window) {
        auto* bar = window.findChild<CustomActionBarWindow*>();
        return bar ? bar->closeButton() : nullptr;
    }

    // True means that the process was started. The tray shows up on the display some time later,
    // so the caller still waits for isSystemTrayAvailable().
    bool startTrayer() {
        const QString log = logDir.filePath(QStringLiteral("trayer.log"));
        return trayer.start(QStringLiteral("trayer"),
                            {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                             QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                             QStringLiteral("--width"), QStringLiteral("100"), QStringLiteral("--height"),
                             QStringLiteral("24"), QStringLiteral("--transparent"), QStringLiteral("false")},
                            logDir.path(), log);
    }

    // Declared before trayer, so it is destroyed after it: the folder with the log outlives the
    // process that writes there.
    QTemporaryDir logDir;
    testing::ServiceProcess trayer;
};

TEST_F(RunnerTest, TheWindowAppearsFramelessCentredAt500By750OnlyOnceAllowedAndShown) {
    auto runner = makeRunner(false);
    QWidget& window = runner->window();
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window.size(), QSize(500, 750));
    EXPECT_FALSE(window.isVisible());
    // Not yet allowed: showing does nothing.
    runner->host().show();
    // Lets a show that was only queued take effect, so the check that follows would catch it.
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isVisible());

    runner->start({});
    // The start shows the window after its storage, version check and registry steps.
    ASSERT_TRUE(waitUntil([&] { return runner->window().isVisible(); }, 20000));
    // isVisible() is Qt's own flag, set as soon as show() is called. Position and picture are only
    // worth checking once the window is exposed on the server.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(runner->ui().isNavigatorMounted());
    // Both centres come from QRect::center(), which halves the sum of the edges in whole numbers,
    // so they can be compared exactly. On a screen 1280 wide, for example, the edges 0 and 1279
    // give 639; the 500 wide window at x 390 has the edges 390 and 889, which give 639 as well.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window.geometry().size(), QSize(500, 750));
    ASSERT_TRUE(waitUntil([&] { return window.geometry().center() == screen.center(); }))
        << window.geometry().x() << "," << window.geometry().y();

    // What the X server shows, looked at.
    QCoreApplication::processEvents();
    // Window 0 stands for the whole screen, so the rectangle is in screen coordinates and the
    // picture shows what is really displayed there. It has to be taken after the wait for
    // centring, or it would cut out the wrong part.
    const QImage shot =
        QGuiApplication::primaryScreen()->grabWindow(0, window.x(), window.y(), 500, 750).toImage();
    EXPECT_TRUE(testing::matchesBaseline(shot, QStringLiteral("runner_window")));

    // It cannot shrink below 400 by 550.
    runner->host().resize(QSize(300, 300));
    // Each side is raised to its own minimum: 300 becomes 400 in width and 550 in height.
    EXPECT_EQ(window.size(), QSize(400, 550));
    // Back to the starting size, so that the restore below is checked against the normal geometry
    // and not the minimum one.
    runner->host().resize(QSize(500, 750));

    // Maximise then restore gives back the earlier geometry.
    const QRect before = window.geometry();
    runner->host().toggleMaximized();
    EXPECT_TRUE(runner->host().isMaximized());
    runner->host().toggleMaximized();
    EXPECT_FALSE(runner->host().isMaximized());
    // The maximised state is checked at once, but the geometry is waited for, since it settles
    // only after an exchange with the X server.
    ASSERT_TRUE(waitUntil([&] { return window.geometry() == before; }));
}

TEST_F(RunnerTest, TheToTrayCloseHidesWithATrayAndMinimisesWithoutOneAndSoDoesTheWindowManagersClose) {
    auto runner = makeRunner(true);
    QWidget& window = runner->window();
    // Lives through the whole test: hiding or minimising must not produce a single Quit, which the
    // last line checks.
    QuitWatcher quits;
    // A function and not a value, because the tray comes and goes while this one runner lives.
    setTrayAvailable([] { return QSystemTrayIcon::isSystemTrayAvailable(); });
    runner->start({});
    // The start shows the window after its storage, version check and registry steps.
    ASSERT_TRUE(waitUntil([&] { return runner->window().isVisible(); }, 20000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_NE(closeButton(window), nullptr);

    ASSERT_TRUE(startTrayer()) << trayer.errorString().toStdString();
    ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        << trayer.logTail().toStdString();
    QTest::mouseClick(closeButton(window), Qt::LeftButton);
    // The two outcomes are told apart by both flags. A window hidden to the tray is neither
    // visible nor minimised, while a minimised one still counts as visible in Qt.
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());

    // Needed before the second close: on a window still hidden from the click, the wait for it to
    // hide would pass at once and prove nothing.
    runner->host().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(sendWindowManagerClose(window.winId()));
    ASSERT_TRUE(waitUntil([&] { return !window.isVisible(); }));
    EXPECT_FALSE(window.isMinimized());

    ASSERT_TRUE(trayer.stop());
    // The process ending is not enough. Qt has to have noticed that the tray is gone before the
    // next close, or the window could still be hidden.
    ASSERT_TRUE(waitUntil([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));
    runner->host().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(closeButton(window), Qt::LeftButton);
    EXPECT_TRUE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());

    // Brings the window back from the first minimise; otherwise the wait after the window
    // manager's close would be met before the message had any effect.
    runner->host().restore();
    ASSERT_TRUE(waitUntil([&] { return !window.isMinimized(); }));
    ASSERT_TRUE(sendWindowManagerClose(window.winId()));
    ASSERT_TRUE(waitUntil([&] { return window.isMinimized(); }));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(quits.quits, 0);
}

TEST_F(RunnerTest, ClosingANoticeWhileTheWindowIsHiddenDoesNotEndTheProgram) {
    auto runner = makeRunner(true);
    runner->start({});
    // The start shows the window after its storage, version check and registry steps.
    ASSERT_TRUE(waitUntil([&] { return runner->window().isVisible(); }, 20000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&runner->window()));
    // Leaves the notice as the only visible window, so that closing it counts as closing the last
    // one.
    runner->host().hide();

    // The application's own loop runs here, as in the program (Qt quits on the last
    // window only from inside it). The same close, once with quitting tied to the last
    // window (the fault: the loop ends with 0) and once as the runner sets it up.
    for (const bool tied : {true, false}) {
        QGuiApplication::setQuitOnLastWindowClosed(tied);
        QWidget notice;
        notice.setWindowTitle(QStringLiteral("notice"));
        notice.resize(200, 80);
        notice.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&notice));
        CloseSpy spy(notice);
        // Sent from a timer so that the close arrives inside exec(). The lambda refers to the
        // local notice, which outlives the loop that runs it.
        QTimer::singleShot(0, qApp, [&] { sendWindowManagerClose(notice.winId()); });
        // Ends a loop that nothing else ended; 99 can't be mistaken for the 0 or 42 the test looks
        // for.
        QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(99); });
        const int code = QCoreApplication::exec();
        EXPECT_TRUE(spy.closed) << "tied=" << tied;
        EXPECT_FALSE(notice.isVisible());
        // 0 is the quit set off by the last window closing; 42 is the spy's exit, reached because
        // the close itself ended nothing.
        EXPECT_EQ(code, tied ? 0 : 42) << "tied=" << tied;
    }
    setUpApplication(*qApp);
}

// The real program, as the desktop starts it.
class ProgramTest : public ::testing::Test {
protected:
    // Starts from the test's own environment, so DISPLAY and the test build's settings are passed
    // on unless a test removes them. Home, data and config point into a temporary folder, which
    // keeps the user's own files out, and an inherited scale factor would change the window's
    // size.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.remove(QStringLiteral("QT_SCALE_FACTOR"));
        return env;
    }
    QTemporaryDir home;
};

TEST_F(ProgramTest, WithoutADisplayItSaysSoAndExitsWithOne) {
    QProcess program;
    QProcessEnvironment env = environment();
    // All three have to go: with a Wayland display or a platform named in QT_QPA_PLATFORM, Qt
    // might start without DISPLAY.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(CALVORO_PROGRAM), {QStringLiteral("tel:0612")});
    ASSERT_TRUE(program.waitForFinished(20000));
    // A normal exit rules out the abort with which Qt itself ends a program when no platform
    // plugin can start.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(program.readAllStandardError().contains("no display: DISPLAY is not set"));
}

// The settings a test build starts with, taken away; the problems each start names.
const QStringList kRequiredSettings{
    QStringLiteral("application_token (CALVORO_APPLICATION_TOKEN) is missing"),
    QStringLiteral("credential_key (CALVORO_CREDENTIAL_KEY) is missing"),
    QStringLiteral("provisioning_url (CALVORO_PROVISIONING_URL) is malformed"),
    QStringLiteral("website_url (CALVORO_WEBSITE_URL) is missing")};

// Changes the environment in place so that a start reports the problems in kRequiredSettings: the
// removed settings as missing, and the provisioning URL set here as malformed.
void withoutSettings(QProcessEnvironment& env) {
    for (const char* name :
         {"CALVORO_APPLICATION_TOKEN", "CALVORO_CREDENTIAL_KEY", "CALVORO_WEBSITE_URL", "CALVORO_SETTINGS"})
        env.remove(QLatin1String(name));
    // Given but refused: named as such, its value never repeated.
    env.insert(QStringLiteral("CALVORO_PROVISIONING_URL"), QStringLiteral("http://plain.calvoro.test"));
}

// How a program that showed no window ended, for the failure's message: a hand-over
// to another instance ends normally with 0 and says nothing; a crash says how.
std::string howItEnded(QProcess& program) {
    if (program.state() != QProcess::NotRunning) return "still running, no window";
    // The two outputs are filled in by one call with two arguments, so a "%4" that happens to
    // stand in the standard output is not replaced by the error text. Reading takes the output out
    // of the process object, so a later read won't see it again.
    return QStringLiteral("ended (%1, code %2); standard output:\n%3\nstandard error:\n%4")
        .arg(program.exitStatus() == QProcess::NormalExit ? QStringLiteral("normally")
                                                          : QStringLiteral("crashed"))
        .arg(program.exitCode())
        .arg(QString::fromLocal8Bit(program.readAllStandardOutput()),
             QString::fromLocal8Bit(program.readAllStandardError()))
        .toStdString();
}

// The first visible window whose name matches, or none once the program has ended.
QString visibleWindow(const QProcess& program, const QString& name) {
    // The name is a regular expression to xdotool. The result of the wait is dropped, because an
    // empty string already tells the caller that nothing was found.
    QString window;
    waitUntil(
        [&] {
            QProcess search;
            search.start(
                QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), name});
            search.waitForFinished(5000);
            // xdotool prints one decimal window id a line, and the first is kept:
            // "4194311\n4194320\n" gives "4194311", which callers turn into a number. No match
            // leaves the string empty.
            window = QString::fromLatin1(search.readAllStandardOutput())
                         .trimmed()
                         .section(QLatin1Char('\n'), 0, 0);
            // Also stops when the program has ended, so a failed start is reported without using
            // up the whole 20 seconds.
            return !window.isEmpty() || program.state() == QProcess::NotRunning;
        },
        20000);
    return window;
}

TEST_F(ProgramTest, TheCheckBeforeTheBuildNamesTheDisplayAndEverySettingMissingOrRefusedAndTheFile) {
    QProcess check;
    QProcessEnvironment env = environment();
    withoutSettings(env);
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    check.setProcessEnvironment(env);
    check.start(QStringLiteral(CALVORO_PREFLIGHT), {});
    ASSERT_TRUE(check.waitForFinished(20000));
    // The display and the settings are both missing here, and a single run has to name them
    // together instead of stopping at the first.
    EXPECT_EQ(check.exitCode(), 1);
    const QString out = QString::fromLocal8Bit(check.readAllStandardError());
    EXPECT_TRUE(out.contains(QStringLiteral("no display: DISPLAY is not set"))) << out.toStdString();
    for (const QString& problem : kRequiredSettings)
        EXPECT_TRUE(out.contains(problem)) << out.toStdString();
    EXPECT_TRUE(out.contains(home.filePath(QStringLiteral("config/Calvoro/deployment.ini"))))
        << out.toStdString();
    // The host of the refused URL must not show up: the message names the setting without quoting
    // its value.
    EXPECT_FALSE(out.contains(QStringLiteral("plain.calvoro.test")));

    // With the display and the settings of a test build it has nothing to say.
    QProcess fine;
    // A new environment, not the stripped one above, so the display and settings are there again.
    fine.setProcessEnvironment(environment());
    fine.start(QStringLiteral(CALVORO_PREFLIGHT), {});
    ASSERT_TRUE(fine.waitForFinished(20000));
    EXPECT_EQ(fine.exitCode(), 0) << fine.readAllStandardError().toStdString();
}

TEST_F(ProgramTest, WithoutSettingsAndNoTerminalItNamesThemOnStandardErrorAndInAWindowThenEndsWithOne) {
    // Started as the desktop starts it: neither standard input nor standard error is a
    // terminal.
    QProcess program;
    QProcessEnvironment env = environment();
    withoutSettings(env);
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(CALVORO_PROGRAM), {QStringLiteral("tel:0612")});
    ASSERT_TRUE(program.waitForStarted());
    // Finds the message window by its exact title; without the anchors, a longer title containing
    // the name would match too.
    const QString box = visibleWindow(program, QStringLiteral("^Calvoro$"));
    ASSERT_FALSE(box.isEmpty()) << howItEnded(program);
    const QString out = QString::fromLocal8Bit(program.readAllStandardError());
    for (const QString& problem : kRequiredSettings)
        EXPECT_TRUE(out.contains(problem)) << out.toStdString();
    EXPECT_TRUE(out.contains(home.filePath(QStringLiteral("config/Calvoro/deployment.ini"))))
        << out.toStdString();
    // The window repeats the problems for a user with no terminal, but standard error must carry
    // them only once.
    EXPECT_EQ(out.count(kRequiredSettings.first()), 1) << "said once";
    // The program waits on this window, so it has to be closed before the end can be checked.
    ASSERT_TRUE(sendWindowManagerClose(box.toUInt()));
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
}

TEST_F(ProgramTest, WithoutSettingsInATerminalItSaysSoThereAndEndsWithOneByItself) {
    // script(1) gives the program a terminal of its own; no window waits to be closed.
    QProcess program;
    QProcessEnvironment env = environment();
    withoutSettings(env);
    program.setProcessEnvironment(env);
    // With -e, script returns the exit code of the command it ran, which is what makes the check
    // for 1 meaningful; -c gives the command and /dev/null takes the typescript.
    program.start(QStringLiteral("script"),
                  {QStringLiteral("-qec"), QStringLiteral(CALVORO_PROGRAM), QStringLiteral("/dev/null")});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 1);
    // Read from standard output even for error messages: the program's two streams both go to its
    // terminal, and script passes on what appears there.
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    for (const QString& problem : kRequiredSettings)
        EXPECT_TRUE(out.contains(problem)) << out.toStdString();
}

// The counterpart of the to-tray tests: with the plain title bar, the same window manager's
// message ends the program instead of hiding it.
TEST_F(ProgramTest, AWindowManagerCloseOnThePlainTitleBarEndsWithZero) {
    QProcess program;
    program.setProcessEnvironment(environment());
    program.start(QStringLiteral(CALVORO_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());
    QString window;
    ASSERT_TRUE(waitUntil(
        [&] {
            QProcess search;
            search.start(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                          QStringLiteral("^calvoro$")});
            search.waitForFinished(5000);
            window = QString::fromLatin1(search.readAllStandardOutput())
                         .trimmed()
                         .section(QLatin1Char('\n'), 0, 0);
            return !window.isEmpty() || program.state() == QProcess::NotRunning;
        },
        20000));
    // The wait above also succeeds when the program has ended early, so the id is checked
    // separately, with the way it ended as the message.
    ASSERT_FALSE(window.isEmpty()) << howItEnded(program);
    ASSERT_TRUE(sendWindowManagerClose(window.toUInt()));
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

TEST_F(ProgramTest, TheInstallUnderAUserPrefixIsStrippedWithItsDesktopFileAndIcon) {
    const QString prefix = home.filePath(QStringLiteral(".local"));
    QProcess install;
    // Installs from the existing build folder; the prefix given here overrides the configured one,
    // so nothing outside the temporary home is written.
    install.start(
        QStringLiteral(CALVORO_CMAKE),
        {QStringLiteral("--install"), QStringLiteral(CALVORO_BUILD_DIR), QStringLiteral("--prefix"), prefix});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    const QString program = prefix + QStringLiteral("/bin/calvoro");
    ASSERT_TRUE(QFileInfo(program).isExecutable());
    EXPECT_TRUE(QFile::exists(prefix + QStringLiteral("/share/applications/calvoro.desktop")));
    EXPECT_TRUE(QFile::exists(prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/calvoro.svg")));
    QProcess sections;
    sections.start(QStringLiteral("readelf"), {QStringLiteral("-S"), QStringLiteral("-W"), program});
    ASSERT_TRUE(sections.waitForFinished(20000));
    const QByteArray table = sections.readAllStandardOutput();
    // Proves that readelf really listed the sections. On an empty table the two checks that follow
    // would pass without showing anything.
    ASSERT_TRUE(table.contains(".text")) << table.toStdString();
    EXPECT_FALSE(table.contains(".debug_info"));
    EXPECT_FALSE(table.contains(".symtab"));
    // Compared with the program in the build folder, which the install leaves as it was.
    EXPECT_LT(QFileInfo(program).size(), QFileInfo(QStringLiteral(CALVORO_PROGRAM)).size());
}

TEST_F(ProgramTest, TheDesktopFileIsValidAndMakesTheProgramTheTelHandler) {
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {QStringLiteral(CALVORO_DESKTOP_FILE)});
    ASSERT_TRUE(validate.waitForFinished(20000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();

    // The shipped file in a data folder of its own; "calvoro" on the PATH is the test
    // build that records its entry arguments.
    QDir root(home.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("data/applications")) && root.mkpath(QStringLiteral("config")) &&
                root.mkpath(QStringLiteral("bin")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(CALVORO_DESKTOP_FILE),
                            root.filePath(QStringLiteral("data/applications/calvoro.desktop"))));
    ASSERT_TRUE(
        QFile::link(QStringLiteral(CALVORO_ARGS_PROBE), root.filePath(QStringLiteral("bin/calvoro"))));
    QProcessEnvironment env = environment();
    // Put in front, so the probe is found before any installed calvoro, while the system's tools
    // further along stay reachable.
    env.insert(QStringLiteral("PATH"),
               root.filePath(QStringLiteral("bin")) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    // Replaces the system's folders instead of adding to them, so only the desktop file copied
    // above can be chosen as the handler.
    env.insert(QStringLiteral("XDG_DATA_DIRS"), root.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), root.filePath(QStringLiteral("config")));
    // Without a desktop named here, the xdg tools fall back to their generic handling instead of
    // calling a particular desktop's own opener.
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    env.remove(QStringLiteral("DESKTOP_SESSION"));
    const QString record = root.filePath(QStringLiteral("arguments.txt"));
    env.insert(QStringLiteral("CALVORO_ARGS_RECORD"), record);

    // Gives back whether the tool finished in time with 0, and its error text followed by its
    // output. The environment is captured by reference, so it must be complete before the first
    // call.
    auto run = [&](const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        const bool finished = process.waitForFinished(30000);
        return std::make_pair(
            finished && process.exitCode() == 0,
            QString::fromLocal8Bit(process.readAllStandardError() + process.readAllStandardOutput()));
    };
    const auto made =
        run(QStringLiteral("xdg-mime"), {QStringLiteral("default"), QStringLiteral("calvoro.desktop"),
                                         QStringLiteral("x-scheme-handler/tel")});
    ASSERT_TRUE(made.first) << made.second.toStdString();
    const auto query = run(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                                        QStringLiteral("x-scheme-handler/tel")});
    EXPECT_TRUE(query.second.contains(QStringLiteral("calvoro.desktop"))) << query.second.toStdString();
    const auto opened = run(QStringLiteral("xdg-open"), {QStringLiteral("tel:0612")});
    ASSERT_TRUE(opened.first) << opened.second.toStdString();
    // xdg-open's own return doesn't show that the probe has run, so its record is waited for, and
    // an empty file doesn't count yet.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(record) && QFile(record).size() > 0; }, 20000));
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Two lines are expected: the argument as the desktop file passes it, then its entry form. For
    // tel:0612 that is --tel=tel:0612, with the scheme kept.
    EXPECT_EQ(QString::fromUtf8(file.readAll()), QStringLiteral("tel:0612\n--tel=tel:0612\n"));
}

} // namespace
} // namespace calvoro
