#include "sip/ua/sanity_check.h"

#include "base/log.h"
#include "sip/message/parser.h"
#include "sip/message/sip_message.h"
#include "support/fake_transaction_bag.h"
#include "support/fake_ua_context.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <ostream>

namespace calvoro::sip {
namespace {

using testing::FakeTransactionBag;
using testing::FakeTransport;
using testing::FakeUaContext;

QByteArray sanityFixture(const char* name) {
    QFile file(QStringLiteral(CALVORO_FIXTURES_DIR "/sanity/") + QString::fromUtf8(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The wire text with every header line named `name` replaced by `line`, or removed
// when `line` is empty. The body is left as it is.
QByteArray replaceHeader(const QByteArray& wire, const QByteArray& name, const QByteArray& line) {
    const qsizetype headEnd = wire.indexOf("\r\n\r\n");
    QList<QByteArray> lines = wire.left(headEnd).split('\n');
    QByteArray out;
    for (QByteArray l : lines) {
        l.chop(l.endsWith('\r') ? 1 : 0);
        if (l.toLower().startsWith(name.toLower() + ':')) {
            if (line.isEmpty()) continue;
            l = line;
        }
        out += l + "\r\n";
    }
    return out + wire.mid(headEnd + 2);
}

QByteArray replaceBody(const QByteArray& wire, const QByteArray& body) {
    return wire.left(wire.indexOf("\r\n\r\n") + 4) + body;
}

using Edit = std::function<QByteArray(const QByteArray&)>;

Edit header(const char* name, const char* line) {
    return [=](const QByteArray& w) { return replaceHeader(w, name, line); };
}

// The wire text with one more header line right after the start line.
Edit added(const char* line) {
    return [=](const QByteArray& w) {
        const qsizetype at = w.indexOf("\r\n") + 2;
        return w.left(at) + line + "\r\n" + w.mid(at);
    };
}

Edit both(Edit first, Edit second) {
    return [=](const QByteArray& w) { return second(first(w)); };
}

// The INVITE of invite.sip as an ACK.
QByteArray asAck(const QByteArray& wire) {
    return QByteArray(wire)
        .replace("INVITE sip:", "ACK sip:")
        .replace("CSeq: 314159 INVITE", "CSeq: 314159 ACK");
}

// The status code of a reply text ("SIP/2.0 416 ..."), 0 for none.
int statusOf(const QByteArray& reply) {
    return reply.startsWith("SIP/2.0 ") ? reply.mid(8, 3).toInt() : 0;
}

class SanityCheckTest : public ::testing::Test {
protected:
    std::shared_ptr<IncomingMessage> parse(const QByteArray& wire) {
        auto message = parseMessage(wire, &ua);
        if (!message) ADD_FAILURE() << "the parser refused the fixture:\n" << wire.toStdString();
        return message;
    }

    // Parses the text and runs the checks on it.
    bool check(const QByteArray& wire) {
        const auto message = parse(wire);
        return message ? sanityCheck(*message, ua, transport, bag) : true;
    }

    // The code of the one reply sent, 0 when nothing was sent.
    int replied() const {
        EXPECT_LE(transport.sent.size(), 1u);
        return transport.sent.empty() ? 0 : statusOf(transport.sent.front());
    }

    // Keeps the checks' debug lines, and keeps them off the console.
    LogCapture log;
    FakeUaContext ua;
    FakeTransport transport;
    FakeTransactionBag bag;
};

// ---- messages that pass

TEST_F(SanityCheckTest, WellFormedMessagesPassWithoutReply) {
    for (const char* name :
         {"invite.sip", "options.sip", "utf8_body.sip", "response.sip", "response_quoted_comma.sip"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(check(sanityFixture(name)));
    }
    EXPECT_TRUE(transport.sent.empty());
}

// ---- one rule at a time, and the order in which they apply

struct RuleCase {
    const char* label;
    const char* fixture;
    Edit edit; // applied to the fixture first, when set
    bool passes;
    int reply;        // the stateless reply's code; 0 for none
    const char* logs; // a part of the debug line that gives the reason
};

std::ostream& operator<<(std::ostream& os, const RuleCase& c) {
    return os << c.label;
}

class SanityRule : public SanityCheckTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(SanityRule, FailsWithItsReplyOrSilently) {
    const RuleCase& c = GetParam();
    QByteArray wire = sanityFixture(c.fixture);
    ASSERT_FALSE(wire.isEmpty()) << "missing fixture " << c.fixture;
    if (c.edit) wire = c.edit(wire);

    EXPECT_EQ(check(wire), c.passes);
    EXPECT_EQ(replied(), c.reply);
    if (c.logs) {
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.logs))) << log.text().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SanityRule,
    ::testing::Values(
        // rfc3261_8_2_2_1
        RuleCase{"SipsToGets416", "sips_to.sip", {}, false, 416, "To URI scheme is not sip"},
        // rfc3261_16_3_4
        RuleCase{"OwnCallIdGets482", "own_call_id.sip", {}, false, 482, "loop detected"},
        RuleCase{"OwnCallIdInDialogPasses", "own_call_id.sip",
                 header("To", "To: <sip:alice@example.com>;tag=8321234356"), true, 0, nullptr},
        // rfc3261_18_3_request
        RuleCase{
            "ShortRequestBodyGets400", "short_body.sip", {}, false, 400, "shorter than its Content-Length"},
        // rfc3261_18_3_response
        RuleCase{"ShortResponseBodyIsDropped", "response.sip", header("Content-Length", "Content-Length: 5"),
                 false, 0, "shorter than its Content-Length, dropping the response"},
        // rfc3261_8_1_3_3
        RuleCase{
            "ResponseWithTwoViaLinesIsDropped", "response_two_vias.sip", {}, false, 0, "more than one Via"},
        // Both values on one line: the branch read off it is the second value's, ours,
        // yet the response is the first element's.
        RuleCase{"ResponseWithTwoViaValuesOnOneLineIsDropped",
                 "response_two_via_values.sip",
                 {},
                 false,
                 0,
                 "more than one Via"},
        // A request carries every hop's Via; only responses are held to one.
        RuleCase{"RequestWithTwoViaLinesPasses", "invite.sip", {}, true, 0, nullptr},
        // The order: an early failure hides the later rules.
        RuleCase{"SipsToAndShortBodyGets416Only", "sips_to_short_body.sip", {}, false, 416, nullptr},
        RuleCase{"MissingCallIdBeatsSipsTo", "sips_to.sip", header("Call-ID", ""), false, 400,
                 "missing mandatory header field : call_id"},
        RuleCase{"OwnCallIdAndShortBodyGets482Only", "own_call_id.sip",
                 header("Content-Length", "Content-Length: 30"), false, 482, nullptr},
        // requests the parser lets through for these rules to answer
        RuleCase{"TelToGets416", "invite.sip", header("To", "To: <tel:+15551234567>"), false, 416,
                 "To URI scheme is not sip"},
        RuleCase{"ContentLengthTooLargeToReadGets400", "invite.sip",
                 header("Content-Length", "Content-Length: 99999999999999999999999"), false, 400,
                 "shorter than its Content-Length"},
        // wellFramed: ambiguous framing or identity
        RuleCase{"RepeatedToGets400", "invite.sip", added("To: <sip:carol@example.com>"), false, 400,
                 "malformed request (repeated header \"To\"), replying 400"},
        RuleCase{"RepeatedCSeqGets400", "options.sip", added("CSeq: 2 OPTIONS"), false, 400,
                 "repeated header \"CSeq\""},
        RuleCase{"TwoContentLengthsGet400", "invite.sip", added("l: 4"), false, 400,
                 "two different Content-Length values"},
        RuleCase{"SameContentLengthTwicePasses", "invite.sip", added("l: 10"), true, 0, nullptr},
        RuleCase{"CSeqMethodOfAnotherRequestGets400", "invite.sip", header("CSeq", "CSeq: 314159 OPTIONS"),
                 false, 400, "the CSeq method \"OPTIONS\" is not the request's"},
        RuleCase{"MalformedBeatsSipsTo", "sips_to.sip", added("Call-ID: other@example.net"), false, 400,
                 nullptr},
        // no reply may ever answer an ACK
        RuleCase{"MalformedAckIsDropped", "invite.sip", both(asAck, added("Max-Forwards: 70")), false, 0,
                 "malformed ACK"}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.label); });

// ---- minimumHeaders

struct MissingCase {
    const char* fixture;
    const char* line;   // the header line removed
    const char* listed; // the name the log line gives
    bool ack = false;   // the request made an ACK first
};

std::ostream& operator<<(std::ostream& os, const MissingCase& c) {
    return os << c.fixture << (c.ack ? " as ACK" : "") << " without " << c.line;
}

class MissingMandatoryHeader : public SanityCheckTest, public ::testing::WithParamInterface<MissingCase> {};

// RFC 3261 section 8.2.2 and RFC 4475's "insuf": a request is answered 400 (an ACK
// never), a response dropped; the log line says which it was.
TEST_P(MissingMandatoryHeader, Answers400ToARequestAndDropsAResponse) {
    const MissingCase& c = GetParam();
    QByteArray wire = replaceHeader(sanityFixture(c.fixture), c.line, {});
    if (c.ack) wire = asAck(wire);
    ASSERT_FALSE(wire.contains(QByteArray("\r\n") + c.line + ':'));
    const bool request = !wire.startsWith("SIP/2.0 ");

    EXPECT_FALSE(check(wire));
    EXPECT_EQ(replied(), request && !c.ack ? 400 : 0);
    const QString outcome = !request ? QStringLiteral(", dropping the response")
                            : c.ack  ? QStringLiteral(", dropping the ACK")
                                     : QStringLiteral(", replying 400 to the request");
    EXPECT_TRUE(log.contains(QStringLiteral("missing mandatory header field : ") +
                             QString::fromLatin1(c.listed) + outcome))
        << log.text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Headers, MissingMandatoryHeader,
    // The request has a sips To, so a check that went on would answer 416.
    ::testing::Values(MissingCase{"sips_to.sip", "From", "from"}, MissingCase{"sips_to.sip", "To", "to"},
                      MissingCase{"sips_to.sip", "Call-ID", "call_id"},
                      MissingCase{"sips_to.sip", "CSeq", "cseq"}, MissingCase{"sips_to.sip", "Via", "via"},
                      MissingCase{"invite.sip", "Call-ID", "call_id", true},
                      MissingCase{"response.sip", "From", "from"}, MissingCase{"response.sip", "To", "to"},
                      MissingCase{"response.sip", "Call-ID", "call_id"},
                      MissingCase{"response.sip", "CSeq", "cseq"},
                      MissingCase{"response.sip", "Via", "via"}));

// ---- rfc3261_16_3_4: the agent's own Call-ID prefix

struct LoopCase {
    const char* callId;
    const char* uaId;
    bool loop;
};

std::ostream& operator<<(std::ostream& os, const LoopCase& c) {
    return os << c.callId << " / " << c.uaId;
}

class LoopDetection : public SanityCheckTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopDetection, ComparesTheFirstFiveCharacters) {
    const LoopCase& c = GetParam();
    ua.id = QString::fromLatin1(c.uaId);
    const QByteArray wire =
        replaceHeader(sanityFixture("invite.sip"), "Call-ID", QByteArray("Call-ID: ") + c.callId);

