/*
 * Follows an incoming call from the scripted call layer to a notice on a mock notification server
 * and back through its buttons. A ring makes the manager send Notify; the test then emits the
 * server's signals as a user's press would, and looks at the call's operations, the window's calls
 * and the requests at the exchange double. The server's id ties these steps together, so tests
 * read it while the notice is up. Signals and replies travel over the bus, so results are waited
 * for, and where nothing should happen the test lets some time pass first.
 */
#include "app/managers/notifications/call_world.h"
#include "app/managers/notifications/notifications_manager.h"

#include "app/managers/services/window_visibility.h"
#include "base/log.h"
#include "platform/notifications/freedesktop_notifier.h"
#include "support/dbus_session_fixture.h"
#include "support/fake_window_host.h"
#include "support/notification_server_fixture.h"
#include "support/rest_fixture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::CallStateEnum;
using testing::CallWorld;
using testing::FakeWindowHost;
using testing::kTestAppToken;
using testing::NotificationServerFixture;
using testing::programSessionBus;
using testing::waitUntil;

// Initialised before main for its side effect, so the session bus environment is in place before a
// test runs. The comma expression just gives the constant a value.
const bool kBus = (testing::addSessionBusEnvironment(false), true);

// The incoming-call notice between the call layer (over a scripted facade), the
// exchange's REST double and dbusmock's notification server on the private bus.
class NoticeCallsTest : public testing::RestFixture {
protected:
    void SetUp() override {
        // The base comes first: the registry scope, storage and exchange used below are its
        // members. The server must be up before a call can ring.
        RestFixture::SetUp();
        ASSERT_TRUE(server.start(programSessionBus().address(), {"body", "actions", "body-markup"}))
            << server.error().toStdString();
        signIn();
        auto owned = std::make_unique<FreedesktopNotifier>();
        // A view of the notifier the manager owns, valid until manager.reset().
        notifier = owned.get();
        manager = std::make_unique<NotificationsManager>(std::move(owned), ui);
        world = std::make_unique<CallWorld>(scope->registry(), *storage, timers, ui, *manager);
        window.readyToShow = true;
        setMainWindowHost(&window);
    }
    void TearDown() override {
        // The window is a member of this fixture, so the global host pointer is cleared before it
        // can dangle.
        setMainWindowHost(nullptr);
        world.reset();
        manager.reset();
        server.stop();
        // Nothing logged over the run names the bearer or the application token.
        for (const QString& secret : {bearer(), kTestAppToken}) {
            EXPECT_FALSE(secret.isEmpty());
            EXPECT_FALSE(log.contains(secret)) << "a secret reached the log";
        }
        RestFixture::TearDown();
    }

    QString bearer() const { return session->token() ? session->token()->token : QString(); }

    // Rings and waits for the notice's Notify; the server's id of it.
    std::shared_ptr<testing::ScriptedSipCall> ringAndWait(const QString& id, const QString& name) {
        // Counts from the present state, so a second ring waits for a second Notify instead of
        // being satisfied by the first. isShown is awaited too, since callers ask for the server's
        // id next.
        const qsizetype before = server.notifyCalls().size();
        auto call = world->ring(id, name);
        EXPECT_TRUE(waitUntil([&] { return server.notifyCalls().size() > before && notifier->isShown(id); }));
        return call;
    }
    // True once the program itself asked the server to close the notice.
    bool closed(uint id) { return server.closeCalls().contains(id); }

    LogCapture log;
    NotificationServerFixture server;
    FakeWindowHost window;
    FreedesktopNotifier* notifier = nullptr;
    std::unique_ptr<NotificationsManager> manager;
    std::unique_ptr<CallWorld> world;
};

TEST_F(NoticeCallsTest, AnIncomingCallGetsOneNoticeWithButtonsAndTheOneBesideItNone) {
    ringAndWait("uuid-1", "<b>Bob</b> & co");
    ringAndWait("uuid-2", "Eve");
    const auto calls = server.notifyCalls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].appName, "Calvoro");
    EXPECT_EQ(calls[0].summary, "Nouvel appel entrant");
    // The server announced body-markup, so the caller's name is escaped: `<b>` arrives as
    // `&lt;b&gt;` and is shown as written.
    EXPECT_EQ(calls[0].body, "Appel entrant de &lt;b&gt;Bob&lt;/b&gt; &amp; co");
    EXPECT_EQ(calls[0].actions,
              QStringList({"default", "Nouvel appel entrant", "accept", "Accepter", "deny", "Refuser"}));
    // 2 is the critical level of the freedesktop notification specification.
    EXPECT_EQ(calls[0].hints.value("urgency").toInt(), 2);
    EXPECT_EQ(calls[1].body, "Appel entrant de Eve");
    // While the first call rings, the second notice offers the body click but neither accept nor
    // deny.
    EXPECT_EQ(calls[1].actions, QStringList({"default", "Nouvel appel entrant"}));
}

