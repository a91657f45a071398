/*
 * Drives a fake logind and a fake screen saver over two private D-Bus daemons and checks which
 * states the service reports. The service turns sleep, lock and screen saver changes into
 * stateChanged signals, whose names the fixture collects in reports. Time comes from the fixture's
 * now, so a test moves the clock by hand between steps. A test that uses the fake publishes it
 * first, then makes the service and waits until it follows a session, since a change sent sooner
 * could be missed.
 */
#include "platform/screen_state/screen_state_service.h"

#include "support/dbus_session_fixture.h"
#include "support/fake_login1.h"
#include "support/wait_until.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace calvoro {
namespace {

using testing::DbusSessionFixture;
using testing::FakeLogin1;

// Two private daemons, one playing the system bus (logind), one the session bus (the
// screen saver); the fakes and the service each have their own connections, so the
// service's calls cross a real bus.
class ScreenStateServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(systemDaemon.start()) << systemDaemon.error().toStdString();
        ASSERT_TRUE(sessionDaemon.start()) << sessionDaemon.error().toStdString();
        // Qt keeps D-Bus connections by name for the whole process, and connectToBus with a name
        // already in use gives back the existing connection. The serial makes the names new for
        // each test; otherwise a second test could end up on the first one's daemons.
        static int serial = 0;
        const QString tag = QString::number(++serial);
        fakeSystem = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(systemDaemon.address(), QStringLiteral("fake-system-") + tag));
        fakeSession = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(sessionDaemon.address(), QStringLiteral("fake-session-") + tag));
        serviceSystem = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(systemDaemon.address(), QStringLiteral("service-system-") + tag));
        serviceSession = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(sessionDaemon.address(), QStringLiteral("service-session-") + tag));
        // connectToBus returns an object even when it could not connect, so each connection has to
        // be asked.
        ASSERT_TRUE(fakeSystem->isConnected() && fakeSession->isConnected());
        ASSERT_TRUE(serviceSystem->isConnected() && serviceSession->isConnected());
        fake = std::make_unique<FakeLogin1>(*fakeSystem, *fakeSession);
    }

    std::unique_ptr<ScreenStateService> makeService() {
        // The clock reads now at the time of each call, so a later change reaches a service that
        // is already made.
        auto service =
            std::make_unique<ScreenStateService>(*serviceSystem, *serviceSession, [this] { return now; });
        // Names are kept in order of arrival, so a test can wait for a count and then compare the
        // whole sequence.
        QObject::connect(service.get(), &ScreenStateService::stateChanged,
                         [this](ScreenState state) { reports.append(screenStateName(state)); });
        return service;
    }

    // The service follows the session once it has read LockedHint's first value.
    void startAndWaitForSession(ScreenStateService& service) {
        service.start();
        ASSERT_TRUE(testing::waitUntil([&] { return !service.sessionPath().isEmpty(); }));
        // One round trip more: the Get of LockedHint and the signal match are in.
        QDBusMessage ping = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
        // The call blocks without running the event loop, so what came in meanwhile reaches the
        // service only with the processEvents after it.
        serviceSystem->call(ping);
        QCoreApplication::processEvents();
    }

    DbusSessionFixture systemDaemon;
    DbusSessionFixture sessionDaemon;
    std::unique_ptr<QDBusConnection> fakeSystem, fakeSession, serviceSystem, serviceSession;
    std::unique_ptr<FakeLogin1> fake;
    // The service's clock in milliseconds. It stands still unless a test adds to it.
    qint64 now = 100000;
    QStringList reports;
};

TEST_F(ScreenStateServiceTest, SleepLockAndTheScreenSaverGiveTheFourStates) {
    ASSERT_TRUE(fake->publish());
    auto service = makeService();
    startAndWaitForSession(*service);
    EXPECT_EQ(fake->manager.byPidCalls, 1);
    // The session was found by process id, so the fallback was not asked.
    EXPECT_EQ(fake->manager.autoCalls, 0);

    fake->prepareForSleep(true);
    ASSERT_TRUE(testing::waitUntil([&] { return reports.size() == 1; }));
    // A minute between changes keeps them well outside the two seconds within which an unlock
    // after a wake is dropped.
    now += 60000;
    fake->prepareForSleep(false);
    ASSERT_TRUE(testing::waitUntil([&] { return reports.size() == 2; }));
    now += 60000;
    fake->setLockedHint(true);
    ASSERT_TRUE(testing::waitUntil([&] { return reports.size() == 3; }));
    now += 60000;
    fake->setLockedHint(false);
    ASSERT_TRUE(testing::waitUntil([&] { return reports.size() == 4; }));
    now += 60000;
    fake->setScreenSaverActive(true);
    ASSERT_TRUE(testing::waitUntil([&] { return reports.size() == 5; }));
    now += 60000;
    fake->setScreenSaverActive(false);
    ASSERT_TRUE(testing::waitUntil([&] { return reports.size() == 6; }));
    // Six changes give four different names: the screen saver is reported with the same sleep and
    // awaked as the machine's own sleep.
    EXPECT_EQ(reports, (QStringList{"sleep", "awaked", "locked", "unlocked", "sleep", "awaked"}));
}

