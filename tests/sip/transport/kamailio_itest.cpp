// The socket transport over the WebSocket socket against a real Kamailio over WSS on
// loopback: a request out, the exchange's answer back through the parser and the
// sanity checks, a refused upgrade, and a reconnection after the exchange restarts.

#include "base/log.h"
#include "base/timer_service.h"
#include "sip/grammar/uri.h"
#include "sip/message/constants.h"
#include "sip/message/parser.h"
#include "sip/message/sip_message.h"
#include "sip/transport/socket_transport.h"
#include "sip/transport/web_socket.h"
#include "sip/ua/sanity_check.h"
#include "support/fake_transaction_bag.h"
#include "support/fake_ua_context.h"
#include "support/kamailio_fixture.h"
#include "support/wait_until.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace calvoro::sip {
namespace {

using calvoro::testing::KamailioFixture;
using calvoro::testing::waitUntil;

// Limit for the waits on the real exchange; the reconnection after a restart has a longer one of
// its own.
constexpr int kDeadline = 20000;

// What the transport reported to the agent.
struct TransportEvents {
    int connects = 0;
    std::vector<int> connectingAttempts;
    std::vector<ErrorCause> disconnects;
    std::vector<QByteArray> data;

    // The handlers capture this, so the recorder must outlive the transport. In the fixture it
    // does: the recorder is a member, and the transport is local to the test body.
    void attach(SocketTransport& transport) {
        transport.onconnecting = [this](const SocketTransport::SocketPtr&, int attempts) {
            connectingAttempts.push_back(attempts);
        };
        transport.onconnect = [this](SocketTransport&) { ++connects; };
        transport.ondisconnect = [this](const SocketTransport::SocketPtr&, const ErrorCause& cause) {
            disconnects.push_back(cause);
        };
        transport.ondata = [this](SocketTransport&, const QByteArray& bytes) { data.push_back(bytes); };
    }
};

class KamailioItest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against an
        // exchange that did not start.
        ASSERT_TRUE(kamailio.start()) << kamailio.error().toStdString();
        kamailio.trustCa();
    }

    // Keeps the socket in the fixture as well, for the tests to read its URI and Via transport. It
    // is the single socket of the transport, so a reconnection uses it again. The recorder is
    // attached before the transport is returned, hence before a test can connect. The options {2,
    // 30} give a wait of 2 seconds before a reconnection.
    std::unique_ptr<SocketTransport> makeTransport(const WebSocketSettings& settings) {
        socket = std::make_shared<SIPUAWebSocket>(timers, kamailio.url(), settings);
        auto transport = std::make_unique<SocketTransport>(
            timers, std::vector<SocketTransport::SocketPtr>{socket}, SocketTransport::RecoveryOptions{2, 30});
        events.attach(*transport);
        return transport;
    }

    // Sends an OPTIONS to the exchange itself and returns its answer, parsed and past
    // the sanity checks; null (with a test failure) otherwise.
    std::shared_ptr<IncomingMessage> optionsRoundTrip(SocketTransport& transport) {
        OutgoingRequest request(SipMethod::OPTIONS, URI::parse(QStringLiteral("sip:") + kamailio.realm()),
                                &ua);
        // The prefix z9hG4bK marks an RFC 3261 branch. The random rest differs from call to call,
        // so an equal branch in the answer ties it to this very request and not to an earlier
        // round trip.
        const QString branch =
            QStringLiteral("z9hG4bK") + QString::number(QRandomGenerator::global()->generate64(), 36);
        // Set by hand, because no client transaction stands between the test and the transport to
        // do it. The .invalid host never resolves, so the answer has to come back over the same
        // connection.
        request.setHeader(QStringLiteral("via"), QStringLiteral("SIP/2.0/") + socket->via_transport() +
                                                     QStringLiteral(" abcdefgh.invalid;branch=") + branch);
        // Taken before the send: an answer may arrive at once, and messages of an earlier round
        // trip must not pass for it. If one message is already stored, the answer is the one at
        // index 1.
        const std::size_t before = events.data.size();
        EXPECT_TRUE(transport.send(request));
        EXPECT_TRUE(waitUntil([&] { return events.data.size() > before; }, kDeadline))
            << kamailio.logTail().toStdString();
        // The fatal ASSERT macros of gtest need a function returning void, so the checks here are
        // EXPECTs and the cases that cannot go on return null by hand.
        if (events.data.size() <= before) return nullptr;

        std::shared_ptr<IncomingMessage> answer = parseMessage(events.data[before], &ua);
        EXPECT_NE(answer, nullptr) << events.data[before].toStdString();
        if (!answer) return nullptr;
        EXPECT_EQ(answer->status_code, 200);
        EXPECT_EQ(answer->via_branch, branch);
        EXPECT_EQ(answer->call_id, request.call_id());
        EXPECT_EQ(answer->method, SipMethod::OPTIONS);
        sip::testing::FakeTransport replies;
        sip::testing::FakeTransactionBag bag;
        EXPECT_TRUE(sanityCheck(*answer, ua, replies, bag));
        // The check could pass a verdict and still send a reply of its own; an empty list rules
        // that out.
        EXPECT_TRUE(replies.sent.empty());
        return answer;
    }

    KamailioFixture kamailio;
    // Declared before the socket that is given it, so it is destroyed after the fixture lets the
    // socket go.
    QtTimerService timers;
    sip::testing::FakeUaContext ua;
    std::shared_ptr<SIPUAWebSocket> socket;
    TransportEvents events;
};

