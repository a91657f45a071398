/*
 * Feeds raw SIP bytes to parseMessage() and checks what comes out. There are three outcomes: a
 * message with its fields filled, a request kept with malformed set so that later checks can
 * answer it, or a null pointer with a debug line that gives the reason. The request() helper
 * supplies a well-formed head, and tests add lines to it or replace one, so that a result can be
 * traced to a single change. The last tests call the two steps beneath the parser, getHeader() to
 * find a line's end and parseHeader() to store that line.
 */
#include "sip/message/parser.h"

#include "base/log.h"
#include "sip/grammar/escaping.h"
#include "sip/message/sip_message.h"
#include "sip/message/wire.h"
#include "support/fake_ua_context.h"
#include "support/text_case.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace calvoro::sip {
namespace {

using testing::FakeUaContext;
using testing::wireFixture;

using calvoro::testing::u8;

// A request with the mandatory headers, the given extra lines and body.
QByteArray request(const QByteArray& extra = {}, const QByteArray& body = {}) {
    return "INVITE sip:alice@example.com SIP/2.0\r\n"
           "Via: SIP/2.0/WSS p1.example.com;branch=z9hG4bK-1\r\n"
           "From: <sip:bob@example.com>;tag=b1\r\n"
           "To: <sip:alice@example.com>\r\n"
           "Call-ID: c1@example.com\r\n"
           "CSeq: 1 INVITE\r\n" +
           extra + "\r\n" + body;
}

// The cast gives null both when nothing was parsed and when the result is a response, so one
// ASSERT_TRUE in a test covers both.
std::shared_ptr<IncomingRequest> parseRequest(const QByteArray& wire, UaContext* ua = nullptr) {
    return std::dynamic_pointer_cast<IncomingRequest>(parseMessage(wire, ua));
}

TEST(ParseMessage, RequestWithTheMandatoryHeaders) {
    FakeUaContext ua;
    const auto message = parseRequest(request("Content-Length: 0\r\n"), &ua);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->ua, &ua);
    EXPECT_EQ(message->method, SipMethod::INVITE);
    EXPECT_EQ(message->ruri->toString(), u8("sip:alice@example.com"));
    EXPECT_EQ(message->via_branch, u8("z9hG4bK-1"));
    EXPECT_EQ(message->from_tag, u8("b1"));
    // A To without a tag gives nullopt, not an empty text.
    EXPECT_EQ(message->to_tag, std::nullopt);
    EXPECT_EQ(message->from->uri()->toString(), u8("sip:bob@example.com"));
    EXPECT_EQ(message->call_id, u8("c1@example.com"));
    EXPECT_EQ(message->cseq, 1);
    EXPECT_EQ(message->body(), QString());
    // The message keeps the whole wire form, start line and empty line included.
    EXPECT_EQ(message->data, request("Content-Length: 0\r\n"));
    // The Content-Length entry already has its parsed value here, before parseHeader() has been
    // called for it.
    EXPECT_TRUE(message->headerEntries(u8("Content-Length")).front().parsed.has_value());
}

TEST(ParseMessage, ResponseTakesItsMethodFromCSeq) {
    const auto message = parseMessage("SIP/2.0 180 Ringing\r\n"
                                      "Via: SIP/2.0/WSS h.invalid;branch=z9hG4bK-2\r\n"
                                      "From: <sip:alice@example.com>;tag=a1\r\n"
                                      "To: <sip:bob@example.com>;tag=b2\r\n"
                                      "Call-ID: c2\r\n"
                                      "CSeq: 2 INVITE\r\n"
                                      "Content-Length: 0\r\n\r\n",
                                      nullptr);
    // The cast just checks the kind of message. The fields read below belong to the common base,
    // so the pointer from parseMessage() is enough for them.
    ASSERT_TRUE(std::dynamic_pointer_cast<IncomingResponse>(message));
    EXPECT_EQ(message->status_code, 180);
    EXPECT_EQ(message->reason_phrase, u8("Ringing"));
    // A status line names no method. Both the method and the number come from "CSeq: 2 INVITE".
    EXPECT_EQ(message->method, SipMethod::INVITE);
    EXPECT_EQ(message->cseq, 2);
    EXPECT_EQ(message->to_tag, u8("b2"));
}

TEST(ParseMessage, UnknownMethodAndNonSipRequestUri) {
    // The method is not in the enum, so its spelling is kept in method_text, and the tel: URI
    // leaves ruri null. From, To and Call-ID are left out as well and the message still comes out:
    // missing headers are not the parser's concern. Code that takes a request from here must test
    // ruri before using it.
    const auto prack = parseRequest("PRACK tel:+15551234 SIP/2.0\r\n"
                                    "Via: SIP/2.0/WSS h.invalid;branch=z9hG4bK-3\r\n"
                                    "CSeq: 2 PRACK\r\n\r\n");
    ASSERT_TRUE(prack);
    EXPECT_EQ(prack->method, std::nullopt);
    EXPECT_EQ(prack->method_text, u8("PRACK"));
    EXPECT_EQ(prack->ruri, nullptr);
}

TEST(ParseMessage, CompactFormsFillTheSameFieldsAsFullNames) {
    struct Line {
        const char* compact;
        const char* full;
    };
    // The two columns build two messages that must read the same. CSeq has no compact form, so its
    // row varies the letter case instead.
    const Line lines[] = {
        {"v: SIP/2.0/WSS h.invalid;branch=z9hG4bK-c", "Via: SIP/2.0/WSS h.invalid;branch=z9hG4bK-c"},
        {"f: \"Zo\xC3\xAB\" <sip:zoe@example.com>;tag=f1",
         "From: \"Zo\xC3\xAB\" <sip:zoe@example.com>;tag=f1"},
        {"t: <sip:alice@example.com>;tag=t1", "To: <sip:alice@example.com>;tag=t1"},
        {"i: compact@host", "Call-ID: compact@host"},
        {"CSeq: 5 NOTIFY", "cseq: 5 NOTIFY"},
        {"m: <sip:zoe@192.0.2.1>;expires=30", "Contact: <sip:zoe@192.0.2.1>;expires=30"},
        {"c: text/plain", "Content-Type: text/plain"},
        {"x: 1800;refresher=uac", "Session-Expires: 1800;refresher=uac"},
        {"r: <sip:carol@example.com>", "Refer-To: <sip:carol@example.com>"},
        {"o: refer;id=7", "Event: refer;id=7"},
        {"l: 4", "Content-Length: 4"},
    };
    QByteArray compact = "NOTIFY sip:alice@example.com SIP/2.0\r\n";
    // Copied while it holds just the start line, so both messages begin alike.
    QByteArray full = compact;
    for (const Line& line : lines) {
        compact += QByteArray(line.compact) + "\r\n";
        full += QByteArray(line.full) + "\r\n";
    }
    // The length line says 4, so the body ends after "body" and the rest is dropped. That shows
    // the compact "l" takes effect and is not merely stored.
    compact += "\r\nbody-and-more";
    full += "\r\nbody-and-more";

    const auto a = parseMessage(compact, nullptr);
    const auto b = parseMessage(full, nullptr);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    for (const auto* m : {a.get(), b.get()}) {
        EXPECT_EQ(m->via_branch, u8("z9hG4bK-c"));
        EXPECT_EQ(m->from_tag, u8("f1"));
        EXPECT_EQ(m->from->display_name(), u8("Zoë"));
        EXPECT_EQ(m->to_tag, u8("t1"));
        EXPECT_EQ(m->call_id, u8("compact@host"));
        EXPECT_EQ(m->cseq, 5);
        ASSERT_EQ(m->headerEntries(u8("Contact")).size(), 1u);
        EXPECT_TRUE(m->headerEntries(u8("Contact"))[0].parsed->isNameAddr());
        EXPECT_EQ(m->getHeader(u8("Content-Type")), u8("text/plain"));
        EXPECT_EQ(m->session_expires, 1800);
        EXPECT_EQ(m->session_expires_refresher, u8("uac"));
        ASSERT_TRUE(m->refer_to);
        EXPECT_EQ(m->refer_to->uri()->toString(), u8("sip:carol@example.com"));
        ASSERT_TRUE(m->event);
        EXPECT_EQ(m->event->event, u8("refer"));
        EXPECT_EQ(m->body(), u8("body"));
    }
    // Goes through the names of the full form, so a compact letter that stayed under its own name
    // would be missed here even if no field above depends on it.
    for (const auto& [name, entries] : b->headers)
        EXPECT_EQ(a->getHeaders(name), b->getHeaders(name)) << name.toStdString();
}

