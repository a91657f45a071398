/*
 * Checks that a failure to create or start the platform connection reaches the transport as an
 * ordinary close, after which the transport tries again. The test socket throws at the step named
 * by the test parameter, and a real SocketTransport drives it. Time is a fake clock, so the retry
 * comes when the test advances it.
 */
#include "sip/transport/connection_socket.h"

#include "sip/transport/socket_transport.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace calvoro::sip {
namespace {

using calvoro::sip::testing::FakeClock;

// A connection socket whose platform connection cannot be made (or started): the
// creation step throws, as an allocation or a platform object might.
class UncreatableSocket final : public ConnectionSocket {
public:
    enum class FailAt { Create, Start };
    UncreatableSocket(TimerService& timers, FailAt failAt)
        : ConnectionSocket(QStringLiteral("TestSocket"), timers, 0), _failAt(failAt) {}

    QString sip_uri() const override { return QStringLiteral("sip:127.0.0.1;transport=ws"); }
    QString via_transport() const override { return QStringLiteral("WS"); }
    // Raised before the throw, so failed creations count too.
    int attempts = 0;

protected:
    QString logName() const override { return QStringLiteral("test"); }
    SocketConnection* createConnection() override {
        ++attempts;
        if (_failAt == FailAt::Create) throw std::runtime_error("no connection object");
        return new Idle;
    }
    // Reached only in the Start case, since in the Create case there is no connection to start.
    void startConnection(SocketConnection&) override { throw std::runtime_error("cannot start"); }

private:
    struct Idle final : SocketConnection {
        // Says it is connecting for as long as it lives, so the false that the test expects of the
        // socket cannot come from this object.
        bool isConnecting() const override { return true; }
        void send(const QString&) override {}
        // The object comes from a plain new in createConnection(), and this is where it deletes
        // itself; nothing may use it afterwards.
        void retire() override { delete this; }
    };
    FailAt _failAt;
};

class ConnectionSocketTest : public ::testing::TestWithParam<UncreatableSocket::FailAt> {};

TEST_P(ConnectionSocketTest, AConnectionThatCannotBeMadeReportsItsCloseAndTheTransportRetries) {
    FakeClock clock;
    auto socket = std::make_shared<UncreatableSocket>(clock, GetParam());
    SocketTransport transport(clock, {socket}, {});
    std::vector<ErrorCause> disconnects;
    transport.ondisconnect = [&](const SocketTransport::SocketPtr&, const ErrorCause& cause) {
        disconnects.push_back(cause);
    };

    transport.connect();
    // The clock has not moved yet, so the report must come from within connect().
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(disconnects[0].status_code, 500);
    EXPECT_FALSE(transport.isConnecting());
    EXPECT_FALSE(socket->isConnecting());
    // The reconnection is scheduled, and it tries again.
    EXPECT_EQ(clock.pendingCount(), 1u);
    // The default wait is 2 seconds. The second attempt fails at the same step and adds the second
    // report.
    clock.advance(2000);
    EXPECT_EQ(socket->attempts, 2);
    EXPECT_EQ(disconnects.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Steps, ConnectionSocketTest,
                         ::testing::Values(UncreatableSocket::FailAt::Create,
                                           UncreatableSocket::FailAt::Start),
                         [](const auto& info) {
                             return info.param == UncreatableSocket::FailAt::Create ? "Create" : "Start";
                         });

} // namespace
} // namespace calvoro::sip
