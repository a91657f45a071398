/*
 * Drives RTCSession through calls by handing SIP text to a fake socket, then compares the SIP
 * lines it sends with the events its listeners record. An incoming call starts with ring() and
 * goes on through answer() and ack(); an outgoing one starts with dial() and goes on through
 * respond(). The media layer is a fake as well, so a test can hold back candidates, make one step
 * fail or check that tracks and connections are released. Timers and deferred steps run on the
 * test's clock, so advance() or runDue() has to come before a check on work left for a later turn.
 * Tables of cases cover variants that share one course of events.
 */
#include "sip/rtc_session/rtc_session.h"

#include "sip/rtc_session/session_fixture.h"

#include "base/errors.h"
#include "sip/transaction/transaction_base.h"

namespace calvoro::sip::testing {
namespace {

// ---------------------------------------------------------------------------
// Incoming calls

TEST_F(SessionTest, IncomingCallRingsAnswersAndConfirms) {
    auto s = ring();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status(), RTCSession::STATUS_WAITING_FOR_ANSWER);
    // The whole list is compared, so a second 180 or any other extra response would fail here too.
    EXPECT_EQ(startLines(), (QStringList{"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing"}));
    EXPECT_EQ(header(lastWith("SIP/2.0 180"), "Contact"), ua->contact().toString());
    EXPECT_EQ(s->id(), kCallId + "f1");

    answer(s);
    const QString ok = lastWith("SIP/2.0 200");
    ASSERT_FALSE(ok.isEmpty());
    EXPECT_EQ(header(ok, "Contact"), ua->contact().toString());
    EXPECT_TRUE(bodyOf(ok).contains("a=fingerprint:sha-256")) << ok.toStdString();
    EXPECT_TRUE(bodyOf(ok).contains("a=candidate:")) << ok.toStdString();
    EXPECT_EQ(s->status(), RTCSession::STATUS_WAITING_FOR_ACK);
    // The offer was applied before the answer was made, and the microphone was added.
    auto pc = factory.last();
    ASSERT_TRUE(pc);
    EXPECT_EQ(pc->calls().mid(0, 3),
              (QStringList{"addTrack(audio)", "setRemoteDescription(offer)", "createAnswer"}));

