/*
 * Sends desktop notices through the notifier to a notification server double on the program's
 * session bus and checks both directions. Outward, the Notify calls the server recorded are
 * compared with the notice; inward, the server's action and close signals must reach the callbacks
 * of the right notice, which write into a Heard. The fixture runs setup and show to their end, but
 * signals arrive later through the event loop, so the tests wait for their effect with waitUntil.
 * A server has to be started before setup, which otherwise returns false.
 */
#include "platform/notifications/freedesktop_notifier.h"

#include "support/dbus_session_fixture.h"
#include "support/notification_server_fixture.h"
#include "support/wait_until.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::NotificationServerFixture;
using testing::programSessionBus;
using testing::waitUntil;

// Initialised before main runs, so the bus environment is registered before gtest sets anything
// up. The comma expression only gives the call a value to store.
const bool kBus = (testing::addSessionBusEnvironment(false), true);

// Capabilities as a server reports them. Tests start a server with one left out to see the
// notifier adapt: "actions" decides on buttons, "body-markup" on escaping.
const QStringList kFullServer{"body", "actions", "body-markup"};

// What a notice's callbacks heard.
struct Heard {
    int shown = 0;
    int clicked = 0;
    QList<int> actions;
    QList<NoticeCloseReason> closed;
};

// The callbacks keep a reference to heard, which must live as long as one of them can still be
// called.
DesktopNotice callNotice(const QString& identifier, Heard& heard) {
    DesktopNotice notice;
    notice.identifier = identifier;
    notice.title = "Nouvel appel entrant";
    notice.body = "Appel entrant de Bob";
    // onActionClicked reports a button by its place in this list: accept is 0 and deny is 1.
    notice.actions = {{"accept", "Accepter"}, {"deny", "Refuser"}};
    notice.urgency = NoticeUrgency::Critical;
    notice.category = "call.incoming";
    notice.persistent = true;
    notice.onShown = [&heard] { ++heard.shown; };
    notice.onClicked = [&heard] { ++heard.clicked; };
    notice.onActionClicked = [&heard](int index) { heard.actions.append(index); };
    notice.onClosed = [&heard](NoticeCloseReason reason) { heard.closed.append(reason); };
    return notice;
}

class FreedesktopNotifierTest : public ::testing::Test {
protected:
    // A gtest ASSERT needs a function that returns void, so the server's error is recorded here
    // and ending the test is left to the caller's ASSERT_TRUE.
    bool startServer(const QStringList& capabilities = kFullServer) {
        if (server.start(programSessionBus().address(), capabilities)) return true;
        ADD_FAILURE() << server.error().toStdString();
        return false;
    }
    // waitFor spins an event loop until the task is done, so replies from the bus are delivered
    // while the test stands still here.
    bool setup() { return QCoro::waitFor(notifier.setup("Calvoro", "calvoro")); }
    bool show(DesktopNotice notice) { return QCoro::waitFor(notifier.show(std::move(notice))); }

    NotificationServerFixture server;
    FreedesktopNotifier notifier;
};

TEST_F(FreedesktopNotifierTest, NotifyCarriesTheNoticeWithItsActionsHintsAndNoExpiry) {
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(setup());
    EXPECT_TRUE(notifier.supportsActions());
    Heard heard;
    ASSERT_TRUE(show(callNotice("call-1", heard)));
    EXPECT_EQ(heard.shown, 1);
    EXPECT_TRUE(notifier.isShown("call-1"));

    const auto calls = server.notifyCalls();
    ASSERT_EQ(calls.size(), 1) << server.error().toStdString();
    const auto& notify = calls[0];
    EXPECT_EQ(notify.appName, "Calvoro");
    // Zero asks for a new notice; any other value names the one to replace.
    EXPECT_EQ(notify.replacesId, 0u);
    EXPECT_EQ(notify.summary, "Nouvel appel entrant");
    EXPECT_EQ(notify.body, "Appel entrant de Bob");
    // The protocol takes actions as one flat list, key and label in turn. The click on the body
    // travels as the key "default", with the title as its label, ahead of the two buttons.
    EXPECT_EQ(notify.actions,
              QStringList({"default", "Nouvel appel entrant", "accept", "Accepter", "deny", "Refuser"}));
    EXPECT_EQ(notify.hints.value("urgency").toInt(), 2);
    EXPECT_EQ(notify.hints.value("urgency").metaType(),
              QMetaType::fromType<uchar>()); // a byte, as the protocol says
    EXPECT_EQ(notify.hints.value("category").toString(), "call.incoming");
    EXPECT_EQ(notify.hints.value("desktop-entry").toString(), "calvoro");
    // The persistent flag becomes the timeout 0, which means no expiry.
    EXPECT_EQ(notify.timeout, 0);
    EXPECT_EQ(notifier.serverId("call-1"), 1u);
}

