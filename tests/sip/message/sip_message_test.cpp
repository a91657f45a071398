/*
 * Checks the text form of SIP messages in both directions. Outgoing requests are built against a
 * fake user agent context, written to wire bytes, compared with fixture files and parsed back.
 * Replies start from parsed request text, to which a fake server transaction and a fake transport
 * are attached, and the tests then read what those two recorded. Golden cases pin the tags,
 * Call-IDs and CSeqs that a request would otherwise generate, since a byte comparison needs
 * repeatable text. Several tests hold one shared rule: a line break inside a value must not begin
 * a new header line.
 */
#include "sip/message/sip_message.h"

#include "base/errors.h"
#include "base/log.h"
#include "sip/grammar/grammar.h"
#include "sip/message/parser.h"
#include "support/fake_ua_context.h"
#include "support/text_case.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <functional>

namespace calvoro::sip {
namespace {

using testing::FakeInviteClientTransaction;
using testing::FakeServerTransaction;
using testing::FakeTransport;
using testing::FakeUaContext;
using testing::wireFixture;

using calvoro::testing::u8;
// std::string lets a failed comparison print the wire text in readable form, and the conversion
// goes by length, so embedded NUL bytes survive.
std::string bytes(const QByteArray& b) {
    return b.toStdString();
}

// The check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
// A text that does not parse marks the test as failed and still hands the null pointer to the
// caller.
std::shared_ptr<URI> uri(const char* text) {
    auto parsed = URI::parse(u8(text));
    EXPECT_TRUE(parsed) << text;
    return parsed;
}

// The header lines of a wire text (between the start line and the empty line).
QStringList headLines(const QByteArray& wire) {
    // Cutting at the first empty line keeps body lines, such as those of an SDP, from being taken
    // for headers.
    const qsizetype end = wire.indexOf("\r\n\r\n");
    QStringList lines = QString::fromUtf8(wire.left(end)).split(u8("\r\n"));
    // The first piece is the request or status line, which is not a header.
    lines.removeFirst();
    return lines;
}

// Keeps wire order and repeated names, so callers can check positions with indexOf and repetitions
// with count.
QStringList headerNames(const QByteArray& wire) {
    QStringList names;
    for (const QString& line : headLines(wire))
        names.append(line.left(line.indexOf(QLatin1Char(':'))));
    return names;
}

// ---- builders of the golden requests (fixed tags, Call-IDs and CSeqs) ----

std::shared_ptr<OutgoingRequest> goldenInvite(FakeUaContext& ua) {
    // Without a given from_tag, call_id and cseq the request picks its own, and the written bytes
    // would differ from run to run.
    OutgoingRequest::Params p;
    p.from_tag = u8("fromtag123");
    // The umlauts take two bytes each in UTF-8, so this name also checks how header text is
    // encoded.
    p.from_display_name = u8("Zoë Müller");
    p.call_id = u8("abcde0123456789abcde");
    p.cseq = 4711;
    auto request = std::make_shared<InitialOutgoingInviteRequest>(
        uri("sip:bob@example.com"), &ua, p,
        QStringList{u8("Contact: <sip:k3j4h5@df7jal23ls0d.invalid;transport=ws;ob>"),
                    u8("Content-Type: application/sdp"), u8("Session-Expires: 90")});
    // A new request carries an empty Via, so the branch has to be set by hand for the written text
    // to be complete.
    request->setHeader(u8("via"), u8("SIP/2.0/WSS df7jal23ls0d.invalid;branch=z9hG4bK1234567"));
    // The body is decoded to a QString here and encoded again when written, so the fixture's bytes
    // must survive that round trip and be counted as bytes in Content-Length.
    request->setBody(QString::fromUtf8(wireFixture("offer_utf8.sdp")));
    return request;
}

std::shared_ptr<OutgoingRequest> goldenRegister(FakeUaContext& ua) {
    OutgoingRequest::Params p;
    // The request URI of a REGISTER is the domain, while To names the account. Without to_uri the
    // To header would fall back to the request URI, sip:example.com.
    p.to_uri = uri("sip:alice@example.com");
    p.from_tag = u8("regtag0001");
    p.call_id = u8("q8w7e6r5t4y3u2i1o0p9");
    p.cseq = 1;
    auto request = std::make_shared<OutgoingRequest>(
        SipMethod::REGISTER, uri("sip:example.com"), &ua, p,
        QStringList{u8("Contact: <sip:k3j4h5@df7jal23ls0d.invalid;transport=ws>;+sip.ice;reg-id=1;"
                       "+sip.instance=\"<urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6>\";expires=600"),
                    u8("Expires: 600")});
    request->setHeader(u8("via"), u8("SIP/2.0/WSS df7jal23ls0d.invalid;branch=z9hG4bK7654321"));
    return request;
}

std::shared_ptr<OutgoingRequest> goldenMessage(FakeUaContext& ua) {
    OutgoingRequest::Params p;
    p.from_tag = u8("msgtag0001");
    p.call_id = u8("abcdemessage000000001");
    p.cseq = 2;
    auto request = std::make_shared<OutgoingRequest>(
        SipMethod::MESSAGE, uri("sip:bob@example.com"), &ua, p,
        QStringList{u8("Content-Type: text/plain;charset=utf-8")}, u8("Grüße 👋 — à bientôt, Zoë"));
    request->setHeader(u8("via"), u8("SIP/2.0/WSS df7jal23ls0d.invalid;branch=z9hG4bK5550001"));
    return request;
}

// The CANCEL as the INVITE client transaction builds it: route set, Call-ID and CSeq
// of the INVITE, its From, Via and To copied as raw values.
std::shared_ptr<OutgoingRequest> goldenCancel(FakeUaContext& ua) {
    // This INVITE is built just to lend its values to the CANCEL and is dropped on return.
    const auto invite = goldenInvite(ua);
    OutgoingRequest::Params p;
    p.route_set = QStringList{u8("<sip:proxy.example.com;lr>")};
    // No from_tag is given here, so the constructor writes a From with a tag of its own. The
    // setHeader call for From below replaces that text with the INVITE's, which the CANCEL needs
    // in order to match it.
    p.call_id = invite->call_id();
    p.cseq = invite->cseq();
    auto request = std::make_shared<OutgoingRequest>(SipMethod::CANCEL, invite->ruri(), &ua, p);
    request->setHeader(u8("from"), *invite->getHeader(u8("from")));
    request->setHeader(u8("via"), *invite->getHeader(u8("via")));
    request->setHeader(u8("to"), *invite->getHeader(u8("to")));
    request->setHeader(u8("reason"), u8("SIP ;cause=200 ;text=\"Call completed elsewhere\""));
    return request;
}

// Pairs a fixture file with the function that builds the same request. A function is stored rather
// than a finished request, so that each test builds it against its own context.
struct GoldenRequestCase {
    const char* fixture;
    std::function<std::shared_ptr<OutgoingRequest>(FakeUaContext&)> build;
};

class GoldenRequest : public ::testing::TestWithParam<GoldenRequestCase> {};

TEST_P(GoldenRequest, WritesTheFixtureByteForByte) {
    FakeUaContext ua;
    const QByteArray expected = wireFixture(GetParam().fixture);
    // Stops with the fixture's name when it has no content, instead of reporting a long difference
    // against nothing.
    ASSERT_FALSE(expected.isEmpty()) << GetParam().fixture;
    const auto request = GetParam().build(ua);
    EXPECT_EQ(bytes(request->toBytes()), bytes(expected));
    // The string form must be the same text as the bytes, body included, and not a shortened or
    // separately formatted version.
    EXPECT_EQ(request->toString(), QString::fromUtf8(expected));
}

TEST_P(GoldenRequest, ParsesBackToTheSameRequest) {
    FakeUaContext ua;
    const auto request = GetParam().build(ua);
    // The cast yields null both when parsing gives nothing and when it gives a message that is not
    // a request. The assertion below therefore has to come before the first dereference.
    const auto parsed = std::dynamic_pointer_cast<IncomingRequest>(parseMessage(request->toBytes(), &ua));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->method, request->method());
    EXPECT_EQ(parsed->ruri->toString(), request->ruri()->toString());
    EXPECT_EQ(parsed->call_id, request->call_id());
    EXPECT_EQ(parsed->cseq, request->cseq());
    // the From as written (a CANCEL carries the INVITE's, not the one it was built with)
    const Value from = Grammar::parse(*request->getHeader(u8("from")), u8("From"));
    EXPECT_EQ(parsed->from_tag, from.nameAddr()->getParam(u8("tag")));
    EXPECT_EQ(parsed->from->display_name(), from.nameAddr()->display_name());
    EXPECT_EQ(parsed->to->uri()->toString(), request->to()->uri()->toString());
    // section with index 1 returns what follows the first "branch=". That is the bare branch
    // because the golden Via values end with it: "...;branch=z9hG4bK1234567" gives
    // "z9hG4bK1234567".
    EXPECT_EQ(parsed->via_branch, request->getHeader(u8("via"))->section(u8("branch="), 1));
    // A request built without a body holds no value, while a parsed message returns a plain
    // string. The fallback makes the two comparable.
    EXPECT_EQ(parsed->body(), request->body().value_or(QString()));
    // every mapped header and extra line reads back under the same name and value
    for (const auto& [name, values] : request->headers())
        EXPECT_EQ(parsed->getHeaders(name), values) << name.toStdString();
    // Extra headers are stored as whole lines, unlike the mapped ones above, so the name has to be
    // cut off at the colon before looking it up.
    for (const QString& line : request->extraHeaders()) {
        const QString name = line.left(line.indexOf(QLatin1Char(':')));
        EXPECT_EQ(parsed->getHeaders(name), request->getHeaders(name)) << name.toStdString();
    }
}

// Runs both golden tests on each of the four requests. The lambda turns "invite.sip" into
// "invite", since gtest accepts no dot in a test name.
INSTANTIATE_TEST_SUITE_P(Wire, GoldenRequest,
                         ::testing::Values(GoldenRequestCase{"invite.sip", goldenInvite},
                                           GoldenRequestCase{"register.sip", goldenRegister},
                                           GoldenRequestCase{"message.sip", goldenMessage},
                                           GoldenRequestCase{"cancel.sip", goldenCancel}),
                         [](const auto& info) {
                             std::string name = info.param.fixture;
                             return name.substr(0, name.find('.'));
                         });

// ---- OutgoingRequest ----

TEST(OutgoingRequest, DefaultsFillTheMandatoryHeadersInOrder) {
    FakeUaContext ua;
    // No Params are passed, so the values checked below are the request's own defaults.
    OutgoingRequest request(SipMethod::OPTIONS, uri("sip:bob@example.com"), &ua);
    const QByteArray wire = request.toBytes();
    EXPECT_EQ(headerNames(wire),
              (QStringList{u8("Via"), u8("Max-Forwards"), u8("To"), u8("From"), u8("Call-ID"), u8("CSeq"),
                           u8("Allow"), u8("Supported"), u8("User-Agent"), u8("Content-Length")}));
    // Via is present but empty: its line is reserved in first place and the value comes later
    // through setHeader.
    EXPECT_EQ(request.getHeader(u8("via")), u8(""));
    EXPECT_EQ(request.getHeader(u8("max-forwards")), u8("69"));
    // With no to_uri given, To is taken from the request URI, without a tag because the other side
    // has not answered yet.
    EXPECT_EQ(request.getHeader(u8("to")), u8("<sip:bob@example.com>"));
    // Name and address come from the fake context. Only the shape of the tag can be checked, ten
    // lower-case letters or digits, because it is generated.
    EXPECT_TRUE(QRegularExpression(u8("^\"Alice\" <sip:alice@example.com>;tag=[a-z0-9]{10}$"))
                    .match(*request.getHeader(u8("from")))
                    .hasMatch())
        << request.getHeader(u8("from"))->toStdString();
    // The Call-ID has 20 characters here, a five-character prefix and 15 generated ones.
    EXPECT_TRUE(QRegularExpression(u8("^abcde[a-z0-9]{15}$")).match(request.call_id()).hasMatch());
    // The starting CSeq is generated too, so the test can check its range of 0 to 9999 but not a
    // fixed number.
    EXPECT_GE(request.cseq(), 0);
    EXPECT_LE(request.cseq(), 9999);
    EXPECT_EQ(request.getHeader(u8("cseq")), QString::number(request.cseq()) + u8(" OPTIONS"));
    // Content-Length is written even without a body, and the empty line that ends the headers
    // still follows it.
    EXPECT_TRUE(wire.endsWith("Content-Length: 0\r\n\r\n"));
}

TEST(OutgoingRequest, RouteSetWritesOneLineEachBeforeVia) {
    FakeUaContext ua;
    OutgoingRequest::Params p;
    p.route_set = QStringList{u8("<sip:p1.example.com;lr>"), u8("<sip:p2.example.com;lr>")};
    OutgoingRequest routed(SipMethod::BYE, uri("sip:bob@example.com"), &ua, p);
    // Two route entries give two Route lines ahead of Via, in place of one line with a
    // comma-separated list.
    EXPECT_EQ(headerNames(routed.toBytes()).mid(0, 3), (QStringList{u8("Route"), u8("Route"), u8("Via")}));
    EXPECT_TRUE(headLines(routed.toBytes()).contains(u8("Route: <sip:p2.example.com;lr>")));

    // An empty route set is given here rather than left out, and it must not produce a Route line
    // with nothing in it.
    p.route_set = QStringList{};
    OutgoingRequest unrouted(SipMethod::BYE, uri("sip:bob@example.com"), &ua, p);
    EXPECT_FALSE(headerNames(unrouted.toBytes()).contains(u8("Route")));
}

TEST(OutgoingRequest, SettingCSeqAgainKeepsItsPlace) {
    FakeUaContext ua;
    OutgoingRequest::Params p;
    p.route_set = QStringList{u8("<sip:p1.example.com;lr>")};
    p.cseq = 10;
    OutgoingRequest request(SipMethod::INFO, uri("sip:bob@example.com"), &ua, p);
    // X-Later is added before CSeq is set again. If the second setting appended CSeq instead of
    // updating it in place, CSeq would end up behind this header.
    request.setHeader(u8("X-Later"), u8("1"));
    request.setCseq(11);
    request.setHeader(u8("CSEQ"), u8("11 INFO"));
    const QStringList names = headerNames(request.toBytes());
    // The positions count from zero: Route 0, Via 1, Max-Forwards 2, To 3, From 4, Call-ID 5, CSeq
    // 6, X-Later 7. The name is also written as CSeq although it was set as CSEQ.
    EXPECT_EQ(names.indexOf(u8("CSeq")), 6);
    EXPECT_EQ(names.indexOf(u8("X-Later")), 7);
    EXPECT_TRUE(headLines(request.toBytes()).contains(u8("CSeq: 11 INFO")));
}

TEST(OutgoingRequest, SetHeaderReplacesAnExtraLineOfThatName) {
    FakeUaContext ua;
    // The odd case and spacing are deliberate: the line must still be found as Contact, and its
    // value returned without the surrounding blanks.
    OutgoingRequest request(SipMethod::INVITE, uri("sip:bob@example.com"), &ua, {},
                            QStringList{u8("  contact :  <sip:old@example.com>  "), u8("X-Keep: 1")});
    EXPECT_EQ(request.getHeader(u8("Contact")), u8("<sip:old@example.com>"));
    request.setHeader(u8("contact"), u8("<sip:new@example.com>"));
    const QStringList lines = headLines(request.toBytes());
    // The filter ignores case so that a leftover "contact" line would show up as a second match.
    // Two Contact lines would leave the receiver with conflicting addresses.
    EXPECT_EQ(lines.filter(QRegularExpression(u8("^contact"), QRegularExpression::CaseInsensitiveOption)),
              QStringList{u8("Contact: <sip:new@example.com>")});
    EXPECT_TRUE(lines.contains(u8("X-Keep: 1")));
    // The replaced line leaves the extra list and its value moves to the mapped headers, while the
    // unrelated line stays where it was.
    EXPECT_EQ(request.extraHeaders(), QStringList{u8("X-Keep: 1")});
}

TEST(OutgoingRequest, ExtraLinesAreFoundByNameInAnyCase) {
    FakeUaContext ua;
    OutgoingRequest request(SipMethod::MESSAGE, uri("sip:bob@example.com"), &ua, {},
                            QStringList{u8("  X-Notifuuid  :   4f1c  "), u8("x-notifuuid: second")});
    EXPECT_TRUE(request.hasHeader(u8("X-NOTIFUUID")));
    // With two lines of one name, getHeader returns the first and getHeaders returns both in the
    // order given.
    EXPECT_EQ(request.getHeader(u8("x-notifuuid")), u8("4f1c"));
    EXPECT_EQ(request.getHeaders(u8("X-Notifuuid")), (QStringList{u8("4f1c"), u8("second")}));
    EXPECT_FALSE(request.hasHeader(u8("X-Other")));
    // An absent header reads as no value or an empty list, which stays distinct from a header that
    // is present with an empty value.
    EXPECT_EQ(request.getHeader(u8("X-Other")), std::nullopt);
    EXPECT_TRUE(request.getHeaders(u8("X-Other")).isEmpty());
}

TEST(OutgoingRequest, ContentLengthCountsBytes) {
    FakeUaContext ua;
    OutgoingRequest request(SipMethod::MESSAGE, uri("sip:bob@example.com"), &ua, {}, {}, u8("é"));
    const QByteArray wire = request.toBytes();
    // One character in the QString becomes the two bytes C3 A9 on the wire. Counting characters
    // would announce 1, and a receiver that goes by the length would cut the body in the middle of
    // the character.
    EXPECT_TRUE(wire.endsWith("Content-Length: 2\r\n\r\n\xC3\xA9")) << bytes(wire);
}

TEST(OutgoingRequest, SupportedDependsOnTheMethodAndTheGruu) {
    struct Case {
        SipMethod method;
        bool gruu;
        const char* supported;
    };
    // The table shows when "gruu" is listed: in an INVITE only if the agent has one, in a REGISTER
    // even if it has none, and in an UPDATE not at all, even if it has one.
    for (const Case& c :
         {Case{SipMethod::INVITE, false, "timer,ice,replaces,outbound"},
          Case{SipMethod::INVITE, true, "timer,gruu,ice,replaces,outbound"},
          Case{SipMethod::REGISTER, false, "path,gruu,outbound"},
          Case{SipMethod::UPDATE, true, "timer,ice,outbound"}, Case{SipMethod::MESSAGE, true, "outbound"},
          Case{SipMethod::BYE, false, "outbound"}}) {
        FakeUaContext ua;
        ua.gruu = c.gruu;
        OutgoingRequest request(c.method, uri("sip:bob@example.com"), &ua);
        EXPECT_TRUE(headLines(request.toBytes()).contains(u8("Supported: ") + u8(c.supported)))
            << SipMethodHelper::getName(c.method).toStdString() << " gruu=" << c.gruu;
    }
}

TEST(OutgoingRequest, CloneMovesRouteBehindCSeqAndKeepsEveryValue) {
    FakeUaContext ua;
    OutgoingRequest::Params p;
    // The source writes Route first, in front of Via. In the clone it moves to index 6, right
    // after CSeq, so the two are compared by header value and not byte for byte.
    p.route_set = QStringList{u8("<sip:p1.example.com;lr>")};
    p.cseq = 7;
    OutgoingRequest source(SipMethod::BYE, uri("sip:bob@example.com"), &ua, p, QStringList{u8("X-A: 1")},
                           u8("body"));
    source.setHeader(u8("via"), u8("SIP/2.0/WSS h.invalid;branch=z9hG4bK1"));
    const auto copy = source.clone();
    EXPECT_EQ(headerNames(copy->toBytes()).mid(0, 8),
              (QStringList{u8("Via"), u8("Max-Forwards"), u8("To"), u8("From"), u8("Call-ID"), u8("CSeq"),
                           u8("Route"), u8("X-A")}));
    // Covers the mapped headers, including the Via set after construction. The extra lines are
    // compared separately below.
    for (const auto& [name, values] : source.headers())
        EXPECT_EQ(copy->getHeaders(name), values) << name.toStdString();
    EXPECT_EQ(copy->call_id(), source.call_id());
    EXPECT_EQ(copy->cseq(), 7);
    EXPECT_EQ(copy->from(), source.from());
    EXPECT_EQ(copy->to(), source.to());
    EXPECT_EQ(copy->body(), u8("body"));
    EXPECT_EQ(copy->extraHeaders(), source.extraHeaders());
}

TEST(InitialOutgoingInviteRequest, CloneIsAnInviteWithTheSameTransaction) {
    FakeUaContext ua;
    InitialOutgoingInviteRequest invite(uri("sip:bob@example.com"), &ua);
    // The test keeps its own reference because the request does not keep the transaction alive.
    // Handing over a temporary would leave nothing to cancel.
    auto transaction = std::make_shared<FakeInviteClientTransaction>();
    invite.transaction = transaction;
    // clone is called for an INVITE, and the cast checks that the copy keeps the derived type. A
    // plain OutgoingRequest would have no cancel.
    const auto copy = std::dynamic_pointer_cast<InitialOutgoingInviteRequest>(invite.clone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->method(), SipMethod::INVITE);
    // The cancel is issued on the copy, yet it must reach the transaction that was attached to the
    // original.
    copy->cancel(u8("SIP ;cause=487"));
    ASSERT_EQ(transaction->cancels.size(), 1u);
    EXPECT_EQ(transaction->cancels[0], u8("SIP ;cause=487"));
}

TEST(InitialOutgoingInviteRequest, CancelWithoutATransactionIsRefused) {
    FakeUaContext ua;
    InitialOutgoingInviteRequest invite(uri("sip:bob@example.com"), &ua);
    EXPECT_THROW(invite.cancel(), InvalidStateError);
    {
        // This block ends the life of the transaction's sole owner. A transaction that is gone
        // must be refused in the same way as one that was not attached at all.
        auto gone = std::make_shared<FakeInviteClientTransaction>();
        invite.transaction = gone;
    }
    EXPECT_THROW(invite.cancel(), InvalidStateError);
}

TEST(OutgoingRequest, RefusesMissingRequestUriOrAgent) {
    FakeUaContext ua;
    // Written as try and catch because the message text is checked as well as the type. FAIL is
    // reached only if the constructor does not throw.
    try {
        OutgoingRequest(SipMethod::BYE, nullptr, &ua);
        FAIL();
    } catch (const TypeError& e) {
        EXPECT_EQ(e.message(), u8("OutgoingRequest: ctor parameters invalid!"));
    }
    EXPECT_THROW(OutgoingRequest(SipMethod::BYE, uri("sip:bob@example.com"), nullptr), TypeError);
}

TEST(OutgoingRequest, ParseSdpIsKeptUntilTheBodyChanges) {
    FakeUaContext ua;
    auto invite = goldenInvite(ua);
    const auto sdp = invite->parseSDP();
    ASSERT_TRUE(sdp);
    EXPECT_EQ(sdp->sessionName, u8("Réunion d'équipe ☎"));
    EXPECT_EQ(sdp->media.size(), 1u);
    // Equality here means the same parsed object, so the second call returned the stored result
    // instead of parsing again.
    EXPECT_EQ(invite->parseSDP(), sdp);
    // Setting the body must drop the stored result, or callers would go on using a description
    // that no longer matches the text. A body that cannot be parsed gives null and does not throw.
    invite->setBody(u8("not an sdp"));
    EXPECT_EQ(invite->parseSDP(), nullptr);
    // The clone must give null for the new body as well, and so must not bring back the earlier
    // description.
    EXPECT_EQ(invite->clone()->parseSDP(), nullptr);
}

// ---- no value can start a line of its own ----

TEST(OutgoingRequest, ExtraHeaderLinesThatWouldNotBeOneLineAreRefused) {
    FakeUaContext ua;
    // Covers a CRLF, a bare LF, a bare CR, a NUL character, a missing colon, blank text and an
    // empty name. The NUL line passes its length of 8 explicitly, because reading it as a C string
    // would stop after "X-A: a".
    const QStringList bad = {u8("X-A: 1\r\nX-Injected: 2"),
                             u8("X-A: 1\nX-Injected: 2"),
                             u8("X-A: 1\rX"),
                             QString::fromUtf8("X-A: a\0b", 8),
                             u8("no colon here"),
                             u8(""),
                             u8("   "),
                             u8(": no name")};
    for (const QString& line : bad) {
        const std::string shown = line.toStdString();
        EXPECT_THROW(
            OutgoingRequest(SipMethod::MESSAGE, uri("sip:bob@example.com"), &ua, {}, QStringList{line}),
            TypeError)
            << shown;
        // A second request is built without the bad line, so that the two setters can be tried on
        // a valid object.
        OutgoingRequest request(SipMethod::MESSAGE, uri("sip:bob@example.com"), &ua);
        EXPECT_THROW(request.addExtraHeader(line), TypeError) << shown;
        // The good line comes first on purpose. The empty list checked next shows that one bad
        // line rejects the whole call and that "X-Fine" is not left behind.
        EXPECT_THROW(request.setExtraHeaders(QStringList{u8("X-Fine: 1"), line}), TypeError) << shown;
        EXPECT_TRUE(request.extraHeaders().isEmpty());
    }
    // a line ending that trimming removes is harmless
    OutgoingRequest request(SipMethod::MESSAGE, uri("sip:bob@example.com"), &ua, {},
                            QStringList{u8("X-A: 1\r\n")});
    EXPECT_EQ(request.extraHeaders(), QStringList{u8("X-A: 1")});
}

TEST(OutgoingRequest, LineBreaksInValuesNeverSplitAHeader) {
    FakeUaContext ua;
    // Breaks are planted in values from three sources: the agent's name, the display names, and
    // headers set directly. Each of them would start an X-Injected header if written unchanged.
    ua.userAgent = u8("ZQ\r\nX-Injected: ua");
    OutgoingRequest::Params p;
    p.from_display_name = u8("Mallory\r\nX-Injected: name");
    p.to_display_name = u8("Bob\nX-Injected: to");
    OutgoingRequest request(SipMethod::MESSAGE, uri("sip:bob@example.com"), &ua, p, {}, u8("hi"));
    request.setHeader(u8("via"), u8("SIP/2.0/WSS h.invalid;branch=z9hG4bK1"));
    request.setHeader(u8("reason"), u8("SIP ;text=\"a\"\r\nX-Injected: value"));
    request.setHeader(u8("X-Folded"), u8("first\r\n second"));
    // A break in a value is flattened, but one in a header name is refused, as no legal name could
    // be made of it.
    EXPECT_THROW(request.setHeader(u8("X-Bad\r\nX-Injected"), u8("1")), TypeError);

    const QByteArray wire = request.toBytes();
    const auto parsed = parseMessage(wire, &ua);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->hasHeader(u8("X-Injected")));
    // A line that starts with a space would be a folded continuation of the one before. The check
    // therefore rules out folding in the output as well as an extra header.
    for (const QString& line : headLines(wire))
        EXPECT_FALSE(line.startsWith(QLatin1Char(' ')) || line.startsWith(u8("X-Injected")))
            << line.toStdString();
    // CR and LF are each replaced by one space, and the space that was already there stays, which
    // makes three between the two words. In the User-Agent below the same rule gives two.
    EXPECT_EQ(parsed->getHeader(u8("X-Folded")), u8("first   second"));
    EXPECT_EQ(parsed->getHeader(u8("User-Agent")), u8("ZQ  X-Injected: ua"));
    EXPECT_EQ(parsed->body(), u8("hi"));
}

