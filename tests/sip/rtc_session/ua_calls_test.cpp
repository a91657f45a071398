// The agent's side of calls: how it routes the requests that start, cancel or replace
// a call, its session registry, and stop() with live calls.

#include "sip/rtc_session/session_fixture.h"

#include <functional>

namespace calvoro::sip::testing {
namespace {

// A CANCEL finds its INVITE by the top Via hop, whether the hops below it come on
// the same line or on lines of their own, and however the hops below differ (each
// proxy's CANCEL is a transaction of its own upstream).
struct CancelCase {
    const char* name;
    QString inviteVia; // the Via lines of the INVITE, CR LF after each
    QString cancelVia; // those of the CANCEL
};

// Each case gets a SessionTest of its own, so no call or sent message carries over from one row to
// the next.
class UaCancelTest : public SessionTest, public ::testing::WithParamInterface<CancelCase> {};

// The CANCEL is made from the INVITE's own text, so Call-ID, tags and CSeq number agree by
// construction and only the method, the body and the Via lines differ. Each message gets its Via
// lines by swapping the single generated one for those of the case.
TEST_P(UaCancelTest, ACancelEndsTheRingingInvite) {
    start(true);
    Invite invite;
    QByteArray text = inviteText(invite);
    const QByteArray via = "Via: SIP/2.0/WSS 10.0.0.1;branch=" + invite.branch.toUtf8() + "\r\n";
    // If inviteText() wrote its Via in another form, both replace() calls below would change
    // nothing and the test would run on plain one-hop messages. This stops it first.
    ASSERT_TRUE(text.contains(via));
    const qsizetype before = socket->sent.size();
    // replace() edits in place, so it works on a copy here. `text` must keep the generated Via,
    // which is looked for again when the CANCEL is built.
    socket->receive(QByteArray(text).replace(via, GetParam().inviteVia.toUtf8()));
    ASSERT_EQ(startLines(before).join(QLatin1Char('|')),
              QStringLiteral("SIP/2.0 100 Trying|SIP/2.0 180 Ringing"));
    // A CANCEL carries the CSeq number of the INVITE it cancels, so the 1 stays and only the
    // method word changes.
    QByteArray cancel =
        text.replace("INVITE sip:", "CANCEL sip:").replace("CSeq: 1 INVITE", "CSeq: 1 CANCEL");
    // Cutting at Content-Type drops that header, whatever follows it and the body. This relies on
    // inviteText() writing the headers that a CANCEL needs before Content-Type.
    cancel = cancel.left(cancel.indexOf("Content-Type")) + "Content-Length: 0\r\n\r\n";
    const qsizetype from = socket->sent.size();
    socket->receive(cancel.replace(via, GetParam().cancelVia.toUtf8()));
    clock.runDue();
    // Two transactions are answered here: the 200 belongs to the CANCEL, the 487 to the INVITE.
    EXPECT_EQ(startLines(from).join(QLatin1Char('|')),
              QStringLiteral("SIP/2.0 200 OK|SIP/2.0 487 Request Terminated"));
    // The 487 goes back through every hop, the top one first.
    const auto terminated = parse(socket->sent.last());
    ASSERT_TRUE(terminated);
    // Both spellings give two entries, as a comma-separated Via line counts as one entry for each
    // value.
    EXPECT_EQ(terminated->headerEntries(QStringLiteral("Via")).size(), 2u);
    EXPECT_EQ(terminated->via_branch, QStringLiteral("z9hG4bKedge1"));
}

// In both rows the lower hop's branch is z9hG4bKpbx1 in the INVITE and z9hG4bKpbx2 in the CANCEL,
// so comparing the whole Via list would find no match. Only the top branch z9hG4bKedge1 is shared.
INSTANTIATE_TEST_SUITE_P(
    Table, UaCancelTest,
    ::testing::Values(
        CancelCase{"TwoValuesOnOneLine",
                   QStringLiteral("Via: SIP/2.0/WSS edge.example.net;branch=z9hG4bKedge1, SIP/2.0/UDP "
                                  "192.0.2.50;branch=z9hG4bKpbx1\r\n"),
                   QStringLiteral("Via: SIP/2.0/WSS edge.example.net;branch=z9hG4bKedge1, SIP/2.0/UDP "
                                  "192.0.2.50;branch=z9hG4bKpbx2\r\n")},
        CancelCase{"TwoLines",
                   QStringLiteral("Via: SIP/2.0/WSS edge.example.net;branch=z9hG4bKedge1\r\n"
                                  "Via: SIP/2.0/UDP 192.0.2.50;branch=z9hG4bKpbx1\r\n"),
                   QStringLiteral("Via: SIP/2.0/WSS edge.example.net;branch=z9hG4bKedge1\r\n"
                                  "Via: SIP/2.0/UDP 192.0.2.50;branch=z9hG4bKpbx2\r\n")}),
    [](const auto& info) { return std::string(info.param.name); });

struct RouteCase {
    const char* name;
    bool listen;                                     // someone listens for new sessions
    // May be empty, and then the request meets an agent without calls.
    std::function<void(SessionTest&)> before;        // the calls that exist first
    // A function and not a text, because some requests need the local tag, which is there only
    // once `before` has made the call.
    std::function<QByteArray(SessionTest&)> request; // what arrives
    // Collected right after receive() returns, before due work runs, so an answer that is sent
    // later does not count.
    QString answers;                                 // the agent's answers to it, joined by "|"
    int sessionsAfter;
};

class UaCallRoutingTest : public SessionTest, public ::testing::WithParamInterface<RouteCase> {};

// The INVITE has a Call-ID, From tag and branch of its own, so it can be tied to the other call
// only through its Replaces header. For a call that the agent received, the to-tag is the agent's
// tag and the from-tag the caller's, as in replacing(t, kCallId, t.localTag(), "f1").
QByteArray replacing(SessionTest& t, const QString& callId, const QString& toTag, const QString& fromTag) {
    Invite invite;
    invite.callId = QStringLiteral("new@10.0.0.3");
    invite.fromTag = QStringLiteral("n1");
    invite.branch = QStringLiteral("z9hG4bKrepl");
    invite.extra = {QStringLiteral("Replaces: ") + callId + QStringLiteral(";to-tag=") + toTag +
                    QStringLiteral(";from-tag=") + fromTag};
    return t.inviteText(invite);
}

// Pass the same Invite that was sent: the CANCEL takes its branch, Call-ID and From tag from it.
// The default {} fits a call made by ring() without arguments.
QByteArray cancelOf(SessionTest& t, const Invite& invite) {
    QByteArray text = t.inviteText(invite);
    text.replace("INVITE sip:", "CANCEL sip:").replace("CSeq: 1 INVITE", "CSeq: 1 CANCEL");
    return text.left(text.indexOf("Content-Type")) + "Content-Length: 0\r\n\r\n";
}

TEST_P(UaCallRoutingTest, RoutesTheRequestsOfCalls) {
    start(GetParam().listen);
    if (GetParam().before) GetParam().before(*this);
    // Whatever the earlier calls still have due goes out before `from` is taken, so it is not
    // counted among the answers to the request.
    clock.runDue();
    const qsizetype from = socket->sent.size();
    socket->receive(GetParam().request(*this));
    EXPECT_EQ(startLines(from).join(QLatin1Char('|')), GetParam().answers);
    clock.runDue();
    EXPECT_EQ(int(ua->sessionCount()), GetParam().sessionsAfter);
}

// The returned session pointer is dropped, yet the call lives on in the agent:
// "CancelMatchingNothing" still counts 1 session at the end.
const auto kRing = [](SessionTest& t) { t.ring(); };
const auto kConfirmed = [](SessionTest& t) { t.confirmedIncoming(); };

// Every INVITE here gets a 100 first, even one that is then refused. The two in-dialog INVITEs are
// the same request in the same state except for the listener, and get 405 without one and 481 with
// one, so the missing listener decides before the missing dialog does.
INSTANTIATE_TEST_SUITE_P(
    Table, UaCallRoutingTest,
    ::testing::Values(
        RouteCase{"InitialInviteNobodyListens",
                  false,
                  {},
                  [](SessionTest& t) { return t.inviteText({}); },
                  "SIP/2.0 100 Trying|SIP/2.0 480 Temporarily Unavailable",
                  0},
        RouteCase{"InitialInviteRings",
                  true,
                  {},
                  [](SessionTest& t) { return t.inviteText({}); },
                  "SIP/2.0 100 Trying|SIP/2.0 180 Ringing",
                  1},
        RouteCase{"InDialogInviteNobodyListens",
                  false,
                  {},
                  [](SessionTest& t) { return t.callerRequest("INVITE", 2, {}, {}, "x1"); },
                  "SIP/2.0 100 Trying|SIP/2.0 405 Method Not Allowed",
                  0},
        RouteCase{"InDialogInviteWithoutDialog",
                  true,
                  {},
                  [](SessionTest& t) { return t.callerRequest("INVITE", 2, {}, {}, "x1"); },
                  "SIP/2.0 100 Trying|SIP/2.0 481 Call/Transaction Does Not Exist",
                  0},
        RouteCase{"ByeWithoutToTag", true, kRing,
                  [](SessionTest& t) {
                      // Without its To tag the BYE names no dialog, although its Call-ID is that
                      // of the ringing call. It gets a 481 and the call stays, hence the count of
                      // 1.
                      QByteArray bye = t.callerRequest("BYE", 2);
                      return bye.replace(QByteArray(";tag=") + t.localTag().toUtf8(), "");
                  },
                  "SIP/2.0 481 Call/Transaction Does Not Exist", 1},
        RouteCase{"CancelOfTheRingingCall", true, kRing, [](SessionTest& t) { return cancelOf(t, {}); },
                  "SIP/2.0 200 OK|SIP/2.0 487 Request Terminated", 0},
        RouteCase{"CancelMatchingNothing", true, kRing,
                  [](SessionTest& t) {
                      // Only the branch differs from the ringing INVITE. The Call-ID and From tag
                      // still fit, so the 481 shows that these alone do not make a CANCEL match.
                      Invite other;
                      other.branch = QStringLiteral("z9hG4bKother");
                      return cancelOf(t, other);
                  },
                  "SIP/2.0 481 Call/Transaction Does Not Exist", 1},
        RouteCase{"ReplacesWithoutDialog", true, kConfirmed,
                  [](SessionTest& t) { return replacing(t, "nothing@here", "a", "b"); },
                  "SIP/2.0 100 Trying|SIP/2.0 481 Call/Transaction Does Not Exist", 1},
        RouteCase{"ReplacesALiveCall", true, kConfirmed,
                  [](SessionTest& t) { return replacing(t, SessionTest::kCallId, t.localTag(), "f1"); },
                  "SIP/2.0 100 Trying|SIP/2.0 180 Ringing", 2},
        RouteCase{"ReplacesAnEndedCall", true,
                  [](SessionTest& t) {
                      // Ended while its 200 waits for the ACK: the dialog is kept for the BYE.
                      auto s = t.ring();
                      t.answer(s);
                      // The answer expected below is 603 and not the 481 of
                      // "ReplacesWithoutDialog", which shows that the kept dialog is still found.
                      // No session is left for either call.
                      s->terminate();
                  },
                  [](SessionTest& t) { return replacing(t, SessionTest::kCallId, t.localTag(), "f1"); },
                  "SIP/2.0 100 Trying|SIP/2.0 603 Decline", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// An INVITE that would replace a confirmed call is announced to the call's listeners;
// one that answers it refuses it, otherwise it becomes a new incoming call that knows
// the call it replaces, which stays up until the call layer ends it.
TEST_F(SessionTest, AnInviteReplacingAConfirmedCallIsAnnouncedThenTakenAsANewCall) {
    start();
    auto s = confirmedIncoming();
    // The refusing pass comes first. The second pass replies nothing and leaves a new session
    // behind, so the count of 2 after the loop also shows that the refused INVITE left none.
    for (const int answer : {486, 0}) {
        SCOPED_TRACE(answer);
        std::shared_ptr<IncomingRequest> seen;
        s->on<EventReplaces>(this, [&](const EventReplaces& e) {
            seen = e.request;
            if (answer) e.request->reply(answer);
        });
        const qsizetype from = socket->sent.size();
        QByteArray text = replacing(*this, SessionTest::kCallId, localTag(), "f1");
        // Both INVITEs go to the same agent. With the same branch the second would pass for a
        // retransmission of the first, so the refused one gets its own branch and Call-ID.
        if (answer) text.replace("z9hG4bKrepl", "z9hG4bKrepl2").replace("new@10.0.0.3", "new2@10.0.0.3");
        socket->receive(text);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->call_id, answer ? QStringLiteral("new2@10.0.0.3") : QStringLiteral("new@10.0.0.3"));
        EXPECT_EQ(startLines(from).join(QLatin1Char('|')),
                  answer ? QStringLiteral("SIP/2.0 100 Trying|SIP/2.0 486 Busy Here")
                         : QStringLiteral("SIP/2.0 100 Trying|SIP/2.0 180 Ringing"));
        // The listener holds references to `seen` and `answer`, which end with this pass. Left in
        // place, it would be called in the next pass with both of them gone.
        s->removeListeners(this);
        EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
    }
    clock.runDue();
    ASSERT_EQ(ua->sessionCount(), 2u);
    std::shared_ptr<RTCSession> taking;
    // The records hold weak references, so one whose session is gone is passed over. What remains
    // besides `s` is the session made in the second pass.
    for (const auto& record : records)
        if (auto session = record->session.lock(); session && session != s) taking = session;
    ASSERT_TRUE(taking);
    EXPECT_EQ(taking->direction(), QStringLiteral("incoming"));
    EXPECT_EQ(taking->status(), RTCSession::STATUS_WAITING_FOR_ANSWER);
    // The link goes one way: the new call knows the old one, and the old one has no replaced call
    // itself.
    EXPECT_EQ(taking->replacedSession(), s);
    EXPECT_FALSE(s->replacedSession());
}

// The registry keys are tuples: a Call-ID and a From tag that only join to the same
// text as another pair make another call.
TEST_F(SessionTest, CallIdAndFromTagThatJoinToTheSameTextAreTwoCalls) {
    start();
    // "ab" + "c" and "a" + "bc" both join to "abc".
    Invite first;
    first.callId = QStringLiteral("ab");
    first.fromTag = QStringLiteral("c");
    Invite second;
    second.callId = QStringLiteral("a");
    second.fromTag = QStringLiteral("bc");
    // With a shared branch the second INVITE could be taken for a repeat of the first before the
    // registry is asked at all.
    second.branch = QStringLiteral("z9hG4bKinv2");
    auto a = ring(first);
    auto b = ring(second);
    ASSERT_TRUE(a && b);
    // The ids are equal, so id() cannot tell these two calls apart. The count of 2 shows that the
    // registry does not rely on it.
    EXPECT_EQ(a->id(), b->id());
    EXPECT_EQ(ua->sessionCount(), 2u);

    // The CANCEL must end the first call alone, though the second has the same id.
    socket->receive(cancelOf(*this, first));
    clock.runDue();
    EXPECT_EQ(a->status(), RTCSession::STATUS_TERMINATED);
    EXPECT_EQ(b->status(), RTCSession::STATUS_WAITING_FOR_ANSWER);
    EXPECT_EQ(ua->sessionCount(), 1u);
}

TEST_F(SessionTest, StopEndsLiveCallsAndWaitsForTheirLastAnswers) {
    auto ringing = ring();
    Invite other;
    other.callId = QStringLiteral("c2@10.0.0.1");
    other.branch = QStringLiteral("z9hG4bKinv2");
    auto confirmed = confirmedIncoming(other);
    const qsizetype from = socket->sent.size();
    // How a call is ended depends on its state: the ringing one is refused with a 480, the
    // confirmed one gets a BYE. Both sessions are terminated by the time stop() returns.
    ua->stop();
    const QStringList sent = startLines(from);
    EXPECT_TRUE(sent.contains("SIP/2.0 480 Temporarily Unavailable")) << sent.join("|").toStdString();
    EXPECT_EQ(sentWith("BYE ").size(), 1);
    EXPECT_EQ(ringing->status(), RTCSession::STATUS_TERMINATED);
    EXPECT_EQ(confirmed->status(), RTCSession::STATUS_TERMINATED);
    // The socket has to stay open for the answers still under way, so with live calls stop() only
    // sets a timer and leaves the disconnect to it.
    EXPECT_TRUE(ua->closeTimerPending());
    EXPECT_EQ(socket->disconnectCalls, 0);
    clock.runDue();
    EXPECT_EQ(ua->sessionCount(), 0u);
    clock.advance(2000);
    // Exactly one disconnect: the end of the calls and the timer together must not close the
    // socket twice.
    EXPECT_EQ(socket->disconnectCalls, 1);
}

// With no call to wait for, the disconnect happens within stop() itself and no timer is left
// behind.
TEST_F(SessionTest, StopWithoutCallsDisconnectsAtOnce) {
    start();
    ua->stop();
    EXPECT_FALSE(ua->closeTimerPending());
    EXPECT_EQ(socket->disconnectCalls, 1);
}

} // namespace
} // namespace calvoro::sip::testing