    EXPECT_EQ(check(wire), !c.loop);
    EXPECT_EQ(replied(), c.loop ? 482 : 0);
}

INSTANTIATE_TEST_SUITE_P(Prefixes, LoopDetection,
                         ::testing::Values(LoopCase{"abcdeXYZ@pc33.example.net", "abcde", true},
                                           LoopCase{"abcde", "abcde", true},
                                           LoopCase{"ABCDEXYZ@pc33.example.net", "abcde", false},
                                           LoopCase{"xabcde@pc33.example.net", "abcde", false},
                                           // too short to carry a five-character prefix
                                           LoopCase{"abcd", "abcd", false},
                                           // an agent without an id never sees its own Call-ID
                                           LoopCase{"abcdeXYZ", "", false}));

// ---- rfc3261_18_3: the body against Content-Length

struct LengthCase {
    const char* label;
    const char* fixture;
    const char* contentLength; // the header line's value; null removes the line
    QByteArray body;
    bool passes;
};

std::ostream& operator<<(std::ostream& os, const LengthCase& c) {
    return os << c.label;
}

class BodyLength : public SanityCheckTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(BodyLength, ShorterThanAnnouncedFails) {
    const LengthCase& c = GetParam();
    QByteArray wire = replaceBody(sanityFixture(c.fixture), c.body);
    wire = replaceHeader(wire, "Content-Length",
                         c.contentLength ? QByteArray("Content-Length: ") + c.contentLength : QByteArray());