TEST(ParseMessage, LettersOutsideTheTableAreTheirOwnHeaders) {
    const auto message =
        parseRequest(request("vv: x\r\nk: timer\r\nS: subject\r\nVIA: SIP/2.0/WSS z;branch=z9\r\n"));
    // The letters k and S remain headers of their own, and "vv" is not taken for a doubled v.
    // "VIA" differs from the name in letter case alone, so it joins the Via of request() and makes
    // two.
    ASSERT_TRUE(message);
    EXPECT_EQ(message->getHeader(u8("Vv")), u8("x"));
    EXPECT_EQ(message->getHeader(u8("K")), u8("timer"));
    EXPECT_EQ(message->getHeader(u8("S")), u8("subject"));
    EXPECT_EQ(message->getHeaders(u8("Via")).size(), 2);
}

TEST(ParseMessage, FoldedLineKeepsItsLineBreakInTheRawValue) {
    const auto message = parseRequest(request("Subject: first part\r\n  second part\r\nX-After: 1\r\n"));
    ASSERT_TRUE(message);
    // Code that needs the value on one line has to unfold it itself, since the CR LF and both
    // blanks are still there. The X-After check below shows that the fold ended at the right
    // place.
    EXPECT_EQ(message->getHeaders(u8("Subject")), QStringList{u8("first part\r\n  second part")});
    EXPECT_EQ(message->getHeader(u8("X-After")), u8("1"));
}

TEST(ParseMessage, ContactAndRecordRouteValuesBecomeEntriesOfTheirOwn) {
    const auto message =
        parseRequest(request("Contact: \"A\" <sip:a@example.com>;q=0.5, <sip:b@example.com>\r\n"
                             "Record-Route: <sip:p1.example.com;lr>, <sip:p2.example.com;lr>\r\n"
                             "Record-Route: <sip:p3.example.com;lr>\r\n"));
    ASSERT_TRUE(message);
    const auto& contacts = message->headerEntries(u8("contact"));
    ASSERT_EQ(contacts.size(), 2u);
    // A line is split at the comma between values, the blanks around it are dropped, and
    // parameters such as q stay with their own value.
    EXPECT_EQ(contacts[0].raw, u8("\"A\" <sip:a@example.com>;q=0.5"));
    EXPECT_EQ(contacts[1].raw, u8("<sip:b@example.com>"));
    ASSERT_TRUE(contacts[0].parsed && contacts[0].parsed->isNameAddr());
    ASSERT_TRUE(contacts[1].parsed && contacts[1].parsed->isNameAddr());
    EXPECT_EQ(contacts[0].parsed->nameAddr()->display_name(), u8("A"));
    EXPECT_EQ(contacts[1].parsed->nameAddr()->uri()->toString(), u8("sip:b@example.com"));
    // The index counts from 0, so 1 is the second contact. The pointers are equal: parseHeader()
    // hands out the object stored on arrival and does not build another.
    EXPECT_EQ(message->parseHeader(u8("Contact"), 1).nameAddr(), contacts[1].parsed->nameAddr());

    // Two lines give three entries, in wire order across the lines. That order has to hold because
    // a route set is read from it.
    EXPECT_EQ(message->getHeaders(u8("Record-Route")),
              (QStringList{u8("<sip:p1.example.com;lr>"), u8("<sip:p2.example.com;lr>"),
                           u8("<sip:p3.example.com;lr>")}));

    const auto star = parseRequest(request("Contact: *\r\n"));
    ASSERT_TRUE(star);
    // The star is not an address but is kept as one raw entry, so a reader of Contact has to
    // expect it.
    EXPECT_EQ(star->getHeaders(u8("Contact")), QStringList{u8("*")});
}

TEST(ParseMessage, OnlyTheFirstViaIsParsed) {
    const auto message = parseRequest("BYE sip:alice@example.com SIP/2.0\r\n"
                                      "Via: SIP/2.0/WSS first.example.com;branch=z9hG4bK-first\r\n"
                                      "Via: SIP/2.0/UDP second.example.com;branch=z9hG4bK-second\r\n"
                                      "From: <sip:bob@example.com>;tag=b1\r\n"
                                      "To: <sip:alice@example.com>;tag=a1\r\n"
                                      "Call-ID: c1\r\n"
                                      "CSeq: 3 BYE\r\n\r\n");
    ASSERT_TRUE(message);
    const auto& vias = message->headerEntries(u8("Via"));
    ASSERT_EQ(vias.size(), 2u);
    EXPECT_TRUE(vias[0].parsed.has_value());
    // The lower Via keeps its raw text alone, so code that wants its fields must check parsed
    // first. Were it parsed like the first, it must still not replace the branch, which belongs to
    // the top one.
    EXPECT_FALSE(vias[1].parsed.has_value());
    EXPECT_EQ(message->via_branch, u8("z9hG4bK-first"));
}

// ---- ambiguous framing or identity (RFC 3261 sections 7.3.1, 8.1.1.5 and 20.14;
// RFC 4475 sections 3.1.2.17, 3.3.8 and 3.3.9)

struct AmbiguousCase {
    // Becomes the name of the test through the lambda given to the instantiation, so it has to be
    // unique in the table and made of letters and digits.
    const char* name;
    QByteArray extra;   // lines added to request()'s head
    const char* reason; // a piece of IncomingMessage::malformed; nullptr: not malformed
};

