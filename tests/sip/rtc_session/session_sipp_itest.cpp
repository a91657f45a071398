// Call sessions against sipp over TCP, with the SDP of the scripted peer connection:
// sipp as the callee of the agent's calls, and sipp as the caller (the server the
// agent connects to, which then calls it over the same connection).

#include "sip/rtc_session/session_fixture.h"

#include "sip/rtc_session/refer_events.h"
#include "sip/transport/tcp_socket.h"
#include "sip/ua/request_sender.h"
#include "support/sipp_fixture.h"
#include "support/wait_until.h"

#include <QDateTime>

namespace calvoro::sip::testing {
namespace {

using calvoro::testing::SippFixture;
using calvoro::testing::waitUntil;

// The one limit handed to the waits in these tests. It bounds a wait and is not a delay: a
// condition that becomes true earlier lets the test go on at once, so raising it slows down
// failing runs rather than passing ones.
constexpr int kDeadline = 20000;

// A test first sets sippPauseMs, sippCalls or the fakes if it needs to, then calls start(), which
// reads the two numbers once while it builds sipp. Changing them after start() has no effect on
// the running scenario. dial() and the caller tests need the UA that start() makes.
class SessionSippItest : public ::testing::Test {
protected:
    // Declared before the fakes and the UA, which are built from it. Members are destroyed in
    // reverse order, so the timers outlive everything that was given a reference to them.
    QtTimerService timers;
    FakePeerConnectionFactory factory{timers};
    FakeUserMedia media{timers};
    FakeHooks hooks;
    std::unique_ptr<SippFixture> sipp;
    std::unique_ptr<UA> ua;
    // One entry per announced session, in the order of the announcements: index 0 is the first
    // call and index 1 a call that comes out of it, as in the REFER test. The entries are shared
    // pointers because recordEvents() gets a reference to the record, which has to stay valid when
    // the vector grows.
    std::vector<std::shared_ptr<SessionRecord>> records;
    // The length of the scenario's <pause/> without its own; -1: sipp's default.
    int sippPauseMs = -1;
    // How many calls sipp plays.
    int sippCalls = 1;

    void SetUp() override { factory.gatherMode = FakePeerConnection::GatherMode::Auto; }

    // Starts sipp with the scenario as a server and the agent connected to it.
    void start(const QString& scenario, const QList<QPair<QString, QString>>& keys = {}) {
        // The keys, pause and call count have to be set before sipp->start(), and the port is read
        // after it. The ASSERTs in here leave only this function: a test whose start() failed runs
        // on unless it checks HasFatalFailure().
        sipp = std::make_unique<SippFixture>(scenario, 30);
        for (const auto& key : keys)
            sipp->setKey(key.first, key.second);
        if (sippPauseMs >= 0) sipp->setDefaultPauseMs(sippPauseMs);
        sipp->setCalls(sippCalls);
        ASSERT_TRUE(sipp->start()) << sipp->error().toStdString();
        Settings s;
        s.uri = QStringLiteral("sip:alice@calvoro.test");
        s.password = QStringLiteral("pw-sipp");
        // Without a registration the first message sipp receives is the one the test itself
        // causes, an INVITE or an OPTIONS. The exact lists compared with agentSent() depend on
        // that.
        s.register_ = false;
        s.transport_type = TransportType::TCP;
        s.sockets = {std::make_shared<SIPUATcpSocket>(timers, QStringLiteral("127.0.0.1"),
                                                      QString::number(sipp->port()))};
        ua = std::make_unique<UA>(timers, s, callServices(&factory, &media, &hooks));
        // Attached before the UA starts, so that no session can be announced without a record. It
        // serves both directions: calls made by dial() and calls that sipp's INVITE creates.
        ua->on<EventNewRTCSession>(this, [this](const EventNewRTCSession& e) {
            auto record = std::make_shared<SessionRecord>();
            records.push_back(record);
            recordEvents(this, e.session.lock(), *record, *ua);
        });
        ua->start();
        ASSERT_TRUE(waitUntil([&] { return ua->isConnected(); }, kDeadline));
    }

    void TearDown() override {
        // Both pointers may still be null when start() failed early. The agent is stopped first,
        // while the server at the other end of its connection is still there.
        if (ua) ua->stop();
        if (sipp) sipp->stop();
    }

