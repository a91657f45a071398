/*
 * Checks how a received REFER is accepted or refused and how the progress of the call it leads to
 * is reported back in NOTIFY requests. A REFER goes through the fake socket to the peer, which
 * keeps the notifier it gets; other tests build a notifier directly and drive it with notify() or
 * through the events of a followed call. Both ways end in the texts the socket recorded, where the
 * subscription state and the status line are compared. The rest covers when a notifier must fall
 * silent and how a Replaces header is taken from a Refer-To URI.
 */
#include "sip/rtc_session/refer_notifier.h"

#include "sip/rtc_session/mid_call_fixture.h"

#include "sip/grammar/uri.h"
#include "sip/rtc_session/call_events.h"
#include "sip/rtc_session/session_events.h"

namespace calvoro::sip::testing {
namespace {

class ReferNotifierTest : public MidCallTest {
protected:
    // Read afresh from the socket at each call and in sending order, so index 0 is the oldest
    // NOTIFY.
    QStringList notifies() const { return sentRequests(QStringLiteral("NOTIFY")); }
    // Subscription-State and body of a NOTIFY.
    static QString report(const QString& text) {
        // Joins both parts so that one comparison catches a state that does not fit its status
        // line, such as an active subscription with a final code.
        return headerValue(text, QStringLiteral("Subscription-State")) + QStringLiteral(" | ") + bodyOf(text);
    }
    // Made without a REFER, so no NOTIFY 100 has been sent and a test counts only its own reports.
    // The default id shows up as "refer;id=42" in the Event header.
    std::shared_ptr<ReferNotifier> notifier(qint64 id = 42) {
        return std::make_shared<ReferNotifier>(peer, id);
    }
    std::shared_ptr<IncomingResponse> response(int code, const QString& reason) {
        return parse<IncomingResponse>(peerResponse(code, reason, {}));
    }
};

// A received REFER: refused, or accepted with 202 and a first NOTIFY 100.
struct ReferCase {
    const char* name;
    QString referTo; // null: no Refer-To
    QString answer;
};

class AcceptReferTest : public ReferNotifierTest, public ::testing::WithParamInterface<ReferCase> {};

// A refused REFER must leave no notifier and send no NOTIFY. An accepted one must have sent its
// first report by the time bobSends() returns, as the clock is not run here.
TEST_P(AcceptReferTest, AnswersAndReportsTrying) {
    const ReferCase& c = GetParam();
    QStringList lines;
    // Tests for null and not for empty, so the Missing row sends no Refer-To line at all.
    if (!c.referTo.isNull()) lines << QStringLiteral("Refer-To: ") + c.referTo;
    EXPECT_EQ(bobSends(QStringLiteral("REFER"), lines), c.answer);
    if (!c.answer.startsWith(QLatin1String("202"))) {
        EXPECT_EQ(peer->refused, 1);
        EXPECT_TRUE(notifies().isEmpty());
        return;
    }
    ASSERT_EQ(peer->notifiers.size(), 1u);
    // The id is the CSeq of the REFER, which lets the referrer tell several subscriptions in one
    // dialog apart. The fixture starts at 10 and bobSends() raises it first, so here the id is 11
    // and the Event header reads "refer;id=11".
    EXPECT_EQ(peer->notifiers[0]->id(), _cseq);
    ASSERT_EQ(notifies().size(), 1);
    const QString text = notifies().first();
    EXPECT_EQ(headerValue(text, QStringLiteral("Event")), QStringLiteral("refer;id=%1").arg(_cseq));
    EXPECT_EQ(headerValue(text, QStringLiteral("Content-Type")),
              QStringLiteral("message/sipfrag;version=2.0"));
    EXPECT_EQ(report(text), QStringLiteral("active;expires=300 | SIP/2.0 100 Trying"));
}

// The sips rows differ only in case, because a URI scheme is compared without regard to it. The
// Replaces row shows that escaped headers in the URI do not hinder acceptance.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptReferTest,
    ::testing::Values(
        ReferCase{"Sip", QStringLiteral("<sip:carol@calvoro.test>"), QStringLiteral("202 Accepted")},
        ReferCase{"Bare", QStringLiteral("sip:carol@calvoro.test"), QStringLiteral("202 Accepted")},
        ReferCase{"WithReplaces",
                  QStringLiteral("<sip:carol@calvoro.test?Replaces=c2%3Bto-tag%3Dr2%3Bfrom-tag%3Dl2>"),
                  QStringLiteral("202 Accepted")},
        ReferCase{"Missing", QString(), QStringLiteral("400 Bad Request")},
        ReferCase{"Sips", QStringLiteral("<sips:carol@calvoro.test>"),
                  QStringLiteral("416 Unsupported URI Scheme")},
        ReferCase{"SipsUpperCase", QStringLiteral("<SIPS:carol@calvoro.test>"),
                  QStringLiteral("416 Unsupported URI Scheme")}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReportCase {
    const char* name;
    int code;
    // Without a value, the standard phrase for the code is expected.
    std::optional<QString> reason;
    QString report;
};

class NotifyReportTest : public ReferNotifierTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(NotifyReportTest, WritesStateAndStatusLine) {
    const ReportCase& c = GetParam();
    notifier()->notify(c.code, c.reason);
    ASSERT_EQ(notifies().size(), 1);
    EXPECT_EQ(report(notifies().first()), c.report);
    EXPECT_EQ(headerValue(notifies().first(), QStringLiteral("Event")), QStringLiteral("refer;id=42"));
}

// Codes below 200 keep the subscription active, and from 200 on it is terminated, for a failure as
// for a success. Code 299 has no standard phrase, so its line ends right after the space that
// follows the code.
INSTANTIATE_TEST_SUITE_P(
    Table, NotifyReportTest,
    ::testing::Values(
        ReportCase{"Trying", 100, {}, QStringLiteral("active;expires=300 | SIP/2.0 100 Trying")},
        ReportCase{"Ringing", 180, QStringLiteral("Ringing"),
                   QStringLiteral("active;expires=300 | SIP/2.0 180 Ringing")},
        ReportCase{"OwnPhrase", 183, QStringLiteral("Early Media"),
                   QStringLiteral("active;expires=300 | SIP/2.0 183 Early Media")},
        ReportCase{"Ok", 200, {}, QStringLiteral("terminated;reason=noresource | SIP/2.0 200 OK")},
        ReportCase{"Busy", 486, {}, QStringLiteral("terminated;reason=noresource | SIP/2.0 486 Busy Here")},
        ReportCase{
            "NoStandardPhrase", 299, {}, QStringLiteral("terminated;reason=noresource | SIP/2.0 299 ")}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameter is the status code bob gives the second NOTIFY; 0 means that he gives none and the
// request times out.
class NotifierStopTest : public ReferNotifierTest, public ::testing::WithParamInterface<int> {};

// Two reports are sent before either is answered. The first gets 200, so whatever stops the
// notifier must come from the second.
TEST_P(NotifierStopTest, ANotifyThatFailsStopsTheNotifier) {
    std::shared_ptr<ReferNotifier> n = notifier();
    n->notify(100);
    n->notify(180);
    // A report that got through keeps it going.
    bobAnswers(notifies()[0], 200, QStringLiteral("OK"));
    EXPECT_TRUE(n->active());
    if (GetParam())
        bobAnswers(notifies()[1], GetParam(), QStringLiteral("No"));
    else
        clock.advance(64 * 500 + 1);
    EXPECT_FALSE(n->active());
    n->notify(200);
    // Still the two from the start: the report made after the stop was not sent.
    EXPECT_EQ(notifies().size(), 2);
    // Whatever the NOTIFY met, the call is the session's business.
    EXPECT_EQ(peer->timeouts + peer->dialogErrors + peer->transportErrors, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, NotifierStopTest, ::testing::Values(0, 403, 481, 408, 500),
                         [](const auto& info) { return std::to_string(info.param); });

// Plays the new call with a bare event manager. Each response becomes one report with its own code
// and phrase, so the last one says "Fine" and not the standard "OK".
TEST_F(ReferNotifierTest, FollowsTheNewCallToItsAnswer) {
    auto call = std::make_shared<EventManager>();
    {
        std::shared_ptr<ReferNotifier> n = notifier();
        n->notify(100);
        n->follow(*call);
    } // the call's listeners keep it
    call->emit(EventCallProgress({}, {}, QStringLiteral("remote"), response(180, QStringLiteral("Ringing"))));
    call->emit(
        EventCallProgress({}, {}, QStringLiteral("remote"), response(183, QStringLiteral("Progress"))));
    call->emit(EventCallAccepted({}, {}, response(200, QStringLiteral("Fine"))));
    QStringList reports;
    for (const QString& text : notifies())
        reports << report(text);
    EXPECT_EQ(reports, (QStringList{QStringLiteral("active;expires=300 | SIP/2.0 100 Trying"),
                                    QStringLiteral("active;expires=300 | SIP/2.0 180 Ringing"),
                                    QStringLiteral("active;expires=300 | SIP/2.0 183 Progress"),
                                    QStringLiteral("terminated;reason=noresource | SIP/2.0 200 Fine")}));
}

struct FailureCase {
    const char* name;
    // Empty when the call failed without giving a cause.
    std::optional<ErrorCause> cause;
    QString report;
};

class FollowFailureTest : public ReferNotifierTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FollowFailureTest, ReportsTheNewCallsFailure) {
    auto call = std::make_shared<EventManager>();
    // The notifier is a temporary that nothing here holds, so it must live on through the
    // listeners that follow() adds, or the emit below would report nothing.
    notifier()->follow(*call);
    call->emit(EventFailedUnderScore(GetParam().cause));
    ASSERT_EQ(notifies().size(), 1);
    EXPECT_EQ(report(notifies().first()), GetParam().report);
}

// The Busy row shows which text is used: the report has the third argument, "Busy Here", and not
// the second. In the SuccessCode row neither the 200 nor its "BYE" may be passed on, since the
// referrer would read the 200 as an answered call.
INSTANTIATE_TEST_SUITE_P(
    Table, FollowFailureTest,
    ::testing::Values(
        FailureCase{"Busy", ErrorCause(486, QStringLiteral("Busy"), QStringLiteral("Busy Here")),
                    QStringLiteral("terminated;reason=noresource | SIP/2.0 486 Busy Here")},
        FailureCase{"StandardPhrase", ErrorCause(404, QStringLiteral("Not Found"), std::nullopt),
                    QStringLiteral("terminated;reason=noresource | SIP/2.0 404 Not Found")},
        // A failure must reach the referrer as one, whatever its cause carries.
        FailureCase{"NoCode", ErrorCause(std::nullopt, QStringLiteral("Canceled"), std::nullopt),
                    QStringLiteral("terminated;reason=noresource | SIP/2.0 500 Server Internal Error")},
        FailureCase{"SuccessCode", ErrorCause(200, QStringLiteral("Terminated"), QStringLiteral("BYE")),
                    QStringLiteral("terminated;reason=noresource | SIP/2.0 500 Server Internal Error")},
        FailureCase{"NoCause", std::nullopt,
                    QStringLiteral("terminated;reason=noresource | SIP/2.0 500 Server Internal Error")}),
    [](const auto& info) { return std::string(info.param.name); });

// Two ways to lose the call: the session object is released, or it still exists but has no dialog.
TEST_F(ReferNotifierTest, ANotifierOutlivingItsCallSendsNothing) {
    std::shared_ptr<ReferNotifier> n = notifier();
    peer.reset();
    n->notify(200);
    EXPECT_TRUE(notifies().isEmpty());

    // A call whose dialog is gone: logged, not thrown.
    auto other = std::make_shared<MidCallPeer>(*ua);
    auto m = std::make_shared<ReferNotifier>(other, 7);
    // The peer's sendRequest() throws InvalidStateError without a dialog, so the notifier has to
    // catch it: a report can be triggered from an event of another call, which must not fail
    // through it.
    EXPECT_NO_THROW(m->notify(180));
    EXPECT_TRUE(notifies().isEmpty());
}

// The header value is escaped inside the URI, so %40, %3B and %3D must come back as "@", ";" and
// "=". The header is found in lower case too, and the line is still written with "Replaces". A URI
// without it gives nullopt.
TEST(ReplacesHeaderLine, DecodesTheReferToReplacesHeader) {
    const auto with =
        URI::parse(QStringLiteral("sip:carol@calvoro.test?Replaces=c2%40h%3Bto-tag%3Dr2%3Bfrom-tag%3Dl2"));
    ASSERT_TRUE(with);
    EXPECT_EQ(replacesHeaderLine(*with), QStringLiteral("Replaces: c2@h;to-tag=r2;from-tag=l2"));
    const auto lower =
        URI::parse(QStringLiteral("sip:carol@calvoro.test?replaces=a%3Bto-tag%3Db%3Bfrom-tag%3Dc"));
    ASSERT_TRUE(lower);
    EXPECT_EQ(replacesHeaderLine(*lower), QStringLiteral("Replaces: a;to-tag=b;from-tag=c"));
    const auto without = URI::parse(QStringLiteral("sip:carol@calvoro.test"));
    EXPECT_EQ(replacesHeaderLine(*without), std::nullopt);
}

} // namespace
} // namespace calvoro::sip::testing