class AmbiguousRequest : public ::testing::TestWithParam<AmbiguousCase> {};

// The request still comes out, so that the sanity checks can answer it 400; its
// first line of each name keeps what it set.
TEST_P(AmbiguousRequest, IsMarkedMalformedAndKeepsItsFirstLines) {
    const AmbiguousCase& c = GetParam();
    // Stands before the parse so that the lines logged during it are caught.
    LogCapture log;
    const auto message = parseRequest(request(c.extra));
    ASSERT_TRUE(message) << log.text().toStdString();
    if (!c.reason) {
        EXPECT_EQ(message->malformed, std::nullopt);
    } else {
        // Ends the test here if the mark is missing, because the next line reads through the
        // optional.
        ASSERT_TRUE(message->malformed);
        EXPECT_TRUE(message->malformed->contains(u8(c.reason))) << message->malformed->toStdString();
        EXPECT_TRUE(log.contains(u8("malformed request"))) << log.text().toStdString();
    }
    // These hold for marked and unmarked rows alike. After RepeatedFrom, for instance, the tag is
    // still b1 and the user bob, not c2 and carol from the added line.
    EXPECT_EQ(message->from_tag, u8("b1"));
    EXPECT_EQ(message->from->uri()->user(), u8("bob"));
    EXPECT_EQ(message->to->uri()->user(), u8("alice"));
    EXPECT_EQ(message->call_id, u8("c1@example.com"));
    EXPECT_EQ(message->cseq, 1);
    EXPECT_EQ(message->getHeader(u8("From")), u8("<sip:bob@example.com>;tag=b1"));
}