    EXPECT_EQ(check(wire), c.passes);
    const bool request = QByteArray(c.fixture) != "response.sip";
    EXPECT_EQ(replied(), c.passes || !request ? 0 : 400);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, BodyLength,
    ::testing::Values(LengthCase{"NineOfTen", "short_body.sip", "10", "012345678", false},
                      LengthCase{"TenOfTen", "short_body.sip", "10", "0123456789", true},
                      LengthCase{"ElevenOfTen", "short_body.sip", "10", "0123456789A", true},
                      // Content-Length counts bytes: five accented letters are ten
                      LengthCase{"FiveAccentedLettersOfTen", "short_body.sip", "10",
                                 "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", true},
                      LengthCase{"FourAccentedLettersOfTen", "short_body.sip", "10",
                                 "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", false},
                      LengthCase{"NoContentLength", "short_body.sip", nullptr, "012", true},
                      LengthCase{"ZeroWithTrailingBytes", "short_body.sip", "0", "012", true},
                      // One invalid byte decodes to U+FFFD, three bytes in UTF-8: the bytes that came
                      // are what counts.
                      LengthCase{"OneInvalidByteOfThree", "short_body.sip", "3", "\xff", false},
                      LengthCase{"ResponseNineOfTen", "response.sip", "10", "012345678", false},
                      LengthCase{"ResponseTenOfTen", "response.sip", "10", "0123456789", true}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.label); });

// ---- rfc3261_8_2_2_2: retransmitted and merged requests

QByteArray withoutBranch(const QByteArray& wire) {
    return replaceHeader(wire, "Via", "Via: SIP/2.0/WSS proxy.example.net");
}

struct TransactionCase {
    const char* label;
    const char* held; // the request of the live server transaction
    Edit heldEdit;
    const char* incoming;
    Edit incomingEdit;
    bool passes;
    int reply;
};

std::ostream& operator<<(std::ostream& os, const TransactionCase& c) {
    return os << c.label;
}

class ServerTransactions : public SanityCheckTest, public ::testing::WithParamInterface<TransactionCase> {};

TEST_P(ServerTransactions, RetransmissionsDropAndMergedRequestsGet482) {
    const TransactionCase& c = GetParam();
    QByteArray held = sanityFixture(c.held);
    if (c.heldEdit) held = c.heldEdit(held);
    const auto heldRequest = std::dynamic_pointer_cast<IncomingRequest>(parse(held));
    ASSERT_TRUE(heldRequest);
    bag.add(heldRequest);

    QByteArray incoming = sanityFixture(c.incoming);
    if (c.incomingEdit) incoming = c.incomingEdit(incoming);
    EXPECT_EQ(check(incoming), c.passes);
    EXPECT_EQ(replied(), c.reply);
}

INSTANTIATE_TEST_SUITE_P(
    Bag, ServerTransactions,
    ::testing::Values(
        TransactionCase{"RetransmittedInviteIsDropped", "invite.sip", {}, "invite.sip", {}, false, 0},
        TransactionCase{"MergedInviteGets482", "invite.sip", {}, "invite_merged.sip", {}, false, 482},
        // the rule is for requests outside a dialog
        TransactionCase{"MergedInviteWithToTagPasses",
                        "invite.sip",
                        {},
                        "invite_merged.sip",
                        header("To", "To: <sip:alice@example.com>;tag=8321234356"),
                        true,
                        0},
        TransactionCase{"NewCSeqPasses",
                        "invite.sip",
                        {},
                        "invite_merged.sip",
                        header("CSeq", "CSeq: 314160 INVITE"),
                        true,
                        0},
        TransactionCase{"OtherFromTagPasses",
                        "invite.sip",
                        {},
                        "invite_merged.sip",
                        header("From", "From: \"Bob\" <sip:bob@example.net>;tag=99"),
                        true,
                        0},
        TransactionCase{"RetransmittedOptionsIsDropped", "options.sip", {}, "options.sip", {}, false, 0},
        TransactionCase{"MergedOptionsGets482",
                        "options.sip",
                        {},
                        "options.sip",
                        header("Via", "Via: SIP/2.0/WSS proxy.example.net;branch=z9hG4bKother77"),
                        false,
                        482},
        // The OPTIONS carries the INVITE's branch, but kinds do not mix.
        TransactionCase{"OptionsWithTheBranchOfAnInvitePasses", "invite.sip", {}, "options.sip", {}, true, 0},
        TransactionCase{"InviteWithTheBranchOfAnOptionsPasses", "options.sip", {}, "invite.sip", {}, true, 0},
        // Without branches (RFC 2543) the same request again is a retransmission, and
        // only one with another top Via is a merged request.
        TransactionCase{"BranchlessRetransmissionIsDropped", "invite.sip", withoutBranch, "invite.sip",
                        withoutBranch, false, 0},
        TransactionCase{"BranchlessMergedInviteGets482", "invite.sip", withoutBranch, "invite.sip",
                        header("Via", "Via: SIP/2.0/WSS proxy2.example.net"), false, 482}),
    [](const ::testing::TestParamInfo<TransactionCase>& info) { return std::string(info.param.label); });

// A damaged retransmission of a request that a live server transaction serves is
// dropped unanswered: a 400 with the transaction's branch would end the peer's
// transaction while ours goes on.
TEST_F(SanityCheckTest, MalformedRequestOfALiveServerTransactionIsDroppedUnanswered) {
    const auto live = std::dynamic_pointer_cast<IncomingRequest>(parse(sanityFixture("invite.sip")));
    ASSERT_TRUE(live);
    bag.add(live);
    const QByteArray damaged = added("Call-ID: other@example.net")(sanityFixture("invite.sip"));
    EXPECT_FALSE(check(damaged));
    EXPECT_TRUE(transport.sent.empty());
    EXPECT_TRUE(log.contains(QStringLiteral("for a live server transaction, dropping it")))
        << log.text().toStdString();

    // another branch is no retransmission: it is answered
    EXPECT_FALSE(check(header("Via", "Via: SIP/2.0/WSS proxy.example.net;branch=z9hG4bKother")(damaged)));
    EXPECT_EQ(replied(), 400);
}

// ---- the stateless reply

struct ReplyCase {
    const char* fixture;
    const char* expected; // %TAG% stands for the new To tag
};

std::ostream& operator<<(std::ostream& os, const ReplyCase& c) {
    return os << c.fixture;
}

class StatelessReply : public SanityCheckTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(StatelessReply, HasExactlyTheseLines) {
    const ReplyCase& c = GetParam();
    EXPECT_FALSE(check(sanityFixture(c.fixture)));
    ASSERT_EQ(transport.sent.size(), 1u);
    const QString sent = QString::fromUtf8(transport.sent.front());

