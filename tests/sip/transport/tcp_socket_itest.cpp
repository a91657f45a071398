// SIPUATcpSocket against sipp over TCP, and the stream framing against a TCP server
// of the test's own that chunks its writes on purpose.

#include "base/timer_service.h"
#include "sip/grammar/uri.h"
#include "sip/message/parser.h"
#include "sip/message/sip_message.h"
#include "sip/transport/tcp_socket.h"
#include "sip/ua/sanity_check.h"
#include "support/fake_transaction_bag.h"
#include "support/fake_ua_context.h"
#include "support/free_port.h"
#include "support/sipp_fixture.h"
#include "support/socket_recorder.h"
#include "support/wait_until.h"

#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace calvoro::sip {
namespace {

using calvoro::testing::SippFixture;
using calvoro::testing::spinFor;
using calvoro::testing::waitUntil;

// Runs SIPUATcpSocket over real loopback connections and checks what it writes, what it hands on
// and how it reports the end of a stream. One test plays a complete call against sipp; the fixture
// tests connect to a QTcpServer in the same process, whose accepted socket, peer, lets them choose
// where the byte stream is cut. A recorder is attached before connect(), so that no event is
// missed, and gathers openings, messages and closes. Tests wait on those records up to kDeadline,
// then often spin a little longer, because a surplus message or second close would only show up
// afterwards.
constexpr int kDeadline = 15000;

using Recorder = calvoro::testing::SocketRecorder;

// The fixed prefix is the SIP marker for a branch that is unique per transaction; 64 random bits
// in base 36 follow it. Tests keep the result to match a response to its request.
QString newBranch() {
    return QStringLiteral("z9hG4bK") + QString::number(QRandomGenerator::global()->generate64(), 36);
}

// ---------------------------------------------------------------------------
// Against sipp

TEST(TcpSocketSippItest, AnInviteExchangeWithSippCompletes) {
    SippFixture sipp(QStringLiteral("uas_call.xml"));
    ASSERT_TRUE(sipp.start()) << sipp.error().toStdString();

    QtTimerService timers;
    sip::testing::FakeUaContext ua;
    // Echoed back by sipp byte for byte: shows that the socket writes UTF-8.
    ua.displayName = QStringLiteral("Zoë Ünal ☎");
    ua.uri = URI::parse(QStringLiteral("sip:zoe@127.0.0.1"));
    SIPUATcpSocket socket(timers, QStringLiteral("127.0.0.1"), QString::number(sipp.port()));
    EXPECT_EQ(socket.sip_uri(), QStringLiteral("sip:127.0.0.1:%1;transport=tcp").arg(sipp.port()));
    EXPECT_EQ(socket.via_transport(), QStringLiteral("TCP"));
    Recorder recorder;
    recorder.attach(socket);
    socket.connect();
    // A close also ends the wait, so a failed connection shows at once instead of after the full
    // deadline; the next assertion then tells the two outcomes apart.
    ASSERT_TRUE(waitUntil([&] { return recorder.opened == 1 || !recorder.closes.empty(); }, kDeadline));
    ASSERT_EQ(recorder.opened, 1);

    const auto ruri = URI::parse(QStringLiteral("sip:uas@127.0.0.1:%1;transport=tcp").arg(sipp.port()));
    // The ë makes the body longer in UTF-8 bytes than in characters, so a Content-Length counted
    // in characters would be one too small.
    const QString sdp =
        QStringLiteral("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Zoë\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                       "m=audio 9 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n");
    OutgoingRequest invite(SipMethod::INVITE, ruri, &ua, {},
                           {QStringLiteral("Contact: <sip:zoe@127.0.0.1;transport=tcp>"),
                            QStringLiteral("Content-Type: application/sdp")},
                           sdp);
    const QString inviteBranch = newBranch();
    // The test sets the Via itself, so it knows the branch that the responses have to carry back.
    invite.setHeader(QStringLiteral("via"), QStringLiteral("SIP/2.0/TCP 127.0.0.1;branch=") + inviteBranch);
    ASSERT_TRUE(socket.send(invite.toString()));

    std::vector<std::shared_ptr<IncomingMessage>> responses;
    // Picks up where the last call stopped: responses.size() is also the index of the first unread
    // record, as one entry is added per record. That makes it cheap to call on each poll. A record
    // that does not parse ends the pass without being counted, which keeps the two lists aligned.
    auto readResponses = [&] {
        for (std::size_t i = responses.size(); i < recorder.data.size(); ++i) {
            auto message = parseMessage(recorder.data[i], &ua);
            EXPECT_NE(message, nullptr) << recorder.data[i].toStdString();
            if (!message) return;
            sip::testing::FakeTransport replies;
            sip::testing::FakeTransactionBag bag;
            EXPECT_TRUE(sanityCheck(*message, ua, replies, bag)) << recorder.data[i].toStdString();
            responses.push_back(message);
        }
    };
    // Waits for the final 200 and not for a count, so provisional responses may come in any number
    // of reads; the exact count is asserted afterwards.
    ASSERT_TRUE(waitUntil(
        [&] {
            readResponses();
            return !responses.empty() && responses.back()->status_code == 200;
        },
        kDeadline))
        << sipp.diagnostics().toStdString();
    // Each arrived as one whole message, in order, however TCP cut them.
    ASSERT_EQ(responses.size(), 3u);
    EXPECT_EQ(responses[0]->status_code, 100);
    EXPECT_EQ(responses[1]->status_code, 180);
    for (const auto& r : responses) {
        // Branch and Call-ID tie each response to this INVITE, and the display name shows that its
        // non-ASCII text survived both directions.
        EXPECT_EQ(r->via_branch, inviteBranch);
        EXPECT_EQ(r->call_id, invite.call_id());
        ASSERT_NE(r->from, nullptr);
        EXPECT_EQ(r->from->display_name(), ua.displayName);
    }
    // This reference points into the vector, and a later readResponses() may reallocate it. Use it
    // only before the next wait, as the code below does when it copies the tag.
    const auto& ok = responses[2];
    // Checking both ends of the body catches a message cut short as well as one that swallowed
    // bytes of its successor.
    EXPECT_TRUE(ok->body().startsWith(QLatin1String("v=0\r\n"))) << ok->body().toStdString();
    EXPECT_TRUE(ok->body().endsWith(QLatin1String("a=rtpmap:0 PCMU/8000\r\n"))) << ok->body().toStdString();
    ASSERT_TRUE(ok->to_tag.has_value());

    // The dialog is named by the Call-ID, the tag from the INVITE's From and the tag that sipp put
    // in its 200. Without the latter, the ACK and BYE would not belong to the established call.
    OutgoingRequest::Params dialog;
    dialog.to_tag = ok->to_tag;
    dialog.from_tag = invite.from()->getParam(QStringLiteral("tag"));
    dialog.call_id = invite.call_id();
    // The ACK for a 200 repeats the INVITE's sequence number but gets a branch of its own. It has
    // to be built before the number is raised by one for the BYE.
    dialog.cseq = invite.cseq();
    OutgoingRequest ack(SipMethod::ACK, ruri, &ua, dialog);
    ack.setHeader(QStringLiteral("via"), QStringLiteral("SIP/2.0/TCP 127.0.0.1;branch=") + newBranch());
    dialog.cseq = invite.cseq() + 1;
    OutgoingRequest bye(SipMethod::BYE, ruri, &ua, dialog);
    const QString byeBranch = newBranch();
    bye.setHeader(QStringLiteral("via"), QStringLiteral("SIP/2.0/TCP 127.0.0.1;branch=") + byeBranch);
    // The two requests are sent back to back with no wait between them, so sipp may find both in a
    // single read.
    ASSERT_TRUE(socket.send(ack.toString()));
    ASSERT_TRUE(socket.send(bye.toString()));

    ASSERT_TRUE(waitUntil(
        [&] {
            readResponses();
            // An ACK is never answered, so only the BYE adds to the three responses already read,
            // which gives four.
            return responses.size() == 4;
        },
        kDeadline))
        << sipp.diagnostics().toStdString();
    EXPECT_EQ(responses[3]->status_code, 200);
    EXPECT_EQ(responses[3]->via_branch, byeBranch);
    EXPECT_EQ(responses[3]->method, SipMethod::BYE);

    ASSERT_TRUE(sipp.waitForExit(kDeadline)) << sipp.diagnostics().toStdString();
    // sipp exits with 0 only if its own scenario succeeded, so this covers the other side of the
    // call, including the ACK.
    EXPECT_EQ(sipp.exitCode(), 0) << sipp.diagnostics().toStdString();
    // sipp has gone: the end of the stream is reported, once.
    ASSERT_TRUE(waitUntil([&] { return !recorder.closes.empty(); }, kDeadline));
    // Leaves time for a second close to be reported, which the exact count below would catch.
    spinFor(100);
    EXPECT_EQ(recorder.closes.size(), 1u);
    EXPECT_EQ(recorder.closes[0].code, 500);
    EXPECT_FALSE(socket.isConnected());
}

// ---------------------------------------------------------------------------
// Against a server of the test's own

class TcpSocketItest : public ::testing::Test {
protected:
    // Listens on a port picked by the system and connects to it. The client's opening and the
    // server's accept are separate events in no fixed order, so both are awaited; test bodies can
    // then use peer without a check.
    void SetUp() override {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (server.hasPendingConnections()) {
                // peer follows the newest connection, so after a reconnect it no longer means the
                // first one. The server is the parent of the accepted socket and deletes it.
                peer = server.nextPendingConnection();
                QObject::connect(peer, &QTcpSocket::readyRead, &server,
                                 [this] { received += peer->readAll(); });
            }
        });
        socket = std::make_unique<SIPUATcpSocket>(timers, QStringLiteral("127.0.0.1"),
                                                  QString::number(server.serverPort()));
        recorder.attach(*socket);
        socket->connect();
        ASSERT_TRUE(waitUntil([&] { return recorder.opened == 1 && peer; }, kDeadline));
    }

