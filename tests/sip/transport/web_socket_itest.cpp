// SIPUAWebSocket against a scripted secure WebSocket server on loopback.

#include "base/log.h"
#include "base/timer_service.h"
#include "sip/transport/web_socket.h"
#include "support/scripted_wss_server.h"
#include "support/socket_recorder.h"
#include "support/test_pki.h"
#include "support/wait_until.h"

#include <QWebSocketProtocol>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace calvoro::sip {
namespace {

using calvoro::testing::ScriptedWssServer;
using calvoro::testing::spinFor;
using calvoro::testing::TestPki;
using calvoro::testing::waitUntil;

// Limit for each waitUntil below. It has to stay well above the 1000 ms open timeout that the
// failed-open tests set, or their wait could end before the socket reports.
constexpr int kDeadline = 15000;

using Recorder = calvoro::testing::SocketRecorder;

// Shared ground for the suites below. A test starts a server, attaches a Recorder to a socket,
// connects, and then compares what the recorder saw with what the server saw. The parameterized
// suites derive from this class to reuse SetUp and the helpers.
class WebSocketItest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a CA or
        // certificate that could not be made.
        ASSERT_TRUE(pki.isValid()) << pki.error().toStdString();
        // The tests hand the sockets no CA of their own, so the client side learns of this one
        // through the process-wide default configuration. It must be in place before the first
        // connect.
        pki.trustInDefaultConfiguration();
        serverCert = pki.issueServerCertificate(QStringLiteral("server"));
        ASSERT_TRUE(serverCert.isValid()) << pki.error().toStdString();
    }

    // A null cert selects the fixture's serverCert; otherwise the caller's certificate is
    // presented. The failed-listen check is non-fatal because gtest's ASSERT macros cannot be used
    // in a function that returns a value, so the server is returned either way.
    std::unique_ptr<ScriptedWssServer>
    startServer(ScriptedWssServer::Mode mode = ScriptedWssServer::Mode::Accept,
                const TestPki::Issued* cert = nullptr) {
        auto server = std::make_unique<ScriptedWssServer>(cert ? *cert : serverCert, mode);
        EXPECT_TRUE(server->listen());
        return server;
    }

    // A socket to the server, connected.
    std::unique_ptr<SIPUAWebSocket> openSocket(ScriptedWssServer& server, Recorder& recorder,
                                               WebSocketSettings settings = {}) {
        auto socket = std::make_unique<SIPUAWebSocket>(timers, server.url(), std::move(settings));
        // The recorder is attached before connect(), so that no open or close can happen while
        // nobody is listening.
        recorder.attach(*socket);
        socket->connect();
        // A close ends the wait too. A failed open then shows up at once in the check below
        // instead of using up the whole deadline.
        EXPECT_TRUE(waitUntil([&] { return recorder.opened == 1 || !recorder.closes.empty(); }, kDeadline));
        EXPECT_EQ(recorder.opened, 1);
        // Client and server complete the handshake at different moments. Waiting for the server's
        // side as well lets a test use client 0 right after this returns.
        EXPECT_TRUE(waitUntil([&] { return !server.clients().empty(); }, kDeadline));
        return socket;
    }

    TestPki pki;
    TestPki::Issued serverCert;
    // Sockets take this service in their constructor. They are locals of a test body, so they are
    // gone before this member is destroyed.
    QtTimerService timers;
};