TEST(OutgoingRequest, LogTextRedactsCredentials) {
    FakeUaContext ua;
    OutgoingRequest request(SipMethod::REGISTER, uri("sip:example.com"), &ua);
    request.setHeader(u8("authorization"),
                      u8("Digest username=\"alice\", realm=\"example.com\", nonce=\"n1\", "
                         "response=\"6629fae49393a05397450978507c4ef1\""));
    request.setHeader(u8("Proxy-Authorization"),
                      u8("Digest username=\"alice\", response=\"0badc0de0badc0de\""));
    // The log text is made separately from the wire text. It replaces the whole value of both
    // authorization headers and leaves the request line readable for diagnosis.
    const QString logged = request.toLogString();
    EXPECT_FALSE(logged.contains(u8("6629fae49393a05397450978507c4ef1")));
    EXPECT_FALSE(logged.contains(u8("0badc0de0badc0de")));
    EXPECT_TRUE(logged.contains(u8("Authorization: <redacted>")));
    EXPECT_TRUE(logged.contains(u8("Proxy-Authorization: <redacted>")));
    EXPECT_TRUE(logged.contains(u8("REGISTER sip:example.com SIP/2.0")));
    // the wire keeps the credentials, of course
    EXPECT_TRUE(request.toBytes().contains("6629fae49393a05397450978507c4ef1"));
}