    QString expected = QString::fromUtf8(c.expected);
    if (expected.contains(QStringLiteral("%TAG%"))) {
        static const QRegularExpression newTag(QStringLiteral("\r\nTo: [^\r\n]*;tag=([a-z0-9]{10})\r\n"));
        const auto match = newTag.match(sent);
        ASSERT_TRUE(match.hasMatch()) << sent.toStdString();
        expected.replace(QStringLiteral("%TAG%"), match.captured(1));
    }
    EXPECT_EQ(sent.toStdString(), expected.toStdString());

    // What the agent's own parser makes of it: a response, no body.
    const auto reply = parseMessage(transport.sent.front(), &ua);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status_code, statusOf(transport.sent.front()));
    EXPECT_TRUE(reply->body().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StatelessReply,
    ::testing::Values(
        ReplyCase{"sips_to.sip", "SIP/2.0 416 Unsupported URI Scheme\r\n"
                                 "Via: SIP/2.0/WSS proxy.example.net;branch=z9hG4bK776asdhds\r\n"
                                 "Via: SIP/2.0/WSS 192.0.2.4;received=192.0.2.4;branch=z9hG4bKnashds8\r\n"
                                 "To: <sips:alice@example.com>;tag=%TAG%\r\n"
                                 "From: \"Bob\" <sip:bob@example.net>;tag=1928301774\r\n"
                                 "Call-ID: a84b4c76e66710@pc33.example.net\r\n"
                                 "CSeq: 314159 INVITE\r\n"
                                 "\r\n"},
        ReplyCase{"own_call_id.sip", "SIP/2.0 482 Loop Detected\r\n"
                                     "Via: SIP/2.0/WSS proxy.example.net;branch=z9hG4bK776asdhds\r\n"
                                     "Via: SIP/2.0/WSS 192.0.2.4;received=192.0.2.4;branch=z9hG4bKnashds8\r\n"
                                     "To: <sip:alice@example.com>;tag=%TAG%\r\n"
                                     "From: \"Bob\" <sip:bob@example.net>;tag=1928301774\r\n"
                                     "Call-ID: abcdefghij0123456789\r\n"
                                     "CSeq: 314159 INVITE\r\n"
                                     "\r\n"},
        // The request has a To tag: it is kept and no other is added.
        ReplyCase{"short_body.sip", "SIP/2.0 400 Bad Request\r\n"
                                    "Via: SIP/2.0/WSS proxy.example.net;branch=z9hG4bK776asdhds\r\n"
                                    "To: <sip:alice@example.com>;tag=8321234356\r\n"
                                    "From: \"Bob\" <sip:bob@example.net>;tag=1928301774\r\n"
                                    "Call-ID: a84b4c76e66710@pc33.example.net\r\n"
                                    "CSeq: 314160 BYE\r\n"
                                    "\r\n"}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) {
        return std::string(info.param.fixture).substr(0, std::strlen(info.param.fixture) - 4);
    });

// A method the stack does not know is named in the CSeq line as the request wrote it.
TEST_F(SanityCheckTest, ReplyNamesAnUnknownMethodAsWritten) {
    QByteArray wire = sanityFixture("sips_to.sip");
    wire.replace("INVITE sip:", "PUBLISH sip:").replace("CSeq: 314159 INVITE", "CSeq: 314159 PUBLISH");
    EXPECT_FALSE(check(wire));
    ASSERT_EQ(transport.sent.size(), 1u);
    EXPECT_TRUE(transport.sent.front().contains("\r\nCSeq: 314159 PUBLISH\r\n"));
}

// Values copied into the reply cannot add lines to it. The parser keeps a folded
// line's CR LF inside the value, and takes a bare CR or LF for no line end (the
// request is malformed for it, so answered 400); another element may read either as
// one.
TEST_F(SanityCheckTest, CopiedValuesCannotAddHeaderLines) {
    const QByteArray wire = "INVITE sip:alice@example.com SIP/2.0\r\n"
                            "Via: SIP/2.0/WSS proxy.example.net;branch=z9hG4bK776asdhds\r\n"
                            " X-Folded-Via: 1\r\n"
                            "Via: SIP/2.0/WSS 192.0.2.4;branch=z9hG4bKnashds8\nX-Bare-LF-Via: 1\r\n"
                            "To: <sips:alice@example.com>\rX-Bare-CR-To: 1\r\n"
                            "From: <sip:bob@example.net>;tag=1928301774\nX-Bare-LF-From: 1\r\n"
                            "Call-ID: a84b4c76e66710@pc33.example.net\r\n\tX-Folded-Call-ID: 1\r\n"
                            "CSeq: 314159 INVITE\r\n"
                            "Content-Length: 0\r\n"
                            "\r\n";
    EXPECT_FALSE(check(wire));
    ASSERT_EQ(transport.sent.size(), 1u);
    const QByteArray& sent = transport.sent.front();

    QList<QByteArray> lines = sent.split('\n');
    ASSERT_EQ(lines.size(), 9) << sent.toStdString(); // 7 lines, the empty line, and nothing after it
    const char* const names[] = {
        "SIP/2.0 400 ", "Via: ", "Via: ", "To: ", "From: ", "Call-ID: ", "CSeq: ", ""};
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(lines[i].endsWith('\r')) << i;
        lines[i].chop(1);
        EXPECT_TRUE(lines[i].startsWith(names[i])) << lines[i].toStdString();
        EXPECT_FALSE(lines[i].contains('\r')) << lines[i].toStdString();
        EXPECT_FALSE(lines[i].contains('\0')) << i;
    }
    EXPECT_TRUE(lines[8].isEmpty());
}