TEST_F(WebSocketItest, HandshakeOffersSipAndCarriesTheUpgradeHeadersWithoutLoggingThem) {
    const QString bearer = QStringLiteral("Bearer eyJ-secret-bearer-0123456789");
    const QString appToken = QStringLiteral("app-secret-token-9876");
    // The capture starts before the server and the socket exist, so the log lines of construction
    // and handshake are searched too.
    LogCapture log;
    auto server = startServer();
    Recorder recorder;
    WebSocketSettings settings;
    settings.extraHeaders = {{QStringLiteral("Authorization"), bearer},
                             {QStringLiteral("AppToken"), appToken},
                             // a value that tries to add a header line of its own is not sent
                             {QStringLiteral("X-Device"), QStringLiteral("d1\r\nX-Injected: 1")}};
    auto socket = openSocket(*server, recorder, settings);
    // Fatal, because the next line indexes the first handshake.
    ASSERT_EQ(server->handshakes().size(), 1u);
    const auto& handshake = server->handshakes()[0];
    EXPECT_EQ(handshake.subprotocol, QStringLiteral("sip"));
    EXPECT_EQ(handshake.header("Sec-WebSocket-Protocol"), QByteArray("sip"));
    EXPECT_EQ(handshake.header("Authorization"), bearer.toUtf8());
    EXPECT_EQ(handshake.header("AppToken"), appToken.toUtf8());
    // The X-Device value holds a line break. Neither the line it would have added nor the header
    // itself may arrive: the header is left out as a whole, not shortened to "d1".
    EXPECT_FALSE(handshake.hasHeader("X-Injected")) << handshake.raw().toStdString();
    EXPECT_FALSE(handshake.hasHeader("X-Device"));

    // Some traffic, so that every log line of a live connection is in the capture.
    ASSERT_TRUE(socket->send(
        QStringLiteral("OPTIONS sip:x SIP/2.0\r\nAuthorization: Digest response=\"r1\"\r\n\r\n")));
    server->sendText(0, QStringLiteral("SIP/2.0 200 OK\r\n\r\n"));
    // Both directions must have finished before the log is searched: the server's reply has
    // reached the recorder and the client's request has reached the server.
    ASSERT_TRUE(waitUntil([&] { return recorder.data.size() == 1 && server->client(0)->texts.size() == 1; },
                          kDeadline));
    // Disconnecting while the capture is still active brings the log lines of the close into the
    // search as well.
    socket->disconnect();

    // This positive match shows that the capture works. Without it, the three absence checks below
    // would also pass on an empty log.
    EXPECT_TRUE(log.contains(QStringLiteral("connect wss://127.0.0.1"))) << log.text().toStdString();
    // The token is searched for without its "Bearer " prefix, so a line that printed only the
    // credential part would be found as well.
    EXPECT_FALSE(log.contains(QStringLiteral("eyJ-secret-bearer-0123456789"))) << log.text().toStdString();
    EXPECT_FALSE(log.contains(appToken)) << log.text().toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("response=\"r1\""))) << log.text().toStdString();
}

TEST_F(WebSocketItest, SecondConnectWhileOpeningOpensNoSecondConnection) {
    auto server = startServer();
    Recorder recorder;
    SIPUAWebSocket socket(timers, server->url());
    recorder.attach(socket);
    socket.connect();
    // connect() only starts the opening, so the connecting state is already visible when it
    // returns and the next connect() meets a socket in that state.
    EXPECT_TRUE(socket.isConnecting());
    socket.connect();
    ASSERT_TRUE(waitUntil([&] { return recorder.opened == 1; }, kDeadline));
    EXPECT_FALSE(socket.isConnecting());
    socket.connect(); // open: nothing either
    // Nothing is expected to happen, so there is no condition to wait for. The event loop runs for
    // a while to give a stray second handshake the time to show up.
    spinFor(200);
    EXPECT_EQ(server->handshakes().size(), 1u);
    EXPECT_EQ(recorder.opened, 1);
    EXPECT_TRUE(recorder.closes.empty());
}

// One way in which the server ends a connection, with the code that the client side has to report
// for it.
struct ServerClose {
    const char* name;
    int code; // < 0: drop the connection without a close frame
    const char* reason;
    // Equal to code when the server sends a close frame. It differs only for a dropped connection,
    // where there is no code to pass on.
    int expectedCode;
};

// gtest finds this overload by argument-dependent lookup and prints the case name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const ServerClose& c, std::ostream* os) {
    *os << c.name;
}