// ---- IncomingMessage header operations ----

TEST(IncomingMessage, HeaderNamesMatchInAnyForm) {
    // Names are matched without regard to case, and call_id with an underscore finds Call-ID too.
    // addHeader collects repeated values in order, while the setHeader call at the end replaces
    // both Via values with one.
    IncomingMessage message;
    message.addHeader(u8("call-id"), u8("abc@host"));
    message.addHeader(u8("VIA"), u8("SIP/2.0/WSS a;branch=z9hG4bK1"));
    message.addHeader(u8("via"), u8("SIP/2.0/WSS b;branch=z9hG4bK2"));
    for (const char* name : {"call_id", "CALL-ID", "Call-ID"})
        EXPECT_EQ(message.getHeader(u8(name)), u8("abc@host")) << name;
    EXPECT_EQ(message.getHeaders(u8("Via")),
              (QStringList{u8("SIP/2.0/WSS a;branch=z9hG4bK1"), u8("SIP/2.0/WSS b;branch=z9hG4bK2")}));
    EXPECT_EQ(message.getHeader(u8("Subject")), std::nullopt);
    EXPECT_TRUE(message.getHeaders(u8("Subject")).isEmpty());
    EXPECT_FALSE(message.hasHeader(u8("subject")));
    message.setHeader(u8("VIA"), u8("only"));
    EXPECT_EQ(message.getHeaders(u8("via")), QStringList{u8("only")});
}

