/*
 * Sends OPTIONS requests through RequestSender and checks what the handler given to send hears.
 * The parameterised test plays a scripted list of answers, records every outcome and compares the
 * kinds in order, then checks which pointers each outcome carries. The last test destroys the
 * ListenerScope before the answer arrives and expects silence.
 */
#include "sip/ua/request_sender.h"

#include "sip/ua/ua_fixture.h"

#include "sip/grammar/uri.h"

namespace calvoro::sip::testing {
namespace {

using Kind = RequestOutcome::Kind;

// What the exchange does with one OPTIONS, and the steps its sender's one handler
// hears, in order.
struct CompletionCase {
    const char* name;
    std::vector<int> answers; // status codes in turn; 0: a 401 challenge; -1: the clock runs out
    bool refused;             // the socket refuses the request
    std::vector<Kind> steps;
};

class RequestCompletionTest : public UaTest, public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(RequestCompletionTest, OneHandlerHearsEveryStepAndOneFinal) {
    const CompletionCase& c = GetParam();
    Settings s = settings();
    s.register_ = false;
    startConnected(s);
    // Set after startConnected, so the refusal applies to the OPTIONS and not to connecting.
    if (c.refused) socket->sendResult = false;

    std::vector<RequestOutcome> steps;
    // Declared after steps, so it is destroyed first: the handler writes to steps by reference and
    // is tied to this scope.
    ListenerScope scope(this);
    auto request = std::make_shared<OutgoingRequest>(
        SipMethod::OPTIONS, URI::parse(QStringLiteral("sip:bob@calvoro.test")), ua.get());
    RequestSender::send(*ua, request, scope, [&](const RequestOutcome& o) { steps.push_back(o); });
    // For {0, 200} the 401 goes out first and should yield Authenticated, then the 200 yields
    // Response. An empty list skips the loop, so the outcome must come from the send itself.
    for (int answer : c.answers) {
        if (answer == -1)
            clock.advance(32000);
        else if (answer == 0)
            answerLast(401, QStringLiteral("Unauthorized"),
                       {QStringLiteral("WWW-Authenticate: Digest realm=\"calvoro.test\", nonce=\"n1\", "
                                       "qop=\"auth\", algorithm=MD5")});
        else
            answerLast(answer, QStringLiteral("X"));
    }
    std::vector<Kind> kinds;
    for (const RequestOutcome& o : steps)
        kinds.push_back(o.kind);
    EXPECT_EQ(kinds, c.steps);
    // Stops the test here when nothing was heard, because back() on an empty vector is undefined.
    ASSERT_FALSE(steps.empty());
    EXPECT_TRUE(steps.back().final());
    for (const RequestOutcome& o : steps) {
        const bool withResponse = o.kind == Kind::Provisional || o.kind == Kind::Response;
        // A 408 is reported as Timeout, so its outcome must carry no response even though one
        // arrived.
        EXPECT_EQ(o.response != nullptr, withResponse);
        EXPECT_EQ(o.request != nullptr, o.kind == Kind::Authenticated);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RequestCompletionTest,
    ::testing::Values(
        CompletionCase{"Final", {200}, false, {Kind::Response}},
        CompletionCase{"ProvisionalThenFinal", {180, 486}, false, {Kind::Provisional, Kind::Response}},
        CompletionCase{"ChallengeAnswered", {0, 200}, false, {Kind::Authenticated, Kind::Response}},
        CompletionCase{"NoAnswer", {-1}, false, {Kind::Timeout}},
        CompletionCase{"RequestTimeoutResponse", {408}, false, {Kind::Timeout}},
        CompletionCase{"Refused", {}, true, {Kind::TransportError}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UaTest, ACompletionGoesWithItsOwner) {
    Settings s = settings();
    s.register_ = false;
    startConnected(s);
    int heard = 0;
    {
        ListenerScope scope(this);
        auto request = std::make_shared<OutgoingRequest>(
            SipMethod::OPTIONS, URI::parse(QStringLiteral("sip:bob@calvoro.test")), ua.get());
        RequestSender::send(*ua, request, scope, [&](const RequestOutcome&) { ++heard; });
    }
    // The scope has ended by now, so this answer must not reach the handler.
    answerLast(200, QStringLiteral("OK"));
    EXPECT_EQ(heard, 0);
}

} // namespace
} // namespace calvoro::sip::testing
