// The tray's "Exit" during a call on a real exchange: the program ends with 0 only
// after the agent has ended the call and unregistered.
#include "app/managers/services/systray_manager.h"

#include "app/managers/storage/secure_storage_manager.h"
#include "app/models/call/call_session.h"
#include "app/service_registry.h"
#include "base/log.h"
#include "support/facade_agents.h"
#include "support/fake_window_host.h"
#include "support/memory_secure_store.h"
#include "support/recording_ui_bridge.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <memory>

namespace calvoro::testing {
namespace {

constexpr int kDeadline = 30000;

TEST(SystrayExitE2e, ExitDuringACallEndsItUnregistersAndEndsWithZero) {
    LogCapture log; // every category at debug, from the first registration on
    FacadeAgents agents(2);
    ASSERT_TRUE(agents.start()) << agents.error().toStdString();
    FacadeAgent& user = agents.agent(0);
    FacadeAgent& peer = agents.agent(1);
    peer.autoAnswer = true;
    auto context = [&] { return agents.kamailio().logTail().toStdString(); };

    ASSERT_TRUE(user.place(peer.user()));
    std::shared_ptr<FacadeCallRecord> out = user.lastCall();
    ASSERT_TRUE(waitUntil(
        [&] {
            return peer.lastCall() && peer.lastCall()->has(QStringLiteral("CONFIRMED")) &&
                   out->has(QStringLiteral("CONFIRMED"));
        },
        kDeadline))
        << context();
    const std::shared_ptr<FacadeCallRecord> in = peer.lastCall();

    // The registry's call layer holds the user's facade (the agent keeps owning it), as
    // the running program's does; "Exit" goes through it.
    ScopedServiceRegistry scope;
    MemorySecureStore store;
    SecureStorageManager storage(store, agents.timers());
    RecordingUiBridge ui;
    CallSession& session = scope.registry().put(
        std::make_unique<CallSession>(CallSessionServices{storage, agents.timers(), ui}));
    session.setSipUAHelper(SipFacadePtr(std::shared_ptr<void>(), &user.facade()));

    FakeProcessControl process;
    SystrayManager tray(agents.timers(), process);
    tray.exitApplication();
    ASSERT_TRUE(waitUntil([&] { return !process.exitCodes.isEmpty(); }, kDeadline)) << context();
    EXPECT_EQ(process.exitCodes, QList<int>{0});
    // The end came from the stop, not from the 5 s cap.
    EXPECT_FALSE(log.contains(QStringLiteral("did not stop within")));
    EXPECT_EQ(session.sipUAHelper(), nullptr);

    // The peer heard the BYE.
    EXPECT_TRUE(waitUntil([&] { return in->over(); }, kDeadline)) << context();
    EXPECT_TRUE(in->has(QStringLiteral("ENDED remote"))) << in->states.join(u',').toStdString();
    // The exchange no longer knows where the user is: a call to it finds nobody (a dead
    // but still registered contact would fail otherwise, not with 404).
    ASSERT_TRUE(peer.place(user.user()));
    const std::shared_ptr<FacadeCallRecord> back = peer.lastCall();
    ASSERT_TRUE(waitUntil([&] { return back->over(); }, kDeadline)) << context();
    EXPECT_TRUE(back->has(QStringLiteral("FAILED remote 404"))) << back->states.join(u',').toStdString();
    EXPECT_TRUE(user.calls().size() == 1) << "the stopped agent heard a new call";

    // The debug log of the whole run holds neither the bearer nor the application token.
    const QString text = log.text();
    EXPECT_FALSE(text.contains(agents.kamailio().bearerToken()));
    EXPECT_FALSE(text.contains(agents.kamailio().appToken()));
}

} // namespace
} // namespace calvoro::testing
