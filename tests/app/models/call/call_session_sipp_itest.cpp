// The call layer on the product's facade (a sip::SIPUAHelper from sipUaHelperFactory)
// against sipp as the exchange, over TCP, with the call sounds on GStreamer and a
// PulseAudio of the test's own: an incoming call named by X-Notifuuid rings, is
// noticed and is declined; an outgoing call rings back from the 180 to the 200.
// The peer connections are the scripted ones: sipp moves no WebRTC media.
#include "app/managers/media/audio_backend.h"
#include "app/managers/media/user_media_manager.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/models/call/call_session.h"
#include "app/models/session/sip_user_profile_session.h"
#include "app/models/session/user_session.h"
#include "app/models/sip/sip_session.h"
#include "app/service_registry.h"
#include "support/call_service_steps.h"
#include "support/fake_peer_connection.h"
#include "support/memory_secure_store.h"
#include "support/pulse_fixture.h"
#include "support/recording_call_notices.h"
#include "support/recording_ui_bridge.h"
#include "support/sipp_fixture.h"
#include "support/task_probe.h"
#include "support/wait_until.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace calvoro {
namespace {

using testing::probe;
using testing::PulseFixture;
using testing::SippFixture;
using testing::waitUntil;

constexpr int kDeadline = 20000;

class CallSessionSippTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
        ASSERT_TRUE(cache.isValid());
        initAudioBackend(cache.path());
        factory.gatherMode = sip::testing::FakePeerConnection::GatherMode::Auto;
        AccountData token;
        token.tokenType = 1;
        token.token = QStringLiteral("bearer-sipp");
        token.refreshToken = QStringLiteral("refresh-sipp");
        scope.registry().put(std::make_unique<UserSession>(
            storage, token,
            SipAccount{QStringLiteral("pw-sipp"), QStringLiteral("alice"), QStringLiteral("Desk")}));
        SipUserProfile profile;
        profile.domaine = QStringLiteral("127.0.0.1");
        profile.wss_port = 443;
        profile.name = QStringLiteral("Alice");
        scope.registry().put(std::make_unique<SipUserProfileSession>()).setSipSession(profile);
    }

    void TearDown() override {
        if (calls) {
            auto cleared = probe(calls->clearSipUA(true));
            waitUntil([&] { return cleared.done(); }, kDeadline);
        }
        if (sipp) sipp->stop();
        // The hang-up tone of an ended call may still play: it goes before the sound server.
        auto stopped = probe(UserMediaManager::instance().stopRingingTone());
        waitUntil([&] { return stopped.done(); }, kDeadline);
        UserMediaManager::instance().setBackend({}, {});
    }

    // sipp plays the exchange; the call service registers at it over TCP.
    void startService(const QString& scenario, int sippCalls = 1,
                      const QList<QPair<QString, QString>>& keys = {}) {
        sipp = std::make_unique<SippFixture>(scenario, 40);
        sipp->setCalls(sippCalls);
        for (const auto& key : keys)
            sipp->setKey(key.first, key.second);
        ASSERT_TRUE(sipp->start()) << sipp->error().toStdString();
        const sip::FacadeServices services =
            testing::sippFacadeServices(timers, factory, media, sipp->port());
        calls = &scope.registry().put(std::make_unique<CallSession>(
            CallSessionServices{storage, timers, ui, &notices, sipUaHelperFactory(timers, services),
                                QStringLiteral("AppTok-sipp"), &media}));
        ASSERT_TRUE(testing::startCallServiceAndRegister(*calls, kDeadline))
            << sipp->diagnostics().toStdString();
    }

    bool soundPlaying() {
        const auto inputs = pulse.sinkInputs();
        return inputs && !inputs->isEmpty();
    }
    bool soundSilent() {
        const auto inputs = pulse.sinkInputs();
        return inputs && inputs->isEmpty();
    }
    // What the agent sent to sipp: request methods and response status lines.
    QStringList agentSent() const { return sipp->receivedStartLines(); }
    // Stops the call service (the un-REGISTER ends sipp's scenario) and checks sipp
    // played all of it.
    void expectScenarioDone() {
        auto cleared = probe(calls->clearSipUA(true));
        ASSERT_TRUE(waitUntil([&] { return cleared.done(); }, kDeadline));
        ASSERT_TRUE(sipp->waitForExit(kDeadline)) << sipp->diagnostics().toStdString();
        EXPECT_EQ(sipp->exitCode(), 0) << sipp->diagnostics().toStdString();
    }

    PulseFixture pulse;
    QTemporaryDir cache;
    QtTimerService timers;
    testing::MemorySecureStore store;
    SecureStorageManager storage{store, timers};
    testing::RecordingUiBridge ui;
    testing::RecordingCallNotices notices;
    sip::testing::FakePeerConnectionFactory factory{timers};
    sip::testing::FakeUserMedia media{timers};
    ScopedServiceRegistry scope;
    std::unique_ptr<SippFixture> sipp;
    CallSession* calls = nullptr;
};

