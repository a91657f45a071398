/*
 * Checks what the manager and the freedesktop notifier send over the bus to a mock notification
 * server, and what a click brings back. Tests start the server themselves with the capabilities
 * they want, or leave it out. They then create notices, wait for the tasks and read the recorded
 * Notify calls. Call notices go by the call's id, while voice-message notices share the id "6000"
 * and so replace one another.
 */
#include "app/managers/notifications/notifications_manager.h"

#include "app/managers/services/window_visibility.h"
#include "platform/notifications/freedesktop_notifier.h"
#include "support/dbus_session_fixture.h"
#include "support/fake_window_host.h"
#include "support/notification_server_fixture.h"
#include "support/recording_ui_bridge.h"
#include "support/wait_until.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::FakeWindowHost;
using testing::NotificationServerFixture;
using testing::programSessionBus;
using testing::RecordingUiBridge;
using testing::waitUntil;

// Evaluated before main so that the program's session bus is set up before the fixture's notifier
// is built; the value itself carries nothing.
const bool kBus = (testing::addSessionBusEnvironment(false), true);

// What a server must announce for a notice with body text, buttons and markup.
const QStringList kFullServer{"body", "actions", "body-markup"};

// The manager over the freedesktop notifier on the program's private bus, against
// dbusmock's notification server.
class NotificationsManagerBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The notifier is built before a server exists, so it has to cope with one that appears
        // later, with whatever capabilities the test chose.
        auto owned = std::make_unique<FreedesktopNotifier>();
        notifier = owned.get();
        manager = std::make_unique<NotificationsManager>(std::move(owned), ui);
        window.readyToShow = true;
        setMainWindowHost(&window);
    }
    // The host pointer is global while the window belongs to this fixture, so it must not stay
    // set.
    void TearDown() override { setMainWindowHost(nullptr); }

    // Reports the server's error and returns false, so that the caller's ASSERT_TRUE ends the
    // test. An ASSERT here would not compile, since it returns no value.
    bool startServer(const QStringList& capabilities = kFullServer) {
        if (server.start(programSessionBus().address(), capabilities)) return true;
        ADD_FAILURE() << server.error().toStdString();
        return false;
    }
    // Returns once the task has finished, so the tests can read notifyCalls() straight away.
    void showCall(const QString& name, const QString& id, bool withButtons = true) {
        QCoro::waitFor(manager->createCallDesktopNotification(name, id, withButtons));
    }

    NotificationServerFixture server;
    RecordingUiBridge ui;
    FakeWindowHost window;
    FreedesktopNotifier* notifier = nullptr;
    std::unique_ptr<NotificationsManager> manager;
};

struct IncomingCase {
    QLocale locale;
    const char* summary;
    // The text as sent, with the name already escaped.
    const char* body;
    // Keys and labels in turn, as the notification protocol lists actions.
    QStringList actions;
};

class IncomingCallNoticeTest : public NotificationsManagerBusTest,
                               public ::testing::WithParamInterface<IncomingCase> {};

TEST_P(IncomingCallNoticeTest, OneNotifyWithTheTextsTheEscapedNameTheButtonsAndTheHints) {
    ASSERT_TRUE(startServer());
    // Set after the manager was built: the language is taken when the notice is made.
    ui.locale = GetParam().locale;
    showCall("<b>Bob</b> & co", "uuid-1");
    const auto calls = server.notifyCalls();
    ASSERT_EQ(calls.size(), 1) << server.error().toStdString();
    EXPECT_EQ(calls[0].appName, "Calvoro");
    EXPECT_EQ(calls[0].summary, QString::fromUtf8(GetParam().summary));
    EXPECT_EQ(calls[0].body, QString::fromUtf8(GetParam().body));
    EXPECT_EQ(calls[0].actions, GetParam().actions);
    EXPECT_EQ(calls[0].hints.value("urgency").toInt(), 2);
    EXPECT_EQ(calls[0].hints.value("category").toString(), "call.incoming");
    EXPECT_EQ(calls[0].hints.value("desktop-entry").toString(), "calvoro");
    // 0 means the notice does not expire by itself, so a ringing call's notice stays until it is
    // closed.
    EXPECT_EQ(calls[0].timeout, 0);
}