TEST_F(FreedesktopNotifierTest, ANoticeThatMayExpireTakesTheServersTimeout) {
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(setup());
    // Only the identifier and title are set, so the checks below show the defaults: normal urgency
    // (1), no category hint, and the timeout -1, which leaves the time to the server.
    DesktopNotice notice;
    notice.identifier = "6000";
    notice.title = "t";
    ASSERT_TRUE(show(notice));
    const auto calls = server.notifyCalls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].timeout, -1);
    EXPECT_EQ(calls[0].hints.value("urgency").toInt(), 1);
    EXPECT_FALSE(calls[0].hints.contains("category"));
    EXPECT_TRUE(calls[0].actions.isEmpty()); // no buttons and no body click asked for
}

// What the server says it can do, and the body it should then receive for the same notice.
struct BodyCase {
    QStringList capabilities;
    const char* sent;
};

class NoticeBodyTest : public FreedesktopNotifierTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(NoticeBodyTest, OutsideTextIsEscapedOnlyForAServerThatReadsMarkup) {
    ASSERT_TRUE(startServer(GetParam().capabilities));
    ASSERT_TRUE(setup());
    DesktopNotice notice;
    notice.identifier = "call-1";
    notice.title = "Nouvel appel entrant";
    // Contains the characters that markup reads as its own. Escaping the ampersand after the angle
    // brackets would escape their entities a second time, which the exact comparison catches.
    notice.body = "Appel entrant de <b>Bob</b> & co <sip:bob@example.test>";
    ASSERT_TRUE(show(notice));
    const auto calls = server.notifyCalls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].body, GetParam().sent);
    EXPECT_EQ(calls[0].summary, "Nouvel appel entrant");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, NoticeBodyTest,
    ::testing::Values(
        BodyCase{{"body", "actions", "body-markup"},
                 "Appel entrant de &lt;b&gt;Bob&lt;/b&gt; &amp; co &lt;sip:bob@example.test&gt;"},
        BodyCase{{"body", "actions"}, "Appel entrant de <b>Bob</b> & co <sip:bob@example.test>"}));

TEST_F(FreedesktopNotifierTest, AServerWithoutActionsGetsNoButtons) {
    ASSERT_TRUE(startServer({"body", "body-markup"}));
    ASSERT_TRUE(setup());
    EXPECT_FALSE(notifier.supportsActions());
    Heard heard;
    ASSERT_TRUE(show(callNotice("call-1", heard)));
    const auto calls = server.notifyCalls();
    ASSERT_EQ(calls.size(), 1);
    // The notice still goes out, but without its two buttons and without the "default" entry that
    // its onClicked would otherwise add.
    EXPECT_TRUE(calls[0].actions.isEmpty());
}

TEST_F(FreedesktopNotifierTest, TheSameIdentifierReplacesItsShownNoticeUntilTheServerClosesIt) {
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(setup());
    Heard first;
    Heard second;
    Heard third;
    ASSERT_TRUE(show(callNotice("6000", first)));
    const uint id = notifier.serverId("6000");
    ASSERT_TRUE(show(callNotice("6000", second)));
    EXPECT_EQ(notifier.serverId("6000"), id);

    // Reason 2 in the protocol is a notice dismissed by the user, which the callback receives as
    // Dismissed.
    ASSERT_TRUE(server.emitNotificationClosed(id, 2));
    ASSERT_TRUE(waitUntil([&] { return !notifier.isShown("6000"); }));
    EXPECT_EQ(second.closed, QList<NoticeCloseReason>{NoticeCloseReason::Dismissed});
    EXPECT_TRUE(first.closed.isEmpty()); // replaced: its callbacks were dropped
    ASSERT_TRUE(show(callNotice("6000", third)));

    const auto calls = server.notifyCalls();
    ASSERT_EQ(calls.size(), 3);
    // On the wire the three calls carry 0, id and 0: new, replacing, and new again, because the
    // close before the third left no shown notice to replace.
    EXPECT_EQ(calls[0].replacesId, 0u);
    EXPECT_EQ(calls[1].replacesId, id);
    EXPECT_EQ(calls[2].replacesId, 0u);
}

