/*
 * Tests tones and other bodies carried in INFO requests during a call, on a clock that the tests
 * move by hand. A string of tones goes through a DtmfQueue, which sends one INFO per tone and
 * waits between them; a single tone goes through DTMF, which refuses what the queue would first
 * put right. In the other direction, bob's INFO announces a tone or a general info event, or is
 * merely answered. Results are read from the requests sent and from the lists and counters on
 * peer, whose status the tests set directly.
 */
#include "sip/rtc_session/dtmf.h"

#include "sip/rtc_session/mid_call_fixture.h"

#include "base/log.h"
#include "sip/rtc_session/call_events.h"
#include "sip/rtc_session/session_events.h"

namespace calvoro::sip::testing {
namespace {

DtmfOptions timing(std::optional<int> duration, std::optional<int> gap = {},
                   std::optional<int> interval = {}) {
    DtmfOptions options;
    options.duration = duration;
    options.interToneGap = gap;
    options.sendInterval = interval;
    return options;
}

// The queue is made after the base's SetUp, on its clock and peer, so a test can step time and
// read the effect on peer. It is a pointer so that a test can destroy it while a timer is pending.
class DtmfQueueTest : public MidCallTest {
protected:
    std::unique_ptr<DtmfQueue> queue;

    void SetUp() override {
        MidCallTest::SetUp();
        queue = std::make_unique<DtmfQueue>(clock, peer);
    }