TEST_F(CallSessionSippTest, AnIncomingCallTakesItsNotifuuidRingsIsNoticedAndItsHangupSends603) {
    const QString uuid = QStringLiteral("5eed0000-aaaa-4bbb-8ccc-0123456789ab");
    startService(QStringLiteral("registrar_incoming_declined.xml"), 1, {{QStringLiteral("notifuuid"), uuid}});

    ASSERT_TRUE(waitUntil([&] { return calls->getCallByNotifId(uuid) != nullptr; }, kDeadline))
        << sipp->diagnostics().toStdString();
    const SipCallPtr call = calls->getCallByNotifId(uuid);
    EXPECT_EQ(call->id(), uuid);
    ASSERT_TRUE(waitUntil([&] { return !notices.calls.isEmpty(); }, kDeadline));
    EXPECT_EQ(notices.calls.first(), QStringLiteral("call Bob %1 buttons").arg(uuid));
    // The incoming ring plays on the null sink.
    ASSERT_TRUE(waitUntil([&] { return soundPlaying(); }, kDeadline)) << pulse.logTail().toStdString();

    calls->hangupCall(call);
    ASSERT_TRUE(
        waitUntil([&] { return agentSent().contains(QStringLiteral("SIP/2.0 603 Decline")); }, kDeadline))
        << agentSent().join(u',').toStdString();
    EXPECT_TRUE(waitUntil([&] { return soundSilent(); }, kDeadline));
    EXPECT_TRUE(notices.calls.contains(QStringLiteral("remove ") + uuid));
    expectScenarioDone();
}

TEST_F(CallSessionSippTest, AnOutgoingCallRingsBackFromThe180AndStopsAtThe200) {
    startService(QStringLiteral("registrar_callee_rings.xml"), 2);

    sip::CallRequest voice;
    voice.voiceonly = true;
    ASSERT_TRUE(calls->sipUAHelper()->call(QStringLiteral("sip:bob@127.0.0.1"), voice));
    // sipp holds its 200 for 3 s after the 180: the ring-back plays in between.
    ASSERT_TRUE(waitUntil([&] { return soundPlaying(); }, kDeadline)) << pulse.logTail().toStdString();
    EXPECT_FALSE(agentSent().contains(QStringLiteral("ACK"))) << "the 200 came before the ring-back";

    ASSERT_TRUE(waitUntil([&] { return agentSent().contains(QStringLiteral("ACK")); }, kDeadline))
        << sipp->diagnostics().toStdString();
    EXPECT_TRUE(waitUntil([&] { return soundSilent(); }, kDeadline));
    EXPECT_EQ(UserMediaManager::instance().currentPlayer(), nullptr);

    ASSERT_EQ(calls->calls().size(), 1u);
    calls->hangupCall(calls->calls().begin()->first);
    ASSERT_TRUE(waitUntil([&] { return agentSent().contains(QStringLiteral("BYE")); }, kDeadline));
    expectScenarioDone();
}

} // namespace
} // namespace calvoro