TEST_F(FreedesktopNotifierTest, SignalsReachTheNoticeWithThatServerIdAndNoOther) {
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(setup());
    Heard a;
    Heard b;
    ASSERT_TRUE(show(callNotice("call-a", a)));
    ASSERT_TRUE(show(callNotice("call-b", b)));
    const uint idA = notifier.serverId("call-a");
    const uint idB = notifier.serverId("call-b");
    ASSERT_NE(idA, idB);

    // Someone else's notice, and a key the notice does not have: nothing.
    ASSERT_TRUE(server.emitActionInvoked(idB + 100, "accept"));
    ASSERT_TRUE(server.emitNotificationClosed(idB + 100, 2));
    ASSERT_TRUE(server.emitActionInvoked(idA, "reply"));
    // Signals from one sender arrive in order, so once deny is heard the three sent before it have
    // been handled too, and a list holding just 1 shows that "reply" was dropped.
    ASSERT_TRUE(server.emitActionInvoked(idA, "deny"));
    ASSERT_TRUE(waitUntil([&] { return !a.actions.isEmpty(); }));
    EXPECT_EQ(a.actions, QList<int>{1});
    EXPECT_EQ(a.clicked, 0);

    // Sent before accept, so the click has been counted by the time the action is heard. It raises
    // clicked and adds no index to actions.
    ASSERT_TRUE(server.emitActionInvoked(idB, "default"));
    ASSERT_TRUE(server.emitActionInvoked(idB, "accept"));
    ASSERT_TRUE(waitUntil([&] { return !b.actions.isEmpty(); }));
    EXPECT_EQ(b.clicked, 1);
    EXPECT_EQ(b.actions, QList<int>{0});
    EXPECT_EQ(a.actions, QList<int>{1});
    EXPECT_TRUE(a.closed.isEmpty());
    EXPECT_TRUE(b.closed.isEmpty());
    // An invoked action does not end a notice: both are still shown after their buttons were used.
    EXPECT_TRUE(notifier.isShown("call-a"));
    EXPECT_TRUE(notifier.isShown("call-b"));
}

TEST_F(FreedesktopNotifierTest, CloseWithdrawsTheNoticeAndIgnoresItsLaterReports) {
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(setup());
    Heard heard;
    ASSERT_TRUE(show(callNotice("call-1", heard)));
    const uint id = notifier.serverId("call-1");
    notifier.close("call-1");
    notifier.close("call-1"); // already gone: no second request
    EXPECT_FALSE(notifier.isShown("call-1"));
    ASSERT_TRUE(waitUntil([&] { return server.closeCalls() == QList<uint>{id}; }))
        << server.error().toStdString();
    // A server can report on a notice before it has handled the request to close it. Such a signal
    // must no longer find the callbacks.
    ASSERT_TRUE(server.emitActionInvoked(id, "accept"));
    // A later notice of ours whose click arrives after the stale one shows the order held.
    Heard later;
    ASSERT_TRUE(show(callNotice("call-2", later)));
    ASSERT_TRUE(server.emitActionInvoked(notifier.serverId("call-2"), "default"));
    ASSERT_TRUE(waitUntil([&] { return later.clicked == 1; }));
    EXPECT_TRUE(heard.actions.isEmpty());
    // onClosed stays silent as well when the program itself withdrew the notice.
    EXPECT_TRUE(heard.closed.isEmpty());
}

TEST_F(FreedesktopNotifierTest, WithoutAServerNothingIsShownAndALaterServerIsFound) {
    EXPECT_FALSE(setup());
    EXPECT_FALSE(notifier.isAvailable());
    Heard heard;
    // With no server the task ends with false, and onShown is not called.
    EXPECT_FALSE(show(callNotice("call-1", heard)));
    EXPECT_EQ(heard.shown, 0);

    ASSERT_TRUE(startServer());
    // The same notifier is set up again: the first failure does not keep it from finding a server
    // that starts later.
    ASSERT_TRUE(setup());
    ASSERT_TRUE(show(callNotice("call-1", heard)));
    ASSERT_TRUE(server.emitActionInvoked(notifier.serverId("call-1"), "accept"));
    ASSERT_TRUE(waitUntil([&] { return heard.actions == QList<int>{0}; }));
}

} // namespace
} // namespace calvoro
