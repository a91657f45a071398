#include "views/shell/main_app.h"

#include "support/dbus_session_fixture.h"
#include "support/fake_login1.h"
#include "support/shell_fixture.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::DbusSessionFixture;
using testing::FakeLogin1;
using testing::waitUntil;

// The screen-state service on two private buses (logind and the screen saver), as in
// the program, feeding the shell.
class MainAppScreenStateTest : public testing::ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        ASSERT_TRUE(systemDaemon.start()) << systemDaemon.error().toStdString();
        ASSERT_TRUE(sessionDaemon.start()) << sessionDaemon.error().toStdString();
        static int serial = 0;
        const QString tag = QString::number(++serial);
        auto bus = [&](const QString& address, const char* name) {
            return std::make_unique<QDBusConnection>(
                QDBusConnection::connectToBus(address, QString::fromLatin1(name) + tag));
        };
        fakeSystem = bus(systemDaemon.address(), "shell-fake-system-");
        fakeSession = bus(sessionDaemon.address(), "shell-fake-session-");
        serviceSystem = bus(systemDaemon.address(), "shell-service-system-");
        serviceSession = bus(sessionDaemon.address(), "shell-service-session-");
        fake = std::make_unique<FakeLogin1>(*fakeSystem, *fakeSession);
        ASSERT_TRUE(fake->publish());
        service =
            std::make_unique<ScreenStateService>(*serviceSystem, *serviceSession, [this] { return now; });
        QObject::connect(service.get(), &ScreenStateService::stateChanged,
                         [this](ScreenState state) { reports.append(screenStateName(state)); });
        service->start();
        ASSERT_TRUE(waitUntil([&] { return !service->sessionPath().isEmpty(); }));
        screenState = service.get();
    }
    void TearDown() override {
        ShellFixture::TearDown();
        service.reset();
    }

    DbusSessionFixture systemDaemon;
    DbusSessionFixture sessionDaemon;
    std::unique_ptr<QDBusConnection> fakeSystem, fakeSession, serviceSystem, serviceSession;
    std::unique_ptr<FakeLogin1> fake;
    std::unique_ptr<ScreenStateService> service;
    qint64 now = 100000;
    QStringList reports;
};

TEST_F(MainAppScreenStateTest, AWakeThenAnUnlockRestartTheSipServiceOnce) {
    signIn();
    makeApp();
    fake->setLockedHint(true);
    ASSERT_TRUE(waitUntil([&] { return reports.size() == 1; }));
    fake->prepareForSleep(true);
    ASSERT_TRUE(waitUntil([&] { return reports.size() == 2; }));
    EXPECT_EQ(calls.starts, 0);

    now += 3600000;
    fake->prepareForSleep(false);
    ASSERT_TRUE(waitUntil([&] { return calls.starts == 1; }));
    now += 800;
    fake->setLockedHint(false);
    // A marker behind the unlock on the same bus (logind's, not the screen saver's,
    // whose signals may overtake it): once it is in, so is the unlock.
    fake->prepareForSleep(true);
    ASSERT_TRUE(waitUntil([&] { return reports.size() == 4; }));
    EXPECT_EQ(reports, (QStringList{"locked", "sleep", "awaked", "sleep"}));
    EXPECT_EQ(calls.fetches, 1);
    EXPECT_EQ(calls.starts, 1);

    // An unlock on its own, later, restarts again even though the agent is connected.
    now += 60000;
    fake->setLockedHint(true);
    ASSERT_TRUE(waitUntil([&] { return reports.size() == 5; }));
    now += 60000;
    fake->setLockedHint(false);
    ASSERT_TRUE(waitUntil([&] { return calls.starts == 2; }));
}

} // namespace
} // namespace calvoro
