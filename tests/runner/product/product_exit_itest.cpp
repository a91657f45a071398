// The real program ended from home, with its agent at the exchange, as a desktop
// logout ends it: its screens go before the services they hold, so it ends with 0
// instead of crashing on the way out. (The un-REGISTER of that end is the in-process
// signal tests' to check: from out here nothing tells when the agent heard its 200.)
#include "support/dbus_session_fixture.h"
#include "support/signed_in_desktop.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace calvoro::testing {
XvfbFixture& programXvfb();
}

namespace calvoro {
namespace {

using testing::waitUntil;

const bool kExitBus = (testing::addSessionBusEnvironment(true), true);
constexpr int kDeadline = 30000;

TEST(ProductExit, ASigtermOnHomeEndsTheProgramWithZero) {
    testing::SignedInDesktop desktop(&testing::programXvfb(), testing::programSessionBus().address());
    ASSERT_TRUE(desktop.start()) << desktop.error().toStdString();
    QProcess program;
    QProcessEnvironment environment = desktop.environment();
    // Freed memory filled, so that a use after free reads garbage, not the old values.
    environment.insert(QStringLiteral("MALLOC_PERTURB_"), QStringLiteral("165"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(CALVORO_SIGNED_IN_PROGRAM), {});
    ASSERT_TRUE(waitUntil(
        [&] { return !desktop.registrations().isEmpty() || program.state() == QProcess::NotRunning; },
        kDeadline))
        << desktop.kamailio().logTail().toStdString();
    ASSERT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();

    program.terminate();
    ASSERT_TRUE(waitUntil([&] { return program.state() == QProcess::NotRunning; }, kDeadline));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "signal " << program.exitCode();
    EXPECT_EQ(program.exitCode(), 0);
    desktop.forgetSession();
}

} // namespace
} // namespace calvoro