// A repeat counts under the full name, so a compact "t" after "To" is reported as "To". Equal
// values excuse a second Content-Length but not a second Max-Forwards: 0 and 0 pass, 70 and 70 do
// not. Lengths 0 and 5 disagree about where the body ends, so they are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, AmbiguousRequest,
    ::testing::Values(
        AmbiguousCase{"RepeatedFrom", "From: <sip:carol@example.com>;tag=c2\r\n", "repeated header \"From\""},
        AmbiguousCase{"RepeatedCompactTo", "t: <sip:carol@example.com>\r\n", "repeated header \"To\""},
        AmbiguousCase{"RepeatedCallId", "i: c2@example.com\r\n", "repeated header \"Call-ID\""},
        AmbiguousCase{"RepeatedCSeq", "CSeq: 2 INVITE\r\n", "repeated header \"CSeq\""},
        AmbiguousCase{"RepeatedMaxForwards", "Max-Forwards: 70\r\nMax-Forwards: 70\r\n",
                      "repeated header \"Max-Forwards\""},
        AmbiguousCase{"TwoDifferentContentLengths", "Content-Length: 0\r\nl: 5\r\n",
                      "two different Content-Length values"},
        // the same length twice says where the body ends all the same (the TCP framer
        // takes it too)
        AmbiguousCase{"SameContentLengthTwice", "Content-Length: 0\r\nl:  0\r\n", nullptr},
        AmbiguousCase{"SingleMaxForwards", "Max-Forwards: 70\r\n", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- values that must meet their rules to their end, and lines that end as lines
// (RFC 3261 sections 7.3.1, 8.1.1.5 and 25.1)

struct StrictCase {
    const char* name;
    const char* replaced; // the name of the line of request() it replaces; nullptr: added
    QByteArray line;      // the new line, without its CR LF
    const char* reason;   // a piece of IncomingMessage::malformed; nullptr: well formed
};

QByteArray edited(const StrictCase& c) {
    // A row either adds its line, which then needs a CR LF, or replaces one, in which case
    // request() is built without extras.
    QByteArray wire = request(c.replaced ? QByteArray() : c.line + "\r\n");
    if (c.replaced) {
        // Searching for CR LF, name and colon matches the start of a line and not the same word
        // inside a value; adding 2 steps over that CR LF to the name. The name must be spelled as
        // in request(): if it is not found, indexOf() gives -1 and the edit lands at position 1.
        const qsizetype at = wire.indexOf(QByteArray("\r\n") + c.replaced + ':') + 2;
        // Cuts up to the CR LF that follows, which stays in place and ends the new line. That is
        // why the rows carry none of their own at the end.
        wire.replace(at, wire.indexOf("\r\n", at) - at, c.line);
    }
    return wire;
}

class StrictRequest : public ::testing::TestWithParam<StrictCase> {};

// A request comes out marked malformed, for the sanity checks to answer 400; the
// same head as a response gives nothing.
TEST_P(StrictRequest, IsMalformedWhenAValueOrALineEndBreaksItsRule) {
    const StrictCase& c = GetParam();
    LogCapture log;
    const QByteArray wire = edited(c);
    const auto message = parseRequest(wire);
    ASSERT_TRUE(message) << log.text().toStdString();
    if (!c.reason) {
        EXPECT_EQ(message->malformed, std::nullopt) << message->malformed->toStdString();
    } else {
        ASSERT_TRUE(message->malformed);
        EXPECT_TRUE(message->malformed->contains(u8(c.reason))) << message->malformed->toStdString();
    }
    QByteArray response = wire;
    // Swaps the start line and leaves the other bytes as they are, so a different outcome can come
    // from the kind of message alone.
    response.replace(0, response.indexOf("\r\n"), "SIP/2.0 200 OK");
    // A response is either well formed or gone, so getting a message and having no reason in the
    // row must agree.
    EXPECT_EQ(parseMessage(response, nullptr) != nullptr, c.reason == nullptr);
}

// CSeq is limited by value and not by digit count: 4294967295, which is 2^32 - 1, passes even with
// ten zeros in front, and one more fails. Twenty nines would overflow 64 bits as well and must not
// wrap into range. A tag inside the angle brackets belongs to the URI, so it does not clash with
// the header's own tag. A CR LF followed by a blank or tab is a fold and passes, while a lone CR
// or LF is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictRequest,
    ::testing::Values(
        StrictCase{"FromWithJunkBeforeItsTag", "From", "From: sip:bob@example.org x;tag=1928301774",
                   "\"From\" does not match"},
        StrictCase{"ViaWithJunkBeforeItsBranch", "Via",
                   "Via: SIP/2.0/UDP 192.0.2.1:5060 junk;branch=z9hG4bK776asdhds", "\"Via\" does not match"},
        StrictCase{"ViaWithJunkInItsSecondHop", "Via",
                   "Via: SIP/2.0/WSS p1.example.com;branch=z9hG4bK-1, SIP/2.0/UDP h junk",
                   "\"Via\" does not match"},
        StrictCase{"TwoToValues", "To", "To: <sip:a@example.com>, <sip:b@example.com>",
                   "\"To\" does not match"},
        StrictCase{"CallIdWithABlank", "Call-ID", "Call-ID: c1 @example.com", "\"Call-ID\" does not match"},
        StrictCase{"CSeqWithATrailingWord", "CSeq", "CSeq: 1 INVITE again", "\"CSeq\" does not match"},
        StrictCase{"MaxForwardsWithATrailingWord", nullptr, "Max-Forwards: 70 hops",
                   "\"Max-Forwards\" does not match"},
        StrictCase{"ContactWithJunk", nullptr, "Contact: <sip:bob@192.0.2.4> junk",
                   "\"Contact\" does not match"},
        StrictCase{"ContentLengthNotDigits", nullptr, "Content-Length: 0x",
                   "\"Content-Length\" does not match"},
        StrictCase{"CSeqBeyond32Bits", "CSeq", "CSeq: 4294967296 INVITE", "\"CSeq\" does not match"},
        StrictCase{"CSeqOfTwentyDigits", "CSeq", "CSeq: 99999999999999999999 INVITE",
                   "\"CSeq\" does not match"},
        StrictCase{"RepeatedFromTag", "From", "From: <sip:bob@example.com>;tag=b1;tag=b2",
                   "\"From\" does not match"},
        StrictCase{"RepeatedToTagInAnotherCase", "To", "To: <sip:alice@example.com>;tag=a1;TAG=a1",
                   "\"To\" does not match"},
        StrictCase{"BareLfSwallowsTheNextLine", "Call-ID", "Call-ID: c1@example.com\nMax-Forwards: 70",
                   "a CR or LF that ends no line"},
        StrictCase{"BareCr", "Call-ID", "Call-ID: c1@example.com\rMax-Forwards: 70",
                   "a CR or LF that ends no line"},
        StrictCase{"LfAfterAFold", "Call-ID", "Call-ID: c1@example.com\r\n \n",
                   "a CR or LF that ends no line"},
        StrictCase{"NameWithABlank", nullptr, "Bad Name: x", "not a token"},
        StrictCase{"NameWithAnAt", nullptr, "a@b: x", "not a token"},
        StrictCase{"LineBeginningWithAVerticalTab", nullptr, "\vSubject: x", "not a token"},
        // well formed
        StrictCase{"CSeqAtTheLimit", "CSeq", "CSeq: 4294967295 INVITE", nullptr},
        StrictCase{"CSeqWithLeadingZeros", "CSeq", "CSeq: 00000000004294967295 INVITE", nullptr},
        StrictCase{"TrailingBlanks", "From", "From: <sip:bob@example.com>;tag=b1 \t", nullptr},
        StrictCase{"TagInTheUriAndInTheHeader", "From", "From: <sip:bob@example.com;tag=u>;tag=b1", nullptr},
        StrictCase{"BlankBeforeTheColon", "CSeq", "CSeq \t: 1 INVITE", nullptr},
        StrictCase{"FoldedValue", "CSeq", "CSeq: 1\r\n\tINVITE", nullptr},
        StrictCase{
            "ViaOfTwoHops", "Via",
            "Via: SIP/2.0/WSS p1.example.com;branch=z9hG4bK-1 , SIP/2.0/UDP 192.0.2.50;branch=z9hG4bKpbx1",
            nullptr},
        StrictCase{"UnderscoreContentLengthIsAnotherHeader", nullptr,
                   "Content_Length: 5\r\nContent-Length: 0", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The names are kept as received: "_" is no "-".
TEST(ParseMessage, AnUnderscoreNameIsAnExtensionHeader) {
    QByteArray wire = request("Content_Length: 5\r\nContent-Length: 0\r\n");
    // After this the request has no Call-ID at all. The field stays empty and the message is not
    // marked malformed, so whoever needs the header has to check that it is there.
    wire.replace("Call-ID: c1@example.com", "Call_ID: c1@example.com");
    const auto message = parseRequest(wire);
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->call_id.isEmpty());
    EXPECT_FALSE(message->hasHeader(u8("Call-ID")));
    // The map is searched directly, so the name has to be brought into its stored form first.
    EXPECT_TRUE(message->headers.contains(headerizeReceived(u8("Call_ID"))));
    EXPECT_EQ(message->contentLength().status(), ContentLength::Status::Bytes);
    // Had the underscore name been read as Content-Length, 5 and 0 would clash and the request
    // would be marked malformed.
    EXPECT_EQ(message->contentLength().bytes(), 0);
    EXPECT_EQ(message->malformed, std::nullopt);
}

struct HopsCase {
    const char* name;
    QByteArray lines;     // the Via lines
    QStringList hops;     // the raw entries, in order
    const char* branch;   // the message's
    const char* lastHost; // the host of the last entry's record, when parsed
};

class ViaHops : public ::testing::TestWithParam<HopsCase> {};

// Each Via value is an entry of its own, in order; the top one gives the branch.
TEST_P(ViaHops, EachValueIsAHopOfItsOwn) {
    const HopsCase& c = GetParam();
    QByteArray wire = request();
    // Has to match the Via line of request() to the byte. If it does not, nothing is replaced and
    // the test runs on the old line.
    wire.replace("Via: SIP/2.0/WSS p1.example.com;branch=z9hG4bK-1\r\n", c.lines);
    const auto message = parseRequest(wire);
    ASSERT_TRUE(message);
    const auto& entries = message->headerEntries(u8("Via"));
    QStringList raws;
    for (const auto& entry : entries)
        raws << entry.raw;
    EXPECT_EQ(raws, c.hops);
    EXPECT_EQ(message->via_branch, u8(c.branch));
    // The branch is read both from the message and from the top entry's record, so the two cannot
    // differ unnoticed.
    ASSERT_TRUE(entries.front().parsed && entries.front().parsed->isParsedData());
    EXPECT_EQ(entries.front().parsed->parsedData()->branch, u8(c.branch));
    // Values that share the first line are parsed together, so the last one has a host to compare.
    // In the row with two lines the second stays unparsed, and its nullptr skips this part.
    if (c.lastHost) {
        ASSERT_TRUE(entries.back().parsed && entries.back().parsed->isParsedData());
        EXPECT_EQ(entries.back().parsed->parsedData()->host, u8(c.lastHost));
    }
}

// The row with three values puts a blank before one comma and a folded line after the other. The
// expected entries show that both are trimmed away while the parameters, received included,
// remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViaHops,
    ::testing::Values(
        HopsCase{"TwoValuesOnOneLine",
                 "Via: SIP/2.0/WSS edge.example.net;branch=z9hG4bKedge1, SIP/2.0/UDP "
                 "192.0.2.50;branch=z9hG4bKpbx1\r\n",
                 {u8("SIP/2.0/WSS edge.example.net;branch=z9hG4bKedge1"),
                  u8("SIP/2.0/UDP 192.0.2.50;branch=z9hG4bKpbx1")},
                 "z9hG4bKedge1",
                 "192.0.2.50"},
        HopsCase{
            "ThreeValuesAndBlanks",
            "v: SIP/2.0/WSS a;branch=z9hG4bKa ,SIP/2.0/TCP b:5060;received=192.0.2.9;branch=z9hG4bKb,\r\n "
            "SIP/2.0/UDP c\r\n",
            {u8("SIP/2.0/WSS a;branch=z9hG4bKa"), u8("SIP/2.0/TCP b:5060;received=192.0.2.9;branch=z9hG4bKb"),
             u8("SIP/2.0/UDP c")},
            "z9hG4bKa",
            "c"},
        HopsCase{"TwoLines",
                 "Via: SIP/2.0/WSS edge.example.net;branch=z9hG4bKedge1\r\nVia: SIP/2.0/UDP "
                 "192.0.2.50;branch=z9hG4bKpbx1\r\n",
                 {u8("SIP/2.0/WSS edge.example.net;branch=z9hG4bKedge1"),
                  u8("SIP/2.0/UDP 192.0.2.50;branch=z9hG4bKpbx1")},
                 "z9hG4bKedge1",
                 nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseMessage, ACSeqMethodOtherThanTheRequestLinesIsMalformed) {
    // The CSeq of request() still says INVITE here. Methods are compared with letter case, so
    // "invite" differs from it too, and a method outside the enum is compared by its text.
    for (const char* line :
         {"OPTIONS sip:alice@example.com SIP/2.0", "NEWMETHOD sip:alice@example.com SIP/2.0",
          "invite sip:alice@example.com SIP/2.0"}) {
        SCOPED_TRACE(line);
        QByteArray wire = request();
        wire.replace("INVITE sip:alice@example.com SIP/2.0", line);
        const auto message = parseRequest(wire);
        ASSERT_TRUE(message);
        ASSERT_TRUE(message->malformed);
        EXPECT_TRUE(message->malformed->contains(u8("CSeq method \"INVITE\"")))
            << message->malformed->toStdString();
    }
    QByteArray unknown = request();
    // Both lines now name the same unknown method, and that is well formed: the rule asks for
    // agreement, not for a known method.
    unknown.replace("INVITE sip:", "NEWMETHOD sip:").replace("CSeq: 1 INVITE", "CSeq: 1 NEWMETHOD");
    const auto message = parseRequest(unknown);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->malformed, std::nullopt);
    EXPECT_EQ(message->method_text, u8("NEWMETHOD"));
}

// A response is not answered: an ambiguous one is dropped by the parser.
TEST(ParseMessage, AnAmbiguousResponseGivesNothing) {
    const QByteArray response = "SIP/2.0 200 OK\r\n"
                                "Via: SIP/2.0/WSS h.invalid;branch=z9hG4bK-2\r\n"
                                "From: <sip:alice@example.com>;tag=a1\r\n"
                                "To: <sip:bob@example.com>;tag=b2\r\n"
                                "Call-ID: c2\r\n"
                                "CSeq: 2 OPTIONS\r\n";
    // Shows that the response is accepted as it stands, so a refusal in the loop comes from the
    // added line.
    ASSERT_TRUE(parseMessage(response + "\r\n", nullptr));
    for (const QByteArray& extra :
         {QByteArray("Call-ID: c3\r\n"), QByteArray("To: <sip:bob@example.com>\r\n"),
          QByteArray("Content-Length: 1\r\nContent-Length: 2\r\n")}) {
        SCOPED_TRACE(extra.toStdString());
        LogCapture log;
        // Two bytes of body follow, enough for either length of the last case. What fails there is
        // the disagreement, not a body that is too short.
        EXPECT_EQ(parseMessage(response + extra + "\r\nxy", nullptr), nullptr);
        EXPECT_TRUE(log.contains(u8("parseMessage() | "))) << log.text().toStdString();
    }
}

// A length beyond 64 bits cannot be read; the request comes out with what came as its
// body, so that the sanity checks answer it 400 (parser_test's Malformed table: a
// response with one is dropped).
TEST(ParseMessage, ARequestWithAContentLengthTooLargeToReadComesOut) {
    const auto message = parseRequest(request("Content-Length: 99999999999999999999999\r\n", "all"));
    ASSERT_TRUE(message);
    // The mark stays unset, so it alone does not reveal the bad length. The header keeps its
    // digits for later checks, and the body is whatever arrived, since there was no number to cut
    // it by.
    EXPECT_EQ(message->malformed, std::nullopt);
    EXPECT_EQ(message->body(), u8("all"));
    EXPECT_EQ(message->getHeader(u8("Content-Length")), u8("99999999999999999999999"));
}

// A To of another scheme is well formed, and the agent answers it 416: it is kept as
// written, without a parsed header. Any other To the rule refuses still ends the parse.
TEST(ParseMessage, ARequestWithAToOfAnotherSchemeKeepsItUnparsed) {
    for (const char* to :
         {"To: <tel:+15551234567>", "To: \"Bob\" <tel:+1-555-123-4567;phone-context=example.com>",
          "To: tel:+15551234567;tag=t1", "t: <isbn:2983792873>"}) {
        SCOPED_TRACE(to);
        QByteArray wire = request();
        wire.replace("To: <sip:alice@example.com>", to);
        const auto message = parseRequest(wire);
        ASSERT_TRUE(message);
        // A request can thus come out with no mark and still have a null To, so code that handles
        // it must test the pointer. The tag is lost along with it: the row that ends in ";tag=t1"
        // gives no to_tag either.
        EXPECT_EQ(message->to, nullptr);
        EXPECT_EQ(message->to_tag, std::nullopt);
        ASSERT_EQ(message->headerEntries(u8("To")).size(), 1u);
        EXPECT_FALSE(message->headerEntries(u8("To")).front().parsed);
        EXPECT_EQ(message->malformed, std::nullopt);
    }
    // A To that is no address at all: malformed, for a 400.
    for (const char* to :
         {"To: <tel:+15551234567", "To: tel", "To: <not a uri>", "To: \"unterminated <tel:+1>"}) {
        SCOPED_TRACE(to);
        QByteArray wire = request();
        wire.replace("To: <sip:alice@example.com>", to);
        const auto message = parseRequest(wire);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->to, nullptr);
        // The pointer is null in both loops. The mark is what tells a broken To from one of
        // another scheme.
        EXPECT_TRUE(message->malformed);
    }
    QByteArray response = "SIP/2.0 200 OK\r\nVia: SIP/2.0/WSS h.invalid;branch=z9hG4bK-2\r\n"
                          "To: <tel:+15551234567>;tag=b2\r\n\r\n";
    // The leniency for another scheme is for requests, which can be answered. The same kind of To
    // in a response ends the parse.
    EXPECT_EQ(parseMessage(response, nullptr), nullptr);
}

// A Refer-To of another scheme is kept as written, without a parsed value, so the
// call can answer the REFER 416; a Refer-To that is no address still ends the parse.
TEST(ParseMessage, ARequestWithAReferToOfAnotherSchemeKeepsItUnparsed) {
    for (const char* referTo :
         {"Refer-To: <tel:+15551234567>", "Refer-To: tel:+15551234567",
          "r: \"Carol\" <tel:+1-555;phone-context=example.com>;x=y", "Refer-To: <urn:service:sos>"}) {
        SCOPED_TRACE(referTo);
        const auto message = parseRequest(request(QByteArray(referTo) + "\r\n"));
        ASSERT_TRUE(message);
        // As with To, a null pointer here does not mean that the header is absent: its entry is
        // still in the list, with the raw text.
        EXPECT_EQ(message->refer_to, nullptr);
        ASSERT_EQ(message->headerEntries(u8("Refer-To")).size(), 1u);
        EXPECT_FALSE(message->headerEntries(u8("Refer-To")).front().parsed);
        EXPECT_EQ(message->malformed, std::nullopt);
    }
    // A sip: address is the counterpart: it fills refer_to, so the null above comes from the
    // scheme and not from the header being passed over.
    const auto sip = parseRequest(request("Refer-To: <sip:carol@example.com>\r\n"));
    ASSERT_TRUE(sip);
    ASSERT_TRUE(sip->refer_to);
    EXPECT_EQ(sip->refer_to->uri()->user(), u8("carol"));
    for (const char* referTo : {"Refer-To: <tel:+15551234567", "Refer-To: tel", "Refer-To: <not a uri>",
                                "Refer-To: \"unterminated <tel:+1>"}) {
        SCOPED_TRACE(referTo);
        // Here Refer-To parts from To. A broken one makes even a request come to nothing instead
        // of being marked.
        EXPECT_EQ(parseMessage(request(QByteArray(referTo) + "\r\n"), nullptr), nullptr);
    }
}

// Header names are found by hash: many names, distinct and repeated, keep the order
// they were met in and every value.
TEST(ParseMessage, ManyHeaderNamesKeepTheirOrderAndValues) {
    QByteArray extra;
    for (int i = 0; i < 2000; ++i) {
        // The remainder makes X-H0 to X-H999 occur twice, 1000 lines apart, so X-H7 gets v7 and
        // v1007. Subject comes with the multiples of ten, which gives 200 values ending in s1990.
        extra += "X-H" + QByteArray::number(i % 1000) + ": v" + QByteArray::number(i) + "\r\n";
        if (i % 10 == 0) extra += "Subject: s" + QByteArray::number(i) + "\r\n";
    }
    const auto message = parseRequest(request(extra));
    ASSERT_TRUE(message);
    QStringList names;
    for (const auto& [name, entries] : message->headers)
        names.append(name);
    // Subject first appears right after X-H0, at i = 0, and keeps that place however often it
    // returns.
    const QStringList head{u8("Via"),  u8("From"), u8("To"),      u8("Call-ID"),
                           u8("CSeq"), u8("X-H0"), u8("Subject"), u8("X-H1")};
    EXPECT_EQ(names.mid(0, head.size()), head);
    // Five names from request(), a thousand X-H names and Subject make 1006.
    EXPECT_EQ(names.size(), 5 + 1000 + 1);
    EXPECT_EQ(names.back(), u8("X-H999"));
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(message->getHeaders(u8("x-h") + QString::number(i)),
                  (QStringList{u8("v") + QString::number(i), u8("v") + QString::number(i + 1000)}))
            << i;
    }
    EXPECT_EQ(message->getHeaders(u8("subject")).size(), 200);
    EXPECT_EQ(message->getHeaders(u8("Subject")).back(), u8("s1990"));
}

TEST(ParseMessage, ChallengesAndOtherHeadersParsedAtOnce) {
    const auto message = parseMessage("SIP/2.0 401 Unauthorized\r\n"
                                      "Via: SIP/2.0/WSS h.invalid;branch=z9hG4bK-4\r\n"
                                      "From: <sip:alice@example.com>;tag=a1\r\n"
                                      "To: <sip:alice@example.com>;tag=r1\r\n"
                                      "Call-ID: c4\r\n"
                                      "CSeq: 4 REGISTER\r\n"
                                      "WWW-Authenticate: Digest realm=\"example.com\", nonce=\"5f2a\", "
                                      "qop=\"auth,auth-int\", algorithm=MD5\r\n"
                                      "Max-Forwards: 70\r\n"
                                      "Replaces: abc@host;to-tag=t9;from-tag=f9\r\n"
                                      "Content-Length: 0\r\n\r\n",
                                      nullptr);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->method, SipMethod::REGISTER);
    const Value challenge = message->parseHeader(u8("www-authenticate"));
    // The commas between the parameters of a challenge do not split it into entries: realm, nonce
    // and qop end up in one record.
    ASSERT_TRUE(challenge.isParsedData());
    EXPECT_EQ(challenge.parsedData()->realm, u8("example.com"));
    EXPECT_EQ(challenge.parsedData()->nonce, u8("5f2a"));
    // The comma inside the quotes does separate the options, so one quoted text becomes a list of
    // two.
    EXPECT_EQ(challenge.parsedData()->qop, (QStringList{u8("auth"), u8("auth-int")}));
    EXPECT_EQ(message->parseHeader(u8("max-forwards")).toInt(), 70);
    ASSERT_TRUE(message->replaces);
    EXPECT_EQ(message->replaces->call_id(), u8("abc@host"));
    // The two tags are told apart by name. Swapped, they would point to the other side of the
    // dialog.
    EXPECT_EQ(message->replaces->to_tag, u8("t9"));
    EXPECT_EQ(message->replaces->from_tag, u8("f9"));
}

