// The user agent registered over a real secure WebSocket on loopback with an exchange
// that misbehaves: garbage, binary and malformed frames, frames and messages beyond
// any bound, a Content-Length beyond the body, very many or very long headers, a
// response nobody asked for, a burst of requests, fragmented messages, connections
// dropped or closed. Whatever the exchange does, the agent afterwards answers an
// OPTIONS with 200, keeps its resident memory bounded (printed for each case), and
// after a lost connection connects and registers again.

#include "base/timer_service.h"
#include "sip/transport/web_socket.h"
#include "sip/ua/config.h"
#include "sip/ua/registrator.h"
#include "sip/ua/ua.h"
#include "sip/ua/ua_events.h"
#include "support/hostile_wss_server.h"
#include "support/process_memory.h"
#include "support/test_pki.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>

namespace calvoro::sip {
namespace {

using calvoro::testing::HostileWssServer;
using calvoro::testing::ResidentMemory;
using calvoro::testing::TestPki;
using calvoro::testing::waitUntil;

constexpr int kDeadline = 20000;
// What a case may add to the process's memory: resident after it, and at its peak.
// A 16 MiB message buffered and parsed whole costs far more than either.
constexpr qint64 kResidentGrowthKb = 32 * 1024;
constexpr qint64 kPeakGrowthKb = 64 * 1024;

// What the attack does to the connection it was sent on.
enum class Connection {
    Stays,  // the agent goes on reading it
    Closes, // it ends: the agent connects and registers again
    Either, // the agent may go on or close and open again, as long as it recovers
};

// An OPTIONS to the agent, its transaction named by `id`; `contentLength` < 0 gives
// the body's own length.
QByteArray options(const QByteArray& id, const QByteArray& headers = {}, const QByteArray& body = {},
                   qsizetype contentLength = -1) {
    return "OPTIONS sip:alice@calvoro.test SIP/2.0\r\n"
           "Via: SIP/2.0/WSS 127.0.0.1:5061;branch=z9hG4bK" +
           id +
           "\r\n"
           "Max-Forwards: 70\r\n"
           "To: <sip:alice@calvoro.test>\r\n"
           "From: <sip:probe@calvoro.test>;tag=" +
           id + "\r\nCall-ID: " + id + "@hostile\r\nCSeq: 1 OPTIONS\r\n" + headers +
           "Content-Length: " + QByteArray::number(contentLength < 0 ? body.size() : contentLength) +
           "\r\n\r\n" + body;
}

struct HostileCase {
    const char* name;
    Connection connection;
    std::function<void(HostileWssServer&)> attack;
    // An OPTIONS the attack itself carries, to be answered with 200 ("" when none).
    const char* answered = "";
};

std::ostream& operator<<(std::ostream& os, const HostileCase& c) {
    return os << c.name;
}

class HostileServerItest : public ::testing::TestWithParam<HostileCase> {
protected:
    static void SetUpTestSuite() {
        pki = std::make_unique<TestPki>();
        ASSERT_TRUE(pki->isValid()) << pki->error().toStdString();
        pki->trustInDefaultConfiguration();
        certificate = pki->issueServerCertificate(QStringLiteral("hostile"));
    }
    static void TearDownTestSuite() { pki.reset(); }

    void SetUp() override {
        ASSERT_TRUE(certificate.isValid());
        server = std::make_unique<HostileWssServer>(certificate);
        ASSERT_TRUE(server->listen());
        Settings s;
        s.uri = QStringLiteral("sip:alice@calvoro.test");
        s.password = QStringLiteral("unused");
        s.transport_type = TransportType::WS;
        s.connection_recovery_min_interval = 1;
        s.connection_recovery_max_interval = 1;
        s.sockets = {std::make_shared<SIPUAWebSocket>(timers, server->url())};
        ua = std::make_unique<UA>(timers, s);
        ua->on<EventRegistered>(this, [this](const EventRegistered&) { ++registered; });
        ua->start();
        ASSERT_TRUE(waitUntil([&] { return registered >= 1; }, kDeadline)) << "the agent never registered";
    }

    void TearDown() override {
        if (ua) ua->stop();
        calvoro::testing::spinFor(50);
        ua.reset();
        server.reset();
    }

