/*
 * Checks the side of a call transfer that sends the REFER and then follows the new call through
 * the NOTIFY requests coming back. A test obtains a subscriber from peer->subscribers, attaches a
 * recorder, and plays bob by answering the REFER or sending a NOTIFY with a status line as its
 * body. It then compares the words heard, the answer bob got and the number of subscriptions left.
 * The CSeq number of the REFER links the parts: it is the subscriber's id, the registry's key and
 * the id parameter in the Event header. Parameter tables cover the encoding of Replaces, the
 * status codes, the routing of a NOTIFY and the failures of the REFER itself.
 */
#include "sip/rtc_session/refer_subscriber.h"

#include "sip/rtc_session/mid_call_fixture.h"

#include "sip/grammar/uri.h"
#include "sip/rtc_session/refer_events.h"

namespace calvoro::sip::testing {
namespace {

// What a subscriber raised, one word per event.
struct ReferRecorder {
    // Kept in order of arrival and compared as a whole list, so a missing, extra or swapped event
    // fails the test.
    QStringList heard;
    ListenerScope scope{this};

    // The handlers capture this recorder by address, so it must not be moved or destroyed while
    // the subscriber can still raise events.
    void listen(ReferSubscriber& s) {
        scope.on<EventReferRequestSucceeded>(s,
                                             [this](const auto&) { heard << QStringLiteral("succeeded"); });
        scope.on<EventReferRequestFailed>(s,
                                          [this](const auto&) { heard << QStringLiteral("request failed"); });
        scope.on<EventReferTrying>(s, [this](const auto&) { heard << QStringLiteral("trying"); });
        scope.on<EventReferProgress>(s, [this](const auto&) { heard << QStringLiteral("progress"); });
        scope.on<EventReferAccepted>(s, [this](const auto&) { heard << QStringLiteral("accepted"); });
        // The one event recorded with its text: the status line is part of the word, so the tests
        // also see how the body was trimmed.
        scope.on<EventReferFailed>(
            s, [this](const EventReferFailed& e) { heard << QStringLiteral("failed: ") + e.status_line; });
    }
};

class ReferSubscriberTest : public MidCallTest {
protected:
    ReferRecorder recorder;
    const std::shared_ptr<URI> carol = URI::parse(QStringLiteral("sip:carol@calvoro.test"));