struct BodyCase {
    const char* name;
    QByteArray extra; // the Content-Length line, if any
    QByteArray body;  // what follows the empty line
    QString expected;
};

class ParseBody : public ::testing::TestWithParam<BodyCase> {};

// The length counts bytes on the wire, so the cut has to come before the text is decoded. Cutting
// the decoded text would give too much wherever a character takes more than one byte.
TEST_P(ParseBody, IsCutAtContentLengthBytes) {
    const auto message = parseRequest(request(GetParam().extra, GetParam().body));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->body(), GetParam().expected);
}

// Length 3 of "Grüß" takes G, r and the first of the two bytes of ü, and that half character
// decodes to U+FFFD. A length beyond what came is no error and takes what is there. The literal
// for "Grüße!" is written in two pieces because a hex escape would otherwise run on and swallow
// the e.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseBody,
    ::testing::Values(
        BodyCase{"NoContentLengthTakesTheRest", "", "abc\r\ndef", QStringLiteral("abc\r\ndef")},
        BodyCase{"ShorterLengthCutsAscii", "Content-Length: 3\r\n", "abcdef", QStringLiteral("abc")},
        BodyCase{"TwoBytesAreOneAccentedLetter", "Content-Length: 2\r\n", "\xC3\xA9", QStringLiteral("é")},
        // G r ü ß = 1 + 1 + 2 + 2 bytes
        BodyCase{"CutAfterMultiByteCharacters", "Content-Length: 6\r\n",
                 "Gr\xC3\xBC\xC3\x9F"
                 "e!",
                 QStringLiteral("Grüß")},
        BodyCase{"CutInsideACharacterGivesReplacement", "Content-Length: 3\r\n", "Gr\xC3\xBC\xC3\x9F",
                 QStringLiteral("Gr\uFFFD")},
        BodyCase{"FourByteCharacterKept", "l: 5\r\n", "\xF0\x9F\x91\x8Bxyz", QStringLiteral("👋x")},
        BodyCase{"LongerLengthTakesTheRest", "Content-Length: 99\r\n", "short", QStringLiteral("short")},
        BodyCase{"ZeroLengthIsEmpty", "Content-Length: 0\r\n", "ignored", QString()},
        BodyCase{"LeadingDigitsAreTheLength", "Content-Length: 2 \r\n", "abc", QStringLiteral("ab")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseMessage, NonAsciiArrivesIntact) {
    const QByteArray message = wireFixture("message.sip");
    const auto parsed = parseRequest(message);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->body(), u8("Grüße 👋 — à bientôt, Zoë"));
    const auto invite = parseRequest(wireFixture("incoming_invite.sip"));
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->from->display_name(), u8("Bob Dupré"));
    // The body is compared with a fixture of its own, so the SDP in that file and in the INVITE
    // have to be kept the same.
    EXPECT_EQ(invite->body(), QString::fromUtf8(wireFixture("offer_utf8.sdp")));
    ASSERT_TRUE(invite->parseSDP());
    EXPECT_EQ(invite->parseSDP()->information, u8("Café für alle — 会議"));
}