    // Writes each chunk on its own and lets it arrive before the next one.
    void writeChunks(const QList<QByteArray>& chunks) {
        for (const QByteArray& chunk : chunks) {
            peer->write(chunk);
            peer->flush();
            // The count is taken before the event loop runs again, so a close caused by this chunk
            // is seen as a change. The remaining chunks are then skipped, since the connection
            // they were meant for is going away.
            const std::size_t closes = recorder.closes.size();
            spinFor(30);
            if (recorder.closes.size() != closes) return;
        }
    }

    // Members are destroyed in reverse order, so the timer service and the server outlive the
    // socket that was built with them.
    QtTimerService timers;
    QTcpServer server;
    QPointer<QTcpSocket> peer;
    QByteArray received;
    std::unique_ptr<SIPUATcpSocket> socket;
    Recorder recorder;
};

// The explicit length of zero means the message ends right at the blank line.
const QByteArray kOptions = "OPTIONS sip:uas@127.0.0.1 SIP/2.0\r\n"
                            "Via: SIP/2.0/TCP 127.0.0.1;branch=z9hG4bK1\r\n"
                            "Call-ID: a1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
// The body counts bytes: 11 characters, 15 bytes in UTF-8.
const QByteArray kMessage = "MESSAGE sip:uas@127.0.0.1 SIP/2.0\r\n"
                            "Call-ID: a2\r\nCSeq: 2 MESSAGE\r\nContent-Type: text/plain\r\n"
                            "Content-Length: 15\r\n\r\n"
                            "Grüße ☎ ok!";
