// Start to window shown: the program under a private X server, timed from the start
// of the process to the X server mapping its window (MapNotify on the root, as no
// window manager is there), then closed as a window manager would. With a stored
// session the window opens on home, which a window manager's close only hides: that
// case ends the program as a desktop logout does (SIGTERM).
#include "support/dbus_session_fixture.h"
#include "support/free_port.h"
#include "support/keyring_fixture.h"
#include "support/signed_in_desktop.h"
#include "support/xvfb_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

calvoro::testing::XvfbFixture* gXvfb = nullptr;
// A desktop's session bus with its keyring; none for the second case, where every
// secure-storage call fails after its retries.
QString gSessionBus;

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, strlen(name), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return value;
}

void closeWindow(xcb_connection_t* connection, xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
}

// The first window the X server maps, while this process's event loop runs (the
// exchange's doubles answer on it); none when the program showed none in time.
xcb_window_t waitForMap(xcb_connection_t* connection, int timeoutMs) {
    // Woken by the X server's data, or by the tick to look at the deadline; no spin,
    // so the program measured has the cores.
    QSocketNotifier wake(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
    QTimer tick;
    tick.start(50);
    QDeadlineTimer deadline(timeoutMs);
    xcb_window_t shown = XCB_NONE;
    while (shown == XCB_NONE && !deadline.hasExpired() && !xcb_connection_has_error(connection)) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && shown == XCB_NONE)
                shown = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
            free(event);
        }
        if (shown == XCB_NONE) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return shown;
}

// The environment of a test deployment without a session (the start fails without
// one, and the window never shows): a provisioning server that refuses at once, an
// instance port of this run's own.
QProcessEnvironment signedOutEnvironment(const QString& home, bool withSessionBus) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), gXvfb->display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               withSessionBus ? gSessionBus : QStringLiteral("unix:path=/nonexistent/bus"));
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    env.insert(QStringLiteral("CALVORO_APPLICATION_TOKEN"),
               QStringLiteral("BenchTok0123456789abcdefABCDEF01"));
    env.insert(QStringLiteral("CALVORO_CREDENTIAL_KEY"), QStringLiteral("BenchKey0123456789abcde="));
    env.insert(QStringLiteral("CALVORO_PROVISIONING_URL"), QStringLiteral("https://127.0.0.1:9"));
    env.insert(QStringLiteral("CALVORO_WEBSITE_URL"), QStringLiteral("https://www.calvoro.test"));
    env.insert(QStringLiteral("CALVORO_INSTANCE_PORT"), QString::number(calvoro::testing::pickFreeTcpPort()));
    return env;
}

// Times each start to its window; `desktop` set: signed in, the window must show home
// (the exchange asked for the SIP profile, which only home does) and the program is
// ended by SIGTERM.
void timeStarts(benchmark::State& state, const QString& display, const QString& path,
                const std::function<QProcessEnvironment()>& environment,
                calvoro::testing::SignedInDesktop* desktop) {
    xcb_connection_t* connection = xcb_connect(display.toUtf8().constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        state.SkipWithError("no X connection");
        return;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    const QString profileRoute = QStringLiteral("/softphone/getSipAccounts/desktop");
    double worst = 0;
    for (auto _ : state) {
        QProcess program;
        program.setProcessEnvironment(environment());
        const int profiles = desktop ? desktop->exchange().countOf(profileRoute) : 0;
        QElapsedTimer clock;
        clock.start();
        program.start(path, {});
        const xcb_window_t shown = waitForMap(connection, 60000);
        const double seconds = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds);
        if (shown == XCB_NONE) {
            state.SkipWithError("the window never showed");
            program.kill();
            program.waitForFinished();
            break;
        }
        bool ended = false;
        if (desktop) {
            const bool home = calvoro::testing::waitUntil(
                [&] { return desktop->exchange().countOf(profileRoute) > profiles; }, 20000);
            program.terminate();
            ended =
                calvoro::testing::waitUntil([&] { return program.state() == QProcess::NotRunning; }, 20000) &&
                program.exitCode() == 0;
            if (!home) {
                state.SkipWithError("the window did not open on home");
                program.kill();
                program.waitForFinished();
                break;
            }
        } else {
            closeWindow(connection, shown);
            ended = program.waitForFinished(20000) && program.exitCode() == 0;
        }
        if (!ended) {
            state.SkipWithError("the program did not end with 0");
            program.kill();
            program.waitForFinished();
            break;
        }
        // Drop the unmap and destroy events of this run.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
            free(event);
    }
    state.counters["worst_s"] = worst;
    xcb_disconnect(connection);
}

void BM_StartToWindowShown(benchmark::State& state, bool withSessionBus) {
    QTemporaryDir home;
    timeStarts(
        state, gXvfb->display(), QStringLiteral(CALVORO_PROGRAM),
        [&] { return signedOutEnvironment(home.path(), withSessionBus); }, nullptr);
}

// A user signed in the day before: the session in the keyring, the exchange and its
// SIP server there; the window opens on home.
void BM_StartToHomeShown(benchmark::State& state) {
    calvoro::testing::SignedInDesktop desktop(gXvfb, gSessionBus);
    if (!desktop.start()) {
        state.SkipWithError(qPrintable(desktop.error()));
        return;
    }
    timeStarts(
        state, gXvfb->display(), QStringLiteral(CALVORO_SIGNED_IN_PROGRAM),
        [&] { return desktop.environment(); }, &desktop);
    // The signed-out cases find the keyring empty again.
    desktop.forgetSession();
}

BENCHMARK_CAPTURE(BM_StartToWindowShown, desktop_session, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(BM_StartToWindowShown, no_session_bus, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_StartToHomeShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    calvoro::testing::XvfbFixture xvfb;
    if (!xvfb.start(1280, 1024)) {
        std::fprintf(stderr, "Xvfb: %s\n", qPrintable(xvfb.error()));
        return 1;
    }
    gXvfb = &xvfb;
    calvoro::testing::DbusSessionFixture bus;
    calvoro::testing::KeyringFixture keyring;
    // The fixture looks for the keyring on this process's own session bus.
    if (bus.start()) qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    if (bus.address().isEmpty() || !keyring.start(bus.address())) {
        std::fprintf(stderr, "session bus or keyring: %s%s\n", qPrintable(bus.error()),
                     qPrintable(keyring.error()));
        return 1;
    }
    gSessionBus = bus.address();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
