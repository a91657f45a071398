// The TCP socket's stream framing and its host and port checks; no connection is
// opened (tcp_socket_itest.cpp runs the framing over real connections).

#include "base/errors.h"
#include "sip/message/configuration_error.h"
#include "sip/message/parser.h"
#include "sip/message/sip_message.h"
#include "sip/transport/tcp_socket.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

namespace calvoro::sip {
namespace {

// Feeds bytes straight to SipStreamFramer and builds SIPUATcpSocket objects without connecting
// them, so framing and argument checks are tested without a network. Bytes go in through append(),
// and next() cuts one whole message off the front or returns nullopt. An empty result has two
// meanings: failed() is false when more bytes are needed and true when the stream can no longer be
// cut. Callers therefore have to repeat next() until it is empty and then ask failed().
TEST(SipStreamFramer, AFoldedContentLengthStillCounts) {
    SipStreamFramer framer;
    // A line that begins with a space continues the header above it, so the length is 3 and abc is
    // the body. The four bytes of NEXT stay buffered as the start of another message.
    framer.append("MESSAGE sip:x SIP/2.0\r\nContent-Length:\r\n  3\r\n\r\nabcNEXT");
    EXPECT_EQ(framer.next(), QByteArray("MESSAGE sip:x SIP/2.0\r\nContent-Length:\r\n  3\r\n\r\nabc"));
    EXPECT_EQ(framer.next(), std::nullopt);
    EXPECT_FALSE(framer.failed());
    EXPECT_EQ(framer.buffered(), 4);
}

// If X-Total-Length were matched by its ending, its 5 would clash with the 2 and nothing would be
// framed. The compact name also has to be recognised with a space before the colon.
TEST(SipStreamFramer, AHeaderThatOnlyEndsInLengthIsNoContentLength) {
    SipStreamFramer framer;
    framer.append("SIP/2.0 200 OK\r\nX-Total-Length: 5\r\nl : 2\r\n\r\nokREST");
    EXPECT_EQ(framer.next(), QByteArray("SIP/2.0 200 OK\r\nX-Total-Length: 5\r\nl : 2\r\n\r\nok"));
}

TEST(SipStreamFramer, AStreamBeyondTheLimitsCannotBeFramed) {
    // The head limit applies even before a blank line is seen, so a peer that never ends its head
    // cannot make the buffer grow without bound. A body over the limit is refused on its announced
    // length, before any of it arrives. An empty value is an error, unlike a missing header, and
    // the twenty nines exceed 64 bits.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"head without end",
         "MESSAGE sip:x SIP/2.0\r\nX: " + QByteArray(SipStreamFramer::kMaxHeadBytes, 'a')},
        {"head too long",
         "MESSAGE sip:x SIP/2.0\r\nX: " + QByteArray(SipStreamFramer::kMaxHeadBytes, 'a') + "\r\n\r\n"},
        {"body too long", "MESSAGE sip:x SIP/2.0\r\nContent-Length: " +
                              QByteArray::number(SipStreamFramer::kMaxBodyBytes + 1) + "\r\n\r\n"},
        {"negative", "MESSAGE sip:x SIP/2.0\r\nContent-Length: -1\r\n\r\n"},
        {"huge number", "MESSAGE sip:x SIP/2.0\r\nContent-Length: 99999999999999999999\r\n\r\n"},
        {"empty value", "MESSAGE sip:x SIP/2.0\r\nContent-Length: \r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SipStreamFramer framer;
        framer.append(c.bytes);
        EXPECT_EQ(framer.next(), std::nullopt);
        // The empty result above would also fit an unfinished message; this flag is what marks the
        // stream as lost.
        EXPECT_TRUE(framer.failed());
        // for good: even a well-formed message is not cut out any more
        framer.append("\r\n\r\nSIP/2.0 200 OK\r\n\r\n");
        EXPECT_EQ(framer.next(), std::nullopt);
    }
}

// The framer and the parser read Content-Length by one rule (ContentLength): a
// repeated line with the same value frames the message, two different values make it
// malformed - the stream cannot be cut any more, and the parser marks a request
// malformed (the sanity checks answer it 400) and gives no response.
TEST(SipStreamFramer, ReadsContentLengthAsTheParserDoes) {
    const struct {
        const char* name;
        QByteArray lines;
        bool frames;
    } cases[] = {
        {"one", "Content-Length: 2\r\n", true},
        {"the same twice", "Content-Length: 2\r\nl:  2\r\n", true},
        {"two different", "Content-Length: 2\r\nl: 1\r\n", false},
        {"13 and 5, as RFC 4475's mcl01", "Content-Length: 13\r\nMax-Forwards: 60\r\nContent-Length: 5\r\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All other headers are complete and valid, so only the Content-Length lines can make the
        // parser object.
        const QByteArray head = "MESSAGE sip:x@example.com SIP/2.0\r\n"
                                "Via: SIP/2.0/TCP h.example.com;branch=z9hG4bK-1\r\n"
                                "From: <sip:y@example.com>;tag=1\r\n"
                                "To: <sip:x@example.com>\r\n"
                                "Call-ID: c1\r\n"
                                "CSeq: 1 MESSAGE\r\n" +
                                c.lines + "\r\n";
        SipStreamFramer framer;
        framer.append(head + "ab");
        const std::optional<QByteArray> message = framer.next();
        // In a framed case the message comes out and failed() stays false; with conflicting
        // lengths both are the other way round.
        EXPECT_EQ(framer.failed(), !c.frames);
        EXPECT_EQ(message.has_value(), c.frames);

        // A request with conflicting lengths still comes back as an object with malformed set, so
        // there is something left to answer.
        const auto parsed = parseMessage(head + "ab", nullptr);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->malformed.has_value(), !c.frames);
        if (c.frames) {
            EXPECT_EQ(parsed->body(), QStringLiteral("ab"));
        }

        // Only the start line changes. The same headers on a response give a null result when the
        // lengths conflict, so callers must check for null.
        QByteArray response = head;
        response.replace("MESSAGE sip:x@example.com SIP/2.0", "SIP/2.0 200 OK");
        EXPECT_EQ(parseMessage(response + "ab", nullptr) != nullptr, c.frames);
    }
}

TEST(SipStreamFramer, AMessageFedByteByByteComesOutOnceWhole) {
    // The body is two characters but four bytes, and the length counts bytes.
    const QByteArray message = "SIP/2.0 200 OK\r\nContent-Length: 4\r\n\r\n\xc3\xa9\xc3\xa9";
    SipStreamFramer framer;
    int whole = 0;
    // Two copies run together, and next() is tried after each byte, so a message released early or
    // twice would break the count of two.
    for (char byte : message + message) {
        framer.append(QByteArrayView(&byte, 1));
        while (auto m = framer.next()) {
            EXPECT_EQ(*m, message);
            ++whole;
        }
    }
    EXPECT_EQ(whole, 2);
    EXPECT_EQ(framer.buffered(), 0);
}

TEST(TcpSocket, HostAndPortAreChecked) {
    testing::FakeClock clock;
    SIPUATcpSocket ok(clock, QStringLiteral("::1"), QStringLiteral("5060"));
    // An IPv6 address is given without brackets and gets them in the URI, where its colons would
    // otherwise run into the port.
    EXPECT_EQ(ok.sip_uri(), QStringLiteral("sip:[::1]:5060;transport=tcp"));
    EXPECT_EQ(ok.via_transport(), QStringLiteral("TCP"));

    // Ports arrive as text, so the whole string has to be a number from 1 to 65535: 65536 is one
    // too high, and a trailing letter, a sign or a leading space is refused as well. Each row
    // names the parameter that the error must mention.
    const struct {
        const char* host;
        const char* port;
        const char* parameter;
    } bad[] = {
        {"", "5060", "host"},       {"a b", "5060", "host"},
        {"h\r\nX", "5060", "host"}, {"sip.example.com", "", "port"},
        {"h", "0", "port"},         {"h", "65536", "port"},
        {"h", "50a", "port"},       {"h", "-1", "port"},
        {"h", " 5060", "port"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(std::string(c.host) + " " + c.port);
        try {
            SIPUATcpSocket socket(clock, QString::fromUtf8(c.host), QString::fromUtf8(c.port));
            // Reached only when the constructor did not throw, which is the failure this loop
            // looks for.
            ADD_FAILURE() << "accepted";
        } catch (const ConfigurationError& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.parameter))) << e.message().toStdString();
        }
    }
}

} // namespace
} // namespace calvoro::sip