// The texts of a message share one copy of its characters: they stay valid and
// unchanged after the message and its bytes are gone, and a message too large to
// share reads the same as a small one.
TEST(ParseMessage, TextsOutliveTheMessageAndItsBytes) {
    const QByteArray small = request("Contact: <sip:bob@192.0.2.4;transport=ws>;expires=60\r\n"
                                     "Subject: lunch\r\nContent-Length: 4\r\n",
                                     "v=0\n");
    const QByteArray large = request("Contact: <sip:bob@192.0.2.4;transport=ws>;expires=60\r\n"
                                     "Subject: lunch\r\nX-Pad: " +
                                         QByteArray(17000, 'p') + "\r\nContent-Length: 4\r\n",
                                     "v=0\n");
    for (const QByteArray* source : {&small, &large}) {
        QByteArray wire = *source;
        // Gives wire a buffer that the source does not share. Otherwise fill() below would write
        // to a fresh copy, the old bytes would stay intact in the source, and a text still
        // pointing at them would go unnoticed.
        wire.detach();
        auto message = parseRequest(wire);
        ASSERT_TRUE(message);
        // The texts are taken from different depths, from plain fields down to a parameter of a
        // parsed contact's URI, since they are cut from the message by different code.
        const QString host = message->from->uri()->host();
        const QString tag = *message->from_tag;
        const QString callId = message->call_id;
        const QString subject = *message->getHeader(QStringLiteral("Subject"));
        const QString contact = message->headerEntries(QStringLiteral("Contact")).front().raw;
        const QString transport = *message->headerEntries(QStringLiteral("Contact"))
                                       .front()
                                       .parsed->nameAddr()
                                       ->uri()
                                       ->getParam(QStringLiteral("transport"));
        QString body = message->body();
        // The message has to go before the fill. Its data may share the buffer of wire, and fill()
        // would then leave those bytes alone and overwrite a copy.
        message.reset();
        wire.fill('x');
        EXPECT_EQ(host, u8("example.com"));
        EXPECT_EQ(tag, u8("b1"));
        EXPECT_EQ(callId, u8("c1@example.com"));
        EXPECT_EQ(subject, u8("lunch"));
        EXPECT_EQ(contact, u8("<sip:bob@192.0.2.4;transport=ws>;expires=60"));
        EXPECT_EQ(transport, u8("ws"));
        body.append(u8("o=-")); // the last holder of the shared copy grows it in place
        EXPECT_EQ(body, u8("v=0\no=-"));
    }
}