TEST(IncomingMessage, ParseHeaderParsesOnceAndKeepsTheValue) {
    IncomingMessage message;
    message.addHeader(u8("To"), u8("\"Bob\" <sip:bob@example.com>;tag=xyz"));
    const Value first = message.parseHeader(u8("to"));
    // The assertion guards the nameAddr dereference on the next line.
    ASSERT_TRUE(first.isNameAddr());
    EXPECT_EQ(first.nameAddr()->getParam(u8("tag")), u8("xyz"));
    EXPECT_EQ(message.s(u8("TO")).nameAddr(), first.nameAddr()); // the same object: parsed once

    // A header that is absent, or an index past the last value, gives an empty Value. Indexes
    // count from zero, so index 1 asks for a second To that does not exist.
    EXPECT_TRUE(message.parseHeader(u8("From")).isNone());
    EXPECT_TRUE(message.parseHeader(u8("To"), 1).isNone());
    message.addHeader(u8("CSeq"), u8("not a cseq"));
    // A header that is present but malformed throws, so a caller can tell it apart from one that
    // is missing.
    EXPECT_THROW(message.parseHeader(u8("cseq")), FormatError);
}

TEST(IncomingMessage, ParseSdpOfTheBody) {
    IncomingMessage message;
    message.setBody(QString::fromUtf8(wireFixture("answer_utf8.sdp")));
    const auto sdp = message.parseSDP();
    ASSERT_TRUE(sdp);
    EXPECT_EQ(sdp->sessionName, u8("Antwort ✓"));
    // The same object comes back until setBody is called. After that, the empty body gives null
    // and not the earlier description.
    EXPECT_EQ(message.parseSDP(), sdp);
    message.setBody(QString());
    EXPECT_EQ(message.parseSDP(), nullptr);
}

