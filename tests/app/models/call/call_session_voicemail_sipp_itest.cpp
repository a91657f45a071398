// A new voice message announced by the exchange over SIP: sipp, as the registrar the
// product's facade connects to over TCP, sends an out-of-dialog NOTIFY
// "Event_New_PbxVoicemail"; the call layer fetches the message by its id from the
// exchange's REST double over HTTPS, then notices and shows it. The stop that follows
// unregisters with expires 0.
#include "app/models/call/call_session.h"

#include "app/models/session/sip_user_profile_session.h"
#include "app/models/sip/sip_session.h"
#include "support/call_service_steps.h"
#include "support/fake_peer_connection.h"
#include "support/recording_call_notices.h"
#include "support/rest_fixture.h"
#include "support/sipp_fixture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::probe;
using testing::SippFixture;
using testing::waitUntil;

constexpr int kDeadline = 20000;

class CallSessionVoicemailSippTest : public testing::RestFixture {
protected:
    void SetUp() override {
        RestFixture::SetUp();
        signIn();
        run(session->setSipAccount(
            SipAccount{QStringLiteral("pw-sipp"), QStringLiteral("1001"), QStringLiteral("Desk")}));
        // The profile points the SIP domain at this machine, and it is in the registry before
        // startService creates the call session.
        SipUserProfile profile;
        profile.domaine = QStringLiteral("127.0.0.1");
        profile.wss_port = 443;
        profile.name = QStringLiteral("Claire");
        scope->registry().put(std::make_unique<SipUserProfileSession>()).setSipSession(profile);
        exchange->clearRequests();
    }
    void TearDown() override {
        // A test that has already stopped the service sets calls to null, so the stop is not run
        // twice.
        if (calls) {
            auto cleared = probe(calls->clearSipUA(true));
            // The result is not checked: when the deadline passes, the rest of the cleanup still
            // has to run.
            waitUntil([&] { return cleared.done(); }, kDeadline);
        }
        // Stopped after the call layer, so that the unregistering still has a registrar to answer
        // it.
        if (sipp) sipp->stop();
        RestFixture::TearDown();
    }

    // Called from the test body and not from SetUp, because the scenario needs the message id as a
    // key before sipp starts.
    void startService(const QString& messageId) {
        sipp = std::make_unique<SippFixture>(QStringLiteral("registrar_voicemail_notify.xml"), 40);
        sipp->setKey(QStringLiteral("msgid"), messageId);
        ASSERT_TRUE(sipp->start()) << sipp->error().toStdString();
        // Built only after sipp has started, since the facade has to be given the port sipp
        // listens on.
        const sip::FacadeServices services =
            testing::sippFacadeServices(timers, factory, media, sipp->port());
        calls = &scope->registry().put(std::make_unique<CallSession>(
            CallSessionServices{*storage, timers, ui, &notices, sipUaHelperFactory(timers, services),
                                testing::kTestAppToken, &media}));
        // Waits for the registration too, and a failure prints what sipp logged, as the cause may
        // lie on either side.
        ASSERT_TRUE(testing::startCallServiceAndRegister(*calls, kDeadline))
            << sipp->diagnostics().toStdString();
    }

    // The REGISTER requests sipp received, in order.
    QStringList registersSeen() const {
        QStringList out;
        // The log holds both directions. A response starts with "SIP/2.0" even when it answers a
        // REGISTER, so testing the start line with its trailing blank keeps requests only.
        for (const SippFixture::Message& m : sipp->messages())
            if (m.received && m.startLine().startsWith(QLatin1String("REGISTER "))) out.append(m.text);
        return out;
    }

    testing::RecordingCallNotices notices;
    sip::testing::FakePeerConnectionFactory factory{timers};
    sip::testing::FakeUserMedia media{timers};
    std::unique_ptr<SippFixture> sipp;
    // Null until startService has run and again once a test has cleared the service; TearDown
    // relies on this.
    CallSession* calls = nullptr;
};

TEST_F(CallSessionVoicemailSippTest, TheExchangesNotifyFetchesTheMessageThenTheStopUnregisters) {
    startService(QStringLiteral("vm-1001-1"));

    ASSERT_TRUE(waitUntil([&] { return !ui.snackBars.isEmpty(); }, kDeadline))
        << sipp->diagnostics().toStdString();
    const auto fetched = exchange->requestsTo(QStringLiteral("/user/getVoicemailInfo/"));
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].path, "/api/v1/user/getVoicemailInfo/vm-1001-1");
    EXPECT_EQ(ui.snackBars, QStringList{"Nouveau message vocal de Paul"});
    EXPECT_EQ(notices.calls,
              QStringList{"notice Nouveau message vocal de Paul | Cliquez pour accéder au message vocal"});

    auto cleared = probe(calls->clearSipUA(true));
    ASSERT_TRUE(waitUntil([&] { return cleared.done(); }, kDeadline));
    // Tells TearDown that the service is already cleared.
    calls = nullptr;
    // The scenario must end by itself here, without stop(). Exit code 0 is sipp's sign that its
    // calls succeeded.
    ASSERT_TRUE(sipp->waitForExit(kDeadline)) << sipp->diagnostics().toStdString();
    EXPECT_EQ(sipp->exitCode(), 0) << sipp->diagnostics().toStdString();
    const QStringList registers = registersSeen();
    // One REGISTER from the start and one from the stop; a repeated or refreshing one would break
    // the count.
    ASSERT_EQ(registers.size(), 2);
    // Accepts both ways of asking for removal: an Expires header of 0 or an expires=0 parameter on
    // Contact. Multiline mode ties the anchors to single header lines, and the blanks allowed
    // before the end take up the carriage return. "Expires: 3600" fails because the value must be
    // 0 alone.
    static const QRegularExpression zero(QStringLiteral("^(Expires:\\s*0\\s*$|Contact:.*;expires=0\\b)"),
                                         QRegularExpression::MultilineOption |
                                             QRegularExpression::CaseInsensitiveOption);
    // The first request must not match, or the pattern would prove nothing about the last one.
    EXPECT_FALSE(zero.match(registers.first()).hasMatch()) << registers.first().toStdString();
    EXPECT_TRUE(zero.match(registers.last()).hasMatch()) << registers.last().toStdString();
}

} // namespace
} // namespace calvoro