    ack();
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
    // This list is also compared whole: an event that is missing, doubled or out of order fails.
    // The last entry, confirmed, belongs to the ACK; the status was still WAITING_FOR_ACK before
    // it.
    EXPECT_EQ(record().events, (QStringList{"progress", "stream:local", "stream:remote", "connecting",
                                            "accepted", "confirmed"}));
}

TEST_F(SessionTest, ByeEndsAConfirmedCallAndReleasesEverything) {
    auto s = confirmedIncoming();
    auto pc = factory.last();
    std::weak_ptr<RTCSession> weak = s;
    // The test gives up its own pointers first. Otherwise the expiry checks at the end would find
    // the session and the connection held by the test itself.
    s.reset();
    pc.reset();

    socket->receive(callerRequest("BYE", 2));
    EXPECT_EQ(startLines().last(), "SIP/2.0 200 OK");
    EXPECT_EQ(record().events.last(), "ended");
    EXPECT_EQ(record().originator, "remote");
    EXPECT_EQ(record().cause, ErrorCause(200, QStringLiteral("Terminated"), QStringLiteral("BYE Received")));
    // The end listeners ran before the agent forgot the session, which was TERMINATED.
    EXPECT_EQ(record().statusAtEnd, RTCSession::STATUS_TERMINATED);
    EXPECT_EQ(record().registeredAtEnd, 1u);

    // The release is checked after the due turns have run. While the end listeners ran, the
    // session was still counted, as registeredAtEnd shows.
    clock.runDue();
    EXPECT_EQ(ua->sessionCount(), 0u);
    EXPECT_EQ(ua->dialogCount(), 0u);
    EXPECT_TRUE(factory.made().back().expired());
    ASSERT_EQ(media.tracks().size(), 1u);
    // Two different demands: the track must have been stopped, not merely let go, while the stream
    // must have no owner left.
    EXPECT_TRUE(media.tracks()[0]->stopped());
    EXPECT_TRUE(media.streams()[0].expired());
    EXPECT_TRUE(weak.expired());
}

// The 415 table: only exactly "application/sdp" is taken.
struct ContentTypeCase {
    // Becomes the last part of the test's name, so it must be unique in its table and hold nothing
    // but letters, digits and underscores, as GoogleTest demands. The same goes for the name field
    // of the other case types.
    const char* name;
    QString contentType;
    QString answer;
};
class SessionContentTypeTest : public SessionTest, public ::testing::WithParamInterface<ContentTypeCase> {};

TEST_P(SessionContentTypeTest, AnInviteBodyMustBeExactlySdp) {
    Invite invite;
    invite.contentType = GetParam().contentType;
    ring(invite);
    // Only the last line is compared, so the check holds whether or not a 100 Trying went out
    // before the final reply.
    EXPECT_EQ(startLines().last(), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(Table, SessionContentTypeTest,
                         ::testing::Values(ContentTypeCase{"Sdp", "application/sdp", "SIP/2.0 180 Ringing"},
                                           ContentTypeCase{"WithCharset", "application/sdp;charset=utf-8",
                                                           "SIP/2.0 415 Unsupported Media Type"},
                                           ContentTypeCase{"Text", "text/plain",
                                                           "SIP/2.0 415 Unsupported Media Type"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, InviteWithoutContactIsRefused) {
    Invite invite;
    invite.contact = false;
    start();
    // The INVITE goes in directly instead of through ring(), because no ringing session is
    // expected from it.
    socket->receive(inviteText(invite));
    EXPECT_EQ(startLines().last(), "SIP/2.0 500 Missing Contact header field");
    // The refusal must leave no trace: no event record, and after the due turns neither a session
    // nor a dialog registered with the agent.
    EXPECT_TRUE(records.empty());
    clock.runDue();
    EXPECT_EQ(ua->sessionCount(), 0u);
    EXPECT_EQ(ua->dialogCount(), 0u);
}

TEST_F(SessionTest, LateSdpOffersInTheOkAndTakesTheAnswerFromTheAck) {
    Invite invite;
    // An INVITE without a body carries no offer, so the roles turn round: the 200 has to offer and
    // the caller's answer can only come with the ACK.
    invite.body.reset();
    auto s = ring(invite);
    answer(s, CallOptions{});
    const QString ok = lastWith("SIP/2.0 200");
    // actpass is the value an offerer sends; an answerer has to choose active or passive. Finding
    // it here shows that the body is an offer.
    EXPECT_TRUE(bodyOf(ok).contains("a=setup:actpass")) << "the 200 carries an offer";
    ack(answerSdp());
    clock.runDue();
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
    auto pc = factory.last();
    // applied() keeps the descriptions in the order they were set. The last one must be remote, so
    // local is false, and of type answer: that is the body of the ACK.
    EXPECT_EQ(pc->applied().back().local, false);
    EXPECT_EQ(pc->applied().back().description.type, "answer");
}

TEST_F(SessionTest, LateSdpAckWithoutBodyEndsWithABye) {
    Invite invite;
    invite.body.reset();
    auto s = ring(invite);
    answer(s, CallOptions{});
    ack();
    const QString bye = lastWith("BYE ");
    ASSERT_FALSE(bye.isEmpty());
    // The two texts differ on purpose of the checks: the BYE carries the standard phrase for 400,
    // while the cause given to the listeners names the missing SDP.
    EXPECT_EQ(header(bye, "Reason"), "SIP ;cause=400; text=\"Bad Request\"");
    EXPECT_EQ(record().events.last(), "ended");
    EXPECT_EQ(record().cause->status_code, 400);
    EXPECT_EQ(record().cause->cause, "Missing SDP");
}

// ---------------------------------------------------------------------------
// Timers

// The 200 is repeated from T1, doubling up to T2 (4 s), and without an ACK the call
// ends at 64 * T1, both following the agent's T1.
struct AckTimers {
    const char* name;
    int t1Ms;
    // Milliseconds after the first 200, which is not itself in the list.
    QList<qint64> repeats; // within the first 20 s
    // 64 * t1Ms: 32000 for a T1 of 500, 6400 for a T1 of 100.
    qint64 noAckEndMs;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of the bytes of the struct. It has to stay in the namespace of AckTimers to be found.
void PrintTo(const AckTimers& timers, std::ostream* out) {
    *out << timers.name;
}

class SessionAckTimersTest : public SessionTest, public ::testing::WithParamInterface<AckTimers> {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // Assigned after the base set-up, so that set-up cannot overwrite it, and before the test
        // body starts a call that depends on it.
        t1Ms = GetParam().t1Ms;
    }
};

TEST_P(SessionAckTimersTest, TheOkIsRepeatedUntilTheAckWithOnlyTheContactLine) {
    auto s = ring();
    CallOptions options;
    options.extraHeaders = {QStringLiteral("X-Answered-By: test")};
    s->answer(options);
    // Lets the answer be made and the first 200 go out before t0 is read, so the times below count
    // from that 200.
    clock.runDue();
    const qint64 t0 = clock.now();
    ASSERT_EQ(sentWith("SIP/2.0 200").size(), 1);
    EXPECT_EQ(header(lastWith("SIP/2.0 200"), "X-Answered-By"), "test");

    QList<qint64> times;
    // The first 200 is already out, so only a count above one is a repeat.
    qsizetype seen = 1;
    // For a T1 of 500 the bound is 20000, just past the repeat at 19500. For a T1 of 100 it is
    // 6400 - 100 = 6300: the last step lands on the repeat due at 6300 and the loop stops before
    // the call would end at 6400.
    while (clock.now() - t0 < std::min<qint64>(20000, GetParam().noAckEndMs - 100)) {
        // Every expected time is a multiple of 100, so steps of this size read each repeat at its
        // exact moment. A finer table would need a finer step.
        clock.advance(100);
        const auto oks = sentWith("SIP/2.0 200");
        if (oks.size() > seen) {
            times << clock.now() - t0;
            // The extra header belongs to the first 200 alone; a repeat is rebuilt with the
            // Contact line and without the headers given to answer().
            EXPECT_TRUE(header(oks.last(), "X-Answered-By").isEmpty());
            EXPECT_EQ(header(oks.last(), "Contact"), ua->contact().toString());
            seen = oks.size();
        }
    }
    EXPECT_EQ(times, GetParam().repeats);
    ack();
    // Eight seconds are twice the longest gap between repeats, so a repeat timer that outlived the
    // ACK would show itself here.
    clock.advance(8000);
    EXPECT_EQ(sentWith("SIP/2.0 200").size(), seen);
}

TEST_P(SessionAckTimersTest, NoAckSendsByeAndEnds) {
    auto s = ring();
    answer(s);
    // Stops one millisecond short of the limit and then takes the last one, which pins the end to
    // the exact moment rather than to a range.
    clock.advance(GetParam().noAckEndMs - 1);
    EXPECT_TRUE(sentWith("BYE ").isEmpty());
    EXPECT_EQ(s->status(), RTCSession::STATUS_WAITING_FOR_ACK);
    clock.advance(1);
    EXPECT_EQ(sentWith("BYE ").size(), 1);
    EXPECT_EQ(record().events.last(), "ended");
    // The end is laid to the remote side, whose ACK did not come, although it is this side that
    // sends the BYE.
    EXPECT_EQ(record().originator, "remote");
    EXPECT_EQ(record().cause, ErrorCause(408, QStringLiteral("No ACK"),
                                         QStringLiteral("no ACK received, terminating the session")));
}

// With a T1 of 100 the gaps are 100, 200, 400, 800, 1600 and 3200, which add up to 100, 300, 700,
// 1500, 3100 and 6300. With 500 they are 500, 1000, 2000 and then 4000 each time, so after 7500
// the repeats come at 11500, 15500 and 19500.
INSTANTIATE_TEST_SUITE_P(
    T1, SessionAckTimersTest,
    ::testing::Values(AckTimers{"Default500", 500, {500, 1500, 3500, 7500, 11500, 15500, 19500}, 32000},
                      AckTimers{"Lowered100", 100, {100, 300, 700, 1500, 3100, 6300}, 6400}),
    [](const ::testing::TestParamInfo<AckTimers>& info) { return std::string(info.param.name); });

TEST_F(SessionTest, NoAnswerFailsAt60Seconds) {
    auto s = ring();
    clock.advance(59999);
    EXPECT_EQ(s->status(), RTCSession::STATUS_WAITING_FOR_ANSWER);
    clock.advance(1);
    EXPECT_EQ(startLines().last(), "SIP/2.0 408 Request Timeout");
    EXPECT_EQ(record().events, (QStringList{"progress", "failed_", "failed"}));
    // The no-answer limit counts as a local failure, unlike the limit set by the caller's Expires
    // header, which is reported with the originator system.
    EXPECT_EQ(record().originator, "local");
    EXPECT_EQ(record().cause, ErrorCause(408, QStringLiteral("No Answer"), QStringLiteral("No Answer")));
}

struct ExpiresCase {
    const char* name;
    // The header value as it goes on the wire, usable or not.
    QString value;
    std::optional<qint64> failsAt; // ms after the INVITE; none: ignored
};
class SessionExpiresTest : public SessionTest, public ::testing::WithParamInterface<ExpiresCase> {};

TEST_P(SessionExpiresTest, TheInvitesExpiresEndsTheRinging) {
    Invite invite;
    invite.extra = {QStringLiteral("Expires: ") + GetParam().value};
    auto s = ring(invite);
    ASSERT_TRUE(s);
    // Index 1 follows the 100. The call rings even with an Expires of 0, whose timer runs out at
    // once.
    EXPECT_EQ(startLines().at(1), "SIP/2.0 180 Ringing");
    if (!GetParam().failsAt) {
        // A value that is not a whole number of seconds sets no timer at all, rather than one with
        // a rounded or default delay.
        EXPECT_EQ(s->timers().expiresTimer, kNoTimer);
        // Thirty seconds stay well below the 60 s no-answer limit, so only an Expires timer could
        // have ended the ringing by now.
        clock.advance(30000);
        EXPECT_EQ(s->status(), RTCSession::STATUS_WAITING_FOR_ANSWER);
        return;
    }
    // For 5000 the clock goes to 4999, where the call must still ring, and then one step further.
    // Zero has no earlier moment to look at, so runDue() alone has to bring the end.
    if (*GetParam().failsAt > 0) clock.advance(*GetParam().failsAt - 1);
    clock.runDue();
    if (*GetParam().failsAt > 0) {
        EXPECT_EQ(s->status(), RTCSession::STATUS_WAITING_FOR_ANSWER);
        clock.advance(1);
    }
    EXPECT_EQ(startLines().last(), "SIP/2.0 487 Request Terminated");
    EXPECT_EQ(record().originator, "system");
    EXPECT_EQ(record().cause, ErrorCause(487, QStringLiteral("Expires"), QStringLiteral("Timeout")));
}

INSTANTIATE_TEST_SUITE_P(Table, SessionExpiresTest,
                         ::testing::Values(ExpiresCase{"Zero", "0", 0}, ExpiresCase{"FiveSeconds", "5", 5000},
                                           ExpiresCase{"Fraction", "1.5", std::nullopt},
                                           ExpiresCase{"Text", "soon", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// A timer due while the session closes finds it closing and does nothing: here the
// no-answer timer, due at the turn on which a rejection closes the session.
TEST_F(SessionTest, ATimerFiringDuringCloseDoesNothing) {
    start();
    // Declared before the callback that captures it by reference, and filled by ring() long before
    // that callback runs.
    std::shared_ptr<RTCSession> s;
    // Started before the INVITE, so at 60 s it runs before the session's own timer.
    clock.setTimeout(60000, [&] {
        RTCSession::TerminateOptions options;
        options.status_code = 486;
        s->terminate(options);
    });
    s = ring();
    clock.advance(60000);
    // Both timers fall due at 60000 ms. A single failure with 486 and no 408 shows that the second
    // one changed nothing. count() compares whole strings, so failed_ is not included.
    EXPECT_EQ(record().events.count("failed"), 1);
    EXPECT_EQ(record().cause->status_code, 486);
    EXPECT_TRUE(sentWith("SIP/2.0 408").isEmpty());
}

// The moment the offer goes out, by how candidates and gathering arrive.
struct GatheringCase {
    const char* name;
    QList<qint64> candidatesAt; // ms after the request began
    std::optional<qint64> completeAt;
    std::optional<qint64> inviteAt; // none: the call fails at 10 s
};
class SessionGatheringTest : public SessionTest, public ::testing::WithParamInterface<GatheringCase> {};

TEST_P(SessionGatheringTest, TheOfferGoesOutAfterTheFirstCandidateOrTheEndOfGathering) {
    // In manual mode the fake reports no candidate and no end of gathering by itself; the loop
    // below feeds them at the table's times.
    factory.gatherMode = FakePeerConnection::GatherMode::Manual;
    auto s = dial();
    auto pc = factory.last();
    ASSERT_TRUE(pc);
    ASSERT_TRUE(pc->localDescription()) << "the offer is set";
    // The table's times count from here, with the offer already set as the local description.
    const qint64 t0 = clock.now();
    std::optional<qint64> sentAt;
    // The bound lies beyond the 10 s limit, so a call that never gets a candidate has time to fail
    // before the loop gives up.
    while (clock.now() - t0 < 12000 && !sentAt) {
        const qint64 t = clock.now() - t0;
        // Within one millisecond the order is: feed the events due at t, run the clock's work,
        // then look for the INVITE. An INVITE sent because of an event at t is therefore recorded
        // as t and not as t + 1.
        if (GetParam().candidatesAt.contains(t)) pc->addCandidate();
        // An empty completeAt is equal to no t, so in those cases gathering never ends.
        if (GetParam().completeAt == t) pc->completeGathering();
        clock.runDue();
        if (!sentWith("INVITE ").isEmpty())
            sentAt = clock.now() - t0;
        else
            clock.advance(1);
    }
    // Two empty optionals compare equal, so this line also checks that no INVITE went out in the
    // failing case.
    EXPECT_EQ(sentAt, GetParam().inviteAt);
    if (GetParam().inviteAt) {
        const QString invite = lastWith("INVITE ");
        const auto& at = GetParam().candidatesAt;
        // Candidates that arrived up to the moment of sending must all be in the offer. With
        // candidates at 100 and 300 and the INVITE at 600 that makes two lines; with the end of
        // gathering at 40 and no candidate it makes none.
        EXPECT_EQ(bodyOf(invite).count("a=candidate:"),
                  std::count_if(at.begin(), at.end(), [&](qint64 t) { return t <= *GetParam().inviteAt; }));
    } else {
        EXPECT_EQ(record().events.last(), "failed");
        EXPECT_EQ(record().cause,
                  ErrorCause(500, QStringLiteral("WebRTC Error"), QStringLiteral("Can't create local SDP")));
    }
}

// The wait is 500 ms from the first candidate, not from the latest: 100 + 500 = 600, although
// another came at 300. The end of gathering cuts it short, as at 250. The 10 s limit applies to
// the wait for the first candidate only, so one at 9900 still gives an INVITE at 10400.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionGatheringTest,
    ::testing::Values(GatheringCase{"FirstCandidatePlus500", {100, 300}, std::nullopt, 600},
                      GatheringCase{"CompleteBefore500", {100}, 250, 250},
                      GatheringCase{"CompleteWithoutCandidates", {}, 40, 40},
                      GatheringCase{"NothingWithin10s", {}, std::nullopt, std::nullopt},
                      GatheringCase{"CandidateJustBeforeTheBound", {9900}, std::nullopt, 10400}),
    [](const auto& info) { return std::string(info.param.name); });

// The end of gathering may be reported before the local description is confirmed:
// the description is taken once it is set.
TEST_F(SessionTest, GatheringThatEndsBeforeTheLocalDescriptionIsSetStillGivesTheOffer) {
    factory.gatherMode = FakePeerConnection::GatherMode::Manual;
    factory.gatheringBeforeLocalResult = true;
    auto s = dial();
    const QString invite = lastWith("INVITE ");
    ASSERT_FALSE(invite.isEmpty());
    // This line shows that the offer was read after gathering had ended, even though the end was
    // reported early.
    EXPECT_TRUE(bodyOf(invite).contains("a=end-of-candidates"));
    EXPECT_EQ(s->status(), RTCSession::STATUS_INVITE_SENT);
}

TEST_F(SessionTest, AnAnswerWithoutCandidatesFor10sFailsAndReplies500) {
    factory.gatherMode = FakePeerConnection::GatherMode::Manual;
    auto s = ring();
    std::optional<QString> error;
    // Kept apart from error, which is empty before the callback runs and could be empty after it
    // as well.
    bool done = false;
    CallOptions options;
    options.mediaConstraints = QVariantMap{{QStringLiteral("audio"), true}};
    s->answer(options, [&](const std::optional<QString>& e) {
        done = true;
        error = e;
    });
    // The 10 s limit for the first candidate holds for an answer as it does for an offer: nothing
    // happens at 9999 ms, and the failure comes at 10000.
    clock.advance(9999);
    EXPECT_FALSE(done);
    clock.advance(1);
    EXPECT_TRUE(done);
    EXPECT_EQ(startLines().last(), "SIP/2.0 500 Server Internal Error");
    EXPECT_EQ(record().cause->status_code, 500);
    EXPECT_EQ(record().cause->cause, "WebRTC Error");
}

// ---------------------------------------------------------------------------
// answer() failing after ANSWERED

// Once answer() has set ANSWERED, a step that fails without a report of its own
// replies 500 and fails the session; answer() still tells its caller.
TEST_F(SessionTest, NoPeerConnectionAfterAnsweredReplies500) {
    auto s = ring();
    // Set after ring(), so the failure strikes the connection that answer() asks for.
    factory.failCreation = QStringLiteral("TypeError");
    std::optional<QString> error;
    CallOptions options;
    options.mediaConstraints = QVariantMap{{QStringLiteral("audio"), true}};
    s->answer(options, [&](const std::optional<QString>& e) { error = e; });
    clock.runDue();
    EXPECT_TRUE(error.has_value());
    EXPECT_EQ(startLines().last(), "SIP/2.0 500 Server Internal Error");
    // Both the caller of answer() and the listeners hear of the failure, but the listeners must
    // hear of it once.
    EXPECT_EQ(record().events.count("failed"), 1);
    EXPECT_EQ(record().originator, "local");
    EXPECT_EQ(record().cause->status_code, 500);
    EXPECT_EQ(record().cause->cause, "WebRTC Error");
}

// The steps of the media layer failing, each on a fresh call.
struct MediaStepCase {
    const char* name;
    FakeStep step;
    QString answer;
    ErrorCause cause;
};
class SessionMediaStepTest : public SessionTest, public ::testing::WithParamInterface<MediaStepCase> {};

TEST_P(SessionMediaStepTest, AFailingMediaStepEndsTheAnswerWithItsResponse) {
    auto s = ring();
    // The fake makes each connection on a later turn: script it as soon as it exists.
    std::optional<QString> error;
    CallOptions options;
    options.mediaConstraints = QVariantMap{{QStringLiteral("audio"), true}};
    s->answer(options, [&](const std::optional<QString>& e) { error = e; });
    ASSERT_TRUE(factory.last());
    // Has to come before runDue(), which carries the answer on to the scripted step.
    factory.last()->failStep(GetParam().step);
    clock.runDue();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(startLines().last(), GetParam().answer);
    EXPECT_EQ(record().events.count("failed"), 1);
    // Only the code and the cause are compared, because the table gives no reason phrase.
    EXPECT_EQ(record().cause->status_code, GetParam().cause.status_code);
    EXPECT_EQ(record().cause->cause, GetParam().cause.cause);
    clock.runDue();
    EXPECT_EQ(ua->sessionCount(), 0u);
}

// A remote offer that cannot be applied is answered with 488, as the fault lies in what the caller
// sent. Failures in making or setting this side's own answer give 500. The listeners get the same
// cause text in all three cases.
INSTANTIATE_TEST_SUITE_P(Table, SessionMediaStepTest,
                         ::testing::Values(MediaStepCase{"RemoteOffer", FakeStep::SetRemoteDescription,
                                                         "SIP/2.0 488 Not Acceptable Here",
                                                         ErrorCause(488, QStringLiteral("WebRTC Error"))},
                                           MediaStepCase{"CreateAnswer", FakeStep::CreateAnswer,
                                                         "SIP/2.0 500 Server Internal Error",
                                                         ErrorCause(500, QStringLiteral("WebRTC Error"))},
                                           MediaStepCase{"LocalAnswer", FakeStep::SetLocalDescription,
                                                         "SIP/2.0 500 Server Internal Error",
                                                         ErrorCause(500, QStringLiteral("WebRTC Error"))}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, RefusedMicrophoneReplies480) {
    auto s = ring();
    media.failWith = QStringLiteral("NotAllowedError");
    std::optional<QString> error;
    CallOptions options;
    options.mediaConstraints = QVariantMap{{QStringLiteral("audio"), true}};
    s->answer(options, [&](const std::optional<QString>& e) { error = e; });
    clock.runDue();
    // The caller of answer() learns which media call failed, while the listeners get the user's
    // refusal as the cause.
    EXPECT_EQ(error, QStringLiteral("InvalidStateError: getUserMedia() failed"));
    EXPECT_EQ(startLines().last(), "SIP/2.0 480 Temporarily Unavailable");
    EXPECT_EQ(record().cause, ErrorCause(480, QStringLiteral("User Denied Media Access"),
                                         QStringLiteral("User Denied Media Access")));
}

TEST_F(SessionTest, AnswerOutsideRingingRaises) {
    auto s = ring();
    answer(s);
    // The type of exception tells a wrong moment from a wrong direction: InvalidStateError for an
    // incoming call that is already answered, NotSupportedError for an outgoing call.
    EXPECT_THROW(s->answer(), InvalidStateError);
    auto out = dial();
    EXPECT_THROW(out->answer(), NotSupportedError);
}

// ---------------------------------------------------------------------------
// In-dialog requests of an incoming call, by status

struct InDialogCase {
    const char* name;
    QString method;
    bool confirmed; // else still ringing
    QStringList extra;
    // The start lines sent in reply, in order and joined with a vertical bar.
    QString answer;
};
class SessionInDialogTest : public SessionTest, public ::testing::WithParamInterface<InDialogCase> {};

TEST_P(SessionInDialogTest, RequestsInTheDialogAreAnsweredByStatus) {
    auto s = ring();
    if (GetParam().confirmed) {
        answer(s);
        ack();
    }
    const auto status = s->status();
    // Marks where the replies begin, so that the 100, 180 and 200 of the call's set-up stay out of
    // the comparison.
    const qsizetype before = socket->sent.size();
    socket->receive(callerRequest(GetParam().method, 5, {}, GetParam().extra));
    // Read without running the clock, so only the immediate replies count. This is why a re-INVITE
    // on a confirmed call shows a 100 and nothing more.
    EXPECT_EQ(startLines(before).join("|"), GetParam().answer);
    if (GetParam().method != "BYE") {
        // A request that is answered or refused must leave the session's status as it was; a BYE
        // is left out because it ends the session.
        EXPECT_EQ(s->status(), status);
    }
}

// The rows also fix which check comes first. REFER and NOTIFY come without extra headers and get
// 403 while ringing but 400 once confirmed, so their status check precedes the check of their
// contents. INFO without a type gets 415 in both states, so there the type is checked before the
// status.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionInDialogTest,
    ::testing::Values(
        // The 200 with the session's offer follows once the offer is made.
        InDialogCase{"ReinviteConfirmed", "INVITE", true, {}, "SIP/2.0 100 Trying"},
        InDialogCase{"ReinviteRinging", "INVITE", false, {}, "SIP/2.0 100 Trying|SIP/2.0 403 Wrong Status"},
        InDialogCase{"UpdateConfirmed", "UPDATE", true, {}, "SIP/2.0 200 OK"},
        InDialogCase{"UpdateRinging", "UPDATE", false, {}, "SIP/2.0 403 Wrong Status"},
        InDialogCase{
            "InfoWithType", "INFO", true, {"Content-Type: application/dtmf-relay"}, "SIP/2.0 200 OK"},
        InDialogCase{"InfoWithoutType", "INFO", true, {}, "SIP/2.0 415 Unsupported Media Type"},
        InDialogCase{"InfoRingingWithoutType", "INFO", false, {}, "SIP/2.0 415 Unsupported Media Type"},
        InDialogCase{"ReferConfirmed", "REFER", true, {}, "SIP/2.0 400 Bad Request"},
        InDialogCase{"ReferRinging", "REFER", false, {}, "SIP/2.0 403 Wrong Status"},
        InDialogCase{"NotifyConfirmed", "NOTIFY", true, {}, "SIP/2.0 400 Bad Request"},
        InDialogCase{"NotifyRinging", "NOTIFY", false, {}, "SIP/2.0 403 Wrong Status"},
        InDialogCase{"Options", "OPTIONS", true, {}, "SIP/2.0 200 OK"},
        InDialogCase{"Message", "PUBLISH", true, {}, "SIP/2.0 501 Not Implemented"}),
    [](const auto& info) { return std::string(info.param.name); });

// The caller gives up with a BYE on the early dialog: as a CANCEL would.
TEST_F(SessionTest, EarlyByeIsAnsweredAndCancelsTheCall) {
    auto s = ring();
    const qsizetype before = socket->sent.size();
    socket->receive(callerRequest("BYE", 2));
    // Two transactions are open here: the BYE gets its own 200, and the INVITE, still without a
    // final response, gets the 487.
    EXPECT_EQ(startLines(before), (QStringList{"SIP/2.0 200 OK", "SIP/2.0 487 Request Terminated"}));
    EXPECT_EQ(record().events.last(), "failed");
    EXPECT_EQ(record().originator, "remote");
    EXPECT_EQ(record().cause->status_code, 487);
    EXPECT_EQ(record().cause->cause, "Canceled");
}

TEST_F(SessionTest, CancelOfARingingCall) {
    auto s = ring();
    const qsizetype before = socket->sent.size();
    QByteArray cancel = inviteText(Invite{});
    // The CANCEL is made from the INVITE's own text because it has to match that request: same
    // branch, same Call-ID and same CSeq number, with only the method changed in the request line
    // and in CSeq.
    cancel.replace("INVITE sip:", "CANCEL sip:").replace("CSeq: 1 INVITE", "CSeq: 1 CANCEL");
    // Cuts everything from Content-Type on, body included, and closes the headers with a length of
    // zero. This relies on the headers that the CANCEL needs standing before Content-Type.
    cancel = cancel.left(cancel.indexOf("Content-Type")) + "Content-Length: 0\r\n\r\n";
    socket->receive(cancel);
    EXPECT_EQ(startLines(before), (QStringList{"SIP/2.0 200 OK", "SIP/2.0 487 Request Terminated"}));
    EXPECT_EQ(record().originator, "remote");
    EXPECT_EQ(record().cause->status_code, 487);
    EXPECT_EQ(record().cause->cause, "Canceled");
}

// ---------------------------------------------------------------------------
// terminate() by status

TEST_F(SessionTest, TerminateRejectsARingingCall) {
    auto s = ring();
    RTCSession::TerminateOptions options;
    options.status_code = 603;
    s->terminate(options);
    EXPECT_EQ(startLines().last(), "SIP/2.0 603 Decline");
    // The cause Rejected comes with no reason phrase; the phrase Decline appears only in the
    // response.
    EXPECT_EQ(record().cause, ErrorCause(603, QStringLiteral("Rejected"), std::nullopt));
    // The first terminate() has already ended the session, so a second call is an error and not a
    // silent repeat.
    EXPECT_THROW(s->terminate(), InvalidStateError);
}

TEST_F(SessionTest, TerminateRejectsWith480ByDefaultAndRefusesA2xxCode) {
    auto s = ring();
    RTCSession::TerminateOptions bad;
    bad.status_code = 200;
    // A 2xx would accept the call instead of rejecting it. The exception must come before anything
    // is changed: the call goes on ringing and the terminate() below still works.
    EXPECT_THROW(s->terminate(bad), InvalidStateError);
    EXPECT_EQ(s->status(), RTCSession::STATUS_WAITING_FOR_ANSWER);
    s->terminate();
    EXPECT_EQ(startLines().last(), "SIP/2.0 480 Temporarily Unavailable");
}

TEST_F(SessionTest, TerminateAConfirmedCallSendsByeWithItsReason) {
    auto s = confirmedIncoming();
    RTCSession::TerminateOptions options;
    options.status_code = 603;
    s->terminate(options);
    const QString bye = lastWith("BYE ");
    // Only the code was given in the options; the text Decline is filled in from it.
    EXPECT_EQ(header(bye, "Reason"), "SIP ;cause=603; text=\"Decline\"");
    EXPECT_EQ(record().events.last(), "ended");
    EXPECT_EQ(record().originator, "local");
}

TEST_F(SessionTest, TerminateWithoutCodeSendsByeWithoutReason) {
    auto s = confirmedOutgoing();
    s->terminate();
    const QString bye = lastWith("BYE ");
    ASSERT_FALSE(bye.isEmpty());
    // Without a code the BYE says nothing about a reason, while the listeners still get a cause
    // with status 200.
    EXPECT_TRUE(header(bye, "Reason").isEmpty());
    EXPECT_EQ(record().cause,
              ErrorCause(200, QStringLiteral("Terminated"), QStringLiteral("Terminated by local")));
}

// Terminated while the 200 waits for its ACK: the end is reported at once, and one
// BYE goes out, at the ACK or when the INVITE's transaction ends.
struct ByeBeforeAckCase {
    const char* name;
    // When false, the caller stays silent and the BYE has to wait for the INVITE's transaction to
    // end.
    bool ackComes;
};
class SessionByeBeforeAckTest : public SessionTest, public ::testing::WithParamInterface<ByeBeforeAckCase> {};

TEST_P(SessionByeBeforeAckTest, ExactlyOneByeWhenTerminatedBeforeTheAck) {
    auto s = ring();
    answer(s);
    s->terminate();
    EXPECT_EQ(record().events.last(), "ended");
    EXPECT_TRUE(sentWith("BYE ").isEmpty());
    clock.runDue();
    EXPECT_EQ(ua->sessionCount(), 0u);
    EXPECT_EQ(ua->dialogCount(), 1u) << "the dialog stays for the BYE";
    std::weak_ptr<RTCSession> weak = s;
    s.reset();
    EXPECT_TRUE(weak.expired()) << "the kept dialog does not need the session";
    if (GetParam().ackComes) {
        // With a T1 of 500 ms, repeats of the 200 would fall at 500 and 1500 ms, so two seconds
        // are enough for the last check to notice them.
        clock.advance(2000);
        ack();
        EXPECT_EQ(sentWith("BYE ").size(), 1);
    }
    // Forty seconds exceed 64 * T1 = 32 s for a T1 of 500 ms. Without an ACK the BYE goes out
    // during this wait; with one, a second BYE would show up here.
    clock.advance(40000);
    EXPECT_EQ(sentWith("BYE ").size(), 1);
    EXPECT_EQ(ua->dialogCount(), 0u);
    EXPECT_EQ(sentWith("SIP/2.0 200").size(), 1) << "no 200 repeated after the end";
}

INSTANTIATE_TEST_SUITE_P(Table, SessionByeBeforeAckTest,
                         ::testing::Values(ByeBeforeAckCase{"AtTheAck", true},
                                           ByeBeforeAckCase{"WhenTheTransactionEnds", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Outgoing calls

TEST_F(SessionTest, OutgoingCallRingsAndConfirms) {
    auto s = dial();
    const QString invite = lastWith("INVITE ");
    ASSERT_FALSE(invite.isEmpty());
    EXPECT_EQ(header(invite, "Content-Type"), "application/sdp");
    EXPECT_EQ(header(invite, "Session-Expires"), "90");
    EXPECT_EQ(header(invite, "Contact"), ua->contact().toString());
    EXPECT_TRUE(header(invite, "Contact").endsWith(";ob>"));
    EXPECT_TRUE(bodyOf(invite).contains("a=ice-ufrag:"));
    EXPECT_EQ(s->status(), RTCSession::STATUS_INVITE_SENT);

    respond(100, QStringLiteral("Trying"), QString());
    // A 100 is enough to leave INVITE_SENT, even though it makes no sound and no progress event.
    EXPECT_EQ(s->status(), RTCSession::STATUS_1XX_RECEIVED);
    respond(180, QStringLiteral("Ringing"), QString()); // without To tag: ring-back only
    EXPECT_EQ(hooks.ringBacks, 1);
    respond(180, QStringLiteral("Ringing"));
    EXPECT_EQ(hooks.ringBacks, 2);
    respond(200, QStringLiteral("OK"), QStringLiteral("callee1"), answerSdp());
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
    EXPECT_EQ(sentWith("ACK ").size(), 1);
    // Both 180 responses rang back, but there is a single progress180: the response without a To
    // tag gives no progress event.
    EXPECT_EQ(record().events, (QStringList{"stream:local", "connecting", "sending", "progress180",
                                            "stream:remote", "accepted", "confirmed"}));
    // The offer was renewed before the 2xx's answer was applied.
    auto pc = factory.last();
    EXPECT_EQ(pc->calls().filter("createOffer").size(), 2);
    EXPECT_EQ(pc->signalingState(), SignalingState::Stable);
}

TEST_F(SessionTest, EarlyMediaThenConfirmationOnThatDialog) {
    auto s = dial();
    respond(183, QStringLiteral("Session Progress"), QStringLiteral("callee1"), answerSdp());
    EXPECT_EQ(s->earlyDialogCount(), 1u);
    respond(200, QStringLiteral("OK"), QStringLiteral("callee1"), answerSdp());
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
    // The early dialog turns into the dialog of the call and does not stay beside a new one: none
    // is left early, and the agent counts one in all.
    EXPECT_EQ(s->earlyDialogCount(), 0u);
    EXPECT_EQ(ua->dialogCount(), 1u);
    auto pc = factory.last();
    EXPECT_EQ(pc->applied().size(), 4u) << "offer, early answer, renewed offer, answer";
}

TEST_F(SessionTest, RepeatedOkIsAcknowledgedAgain) {
    auto s = confirmedOutgoing();
    // A repeated 200 means that the callee has not seen the ACK. It must be acknowledged again,
    // and must not be taken for a new branch, which would be ended with a BYE.
    respond(200, QStringLiteral("OK"), QStringLiteral("callee1"), answerSdp());
    EXPECT_EQ(sentWith("ACK ").size(), 2);
    EXPECT_TRUE(sentWith("BYE ").isEmpty());
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
}

TEST_F(SessionTest, SecondOkFromAnotherBranchIsAckedAndByedOnItsOwnDialog) {
    auto s = confirmedOutgoing();
    // The different To tag marks an answer from another branch of a forked INVITE, which has a
    // dialog of its own. That dialog is acknowledged and then ended, while the one with callee1
    // carries on.
    respond(200, QStringLiteral("OK"), QStringLiteral("callee2"), answerSdp());
    ASSERT_EQ(sentWith("ACK ").size(), 2);
    ASSERT_EQ(sentWith("BYE ").size(), 1);
    EXPECT_TRUE(header(sentWith("ACK ").last(), "To").endsWith("tag=callee2"));
    EXPECT_TRUE(header(lastWith("BYE "), "To").endsWith("tag=callee2"));
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
    EXPECT_EQ(s->dialog()->id().remote_tag, "callee1");
    EXPECT_EQ(ua->dialogCount(), 1u);
    // Its repeat is acknowledged, not ended again.
    respond(200, QStringLiteral("OK"), QStringLiteral("callee2"), answerSdp());
    EXPECT_EQ(sentWith("ACK ").size(), 3);
    EXPECT_EQ(sentWith("BYE ").size(), 1);
    // The listeners hear nothing of the second branch: the last event is still the confirmation of
    // the first.
    EXPECT_EQ(record().events.last(), "confirmed");
}

TEST_F(SessionTest, FinalFailureReportsItsCodeAndPhrase) {
    auto s = dial();
    respond(486, QStringLiteral("Busy Here"));
    EXPECT_EQ(record().events.last(), "failed");
    EXPECT_EQ(record().originator, "remote");
    // The cause Busy is chosen from the code, while the reason phrase is taken from the response
    // as received.
    EXPECT_EQ(record().cause, ErrorCause(486, QStringLiteral("Busy"), QStringLiteral("Busy Here")));
    EXPECT_EQ(sentWith("ACK ").size(), 1) << "the transaction acknowledges the failure";
}

TEST_F(SessionTest, OkWithoutSdpIsAcknowledgedAndEnded) {
    auto s = dial();
    std::weak_ptr<RTCSession> weak = s;
    // With the test's pointer gone, the session has to be kept alive elsewhere until the 200
    // comes, and nothing in the test delays its release afterwards.
    s.reset();
    respond(200, QStringLiteral("OK"), QStringLiteral("callee1"));
    EXPECT_EQ(sentWith("ACK ").size(), 1);
    ASSERT_EQ(sentWith("BYE ").size(), 1);
    // Here the BYE's text is the reason phrase of the cause, unlike the ACK without a body, where
    // the BYE says Bad Request.
    EXPECT_EQ(header(lastWith("BYE "), "Reason"), "SIP ;cause=400; text=\"Missing SDP\"");
    EXPECT_EQ(record().cause,
              ErrorCause(400, QStringLiteral("Bad Media Description"), QStringLiteral("Missing SDP")));
    // Released in full after the accept-and-terminate.
    clock.runDue();
    EXPECT_EQ(ua->sessionCount(), 0u);
    EXPECT_EQ(ua->dialogCount(), 0u);
    EXPECT_TRUE(factory.made().back().expired());
    EXPECT_TRUE(media.tracks().at(0)->stopped());
}

TEST_F(SessionTest, FailedUnderscoreComesBeforeFailed) {
    auto s = dial();
    respond(404, QStringLiteral("Not Found"));
    const QStringList& events = record().events;
    // Checked first, because with fewer than two events the start position passed to mid() would
    // be negative.
    ASSERT_GE(events.size(), 2);
    EXPECT_EQ(events.mid(events.size() - 2), (QStringList{"failed_", "failed"}));
    EXPECT_EQ(record().statusAtEnd, RTCSession::STATUS_TERMINATED);
    EXPECT_EQ(record().registeredAtEnd, 1u);
}

// ---------------------------------------------------------------------------
// Canceling an outgoing call

TEST_F(SessionTest, CancelBeforeTheOfferReportsFailedOnce) {
    factory.gatherMode = FakePeerConnection::GatherMode::Manual;
    auto s = dial();
    s->terminate();
    auto pc = factory.last();
    // Candidates and the end of gathering arrive after the call was ended. Either would normally
    // release the offer, and neither may do so now.
    pc->addCandidate();
    pc->completeGathering();
    // Twenty seconds pass the 10 s gathering limit as well, so a timer left behind would report a
    // second failure.
    clock.advance(20000);
    EXPECT_TRUE(sentWith("INVITE ").isEmpty());
    EXPECT_EQ(record().events.count("failed"), 1);
    EXPECT_EQ(record().cause,
              ErrorCause(100, QStringLiteral("Canceled"), QStringLiteral("Canceled by local")));
    EXPECT_EQ(ua->sessionCount(), 0u);
}

TEST_F(SessionTest, CancelWhileInviteSentWaitsForTheFirstProvisional) {
    auto s = dial();
    RTCSession::TerminateOptions options;
    options.status_code = 486;
    s->terminate(options);
    // SIP allows a CANCEL only after a provisional response. The failure is reported to the
    // listeners at once all the same.
    EXPECT_TRUE(sentWith("CANCEL ").isEmpty());
    EXPECT_EQ(record().cause->reason_phrase, QStringLiteral("SIP ;cause=486 ;text=\"Busy Here\""));
    // The CANCEL still owed to the callee must not depend on anyone holding the session.
    s.reset();
    clock.runDue();
    respond(180, QStringLiteral("Ringing"));
    ASSERT_EQ(sentWith("CANCEL ").size(), 1);
    // The Reason of a CANCEL has its space before the second semicolon, that of a BYE after it.
    // Both are compared character by character, so neither form can stand in for the other.
    EXPECT_EQ(header(lastWith("CANCEL "), "Reason"), "SIP ;cause=486 ;text=\"Busy Here\"");
    EXPECT_EQ(record().events.count("failed"), 1);
}

TEST_F(SessionTest, CancelAfterTheFirstProvisionalGoesAtOnceWithoutReason) {
    auto s = dial();
    respond(180, QStringLiteral("Ringing"));
    s->terminate();
    ASSERT_EQ(sentWith("CANCEL ").size(), 1);
    EXPECT_TRUE(header(lastWith("CANCEL "), "Reason").isEmpty());
    EXPECT_EQ(record().cause,
              ErrorCause(100, QStringLiteral("Canceled"), QStringLiteral("Canceled by local")));
    RTCSession::TerminateOptions bad;
    bad.status_code = 99;
    // A fresh call is needed: on the ended one, terminate() could raise because of its status and
    // not because of the code.
    auto other = dial();
    EXPECT_THROW(other->terminate(bad), TypeError);
}

struct CanceledOkCase {
    const char* name;
    int code;
};
class SessionCanceledOkTest : public SessionTest, public ::testing::WithParamInterface<CanceledOkCase> {};

TEST_P(SessionCanceledOkTest, EveryTwoHundredToACanceledInviteIsAckedAndByed) {
    auto s = dial();
    respond(180, QStringLiteral("Ringing"));
    s->terminate();
    s.reset();
    clock.runDue();
    // The callee's 2xx can cross the CANCEL on its way. The callee then believes the call is up,
    // so it must get an ACK and a BYE, although the session has been reported as failed and let
    // go. The listeners must not hear of a second failure.
    respond(GetParam().code, QStringLiteral("OK"), QStringLiteral("callee1"), answerSdp());
    EXPECT_EQ(sentWith("ACK ").size(), 1);
    EXPECT_EQ(sentWith("BYE ").size(), 1);
    EXPECT_EQ(record().events.count("failed"), 1);
    EXPECT_EQ(ua->dialogCount(), 0u);
}

// 200 and 299 are the two ends of the 2xx range, so a check for exactly 200 would fail here.
INSTANTIATE_TEST_SUITE_P(Table, SessionCanceledOkTest,
                         ::testing::Values(CanceledOkCase{"Ok", 200}, CanceledOkCase{"Accepted", 202},
                                           CanceledOkCase{"Last", 299}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Failures of the session's requests

struct TransportErrorCase {
    const char* name;
    // Whether the agent is started with the application's hooks at all.
    bool hooks;
    // What the hooks report about live calls; without hooks it has no effect.
    bool listed;
    // The expected result: true if the session outlives the loss of the socket and waits to
    // reconnect.
    bool keeps;
};
class SessionTransportErrorTest : public SessionTest,
                                  public ::testing::WithParamInterface<TransportErrorCase> {};

TEST_P(SessionTransportErrorTest, ATransportErrorKeepsTheCallOnlyWhileCallsAreListed) {
    start(true, GetParam().hooks);
    hooks.live = GetParam().listed;
    auto s = dial();
    respond(180, QStringLiteral("Ringing"));
    // The socket drops while the INVITE is still without a final response, so its transaction is
    // the one that meets the error.
    socket->fail(1006, QStringLiteral("gone"));
    if (GetParam().keeps) {
        EXPECT_EQ(s->status(), RTCSession::STATUS_1XX_RECEIVED);
        EXPECT_TRUE(s->isReconnecting());
        EXPECT_FALSE(record().events.contains("failed"));
    } else {
        EXPECT_EQ(s->status(), RTCSession::STATUS_TERMINATED);
        EXPECT_EQ(record().cause->status_code, 500);
        EXPECT_EQ(record().cause->cause, "Canceled");
    }
}

// The call is kept only when hooks exist and list it. Without hooks nothing can vouch for a live
// call, so the result is the same as for one not listed.
INSTANTIATE_TEST_SUITE_P(Table, SessionTransportErrorTest,
                         ::testing::Values(TransportErrorCase{"Listed", true, true, true},
                                           TransportErrorCase{"NotListed", true, false, false},
                                           TransportErrorCase{"NoHooks", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, InviteTimeoutCancelsWith408) {
    auto s = dial();
    // The callee stays silent throughout. With a T1 of 500 ms the INVITE's transaction gives up at
    // 64 * 500 = 32000 ms.
    clock.advance(32000);
    EXPECT_EQ(record().events.last(), "failed");
    EXPECT_EQ(record().cause->status_code, 408);
    EXPECT_EQ(record().cause->cause, "Canceled");
}

struct MediaFailureCase {
    const char* name;
    // The layer that the fake connection names as failed; empty for a plain ICE failure.
    QString failedLayer;
    // Expected both as the cause given to the listeners and as the text in the BYE's Reason.
    QString cause;
};

void PrintTo(const MediaFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class SessionMediaFailureTest : public SessionTest, public ::testing::WithParamInterface<MediaFailureCase> {};

// A failed DTLS handshake has a cause of its own, so the call log does not send its
// reader to the network; the status code is the same.
TEST_P(SessionMediaFailureTest, EndsTheCallWithTheCauseOfTheFailedLayer) {
    const auto& c = GetParam();
    auto s = confirmedIncoming();
    // Set before the state changes, so the layer is already there when the session handles the
    // failure. Both rows then report the same ICE state, and the layer alone makes the difference.
    factory.last()->setFailedLayer(c.failedLayer);
    factory.last()->setIceConnectionState(IceConnectionState::Failed);
    clock.runDue();
    EXPECT_EQ(record().events.last(), "ended");
    // Stops the test here if no cause was recorded, since the next line dereferences it.
    ASSERT_TRUE(record().cause);
    EXPECT_EQ(record().cause->cause, c.cause);
    EXPECT_EQ(header(lastWith("BYE "), "Reason"), QStringLiteral("SIP ;cause=408; text=\"%1\"").arg(c.cause));
}

INSTANTIATE_TEST_SUITE_P(Layers, SessionMediaFailureTest,
                         ::testing::Values(MediaFailureCase{"Ice", {}, "RTP Timeout"},
                                           MediaFailureCase{"Dtls", "DTLS", "DTLS Failure"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace calvoro::sip::testing