// ---- replies ----

class Replies : public ::testing::Test {
protected:
    // Parses request text and attaches the two outlets a reply can take. The transaction is shared
    // by the requests received in one test, so recorded responses pile up there and lastText is
    // used for the latest one. The null check stands in for an ASSERT, which cannot be used in a
    // function that returns a value.
    std::shared_ptr<IncomingRequest> receive(const QByteArray& wire) {
        auto request = std::dynamic_pointer_cast<IncomingRequest>(parseMessage(wire, &ua));
        EXPECT_TRUE(request);
        if (request) {
            request->server_transaction = transaction;
            request->transport = &transport;
        }
        return request;
    }
    std::shared_ptr<IncomingRequest> receiveFixture(const char* name) { return receive(wireFixture(name)); }
    // A small request whose To has no tag, for tests where the INVITE rules on Record-Route and
    // SDP would get in the way.
    std::shared_ptr<IncomingRequest> receiveMessageRequest() {
        return receive("MESSAGE sip:alice@example.com SIP/2.0\r\n"
                       "Via: SIP/2.0/WSS p1.example.com;branch=z9hG4bK-m1\r\n"
                       "From: <sip:bob@example.com>;tag=b1\r\n"
                       "To: <sip:alice@example.com>\r\n"
                       "Call-ID: m1\r\n"
                       "CSeq: 3 MESSAGE\r\n"
                       "Content-Length: 0\r\n\r\n");
    }