struct MalformedCase {
    const char* name;
    QByteArray wire;
    const char* logged; // a piece of the debug line that says why
};

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, GivesNothingAndLogsWhy) {
    LogCapture log;
    // Declared outside because EXPECT_NO_THROW puts its statement in a scope of its own.
    std::shared_ptr<IncomingMessage> message;
    EXPECT_NO_THROW(message = parseMessage(GetParam().wire, nullptr));
    EXPECT_EQ(message, nullptr);
    EXPECT_TRUE(log.contains(u8(GetParam().logged))) << log.text().toStdString();
    // Input that cannot be parsed may be logged in this category at debug level but no higher.
    // Lines of other categories are passed over.
    for (const LogLine& line : log.lines())
        if (line.category == u8("calvoro.sip.ua")) {
            EXPECT_EQ(line.type, QtDebugMsg) << line.message.toStdString();
        }
}

// Several header rows use a status line because the same fault in a request would leave a marked
// message. BadFromUri is a request all the same: a From of another scheme ends the parse, unlike
// such a To. The logged name is the one received, so the compact rows report "v" and "m". An empty
// line ahead of the start line is not skipped but taken for the start line itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, Malformed,
    ::testing::Values(
        MalformedCase{"Empty", "", "no CRLF found"},
        MalformedCase{"NoCrlfAtAll", "INVITE sip:a@example.com SIP/2.0", "no CRLF found"},
        MalformedCase{"NoEmptyLine",
                      "INVITE sip:a@example.com SIP/2.0\r\nVia: SIP/2.0/WSS h;branch=z9\r\nCall-ID: x\r\n",
                      "must end with an empty line"},
        MalformedCase{"StartLineOnly", "INVITE sip:a@example.com SIP/2.0\r\n", "must end with an empty line"},
        MalformedCase{"SingleWordStartLine", "HELLO\r\n\r\n",
                      "error parsing first line of SIP message: \"HELLO\""},
        MalformedCase{"BlankStartLine", "\r\nINVITE sip:a@example.com SIP/2.0\r\n\r\n",
                      "error parsing first line"},
        MalformedCase{"HeaderWithoutColon", "INVITE sip:a@example.com SIP/2.0\r\nNoColonHere\r\n\r\n",
                      "error parsing header \"NoColonHere\""},
        MalformedCase{"EmptyHeaderName", "SIP/2.0 200 OK\r\n : value\r\n\r\n", "error parsing header \"\""},
        // (a request with these comes out malformed, for a 400: StrictRequest below)
        MalformedCase{"BadVia", "SIP/2.0 200 OK\r\nVia: nonsense\r\n\r\n", "error parsing header \"Via\""},
        MalformedCase{"EmptyCompactVia", "SIP/2.0 200 OK\r\nv:\r\n\r\n", "error parsing header \"v\""},
        MalformedCase{"BadCSeq", "SIP/2.0 200 OK\r\nCSeq: INVITE 1\r\n\r\n", "error parsing header \"CSeq\""},
        MalformedCase{"BadFromUri", "INVITE sip:a@example.com SIP/2.0\r\nFrom: <mailto:x>;tag=1\r\n\r\n",
                      "error parsing header \"From\""},
        MalformedCase{"BadContentLength", "SIP/2.0 200 OK\r\nContent-Length: many\r\n\r\n",
                      "error parsing header \"Content-Length\""},
        MalformedCase{"ContentLengthBeyond64Bits",
                      "SIP/2.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nall",
                      "error parsing header \"Content-Length\""},
        MalformedCase{"BadContact", "SIP/2.0 200 OK\r\nm: ,<sip:a@example.com>\r\n\r\n",
                      "error parsing header \"m\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseMessage, DroppedMessagesAreLoggedWithoutCredentials) {
    LogCapture log;
    // The line without a colon comes last and ends the parse, which is what gets the text logged
    // after both credential headers have been met. The second of them is folded, so redaction has
    // to cover the continuation line as well.
    const auto message = parseMessage(
        request("Authorization: Digest username=\"alice\", response=\"6629fae49393a05397450978507c4ef1\"\r\n"
                "Proxy-Authorization: Digest username=\"alice\",\r\n response=\"0badc0de0badc0de\"\r\n"
                "NoColonHere\r\n",
                "v=0\r\na=ice-pwd:asd88fgpdd777uzjYhagZg\r\n"),
        nullptr);
    EXPECT_EQ(message, nullptr);
    EXPECT_TRUE(log.contains(u8("error parsing header \"NoColonHere\"")));
    EXPECT_TRUE(log.contains(u8("Authorization: <redacted>")));
    EXPECT_TRUE(log.contains(u8("Proxy-Authorization: <redacted>")));
    EXPECT_TRUE(log.contains(u8("Call-ID: c1@example.com"))); // the rest of the text is there to debug with
    EXPECT_FALSE(log.contains(u8("6629fae49393a05397450978507c4ef1")));
    EXPECT_FALSE(log.contains(u8("0badc0de0badc0de")));
    EXPECT_FALSE(log.contains(u8("asd88fgpdd777uzjYhagZg"))); // nor the body
    // The body is 39 bytes: 5 for the version line with its CR LF, and 34 for the password line,
    // made of 10 for its prefix, 22 for the value and 2 for the CR LF.
    EXPECT_TRUE(log.contains(u8("(39 bytes after the head not shown)")));
}

// Whatever bytes come in, the parser answers with a message or nothing.
TEST(ParseMessage, NeverThrowsOnDamagedInput) {
    const QByteArray valid = wireFixture("incoming_invite.sip");
    // An empty fixture would leave nothing to cut or damage.
    ASSERT_FALSE(valid.isEmpty());
    for (qsizetype cut = 0; cut <= valid.size(); ++cut) {
        const QByteArray prefix = valid.left(cut);
        std::shared_ptr<IncomingMessage> message;
        EXPECT_NO_THROW(message = parseMessage(prefix, nullptr)) << cut;
        const bool headComplete = prefix.contains("\r\n\r\n");
        // Checked in one direction only. Once the empty line is in, a cut falls in the body, and
        // either outcome is accepted.
        if (!headComplete) {
            EXPECT_EQ(message, nullptr) << cut;
        }
    }
    // The constant seed repeats the same edits in each run, so a failing round can be reproduced.
    QRandomGenerator random(20240601);
    // The delimiters of the grammar, plus a zero byte, a UTF-8 lead byte that will mostly lack its
    // follower, and 0xFF, which occurs nowhere in UTF-8. The array is not a string literal, so
    // sizeof gives the 13 entries without a terminator.
    const char interesting[] = {'\r', '\n', ':', ',', ';', '<', '>', '"', ' ', '\0', '\xC3', '\xFF', '='};
    for (int round = 0; round < 3000; ++round) {
        QByteArray damaged = valid;
        // bounded(6) gives 0 to 5, so a round makes one to six edits.
        const int edits = 1 + int(random.bounded(6));
        for (int e = 0; e < edits; ++e) {
            // Six removals of 8 bytes can take 48 bytes away. The fixture must be longer than that
            // for a valid position to remain.
            const qsizetype at = qsizetype(random.bounded(int(damaged.size())));
            switch (random.bounded(3)) {
            case 0:
                damaged[at] = interesting[random.bounded(int(sizeof interesting))];
                break;
            case 1:
                // Removes 1 to 8 bytes. Near the end, remove() takes what is left.
                damaged.remove(at, 1 + random.bounded(8));
                break;
            default:
                damaged.insert(at, interesting[random.bounded(int(sizeof interesting))]);
            }
        }
        EXPECT_NO_THROW(parseMessage(damaged, nullptr)) << damaged.toStdString();
    }
}

// ---- the two steps ----

TEST(ParserSteps, GetHeaderFindsTheEndOfALine) {
    struct Case {
        QByteArray data;
        qsizetype start;
        qsizetype end;
    };
    // The result is the index of the CR that ends the line, counted from the start of the data. In
    // "A: 1", CR LF, " 2", CR LF the CR at 4 is followed by a blank and so is a fold; the search
    // goes on to the CR at 8. An empty line gives -2, the end of the head, and data that stops
    // before the line ends gives -1.
    for (const Case& c :
         {Case{"\r\nbody", 0, -2}, Case{"A: 1\r\nB: 2\r\n", 0, 4}, Case{"A: 1\r\nB: 2\r\n", 6, 10},
          Case{"A: 1\r\n 2\r\n\r\n", 0, 8}, Case{"A: 1\r\n\t2\r\n 3\r\nB: 4\r\n", 0, 12},
          Case{"A: 1\r\n\r\n", 0, 4}, Case{"A: 1", 0, -1}, Case{"A: 1\r\n 2", 0, -1}, Case{"\r", 0, -1},
          Case{"", 0, -1}}) {
        EXPECT_EQ(parser::getHeader(c.data, c.start), c.end) << c.data.toStdString() << " from " << c.start;
    }
}

TEST(ParserSteps, ParseHeaderStoresTrimmedNameAndValue) {
    IncomingRequest message(nullptr);
    const QByteArray data = "  X-Thing  :   some value  \r\n";
    // The end passed in is the index of the CR, as getHeader() would return it. An empty optional
    // means that the line was stored; otherwise it holds the error text.
    EXPECT_EQ(parser::parseHeader(message, data, 0, data.size() - 2), std::nullopt);
    EXPECT_EQ(message.getHeader(u8("x-thing")), u8("some value"));
    const QByteArray bad = "Call-ID:\r\n";
    IncomingResponse response;
    EXPECT_EQ(parser::parseHeader(response, bad, 0, bad.size() - 2), u8("error parsing header \"Call-ID\""));
    // A request is kept, marked, for the sanity checks to answer 400.
    EXPECT_EQ(parser::parseHeader(message, bad, 0, bad.size() - 2), std::nullopt);
    EXPECT_TRUE(message.malformed);
}

} // namespace
} // namespace calvoro::sip
