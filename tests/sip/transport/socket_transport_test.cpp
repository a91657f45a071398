/*
 * Drives SocketTransport through connecting, loss, reconnection, sending and awkward callbacks,
 * using fake sockets and a fake clock, so neither a network nor real time takes part. The fixture
 * records what the transport reports through its four callbacks, then runs an optional hook with
 * which a test calls back into the transport or throws. A test acts as the far side with open(),
 * fail() or receive(), advances the clock to fire timers, and compares the reports, the status and
 * the timers still pending. Two parameter tables cover the state transitions and the reconnection
 * delays.
 */
#include "base/errors.h"
#include "base/log.h"
#include "sip/transport/socket_transport.h"
#include "support/fake_clock.h"
#include "support/fake_socket.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

using namespace calvoro;
using namespace calvoro::sip;
using calvoro::LogCapture;
using calvoro::sip::testing::FakeClock;
using calvoro::sip::testing::FakeSocket;

namespace {

// The raw pointer serves to compare identities and does not keep the socket alive.
struct Connecting {
    SIPUASocketInterface* socket;
    int attempts;
};

struct Disconnect {
    SIPUASocketInterface* socket;
    ErrorCause cause;
};

class SocketTransportTest : public ::testing::Test {
protected:
    // Gives a test a transport over the default socket; a test that needs other sockets or options
    // calls make() again.
    void SetUp() override { make({socket}); }

    // Replaces the transport. The new one is constructed before the assignment destroys the old
    // one, so for a moment both may refer to the same socket. The recorders are not cleared, so it
    // should be called before anything is connected.
    void make(std::vector<std::shared_ptr<FakeSocket>> fakes, SocketRecoveryOptions options = {}) {
        std::vector<SocketTransport::SocketPtr> sockets(fakes.begin(), fakes.end());
        transport = std::make_unique<SocketTransport>(clock, sockets, options);
        transport->onconnecting = [this](const SocketTransport::SocketPtr& s, int attempts) {
            // Recorded before the hook runs, so the report is kept even when the hook throws.
            connecting.push_back({s.get(), attempts});
            if (onConnectingHook) onConnectingHook();
        };
        transport->onconnect = [this](SocketTransport& t) {
            EXPECT_EQ(&t, transport.get());
            ++connects;
            if (onConnectHook) onConnectHook();
        };
        transport->ondisconnect = [this](const SocketTransport::SocketPtr& s, const ErrorCause& cause) {
            disconnects.push_back({s.get(), cause});
            // Comes last because the hook may destroy the transport, as one test does; nothing of
            // the transport may be touched after it.
            if (onDisconnectHook) onDisconnectHook();
        };
        transport->ondata = [this](SocketTransport&, const QByteArray& bytes) {
            data.push_back(bytes);
            if (onDataHook) onDataHook();
        };
    }

    // Connected through the fake socket.
    void connectNow() {
        transport->connect();
        socket->open();
        // A fatal failure here leaves this helper only, and the calling test runs on.
        ASSERT_EQ(transport->status(), SocketTransport::STATUS_CONNECTED);
    }

    static ErrorCause lost(int code, const char* reason) {
        return ErrorCause(code, QStringLiteral("error"), QString::fromUtf8(reason));
    }
    // What the transport reports for its own disconnect(): code 0 and the cause "disconnect",
    // where a socket failure has the cause "error".
    static ErrorCause localClose() {
        return ErrorCause(0, QStringLiteral("disconnect"), QStringLiteral("close by local"));
    }

    // Declared first: the sockets' scripted reactions run on it.
    FakeClock clock;
    // Shared with the transport, so a test can still send signals from it after the transport has
    // gone.
    std::shared_ptr<FakeSocket> socket = std::make_shared<FakeSocket>();
    std::unique_ptr<SocketTransport> transport;