    // The status code of the agent's first answer to the transaction `id`; 0 for none.
    int answerTo(const QByteArray& id) const {
        const QString branch = QStringLiteral("branch=z9hG4bK") + QString::fromLatin1(id) + QLatin1Char(';');
        const QString last =
            QStringLiteral("branch=z9hG4bK") + QString::fromLatin1(id) + QLatin1String("\r\n");
        for (const QString& text : server->received())
            if (text.startsWith(QLatin1String("SIP/2.0 ")) && (text.contains(branch) || text.contains(last)))
                return text.mid(8, 3).toInt();
        return 0;
    }

    // Sends OPTIONS until one is answered, each on the connection open at the time
    // (one sent just before the agent drops a connection is lost with it).
    int probe() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!waitUntil([&] { return server->connected(); }, kDeadline)) return 0;
            const QByteArray id = "probe" + QByteArray::number(++probes);
            const int connections = server->upgradedConnections();
            server->sendText(options(id));
            waitUntil(
                [&] {
                    return answerTo(id) != 0 || server->upgradedConnections() != connections ||
                           !server->connected();
                },
                kDeadline);
            if (const int code = answerTo(id)) return code;
        }
        return 0;
    }

    static std::unique_ptr<TestPki> pki;
    static TestPki::Issued certificate;

    QtTimerService timers;
    std::unique_ptr<HostileWssServer> server;
    std::unique_ptr<UA> ua;
    int registered = 0;
    int probes = 0;
};

std::unique_ptr<TestPki> HostileServerItest::pki;
TestPki::Issued HostileServerItest::certificate;

TEST_P(HostileServerItest, AgentAnswersAndStaysBoundedAfterTheAttack) {
    const HostileCase& c = GetParam();
    const ResidentMemory before = calvoro::testing::residentMemory();
    const bool peakReset = calvoro::testing::resetPeakResident();
    const int connections = server->upgradedConnections();
    const int registrations = server->registrations();
    const int registeredEvents = registered;

    c.attack(*server);

    if (c.connection == Connection::Closes) {
        ASSERT_TRUE(waitUntil([&] { return server->upgradedConnections() > connections; }, kDeadline))
            << "the agent did not connect again";
    }
    if (*c.answered) {
        EXPECT_TRUE(calvoro::testing::waitUntilBusy([&] { return answerTo(c.answered) != 0; }, kDeadline));
    }
    EXPECT_EQ(probe(), 200);
    if (*c.answered) {
        EXPECT_EQ(answerTo(c.answered), 200);
    }
    if (c.connection == Connection::Stays) {
        EXPECT_EQ(server->upgradedConnections(), connections) << "the agent dropped the connection";
    }
    if (server->upgradedConnections() > connections) {
        // A new connection: the agent registered on it.
        EXPECT_GT(server->registrations(), registrations);
        EXPECT_TRUE(waitUntil([&] { return registered > registeredEvents; }, kDeadline));
        EXPECT_TRUE(ua->registrator().registered());
    }

    const ResidentMemory after = calvoro::testing::residentMemory();
    std::printf("[ memory   ] %s: VmRSS %lld kB before, %lld kB after, peak %lld kB%s\n", c.name,
                before.residentKb, after.residentKb, after.peakKb, peakReset ? "" : " (since the start)");
    EXPECT_LT(after.residentKb - before.residentKb, kResidentGrowthKb);
    if (peakReset) {
        EXPECT_LT(after.peakKb - before.residentKb, kPeakGrowthKb);
    }
}