// Uses the compact names i for Call-ID and l for Content-Length, with two spaces before the value,
// so the framer has to know the short form and skip the padding to find the five bytes of hello.
const QByteArray kCompact = "MESSAGE sip:uas@127.0.0.1 SIP/2.0\r\ni: a3\r\nl:  5\r\n\r\nhello";
// With no length given, the message is expected to end at the blank line; whatever follows in the
// stream belongs to the next message.
const QByteArray kNoLength = "SIP/2.0 200 OK\r\nCall-ID: a4\r\n\r\n";

// One stream: chunks is how the bytes are written, expected is what must come out. The name
// becomes part of the test name, so it has to be unique and alphanumeric.
struct Framing {
    const char* name;
    QList<QByteArray> chunks;
    QList<QByteArray> expected;
};

// GoogleTest finds this overload through the type's namespace and prints the short name in place
// of the raw contents.
void PrintTo(const Framing& c, std::ostream* os) {
    *os << c.name;
}

class TcpSocketFramingItest : public TcpSocketItest, public ::testing::WithParamInterface<Framing> {};

TEST_P(TcpSocketFramingItest, EveryMessageArrivesWholeHoweverTheStreamIsCut) {
    const Framing& c = GetParam();
    writeChunks(c.chunks);
    // Waits for at least the expected number, then lingers, so that a surplus message makes the
    // exact comparison fail instead of going unnoticed.
    ASSERT_TRUE(waitUntil([&] { return recorder.data.size() >= std::size_t(c.expected.size()); }, kDeadline));
    spinFor(50);
    ASSERT_EQ(recorder.data.size(), std::size_t(c.expected.size()));
    for (qsizetype i = 0; i < c.expected.size(); ++i)
        EXPECT_EQ(recorder.data[i], c.expected[i]) << i;
    // Nothing in these streams is malformed, so the connection has to survive them all, bare line
    // breaks included.
    EXPECT_TRUE(recorder.closes.empty());
}