    std::vector<Connecting> connecting;
    std::vector<Disconnect> disconnects;
    int connects = 0;
    std::vector<QByteArray> data;
    std::function<void()> onConnectingHook, onConnectHook, onDisconnectHook, onDataHook;
};

// ---------------------------------------------------------------------------
// Construction and socket choice

TEST_F(SocketTransportTest, ConstructionNeedsAtLeastOneSocket) {
    // Written as a try block because the message itself is compared. Its text is expected letter
    // for letter, spelling included.
    try {
        SocketTransport empty(clock, {});
        FAIL() << "an empty socket list was accepted";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("invalid argument: Must recieve atleast 1 web socket"));
    }
    // The constructor has already chosen a socket, before any connect().
    EXPECT_EQ(transport->socket().get(), socket.get());
    EXPECT_EQ(transport->status(), SocketTransport::STATUS_DISCONNECTED);
    EXPECT_EQ(transport->socket()->via_transport(), QStringLiteral("WSS"));
}

TEST_F(SocketTransportTest, SingleSocketInErrorIsResetAndChosenAgain) {
    transport->connect();
    socket->fail();
    // Status 1 marks a socket in error and 0 one that is ready.
    ASSERT_EQ(transport->sockets().at(0).status, 1);
    // With no ready socket left, the choice has to clear the error marks first, or the transport
    // would have nothing to retry with.
    transport->getSocket();
    EXPECT_EQ(transport->socket().get(), socket.get());
    EXPECT_EQ(transport->sockets().at(0).status, 0);
}

TEST_F(SocketTransportTest, SocketInErrorIsNeverChosenWhileAnotherIsReady) {
    auto a = std::make_shared<FakeSocket>(QStringLiteral("sip:a;transport=wss"));
    auto b = std::make_shared<FakeSocket>(QStringLiteral("sip:b;transport=wss"));
    make({a, b});
    // The test does not assume which socket the constructor picks; it reads the choice and names
    // the remaining one.
    auto* first = static_cast<FakeSocket*>(transport->socket().get());
    auto* other = first == a.get() ? b.get() : a.get();
    transport->connect();
    first->fail();
    // Repeated because a single right pick could be luck if chance plays a part in the choice.
    for (int i = 0; i < 50; ++i) {
        transport->getSocket();
        ASSERT_EQ(transport->socket().get(), other);
    }
}

TEST_F(SocketTransportTest, GetSocketKeepsTheSocketOfALiveConnection) {
    auto a = std::make_shared<FakeSocket>(QStringLiteral("sip:a;transport=wss"));
    auto b = std::make_shared<FakeSocket>(QStringLiteral("sip:b;transport=wss"));
    make({a, b});
    auto* chosen = static_cast<FakeSocket*>(transport->socket().get());
    transport->connect();
    chosen->open();
    // Here both sockets are ready, so the live connection is what must hold the choice in place. A
    // switch would leave the open socket without its transport.
    for (int i = 0; i < 50; ++i) {
        transport->getSocket();
        ASSERT_EQ(transport->socket().get(), chosen);
    }
    // Its close is still seen.
    chosen->fail(1006, "gone");
    // Shows that the repeated calls did not detach the transport from the socket in use.
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(disconnects[0].socket, chosen);
}

// ---------------------------------------------------------------------------
// The state table

struct StateCase {
    const char* name;
    std::function<void(SocketTransportTest&)> reach; // from a fresh transport
    // The one step under test; the numbers below count what it alone causes.
    std::function<void(SocketTransportTest&)> trigger;
    SocketTransport::Status to;
    int connectingReports; // onconnecting calls caused by the trigger
    int connectReports;
    // The expected causes, in the order of the reports.
    std::vector<ErrorCause> disconnectReports;
    bool reconnectionPending;
};

// Makes gtest print the name of the case instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const StateCase& c) {
    return os << c.name;
}

// The steps are public because the table's functions stand outside the class and cannot reach the
// protected transport, socket and clock.
class SocketTransportStateTest : public SocketTransportTest, public ::testing::WithParamInterface<StateCase> {
public:
    void doConnect() { transport->connect(); }
    void doOpen() { socket->open(); }
    // The code and reason must equal those of kLost, with which the table compares the report.
    void doLose() { socket->fail(1006, "lost"); }
    void doDisconnect() { transport->disconnect(); }
    // 2000 ms is the default wait before a reconnection, so this is just enough to fire it.
    void doFireTimer() { clock.advance(2000); }
};