const QByteArray kUtf8Garbage = "\x01\x02 this is no SIP \xc3\xa9\r\n\r\nat all\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileServerItest,
    ::testing::Values(
        HostileCase{"GarbageText", Connection::Stays, [](HostileWssServer& s) { s.sendText(kUtf8Garbage); }},
        HostileCase{"TextThatIsNoUtf8", Connection::Either,
                    [](HostileWssServer& s) { s.sendFrame(HostileWssServer::Text, "\xff\xfe\xfd SIP/2.0"); }},
        HostileCase{"BinaryGarbage", Connection::Either,
                    [](HostileWssServer& s) {
                        QByteArray bytes;
                        for (int i = 0; i < 4096; ++i)
                            bytes += char((i * 131) & 0xff);
                        s.sendFrame(HostileWssServer::Binary, bytes);
                    }},
        HostileCase{"ReservedBitsAndOpcode", Connection::Either,
                    [](HostileWssServer& s) {
                        s.sendFrame(HostileWssServer::Text, "REGISTER", true, 0x7);
                        s.sendFrame(0x3, "reserved");
                    }},
        HostileCase{"BytesThatAreNoFrame", Connection::Either,
                    [](HostileWssServer& s) { s.sendRaw("\x8f\xff garbage after a bogus frame header"); }},
        // 16 MiB in one frame, one header line of it.
        HostileCase{"OversizedFrame", Connection::Either,
                    [](HostileWssServer& s) {
                        const QByteArray message = options("big");
                        const QByteArray head = message.left(message.indexOf("Content-Length")) + "Subject: ";
                        s.sendLargeText(head, 16 * 1024 * 1024, 'a', "\r\nContent-Length: 0\r\n\r\n");
                    }},
        // A frame that announces a gigabyte and then stops: it must be refused on
        // its length, not waited for.
        HostileCase{"AnnouncedGigabyteFrame", Connection::Either,
                    [](HostileWssServer& s) {
                        QByteArray header("\x81\x7f", 2);
                        const quint64 length = quint64(1) << 30;
                        for (int i = 7; i >= 0; --i)
                            header += char((length >> (8 * i)) & 0xff);
                        s.sendRaw(header + QByteArray(1024 * 1024, 'a'));
                    }},
        HostileCase{"ContentLengthBeyondTheBody", Connection::Stays,
                    [](HostileWssServer& s) { s.sendText(options("cl", {}, "short body", 100000)); }},
        HostileCase{"TenThousandHeaders", Connection::Either,
                    [](HostileWssServer& s) {
                        QByteArray headers;
                        for (int i = 0; i < 10000; ++i)
                            headers += "X-Hostile-" + QByteArray::number(i) + ": v\r\n";
                        s.sendText(options("many", headers));
                    }},
        HostileCase{"HeaderLineOf100kB", Connection::Either,
                    [](HostileWssServer& s) {
                        s.sendText(options("long", "Subject: " + QByteArray(100 * 1024, 's') + "\r\n"));
                    }},
        HostileCase{"ResponseForAnUnknownBranch", Connection::Stays,
                    [](HostileWssServer& s) {
                        s.sendText("SIP/2.0 200 OK\r\n"
                                   "Via: SIP/2.0/WSS x.invalid;branch=z9hG4bKnobody\r\n"
                                   "From: <sip:alice@calvoro.test>;tag=a\r\n"
                                   "To: <sip:alice@calvoro.test>;tag=b\r\n"
                                   "Call-ID: nobody@hostile\r\n"
                                   "CSeq: 7 REGISTER\r\n"
                                   "Content-Length: 0\r\n\r\n");
                    }},
        HostileCase{"BurstOfRequests", Connection::Stays,
                    [](HostileWssServer& s) {
                        for (int i = 0; i < 2000; ++i)
                            s.sendText(options("burst" + QByteArray::number(i)));
                    },
                    "burst1999"},
        // One OPTIONS over three frames, a ping between them.
        HostileCase{"FragmentedMessage", Connection::Stays,
                    [](HostileWssServer& s) {
                        const QByteArray message = options("fragments");
                        const qsizetype third = message.size() / 3;
                        s.sendFrame(HostileWssServer::Text, message.left(third), false);
                        s.sendFrame(HostileWssServer::Ping, "ping");
                        s.sendFrame(HostileWssServer::Continuation, message.mid(third, third), false);
                        s.sendFrame(HostileWssServer::Continuation, message.mid(2 * third), true);
                    },
                    "fragments"},
        HostileCase{"AbruptClose", Connection::Closes, [](HostileWssServer& s) { s.abort(); }},
        HostileCase{"CloseFrame", Connection::Closes, [](HostileWssServer& s) { s.closeWith(1011); }},
        HostileCase{"DroppedInTheMiddleOfAFrame", Connection::Closes,
                    [](HostileWssServer& s) {
                        s.sendRaw(QByteArray("\x81\x7e\x01\x00", 4) +
                                  "OPTIONS sip:alice@calvoro.test SIP/2.0\r\n");
                        s.abort();
                    }}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace calvoro::sip
