#include "support/free_port.h"
#include "support/xvfb_fixture.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace calvoro::testing {
// The program's X server, started before the application connects to it.
XvfbFixture& programXvfb() {
    static XvfbFixture xvfb;
    return xvfb;
}
} // namespace calvoro::testing

// The runner's tests on a real X server of their own (xcb, no window manager), in
// French, at scale factor 1, with no session bus of the machine's.
int main(int argc, char** argv) {
    // A line at a time, so that what a case prints stays with its case when all run in one process.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir runtime;
    if (runtime.isValid()) {
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }
    qputenv("LC_ALL", "fr_FR.UTF-8");
    qputenv("LANG", "fr_FR.UTF-8");
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_SCALE_FACTOR", "1");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/calvoro-test-bus");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/calvoro-test-bus");
    // The deployment settings of a test build: a provisioning server that refuses at
    // once (no update), and a single-instance port of this program's own.
    qputenv("CALVORO_APPLICATION_TOKEN", "RunnerTok0123456789abcdefABCDEF0");
    qputenv("CALVORO_CREDENTIAL_KEY", "RunKey0123456789abcdefg=");
    qputenv("CALVORO_PROVISIONING_URL", "https://127.0.0.1:9");
    qputenv("CALVORO_WEBSITE_URL", "https://www.calvoro.test");
    qputenv("CALVORO_INSTANCE_PORT", QByteArray::number(calvoro::testing::pickFreeTcpPort()));
    if (!calvoro::testing::programXvfb().start(1280, 1024)) {
        std::fprintf(stderr, "Xvfb: %s\n", qPrintable(calvoro::testing::programXvfb().error()));
        return 1;
    }
    qputenv("DISPLAY", calvoro::testing::programXvfb().display().toUtf8());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
