// Two agents in one process on a real Kamailio over WSS (the harness the call tests
// build on): both register, and requests outside calls go from one to the other
// through the exchange, its digest challenge answered on the way.

#include "sip/message/sip_message.h"
#include "sip/ua/ua.h"
#include "support/agent_harness.h"
#include "support/printers.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <optional>

namespace calvoro::testing {
namespace {

using namespace calvoro::sip;

// Limit for registering, for a request and for stopping the agents; each of them goes through a
// real server process.
constexpr int kDeadline = 20000;

// The course of one request as its sender saw it: the kinds of outcome in order and, if one came,
// the response.
struct Exchange {
    std::vector<RequestOutcome::Kind> steps;
    // Stays null when the request ends without a response, so the tests check it before they read
    // the status code.
    std::shared_ptr<IncomingResponse> final;
    // Only the last step decides. A temporary outcome of that kind, with its pointers null, is
    // asked whether it is final. The check for an empty list comes first because back() must not
    // be called on an empty vector.
    bool done() const { return !steps.empty() && RequestOutcome{steps.back(), nullptr, nullptr}.final(); }
};

class AgentsKamailioItest : public ::testing::Test {
protected:
    AgentHarness harness;

    void SetUp() override {
        // The server has to run before the agents are added. Both are added before the wait, so
        // that one call covers both registrations.
        ASSERT_TRUE(harness.start()) << harness.error().toStdString();
        harness.addAgent(0);
        harness.addAgent(1);
        ASSERT_TRUE(harness.waitRegistered(kDeadline)) << harness.error().toStdString();
    }

    // The names follow the order of addAgent() in SetUp: the first agent is alice, the second bob.
    HarnessAgent& alice() { return *harness.agents().at(0); }
    HarnessAgent& bob() { return *harness.agents().at(1); }

    Exchange send(SipMethod method, const QString& toUser, const std::optional<QString>& body) {
        return send(alice(), method, toUser, body);
    }
    Exchange send(HarnessAgent& from, SipMethod method, const QString& toUser,
                  const std::optional<QString>& body) {
        Exchange exchange;
        // The callback writes into the local exchange by reference, which is why this function
        // waits for a final outcome before it returns.
        harness.sendRequest(from, method, toUser, body, [&exchange](const RequestOutcome& outcome) {
            exchange.steps.push_back(outcome.kind);
            // Steps such as Authenticated add only their kind; just a Response also leaves its
            // message behind.
            if (outcome.kind == RequestOutcome::Kind::Response) exchange.final = outcome.response;
        });
        EXPECT_TRUE(waitUntil([&] { return exchange.done(); }, kDeadline))
            << harness.kamailio().logTail().toStdString();
        return exchange;
    }
};

TEST_F(AgentsKamailioItest, AMessageGoesFromOneAgentToTheOtherThroughTheExchange) {
    const QString text = QStringLiteral("Grüße über die Vermittlung");
    const Exchange exchange = send(SipMethod::MESSAGE, bob().user(), text);
    // The exchange asked for credentials once; the sender answered.
    ASSERT_EQ(exchange.steps, (std::vector<RequestOutcome::Kind>{RequestOutcome::Kind::Authenticated,
                                                                 RequestOutcome::Kind::Response}));
    ASSERT_TRUE(exchange.final);
    EXPECT_EQ(exchange.final->status_code, 200);

    // Bob's 200 came back through the exchange, so his side has already handled the message and no
    // further wait is needed.
    ASSERT_EQ(bob().messages.size(), 1u);
    EXPECT_EQ(bob().messages[0]->body(), text);
    EXPECT_EQ(bob().messages[0]->from->uri()->user(), alice().user());
    // The exchange must not deliver the message back to its sender.
    EXPECT_TRUE(alice().messages.empty());
}

TEST_F(AgentsKamailioItest, OptionsReachTheOtherAgentAndAnUnknownUserIsNotFound) {
    const Exchange options = send(SipMethod::OPTIONS, bob().user(), std::nullopt);
    ASSERT_TRUE(options.final);
    EXPECT_EQ(options.final->status_code, 200);
    EXPECT_EQ(bob().options.size(), 1u);

    // The exchange knows no such user and answers 404 itself, which tells its own answers from
    // those of an agent.
    const Exchange nobody = send(SipMethod::MESSAGE, QStringLiteral("nobody"), QStringLiteral("hello?"));
    ASSERT_TRUE(nobody.final);
    EXPECT_EQ(nobody.final->status_code, 404);
}

TEST_F(AgentsKamailioItest, StoppingTheAgentsUnregistersThemAndClosesTheirConnections) {
    ASSERT_TRUE(harness.stopAgents(kDeadline)) << harness.error().toStdString();
    for (const auto& agent : harness.agents()) {
        // One unregistration per agent, answered with 200: the exchange confirmed it before the
        // connection went down.
        ASSERT_EQ(agent->unregistrations.size(), 1u) << agent->user().toStdString();
        EXPECT_EQ(agent->unregistrations[0].status_code, 200);
        EXPECT_FALSE(agent->ua().isConnected());
    }
    // The exchange has forgotten bob: a new agent of alice's finds nobody there.
    HarnessAgent& again = harness.addAgent(0);
    ASSERT_TRUE(harness.waitRegistered(kDeadline)) << harness.error().toStdString();
    // The new agent is passed explicitly, because the shorter overload sends from alice(), who has
    // been stopped. Bob is stopped as well and only lends his user name.
    const Exchange message = send(again, SipMethod::MESSAGE, bob().user(), QStringLiteral("still there?"));
    ASSERT_TRUE(message.final);
    EXPECT_EQ(message.final->status_code, 404);
}

} // namespace
} // namespace calvoro::testing