TEST_F(ScreenStateServiceTest, WakeThenUnlockWithinTwoSecondsIsReportedOnce) {
    ASSERT_TRUE(fake->publish());
    auto service = makeService();
    startAndWaitForSession(*service);
    fake->setLockedHint(true);
    ASSERT_TRUE(testing::waitUntil([&] { return reports.size() == 1; }));
    // The clock has not moved since the lock, and still both are reported: the two-second rule
    // does not touch this pair.
    fake->prepareForSleep(true);
    ASSERT_TRUE(testing::waitUntil([&] { return reports.size() == 2; }));
    now += 3600000;
    fake->prepareForSleep(false);
    ASSERT_TRUE(testing::waitUntil([&] { return reports.size() == 3; }));
    // One millisecond short of the limit of 2000, so the unlock that follows the wake is dropped.
    now += 1999;
    fake->setLockedHint(false);
    // A marker behind it on the same bus: the unlock has been delivered (and dropped)
    // when the marker is.
    fake->prepareForSleep(true);
    // Had the unlock been reported, it would be the fourth entry in place of the marker's sleep,
    // and the comparison below would fail.
    ASSERT_TRUE(testing::waitUntil([&] { return reports.size() == 4; }));
    now += 60000;
    EXPECT_EQ(reports, (QStringList{"locked", "sleep", "awaked", "sleep"}));

    // Two seconds apart or more: both count.
    fake->setLockedHint(true);
    ASSERT_TRUE(testing::waitUntil([&] { return reports.size() == 5; }));
    now += 60000;
    // Ends the sleep that the marker above began.
    fake->prepareForSleep(false);
    ASSERT_TRUE(testing::waitUntil([&] { return reports.size() == 6; }));
    // Exactly 2000 is already outside the window, so this unlock is reported.
    now += 2000;
    fake->setLockedHint(false);
    ASSERT_TRUE(testing::waitUntil([&] { return reports.size() == 7; }));
    // The first four entries were compared above; mid(4) leaves the three that came after them.
    EXPECT_EQ(reports.mid(4), (QStringList{"locked", "awaked", "unlocked"}));
}

TEST_F(ScreenStateServiceTest, WithoutASessionForThePidTheAutoSessionIsFollowed) {
    // Set before publish, so that the service's first lookup by process id already meets the
    // refusal.
    fake->manager.refuseByPid = true;
    ASSERT_TRUE(fake->publish());
    auto service = makeService();
    startAndWaitForSession(*service);
    EXPECT_EQ(fake->manager.byPidCalls, 1);
    // One refused lookup by process id, then one for the auto session. The lock reported below
    // shows that this session is really followed.
    EXPECT_EQ(fake->manager.autoCalls, 1);
    fake->setLockedHint(true);
    ASSERT_TRUE(testing::waitUntil([&] { return reports.size() == 1; }));
    EXPECT_EQ(reports, QStringList{"locked"});
}

TEST_F(ScreenStateServiceTest, NoLogindAndNoBusGiveNoEventAndNoError) {
    // Nothing published on either bus.
    auto service = makeService();
    // startAndWaitForSession would not do here: no session path ever comes, so its wait could only
    // time out.
    service->start();
    QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    // The service's own calls have come back (as errors) by the time these have.
    for (int i = 0; i < 3; ++i) {
        // A failed lookup by process id is followed by one for the auto session, so a single round
        // trip may be too few; three leave room for both answers.
        serviceSystem->call(ping);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(service->sessionPath().isEmpty());
    EXPECT_TRUE(reports.isEmpty());

    // Buses that are not there at all.
    ScreenStateService without(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                             QStringLiteral("none-system")),
                               QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                             QStringLiteral("none-session")),
                               [] { return qint64(0); });
    // This service is not made by makeService, so its signals go to a spy of their own and not to
    // reports.
    QSignalSpy spy(&without, &ScreenStateService::stateChanged);
    without.start();
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);
}

} // namespace
} // namespace calvoro