TEST_F(KamailioItest, AnOptionsRequestGoesOutAndItsAnswerComesBackThroughParserAndSanityChecks) {
    // Started before the connection, so what is logged during the upgrade is searched for the
    // tokens as well.
    LogCapture log;
    auto transport = makeTransport(kamailio.webSocketSettings());
    transport->connect();
    // Ends on a disconnect too, so a refused connection fails at once with its cause instead of
    // running into the deadline.
    ASSERT_TRUE(waitUntil([&] { return events.connects == 1 || !events.disconnects.empty(); }, kDeadline))
        << kamailio.logTail().toStdString();
    ASSERT_EQ(events.connects, 1) << (events.disconnects.empty()
                                          ? std::string()
                                          : events.disconnects[0].toString().toStdString());
    // One report with 0: the first connection is not a reconnection, and nothing was retried.
    EXPECT_EQ(events.connectingAttempts, std::vector<int>{0});
    EXPECT_EQ(socket->sip_uri(), QStringLiteral("sip:127.0.0.1:%1;transport=wss").arg(kamailio.port()));

    ASSERT_NE(optionsRoundTrip(*transport), nullptr);
    transport->disconnect();

    EXPECT_TRUE(kamailio.log().contains(QLatin1String("accepted, protocol [sip]")))
        << kamailio.logTail().toStdString();
    // Neither the client's log nor the exchange's may show the tokens that authenticate the
    // upgrade.
    for (const QString& secret : {kamailio.bearerToken(), kamailio.appToken()}) {
        EXPECT_FALSE(log.contains(secret)) << log.text().toStdString();
        EXPECT_FALSE(kamailio.log().contains(secret));
    }
}

struct BadTokens {
    const char* name;
    bool bearer;     // send the right bearer token
    bool appToken;   // send the right application token
    // Takes precedence: when it is set, the two flags above are not read.
    bool wrongValue; // send the headers, with wrong values
};

// Found by gtest when it prints a parameter, which would otherwise come out as raw bytes.
void PrintTo(const BadTokens& c, std::ostream* os) {
    *os << c.name;
}

class KamailioUpgradeItest : public KamailioItest, public ::testing::WithParamInterface<BadTokens> {};