class WebSocketCloseItest : public WebSocketItest, public ::testing::WithParamInterface<ServerClose> {};

TEST_P(WebSocketCloseItest, TheExchangesCloseReachesDisconnectOnce) {
    const ServerClose& c = GetParam();
    auto server = startServer();
    Recorder recorder;
    auto socket = openSocket(*server, recorder);
    // The sign of the code picks the way out: -1 drops the connection without a frame, while 1000
    // and up are sent in a close frame together with the reason.
    if (c.code < 0)
        server->abortClient(0);
    else
        server->closeClient(0, c.code, QString::fromUtf8(c.reason));
    ASSERT_TRUE(waitUntil([&] { return !recorder.closes.empty(); }, kDeadline));
    // The first report has arrived; this leaves time for a second one, which the exact count below
    // would catch.
    spinFor(200);
    ASSERT_EQ(recorder.closes.size(), 1u);
    EXPECT_EQ(recorder.closes[0].code, c.expectedCode);
    // A dropped connection brings no reason from the server, so there is nothing to compare the
    // reported text with.
    if (c.code >= 0) {
        EXPECT_EQ(recorder.closes[0].reason, QString::fromUtf8(c.reason));
    }
    EXPECT_FALSE(socket->isConnected());
    // After the close, send() refuses the text with false instead of keeping it for a later
    // connection.
    EXPECT_FALSE(socket->send(QStringLiteral("late")));
    // The connection is reported once: a disconnect afterwards reports nothing.
    socket->disconnect();
    EXPECT_EQ(recorder.closes.size(), 1u);
}