// A refused send loses the reply; the request is dropped all the same.
TEST_F(SanityCheckTest, UnsentReplyStillDropsTheRequest) {
    transport.connected = false;
    EXPECT_FALSE(check(sanityFixture("sips_to.sip")));
    EXPECT_TRUE(transport.sent.empty());
    EXPECT_TRUE(log.contains(QStringLiteral("reply was not sent")));
}

// The log names the reason, never the message: a credential in it stays out, and the
// reply copies only the lines it lists.
TEST_F(SanityCheckTest, KeepsCredentialsOutOfLogAndReply) {
    const QByteArray wire = replaceHeader(sanityFixture("sips_to.sip"), "Contact",
                                          "Authorization: Digest username=\"bob\", realm=\"example.net\", "
                                          "nonce=\"n1\", uri=\"sip:alice@example.com\", "
                                          "response=\"6629fae49393a05397450978507c4ef1\"");
    ASSERT_TRUE(wire.contains("6629fae4"));
    EXPECT_FALSE(check(wire));
    ASSERT_EQ(transport.sent.size(), 1u);
    EXPECT_FALSE(transport.sent.front().contains("6629fae4"));
    EXPECT_FALSE(log.contains(QStringLiteral("6629fae4")));
    EXPECT_FALSE(log.text().isEmpty());
}

// Hand-built messages (no wire text) are checked by their body.
TEST_F(SanityCheckTest, MessageWithoutWireTextIsCheckedByItsBody) {
    auto message = parse(sanityFixture("response.sip"));
    ASSERT_TRUE(message);
    message->data.clear();
    EXPECT_TRUE(sanityCheck(*message, ua, transport, bag));
    message->setBody(QStringLiteral("don"));
    EXPECT_FALSE(sanityCheck(*message, ua, transport, bag));
    EXPECT_TRUE(transport.sent.empty());
}

} // namespace
} // namespace calvoro::sip