    // Starts an audio-only call and returns without waiting for any response. The events of the
    // call go to the record that the listener set in start() creates, not through the returned
    // session.
    std::shared_ptr<RTCSession> dial() {
        CallOptions options;
        options.mediaConstraints =
            QVariantMap{{QStringLiteral("audio"), true}, {QStringLiteral("video"), false}};
        return call(*ua, QStringLiteral("sip:bob@127.0.0.1"), options);
    }
    // at() throws when no session has been announced yet, so wait for ended() or a non-empty
    // records before using this where the session may still be on its way.
    SessionRecord& record(std::size_t i = 0) { return *records.at(i); }
    // True after either final event, so a test that waits for it must still check which of the two
    // came. The size is tested first, which makes it usable before the session exists.
    bool ended(std::size_t i = 0) {
        return records.size() > i &&
               (record(i).events.contains("ended") || record(i).events.contains("failed"));
    }
    // sipp played its whole scenario.
    void expectScenarioDone() {
        // Waiting for the exit comes first because the exit code means nothing before it. That
        // sipp is done does not prove that the agent has handled sipp's last message, which is why
        // tests in which sipp ends the call wait for ended() as well.
        ASSERT_TRUE(sipp->waitForExit(kDeadline)) << sipp->diagnostics().toStdString();
        EXPECT_EQ(sipp->exitCode(), 0) << sipp->diagnostics().toStdString();
    }
    // What the agent sent to sipp, in order: request methods and response status lines.
    QStringList agentSent() const { return sipp->receivedStartLines(); }
    QString agentMessage(const QString& startPrefix) const {
        for (const auto& message : sipp->messages())
            if (message.received && message.startLine().startsWith(startPrefix)) return message.text;
        return {};
    }
};

// ---------------------------------------------------------------------------
// sipp as the callee

TEST_F(SessionSippItest, CalleeRingsAnswersAndTheAgentHangsUp) {
    start(QStringLiteral("callee_answer.xml"));
    auto s = dial();
    ASSERT_TRUE(waitUntil([&] { return s->status() == RTCSession::STATUS_CONFIRMED; }, kDeadline))
        << sipp->diagnostics().toStdString();
    // The status and the recorded event are awaited separately, since seeing STATUS_CONFIRMED does
    // not by itself show that the listener has already run.
    ASSERT_TRUE(waitUntil([&] { return record().events.contains("confirmed"); }, kDeadline));
    EXPECT_EQ(record().events, (QStringList{"stream:local", "connecting", "sending", "progress180",
                                            "stream:remote", "accepted", "confirmed"}));
    // Two 180s arrive, yet the list above holds a single "progress180": the one without a To tag
    // starts the ring-back but raises no progress event.
    EXPECT_EQ(hooks.ringBacks, 2) << "each 180 starts the ring-back, the one without To tag too";
    s->terminate();
    expectScenarioDone();
    // Compared after the scenario is over, when nothing more can be added to the list. Checked
    // right after terminate(), the BYE might not have reached sipp yet.
    EXPECT_EQ(agentSent(), (QStringList{"INVITE", "ACK", "BYE"}));
}

TEST_F(SessionSippItest, EarlyMediaThenOkOnThatDialogThenTheCalleeHangsUp) {
    start(QStringLiteral("callee_early_media.xml"));
    auto s = dial();
    expectScenarioDone();
    ASSERT_TRUE(waitUntil([&] { return ended(); }, kDeadline));
    // mid(3) skips "stream:local", "connecting" and "sending", which the first test covers.
    // "stream:remote" stands before "accepted" because the media description came with the 183,
    // and the 200 on the same dialog does not raise it a second time.
    EXPECT_EQ(record().events.mid(3),
              (QStringList{"progress183", "stream:remote", "accepted", "confirmed", "ended"}));
    EXPECT_EQ(record().originator, "remote");
    EXPECT_EQ(record().cause, ErrorCause(200, QStringLiteral("Terminated"), QStringLiteral("BYE Received")));
    // The factory keeps weak references. The test still holds the session in s, so an expired
    // entry shows that the session itself let go of its peer connection when the call ended, not
    // merely that the session was destroyed.
    EXPECT_TRUE(factory.made().front().expired()) << "released at the end";
}

TEST_F(SessionSippItest, BusyCalleeFailsTheCallWithItsCode) {
    start(QStringLiteral("callee_busy.xml"));
    auto s = dial();
    expectScenarioDone();
    ASSERT_TRUE(waitUntil([&] { return ended(); }, kDeadline));
    EXPECT_EQ(record().events.last(), "failed");
    EXPECT_EQ(record().originator, "remote");
    EXPECT_EQ(record().cause, ErrorCause(486, QStringLiteral("Busy"), QStringLiteral("Busy Here")));
}

TEST_F(SessionSippItest, ARepeatedOkIsAcknowledgedAgain) {
    start(QStringLiteral("callee_repeated_ok.xml"));
    auto s = dial();
    // The ACK for a 2xx comes from the session and not from the INVITE's transaction, so a
    // repeated 200 has to be answered with a further ACK: one for the first and one for the
    // repetition. The call must stay confirmed and not be set up again.
    ASSERT_TRUE(waitUntil([&] { return agentSent().count("ACK") == 2; }, kDeadline))
        << sipp->diagnostics().toStdString();
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
    s->terminate();
    expectScenarioDone();
}

TEST_F(SessionSippItest, ASecondBranchIsAcknowledgedAndEndedTheFirstKept) {
    start(QStringLiteral("callee_fork.xml"));
    auto s = dial();
    // INVITE, ACK (A), ACK (B), BYE (B)
    ASSERT_TRUE(waitUntil([&] { return agentSent().size() >= 4; }, kDeadline))
        << sipp->diagnostics().toStdString();
    // The second branch's 200 must be acknowledged before it can be ended, hence ACK and then BYE
    // for a dialog that the call does not use. The wait above accepts four or more messages, this
    // comparison exactly four.
    EXPECT_EQ(agentSent(), (QStringList{"INVITE", "ACK", "ACK", "BYE"}));
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
    // The BYE alone does not tell which branch was dropped. The tag of the remaining dialog does:
    // it is the first branch's, so the terminate() below ends that one.
    EXPECT_TRUE(s->dialog()->id().remote_tag.startsWith("a"));
    s->terminate();
    expectScenarioDone();
}

TEST_F(SessionSippItest, AnOkWithoutSdpIsAcknowledgedAndEndedWithItsReason) {
    start(QStringLiteral("callee_ok_without_sdp.xml"));
    auto s = dial();
    expectScenarioDone();
    ASSERT_TRUE(waitUntil([&] { return ended(); }, kDeadline));
    // sipp answered 200, so the 400 is the agent's own verdict on that answer and not a status it
    // received.
    EXPECT_EQ(record().cause,
              ErrorCause(400, QStringLiteral("Bad Media Description"), QStringLiteral("Missing SDP")));
}

// The hold's re-INVITE says sendonly; both of sipp's 200s are acknowledged and the
// answer applied once; the tracks stay off; the unhold says sendrecv.
TEST_F(SessionSippItest, HoldAndUnholdByReinvite) {
    start(QStringLiteral("callee_hold.xml"));
    auto s = dial();
    ASSERT_TRUE(
        waitUntil([&] { return !records.empty() && record().events.contains("confirmed"); }, kDeadline))
        << sipp->diagnostics().toStdString();
    ASSERT_TRUE(s->hold());
    // One ACK for the call's 200 and two for the hold's repeated 200 make three. The unhold's ACK
    // further down is the fourth.
    ASSERT_TRUE(waitUntil([&] { return agentSent().count("ACK") == 3; }, kDeadline))
        << sipp->diagnostics().toStdString();
    const auto pc = factory.last();
    // Counted after the third ACK, so the repeated 200 has already come in. A count of 3 would
    // mean that the repetition was applied as a new answer.
    EXPECT_EQ(pc->calls().count(QStringLiteral("setRemoteDescription(answer)")), 2)
        << "the call's and the hold's";
    EXPECT_FALSE(media.tracks().at(0)->enabled());
    EXPECT_TRUE(s->isOnHold().local);
    // unhold() is itself the polled condition: it returns false while the hold is still being
    // completed and changes nothing then. The first true ends the polling, so one re-INVITE goes
    // out for it, as the full list at the end confirms.
    ASSERT_TRUE(waitUntil([&] { return s->unhold(); }, kDeadline)) << "ready once the answer is applied";
    EXPECT_TRUE(media.tracks().at(0)->enabled());
    ASSERT_TRUE(waitUntil([&] { return agentSent().count("ACK") == 4; }, kDeadline))
        << sipp->diagnostics().toStdString();
    s->terminate();
    expectScenarioDone();
    EXPECT_EQ(agentSent(), (QStringList{"INVITE", "ACK", "INVITE", "ACK", "ACK", "INVITE", "ACK", "BYE"}));
}

TEST_F(SessionSippItest, A491ToTheHoldEndsTheCallWithHoldFailed) {
    start(QStringLiteral("callee_hold_491.xml"));
    auto s = dial();
    ASSERT_TRUE(
        waitUntil([&] { return !records.empty() && record().events.contains("confirmed"); }, kDeadline))
        << sipp->diagnostics().toStdString();
    ASSERT_TRUE(s->hold());
    expectScenarioDone();
    ASSERT_TRUE(waitUntil([&] { return ended(); }, kDeadline));
    // The 491 is not passed on as the cause. The failed renegotiation ends the call locally with a
    // 500, and the list below shows the order: the refused re-INVITE gets its ACK before the BYE
    // is sent.
    EXPECT_EQ(record().cause, ErrorCause(500, QStringLiteral("WebRTC Error"), QStringLiteral("Hold Failed")));
    EXPECT_EQ(agentSent(), (QStringList{"INVITE", "ACK", "INVITE", "ACK", "BYE"}));
}

// One row of the cancel table. The name becomes the last part of the test's name, so it may
// contain only characters that GoogleTest accepts there.
struct CancelCase {
    const char* name;
    bool afterProvisional; // else while the INVITE waits for its first response
};
class SessionSippCancelItest : public SessionSippItest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(SessionSippCancelItest, TheAgentCancelsItsCall) {
    // Has to be set before start(). The pause holds the scenario back long enough for the polling
    // below to catch the awaited status before the call moves on.
    sippPauseMs = 800;
    start(QStringLiteral("callee_cancel.xml"));
    auto s = dial();
    const auto awaited =
        GetParam().afterProvisional ? RTCSession::STATUS_1XX_RECEIVED : RTCSession::STATUS_INVITE_SENT;
    ASSERT_TRUE(waitUntil([&] { return s->status() == awaited; }, kDeadline));
    s->terminate();
    // Checked without a wait: terminate() reports the failure at once and does not wait for sipp's
    // answer to the CANCEL or for the INVITE's final response.
    EXPECT_EQ(record().events.count("failed"), 1);
    EXPECT_EQ(record().cause,
              ErrorCause(100, QStringLiteral("Canceled"), QStringLiteral("Canceled by local")));
    expectScenarioDone();
    // SIP allows a CANCEL only after a provisional response. In the row without one the agent has
    // to hold it back until the first response comes, so the count is taken after the scenario has
    // finished. Either way a single CANCEL is sent.
    EXPECT_EQ(agentSent().filter("CANCEL").size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, SessionSippCancelItest,
                         ::testing::Values(CancelCase{"BeforeTheFirstProvisional", false},
                                           CancelCase{"AfterTheFirstProvisional", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionSippItest, AnOkCrossingTheCancelIsAcknowledgedAndEnded) {
    // Zero is a real length and is passed on, since start() leaves out only negative values. With
    // no pause the scenario goes on at once and its 200 can cross the CANCEL.
    sippPauseMs = 0;
    start(QStringLiteral("callee_cancel_crossing_ok.xml"));
    auto s = dial();
    ASSERT_TRUE(waitUntil([&] { return s->status() == RTCSession::STATUS_1XX_RECEIVED; }, kDeadline));
    s->terminate();
    expectScenarioDone();
    // The failure was already reported by terminate(). The 200 that arrives afterwards is dealt
    // with on the wire and must not raise a second "failed".
    EXPECT_EQ(record().events.count("failed"), 1);
}

// ---------------------------------------------------------------------------
// sipp as the caller

class SessionSippCallerItest : public SessionSippItest {
protected:
    // sipp is the server the agent connected to; the agent opens the exchange with an
    // OPTIONS whose Call-ID (not one of the agent's own, which its loop check would
    // refuse when it comes back on the INVITE) becomes sipp's call. Returns the
    // session sipp's INVITE made.
    std::shared_ptr<RTCSession> ringFromSipp(const QString& scenario) {
        start(scenario);
        // An ASSERT in start() returns from start() alone. Without this check the lines below
        // would use a UA that may never have been created.
        if (::testing::Test::HasFatalFailure()) return nullptr;
        OutgoingRequest::Params params;
        // The time makes the Call-ID differ from run to run, for example "sippcall-1700000000000".
        params.call_id = QStringLiteral("sippcall-") + QString::number(QDateTime::currentMSecsSinceEpoch());
        auto options = std::make_shared<OutgoingRequest>(
            SipMethod::OPTIONS,
            URI::make(QStringLiteral("sip"), QStringLiteral("sipp"), QStringLiteral("127.0.0.1")), ua.get(),
            params);
        // Sent without a handler, as the response is of no interest here. The sign that sipp has
        // taken over the exchange is the session its INVITE creates, and that is what the next
        // line waits for.
        RequestSender::create(*ua, options, nullptr)->send();
        if (!waitUntil([&] { return !records.empty(); }, kDeadline)) return nullptr;
        // The record holds the session weakly, so the result can be null here as well as after a
        // timeout. Callers check it with ASSERT_TRUE before use.
        return records.front()->session.lock();
    }
    // ringFromSipp() returns as soon as the session is announced, which can be before it is ready
    // to be answered, so the status is awaited first. When that wait fails, only this function is
    // left and the test goes on.
    void answer(const std::shared_ptr<RTCSession>& s) {
        ASSERT_TRUE(
            waitUntil([&] { return s->status() == RTCSession::STATUS_WAITING_FOR_ANSWER; }, kDeadline));
        CallOptions options;
        options.mediaConstraints =
            QVariantMap{{QStringLiteral("audio"), true}, {QStringLiteral("video"), false}};
        s->answer(options);
    }
};

TEST_F(SessionSippCallerItest, RingsWithItsContactAnswersAndEndsAtTheCallersBye) {
    auto s = ringFromSipp(QStringLiteral("caller_answer.xml"));
    ASSERT_TRUE(s) << sipp->diagnostics().toStdString();
    answer(s);
    expectScenarioDone();
    ASSERT_TRUE(waitUntil([&] { return ended(); }, kDeadline));
    EXPECT_EQ(record().events, (QStringList{"progress", "stream:local", "stream:remote", "connecting",
                                            "accepted", "confirmed", "ended"}));
    EXPECT_EQ(record().originator, "remote");
    EXPECT_EQ(record().cause, ErrorCause(200, QStringLiteral("Terminated"), QStringLiteral("BYE Received")));
    // mid(1) drops the OPTIONS that opened the exchange. Of the two 200s the first answers the
    // INVITE and the second the caller's BYE.
    EXPECT_EQ(agentSent().mid(1),
              (QStringList{"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing", "SIP/2.0 200 OK", "SIP/2.0 200 OK"}));
}

TEST_F(SessionSippCallerItest, TheCallersCancelFailsTheCall) {
    auto s = ringFromSipp(QStringLiteral("caller_cancel.xml"));
    ASSERT_TRUE(s) << sipp->diagnostics().toStdString();
    expectScenarioDone();
    ASSERT_TRUE(waitUntil([&] { return ended(); }, kDeadline));
    EXPECT_EQ(record().events.last(), "failed");
    EXPECT_EQ(record().originator, "remote");
    EXPECT_EQ(record().cause->status_code, 487);
    EXPECT_EQ(record().cause->cause, "Canceled");
}

TEST_F(SessionSippCallerItest, AnOfferWithACharsetIsRefused415) {
    // ringFromSipp() is not used because it waits for a session, and here none may appear: it
    // would use up the whole deadline. The OPTIONS is therefore sent by hand, and the end of the
    // scenario is the point at which records must still be empty.
    start(QStringLiteral("caller_sdp_charset.xml"));
    OutgoingRequest::Params params;
    params.call_id = QStringLiteral("sippcall-charset");
    RequestSender::create(
        *ua,
        std::make_shared<OutgoingRequest>(
            SipMethod::OPTIONS,
            URI::make(QStringLiteral("sip"), QStringLiteral("sipp"), QStringLiteral("127.0.0.1")), ua.get(),
            params),
        nullptr)
        ->send();
    expectScenarioDone();
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(agentSent().contains("SIP/2.0 415 Unsupported Media Type"));
}

TEST_F(SessionSippCallerItest, RejectedWith603Decline) {
    auto s = ringFromSipp(QStringLiteral("caller_rejected.xml"));
    ASSERT_TRUE(s) << sipp->diagnostics().toStdString();
    ASSERT_TRUE(waitUntil([&] { return s->status() == RTCSession::STATUS_WAITING_FOR_ANSWER; }, kDeadline));
    RTCSession::TerminateOptions reject;
    // Only the code is given. The status line sipp receives still reads "603 Decline", while the
    // recorded cause is "Rejected" with no reason text.
    reject.status_code = 603;
    s->terminate(reject);
    expectScenarioDone();
    EXPECT_EQ(record().cause, ErrorCause(603, QStringLiteral("Rejected"), std::nullopt));
    EXPECT_TRUE(agentSent().contains("SIP/2.0 603 Decline"));
}

TEST_F(SessionSippCallerItest, AnInviteWithoutOfferGetsOursAndTheAnswerInTheAck) {
    auto s = ringFromSipp(QStringLiteral("caller_late_sdp.xml"));
    ASSERT_TRUE(s) << sipp->diagnostics().toStdString();
    answer(s);
    expectScenarioDone();
    ASSERT_TRUE(waitUntil([&] { return ended(); }, kDeadline));
    // "confirmed" needs the ACK, which here also brings the remote description, so its presence
    // shows that the answer in the ACK was accepted.
    EXPECT_TRUE(record().events.contains("confirmed"));
    EXPECT_EQ(record().events.last(), "ended");
}

TEST_F(SessionSippCallerItest, AnAckWithoutTheAnswerEndsTheCallWithCause400) {
    auto s = ringFromSipp(QStringLiteral("caller_late_sdp_no_answer.xml"));
    ASSERT_TRUE(s) << sipp->diagnostics().toStdString();
    answer(s);
    expectScenarioDone();
    ASSERT_TRUE(waitUntil([&] { return ended(); }, kDeadline));
    // sipp did send its ACK, but the agent ends the call on its own, hence "local". "Missing SDP"
    // is the cause here, whereas for an outgoing call whose 200 lacks SDP it is the reason under
    // "Bad Media Description".
    EXPECT_EQ(record().originator, "local");
    EXPECT_EQ(record().cause->status_code, 400);
    EXPECT_EQ(record().cause->cause, "Missing SDP");
}

TEST_F(SessionSippCallerItest, AByeOnTheEarlyDialogCancelsTheCall) {
    auto s = ringFromSipp(QStringLiteral("caller_early_bye.xml"));
    ASSERT_TRUE(s) << sipp->diagnostics().toStdString();
    expectScenarioDone();
    ASSERT_TRUE(waitUntil([&] { return ended(); }, kDeadline));
    // Reported just as a CANCEL from the caller is: remote, 487, "Canceled". The final event is
    // therefore not the "ended" of a confirmed call that gets a BYE.
    EXPECT_EQ(record().originator, "remote");
    EXPECT_EQ(record().cause->status_code, 487);
    EXPECT_EQ(record().cause->cause, "Canceled");
}

TEST_F(SessionSippCallerItest, ReinviteAndUpdateFromTheCaller) {
    auto s = ringFromSipp(QStringLiteral("caller_renegotiates.xml"));
    ASSERT_TRUE(s) << sipp->diagnostics().toStdString();
    answer(s);
    // Taken while the call is up, because the session releases its peer connection at the end. The
    // copy kept here leaves its list of calls readable for the counts at the bottom.
    ASSERT_TRUE(waitUntil([&] { return factory.last() != nullptr; }, kDeadline));
    const auto pc = factory.last();
    expectScenarioDone();
    ASSERT_TRUE(waitUntil([&] { return ended(); }, kDeadline));
    EXPECT_EQ(record().cause, ErrorCause(200, QStringLiteral("Terminated"), QStringLiteral("BYE Received")));
    // The agent's answers to the call's requests, after the OPTIONS and the INVITE's.
    QStringList oks;
    QString noBody, withSdp;
    for (const auto& message : sipp->messages()) {
        if (!message.received || !message.startLine().startsWith(QLatin1String("SIP/2.0"))) continue;
        const QString cseq = SessionTest::header(message.text, QStringLiteral("CSeq"));
        // Joins the CSeq with the second word of the status line: "2 INVITE" and "SIP/2.0 200 OK"
        // give "2 INVITE 200". One CSeq can appear several times, with provisional and final
        // responses, so the checks below look for an entry and not for a position.
        oks << cseq + QLatin1Char(' ') + message.startLine().section(QLatin1Char(' '), 1, 1);
        // The texts stay empty when no such response came, and the header checks below then fail
        // instead of passing unnoticed.
        if (cseq == QLatin1String("3 UPDATE")) noBody = message.text;
        if (cseq == QLatin1String("4 UPDATE")) withSdp = message.text;
    }
    EXPECT_TRUE(oks.contains("2 INVITE 200")) << oks.join(", ").toStdString();
    EXPECT_TRUE(oks.contains("5 INVITE 415")) << oks.join(", ").toStdString();
    EXPECT_TRUE(SessionTest::header(noBody, QStringLiteral("Contact")).startsWith("<sip:"));
    EXPECT_EQ(SessionTest::header(noBody, QStringLiteral("Session-Expires")), "90;refresher=uac");
    EXPECT_EQ(SessionTest::header(noBody, QStringLiteral("Content-Length")), "0");
    EXPECT_EQ(SessionTest::header(withSdp, QStringLiteral("Content-Type")), "application/sdp");
    // The ACK's answer and the UPDATE's offer reached the peer connection.
    EXPECT_EQ(pc->calls().count(QStringLiteral("setRemoteDescription(answer)")), 1);
    // One offer is that of the INVITE that set up the call, the other that of the UPDATE with SDP.
    // The re-INVITE refused with 415 adds none.
    EXPECT_EQ(pc->calls().count(QStringLiteral("setRemoteDescription(offer)")), 2);
}

TEST_F(SessionSippCallerItest, OneByeWhenTheAgentHangsUpBeforeALateAck) {
    // Keeps sipp's ACK back, so that the agent can be caught in STATUS_WAITING_FOR_ACK and hang up
    // in that state.
    sippPauseMs = 1000;
    auto s = ringFromSipp(QStringLiteral("caller_late_ack.xml"));
    ASSERT_TRUE(s) << sipp->diagnostics().toStdString();
    answer(s);
    ASSERT_TRUE(waitUntil([&] { return s->status() == RTCSession::STATUS_WAITING_FOR_ACK; }, kDeadline));
    s->terminate();
    EXPECT_EQ(record().events.last(), "ended");
    expectScenarioDone();
    // Counted after the scenario, when the late ACK has come in too: it must not make the agent
    // send another BYE for a call it has already ended.
    EXPECT_EQ(agentSent().count("BYE"), 1);
}

// ---------------------------------------------------------------------------
// In the call: INFO, transfer and Replaces, with sipp as the caller

class SessionSippMidCallItest : public SessionSippCallerItest {
protected:
    // The agent's requests of a method, as sipp received them.
    QStringList agentRequests(const QString& method) const {
        // The space after the method keeps the match to that request: responses start with
        // "SIP/2.0" and a longer method name would not fit. Whole messages are returned, in the
        // order sipp received them.
        QStringList out;
        for (const auto& message : sipp->messages())
            if (message.received && message.startLine().startsWith(method + QLatin1Char(' ')))
                out << message.text;
        return out;
    }
    static QString header(const QString& text, const QString& name) {
        return SessionTest::header(text, name);
    }
    // Trimming takes off the line end that closes a body, so expected texts can be written without
    // it. Line ends inside the body stay, as in "Signal=7\r\nDuration=100".
    static QString bodyOf(const QString& text) { return SessionTest::bodyOf(text).trimmed(); }
    std::string diagnostics() const { return sipp->diagnostics().toStdString(); }
};

TEST_F(SessionSippMidCallItest, ReceivedInfoIsAnnouncedByItsTypeAndOnly481ToOursEndsTheCall) {
    auto s = ringFromSipp(QStringLiteral("caller_info.xml"));
    ASSERT_TRUE(s) << diagnostics();
    QStringList tones;
    QStringList infos;
    // Both listeners are attached before the call is answered, so that an INFO sent right after
    // the ACK is not missed. The tone sent further down raises this event as well, but without a
    // request, and must not be added to the list.
    s->on<EventNewDTMF>(this, [&](const EventNewDTMF& e) {
        if (e.request)
            tones << e.request->body().section(QStringLiteral("\r\n"), 0, 0); // null: a tone we sent
    });
    s->on<EventNewInfo>(this, [&](const EventNewInfo& e) { infos << e.request->body().trimmed(); });
    answer(s);
    // The plain INFO is the last of the three, so once it has arrived the tones are complete and
    // can be compared without another wait.
    ASSERT_TRUE(waitUntil([&] { return !infos.isEmpty(); }, kDeadline)) << diagnostics();
    // "Signal=x" is answered and raises nothing.
    EXPECT_EQ(tones, QStringList{QStringLiteral("Signal=#")});
    EXPECT_EQ(infos, QStringList{QStringLiteral("hello")});

    std::optional<int> refused;
    auto handlers = std::make_shared<EventManager>();
    // Belongs to this one INFO and not to the session: the refusal is reported to the sender of
    // the request, while the call stays confirmed.
    handlers->on<EventCallFailed>(this, [&](const EventCallFailed& e) { refused = e.cause->status_code; });
    Info::SendOptions options;
    options.eventHandlers = handlers;
    s->sendInfo(QStringLiteral("application/x-note"), QStringLiteral("hi"), options);
    ASSERT_TRUE(waitUntil([&] { return refused.has_value(); }, kDeadline)) << diagnostics();
    EXPECT_EQ(*refused, 488);
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);

    // This INFO is the one sipp answers with 481. That response says the dialog is gone, so unlike
    // the 488 it ends the whole call.
    s->sendDTMF(QStringLiteral("7"));
    ASSERT_TRUE(waitUntil([&] { return ended(); }, kDeadline)) << diagnostics();
    EXPECT_EQ(record().events.last(), "ended");
    EXPECT_EQ(record().cause->cause, "Dialog Error");
    expectScenarioDone();
    const QStringList sent = agentRequests(QStringLiteral("INFO"));
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(header(sent[1], QStringLiteral("Content-Type")), QStringLiteral("application/dtmf-relay"));
    // The duration comes from the agent's default, since sendDTMF() was given nothing but the
    // tone.
    EXPECT_EQ(bodyOf(sent[1]), QStringLiteral("Signal=7\r\nDuration=100"));
    EXPECT_EQ(agentSent().count(QStringLiteral("BYE")), 1);
    // The INVITE's, the three received INFO requests'.
    EXPECT_EQ(agentSent().count(QStringLiteral("SIP/2.0 200 OK")), 1 + 3);
}

TEST_F(SessionSippMidCallItest, BlindTransferFollowsTheNotifiesAlsoAfterAChallengedRefer) {
    auto s = ringFromSipp(QStringLiteral("caller_transfer.xml"));
    ASSERT_TRUE(s) << diagnostics();
    answer(s);
    ASSERT_TRUE(waitUntil([&] { return s->status() == RTCSession::STATUS_CONFIRMED; }, kDeadline));
    // Both rounds use the same call, so the second also shows that a finished transfer leaves the
    // session able to start another.
    for (const bool challenged : {false, true}) {
        SCOPED_TRACE(challenged ? "challenged" : "plain");
        QStringList heard;
        std::shared_ptr<ReferSubscriber> subscriber = s->refer(QStringLiteral("carol"));
        ASSERT_TRUE(subscriber);
        subscriber->on<EventReferRequestSucceeded>(this, [&](const auto&) { heard << "succeeded"; });
        subscriber->on<EventReferRequestFailed>(this, [&](const auto&) { heard << "request failed"; });
        subscriber->on<EventReferTrying>(this, [&](const auto&) { heard << "trying"; });
        subscriber->on<EventReferProgress>(this, [&](const auto&) { heard << "progress"; });
        subscriber->on<EventReferAccepted>(this, [&](const auto&) { heard << "accepted"; });
        subscriber->on<EventReferFailed>(this, [&](const auto&) { heard << "failed"; });
        // Waiting for the refusal as well lets a rejected REFER fail in the comparison below at
        // once, with the events listed, instead of after the deadline.
        ASSERT_TRUE(waitUntil([&] { return heard.contains("accepted") || heard.contains("request failed"); },
                              kDeadline))
            << diagnostics();
        // The sipfrag that is no status line raised nothing.
        EXPECT_EQ(heard, (QStringList{"succeeded", "trying", "progress", "accepted"}));
        // The session drops the subscriber when the transfer is over. The test's own pointer keeps
        // it alive, so its id() can still be read below.
        EXPECT_EQ(s->referSubscribers().size(), 0u);

        const QStringList refers = agentRequests(QStringLiteral("REFER"));
        // The list grows over both rounds: one REFER from the plain round, then the challenged one
        // and its repetition with credentials, which makes three. last() is thus the REFER that
        // was accepted in either round.
        ASSERT_EQ(refers.size(), challenged ? 3 : 1);
        const QString refer = refers.last();
        EXPECT_EQ(header(refer, QStringLiteral("Refer-To")), QStringLiteral("<sip:carol@calvoro.test>"));
        EXPECT_EQ(header(refer, QStringLiteral("Referred-By")), QStringLiteral("<sip:alice@calvoro.test>"));
        EXPECT_TRUE(header(refer, QStringLiteral("Contact")).startsWith(QStringLiteral("<sip:")));
        // A repetition with credentials has a new CSeq. The subscriber's id has to follow it,
        // because NOTIFYs for a REFER can name it by that number.
        EXPECT_EQ(header(refer, QStringLiteral("CSeq")),
                  QString::number(subscriber->id()) + QStringLiteral(" REFER"));
        // Holds in both directions: credentials must be present in the challenged round and absent
        // in the plain one.
        EXPECT_EQ(!header(refer, QStringLiteral("Proxy-Authorization")).isEmpty(), challenged);
        EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
    }
    expectScenarioDone();
    EXPECT_EQ(record().events.last(), "ended");
}

TEST_F(SessionSippMidCallItest, AReceivedReferIsRefusedOrAcceptedAndTheNewCallReported) {
    sippCalls = 2; // the new call reaches the same sipp
    auto s = ringFromSipp(QStringLiteral("caller_refer.xml"));
    ASSERT_TRUE(s) << diagnostics();
    int refers = 0;
    QString aor;
    EventCallRefer::Accept accept;
    s->on<EventCallRefer>(this, [&](const EventCallRefer& e) {
        ++refers;
        aor = e.aor;
        // Copied out so that the decision can be made after the listener has returned. The call to
        // accept() below is what starts the new call.
        accept = e.accept;
    });
    answer(s);
    ASSERT_TRUE(waitUntil([&] { return bool(accept); }, kDeadline)) << diagnostics();
    // The REFERs answered with 400 and 416 are refused by the agent itself and do not reach the
    // listener.
    EXPECT_EQ(refers, 1);
    EXPECT_EQ(aor, QStringLiteral("sip:carol@127.0.0.1"));
    CallOptions options;
    options.mediaConstraints = QVariantMap{{QStringLiteral("audio"), true}, {QStringLiteral("video"), false}};
    EXPECT_TRUE(accept({}, options));
    expectScenarioDone();

    // Keeps the 2xx and 4xx status lines and drops provisional responses and requests.
    const QStringList answers = agentSent().filter(QRegularExpression(QStringLiteral("^SIP/2.0 [24]")));
    EXPECT_TRUE(answers.contains(QStringLiteral("SIP/2.0 400 Bad Request")));
    EXPECT_TRUE(answers.contains(QStringLiteral("SIP/2.0 416 Unsupported URI Scheme")));
    EXPECT_TRUE(answers.contains(QStringLiteral("SIP/2.0 202 Accepted")));
    QStringList reports;
    for (const QString& notify : agentRequests(QStringLiteral("NOTIFY")))
        reports << bodyOf(notify) + QStringLiteral(" | ") + header(notify, QStringLiteral("Event")) +
                       QStringLiteral(" | ") + header(notify, QStringLiteral("Subscription-State"));
    // The new call's progress is reported on the first call's dialog. The subscription stays
    // active through 100 and 180 and is closed by the NOTIFY that carries the final 200.
    EXPECT_EQ(reports, (QStringList{"SIP/2.0 100 Trying | refer;id=4 | active;expires=300",
                                    "SIP/2.0 180 Ringing | refer;id=4 | active;expires=300",
                                    "SIP/2.0 200 OK | refer;id=4 | terminated;reason=noresource"}));
    const QStringList invites = agentRequests(QStringLiteral("INVITE"));
    // The first call came from sipp, so the single INVITE the agent sent is the new call's.
    ASSERT_EQ(invites.size(), 1);
    EXPECT_TRUE(invites[0].startsWith(QStringLiteral("INVITE sip:carol@127.0.0.1 SIP/2.0")));
    // The dialog to be replaced travels as a header of the new INVITE. Neither the request line
    // nor the address given to the listener contains it.
    EXPECT_EQ(header(invites[0], QStringLiteral("Replaces")),
              QStringLiteral("abc@host;to-tag=t1;from-tag=f2"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(record(1).events.contains("confirmed"));
}

// A listener of the confirmed call that declines the take-over keeps its answer.
TEST_F(SessionSippMidCallItest, AnInviteReplacingTheConfirmedCallCanBeDeclinedAndOneMatchingNoCallGets481) {
    auto s = ringFromSipp(QStringLiteral("caller_replaces.xml"));
    ASSERT_TRUE(s) << diagnostics();
    std::vector<std::shared_ptr<IncomingRequest>> replacing;
    s->on<EventReplaces>(this, [&](const EventReplaces& e) {
        replacing.push_back(e.request);
        // Replying inside the listener is the refusal. The request is kept as well, so that its
        // CSeq can be checked after the scenario.
        e.request->reply(603, QStringLiteral("Decline"));
    });
    answer(s);
    expectScenarioDone();
    ASSERT_TRUE(waitUntil([&] { return ended(); }, kDeadline));
    // Two INVITEs with Replaces get a final refusal, but one event is raised: the one that matches
    // no call is answered 481 without asking a listener.
    ASSERT_EQ(replacing.size(), 1u);
    EXPECT_EQ(replacing[0]->cseq, 10);
    EXPECT_TRUE(agentSent().contains(QStringLiteral("SIP/2.0 603 Decline")));
    EXPECT_TRUE(agentSent().contains(QStringLiteral("SIP/2.0 481 Call/Transaction Does Not Exist")));
    // The call stayed up until sipp hung up.
    EXPECT_EQ(record().cause, ErrorCause(200, QStringLiteral("Terminated"), QStringLiteral("BYE Received")));
    // Neither INVITE may create a session of its own, so the original call remains the sole
    // record.
    EXPECT_EQ(records.size(), 1u);
}

TEST_F(SessionSippMidCallItest, AnInviteReplacingAnEndedCallIsDeclined) {
    // Delays sipp's next step so that the agent can end the call while it still waits for the ACK.
    // The INVITE with Replaces then names a dialog the agent has already ended.
    sippPauseMs = 1500;
    auto s = ringFromSipp(QStringLiteral("caller_replaces_ended.xml"));
    ASSERT_TRUE(s) << diagnostics();
    answer(s);
    ASSERT_TRUE(waitUntil([&] { return s->status() == RTCSession::STATUS_WAITING_FOR_ACK; }, kDeadline));
    s->terminate();
    EXPECT_EQ(s->status(), RTCSession::STATUS_TERMINATED);
    expectScenarioDone();
    // No listener is attached in this test, so the 603 is the agent's own answer. It differs from
    // the 481 for an unknown dialog: the ended call is still recognised.
    EXPECT_TRUE(agentSent().contains(QStringLiteral("SIP/2.0 603 Decline")));
    EXPECT_EQ(agentSent().count(QStringLiteral("BYE")), 1);
    EXPECT_EQ(records.size(), 1u);
}

} // namespace
} // namespace calvoro::sip::testing