// The same name in three languages. The labels change, but the keys default, accept and deny do
// not, since those are what the server sends back on a press.
INSTANTIATE_TEST_SUITE_P(
    Languages, IncomingCallNoticeTest,
    ::testing::Values(
        IncomingCase{QLocale(QLocale::French, QLocale::France),
                     "Nouvel appel entrant",
                     "Appel entrant de &lt;b&gt;Bob&lt;/b&gt; &amp; co",
                     {"default", "Nouvel appel entrant", "accept", "Accepter", "deny", "Refuser"}},
        IncomingCase{QLocale(QLocale::English, QLocale::UnitedStates),
                     "New incoming call",
                     "Incoming call from &lt;b&gt;Bob&lt;/b&gt; &amp; co",
                     {"default", "New incoming call", "accept", "Accept", "deny", "Deny"}},
        IncomingCase{QLocale(QLocale::German, QLocale::Germany),
                     "Neuer eingehender Anruf",
                     "Eingehender Anruf von &lt;b&gt;Bob&lt;/b&gt; &amp; co",
                     {"default", "Neuer eingehender Anruf", "accept", "Akzeptieren", "deny", "Ablehnen"}}));

TEST_F(NotificationsManagerBusTest, ASecondCallBesideTheFirstHasNoButtons) {
    ASSERT_TRUE(startServer());
    showCall("Alice", "uuid-1");
    showCall("Bob", "uuid-2", false);
    const auto calls = server.notifyCalls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1].actions, QStringList({"default", "Nouvel appel entrant"})); // the body click only
    // 0 asks for a new notice, so the second call does not overwrite the first one's.
    EXPECT_EQ(calls[1].replacesId, 0u);
}

TEST_F(NotificationsManagerBusTest, TheSecondVoiceMessageNoticeReplacesTheFirstAndAClickShowsTheWindowFirst) {
    ASSERT_TRUE(startServer());
    // Hidden at first, so the click has to bring the window up before it runs the callback.
    window.visible = false;
    QStringList clicks;
    QCoro::waitFor(
        manager->createNotification("Nouveau message vocal de Bob", "Cliquez", [&] { clicks << "bob"; }));
    QCoro::waitFor(manager->createNotification("Nouveau message vocal de Eve", "Cliquez", [&] {
        // Records the window's state at the moment of the click, which makes the order visible in
        // the result.
        clicks << (window.visible && window.active ? "eve after the window" : "eve before the window");
    }));
    const auto calls = server.notifyCalls();
    ASSERT_EQ(calls.size(), 2);
    const uint id = notifier->serverId("6000");
    EXPECT_EQ(calls[0].replacesId, 0u);
    // The second notice names the first one's server id, so the server swaps it in place instead
    // of stacking another.
    EXPECT_EQ(calls[1].replacesId, id);
    EXPECT_EQ(calls[1].summary, "Nouveau message vocal de Eve");
    // -1 leaves the duration to the server, unlike the call notice's 0.
    EXPECT_EQ(calls[1].timeout, -1);

    ASSERT_TRUE(server.emitActionInvoked(id, "default"));
    ASSERT_TRUE(waitUntil([&] { return !clicks.isEmpty(); }));
    // One entry: the replaced notice's callback for Bob is gone, and a click on the shared id runs
    // the latest one.
    EXPECT_EQ(clicks, QStringList{"eve after the window"});
}

TEST_F(NotificationsManagerBusTest, NoServerOnTheBusShowsNothingAndFailsNothing) {
    QCoro::Task<> call = manager->createCallDesktopNotification("Bob", "uuid-1");
    // waitFor rethrows what a task threw, so this also covers errors raised after the coroutine
    // was suspended.
    EXPECT_NO_THROW(QCoro::waitFor(std::move(call)));
    EXPECT_NO_THROW(QCoro::waitFor(manager->createNotification("t", "b", [] {})));
    // Nothing was accepted by a server, so the notifier must not count the notices as shown.
    EXPECT_FALSE(notifier->isShown("uuid-1"));
    EXPECT_FALSE(notifier->isShown("6000"));
}

TEST_F(NotificationsManagerBusTest, AServerWithoutActionsGetsACallNoticeWithoutButtons) {
    // Leaves out "actions". showCall still asks for buttons, yet the whole list is dropped, the
    // default click included, while the text goes out as usual.
    ASSERT_TRUE(startServer({"body", "body-markup"}));
    showCall("Bob", "uuid-1");
    const auto calls = server.notifyCalls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_TRUE(calls[0].actions.isEmpty());
    EXPECT_EQ(calls[0].body, "Appel entrant de Bob");
}

} // namespace
} // namespace calvoro
