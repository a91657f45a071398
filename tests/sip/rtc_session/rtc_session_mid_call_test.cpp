// DTMF, INFO, REFER and NOTIFY on a real call session: the agent on the fake socket,
// clock and peer connection, the test playing the far end of an incoming call.
#include "sip/rtc_session/refer_events.h"
#include "sip/rtc_session/session_fixture.h"

#include "base/errors.h"

namespace calvoro::sip::testing {
namespace {

// Adds to the session fixture a view of the tones sent, shared by the parameterized suites below.
class SessionMidCallTest : public SessionTest {
public:
    // Reduces each INFO sent so far to the first line of its body: "Signal=1\r\nDuration=100"
    // gives "Signal=1".
    QStringList infoSignals() const {
        QStringList out;
        for (const QString& info : sentWith(QStringLiteral("INFO ")))
            out << bodyOf(info).section(QStringLiteral("\r\n"), 0, 0);
        return out;
    }
};

// The comma is a pause and not a tone, so "1,2" yields two INFO requests with a longer gap between
// them.
TEST_F(SessionMidCallTest, SendDtmfSendsEachToneAsInfoWithItsPause) {
    auto s = confirmedIncoming();
    s->sendDTMF(QStringLiteral("1,2"));
    EXPECT_TRUE(infoSignals().isEmpty()); // the first tone goes on a later turn
    clock.runDue();
    ASSERT_EQ(infoSignals(), QStringList{QStringLiteral("Signal=1")});
    const QString first = lastWith(QStringLiteral("INFO "));
    EXPECT_EQ(header(first, QStringLiteral("Content-Type")), QStringLiteral("application/dtmf-relay"));
    // No options were passed, so the duration of 100 is the default.
    EXPECT_EQ(bodyOf(first), QStringLiteral("Signal=1\r\nDuration=100"));
    // 600 ms for the tone, 2000 for the comma.
    clock.advance(2599);
    // At 2599 ms the second tone is still held back; the next millisecond completes 600 + 2000 and
    // releases it.
    EXPECT_EQ(infoSignals().size(), 1);
    clock.advance(1);
    EXPECT_EQ(infoSignals(), (QStringList{QStringLiteral("Signal=1"), QStringLiteral("Signal=2")}));
    // An error response to a tone leaves the call up.
    socket->receive(responseTo(lastWith(QStringLiteral("INFO ")), 488, QStringLiteral("Not Here")));
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
    // A character that is no tone is rejected at the call itself, before anything is queued.
    EXPECT_THROW(s->sendDTMF(QStringLiteral("X")), TypeError);
}

// Two tones are still waiting when the BYE arrives. They must be dropped quietly, as their turn
// comes when there is no dialog left to send in.
TEST_F(SessionMidCallTest, AQueuedToneDoesNothingOnceTheCallHasEnded) {
    auto s = confirmedIncoming();
    s->sendDTMF(QStringLiteral("123"));
    clock.runDue();
    ASSERT_EQ(infoSignals().size(), 1);
    socket->receive(callerRequest(QStringLiteral("BYE"), 2));
    EXPECT_EQ(s->status(), RTCSession::STATUS_TERMINATED);
    // Far longer than the 600 ms between tones, so both would have gone out by now.
    clock.advance(10000);
    EXPECT_EQ(infoSignals().size(), 1);
    // Asking for a tone after the end is an error for the caller, unlike the tones queued earlier;
    // the clock then runs again to show that the refused tone was not queued either.
    EXPECT_THROW(s->sendDTMF(QStringLiteral("4")), InvalidStateError);
    clock.advance(10000);
    EXPECT_EQ(infoSignals().size(), 1);
}

// The tone's INFO cannot leave: the transport error ends the call from inside the
// queue's own step, which must survive it and send nothing more.
TEST_F(SessionMidCallTest, AToneWhoseInfoCannotLeaveEndsTheCallAndTheQueue) {
    auto s = confirmedIncoming();
    s->sendDTMF(QStringLiteral("123"));
    // The count of messages so far serves as a mark: startLines(before) lists what was sent from
    // here on.
    const qsizetype before = socket->sent.size();
    // Set before the clock runs, because the first tone leaves on a later turn and is the one that
    // has to fail.
    socket->sendResult = false;
    clock.runDue();
    EXPECT_EQ(s->status(), RTCSession::STATUS_TERMINATED);
    // The call was already confirmed, so its listeners hear "ended" as the last event, with the
    // transport error as the cause.
    EXPECT_EQ(record().events.last(), "ended");
    EXPECT_EQ(record().cause->cause, "Connection Error");
    // The socket works again, so the empty list below shows that the queue has stopped and not
    // merely that sending was impossible.
    socket->sendResult.reset();
    clock.advance(10000);
    EXPECT_TRUE(startLines(before).filter(QStringLiteral("INFO ")).isEmpty());
    EXPECT_TRUE(s->closed());
}

// Sends an INFO of any content type, with the body passed through unchanged.
TEST_F(SessionMidCallTest, SendInfoGoesInTheDialog) {
    auto s = confirmedIncoming();
    auto info = s->sendInfo(QStringLiteral("application/x-note"), QStringLiteral("hello"));
    ASSERT_TRUE(info);
    const QString sent = lastWith(QStringLiteral("INFO "));
    EXPECT_EQ(header(sent, QStringLiteral("Content-Type")), QStringLiteral("application/x-note"));
    EXPECT_EQ(bodyOf(sent), QStringLiteral("hello"));
    // 481: the peer no longer knows the call.
    socket->receive(responseTo(sent, 481, QStringLiteral("Call/Transaction Does Not Exist")));
    // Lets work put off to a later turn run before the status is read. Unlike the 488 to a tone
    // above, a 481 ends the call.
    clock.runDue();
    EXPECT_EQ(s->status(), RTCSession::STATUS_TERMINATED);
}

// A received INFO, by its type and body: always 200, and the event it raises.
struct ReceivedInfoCase {
    const char* name;
    QString contentType;
    QString body;
    // How often each event is raised. Both are 0 when the INFO is answered but not announced.
    int dtmfs, infos;
};

class ReceivedInfoTest : public SessionMidCallTest, public ::testing::WithParamInterface<ReceivedInfoCase> {};

TEST_P(ReceivedInfoTest, IsAnsweredAndAnnounced) {
    const ReceivedInfoCase& c = GetParam();
    auto s = confirmedIncoming();
    int dtmfs = 0, infos = 0;
    // Holds on to the request, so its body can be compared after the handler has returned.
    std::shared_ptr<IncomingRequest> seen;
    s->on<EventNewDTMF>(this, [&](const EventNewDTMF& e) {
        ++dtmfs;
        seen = e.request;
    });
    s->on<EventNewInfo>(this, [&](const EventNewInfo& e) {
        ++infos;
        seen = e.request;
    });
    const qsizetype before = socket->sent.size();
    socket->receive(callerRequestWithBody(QStringLiteral("INFO"), 5, c.contentType, c.body));
    // The whole list is compared: one 200 and nothing else goes out.
    EXPECT_EQ(startLines(before), QStringList{QStringLiteral("SIP/2.0 200 OK")});
    EXPECT_EQ(dtmfs, c.dtmfs);
    EXPECT_EQ(infos, c.infos);
    // When no event is expected, seen stays null and there is no body to compare.
    if (c.dtmfs + c.infos) {
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->body(), c.body);
    }
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
}

// The content type decides the event and is matched without regard to case. A tone body without a
// duration is accepted. One whose signal is no tone raises nothing at all: it does not fall back
// to the general INFO event that "OtherType" gets.
INSTANTIATE_TEST_SUITE_P(
    Table, ReceivedInfoTest,
    ::testing::Values(ReceivedInfoCase{"DtmfTone", "application/dtmf-relay", "Signal=#\r\nDuration=160", 1,
                                       0},
                      ReceivedInfoCase{"DtmfTypeInUpperCase", "Application/DTMF-Relay", "Signal=5", 1, 0},
                      ReceivedInfoCase{"DtmfWithoutTone", "application/dtmf-relay", "Signal=x", 0, 0},
                      ReceivedInfoCase{"OtherType", "application/x-note", "hello", 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Outside a confirmed call, REFER and NOTIFY keep their refusal, and so does an INFO
// before the session has answered anything.
struct WrongStatusCase {
    const char* name;
    QString method;
    // Complete headers for the method, so that a refusal comes from the call's status and not from
    // a malformed request.
    QStringList extra;
    QString answer;
};

class MidCallWrongStatusTest : public SessionMidCallTest,
                               public ::testing::WithParamInterface<WrongStatusCase> {};

// The call is left ringing throughout. Despite the name, the INFO row expects the request to be
// taken.
TEST_P(MidCallWrongStatusTest, RingingCallRefuses) {
    auto s = ring();
    const qsizetype before = socket->sent.size();
    socket->receive(callerRequest(GetParam().method, 5, {}, GetParam().extra));
    // Joined into one string, so a second message sent in reply would also break the comparison.
    EXPECT_EQ(startLines(before).join("|"), GetParam().answer);
    EXPECT_EQ(s->status(), RTCSession::STATUS_WAITING_FOR_ANSWER);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MidCallWrongStatusTest,
    ::testing::Values(
        WrongStatusCase{"Refer", "REFER", {"Refer-To: <sip:carol@calvoro.test>"}, "SIP/2.0 403 Wrong Status"},
        WrongStatusCase{"Notify",
                        "NOTIFY",
                        {"Event: refer;id=1", "Subscription-State: active", "Content-Type: message/sipfrag"},
                        "SIP/2.0 403 Wrong Status"},
        // Still ringing, the INFO is taken (the caller may send tones early).
        WrongStatusCase{"InfoWhileRinging", "INFO", {"Content-Type: application/x-note"}, "SIP/2.0 200 OK"}),
    [](const auto& info) { return std::string(info.param.name); });

// The two mistakes are told apart. A REFER outside a confirmed call returns null, even for a good
// target, while a target that cannot be parsed throws. Neither sends anything.
TEST_F(SessionMidCallTest, ReferIsRefusedOutsideACallAndChecksItsTarget) {
    auto s = ring();
    EXPECT_EQ(s->refer(QStringLiteral("sip:carol@calvoro.test")), nullptr);
    EXPECT_TRUE(sentWith(QStringLiteral("REFER ")).isEmpty());
    // The call must be answered and acknowledged first, or the wrong status would hide the check
    // of the target.
    answer(s);
    ack();
    EXPECT_THROW(s->refer(QStringLiteral("sip:")), TypeError);
    EXPECT_TRUE(sentWith(QStringLiteral("REFER ")).isEmpty());
}

TEST_F(SessionMidCallTest, ReferSendsARequestAndANotifyReachesTheSubscriber) {
    auto s = confirmedIncoming();
    auto subscriber = s->refer(QStringLiteral("carol"));
    ASSERT_TRUE(subscriber);
    const QString refer = lastWith(QStringLiteral("REFER "));
    ASSERT_FALSE(refer.isEmpty());
    EXPECT_EQ(header(refer, QStringLiteral("Refer-To")), QStringLiteral("<sip:carol@calvoro.test>"));
    EXPECT_EQ(header(refer, QStringLiteral("Referred-By")), QStringLiteral("<sip:alice@calvoro.test>"));
    EXPECT_FALSE(header(refer, QStringLiteral("Contact")).isEmpty());
    // The referrer will name this number in its reports, so the id must match the CSeq that really
    // went out.
    EXPECT_EQ(subscriber->id(), parse(refer)->cseq);
    EXPECT_EQ(s->referSubscribers().size(), 1u);

    QStringList events;
    subscriber->on<EventReferRequestSucceeded>(this, [&](const auto&) { events << "succeeded"; });
    subscriber->on<EventReferTrying>(this, [&](const auto&) { events << "trying"; });
    subscriber->on<EventReferAccepted>(this, [&](const auto&) { events << "accepted"; });
    socket->receive(responseTo(refer, 202, QStringLiteral("Accepted")));
    // Shared by the three NOTIFY requests. The state reads active even in the last, so it is the
    // 200 in the body that ends the subscription.
    const QStringList notifyHeaders = {QStringLiteral("Event: refer;id=") + QString::number(subscriber->id()),
                                       QStringLiteral("Subscription-State: active;expires=300")};
    // The CSeq numbers 6, 7 and 8 rise because requests within one dialog must not go backwards.
    socket->receive(callerRequestWithBody(QStringLiteral("NOTIFY"), 6, QStringLiteral("message/sipfrag"),
                                          QStringLiteral("SIP/2.0 100 Trying"), notifyHeaders));
    // Marked after the first report, so the list below holds just the answer to the second.
    qsizetype before = socket->sent.size();
    socket->receive(callerRequestWithBody(QStringLiteral("NOTIFY"), 7, QStringLiteral("message/sipfrag"),
                                          QStringLiteral("SIP/2.0 200 OK\r\n"), notifyHeaders));
    EXPECT_EQ(startLines(before), QStringList{QStringLiteral("SIP/2.0 200 OK")});
    EXPECT_EQ(events, (QStringList{"succeeded", "trying", "accepted"}));
    EXPECT_EQ(s->referSubscribers().size(), 0u);
    // The subscription is over: a late NOTIFY finds nothing.
    before = socket->sent.size();
    socket->receive(callerRequestWithBody(QStringLiteral("NOTIFY"), 8, QStringLiteral("message/sipfrag"),
                                          QStringLiteral("SIP/2.0 200 OK"), notifyHeaders));
    EXPECT_EQ(startLines(before), QStringList{QStringLiteral("SIP/2.0 481 Subscription does not exist")});
}

// The far end hangs up with the transfer still open and no final report. The subscription must not
// outlast the dialog its reports would arrive in.
TEST_F(SessionMidCallTest, TheEndOfTheCallDropsItsSubscriptions) {
    auto s = confirmedIncoming();
    ASSERT_TRUE(s->refer(QStringLiteral("carol")));
    EXPECT_EQ(s->referSubscribers().size(), 1u);
    socket->receive(callerRequest(QStringLiteral("BYE"), 6));
    EXPECT_EQ(s->referSubscribers().size(), 0u);
}

// A received REFER, accepted through EventCallRefer: the new call's progress goes to
// the referrer as NOTIFY requests in this call's dialog.
struct ReceivedReferCase {
    const char* name;
    // Sent as it stands after "Refer-To: ", angle brackets and escaped parameters included.
    QString referTo;
    // The bare address, expected both in the event and as the request URI of the new INVITE.
    QString aor;
    QString replaces; // the new INVITE's Replaces, empty: none
    // The REFER's Referred-By, which the new INVITE carries too; empty: none.
    QString referredBy;
};

class ReceivedReferTest : public SessionMidCallTest,
                          public ::testing::WithParamInterface<ReceivedReferCase> {};

// Runs through two dialogs: bob's, where the REFER arrives and the NOTIFY requests leave, and the
// new call to carol, whose responses supply the bodies of those NOTIFY requests.
TEST_P(ReceivedReferTest, AcceptPlacesTheNewCallAndReportsItsProgress) {
    const ReceivedReferCase& c = GetParam();
    auto s = confirmedIncoming();
    QString aor;
    // Kept beyond the handler, since an application may decide later, for instance after asking
    // the user. Here it is called once the REFER has been dealt with, and again when the call is
    // over.
    EventCallRefer::Accept accept;
    s->on<EventCallRefer>(this, [&](const EventCallRefer& e) {
        aor = e.aor;
        accept = e.accept;
    });
    const qsizetype before = socket->sent.size();
    QStringList headers{QStringLiteral("Refer-To: ") + c.referTo};
    if (!c.referredBy.isEmpty()) headers << QStringLiteral("Referred-By: ") + c.referredBy;
    socket->receive(callerRequest(QStringLiteral("REFER"), 5, {}, headers));
    // The 202 must come before the first NOTIFY. Only the first two messages are looked at.
    ASSERT_EQ(startLines(before).mid(0, 2),
              (QStringList{QStringLiteral("SIP/2.0 202 Accepted"),
                           QStringLiteral("NOTIFY sip:bob@10.0.0.1;transport=ws SIP/2.0")}));
    // Collects the list anew at each use, so index 0 stays the first NOTIFY of the call.
    auto notifies = [&] { return sentWith(QStringLiteral("NOTIFY ")); };
    ASSERT_EQ(notifies().size(), 1);
    // 5 is the CSeq of the REFER sent above, which is how the referrer tells its transfers apart.
    EXPECT_EQ(header(notifies()[0], QStringLiteral("Event")), QStringLiteral("refer;id=5"));
    EXPECT_EQ(header(notifies()[0], QStringLiteral("Subscription-State")),
              QStringLiteral("active;expires=300"));
    // Goes out before anyone has accepted: it says the REFER is being worked on, not that a call
    // exists.
    EXPECT_EQ(bodyOf(notifies()[0]), QStringLiteral("SIP/2.0 100 Trying"));
    EXPECT_EQ(aor, c.aor);
    ASSERT_TRUE(accept);

    // Weak, so the test does not itself keep the new session alive; the lock below shows that
    // something else does.
    std::weak_ptr<RTCSession> placed;
    EXPECT_TRUE(accept([&](const std::weak_ptr<RTCSession>& n) { placed = n; }, voiceOptions()));
    // The new call starts on a later turn, so there is neither a session nor an INVITE to look at
    // until the clock has run.
    clock.runDue();
    ASSERT_TRUE(placed.lock());
    EXPECT_NE(placed.lock(), s);
    const QString invite = lastWith(QStringLiteral("INVITE "));
    // The request URI is the address without the parameters of the Refer-To; the Replaces part
    // travels as a header of its own.
    EXPECT_TRUE(invite.startsWith(QStringLiteral("INVITE ") + c.aor + QStringLiteral(" SIP/2.0")));
    EXPECT_EQ(header(invite, QStringLiteral("Replaces")), c.replaces);
    EXPECT_EQ(header(invite, QStringLiteral("Referred-By")), c.referredBy);

    // These responses belong to the new call. Each is passed on to bob as the status line in a
    // further NOTIFY: the 180 leaves the subscription active, the 200 terminates it.
    respond(180, QStringLiteral("Ringing"));
    ASSERT_EQ(notifies().size(), 2);
    EXPECT_EQ(bodyOf(notifies()[1]), QStringLiteral("SIP/2.0 180 Ringing"));
    EXPECT_EQ(header(notifies()[1], QStringLiteral("Subscription-State")),
              QStringLiteral("active;expires=300"));
    respond(200, QStringLiteral("OK"), QStringLiteral("callee1"), answerSdp());
    ASSERT_EQ(notifies().size(), 3);
    EXPECT_EQ(bodyOf(notifies()[2]), QStringLiteral("SIP/2.0 200 OK"));
    EXPECT_EQ(header(notifies()[2], QStringLiteral("Subscription-State")),
              QStringLiteral("terminated;reason=noresource"));
    EXPECT_EQ(placed.lock()->status(), RTCSession::STATUS_CONFIRMED);

    // Once this call has ended, accepting again places nothing.
    socket->receive(callerRequest(QStringLiteral("BYE"), 6));
    // Counted after the BYE. The new call's INVITE is already in the list, so what matters is that
    // the number does not grow.
    const qsizetype invites = sentWith(QStringLiteral("INVITE ")).size();
    // The kept function must notice that the call it came from is over: it returns false and
    // places nothing.
    EXPECT_FALSE(accept({}, voiceOptions()));
    clock.runDue();
    EXPECT_EQ(sentWith(QStringLiteral("INVITE ")).size(), invites);
}

// The escapes in the Refer-To are undone for the header: "abc%40host%3Bto-tag%3Dt1" becomes
// "abc@host;to-tag=t1". Rows that leave out the last field send no Referred-By and expect none in
// the new INVITE.
INSTANTIATE_TEST_SUITE_P(
    Table, ReceivedReferTest,
    ::testing::Values(
        ReceivedReferCase{"Blind", "<sip:carol@calvoro.test>", "sip:carol@calvoro.test", {}},
        ReceivedReferCase{
            "ReferredBy", "<sip:carol@calvoro.test>", "sip:carol@calvoro.test", {}, "<sip:bob@calvoro.test>"},
        ReceivedReferCase{"WithReplaces",
                          "<sip:carol@calvoro.test?Replaces=abc%40host%3Bto-tag%3Dt1%3Bfrom-tag%3Df2>",
                          "sip:carol@calvoro.test", "abc@host;to-tag=t1;from-tag=f2"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first steps of a received REFER, before any event.
TEST_F(SessionMidCallTest, AReferWithoutAUsableTargetIsRefused) {
    // One call takes both bad requests in turn, which also shows that the first refusal leaves it
    // able to answer the second.
    auto s = confirmedIncoming();
    int refers = 0;
    s->on<EventCallRefer>(this, [&](const EventCallRefer&) { ++refers; });
    qsizetype before = socket->sent.size();
    socket->receive(callerRequest(QStringLiteral("REFER"), 5));
    EXPECT_EQ(startLines(before), QStringList{QStringLiteral("SIP/2.0 400 Bad Request")});
    // Marked again, so the first answer is not counted with the second.
    before = socket->sent.size();
    socket->receive(callerRequest(QStringLiteral("REFER"), 6, {},
                                  {QStringLiteral("Refer-To: <sips:carol@calvoro.test>")}));
    EXPECT_EQ(startLines(before), QStringList{QStringLiteral("SIP/2.0 416 Unsupported URI Scheme")});
    // The application is not asked about a transfer that could not be carried out.
    EXPECT_EQ(refers, 0);
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
}

// A Refer-To whose address is of another scheme than sip reaches the call (the parser
// keeps it unparsed) and is refused 416; nothing is announced.
class ReferToSchemeTest : public SessionMidCallTest, public ::testing::WithParamInterface<const char*> {};

// Exactly one answer is expected and no NOTIFY, since a refused REFER creates no subscription.
TEST_P(ReferToSchemeTest, IsRefused416) {
    auto s = confirmedIncoming();
    int refers = 0;
    s->on<EventCallRefer>(this, [&](const EventCallRefer&) { ++refers; });
    const qsizetype before = socket->sent.size();
    socket->receive(callerRequest(QStringLiteral("REFER"), 5, {},
                                  {QStringLiteral("Refer-To: ") + QString::fromLatin1(GetParam())}));
    EXPECT_EQ(startLines(before), QStringList{QStringLiteral("SIP/2.0 416 Unsupported URI Scheme")});
    EXPECT_EQ(refers, 0);
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
}

// The address comes in brackets, bare, and with a display name and parameters, so the scheme has
// to be found in each form. sips is refused along with tel and urn: being close to sip is not
// enough.
INSTANTIATE_TEST_SUITE_P(Table, ReferToSchemeTest,
                         ::testing::Values("<tel:+15551234567>", "tel:+15551234567",
                                           "\"Carol\" <tel:+1-555-123;phone-context=example.com>;x=y",
                                           "<urn:service:sos>", "<sips:carol@calvoro.test>"));

} // namespace
} // namespace calvoro::sip::testing