    // The Signal of every INFO sent so far.
    QStringList signals() const {
        QStringList out;
        // Takes the first line of the body and drops the seven characters of Signal=, so Signal=1
        // followed by Duration=100 gives 1. This relies on Signal coming first in the INFOs the
        // queue sends.
        for (const QString& info : sentRequests(QStringLiteral("INFO")))
            out << bodyOf(info).section(QStringLiteral("\r\n"), 0, 0).mid(7);
        return out;
    }
};

// The default spacing is 100 ms of tone plus a 500 ms gap, 600 in all, and the comma adds 2000. So
// the second tone is due 2600 ms after the first: nothing new at 2599, sent at 2600.
TEST_F(DtmfQueueTest, CommaPausesTwoSecondsBetweenTones) {
    queue->sendDTMF(QStringLiteral("1,2"));
    EXPECT_TRUE(signals().isEmpty()); // the first tone goes on a later turn
    clock.runDue();
    ASSERT_EQ(signals(), QStringList{QStringLiteral("1")});
    const QString info = sentRequests(QStringLiteral("INFO")).first();
    EXPECT_EQ(headerValue(info, QStringLiteral("Content-Type")), QStringLiteral("application/dtmf-relay"));
    EXPECT_EQ(bodyOf(info), QStringLiteral("Signal=1\r\nDuration=100"));
    EXPECT_EQ(peer->newDTMFs.size(), 1u);
    EXPECT_EQ(peer->newDTMFs[0], nullptr);

    clock.advance(600 + 2000 - 1);
    EXPECT_EQ(signals().size(), 1);
    clock.advance(1);
    EXPECT_EQ(signals(), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_TRUE(queue->running()); // the last tone's interval
    clock.advance(600);
    EXPECT_FALSE(queue->running());
    EXPECT_EQ(queue->pending(), 0u);
}

// Both calls are made before the clock runs, so the second finds a tone already queued. Its own
// tone waits out the first one's 600 ms and still carries its own duration of 200.
TEST_F(DtmfQueueTest, LaterCallsQueueBehindEarlierOnes) {
    queue->sendDTMF(QStringLiteral("1"));
    queue->sendDTMF(QStringLiteral("2"), timing(200));
    clock.runDue();
    EXPECT_EQ(signals(), QStringList{QStringLiteral("1")});
    clock.advance(600);
    EXPECT_EQ(signals(), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(bodyOf(sentRequests(QStringLiteral("INFO")).last()),
              QStringLiteral("Signal=2\r\nDuration=200"));
}

// Bounds apply to what is written; the interval comes from the values as given.
struct BoundsCase {
    const char* name;
    std::optional<int> duration, gap, sendInterval;
    int written;  // Duration= in the body
    int interval; // ms from the first tone to the second
};

class DtmfBoundsTest : public DtmfQueueTest, public ::testing::WithParamInterface<BoundsCase> {};

TEST_P(DtmfBoundsTest, WritesTheBoundedDurationAndWaitsTheGivenInterval) {
    const BoundsCase& c = GetParam();
    queue->sendDTMF(QStringLiteral("12"), timing(c.duration, c.gap, c.sendInterval));
    clock.runDue();
    ASSERT_EQ(signals().size(), 1);
    EXPECT_EQ(bodyOf(sentRequests(QStringLiteral("INFO")).first()),
              QStringLiteral("Signal=1\r\nDuration=%1").arg(c.written));
    clock.advance(c.interval - 1);
    EXPECT_EQ(signals().size(), 1);
    clock.advance(1);
    EXPECT_EQ(signals().size(), 2);
}

// The duration is written within 70 to 6000 while the wait uses the raw value: 30 is written as 70
// but waits 30 + 500 = 530, and 7000 is written as 6000 but waits 7500. A gap of 10 is kept,
// giving 110. A send interval replaces the sum altogether, so 250 applies instead of 100 + 500.
INSTANTIATE_TEST_SUITE_P(Table, DtmfBoundsTest,
                         ::testing::Values(BoundsCase{"Defaults", {}, {}, {}, 100, 600},
                                           BoundsCase{"ShortDurationRaised", 30, {}, {}, 70, 530},
                                           BoundsCase{"LongDurationLowered", 7000, {}, {}, 6000, 7500},
                                           BoundsCase{"ShortGapAsGiven", 100, 10, {}, 100, 110},
                                           BoundsCase{"SendIntervalWins", 100, 500, 250, 100, 250},
                                           BoundsCase{"MaxDuration", 6000, 50, {}, 6000, 6050}),
                         [](const auto& info) { return std::string(info.param.name); });

// What sendDTMF accepts, in which status, and what goes out.
struct TonesCase {
    const char* name;
    QString tones;
    int status;
    QString error; // empty: accepted
    QStringList sent;
};

class DtmfTonesTest : public DtmfQueueTest, public ::testing::WithParamInterface<TonesCase> {};

TEST_P(DtmfTonesTest, ChecksTonesAndStatus) {
    const TonesCase& c = GetParam();
    peer->status = c.status;
    QString error;
    // A refusal throws from sendDTMF itself, before the clock moves, and leaves the queue idle.
    // Bad tones and a bad status are caught through the same base type and told apart by message;
    // an accepted string leaves error empty.
    try {
        queue->sendDTMF(c.tones);
    } catch (const StackError& e) {
        error = e.message();
    }
    EXPECT_EQ(error, c.error);
    // Long enough for the longest case: 17 tones at 600 ms put the last one at 9600 and the end of
    // its interval at 10200.
    clock.advance(20000);
    EXPECT_EQ(signals(), c.sent);
    EXPECT_FALSE(queue->running());
}

// One bad character refuses the whole string: 12E sends neither 1 nor 2. Waiting for the ACK is
// already late enough to send, ringing is not. In AllTones, splitting on an empty separator yields
// single characters with empty parts at the ends, which SkipEmptyParts removes.
INSTANTIATE_TEST_SUITE_P(
    Table, DtmfTonesTest,
    ::testing::Values(
        TonesCase{"AllTones",
                  QStringLiteral("0123456789ABCDR#*"),
                  MidCallSession::kStatusConfirmed,
                  {},
                  QString("0123456789ABCDR#*").split(QString(), Qt::SkipEmptyParts)},
        // Lower case goes as upper case, and what follows still goes.
        TonesCase{"LowerCaseUpperCased",
                  QStringLiteral("a1dr"),
                  MidCallSession::kStatusConfirmed,
                  {},
                  {QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("D"), QStringLiteral("R")}},
        TonesCase{"WaitingForAck",
                  QStringLiteral("5"),
                  MidCallSession::kStatusWaitingForAck,
                  {},
                  {QStringLiteral("5")}},
        TonesCase{
            "Empty", QString(), MidCallSession::kStatusConfirmed, QStringLiteral("Invalid tones: "), {}},
        TonesCase{"UnknownLetter",
                  QStringLiteral("12E"),
                  MidCallSession::kStatusConfirmed,
                  QStringLiteral("Invalid tones: 12E"),
                  {}},
        TonesCase{"Space",
                  QStringLiteral("1 2"),
                  MidCallSession::kStatusConfirmed,
                  QStringLiteral("Invalid tones: 1 2"),
                  {}},
        TonesCase{"Ringing", QStringLiteral("1"), 4, QStringLiteral("Invalid status: 4"), {}},
        TonesCase{"Terminated",
                  QStringLiteral("1"),
                  MidCallSession::kStatusTerminated,
                  QStringLiteral("Invalid status: 8"),
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The status is looked at again as tones fall due, not just when the string is queued. With 1 sent
// and 2 and 3 waiting, the ended session makes the queue drop both and stop.
TEST_F(DtmfQueueTest, ASessionEndingMidQueueSendsNothingMore) {
    queue->sendDTMF(QStringLiteral("123"));
    clock.runDue();
    ASSERT_EQ(signals(), QStringList{QStringLiteral("1")});
    peer->status = MidCallSession::kStatusTerminated;
    clock.advance(10000);
    EXPECT_EQ(signals(), QStringList{QStringLiteral("1")});
    EXPECT_FALSE(queue->running());
    EXPECT_EQ(queue->pending(), 0u);

    // A session that is gone counts as ended; a queue dropped mid-wait leaves no timer.
    auto other = std::make_shared<MidCallPeer>(*ua);
    // orphan stays alive while its peer goes away before the first tone is due, so its timer has
    // to find the session missing and give up.
    auto orphan = std::make_unique<DtmfQueue>(clock, other);
    orphan->sendDTMF(QStringLiteral("45"));
    other.reset();
    clock.advance(1000);
    EXPECT_EQ(signals(), QStringList{QStringLiteral("1")});
    EXPECT_THROW(queue->sendDTMF(QStringLiteral("9")), InvalidStateError);
    // Other objects may have timers of their own, so the count is compared with this value and not
    // with zero.
    const std::size_t timers = clock.pendingCount();
    peer->status = MidCallSession::kStatusConfirmed;
    queue->sendDTMF(QStringLiteral("9"));
    queue.reset();
    EXPECT_EQ(clock.pendingCount(), timers);
    clock.advance(1000);
    EXPECT_EQ(signals(), QStringList{QStringLiteral("1")});
}

// The dialog goes away before the clock runs, while both tones are still queued. The throw from
// sending 1 must not escape through the clock's callback; it ends the queue, and 2 goes with it.
TEST_F(DtmfQueueTest, AToneThatCannotGoDropsTheRestOfTheQueue) {
    queue->sendDTMF(QStringLiteral("12"));
    peer->dialog.reset(); // sendRequest now throws
    clock.advance(5000);
    EXPECT_TRUE(signals().isEmpty());
    EXPECT_FALSE(queue->running());
    EXPECT_EQ(queue->pending(), 0u);
}

TEST_F(DtmfQueueTest, LogLinesNameNoTone) {
    // The capture starts before the first tone so that lines logged while queuing are caught too.
    // The duration of 30 is out of bounds, which takes the code through the adjustment to 70 as
    // well.
    LogCapture capture;
    queue->sendDTMF(QStringLiteral("9876"), timing(30));
    // At 30 + 500 = 530 ms apart, the four tones go at 0, 530, 1060 and 1590, so all are out by
    // now. The received tone and the answers that follow add the log lines of those paths.
    clock.advance(5000);
    EXPECT_EQ(bobSends(QStringLiteral("INFO"), {}, QStringLiteral("application/dtmf-relay"),
                       QStringLiteral("Signal=7\r\nDuration=100")),
              QStringLiteral("200 OK"));
    for (const QString& info : sentRequests(QStringLiteral("INFO")))
        bobAnswers(info, 200, QStringLiteral("OK"));
    for (const LogLine& line : capture.lines()) {
        if (!line.file.contains(QLatin1String("rtc_session"))) continue; // the wire's own lines
        EXPECT_FALSE(line.message.contains(QLatin1String("9876"))) << line.message.toStdString();
        EXPECT_FALSE(line.message.contains(QLatin1String("Signal"))) << line.message.toStdString();
    }
}

// ---------------------------------------------------------------------------
// One tone

using DtmfTest = MidCallTest;

// send takes exactly one upper-case tone. Lower case, strings of tones and the comma are the
// queue's business, which raises, splits and pauses, so here they are type errors, as is the empty
// string.
TEST_F(DtmfTest, SendRefusesWhatTheQueueWouldUpperCase) {
    auto dtmf = std::make_shared<DTMF>(peer);
    for (const QString& tone : {QStringLiteral("a"), QStringLiteral("12"), QStringLiteral(","), QString()}) {
        try {
            dtmf->send(tone);
            ADD_FAILURE() << "no TypeError for " << tone.toStdString();
        } catch (const TypeError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid tone: ") + tone);
        }
    }
    peer->status = 4;
    EXPECT_THROW(dtmf->send(QStringLiteral("1")), InvalidStateError);
    EXPECT_TRUE(sentRequests(QStringLiteral("INFO")).isEmpty());
}

// The outcome of the INFO: only a missing answer or a dead dialog touches the call.
struct OutcomeCase {
    const char* name;
    int code; // 0: no answer
    QString heard;
    int timeouts, dialogErrors;
};

class DtmfOutcomeTest : public MidCallTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(DtmfOutcomeTest, ReportsTheOutcomeOnTheToneAndItsHandlers) {
    const OutcomeCase& c = GetParam();
    QStringList heard, heardByHandlers;
    // The caller's own event manager, passed in the options, must hear the same outcome as
    // listeners on the tone itself. Two separate lists show a missing or doubled report on either
    // side.
    auto handlers = std::make_shared<EventManager>();
    handlers->on<EventSucceeded>(this,
                                 [&](const EventSucceeded&) { heardByHandlers << QStringLiteral("ok"); });
    handlers->on<EventCallFailed>(this, [&](const EventCallFailed& e) {
        heardByHandlers << QStringLiteral("failed %1 ").arg(*e.cause->status_code) + e.originator;
    });
    {
        auto dtmf = std::make_shared<DTMF>(peer);
        dtmf->on<EventSucceeded>(this, [&](const EventSucceeded&) { heard << QStringLiteral("ok"); });
        dtmf->on<EventCallFailed>(this, [&](const EventCallFailed& e) {
            heard << QStringLiteral("failed %1 ").arg(*e.cause->status_code) + e.originator;
        });
        DtmfOptions options;
        options.extraHeaders = {QStringLiteral("X-Tag: 1")};
        options.eventHandlers = handlers;
        dtmf->send(QStringLiteral("#"), options);
        EXPECT_EQ(dtmf->tone(), QStringLiteral("#"));
    } // the INFO's handlers keep the tone
    const QString info = sentRequests(QStringLiteral("INFO")).first();
    EXPECT_EQ(headerValue(info, QStringLiteral("X-Tag")), QStringLiteral("1"));
    // With no answer the request times out after 64 * T1, which at 500 ms is 32000 ms; the extra
    // millisecond steps past it.
    if (c.code)
        bobAnswers(info, c.code, QStringLiteral("Whatever"));
    else
        clock.advance(64 * 500 + 1);
    const QStringList expected = c.heard.isEmpty() ? QStringList{} : QStringList{c.heard};
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(heardByHandlers, expected);
    EXPECT_EQ(peer->timeouts, c.timeouts);
    EXPECT_EQ(peer->dialogErrors, c.dialogErrors);
}

// A refusal such as 486 or 501 concerns the tone alone: it is reported as failed with remote as
// originator, and the call's counters stay at zero. A 481 counts as a dialog error and a 408 or
// silence as a time-out, and then neither listener hears anything.
INSTANTIATE_TEST_SUITE_P(
    Table, DtmfOutcomeTest,
    ::testing::Values(OutcomeCase{"Success", 200, QStringLiteral("ok"), 0, 0},
                      OutcomeCase{"Refused", 486, QStringLiteral("failed 486 remote"), 0, 0},
                      OutcomeCase{"Unsupported", 501, QStringLiteral("failed 501 remote"), 0, 0},
                      OutcomeCase{"DialogGone", 481, {}, 0, 1},
                      // The transaction reports a 408 as a time-out.
                      OutcomeCase{"TimedOutAnswer", 408, {}, 1, 0}, OutcomeCase{"NoAnswer", 0, {}, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Received INFO

struct IncomingCase {
    const char* name;
    QString contentType;
    QString body;
    std::optional<QString> tone; // EventNewDTMF with this tone
    bool info;                   // EventNewInfo
};

class IncomingInfoTest : public MidCallTest, public ::testing::WithParamInterface<IncomingCase> {};

// The answer is 200 OK whatever the body holds; a tone that cannot be read is dropped without
// telling bob. Whether tone has a value decides if a DTMF event is expected.
TEST_P(IncomingInfoTest, AnswersTwoHundredAndAnnouncesWhatItCarries) {
    const IncomingCase& c = GetParam();
    EXPECT_EQ(bobSends(QStringLiteral("INFO"), {}, c.contentType, c.body), QStringLiteral("200 OK"));
    ASSERT_EQ(peer->newDTMFs.size(), c.tone ? 1u : 0u);
    if (c.tone) {
        EXPECT_EQ(peer->newDTMFs[0]->body(), c.body);
    }
    EXPECT_EQ(peer->newInfos.size(), c.info ? 1u : 0u);
}

TEST_F(MidCallTest, AReceivedToneIsReadFromTheFirstLine) {
    auto dtmf = std::make_shared<DTMF>(peer);
    auto request = parse<IncomingRequest>(bobRequest(QStringLiteral("INFO"), {},
                                                     QStringLiteral("application/dtmf-relay"),
                                                     QStringLiteral("Signal= 9 \r\nDuration=250")));
    dtmf->init_incoming(request);
    EXPECT_EQ(dtmf->tone(), QStringLiteral("9"));
    EXPECT_EQ(dtmf->request(), request);
}

// The content type, without its parameters, picks the path. A dtmf-relay body with a bad tone ends
// there and does not fall back to a general info event. Lower-case a is refused on receipt
// although the queue raises it when sending. Signal counts only on the first line, which a bare
// line feed ends as well as CRLF does.
INSTANTIATE_TEST_SUITE_P(
    Table, IncomingInfoTest,
    ::testing::Values(
        IncomingCase{"Hash", QStringLiteral("application/dtmf-relay"),
                     QStringLiteral("Signal=#\r\nDuration=100"), QStringLiteral("#"), false},
        IncomingCase{"SpacesAroundEquals", QStringLiteral("application/dtmf-relay"),
                     QStringLiteral("Signal = 5\nDuration=100"), QStringLiteral("5"), false},
        IncomingCase{"WithParameters", QStringLiteral("application/dtmf-relay;charset=utf-8"),
                     QStringLiteral("Signal=D"), QStringLiteral("D"), false},
        IncomingCase{"UnknownTone",
                     QStringLiteral("application/dtmf-relay"),
                     QStringLiteral("Signal=x\r\nDuration=100"),
                     {},
                     false},
        IncomingCase{"LowerCaseLetter",
                     QStringLiteral("application/dtmf-relay"),
                     QStringLiteral("Signal=a"),
                     {},
                     false},
        IncomingCase{"SignalNotFirst",
                     QStringLiteral("application/dtmf-relay"),
                     QStringLiteral("Duration=100\r\nSignal=1"),
                     {},
                     false},
        IncomingCase{"NoBody", QStringLiteral("application/dtmf-relay"), QString(), {}, false},
        IncomingCase{"OtherType", QStringLiteral("application/json"), QStringLiteral("{\"k\":1}"), {}, true},
        IncomingCase{"OtherTypeNoBody", QStringLiteral("text/plain"), QString(), {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Other INFO

TEST_F(MidCallTest, SendInfoCarriesItsTypeAndBodyAndARefusalKeepsTheCall) {
    QStringList heard;
    auto handlers = std::make_shared<EventManager>();
    handlers->on<EventCallFailed>(
        this, [&](const EventCallFailed& e) { heard << QString::number(*e.cause->status_code); });
    handlers->on<EventSucceeded>(this, [&](const EventSucceeded&) { heard << QStringLiteral("ok"); });
    Info::SendOptions options;
    options.eventHandlers = handlers;
    sendInfo(peer, QStringLiteral("application/json"), QStringLiteral("{\"a\":1}"), options);
    sendInfo(peer, QStringLiteral("text/plain"), QStringLiteral("hello"), options);
    const QStringList infos = sentRequests(QStringLiteral("INFO"));
    ASSERT_EQ(infos.size(), 2);
    EXPECT_EQ(headerValue(infos[0], QStringLiteral("Content-Type")), QStringLiteral("application/json"));
    EXPECT_EQ(bodyOf(infos[0]), QStringLiteral("{\"a\":1}"));
    bobAnswers(infos[0], 415, QStringLiteral("Unsupported Media Type"));
    bobAnswers(infos[1], 200, QStringLiteral("OK"));
    EXPECT_EQ(heard, (QStringList{QStringLiteral("415"), QStringLiteral("ok")}));
    // The 415 reached the handlers only; none of the counters that stand for trouble with the call
    // moved.
    EXPECT_EQ(peer->dialogErrors + peer->timeouts + peer->transportErrors, 0);

    // An empty type is refused, and so is one with a line break, which would otherwise put a
    // second header field into the request. The final count is still two, so the refused calls
    // sent nothing.
    EXPECT_THROW(sendInfo(peer, QString(), QStringLiteral("x")), TypeError);
    EXPECT_THROW(sendInfo(peer, QStringLiteral("text/plain\r\nX-Evil: 1"), QStringLiteral("x")), TypeError);
    peer->status = MidCallSession::kStatusTerminated;
    EXPECT_THROW(sendInfo(peer, QStringLiteral("text/plain"), QStringLiteral("x")), InvalidStateError);
    EXPECT_EQ(sentRequests(QStringLiteral("INFO")).size(), 2);
}

} // namespace
} // namespace calvoro::sip::testing