TEST_P(KamailioUpgradeItest, AnUpgradeWithoutTheTokensIsRefusedAndARetryIsScheduled) {
    const BadTokens& c = GetParam();
    // Filled in here instead of taken from kamailio.webSocketSettings(), so the case alone decides
    // which token headers are sent.
    WebSocketSettings settings;
    if (c.wrongValue) {
        settings.extraHeaders = {{QStringLiteral("Authorization"), QStringLiteral("Bearer not-the-token")},
                                 {QStringLiteral("AppToken"), QStringLiteral("not-the-app-token")}};
    } else {
        if (c.bearer)
            settings.extraHeaders.append(
                {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + kamailio.bearerToken()});
        if (c.appToken) settings.extraHeaders.append({QStringLiteral("AppToken"), kamailio.appToken()});
    }
    auto transport = makeTransport(settings);
    transport->connect();
    // Also ends on a connection, so an upgrade accepted by mistake is reported by the next check
    // and not as a time-out.
    ASSERT_TRUE(waitUntil([&] { return !events.disconnects.empty() || events.connects > 0; }, kDeadline));
    EXPECT_EQ(events.connects, 0);
    // The retry is due 2 seconds after the refusal, so its own failure is not expected in the list
    // yet.
    ASSERT_EQ(events.disconnects.size(), 1u);
    // The code is the one used for a socket failure; the HTTP status 401 of the refusal shows in
    // the reason phrase alone.
    EXPECT_EQ(events.disconnects[0].status_code, 500);
    EXPECT_EQ(events.disconnects[0].cause, QStringLiteral("error"));
    EXPECT_TRUE(events.disconnects[0].reason_phrase.value_or(QString()).contains(QLatin1String("401")))
        << events.disconnects[0].toString().toStdString();
    EXPECT_EQ(transport->status(), SocketTransport::STATUS_DISCONNECTED);
    EXPECT_TRUE(transport->reconnectionPending());
    EXPECT_TRUE(kamailio.log().contains(QLatin1String("refused: tokens missing or wrong")));
    // A local disconnect has to cancel the scheduled retry, not just close the socket.
    transport->disconnect();
    EXPECT_FALSE(transport->reconnectionPending());
}

INSTANTIATE_TEST_SUITE_P(Kinds, KamailioUpgradeItest,
                         ::testing::Values(BadTokens{"NoHeaders", false, false, false},
                                           BadTokens{"NoAppToken", true, false, false},
                                           BadTokens{"NoBearer", false, true, false},
                                           BadTokens{"WrongValues", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KamailioItest, AfterTheExchangeRestartsTheTransportReconnects) {
    auto transport = makeTransport(kamailio.webSocketSettings());
    transport->connect();
    ASSERT_TRUE(waitUntil([&] { return events.connects == 1; }, kDeadline))
        << kamailio.logTail().toStdString();
    ASSERT_NE(optionsRoundTrip(*transport), nullptr);

    ASSERT_TRUE(kamailio.stop());
    ASSERT_TRUE(waitUntil([&] { return !events.disconnects.empty(); }, kDeadline));
    // A close from the far side reads "error", where a local disconnect() would read "disconnect".
    EXPECT_EQ(events.disconnects[0].cause, QStringLiteral("error"));
    // Either may hold, since the first retry can already have begun when the wait above returns.
    EXPECT_TRUE(transport->reconnectionPending() || transport->isConnecting());

    // Let at least one attempt fail against the stopped exchange, then bring it back
    // on the same port.
    ASSERT_TRUE(waitUntil([&] { return events.disconnects.size() >= 2; }, kDeadline));
    // The transport goes on with the socket built in makeTransport, whose URL was fixed then, so
    // an exchange on another port would not be found.
    ASSERT_TRUE(kamailio.start()) << kamailio.error().toStdString();
    ASSERT_TRUE(waitUntil([&] { return events.connects == 2; }, 30000));
    EXPECT_TRUE(transport->isConnected());
    // The attempts counter grew while the exchange was away.
    ASSERT_GE(events.connectingAttempts.size(), 3u);
    // The reports are the first connection with 0, at least one failed retry, and the attempt that
    // succeeded. How many retries fail depends on how long the restart takes, so the checks set
    // lower bounds instead of exact values.
    EXPECT_GE(events.connectingAttempts.back(), 1);

    // Being connected is not enough: the new connection must also carry a request and its answer.
    ASSERT_NE(optionsRoundTrip(*transport), nullptr);
    transport->disconnect();
}

} // namespace
} // namespace calvoro::sip
