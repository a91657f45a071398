// The scripted peer connection the session tests stand on: its signalling rules are
// a browser's, and no result arrives inside the call that asked for it.
#include "support/fake_clock.h"
#include "support/fake_peer_connection.h"

#include <gtest/gtest.h>

#include <functional>

namespace calvoro::sip::testing {
namespace {

// Also sent as the body of the answers below, so rows that differ in description type or in
// earlier steps cannot differ through their SDP.
const QString kRemoteOffer = QStringLiteral("v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nt=0 0\r\n"
                                            "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n");

// One row of the table: before brings the connection into a state and the clock drains it, then
// last makes the one call whose outcome counts. after is compared once that outcome has arrived.
struct SignalingCase {
    const char* name;
    // Steps run in order on a fresh connection; the last one's error name is checked.
    std::function<void(FakePeerConnection&, std::function<void(std::optional<MediaError>)>)> last;
    std::function<void(FakePeerConnection&)> before;
    QString error; // empty: succeeds
    SignalingState after;
};
class FakePeerConnectionTest : public ::testing::TestWithParam<SignalingCase> {};

// Leaves the connection in HaveLocalOffer, but only after the clock has run: setLocalDescription
// is called from inside the createOffer callback, so both results must be drained before the next
// step. The callback holds pc by reference, so the connection has to live until then.
void offerAndSetLocal(FakePeerConnection& pc) {
    pc.createOffer({},
                   [&pc](const std::optional<RTCSessionDescription>& d, const std::optional<MediaError>&) {
                       pc.setLocalDescription(*d, [](const std::optional<MediaError>&) {});
                   });
}

TEST_P(FakePeerConnectionTest, SignalingFollowsTheBrowsersRules) {
    FakeClock clock;
    auto pc = std::make_shared<FakePeerConnection>(clock, 1, FakePeerConnection::GatherMode::Manual);
    if (GetParam().before) GetParam().before(*pc);
    clock.runDue();
    // Two layers: the outer optional tells whether the callback ran, the inner one whether it
    // carried an error. A success is an outer value holding nullopt, which a single optional could
    // not tell from silence.
    std::optional<std::optional<MediaError>> result;
    GetParam().last(*pc, [&](std::optional<MediaError> e) { result = e; });
    EXPECT_FALSE(result.has_value()) << "a result never arrives inside the call";
    clock.runDue();
    ASSERT_TRUE(result.has_value());
    // Success is mapped to a null QString, which Qt compares equal to the empty error text in the
    // table.
    EXPECT_EQ(result->has_value() ? (*result)->name : QString(), GetParam().error);
    EXPECT_EQ(pc->signalingState(), GetParam().after);
}

auto answer = [](FakePeerConnection& pc, std::function<void(std::optional<MediaError>)> done) {
    pc.createAnswer({}, [done](const std::optional<RTCSessionDescription>&,
                               const std::optional<MediaError>& e) { done(e); });
};
// type is captured by value because the returned lambda runs long after remote() has returned.
auto remote = [](QString type) {
    return [type](FakePeerConnection& pc, std::function<void(std::optional<MediaError>)> done) {
        pc.setRemoteDescription({type, kRemoteOffer},
                                [done](const std::optional<MediaError>& e) { done(e); });
    };
};
auto localAnswer = [](FakePeerConnection& pc, std::function<void(std::optional<MediaError>)> done) {
    pc.setLocalDescription({QStringLiteral("answer"), kRemoteOffer},
                           [done](const std::optional<MediaError>& e) { done(e); });
};

// The InvalidStateError rows also expect the state they started from, so a refused call must
// change nothing. Creating an answer does not move the state either: it stays HaveRemoteOffer
// until a local description is set.
INSTANTIATE_TEST_SUITE_P(
    Table, FakePeerConnectionTest,
    ::testing::Values(
        SignalingCase{"AnswerWithoutRemoteOffer", answer, {}, "InvalidStateError", SignalingState::Stable},
        SignalingCase{"AnswerAfterRemoteOffer", answer,
                      [](FakePeerConnection& pc) {
                          pc.setRemoteDescription({"offer", kRemoteOffer}, [](auto) {});
                      },
                      "", SignalingState::HaveRemoteOffer},
        SignalingCase{"RemoteAnswerWithoutLocalOffer",
                      remote("answer"),
                      {},
                      "InvalidStateError",
                      SignalingState::Stable},
        SignalingCase{"RemoteAnswerAfterLocalOffer", remote("answer"), offerAndSetLocal, "",
                      SignalingState::Stable},
        SignalingCase{"RemoteOfferDuringLocalOffer", remote("offer"), offerAndSetLocal, "InvalidStateError",
                      SignalingState::HaveLocalOffer},
        SignalingCase{
            "LocalAnswerWithoutRemoteOffer", localAnswer, {}, "InvalidStateError", SignalingState::Stable},
        SignalingCase{"UnparsableRemoteOffer",
                      [](FakePeerConnection& pc, std::function<void(std::optional<MediaError>)> done) {
                          // An offer is allowed in Stable, so this row fails for its text and not
                          // for the order of calls: OperationError instead of InvalidStateError.
                          pc.setRemoteDescription({"offer", "not sdp"},
                                                  [done](const std::optional<MediaError>& e) { done(e); });
                      },
                      {},
                      "OperationError",
                      SignalingState::Stable}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FakePeerConnection, NothingArrivesAfterClose) {
    FakeClock clock;
    auto pc = std::make_shared<FakePeerConnection>(clock, 1, FakePeerConnection::GatherMode::Manual);
    bool called = false;
    pc->onicecandidate = [&](const RTCIceCandidate&) { called = true; };
    // Both callbacks set the same flag. The offer and the candidate are asked for before close()
    // and the clock runs only after it, so the test fails if either pending result gets through.
    pc->createOffer({}, [&](const auto&, const auto&) { called = true; });
    pc->addCandidate();
    pc->close();
    clock.runDue();
    EXPECT_FALSE(called);
    EXPECT_EQ(pc->signalingState(), SignalingState::Closed);
}

} // namespace
} // namespace calvoro::sip::testing