// Splits at the given offsets, which must ascend; n cuts give n + 1 pieces and the last runs to
// the end. For example, abcdef cut at 2 and 3 gives ab, c and def.
QList<QByteArray> cutAt(const QByteArray& bytes, std::initializer_list<qsizetype> cuts) {
    QList<QByteArray> out;
    qsizetype from = 0;
    for (qsizetype at : cuts) {
        out.append(bytes.mid(from, at - from));
        from = at;
    }
    out.append(bytes.mid(from));
    return out;
}

// The blank line starts at byte 109, so the cuts at +1 and +3 each fall between a CR and its LF.
// These constants have to stay below kMessage, because globals in one source file are initialised
// in order of definition.
const qsizetype kBlankLine = kMessage.indexOf("\r\n\r\n");
// The sign takes three bytes, and the cut falls after the first. Decoding each chunk separately
// would damage it; the bytes have to be joined first.
const qsizetype kInsideTelephone = kMessage.indexOf("\xe2\x98\x8e") + 1;

// InsideTheContentLengthValue ends its first chunk after the 1 of 15. A framer that trusted the
// unfinished line would take one body byte instead of fifteen. In KeepAlivesBetweenMessages the
// bare line breaks before, between and after the messages must vanish without producing a message
// or a close.
INSTANTIATE_TEST_SUITE_P(
    Streams, TcpSocketFramingItest,
    ::testing::Values(Framing{"TwoMessagesInOneChunk", {kOptions + kMessage}, {kOptions, kMessage}},
                      Framing{"OneMessageInManyChunks",
                              cutAt(kMessage, {3, 40, kBlankLine + 1, kBlankLine + 3, kInsideTelephone}),
                              {kMessage}},
                      Framing{"OneAndAHalfThenTheRest",
                              {kOptions + kMessage.left(20), kMessage.mid(20, 30), kMessage.mid(50)},
                              {kOptions, kMessage}},
                      Framing{"InsideTheContentLengthValue",
                              {kMessage.left(kMessage.indexOf("15") + 1),
                               kMessage.mid(kMessage.indexOf("15") + 1)},
                              {kMessage}},
                      Framing{"KeepAlivesBetweenMessages",
                              {"\r\n\r\n", kOptions + "\r\n", "\r\n" + kMessage + "\r\n\r\n"},
                              {kOptions, kMessage}},
                      Framing{"CompactFormAndNoContentLength",
                              {kCompact + kNoLength + kOptions},
                              {kCompact, kNoLength, kOptions}}),
    [](const auto& info) { return std::string(info.param.name); });

// Twenty sends follow each other without a wait, so they may queue up and merge on the wire;
// comparing the joined bytes checks order and encoding together. The texts are not complete SIP
// messages, which shows that send() does not demand one.
TEST_F(TcpSocketItest, TextsAreWrittenAsUtf8InTheOrderSent) {
    QByteArray expected;
    for (int i = 0; i < 20; ++i) {
        const QString text = QStringLiteral("MESSAGE %1 Zoë ☎ 日本\r\n\r\n").arg(i);
        expected += text.toUtf8();
        ASSERT_TRUE(socket->send(text));
    }
    ASSERT_TRUE(waitUntil([&] { return received.size() >= expected.size(); }, kDeadline));
    EXPECT_EQ(received, expected);
}

// A way for the stream to end, with a fragment the reported reason must contain, compared without
// regard to case.
struct StreamEnd {
    const char* name;
    enum { PeerCloses, BadContentLength, TwoContentLengths } kind;
    const char* reasonPart;
};

void PrintTo(const StreamEnd& c, std::ostream* os) {
    *os << c.name;
}

class TcpSocketStreamEndItest : public TcpSocketItest, public ::testing::WithParamInterface<StreamEnd> {};