    // gtest creates a new fixture object for each test, so the recorded responses and sent
    // messages start out empty. The request holds the address of the transport, which lives as
    // long as the fixture.
    FakeUaContext ua;
    FakeTransport transport;
    std::shared_ptr<FakeServerTransaction> transaction = std::make_shared<FakeServerTransaction>();
};

// A null to_tag leaves the request's own value alone, and a null body means a reply without one.
// Otherwise body names the fixture whose text is sent.
struct GoldenReplyCase {
    const char* request;
    int code;
    const char* to_tag;
    QStringList extraHeaders;
    const char* body;
    const char* expected;
};

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second Test base
// next to the one from Replies.
class GoldenReply : public Replies, public ::testing::WithParamInterface<GoldenReplyCase> {};

TEST_P(GoldenReply, WritesTheFixtureByteForByte) {
    const GoldenReplyCase& c = GetParam();
    const auto request = receiveFixture(c.request);
    ASSERT_TRUE(request);
    // Fixes the tag before replying, as it would otherwise be generated and the bytes could not be
    // compared. The 100 case leaves it unset and still has to match a fixed text, so that reply
    // may not carry a generated tag.
    if (c.to_tag) request->to_tag = u8(c.to_tag);
    const std::optional<QString> body =
        c.body ? std::optional<QString>(QString::fromUtf8(wireFixture(c.body))) : std::nullopt;
    request->reply(c.code, std::nullopt, c.extraHeaders, body);
    ASSERT_EQ(transaction->responses.size(), 1u);
    EXPECT_EQ(transaction->responses[0].status_code, c.code);
    EXPECT_EQ(bytes(transaction->lastText()), bytes(wireFixture(c.expected)));
    EXPECT_TRUE(transport.sent.empty()); // replies go through the transaction only
}

INSTANTIATE_TEST_SUITE_P(
    Wire, GoldenReply,
    ::testing::Values(
        GoldenReplyCase{"incoming_invite.sip", 100, nullptr, {}, nullptr, "reply_invite_100.sip"},
        GoldenReplyCase{
            "incoming_invite.sip", 180, "totag4567",
            QStringList{QStringLiteral("Contact: <sip:k3j4h5@df7jal23ls0d.invalid;transport=ws>")}, nullptr,
            "reply_invite_180.sip"},
        GoldenReplyCase{"incoming_invite.sip", 200, "totag4567",
                        QStringList{QStringLiteral("Contact: <sip:k3j4h5@df7jal23ls0d.invalid;transport=ws>"),
                                    QStringLiteral("  Session-Expires: 90;refresher=uas  ")},
                        "answer_utf8.sdp", "reply_invite_200.sip"},
        GoldenReplyCase{"incoming_invite.sip", 486, "totag4567", {}, nullptr, "reply_invite_486.sip"},
        GoldenReplyCase{"incoming_options.sip", 200, "optag00001", {}, nullptr, "reply_options_200.sip"}),
    [](const auto& info) {
        // Named after the expected reply and not the request, because four cases share
        // incoming_invite.sip and gtest requires distinct names.
        std::string name = info.param.expected;
        return name.substr(0, name.find('.'));
    });

TEST_F(Replies, EachReplyWithoutAToTagGetsAFreshTag) {
    const auto request = receiveFixture("incoming_invite.sip");
    request->reply(180);
    request->reply(183);
    ASSERT_EQ(transaction->responses.size(), 2u);
    // The line breaks on both sides tie the pattern to a whole To line with exactly one tag of ten
    // characters.
    const QRegularExpression toLine(u8("\r\nTo: <sip:alice@example.com>;tag=([a-z0-9]{10})\r\n"));
    const auto first = toLine.match(QString::fromUtf8(transaction->responses[0].message->data));
    const auto second = toLine.match(QString::fromUtf8(transaction->responses[1].message->data));
    ASSERT_TRUE(first.hasMatch());
    ASSERT_TRUE(second.hasMatch());
    // The tag is not stored on the request, so two replies to one INVITE get different tags. A
    // caller that needs the same tag throughout has to set to_tag first, as the golden cases do.
    EXPECT_NE(first.captured(1), second.captured(1));
}

TEST_F(Replies, AToTagAlreadyInTheRequestIsNotAddedAgain) {
    const auto request = receive("BYE sip:alice@example.com SIP/2.0\r\n"
                                 "Via: SIP/2.0/WSS p1.example.com;branch=z9hG4bK-b1\r\n"
                                 "From: <sip:bob@example.com>;tag=b1\r\n"
                                 "To: <sip:alice@example.com>;tag=a1\r\n"
                                 "Call-ID: c1\r\n"
                                 "CSeq: 9 BYE\r\n\r\n");
    request->reply(200);
    // Including the start of the From line shows that To ends right after its first tag, with no
    // second one appended.
    EXPECT_TRUE(transaction->lastText().contains("\r\nTo: <sip:alice@example.com>;tag=a1\r\nFrom:"));
}