    // Listens only once refer() has returned, so an event raised during the sending would go
    // unheard. A second call would mix two subscribers in one recorder, which is why the routing
    // test brings its own.
    std::shared_ptr<ReferSubscriber> refer(const ReferOptions& options = {}) {
        std::shared_ptr<ReferSubscriber> s = peer->subscribers.refer(peer, *carol, options);
        recorder.listen(*s);
        return s;
    }
    QString lastRefer() const { return sentRequests(QStringLiteral("REFER")).last(); }
    // Takes the part before the first space: "CSeq: 7 REFER" gives 7. Text that is no number gives
    // 0.
    static qint64 cseqNumber(const QString& text) {
        return headerValue(text, QStringLiteral("CSeq")).section(QLatin1Char(' '), 0, 0).toLongLong();
    }
    // Returns bob's answer as code and phrase, such as "200 OK". The state sent is active each
    // time, so when a subscription ends here it is the status line in the body that ended it, not
    // this header.
    QString notify(const QString& event, const QString& sipfrag) {
        QStringList lines{QStringLiteral("Subscription-State: active;expires=60")};
        // A null event leaves the header out altogether; an empty but non-null one would still
        // send an Event line.
        if (!event.isNull()) lines << QStringLiteral("Event: ") + event;
        return bobSends(QStringLiteral("NOTIFY"), lines, QStringLiteral("message/sipfrag;version=2.0"),
                        sipfrag);
    }
    QString notifyId(qint64 id, const QString& sipfrag) {
        return notify(QStringLiteral("refer;id=%1").arg(id), sipfrag);
    }
};

// Follows one transfer from the REFER to its final report: the 202 says only that bob took the
// request, and the three reports then tell how the call to carol fares.
TEST_F(ReferSubscriberTest, BlindTransferReportsTheNewCallsProgressAndEnds) {
    std::shared_ptr<ReferSubscriber> s = refer();
    const QString text = lastRefer();
    EXPECT_EQ(headerValue(text, QStringLiteral("Refer-To")), QStringLiteral("<sip:carol@calvoro.test>"));
    EXPECT_EQ(headerValue(text, QStringLiteral("Referred-By")), QStringLiteral("<sip:alice@calvoro.test>"));
    EXPECT_EQ(headerValue(text, QStringLiteral("Contact")),
              QStringLiteral("<sip:alice@10.0.0.9;transport=ws>"));
    // The id is read from the message as sent and from the dialog's counter, so the three cannot
    // drift apart unnoticed.
    EXPECT_EQ(s->id(), cseqNumber(text));
    EXPECT_EQ(s->id(), *peer->dialog->local_cseq());
    EXPECT_EQ(peer->subscribers.find(s->id()), s);

    bobAnswers(text, 202, QStringLiteral("Accepted"));
    EXPECT_EQ(notifyId(s->id(), QStringLiteral("SIP/2.0 100 Trying")), QStringLiteral("200 OK"));
    // The line break after the phrase is accepted, as in a body cut straight from a SIP message.
    EXPECT_EQ(notifyId(s->id(), QStringLiteral("SIP/2.0 180 Ringing\r\n")), QStringLiteral("200 OK"));
    EXPECT_EQ(peer->subscribers.size(), 1u); // provisional reports keep it
    EXPECT_EQ(notifyId(s->id(), QStringLiteral("SIP/2.0 200 OK")), QStringLiteral("200 OK"));
    EXPECT_EQ(recorder.heard, (QStringList{QStringLiteral("succeeded"), QStringLiteral("trying"),
                                           QStringLiteral("progress"), QStringLiteral("accepted")}));
    // The final report took the subscriber out of the registry. The test still owns it through s,
    // so its id can be used for the late report below.
    EXPECT_EQ(peer->subscribers.size(), 0u);
    // Gone: a late report is refused.
    EXPECT_EQ(notifyId(s->id(), QStringLiteral("SIP/2.0 200 OK")),
              QStringLiteral("481 Subscription does not exist"));
}

// The Replaces value travels inside the Refer-To URI as a header parameter, so its own separators
// must be escaped: "c2@host;to-tag=r2" becomes "c2%40host%3Bto-tag%3Dr2".
TEST_F(ReferSubscriberTest, AttendedTransferCarriesTheOtherDialogEncoded) {
    auto handlers = std::make_shared<EventManager>();
    int accepted = 0;
    handlers->on<EventReferAccepted>(this, [&](const EventReferAccepted&) { ++accepted; });
    ReferOptions options;
    options.extraHeaders = {QStringLiteral("X-Transfer: 1")};
    options.eventHandlers = handlers;
    // The fields go in the order call id, to tag, from tag; with three plain strings a swap would
    // compile and name the wrong dialog.
    options.replaces = Replaces{QStringLiteral("c2@host"), QStringLiteral("r2"), QStringLiteral("l2")};
    std::shared_ptr<ReferSubscriber> s = refer(options);
    EXPECT_EQ(headerValue(lastRefer(), QStringLiteral("Refer-To")),
              QStringLiteral("<sip:carol@calvoro.test?Replaces=c2%40host%3Bto-tag%3Dr2%3Bfrom-tag%3Dl2>"));
    EXPECT_EQ(headerValue(lastRefer(), QStringLiteral("X-Transfer")), QStringLiteral("1"));
    // No answer to the REFER has come yet and the event has no id. The report is still delivered,
    // because there is just one subscription it can mean.
    notify(QStringLiteral("refer"), QStringLiteral("SIP/2.0 200 OK"));
    EXPECT_EQ(accepted, 1); // the options' handlers hear it
}

// Guards against copying the tags from the From and To headers. In the received call From is
// bob's, in the placed call it is alice's, so a plain copy would be right for one direction only.
TEST_F(ReferSubscriberTest, ReplacesTakesTheOtherDialogsTagsWhicheverWayItWasMade) {
    // The other call: bob called alice (received), or alice called bob (placed).
    // Either way alice's tag is a1, bob's b1.
    for (const Dialog::Type type : {Dialog::Type::UAS, Dialog::Type::UAC}) {
        auto other = std::make_shared<RecordingOwner>();
        std::unique_ptr<Dialog> dialog;
        if (type == Dialog::Type::UAS) {
            auto invite = parse<IncomingRequest>(peerRequest(QStringLiteral("INVITE"), 5,
                                                             {QStringLiteral("Contact: <sip:bob@10.0.0.2>")},
                                                             {}, {}, QStringLiteral("c2")));
            // The answering side chooses the To tag, so it is set by hand on the received INVITE
            // before the dialog is built from it.
            invite->to_tag = QStringLiteral("a1");
            dialog = std::make_unique<Dialog>(*ua, other, invite, type);
        } else {
            dialog = std::make_unique<Dialog>(
                *ua, other,
                parse<IncomingResponse>(peerResponse(200, QStringLiteral("OK"),
                                                     {QStringLiteral("Contact: <sip:bob@10.0.0.2>")},
                                                     QStringLiteral("c2"))),
                type);
        }
        // The to tag must be the one bob knows as his own, since a Replaces is matched from the
        // receiver's point of view. Hence b1 is the to tag and a1 the from tag for both types.
        const Replaces replaces = Replaces::of(dialog->id());
        EXPECT_EQ(replaces.call_id, QStringLiteral("c2"));
        EXPECT_EQ(replaces.to_tag, QStringLiteral("b1"));
        EXPECT_EQ(replaces.from_tag, QStringLiteral("a1"));
    }
}

struct EncodingCase {
    // Becomes part of the test's name, so it must be unique in its table and hold no spaces or
    // punctuation; the same goes for the tables below.
    const char* name;
    Replaces replaces;
    QString encoded;
};

class ReplacesEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(ReplacesEncodingTest, EncodesAllButUnreservedCharacters) {
    EXPECT_EQ(GetParam().replaces.encoded(), GetParam().encoded);
}

// The marks a URI allows unescaped stay as they are. Others become the hex of their UTF-8 bytes: a
// space gives %20, and the single character U+00E9 gives two escapes, %C3%A9. The percent sign
// itself turns into %25, so that decoding restores the original text.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplacesEncodingTest,
    ::testing::Values(
        EncodingCase{"Plain", {"abc", "t", "f"}, QStringLiteral("abc%3Bto-tag%3Dt%3Bfrom-tag%3Df")},
        EncodingCase{"MarksKept",
                     {"a-_.!~*'()", "T9", "f"},
                     QStringLiteral("a-_.!~*'()%3Bto-tag%3DT9%3Bfrom-tag%3Df")},
        EncodingCase{"Reserved",
                     {"a@b:c/d?e&f+g%h", "t", "f"},
                     QStringLiteral("a%40b%3Ac%2Fd%3Fe%26f%2Bg%25h%3Bto-tag%3Dt%3Bfrom-tag%3Df")},
        EncodingCase{"SpaceAndUtf8",
                     {QStringLiteral("a b\u00e9"), "t", "f"},
                     QStringLiteral("a%20b%C3%A9%3Bto-tag%3Dt%3Bfrom-tag%3Df")}),
    [](const auto& info) { return std::string(info.param.name); });

// The sipfrag status line of a NOTIFY and what it becomes.
struct SipfragCase {
    const char* name;
    QString body;
    QString heard; // empty: nothing
    bool kept;     // the subscription stays
};

// The fixture is already a test class, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class SipfragTest : public ReferSubscriberTest, public ::testing::WithParamInterface<SipfragCase> {};

// The REFER is left unanswered, so the recorder holds nothing but what the NOTIFY caused. The
// NOTIFY gets 200 even when its body cannot be read.
TEST_P(SipfragTest, MapsTheStatusCodeToAnEvent) {
    const SipfragCase& c = GetParam();
    std::shared_ptr<ReferSubscriber> s = refer();
    EXPECT_EQ(notifyId(s->id(), c.body), QStringLiteral("200 OK"));
    // An empty expectation must become an empty list; a list holding one empty string would not
    // match.
    EXPECT_EQ(recorder.heard, c.heard.isEmpty() ? QStringList{} : QStringList{c.heard});
    EXPECT_EQ(peer->subscribers.size(), c.kept ? 1u : 0u);
}

// 100 is trying, 101 to 199 progress, 2xx accepted, and the higher codes tried here fail. The body
// is trimmed at both ends only, so "WithHeaders" keeps its inner line break and header in the
// status line. Text that does not fit, such as a four-digit code or a code with no space after it,
// raises nothing and leaves the subscription waiting for a proper report.
INSTANTIATE_TEST_SUITE_P(
    Table, SipfragTest,
    ::testing::Values(
        SipfragCase{"Trying", QStringLiteral("SIP/2.0 100 Trying"), QStringLiteral("trying"), true},
        SipfragCase{"FirstProgress", QStringLiteral("SIP/2.0 101 Early"), QStringLiteral("progress"), true},
        SipfragCase{"LastProgress", QStringLiteral("SIP/2.0 199 Early"), QStringLiteral("progress"), true},
        SipfragCase{"Ok", QStringLiteral("SIP/2.0 200 OK"), QStringLiteral("accepted"), false},
        SipfragCase{"Last2xx", QStringLiteral("SIP/2.0 299 Fine"), QStringLiteral("accepted"), false},
        SipfragCase{"Redirect", QStringLiteral("SIP/2.0 302 Moved"),
                    QStringLiteral("failed: SIP/2.0 302 Moved"), false},
        SipfragCase{"BusyTrimmed", QStringLiteral("  SIP/2.0 486 Busy Here\r\n\r\n"),
                    QStringLiteral("failed: SIP/2.0 486 Busy Here"), false},
        SipfragCase{"WithHeaders", QStringLiteral("SIP/2.0 603 Decline\r\nContent-Length: 0\r\n"),
                    QStringLiteral("failed: SIP/2.0 603 Decline\r\nContent-Length: 0"), false},
        SipfragCase{"NotAStatusLine", QStringLiteral("hello"), {}, true},
        SipfragCase{"RequestLine", QStringLiteral("INVITE sip:x@y SIP/2.0"), {}, true},
        SipfragCase{"FourDigits", QStringLiteral("SIP/2.0 2000 OK"), {}, true},
        SipfragCase{"NoPhraseSpace", QStringLiteral("SIP/2.0 200"), {}, true},
        SipfragCase{"Empty", QString(), {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Which subscription a NOTIFY reaches, with two REFERs out.
struct RoutingCase {
    const char* name;
    // The ids are not known until the REFERs are sent, hence the placeholders.
    QString event; // "%1": the first subscriber's id, "%2": the second's; null: no Event
    bool two;      // two subscriptions, else one
    QString answer;
    int reached; // 1: the first, 2: the second, 0: none
};

class NotifyRoutingTest : public ReferSubscriberTest, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(NotifyRoutingTest, FindsTheSubscriptionByItsId) {
    const RoutingCase& c = GetParam();
    // Separate recorders, so that a report delivered to the wrong subscriber shows up.
    ReferRecorder first, second;
    std::shared_ptr<ReferSubscriber> a = peer->subscribers.refer(peer, *carol);
    first.listen(*a);
    std::shared_ptr<ReferSubscriber> b;
    if (c.two) {
        b = peer->subscribers.refer(peer, *carol);
        second.listen(*b);
    }
    QString event = c.event;
    // A null event is left alone so that notify() omits the header. Filling in "%1" first is
    // harmless to "%2", as an id consists of digits.
    if (!event.isNull())
        event = event.replace(QStringLiteral("%1"), QString::number(a->id()))
                    .replace(QStringLiteral("%2"), b ? QString::number(b->id()) : QString());
    // 180 is provisional, so a delivered report is exactly one event and ends nothing.
    EXPECT_EQ(notify(event, QStringLiteral("SIP/2.0 180 Ringing")), c.answer);
    EXPECT_EQ(first.heard.size(), c.reached == 1 ? 1 : 0);
    EXPECT_EQ(second.heard.size(), c.reached == 2 ? 1 : 0);
}

// An event without an id is accepted while one subscription exists and refused as ambiguous with
// two. An id that is unknown, not a number or empty gets 481 and does not fall back to the single
// subscription. The package counts before the id: "presence" with a valid id is still 489.
INSTANTIATE_TEST_SUITE_P(
    Table, NotifyRoutingTest,
    ::testing::Values(
        RoutingCase{"ById", QStringLiteral("refer;id=%2"), true, QStringLiteral("200 OK"), 2},
        RoutingCase{"ByIdFirst", QStringLiteral("refer;id=%1"), true, QStringLiteral("200 OK"), 1},
        RoutingCase{"NoIdOneSubscription", QStringLiteral("refer"), false, QStringLiteral("200 OK"), 1},
        RoutingCase{"NoIdTwoSubscriptions", QStringLiteral("refer"), true,
                    QStringLiteral("400 Missing event id parameter"), 0},
        RoutingCase{"UnknownId", QStringLiteral("refer;id=99999"), false,
                    QStringLiteral("481 Subscription does not exist"), 0},
        RoutingCase{"TextId", QStringLiteral("refer;id=abc"), false,
                    QStringLiteral("481 Subscription does not exist"), 0},
        RoutingCase{"EmptyId", QStringLiteral("refer;id"), false,
                    QStringLiteral("481 Subscription does not exist"), 0},
        RoutingCase{"OtherPackage", QStringLiteral("presence;id=%1"), false, QStringLiteral("489 Bad Event"),
                    0},
        RoutingCase{"NoEvent", QString(), false, QStringLiteral("400 Bad Request"), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// How the REFER itself fails; each failure drops the subscription.
struct ReferFailureCase {
    const char* name;
    int code; // 0: no answer at all
};

class ReferFailureTest : public ReferSubscriberTest,
                         public ::testing::WithParamInterface<ReferFailureCase> {};

TEST_P(ReferFailureTest, AFailedReferEndsTheSubscription) {
    std::shared_ptr<ReferSubscriber> s = refer();
    // With no answer, the clock runs 64 * 500 + 1 = 32001 ms, one past SIP's usual transaction
    // timeout of 64 times T1.
    if (GetParam().code)
        bobAnswers(lastRefer(), GetParam().code, QStringLiteral("No"));
    else
        clock.advance(64 * 500 + 1);
    EXPECT_EQ(recorder.heard, QStringList{QStringLiteral("request failed")});
    EXPECT_EQ(peer->subscribers.size(), 0u);
    // The call itself is the session's business: nothing reached it.
    EXPECT_EQ(peer->timeouts + peer->dialogErrors + peer->transportErrors, 0);
}

// 481, 408 and silence would normally cast doubt on the dialog itself. For a REFER they count like
// the plain 603: the subscription goes and the call stays.
INSTANTIATE_TEST_SUITE_P(Table, ReferFailureTest,
                         ::testing::Values(ReferFailureCase{"Rejected", 603},
                                           ReferFailureCase{"DialogGone", 481},
                                           ReferFailureCase{"TimedOutAnswer", 408},
                                           ReferFailureCase{"NoAnswer", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The repeated REFER is a new request with a new CSeq, and bob will name that one in his reports,
// so the registry has to move the subscriber to the new key.
TEST_F(ReferSubscriberTest, AReferSentAgainWithCredentialsTakesItsNewCSeqAsId) {
    std::shared_ptr<ReferSubscriber> s = refer();
    const qint64 first = s->id();
    bobAnswers(lastRefer(), 407, QStringLiteral("Proxy Authentication Required"),
               {QStringLiteral("Proxy-Authenticate: Digest realm=\"calvoro.test\", nonce=\"n1\"")});
    const QStringList refers = sentRequests(QStringLiteral("REFER"));
    // Stops here if nothing was sent again, as refers[1] is read below.
    ASSERT_EQ(refers.size(), 2);
    EXPECT_FALSE(headerValue(refers[1], QStringLiteral("Proxy-Authorization")).isEmpty());
    EXPECT_EQ(s->id(), cseqNumber(refers[1]));
    EXPECT_EQ(s->id(), first + 1);
    // The old key is gone as well: had the first id been 7, find(7) gives null and find(8) the
    // subscriber.
    EXPECT_EQ(peer->subscribers.find(first), nullptr);
    EXPECT_EQ(peer->subscribers.find(s->id()), s);
    bobAnswers(refers[1], 202, QStringLiteral("Accepted"));
    EXPECT_EQ(notifyId(first, QStringLiteral("SIP/2.0 100 Trying")),
              QStringLiteral("481 Subscription does not exist"));
    EXPECT_EQ(notifyId(s->id(), QStringLiteral("SIP/2.0 200 OK")), QStringLiteral("200 OK"));
    // The 407 that was met with credentials is not reported as a failed request.
    EXPECT_EQ(recorder.heard, (QStringList{QStringLiteral("succeeded"), QStringLiteral("accepted")}));
}

// Without a dialog the REFER cannot be built, and the throw must not leave an entry behind for a
// request that never went out.
TEST_F(ReferSubscriberTest, AReferThatCannotGoKeepsNothing) {
    peer->dialog.reset();
    EXPECT_THROW(peer->subscribers.refer(peer, *carol), InvalidStateError);
    EXPECT_EQ(peer->subscribers.size(), 0u);
}

// The answer arrives after both the registry and the session have let go, so the subscriber must
// handle it without reaching for either. The test's own pointer is what it still has to live on.
TEST_F(ReferSubscriberTest, ASubscriberHeldByTheApplicationOutlivesTheSession) {
    std::shared_ptr<ReferSubscriber> s = refer();
    const QString text = lastRefer();
    peer->subscribers.clear();
    peer.reset();
    bobAnswers(text, 202, QStringLiteral("Accepted")); // the dialog is gone with the peer
    EXPECT_EQ(recorder.heard, QStringList{QStringLiteral("succeeded")});
}

} // namespace
} // namespace calvoro::sip::testing