const auto reachNothing = [](SocketTransportTest&) {};
// The cast down holds because the table is instantiated for SocketTransportStateTest alone. A case
// run on another fixture would make it undefined behaviour.
const auto reachConnecting = [](SocketTransportTest& t) {
    static_cast<SocketTransportStateTest&>(t).doConnect();
};
const auto reachConnected = [](SocketTransportTest& t) {
    auto& s = static_cast<SocketTransportStateTest&>(t);
    s.doConnect();
    s.doOpen();
};
const auto reachLost = [](SocketTransportTest& t) {
    auto& s = static_cast<SocketTransportStateTest&>(t);
    s.doConnect();
    s.doOpen();
    s.doLose();
};
// Wraps a member function in a callable that fits the fields of StateCase.
auto trigger(void (SocketTransportStateTest::*step)()) {
    return [step](SocketTransportTest& t) { (static_cast<SocketTransportStateTest&>(t).*step)(); };
}

// Defined at namespace scope, since the table is built before any fixture exists, and above the
// table, since objects in one source file are initialised in the order of their definitions.
const ErrorCause kLost(1006, QStringLiteral("error"), QStringLiteral("lost"));
const ErrorCause kLocal(0, QStringLiteral("disconnect"), QStringLiteral("close by local"));

// Each row is a name, the way to the starting state, the trigger, the status after it, the numbers
// of connecting and connect reports, the disconnect causes, and whether a reconnection is pending.
// In LostTimerFires the timer is used up, so the row expects STATUS_CONNECTING, one connecting
// report and nothing pending. A local disconnect is reported even when nothing was connected, and
// a second connect() while connecting or connected changes nothing.
const StateCase kStateCases[] = {
    {"DisconnectedConnect",
     reachNothing,
     trigger(&SocketTransportStateTest::doConnect),
     SocketTransport::STATUS_CONNECTING,
     1,
     0,
     {},
     false},
    {"ConnectingOpened",
     reachConnecting,
     trigger(&SocketTransportStateTest::doOpen),
     SocketTransport::STATUS_CONNECTED,
     0,
     1,
     {},
     false},
    {"ConnectingLost",
     reachConnecting,
     trigger(&SocketTransportStateTest::doLose),
     SocketTransport::STATUS_DISCONNECTED,
     0,
     0,
     {kLost},
     true},
    {"ConnectedLost",
     reachConnected,
     trigger(&SocketTransportStateTest::doLose),
     SocketTransport::STATUS_DISCONNECTED,
     0,
     0,
     {kLost},
     true},
    {"DisconnectedDisconnect",
     reachNothing,
     trigger(&SocketTransportStateTest::doDisconnect),
     SocketTransport::STATUS_DISCONNECTED,
     0,
     0,
     {kLocal},
     false},
    {"ConnectingDisconnect",
     reachConnecting,
     trigger(&SocketTransportStateTest::doDisconnect),
     SocketTransport::STATUS_DISCONNECTED,
     0,
     0,
     {kLocal},
     false},
    {"ConnectedDisconnect",
     reachConnected,
     trigger(&SocketTransportStateTest::doDisconnect),
     SocketTransport::STATUS_DISCONNECTED,
     0,
     0,
     {kLocal},
     false},
    {"LostDisconnectCancelsReconnection",
     reachLost,
     trigger(&SocketTransportStateTest::doDisconnect),
     SocketTransport::STATUS_DISCONNECTED,
     0,
     0,
     {kLocal},
     false},
    {"LostTimerFires",
     reachLost,
     trigger(&SocketTransportStateTest::doFireTimer),
     SocketTransport::STATUS_CONNECTING,
     1,
     0,
     {},
     false},
    {"ConnectedConnect",
     reachConnected,
     trigger(&SocketTransportStateTest::doConnect),
     SocketTransport::STATUS_CONNECTED,
     0,
     0,
     {},
     false},
    {"ConnectingConnect",
     reachConnecting,
     trigger(&SocketTransportStateTest::doConnect),
     SocketTransport::STATUS_CONNECTING,
     0,
     0,
     {},
     false},
};