// Codes sent by the server come back unchanged, the standard ones as well as 4001 from the range
// for private use. NoCloseFrame goes in as -1 and must come out as 1006, the code the WebSocket
// protocol reserves for a connection that ended without a close frame.
INSTANTIATE_TEST_SUITE_P(Codes, WebSocketCloseItest,
                         ::testing::Values(ServerClose{"Normal", 1000, "bye", 1000},
                                           ServerClose{"GoingAway", 1001, "server restarts", 1001},
                                           ServerClose{"PolicyViolation", 1008, "token expired", 1008},
                                           ServerClose{"Private", 4001, "kicked", 4001},
                                           ServerClose{"NoCloseFrame", -1, "", 1006}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebSocketItest, DisconnectReportsOneLocalCloseAndTheServerSeesItGo) {
    auto server = startServer();
    Recorder recorder;
    auto socket = openSocket(*server, recorder);
    socket->disconnect();
    // synchronously, once
    ASSERT_EQ(recorder.closes.size(), 1u);
    // A local close carries code 0, which is no WebSocket close code, so the layer above can tell
    // it from a close that came from the server.
    EXPECT_EQ(recorder.closes[0].code, 0);
    EXPECT_EQ(recorder.closes[0].reason, QStringLiteral("Client send disconnect"));
    EXPECT_FALSE(socket->send(QStringLiteral("after")));
    // The local report is synchronous, but the server notices the end only when the event loop
    // runs, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return server->client(0)->disconnected; }, kDeadline));
    socket->disconnect();
    spinFor(200);
    EXPECT_EQ(recorder.closes.size(), 1u);

    // A new connect opens a new connection.
    socket->connect();
    // The recorder stays attached and keeps counting: openSocket() brought it to 1, so the second
    // open makes it 2.
    ASSERT_TRUE(waitUntil([&] { return recorder.opened == 2; }, kDeadline));
    EXPECT_EQ(server->handshakes().size(), 2u);
}

TEST_F(WebSocketItest, TheSocketMayBeDestroyedFromInsideItsOwnCallback) {
    auto server = startServer();
    Recorder recorder;
    auto socket = openSocket(*server, recorder);
    int received = 0;
    // This takes the place of any data handler that attach() installed. The handler is a member of
    // the socket, so reset() may destroy the running lambda together with its captures. Counting
    // therefore comes first, and nothing may be touched after reset().
    socket->ondata = [&](const QByteArray&) {
        ++received;
        socket.reset(); // the layer above lets go of the socket while it reports
    };
    // Two messages go out back to back, so that the second can already be on its way when the
    // first callback destroys the socket. The count of 1 below shows that it is not delivered any
    // more.
    server->sendText(0, QStringLiteral("one"));
    server->sendText(0, QStringLiteral("two"));
    ASSERT_TRUE(waitUntil([&] { return server->client(0)->disconnected; }, kDeadline));
    spinFor(100);
    EXPECT_EQ(received, 1);
    // Destroying the socket ends the connection for the server but reports no close to the layer
    // above.
    EXPECT_TRUE(recorder.closes.empty());
}

struct OpenFailure {
    const char* name;
    // The enum is unscoped, so its values can be written as OpenFailure::Refused401 in the table
    // and in the test.
    enum { NothingListening, Refused401, NeverAnswers } kind;
    // Only a fragment of the reason, compared without regard to case, since the full wording may
    // come from the platform.
    const char* reasonPart;
};

void PrintTo(const OpenFailure& c, std::ostream* os) {
    *os << c.name;
}

class WebSocketOpenFailureItest : public WebSocketItest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(WebSocketOpenFailureItest, AFailedOpenIsReportedOnceWithCode500) {
    const OpenFailure& c = GetParam();
    std::unique_ptr<ScriptedWssServer> server;
    QString url;
    if (c.kind == OpenFailure::NothingListening) {
        // a port that was just free and now has nobody behind it
        server = startServer();
        // The URL is read while the server is still listening, because its port belongs to the
        // running listener.
        url = server->url();
        server->close();
    } else {
        // Refuse answers the upgrade with a refusal, while Silent leaves it unanswered, so that
        // only the socket's own timeout can end the attempt.
        server = startServer(c.kind == OpenFailure::Refused401 ? ScriptedWssServer::Mode::Refuse
                                                               : ScriptedWssServer::Mode::Silent);
        url = server->url();
    }
    Recorder recorder;
    SIPUAWebSocket socket(timers, url);
    // Set before connect(), so that it applies to this attempt. It keeps the NeverAnswers case
    // short: the report comes after about a second, far inside kDeadline.
    socket.openTimeoutMs = 1000;
    recorder.attach(socket);
    socket.connect();
    EXPECT_TRUE(recorder.closes.empty()); // never from inside connect()
    ASSERT_TRUE(waitUntil([&] { return !recorder.closes.empty(); }, kDeadline));
    // Leaves time for a second report, for instance from a timeout that was not cancelled when the
    // open failed for another reason.
    spinFor(300);
    EXPECT_EQ(recorder.opened, 0);
    ASSERT_EQ(recorder.closes.size(), 1u);
    EXPECT_EQ(recorder.closes[0].code, 500);
    EXPECT_TRUE(recorder.closes[0].reason.contains(QString::fromUtf8(c.reasonPart), Qt::CaseInsensitive))
        << recorder.closes[0].reason.toStdString();
    EXPECT_FALSE(socket.isConnecting());
    EXPECT_FALSE(socket.isConnected());
    EXPECT_FALSE(socket.send(QStringLiteral("x")));
    // The refusal is final for this connect(): the socket does not try the handshake again by
    // itself.
    if (c.kind == OpenFailure::Refused401) {
        EXPECT_EQ(server->handshakes().size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WebSocketOpenFailureItest,
    ::testing::Values(OpenFailure{"NothingListening", OpenFailure::NothingListening, "refused"},
                      OpenFailure{"Refused401", OpenFailure::Refused401, "401"},
                      OpenFailure{"NeverAnswers", OpenFailure::NeverAnswers, "timed out"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebSocketItest, QueuedTextsLeaveInTheOrderTheyWereSent) {
    // The order must hold both without a pause between messages and with one, so the same run is
    // made for each delay against a fresh server and socket.
    for (int delay : {0, 3}) {
        SCOPED_TRACE(delay);
        auto server = startServer();
        Recorder recorder;
        SIPUAWebSocket socket(timers, server->url());
        socket.messageDelay = delay;
        recorder.attach(socket);
        socket.connect();
        ASSERT_TRUE(waitUntil([&] { return recorder.opened == 1; }, kDeadline));
        QStringList sent;
        for (int i = 0; i < 40; ++i) {
            sent.append(QStringLiteral("MESSAGE %1").arg(i));
            ASSERT_TRUE(socket.send(sent.back()));
        }
        // This test does not go through openSocket(), so the server may not have listed its client
        // yet. The null check covers that moment.
        ASSERT_TRUE(waitUntil(
            [&] { return server->client(0) && server->client(0)->texts.size() == sent.size(); }, kDeadline));
        EXPECT_EQ(server->client(0)->texts, sent);
    }
}

TEST_F(WebSocketItest, FramesReachTheNextLayerAsTheirBytes) {
    auto server = startServer();
    Recorder recorder;
    auto socket = openSocket(*server, recorder);
    // The text mixes UTF-8 sequences of two bytes (ë), three bytes (☎) and four bytes (😀), so a
    // conversion that handles only some of them changes it.
    const QString text = QStringLiteral("MESSAGE sip:zoë@example.com SIP/2.0\r\nSubject: Grüße ☎ 日本語 "
                                        "😀\r\nContent-Length: 9\r\n\r\nÇa va ?");

    // our text, written as one UTF-8 text frame
    ASSERT_TRUE(socket->send(text));
    ASSERT_TRUE(waitUntil([&] { return server->client(0)->texts.size() == 1; }, kDeadline));
    EXPECT_EQ(server->client(0)->texts[0], text);

    // a text frame is handed on as its UTF-8 bytes; a frame of white space is not;
    // a binary frame is handed on byte for byte, not one character per byte
    QByteArray binary = text.toUtf8();
    // 0xff and a lone 0x80 are not valid UTF-8, and the zero byte would end a C string. A detour
    // through text would alter these bytes or cut them off.
    binary.append('\xff').append('\0').append('\x80');
    server->sendText(0, text);
    server->sendText(0, QStringLiteral("\r\n"));
    server->sendBinary(0, binary);
    server->sendBinary(0, QByteArray("  \r\n"));
    server->sendText(0, QStringLiteral("last"));
    // Five frames are sent and three expected, since the two of white space are dropped. Frames
    // keep their order, so once "last" has arrived the ones before it have been dealt with.
    ASSERT_TRUE(waitUntil([&] { return recorder.data.size() == 3; }, kDeadline));
    spinFor(100);
    ASSERT_EQ(recorder.data.size(), 3u);
    EXPECT_EQ(recorder.data[0], text.toUtf8());
    EXPECT_EQ(recorder.data[1], binary);
    EXPECT_EQ(recorder.data[2], QByteArray("last"));
}

// A server certificate with a single defect: either its issuer is unknown to the client or its
// name does not match the address.
struct BadCertificate {
    const char* name;
    bool trustedCa;
    const char* subjectAltName;
};

void PrintTo(const BadCertificate& c, std::ostream* os) {
    *os << c.name;
}

class WebSocketCertificateItest : public WebSocketItest,
                                  public ::testing::WithParamInterface<BadCertificate> {};

TEST_P(WebSocketCertificateItest, ACertificateThatDoesNotVerifyFailsTheOpen) {
    const BadCertificate& c = GetParam();
    // This second CA is never added to the default configuration, so the client has no reason to
    // accept what it issues.
    TestPki strangers(QStringLiteral("Unknown CA"));
    ASSERT_TRUE(strangers.isValid()) << strangers.error().toStdString();
    TestPki& issuer = c.trustedCa ? pki : strangers;
    const TestPki::Issued cert =
        issuer.issueServerCertificate(QStringLiteral("bad"), {QString::fromUtf8(c.subjectAltName)});
    // The certificate itself must be well formed. Otherwise the open could fail for a reason other
    // than its verification.
    ASSERT_TRUE(cert.isValid());
    auto server = startServer(ScriptedWssServer::Mode::Accept, &cert);

    LogCapture log;
    Recorder recorder;
    SIPUAWebSocket socket(timers, server->url());
    recorder.attach(socket);
    socket.connect();
    // A wrongly accepted certificate ends the wait as well, and the check on opened then fails
    // without running into the deadline.
    ASSERT_TRUE(waitUntil([&] { return !recorder.closes.empty() || recorder.opened > 0; }, kDeadline));
    spinFor(200);
    EXPECT_EQ(recorder.opened, 0);
    ASSERT_EQ(recorder.closes.size(), 1u);
    EXPECT_EQ(recorder.closes[0].code, 500);
    // TLS never completed: the server has no connection to show
    EXPECT_EQ(server->tcpConnections(), 0);
    EXPECT_TRUE(server->handshakes().empty());
    EXPECT_TRUE(log.contains(QStringLiteral("TLS verification"))) << log.text().toStdString();
}

// The sockets connect to 127.0.0.1. OtherHostName has the right issuer but names other.test;
// UnknownCa names the right address but comes from the second CA.
INSTANTIATE_TEST_SUITE_P(Kinds, WebSocketCertificateItest,
                         ::testing::Values(BadCertificate{"OtherHostName", true, "DNS:other.test"},
                                           BadCertificate{"UnknownCa", false, "IP:127.0.0.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebSocketItest, AHostNameInTheUrlIsVerifiedAgainstTheCertificate) {
    // The same server certificate covers DNS:localhost as well as the address.
    auto server = startServer();
    Recorder recorder;
    SIPUAWebSocket socket(timers, server->url(QStringLiteral("localhost")));
    recorder.attach(socket);
    socket.connect();
    ASSERT_TRUE(waitUntil([&] { return recorder.opened == 1 || !recorder.closes.empty(); }, kDeadline));
    EXPECT_EQ(recorder.opened, 1);
    // The host of the URL is carried over as written, not replaced by the address it resolves to.
    EXPECT_EQ(socket.sip_uri(), QStringLiteral("sip:localhost:%1;transport=wss").arg(server->port()));
}

// Messages beyond the bounds of one SIP message (a head of 64 KiB, a body of 4 MiB),
// as a hostile server sends them.
struct OversizedMessage {
    const char* name;
    qsizetype headerBytes; // one header line of this many bytes
    qsizetype bodyBytes;
    bool binary;
    bool closes; // beyond what the platform may buffer: the connection closes with 1009
};

class WebSocketBoundsItest : public WebSocketItest, public ::testing::WithParamInterface<OversizedMessage> {};

TEST_P(WebSocketBoundsItest, AnOversizedMessageIsRefusedUnparsedAndLogged) {
    const OversizedMessage& c = GetParam();
    LogCapture log;
    auto server = startServer();
    Recorder recorder;
    auto socket = openSocket(*server, recorder);
    const QByteArray small = "OPTIONS sip:a@b SIP/2.0\r\nContent-Length: 0\r\n\r\n";
    // Content-Length states the true body size, so the message is well formed and its size alone
    // can be the cause of the refusal.
    QByteArray big = "OPTIONS sip:a@b SIP/2.0\r\nX-Big: " + QByteArray(c.headerBytes, 'a') +
                     "\r\nContent-Length: " + QByteArray::number(c.bodyBytes) + "\r\n\r\n" +
                     QByteArray(c.bodyBytes, 'b');
    if (c.binary)
        server->sendBinary(0, big);
    else
        server->sendText(0, QString::fromLatin1(big));
    // This small message follows the big one and shows whether the connection is still usable.
    server->sendText(0, QString::fromLatin1(small));
    if (c.closes) {
        ASSERT_TRUE(waitUntil([&] { return !recorder.closes.empty(); }, kDeadline));
        // Over the cap the platform stops reading the message (1009), or meets its
        // later fragments with nothing to continue (1002).
        const int code = recorder.closes[0].code;
        EXPECT_TRUE(code == int(QWebSocketProtocol::CloseCodeTooMuchData) ||
                    code == int(QWebSocketProtocol::CloseCodeProtocolError))
            << code << " " << recorder.closes[0].reason.toStdString();
        // Nothing is delivered from a connection that failed in this way, not even the small
        // message sent after the big one.
        EXPECT_TRUE(recorder.data.empty());
        // A new connection works.
        socket->connect();
        ASSERT_TRUE(waitUntil([&] { return recorder.opened == 2; }, kDeadline));
    } else {
        // The connection goes on: the next message arrives, the big one never does.
        ASSERT_TRUE(waitUntil([&] { return !recorder.data.empty(); }, kDeadline));
        // Messages arrive in order, so the big one would have come first. A single entry equal to
        // the small message shows that it was left out.
        ASSERT_EQ(recorder.data.size(), 1u);
        EXPECT_EQ(recorder.data[0], small);
        EXPECT_TRUE(recorder.closes.empty());
    }
    // The two outcomes log different texts. The output on failure is cut to 2000 characters to
    // stay readable.
    EXPECT_TRUE(
        log.contains(c.closes ? QStringLiteral("a received message was refused") : QStringLiteral("dropped")))
        << log.text().left(2000).toStdString();
}

// The first two heads hold 102400 bytes of filler against a bound of 65536. The third body is
// 4195328 bytes, 1024 above its bound of 4194304. These three are dropped and the connection goes
// on; the 16 MiB header and the 8 MiB body end it.
INSTANTIATE_TEST_SUITE_P(
    Messages, WebSocketBoundsItest,
    ::testing::Values(OversizedMessage{"LongHeaderLine", 100 * 1024, 0, false, false},
                      OversizedMessage{"LongHeaderLineBinary", 100 * 1024, 0, true, false},
                      OversizedMessage{"BodyJustOverTheLimit", 100, 4 * 1024 * 1024 + 1024, true, false},
                      OversizedMessage{"HugeHeader", 16 * 1024 * 1024, 0, false, true},
                      OversizedMessage{"HugeBody", 100, 8 * 1024 * 1024, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebSocketItest, AMessageAtTheLimitsPasses) {
    auto server = startServer();
    Recorder recorder;
    auto socket = openSocket(*server, recorder);
    QByteArray head =
        "OPTIONS sip:a@b SIP/2.0\r\nContent-Length: " + QByteArray::number(4 * 1024 * 1024) + "\r\nX-Fill: ";
    // The fill brings the head to exactly 64 KiB, counting the four bytes of "\r\n\r\n" added
    // below. The start of the head is 58 bytes, so 65536 - 58 - 4 = 65474 bytes are filled in, and
    // the message becomes 65536 + 4194304 = 4259840 bytes.
    head += QByteArray(64 * 1024 - head.size() - 4, 'a');
    const QByteArray message = head + "\r\n\r\n" + QByteArray(4 * 1024 * 1024, 'b');
    server->sendBinary(0, message);
    ASSERT_TRUE(waitUntil([&] { return !recorder.data.empty() || !recorder.closes.empty(); }, kDeadline));
    ASSERT_EQ(recorder.data.size(), 1u);
    // Comparing sizes is enough to notice a cut, and a failure prints two numbers instead of
    // megabytes of data.
    EXPECT_EQ(recorder.data[0].size(), message.size());
}

} // namespace
} // namespace calvoro::sip