TEST_F(Replies, RecordRouteOnlyInProvisionalAnd200RepliesToInvite) {
    for (int code : {100, 101, 183, 200, 202, 486, 603}) {
        // The request is received anew for each code, so that no state from an earlier final reply
        // can affect the next.
        const auto request = receiveFixture("incoming_invite.sip");
        request->reply(code);
        // Of the codes tried, 101, 183 and 200 fall in the range, while 100 and 202 lie just
        // outside it. The expected count is 2 because the INVITE fixture carries two Record-Route
        // lines.
        const bool expected = code > 100 && code <= 200;
        EXPECT_EQ(headerNames(transaction->lastText()).count(u8("Record-Route")), expected ? 2 : 0) << code;
    }
    // The BYE has a Record-Route of its own and gets a 200, so what keeps the header out of this
    // reply is the method.
    const auto bye = receive("BYE sip:alice@example.com SIP/2.0\r\n"
                             "Record-Route: <sip:p1.example.com;lr>\r\n"
                             "Via: SIP/2.0/WSS p1.example.com;branch=z9hG4bK-b1\r\n"
                             "From: <sip:bob@example.com>;tag=b1\r\n"
                             "To: <sip:alice@example.com>;tag=a1\r\n"
                             "Call-ID: c1\r\n"
                             "CSeq: 9 BYE\r\n\r\n");
    bye->reply(200);
    EXPECT_FALSE(headerNames(transaction->lastText()).contains(u8("Record-Route")));
}

TEST_F(Replies, AllowAndAcceptFollowTheMethodAndTheCode) {
    struct Case {
        bool options;
        int code;
        int allow;
        int accept;
    };
    // The last two numbers are how often Allow and Accept must appear. OPTIONS gets both for the
    // three codes tried, whereas a MESSAGE gets Allow with 405, Accept with 415 and neither with
    // 200 or 486.
    for (const Case& c :
         {Case{true, 200, 1, 1}, Case{true, 405, 1, 1}, Case{true, 415, 1, 1}, Case{false, 405, 1, 0},
          Case{false, 415, 0, 1}, Case{false, 200, 0, 0}, Case{false, 486, 0, 0}}) {
        const auto request = c.options ? receiveFixture("incoming_options.sip") : receiveMessageRequest();
        request->reply(c.code);
        const QStringList lines = headLines(transaction->lastText());
        // Counting whole lines catches a header written twice as well as one that is missing.
        EXPECT_EQ(lines.count(u8("Allow: ") + kAllowedMethods), c.allow) << c.options << " " << c.code;
        EXPECT_EQ(lines.count(u8("Accept: ") + kAcceptedBodies), c.accept) << c.options << " " << c.code;
    }
}

TEST_F(Replies, ReasonPhraseGivenFromTheTableOrEmpty) {
    struct Case {
        int code;
        std::optional<QString> reason;
        const char* statusLine;
    };
    // 487 takes its phrase from the table. 499 has none, and the space after the code is still
    // written, as the status line format requires it. In the last case the CR and the LF become
    // two spaces.
    for (const Case& c : {Case{403, u8("Wrong Status"), "SIP/2.0 403 Wrong Status\r\n"},
                          Case{487, std::nullopt, "SIP/2.0 487 Request Terminated\r\n"},
                          Case{499, std::nullopt, "SIP/2.0 499 \r\n"},
                          Case{400, u8("Bad\r\nX-Injected: 1"), "SIP/2.0 400 Bad  X-Injected: 1\r\n"}}) {
        const auto request = receiveMessageRequest();
        request->reply(c.code, c.reason);
        EXPECT_TRUE(transaction->lastText().startsWith(c.statusLine)) << bytes(transaction->lastText());
        EXPECT_FALSE(headerNames(transaction->lastText()).contains(u8("X-Injected")));
    }
}

TEST_F(Replies, CodesOutside100To699AreRefusedAndNothingIsSent) {
    const auto request = receiveMessageRequest();
    for (int code : {99, 700, 0, -200, 1000}) {
        // Both reply forms must refuse the code. ADD_FAILURE records a missing exception and lets
        // the loop go on to the remaining codes, where FAIL would end the test.
        try {
            request->reply(code);
            ADD_FAILURE() << code;
        } catch (const TypeError& e) {
            EXPECT_EQ(e.message(), u8("Invalid status_code: ") + QString::number(code));
        }
        EXPECT_THROW(request->reply_sl(code), TypeError) << code;
    }
    EXPECT_TRUE(transaction->responses.empty());
    EXPECT_TRUE(transport.sent.empty());
    // Both ends of the range are valid. reply hands its two to the transaction and reply_sl sends
    // its two on the transport, which gives the two counts below.
    request->reply(100);
    request->reply(699);
    request->reply_sl(100);
    request->reply_sl(699);
    EXPECT_EQ(transaction->responses.size(), 2u);
    EXPECT_EQ(transport.sent.size(), 2u);
}

TEST_F(Replies, BodyIsSdpAndCountedInBytes) {
    const auto request = receiveFixture("incoming_invite.sip");
    request->reply(200, std::nullopt, {}, u8("é"));
    const QByteArray wire = transaction->lastText();
    // A reply body is labelled as SDP by default, and its single character is counted as two
    // bytes.
    EXPECT_TRUE(wire.endsWith("Content-Type: application/sdp\r\nContent-Length: 2\r\n\r\n\xC3\xA9"))
        << bytes(wire);

    // a caller that names its own Content-Type gets only that one
    request->reply(200, std::nullopt, QStringList{u8("Content-Type: message/sipfrag")}, u8("SIP/2.0 200 OK"));
    EXPECT_EQ(headerNames(transaction->lastText()).count(u8("Content-Type")), 1);
    EXPECT_TRUE(headLines(transaction->lastText()).contains(u8("Content-Type: message/sipfrag")));
}

