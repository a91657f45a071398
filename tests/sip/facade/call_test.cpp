// Call: the call timer on the fake clock, answer's options and the getters.
#include "sip/facade/facade_fixture.h"

#include "base/errors.h"

namespace calvoro::sip::testing {
namespace {

// Holds a confirmed Call without a live session on a fake clock, so a timer tick comes only when a
// test advances that clock. The tests collect the seconds reported at each tick and compare them
// as a list.
class CallTimerTest : public ::testing::Test {
public:
    FakeClock clock;
    // Declared after the clock it is given, so it is destroyed first and can still cancel its
    // timer there.
    Call call{clock, std::nullopt, {}, CallState(CallStateEnum::CONFIRMED)};
    std::vector<int> reported;
    std::function<void(int)> record = [this](int seconds) { reported.push_back(seconds); };
};

TEST_F(CallTimerTest, StartsFromTheTimeSinceTheCallWasConfirmed) {
    // The start time is real time, while the ticks come from the fake clock. With 30 seconds
    // already elapsed, the first tick reports 31, and advancing by 2000 ms gives two more ticks,
    // 32 and 33.
    call.setStartTime(QDateTime::currentDateTime().addSecs(-30));
    EXPECT_EQ(call.getNumberOfElapsedSeconds(), 30);
    call.startTimer(record);
    clock.advance(1000);
    EXPECT_EQ(reported, std::vector<int>{31});
    clock.advance(2000);
    EXPECT_EQ(reported, (std::vector<int>{31, 32, 33}));
}

TEST_F(CallTimerTest, ASecondStartKeepsTheFirstTimerAndCallback) {
    call.startTimer(record);
    std::vector<int> other;
    // This start is ignored as a whole: its callback hears nothing, and just one timer is pending
    // at the end.
    call.startTimer([&](int seconds) { other.push_back(seconds); });
    clock.advance(2000);
    EXPECT_EQ(reported, (std::vector<int>{1, 2}));
    EXPECT_TRUE(other.empty());
    EXPECT_EQ(clock.pendingCount(), 1u);
}

TEST_F(CallTimerTest, IsSilentDuringHoldAndCountsTheHeldTimeAfterwards) {
    call.startTimer(record);
    clock.advance(1000);
    call.setState(CallState(CallStateEnum::HOLD));
    clock.advance(3000);
    EXPECT_EQ(reported, std::vector<int>{1});
    // Three seconds passed on hold without a report. The next tick gives 1 + 3 + 1 = 5, so the
    // count kept running and only the reporting paused.
    call.setState(CallState(CallStateEnum::UNHOLD));
    clock.advance(1000);
    EXPECT_EQ(reported, (std::vector<int>{1, 5}));
}

class CallTimerEndTest : public CallTimerTest, public ::testing::WithParamInterface<CallStateEnum> {};

// The state changes after one reported second. The next tick must report nothing and drop the
// timer, leaving no entry on the clock.
TEST_P(CallTimerEndTest, IsCancelledAtTheFirstTickAfterTheEnd) {
    call.startTimer(record);
    clock.advance(1000);
    call.setState(CallState(GetParam()));
    clock.advance(1000);
    EXPECT_EQ(reported, std::vector<int>{1});
    EXPECT_FALSE(call.hasTimer());
    EXPECT_EQ(clock.pendingCount(), 0u);
}

// Runs the test once for each of these states and uses the state's name as the suffix of the test
// name.
INSTANTIATE_TEST_SUITE_P(Call, CallTimerEndTest,
                         ::testing::Values(CallStateEnum::ENDED, CallStateEnum::FAILED, CallStateEnum::NONE),
                         [](const auto& info) { return nameOf(info.param).toStdString(); });

TEST_F(CallTimerTest, WithoutAStartTimeCountsFromZeroAndGoesWithTheCall) {
    EXPECT_EQ(call.getNumberOfElapsedSeconds(), 0);
    {
        // The fixture's own call has no timer started here, so the one pending entry belongs to
        // this call and must vanish with its scope.
        Call shortLived(clock, std::nullopt, {}, CallState(CallStateEnum::CONFIRMED));
        shortLived.startTimer(record);
        EXPECT_EQ(clock.pendingCount(), 1u);
    }
    EXPECT_EQ(clock.pendingCount(), 0u);
}

// Getters fall back to empty strings or a null pointer, while operations that need the session
// throw.
TEST_F(CallTimerTest, OperationsOnACallWhoseSessionIsGoneThrow) {
    EXPECT_EQ(call.direction(), QString());
    EXPECT_EQ(call.remote_identity(), QString());
    EXPECT_EQ(call.remote_display_name(), QString());
    EXPECT_EQ(call.peerConnection(), nullptr);
    EXPECT_THROW(call.hangup({}), InvalidStateError);
    EXPECT_THROW(call.hold(), InvalidStateError);
    EXPECT_THROW(call.sendDTMF(QStringLiteral("1")), InvalidStateError);
    EXPECT_THROW(call.refer(QStringLiteral("bob")), InvalidStateError);
}

TEST_F(FacadeTest, AnswerWritesTheStreamIntoTheCallersOptions) {
    startFacade();
    auto call = ringFacade();
    ASSERT_TRUE(call);
    auto stream = std::make_shared<MediaStream>(QStringLiteral("mic-1"));
    stream->addTrack(std::make_shared<FakeMediaTrack>(QStringLiteral("a1"), QStringLiteral("audio")));
    CallOptions options = facade->_options(true);
    call->answer(options, stream);
    // The options are passed by reference, and answer() stores the stream in the caller's own
    // object.
    EXPECT_EQ(options.mediaStream, stream);
    // Runs the work that is due on the fake clock. The call is then ACCEPTED, before the ACK is
    // delivered further down.
    clock.runDue();
    EXPECT_EQ(call->state().state, CallStateEnum::ACCEPTED);
    // The given stream served: no media was asked for.
    EXPECT_TRUE(media.requests().empty());
    ack();
    EXPECT_NE(call->peerConnection(), nullptr);
}

TEST_F(FacadeTest, TheRemoteIdentityOfAUriWithoutUserIsEmpty) {
    startFacade();
    Invite invite;
    auto text = QString::fromUtf8(inviteText(invite));
    // Swaps the From header for one with neither a display name nor a user part. The text must
    // match the fixture's INVITE exactly, otherwise nothing is replaced and Bob's identity
    // remains.
    text.replace(QStringLiteral("From: \"Bob\" <sip:bob@calvoro.test>"),
                 QStringLiteral("From: <sip:calvoro.test>"));
    socket->receive(text.toUtf8());
    ASSERT_EQ(listener.distinctCalls().size(), 1u);
    const auto call = listener.distinctCalls().front();
    EXPECT_EQ(call->remote_identity(), QString());
    EXPECT_EQ(call->remote_display_name(), QString());
    EXPECT_EQ(call->direction(), QStringLiteral("INCOMING"));
}

TEST_F(FacadeTest, HangingUpAnEndedCallThrows) {
    startFacade();
    auto call = ringFacade();
    ASSERT_TRUE(call);
    call->hangup({});
    // Lets the work due after the first hang-up run, so the second one meets a call that has
    // already ended.
    clock.runDue();
    // Whether the session is still closing or already gone.
    EXPECT_THROW(call->hangup({}), InvalidStateError);
}

} // namespace
} // namespace calvoro::sip::testing