TEST_P(TcpSocketStreamEndItest, TheEndOfAUsableStreamIsReportedOnceSoTheTransportReconnects) {
    const StreamEnd& c = GetParam();
    // What came whole before the end is still handed on.
    writeChunks({kOptions});
    switch (c.kind) {
    case StreamEnd::PeerCloses:
        // Thirty bytes of a message whose rest never comes. They must be discarded, which the
        // later comparison of the recorded data with kOptions alone confirms.
        writeChunks({kMessage.left(30)});
        peer->disconnectFromHost();
        break;
    case StreamEnd::BadContentLength:
        // A number followed by a letter is not read as 1; the whole value is refused, and with it
        // the stream.
        writeChunks({"MESSAGE sip:x SIP/2.0\r\nContent-Length: 1x\r\n\r\nbody"});
        break;
    case StreamEnd::TwoContentLengths:
        // The full and the compact name count as the same header, so the values 1 and 2 contradict
        // each other and no message boundary can be chosen.
        writeChunks({"MESSAGE sip:x SIP/2.0\r\nContent-Length: 1\r\nl: 2\r\n\r\nab"});
        break;
    }
    ASSERT_TRUE(waitUntil([&] { return !recorder.closes.empty(); }, kDeadline));
    spinFor(100);
    ASSERT_EQ(recorder.closes.size(), 1u);
    EXPECT_EQ(recorder.closes[0].code, 500);
    EXPECT_TRUE(recorder.closes[0].reason.contains(QString::fromUtf8(c.reasonPart), Qt::CaseInsensitive))
        << recorder.closes[0].reason.toStdString();
    EXPECT_EQ(recorder.data, std::vector<QByteArray>{kOptions});
    EXPECT_FALSE(socket->isConnected());
    // Once the end has been reported, send() refuses the text through its return value.
    EXPECT_FALSE(socket->send(QStringLiteral("late")));
    // A malformed stream is dropped: the server sees the connection go.
    ASSERT_TRUE(
        waitUntil([&] { return !peer || peer->state() != QAbstractSocket::ConnectedState; }, kDeadline));
    // And a new connect opens a new one.
    socket->connect();
    // The recorder keeps counting across connections: SetUp accounts for the first opening and
    // this connect() for the second.
    ASSERT_TRUE(waitUntil([&] { return recorder.opened == 2; }, kDeadline));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TcpSocketStreamEndItest,
    ::testing::Values(StreamEnd{"PeerCloses", StreamEnd::PeerCloses, "closed"},
                      StreamEnd{"BadContentLength", StreamEnd::BadContentLength, "Content-Length"},
                      StreamEnd{"TwoContentLengths", StreamEnd::TwoContentLengths, "Content-Length"}),
    [](const auto& info) { return std::string(info.param.name); });

// A local disconnect() reports its close before it returns, hence no wait ahead of the assertion,
// and uses code 0 where a lost stream gives 500. Calling it again on the closed socket must stay
// silent.
TEST_F(TcpSocketItest, DisconnectReportsOneLocalClose) {
    socket->disconnect();
    ASSERT_EQ(recorder.closes.size(), 1u);
    EXPECT_EQ(recorder.closes[0].code, 0);
    EXPECT_EQ(recorder.closes[0].reason, QStringLiteral("Client send disconnect"));
    ASSERT_TRUE(
        waitUntil([&] { return !peer || peer->state() != QAbstractSocket::ConnectedState; }, kDeadline));
    socket->disconnect();
    spinFor(100);
    EXPECT_EQ(recorder.closes.size(), 1u);
}

TEST(TcpSocketRefusedItest, AConnectionNobodyAcceptsIsReportedWithCode500) {
    QtTimerService timers;
    // Nothing listens on the picked port, so the system refuses the connection; 0 means that no
    // port was found.
    const quint16 port = calvoro::testing::pickFreeTcpPort();
    ASSERT_NE(port, 0);
    SIPUATcpSocket socket(timers, QStringLiteral("127.0.0.1"), QString::number(port));
    Recorder recorder;
    recorder.attach(socket);
    socket.connect();
    // connect() only starts the attempt. Even a refusal on loopback is reported later, from the
    // event loop, so callers never get a close from inside this call.
    EXPECT_TRUE(socket.isConnecting());
    EXPECT_TRUE(recorder.closes.empty());
    ASSERT_TRUE(waitUntil([&] { return !recorder.closes.empty(); }, kDeadline));
    spinFor(100);
    ASSERT_EQ(recorder.closes.size(), 1u);
    EXPECT_EQ(recorder.closes[0].code, 500);
    EXPECT_TRUE(recorder.closes[0].reason.contains(QLatin1String("refused"), Qt::CaseInsensitive))
        << recorder.closes[0].reason.toStdString();
    // A refused attempt produces a close without any opening before it, so a close cannot be taken
    // to mean that the connection was once up.
    EXPECT_EQ(recorder.opened, 0);
    EXPECT_FALSE(socket.isConnecting());
}

} // namespace
} // namespace calvoro::sip