TEST_F(Replies, SupportedOfRepliesToUpdateAndInvite) {
    const QByteArray update = "UPDATE sip:alice@example.com SIP/2.0\r\n"
                              "Via: SIP/2.0/WSS p1.example.com;branch=z9hG4bK-u1\r\n"
                              "From: <sip:bob@example.com>;tag=b1\r\n"
                              "To: <sip:alice@example.com>;tag=a1\r\n"
                              "Call-ID: u1\r\n"
                              "CSeq: 4 UPDATE\r\n\r\n";
    // The two UPDATE replies differ only in having a body, and "ice" is listed just for the one
    // that has it.
    receive(update)->reply(200);
    EXPECT_TRUE(headLines(transaction->lastText()).contains(u8("Supported: timer,replaces,outbound")));
    receive(update)->reply(200, std::nullopt, {}, u8("v=0\r\n"));
    EXPECT_TRUE(headLines(transaction->lastText()).contains(u8("Supported: timer,ice,replaces,outbound")));

    // The request was parsed against this context, so the flag shows up in the reply, where "gruu"
    // is added for an INVITE.
    ua.gruu = true;
    receiveFixture("incoming_invite.sip")->reply(180);
    EXPECT_TRUE(
        headLines(transaction->lastText()).contains(u8("Supported: timer,gruu,ice,replaces,outbound")));
}

TEST_F(Replies, CallbacksReachTheTransaction) {
    const auto request = receiveFixture("incoming_invite.sip");
    int successes = 0, failures = 0;
    // The fake transaction stores the callbacks without running them, and the test calls them by
    // hand. A count of exactly 1 also shows that reply did not run either one itself.
    request->reply(
        486, std::nullopt, {}, std::nullopt, [&] { ++successes; }, [&] { ++failures; });
    ASSERT_EQ(transaction->responses.size(), 1u);
    transaction->responses[0].onSuccess();
    transaction->responses[0].onFailure();
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(failures, 1);
}

TEST_F(Replies, ExtraLinesWithLineBreaksAreRefused) {
    const auto request = receiveMessageRequest();
    // The bad line must be noticed before anything is handed over, so the transaction records no
    // partial or shortened reply.
    EXPECT_THROW(request->reply(200, std::nullopt, QStringList{u8("X-A: 1\r\nX-Injected: 2")}), TypeError);
    EXPECT_TRUE(transaction->responses.empty());
}

TEST_F(Replies, FoldedReceivedValuesAreCopiedOnOneLine) {
    // Via and From are folded over two lines, one continued with a space and one with a tab.
    // Parsing has to read across the fold to find the branch and the tag.
    const auto request = receive("MESSAGE sip:alice@example.com SIP/2.0\r\n"
                                 "Via: SIP/2.0/WSS p1.example.com\r\n ;branch=z9hG4bK-f1\r\n"
                                 "From: <sip:bob@example.com>\r\n\t;tag=b1\r\n"
                                 "To: <sip:alice@example.com>\r\n"
                                 "Call-ID: f1\r\n"
                                 "CSeq: 3 MESSAGE\r\n\r\n");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->via_branch, u8("z9hG4bK-f1"));
    EXPECT_EQ(request->from_tag, u8("b1"));
    request->reply(200);
    request->reply_sl(200);
    // Both ways of replying are checked, as each copies the received headers into its own output.
    for (const QByteArray& wire : {transaction->lastText(), transport.sent.back()}) {
        for (const QString& line : headLines(wire))
            EXPECT_FALSE(line.startsWith(QLatin1Char(' ')) || line.startsWith(QLatin1Char('\t')))
                << bytes(wire);
        // The CR and the LF turn into two spaces and the tab that began the continuation is kept,
        // which gives "  \t" before the tag.
        EXPECT_TRUE(headLines(wire).contains(u8("From: <sip:bob@example.com>  \t;tag=b1"))) << bytes(wire);
    }
}

TEST_F(Replies, WithoutATransactionNothingIsSent) {
    const auto request = receiveMessageRequest();
    // Drops the request's reference only. The fixture still holds the transaction, so the test can
    // look at it afterwards and see that it received nothing.
    request->server_transaction.reset();
    // The capture has to exist before the reply, as the log line is the only sign that the reply
    // was dropped: the call itself does not throw.
    LogCapture log;
    request->reply(200);
    EXPECT_TRUE(log.contains(u8("no server transaction")));
    EXPECT_TRUE(transaction->responses.empty());
}

TEST_F(Replies, StatelessReplyGoesStraightToTheTransport) {
    const auto request = receiveFixture("incoming_invite.sip");
    request->reply_sl(481);
    ASSERT_EQ(transport.sent.size(), 1u);
    const QByteArray wire = transport.sent[0];
    const QStringList lines = headLines(wire);
    EXPECT_TRUE(wire.startsWith("SIP/2.0 481 Call/Transaction Does Not Exist\r\n"));
    // Both Via lines are copied in the order received, since the reply finds its way back through
    // them from the top down.
    EXPECT_EQ(lines.mid(0, 2),
              (QStringList{u8("Via: SIP/2.0/WSS p1.example.com;branch=z9hG4bK-p1-1"),
                           u8("Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK-uac-1;rport")}));
    // To is checked by pattern because the request had no tag, and a stateless reply generates one
    // as well.
    EXPECT_TRUE(
        QRegularExpression(u8("^To: <sip:alice@example.com>;tag=[a-z0-9]{10}$")).match(lines[2]).hasMatch());
    // Comparing the complete rest of the list shows that a stateless reply is minimal: no
    // Record-Route, Supported or User-Agent follows.
    EXPECT_EQ(lines.mid(3), (QStringList{u8("From: \"Bob Dupré\" <sip:bob@example.com>;tag=bobtag77"),
                                         u8("Call-ID: 3848276298220188511@192.0.2.10"), u8("CSeq: 1 INVITE"),
                                         u8("Content-Length: 0")}));
    EXPECT_TRUE(wire.endsWith("\r\n\r\n"));
    EXPECT_TRUE(transaction->responses.empty());
}

TEST_F(Replies, UnknownMethodIsWrittenAsReceivedInCSeq) {
    const auto request = receive("PRACK sip:alice@example.com SIP/2.0\r\n"
                                 "Via: SIP/2.0/WSS p1.example.com;branch=z9hG4bK-p1\r\n"
                                 "From: <sip:bob@example.com>;tag=b1\r\n"
                                 "To: <sip:alice@example.com>;tag=a1\r\n"
                                 "Call-ID: p1\r\n"
                                 "CSeq: 2 PRACK\r\n\r\n");
    ASSERT_TRUE(request);
    // A method outside the known set parses to no value instead of failing. The reply must then
    // take the CSeq text from the request as received, because there is no enum value to turn back
    // into a name.
    EXPECT_EQ(request->method, std::nullopt);
    request->reply(405);
    EXPECT_TRUE(headLines(transaction->lastText()).contains(u8("CSeq: 2 PRACK")));
}

} // namespace
} // namespace calvoro::sip