TEST_F(NoticeCallsTest, AcceptWhileRingingAnswersAndBringsTheWindowForwardAndOnceConfirmedDoesNothing) {
    // Hidden and minimized at once, so that both "restore" and "show" must appear in the recorded
    // window calls.
    window.visible = false;
    window.minimized = true;
    auto call = ringAndWait("uuid-1", "Bob");
    const uint id = notifier->serverId("uuid-1");
    ASSERT_TRUE(server.emitActionInvoked(id, "accept"));
    ASSERT_TRUE(waitUntil([&] { return world->answered().size() == 1; }));
    EXPECT_EQ(world->answered()[0], call);
    // Order matters: the window is put on top to come forward, and that state is lifted again at
    // the end.
    EXPECT_EQ(window.calls,
              QStringList({"restore", "show", "alwaysOnTop:1", "raiseAndActivate", "alwaysOnTop:0"}));
    EXPECT_FALSE(closed(id)); // the notice stays while the call is set up

    world->facade->report(call, CallStateEnum::CONFIRMED);
    ASSERT_TRUE(waitUntil([&] { return closed(id); }));
    // A press that was on its way: the notice is no longer ours, nothing happens.
    ASSERT_TRUE(server.emitActionInvoked(id, "accept"));
    ASSERT_TRUE(server.emitActionInvoked(id, "deny"));
    // An absence cannot be waited for, so the late signals get time to arrive before the counts
    // are compared.
    testing::spinFor(300);
    EXPECT_EQ(world->answered().size(), 1u);
    EXPECT_FALSE(call->operations.contains("hangup 603"));
}

TEST_F(NoticeCallsTest, DenyWhileRingingRefusesWith603TellsTheExchangeAndClosesTheNotice) {
    auto call = ringAndWait("uuid-deny-1", "Bob");
    const uint id = notifier->serverId("uuid-deny-1");
    ASSERT_TRUE(server.emitActionInvoked(id, "deny"));
    // Both effects are awaited, as the request to the exchange and the close on the bus finish
    // independently.
    ASSERT_TRUE(waitUntil([&] { return exchange->countOf("/softphone/cancelcall/") == 1 && closed(id); }));
    // 603 is SIP's Decline.
    EXPECT_TRUE(call->operations.contains("hangup 603")) << call->operations.join(',').toStdString();
    const auto deletes = exchange->requestsTo("/softphone/cancelcall/");
    EXPECT_EQ(deletes[0].method, "DELETE");
    // The call's id becomes the last part of the path, which is how the exchange knows which call
    // was refused.
    EXPECT_EQ(deletes[0].path, "/api/v1/softphone/cancelcall/uuid-deny-1");
    EXPECT_TRUE(deletes[0].header("authorization").contains(bearer().toUtf8()));
    // The session no longer finds the refused call under the notice's id.
    EXPECT_EQ(world->session->getCallByNotifId(QString("uuid-deny-1")), nullptr);
    EXPECT_TRUE(world->answered().empty());
}

TEST_F(NoticeCallsTest, DenyAfterTheEndOnlyClosesTheNotice) {
    // The call ended while the notice stayed (another device took it).
    QCoro::waitFor(manager->createCallDesktopNotification("Bob", "uuid-ended"));
    const uint id = notifier->serverId("uuid-ended");
    // Servers never give out 0 as an id, so this shows the notice really went up.
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(server.emitActionInvoked(id, "deny"));
    ASSERT_TRUE(waitUntil([&] { return closed(id); }));
    testing::spinFor(300);
    // With no call to refuse, the exchange is not asked to cancel anything.
    EXPECT_EQ(exchange->countOf("/softphone/cancelcall/"), 0);
}

TEST_F(NoticeCallsTest, TheEndOfTheCallClosesItsNoticeAndAForeignSignalChangesNothing) {
    auto call = ringAndWait("uuid-1", "Bob");
    const uint id = notifier->serverId("uuid-1");
    // An id this notice does not have, as when another program's notice on the same bus is pressed
    // or dismissed. The signals reach everyone listening, so the notifier has to compare ids.
    ASSERT_TRUE(server.emitActionInvoked(id + 50, "accept"));
    ASSERT_TRUE(server.emitActionInvoked(id + 50, "deny"));
    ASSERT_TRUE(server.emitNotificationClosed(id + 50, 2));
    testing::spinFor(300);
    EXPECT_TRUE(world->answered().empty());
    EXPECT_TRUE(notifier->isShown("uuid-1"));
    EXPECT_TRUE(server.closeCalls().isEmpty());

    world->facade->report(call, CallStateEnum::ENDED);
    ASSERT_TRUE(waitUntil([&] { return closed(id); }));
    EXPECT_FALSE(notifier->isShown("uuid-1"));
}

} // namespace
} // namespace calvoro
