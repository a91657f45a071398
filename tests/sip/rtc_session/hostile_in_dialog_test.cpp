// Hostile requests aimed at one of two confirmed calls: each is answered or dropped
// as the dialog and session rules say, and both calls keep their state (and still
// end cleanly afterwards).

#include "sip/rtc_session/session_events.h"
#include "sip/rtc_session/session_fixture.h"

#include <functional>

namespace calvoro::sip::testing {
namespace {

// What a request needs to land in one dialog, seen from the caller: fromTag is the caller's own
// tag and localTag is the agent's, which goes into the To header.
struct Target {
    QString callId;
    QString fromTag;
    QString localTag;
};

struct HostileCase {
    const char* name;
    // A function and not a ready text, because the agent's tag is known only once SetUp has
    // confirmed the calls.
    std::function<QByteArray(SessionTest&, const Target&)> request;
    QString answers; // joined by "|"; empty: dropped
};

class HostileInDialogTest : public SessionTest, public ::testing::WithParamInterface<HostileCase> {
protected:
    Target first, second;
    std::shared_ptr<RTCSession> a, b;

    // Sets up the two calls in turn. first is read from lastInvite straight after the call it
    // describes, second from the invite built here.
    void SetUp() override {
        SessionTest::SetUp();
        a = confirmedIncoming();
        first = {lastInvite.callId, lastInvite.fromTag, a->dialog()->id().local_tag};
        // The second invite has its own Call-ID, From tag and branch, so it can match neither the
        // dialog nor the transaction of the first.
        Invite other;
        other.callId = QStringLiteral("c2@10.0.0.1");
        other.fromTag = QStringLiteral("f2");
        other.branch = QStringLiteral("z9hG4bKinv2");
        b = confirmedIncoming(other);
        second = {other.callId, other.fromTag, b->dialog()->id().local_tag};
    }
};

// Builds a request without a body that matches the target's dialog. A case gets a mismatch by
// changing its copy of the target first, or by editing the bytes returned.
QByteArray to(SessionTest& t, const Target& target, const QString& method, int cseq,
              const QStringList& extra = {}) {
    return t.callerRequest(method, cseq, {}, extra, target.localTag, target.fromTag, target.callId);
}

// Sends one request at the first call and compares everything the agent sent in return, then
// proves that both dialogs still work by ending them with a normal BYE.
TEST_P(HostileInDialogTest, AnsweredOrDroppedAndBothCallsKeepTheirState) {
    ASSERT_EQ(a->status(), RTCSession::STATUS_CONFIRMED);
    ASSERT_EQ(b->status(), RTCSession::STATUS_CONFIRMED);
    // Marks where the answers begin, so the messages that set up the calls are not compared. If
    // nothing is sent, the joined text is empty, which is how a dropped request is written in the
    // table.
    const qsizetype from = socket->sent.size();
    socket->receive(GetParam().request(*this, first));
    clock.runDue();
    EXPECT_EQ(startLines(from).join(QLatin1Char('|')), GetParam().answers);
    EXPECT_EQ(a->status(), RTCSession::STATUS_CONFIRMED);
    EXPECT_EQ(b->status(), RTCSession::STATUS_CONFIRMED);
    EXPECT_EQ(ua->sessionCount(), 2u);
    EXPECT_EQ(ua->dialogCount(), 2u);
    for (const auto& record : records)
        EXPECT_FALSE(record->events.contains("ended") || record->events.contains("failed"));

    // Both still end as they should.
    socket->receive(to(*this, first, QStringLiteral("BYE"), 10));
    // CSeq 10 lies above the 0, 1 and 5 used by the cases, so a request the dialog has already
    // counted cannot make this BYE look out of order.
    socket->receive(to(*this, second, QStringLiteral("BYE"), 10));
    EXPECT_EQ(a->status(), RTCSession::STATUS_TERMINATED);
    EXPECT_EQ(b->status(), RTCSession::STATUS_TERMINATED);
    // The status is checked before the clock runs and the counts after it, so the test does not
    // demand that the agent forgets a call inside the BYE itself.
    clock.runDue();
    EXPECT_EQ(ua->sessionCount(), 0u);
    EXPECT_EQ(ua->dialogCount(), 0u);
}

// The BYE with CSeq 0 matches the dialog but is older than its last request, hence 500 and not
// 481. The two ACK rows expect silence, since SIP never answers an ACK. The CANCEL gets 481
// because it looks for a pending transaction, and the dialog it names does not help it.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileInDialogTest,
    ::testing::Values(
        HostileCase{"UnknownToTag",
                    [](SessionTest& t, Target target) {
                        // The target is taken by value here, so the change stays in this case and
                        // the closing BYE requests still use the real tags.
                        target.localTag = QStringLiteral("not-ours");
                        return to(t, target, QStringLiteral("BYE"), 5);
                    },
                    "SIP/2.0 481 Call/Transaction Does Not Exist"},
        HostileCase{"UnknownFromTag",
                    [](SessionTest& t, Target target) {
                        target.fromTag = QStringLiteral("someone-else");
                        return to(t, target, QStringLiteral("BYE"), 5);
                    },
                    "SIP/2.0 481 Call/Transaction Does Not Exist"},
        HostileCase{"OtherCallId",
                    [](SessionTest& t, Target target) {
                        target.callId = QStringLiteral("unknown@10.0.0.9");
                        return to(t, target, QStringLiteral("BYE"), 5);
                    },
                    "SIP/2.0 481 Call/Transaction Does Not Exist"},
        HostileCase{
            "LowerCSeq",
            [](SessionTest& t, const Target& target) { return to(t, target, QStringLiteral("BYE"), 0); },
            "SIP/2.0 500 Server Internal Error"},
        HostileCase{
            "StaleAck",
            [](SessionTest& t, const Target& target) { return to(t, target, QStringLiteral("ACK"), 0); }, ""},
        HostileCase{
            "RepeatedAck",
            [](SessionTest& t, const Target& target) { return to(t, target, QStringLiteral("ACK"), 1); }, ""},
        HostileCase{
            "UnknownMethod",
            [](SessionTest& t, const Target& target) { return to(t, target, QStringLiteral("FROB"), 5); },
            "SIP/2.0 501 Not Implemented"},
        HostileCase{
            "InfoWithoutContentType",
            [](SessionTest& t, const Target& target) { return to(t, target, QStringLiteral("INFO"), 5); },
            "SIP/2.0 415 Unsupported Media Type"},
        HostileCase{
            "CancelMatchingNothing",
            [](SessionTest& t, const Target& target) { return to(t, target, QStringLiteral("CANCEL"), 5); },
            "SIP/2.0 481 Call/Transaction Does Not Exist"},
        HostileCase{"ReinviteWithAnUnusableOffer",
                    [](SessionTest& t, const Target& target) {
                        // Calls callerRequest directly because to() passes no body. The INVITE is
                        // first acknowledged with 100, then its offer is refused with 488. A
                        // refused re-INVITE must leave the running session as it was.
                        return t.callerRequest(QStringLiteral("INVITE"), 5,
                                               QStringLiteral("v=0\r\nm=bogus\r\n"), {}, target.localTag,
                                               target.fromTag, target.callId);
                    },
                    "SIP/2.0 100 Trying|SIP/2.0 488 Not Acceptable Here"},
        HostileCase{
            "ByeToTheWrongUser",
            [](SessionTest& t, const Target& target) {
                // Only the user in the request line is changed; Call-ID and tags still match the
                // first call, so the 404 shows that the user is checked before the dialog. If the
                // text replaced here no longer matched the built request, a valid BYE would go out
                // and end the call.
                return to(t, target, QStringLiteral("BYE"), 5).replace("BYE sip:alice@", "BYE sip:mallory@");
            },
            "SIP/2.0 404 Not Found"}),
    [](const auto& info) { return std::string(info.param.name); });

// A burst of REFER and INFO requests on one call, well formed or not: each is
// answered once, in that call's dialog only; the other call hears nothing and sends
// nothing, and both are still up once the unanswered NOTIFY reports have timed out.
using HostileBurstTest = HostileInDialogTest;

// Each round sends one REFER and one INFO on the first call. The expected counts follow from the
// two lists of four entries: over 25 rounds entry 0 is used 7 times (rounds 0, 4, up to 24) and
// the others 6 times each. This test has no parameter, so GetParam() cannot be used in it.
TEST_F(HostileBurstTest, ABurstOfReferAndInfoOnOneCallLeavesTheOtherUntouched) {
    int refers = 0, infos = 0, tones = 0, secondHeard = 0;
    a->on<EventCallRefer>(this, [&](const EventCallRefer&) { ++refers; });
    a->on<EventNewInfo>(this, [&](const EventNewInfo&) { ++infos; });
    a->on<EventNewDTMF>(this, [&](const EventNewDTMF&) { ++tones; });
    b->on<EventCallRefer>(this, [&](const EventCallRefer&) { ++secondHeard; });
    b->on<EventNewInfo>(this, [&](const EventNewInfo&) { ++secondHeard; });
    b->on<EventNewDTMF>(this, [&](const EventNewDTMF&) { ++secondHeard; });
    // In order these lead to 400 (no Refer-To), 416 (tel), 202 (sip) and 416 (sips), which gives
    // 7, 6, 6 and 6 answers.
    const QStringList referTos = {{},
                                  QStringLiteral("Refer-To: <tel:+15551234567>"),
                                  QStringLiteral("Refer-To: <sip:carol@calvoro.test>"),
                                  QStringLiteral("Refer-To: <sips:carol@calvoro.test>")};
    // Only the first body is a usable tone and only the third is raised as a plain INFO. The
    // unreadable signal and the empty body raise no event, yet are still answered with 200.
    const QList<QPair<QString, QString>> bodies = {
        {QStringLiteral("application/dtmf-relay"), QStringLiteral("Signal=5\r\nDuration=100")},
        {QStringLiteral("application/dtmf-relay"), QStringLiteral("Signal=\x01\x02")},
        {QStringLiteral("application/x-note"), QString(2000, QLatin1Char('x'))},
        {QStringLiteral("application/dtmf-relay"), QString()}};
    const qsizetype from = socket->sent.size();
    // Raised before each request, so the 50 requests carry CSeq 11 to 60 and none is refused as
    // out of order.
    int cseq = 10;
    for (int round = 0; round < 25; ++round) {
        socket->receive(
            to(*this, first, QStringLiteral("REFER"), ++cseq, {referTos[round % referTos.size()]}));
        const auto& [type, body] = bodies[round % bodies.size()];
        socket->receive(callerRequestWithBody(QStringLiteral("INFO"), ++cseq, type, body, {}, first.localTag,
                                              first.fromTag, first.callId));
    }
    // 64 * 500 + 1 is 32001, one past the 64 times T1 that SIP gives a request other than INVITE
    // to be answered.
    clock.advance(64 * 500 + 1); // the NOTIFY reports nobody answers time out
    const QStringList sent = startLines(from);
    // The trailing space matters: the start line of a NOTIFY ends in "SIP/2.0" without one, so
    // only responses are counted, 25 for REFER and 25 for INFO.
    EXPECT_EQ(sent.filter(QStringLiteral("SIP/2.0 ")).size(), 50);
    EXPECT_EQ(sent.filter(QStringLiteral("SIP/2.0 400 ")).size(), 7);
    EXPECT_EQ(sent.filter(QStringLiteral("SIP/2.0 416 ")).size(), 12);
    EXPECT_EQ(sent.filter(QStringLiteral("SIP/2.0 202 ")).size(), 6);
    EXPECT_EQ(sent.filter(QStringLiteral("SIP/2.0 200 ")).size(), 25);
    EXPECT_EQ(refers, 6);
    EXPECT_EQ(tones, 7);
    EXPECT_EQ(infos, 6);
    EXPECT_EQ(secondHeard, 0);
    // Covers the NOTIFY requests as well as the answers, so a report sent in the second call's
    // dialog would show up here.
    for (qsizetype i = from; i < socket->sent.size(); ++i)
        EXPECT_EQ(header(socket->sent[i], QStringLiteral("Call-ID")), first.callId)
            << startLines(i).first().toStdString();
    EXPECT_EQ(a->status(), RTCSession::STATUS_CONFIRMED);
    EXPECT_EQ(b->status(), RTCSession::STATUS_CONFIRMED);
    EXPECT_EQ(ua->sessionCount(), 2u);
    EXPECT_EQ(ua->dialogCount(), 2u);
    for (const auto& record : records)
        EXPECT_FALSE(record->events.contains("ended") || record->events.contains("failed"));
}

} // namespace
} // namespace calvoro::sip::testing