TEST_P(SocketTransportStateTest, Transition) {
    const StateCase& c = GetParam();
    c.reach(*this);
    // Taken after reach, so that its reports are left out. In ConnectedLost the way there already
    // gave one connecting and one connect report, and the trigger must add none.
    const auto connectingBefore = connecting.size();
    const int connectsBefore = connects;
    const auto disconnectsBefore = disconnects.size();
    const int socketConnectsBefore = socket->connectCalls;

    c.trigger(*this);

    EXPECT_EQ(transport->status(), c.to);
    EXPECT_EQ(int(connecting.size() - connectingBefore), c.connectingReports);
    EXPECT_EQ(connects - connectsBefore, c.connectReports);
    // Every onconnecting is followed by exactly one socket connect().
    EXPECT_EQ(socket->connectCalls - socketConnectsBefore, c.connectingReports);
    std::vector<ErrorCause> reported;
    // Starts past the reports made by reach. In LostDisconnectCancelsReconnection index 0 holds
    // the loss from reach, and just the local close at index 1 is compared.
    for (auto i = disconnectsBefore; i < disconnects.size(); ++i) {
        EXPECT_EQ(disconnects[i].socket, socket.get());
        reported.push_back(disconnects[i].cause);
    }
    EXPECT_EQ(reported, c.disconnectReports);
    EXPECT_EQ(transport->reconnectionPending(), c.reconnectionPending);
    // Nothing else is left waiting on the clock (the fake socket schedules nothing here).
    EXPECT_EQ(clock.pendingCount(), c.reconnectionPending ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, SocketTransportStateTest, ::testing::ValuesIn(kStateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Reconnection schedule

struct DelayCase {
    // All three values are seconds; the last is the expected wait.
    int min_interval;
    int max_interval;
    int seconds;
};

std::ostream& operator<<(std::ostream& os, const DelayCase& c) {
    return os << "min " << c.min_interval << " max " << c.max_interval;
}

class ReconnectionDelayTest : public SocketTransportTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(ReconnectionDelayTest, EveryAttemptWaitsTheSameDelay) {
    const DelayCase& c = GetParam();
    // Checks the calculation by itself first; the loop below then checks that the timer keeps to
    // it.
    EXPECT_EQ(SocketTransport::reconnectionDelaySeconds({c.min_interval, c.max_interval}), c.seconds);
    make({socket}, {c.min_interval, c.max_interval});
    transport->connect();
    // The socket never opens in between, so the attempt counter climbs from 1 to 4 while the wait
    // has to stay the same.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        const int calls = socket->connectCalls;
        socket->fail();
        ASSERT_EQ(transport->status(), SocketTransport::STATUS_DISCONNECTED);
        // Steps to one millisecond before the due time. For a wait of 5 seconds the clock moves
        // 4999 ms without a connect, and the next millisecond brings it. A wait of 0 has no
        // earlier moment to test, and the step would be negative.
        if (c.seconds > 0) {
            clock.advance(c.seconds * 1000 - 1);
            EXPECT_EQ(socket->connectCalls, calls) << "attempt " << attempt << " came early";
        }
        clock.advance(1);
        EXPECT_EQ(socket->connectCalls, calls + 1) << "attempt " << attempt << " did not come on time";
        EXPECT_EQ(transport->status(), SocketTransport::STATUS_CONNECTING);
    }
}

// The rows fix the edges: a minimum of 1 with a maximum of 30 waits 2 seconds, but with a maximum
// of 1 it waits 1. A maximum below the minimum, as in 3 and 1, does not shorten the wait, and 0
// retries without one.
INSTANTIATE_TEST_SUITE_P(Options, ReconnectionDelayTest,
                         ::testing::Values(DelayCase{2, 30, 2}, DelayCase{5, 30, 5}, DelayCase{1, 1, 1},
                                           DelayCase{1, 30, 2}, DelayCase{3, 1, 3}, DelayCase{10, 60, 10},
                                           DelayCase{0, 0, 0}));

TEST_F(SocketTransportTest, AttemptCounterCountsScheduledReconnectionsSinceTheLastConnection) {
    transport->connect();
    socket->fail();
    clock.advance(2000);
    socket->fail();
    clock.advance(2000);
    socket->open();
    socket->fail(1006, "lost");
    clock.advance(2000);
    std::vector<int> attempts;
    for (const auto& c : connecting)
        attempts.push_back(c.attempts);
    // The first connect reports 0, and the two failures lead to attempts 1 and 2. The open then
    // resets the counter, so the loss after it starts again at 1.
    EXPECT_EQ(attempts, (std::vector<int>{0, 1, 2, 1}));
    // The counter keeps its value while the attempt is under way and goes back to 0 when the
    // socket opens.
    EXPECT_EQ(transport->reconnectionAttempts(), 1);
    socket->open();
    EXPECT_EQ(transport->reconnectionAttempts(), 0);
}

TEST_F(SocketTransportTest, ScriptedSocketRetriesUntilItOpens) {
    // The reactions are used up in order, one for each connect(): two failures, then an open.
    socket->script(
        &clock, {FakeSocket::Reaction::fail(), FakeSocket::Reaction::fail(), FakeSocket::Reaction::open()});
    transport->connect();
    // Long enough for both waits of 2 seconds, with time to spare in which a surplus attempt would
    // show.
    clock.advance(10000);
    EXPECT_EQ(transport->status(), SocketTransport::STATUS_CONNECTED);
    EXPECT_EQ(socket->connectCalls, 3);
    EXPECT_EQ(disconnects.size(), 2u);
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

// Decision: a pending reconnection that is replaced is cancelled, so an earlier
// schedule cannot start a second attempt.
TEST_F(SocketTransportTest, ReplacingAPendingReconnectionCancelsIt) {
    transport->connect();
    socket->fail(); // t=0: reconnection due at 2000
    clock.advance(1000);
    // The one socket is in error after the failure, so this call makes it ready again before the
    // connect by hand.
    transport->getSocket(); // the screens' reconnect when the network returns
    transport->connect();
    ASSERT_EQ(socket->connectCalls, 2);
    socket->fail(); // t=1000: reconnection due at 3000, replacing the one due at 2000
    EXPECT_EQ(clock.pendingCount(), 1u);
    clock.advance(1000); // t=2000
    EXPECT_EQ(socket->connectCalls, 2) << "the replaced reconnection still fired";
    clock.advance(1000); // t=3000
    EXPECT_EQ(socket->connectCalls, 3);
    // The counter rises when a reconnection is scheduled, not when it fires. The first was
    // scheduled and then replaced, yet it counts, so the one that fires is number 2.
    EXPECT_EQ(connecting.back().attempts, 2);
}

TEST_F(SocketTransportTest, ReconnectionIsAbandonedWhenAnAttemptIsUnderWay) {
    LogCapture log;
    transport->connect();
    socket->fail();
    transport->connect(); // by hand, before the timer
    // A connect() by hand does not cancel the pending timer, so the timer itself has to notice
    // that an attempt is under way.
    clock.advance(2000);  // the timer finds the transport connecting
    EXPECT_EQ(socket->connectCalls, 2);
    // The first connect and the one by hand; the abandoned attempt must not be announced.
    EXPECT_EQ(connecting.size(), 2u);
    EXPECT_TRUE(log.contains(QStringLiteral("reconnection attempt 1 abandoned")));
    socket->open();
    EXPECT_EQ(transport->status(), SocketTransport::STATUS_CONNECTED);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

// ---------------------------------------------------------------------------
// Disconnect reports

TEST_F(SocketTransportTest, LocalDisconnectReportsOnceAndIgnoresTheSocketsOwnReport) {
    connectNow();
    transport->disconnect();
    // The fake socket reported its close from disconnect(); a late report follows.
    socket->fail(1000, "normal");
    // Uses the handler the socket held when it was connected, while fail() above goes through what
    // it holds now. Both ways have to be ignored.
    socket->staleDisconnect();
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(disconnects[0].cause, localClose());
    EXPECT_EQ(socket->disconnectCalls, 1);
    // Far beyond the wait of 2 seconds, so a forgotten timer would have fired.
    clock.advance(60000);
    EXPECT_EQ(socket->connectCalls, 1) << "a local close must not reconnect";
}

TEST_F(SocketTransportTest, RepeatedCloseReportsGiveOneReportAndOneReconnection) {
    connectNow();
    socket->fail(1006, "lost");
    socket->fail(1006, "lost again");
    ASSERT_EQ(disconnects.size(), 1u);
    // The first cause is kept; the later "lost again" neither replaces it nor adds to it.
    EXPECT_EQ(disconnects[0].cause, lost(1006, "lost"));
    EXPECT_EQ(clock.pendingCount(), 1u);
    // A second report that scheduled again would have raised this to 2, even with the earlier
    // timer replaced.
    EXPECT_EQ(transport->reconnectionAttempts(), 1);
}

// Decision: a socket replaced during reconnection is dropped silently.
TEST_F(SocketTransportTest, ReplacedSocketIsDroppedSilently) {
    auto a = std::make_shared<FakeSocket>(QStringLiteral("sip:a;transport=wss"));
    auto b = std::make_shared<FakeSocket>(QStringLiteral("sip:b;transport=wss"));
    make({a, b});
    auto* first = static_cast<FakeSocket*>(transport->socket().get());
    auto* second = first == a.get() ? b.get() : a.get();

    transport->connect();
    first->fail();
    // Fires the reconnection. The first socket is in error by now, so the second is chosen and
    // connected.
    clock.advance(2000);
    ASSERT_EQ(transport->socket().get(), second);
    ASSERT_EQ(transport->status(), SocketTransport::STATUS_CONNECTING);
    ASSERT_EQ(disconnects.size(), 1u);

    // Late signals of the first socket, through what it holds now and through what
    // it held when it was connected.
    first->fail(1006, "late");
    first->open();
    first->receive("SIP/2.0 200 OK\r\n\r\n");
    first->staleDisconnect();
    first->staleConnect();
    first->staleData("SIP/2.0 200 OK\r\n\r\n");
    EXPECT_EQ(transport->status(), SocketTransport::STATUS_CONNECTING);
    EXPECT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(connects, 0);
    EXPECT_TRUE(data.empty());
    // A pending reconnection here would mean that a late close was taken for a failure of the
    // second socket.
    EXPECT_FALSE(transport->reconnectionPending());

    second->open();
    EXPECT_EQ(connects, 1);
    // Repeated now that the second socket is connected, when a misread close would bring down a
    // working connection.
    first->staleDisconnect();
    EXPECT_EQ(transport->status(), SocketTransport::STATUS_CONNECTED);
    EXPECT_EQ(disconnects.size(), 1u);
}

// Decision, same socket: a socket that reports the close of its previous connection
// from inside connect() does not cost an extra report or an extra reconnection.
TEST_F(SocketTransportTest, CloseOfThePreviousConnectionReportedDuringConnectIsDropped) {
    // The fake now reports the old close while the transport is inside its call to connect(), when
    // the new attempt has already been announced.
    socket->reportsPreviousCloseOnConnect = true;
    transport->connect();
    socket->fail();
    clock.advance(2000);
    ASSERT_EQ(socket->connectCalls, 2);
    EXPECT_EQ(transport->status(), SocketTransport::STATUS_CONNECTING);
    EXPECT_EQ(disconnects.size(), 1u);
    EXPECT_FALSE(transport->reconnectionPending());
    socket->open();
    EXPECT_EQ(connects, 1);
    // Still 1: the late close did not schedule another reconnection and so did not raise the
    // counter.
    EXPECT_EQ(connecting.back().attempts, 1);
}

TEST_F(SocketTransportTest, FailureReportedFromInsideConnectStillCounts) {
    // A socket that refuses at once, from inside connect(): no attempt is under way,
    // so the report is the failure of this attempt and the schedule goes on.
    socket->failsInsideConnect = true;
    transport->connect();
    // The opposite outcome to the test before, although both reports arrive from inside connect():
    // here the attempt itself has failed, and dropping the report would leave the transport
    // connecting for good.
    EXPECT_EQ(transport->status(), SocketTransport::STATUS_DISCONNECTED);
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(disconnects[0].cause, lost(500, "refused at once"));
    EXPECT_TRUE(transport->reconnectionPending());
}

// ---------------------------------------------------------------------------
// Data

TEST_F(SocketTransportTest, KeepAliveIsDroppedAndMessagesPassAsTheirBytes) {
    connectNow();
    // The accented letter takes two bytes in UTF-8, so the five letters make 6 bytes, in line with
    // the Content-Length. Counting characters instead of bytes would cut the body short.
    const QByteArray utf8Message =
        QByteArray("MESSAGE sip:bob@example.com SIP/2.0\r\nContent-Length: 6\r\n\r\n") +
        QString::fromUtf8("h\u00e9llo").toUtf8().left(6);
    // Two messages in one delivery are passed on as one piece; the transport does not split them.
    const QByteArray twoMessages("SIP/2.0 100 Trying\r\n\r\nSIP/2.0 180 Ringing\r\n\r\n");
    // The length is given because these bytes are not valid UTF-8 and must arrive unchanged. A
    // detour through QString would replace them.
    const QByteArray notUtf8("\xff\xfe\r\n", 4);
    socket->receive("\r\n");
    socket->receive(utf8Message);
    socket->receive(twoMessages);
    socket->receive(notUtf8);
    socket->receive("\r\n");
    // Five deliveries went in and three come out, in order: the two bare line ends are dropped.
    EXPECT_EQ(data, (std::vector<QByteArray>{utf8Message, twoMessages, notUtf8}));
}

TEST_F(SocketTransportTest, ReceivedSecretsAreRedactedInTheLog) {
    LogCapture log;
    connectNow();
    socket->receive("REGISTER sip:example.com SIP/2.0\r\nAuthorization: Digest username=\"a\", "
                    "response=\"0123456789abcdef\"\r\n\r\n");
    // The redaction concerns the log alone; the message still has to reach the agent. This and the
    // next check also ensure that the secret is not absent merely because nothing was received or
    // logged.
    ASSERT_EQ(data.size(), 1u);
    EXPECT_TRUE(log.contains(QStringLiteral("received text message:")));
    EXPECT_FALSE(log.contains(QStringLiteral("0123456789abcdef")));
}

// ---------------------------------------------------------------------------
// Sending

TEST_F(SocketTransportTest, SendIsRefusedUnlessConnected) {
    LogCapture log;
    EXPECT_FALSE(transport->send(QStringLiteral("OPTIONS sip:a SIP/2.0\r\n\r\n")));
    // The text carries the number of the status: 2 while disconnected, and 1 below while
    // connecting.
    EXPECT_TRUE(log.contains(QStringLiteral("Current state is 2")));
    transport->connect();
    EXPECT_FALSE(transport->send(QStringLiteral("OPTIONS sip:a SIP/2.0\r\n\r\n")));
    EXPECT_FALSE(transport->sendWire("OPTIONS sip:a SIP/2.0\r\n\r\n"));
    EXPECT_TRUE(log.contains(QStringLiteral("Current state is 1")));
    EXPECT_TRUE(socket->sent.isEmpty());

    socket->open();
    // sendWire() takes UTF-8 bytes while the socket takes text, so the accented letter shows
    // whether the conversion is right.
    EXPECT_TRUE(transport->sendWire(QString::fromUtf8("MESSAGE \u00e9\r\n\r\n").toUtf8()));
    // The list holds this message alone, so the refused ones were not queued for a later
    // connection.
    EXPECT_EQ(socket->sent, QStringList{QString::fromUtf8("MESSAGE \u00e9\r\n\r\n")});
}

TEST_F(SocketTransportTest, SendReportsTheSocketsRefusalAndFailure) {
    connectNow();
    socket->sendResult = false;
    EXPECT_FALSE(transport->send(QStringLiteral("x")));
    // An empty value takes the forced refusal back, so the next failure comes from the exception
    // alone.
    socket->sendResult.reset();
    socket->throwOnSend = true;
    // Starts as true, so the final check cannot pass unless send() really returned false.
    bool result = true;
    EXPECT_NO_THROW(result = transport->send(QStringLiteral("x")));
    EXPECT_FALSE(result);
}

// ---------------------------------------------------------------------------
// Calls back into the transport, and failures in callbacks

TEST_F(SocketTransportTest, DisconnectFromOnconnectingStopsTheAttempt) {
    // The callback runs before the socket is connected, so the transport has to look at its state
    // again when the callback returns.
    onConnectingHook = [this] { transport->disconnect(); };
    transport->connect();
    EXPECT_EQ(socket->connectCalls, 0);
    EXPECT_EQ(transport->status(), SocketTransport::STATUS_DISCONNECTED);
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(disconnects[0].cause, localClose());
}

TEST_F(SocketTransportTest, DisconnectFromOndisconnectStopsTheReconnection) {
    connectNow();
    onDisconnectHook = [this] {
        onDisconnectHook = nullptr;
        transport->disconnect();
    };
    socket->fail(1006, "lost");
    // The loss comes first, then the local close made from within its callback.
    EXPECT_EQ(disconnects.size(), 2u);
    // The loss would normally leave a reconnection pending; the disconnect made during its report
    // has to win.
    EXPECT_FALSE(transport->reconnectionPending());
    clock.advance(60000);
    EXPECT_EQ(socket->connectCalls, 1);
}

TEST_F(SocketTransportTest, ExceptionsInCallbacksStayInside) {
    onConnectHook = [] { throw std::runtime_error("agent failed"); };
    onDataHook = [] { throw std::runtime_error("parse failed"); };
    onDisconnectHook = [] { throw std::runtime_error("agent failed"); };
    transport->connect();
    // The callbacks run inside the socket's signal, so an exception that got out would end up in
    // the socket's code. The status has to be the same as without the failure.
    EXPECT_NO_THROW(socket->open());
    EXPECT_EQ(transport->status(), SocketTransport::STATUS_CONNECTED);
    EXPECT_NO_THROW(socket->receive("SIP/2.0 200 OK\r\n\r\n"));
    EXPECT_NO_THROW(socket->fail(1006, "lost"));
    // The reconnection goes on after the agent's failure.
    EXPECT_TRUE(transport->reconnectionPending());
}

TEST_F(SocketTransportTest, SocketConnectFailureIsAFailedAttempt) {
    transport->connect();
    socket->fail();
    socket->throwOnConnect = true;
    // The connect now runs from the timer, so an exception that escaped would pass through the
    // timer service, and no further attempt would be scheduled.
    EXPECT_NO_THROW(clock.advance(2000));
    // Index 0 is the plain failure of the first attempt; index 1 is the exception, turned into a
    // report with code 500.
    ASSERT_EQ(disconnects.size(), 2u);
    EXPECT_EQ(disconnects[1].cause.status_code, 500);
    EXPECT_EQ(transport->status(), SocketTransport::STATUS_DISCONNECTED);
    EXPECT_TRUE(transport->reconnectionPending());
    // With the fault lifted, the next scheduled attempt succeeds, which shows that the exception
    // did not break the chain.
    socket->throwOnConnect = false;
    clock.advance(2000);
    socket->open();
    EXPECT_EQ(transport->status(), SocketTransport::STATUS_CONNECTED);
}

TEST_F(SocketTransportTest, TransportDestroyedFromItsOwnCallback) {
    connectNow();
    // Destroys the transport while it is still delivering the report, so it must not use its own
    // members once the callback has returned.
    onDisconnectHook = [this] { transport.reset(); };
    socket->fail(1006, "lost");
    EXPECT_EQ(transport, nullptr);
    // No reconnection may stay on the clock, as it would call into the destroyed transport.
    EXPECT_EQ(clock.pendingCount(), 0u);
    // The socket outlives the transport; its signals reach nothing.
    socket->open();
    socket->receive("x");
    // Still the one connection made by connectNow(); the open() after the destruction added none.
    EXPECT_EQ(connects, 1);
}

} // namespace
