#include "base/errors.h"
#include "sip/grammar/grammar.h"
#include "sip/grammar/grammar_parser.h"
#include "support/grammar_support.h"
#include "support/text_case.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace calvoro;
using namespace calvoro::sip;
using calvoro::sip::testing::orNull;

namespace {

using calvoro::testing::u8;

// The parameter map in its order: "name=value", a bare "name" for null, joined with ";".
std::string render(const std::optional<ValueMap>& params) {
    if (!params) return "<absent>";
    QStringList out;
    for (const auto& [name, value] : *params)
        out << (value.isNone() ? name : name + QLatin1Char('=') + value.toText());
    return out.join(QLatin1Char(';')).toStdString();
}

constexpr qint64 kNoPort = -1;
constexpr qint64 kViaWhole = -1;

// One Via value and the record fields the stack and the tests read afterwards.
struct ViaCase {
    const char* text;
    const char* protocol;
    const char* host;
    const char* hostType;
    qint64 port;        // kNoPort: null
    const char* branch; // nullptr: null
    const char* params;
    qint64 consumed = kViaWhole; // where reading stops
};

std::ostream& operator<<(std::ostream& os, const ViaCase& c) {
    return os << '"' << c.text << '"';
}

class ViaValue : public ::testing::TestWithParam<ViaCase> {};

TEST_P(ViaValue, FillsTheRecord) {
    const ViaCase& c = GetParam();
    GrammarParser p;
    Value v = p.parse(u8(c.text), u8("Via"));
    ASSERT_TRUE(p.success);
    ASSERT_TRUE(v.isParsedData());
    const ParsedData& data = *v.parsedData();
    EXPECT_EQ(&data, p.parsedData().get());
    EXPECT_EQ(p.cursor(), c.consumed == kViaWhole ? qint64(std::strlen(c.text)) : c.consumed);
    EXPECT_EQ(orNull(data.protocol), c.protocol);
    EXPECT_EQ(orNull(data.host), c.host);
    EXPECT_EQ(orNull(data.host_type), c.hostType);
    if (c.port == kNoPort)
        EXPECT_FALSE(data.port.has_value());
    else
        EXPECT_EQ(data.port, c.port);
    EXPECT_EQ(orNull(data.branch), c.branch ? c.branch : "<null>");
    EXPECT_EQ(render(data.params), c.params);
}

INSTANTIATE_TEST_SUITE_P(
    SentBy, ViaValue,
    ::testing::Values(
        // the host keeps its case as written
        ViaCase{"SIP/2.0/WSS Df7jal23ls0d.invalid:5060;branch=z9hG4bK776", "SIP", "Df7jal23ls0d.invalid",
                "domain", 5060, "z9hG4bK776", ""},
        ViaCase{"SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1", "SIP", "192.0.2.1", "IPv4", kNoPort, "z9hG4bK1", ""},
        // a digit that begins no address leads on to a host name
        ViaCase{"SIP/2.0/UDP 10.example:5070", "SIP", "10.example", "domain", 5070, nullptr, ""},
        ViaCase{"SIP/2.0/TCP [2001:DB8::1]:5061;branch=b", "SIP", "[2001:DB8::1]", "IPv6", 5061, "b", ""},
        ViaCase{"SIP/2.0/TCP [::1];branch=b", "SIP", "[::1]", "IPv6", kNoPort, "b", ""},
        // a colon without digits is port 0; a sixth digit ends the value
        ViaCase{"SIP/2.0/UDP host:;branch=x", "SIP", "host", "domain", 0, "x", ""},
        ViaCase{"SIP/2.0/UDP host:123456;branch=x", "SIP", "host", "domain", 12345, nullptr, "", 22},
        ViaCase{"SIP/2.0/UDP host : 5060", "SIP", "host", "domain", 5060, nullptr, ""}));

INSTANTIATE_TEST_SUITE_P(
    Parameters, ViaValue,
    ::testing::Values(
        // received and maddr overwrite the sent-by host; maddr goes through the host
        // rules, so a name is lower-cased
        ViaCase{"SIP/2.0/WSS a.invalid:5060;branch=z9;received=192.0.2.4", "SIP", "192.0.2.4", "IPv4", 5060,
                "z9", ""},
        ViaCase{"SIP/2.0/WSS a.invalid;received=2001:db8::9;rport=5060", "SIP", "2001:db8::9", "IPv6",
                kNoPort, nullptr, ""},
        ViaCase{"SIP/2.0/WSS a.invalid;maddr=Relay.Example.NET", "SIP", "relay.example.net", "domain",
                kNoPort, nullptr, ""},
        // a bracketed received address is no received address: it is kept as a generic
        // parameter, and its host still lands in the record
        ViaCase{"SIP/2.0/UDP a.invalid;received=[2001:db8::9]", "SIP", "[2001:db8::9]", "IPv6", kNoPort,
                nullptr, "received=[2001:db8::9]"},
        // the named forms in any case store nothing of their own
        ViaCase{"SIP/2.0/UDP h;Branch=abc;TTL=5;Received=192.0.2.7;MADDR=192.0.2.8;RPort=1", "SIP",
                "192.0.2.8", "IPv4", kNoPort, "abc", ""},
        // rport: the "=" decides; digits may be missing
        ViaCase{"SIP/2.0/UDP h;rport", "SIP", "h", "domain", kNoPort, nullptr, "rport"},
        ViaCase{"SIP/2.0/UDP h;rport=;branch=x", "SIP", "h", "domain", kNoPort, "x", ""},
        ViaCase{"SIP/2.0/UDP h;rport=5060", "SIP", "h", "domain", kNoPort, nullptr, ""},
        // a named parameter whose value does not fit is a generic one
        ViaCase{"SIP/2.0/UDP h;ttl=abc;maddr=;x", "SIP", "h", "domain", kNoPort, nullptr, "ttl=abc;maddr",
                27},
        ViaCase{"SIP/2.0/UDP h;ttlx=1;branches=2", "SIP", "h", "domain", kNoPort, nullptr,
                "ttlx=1;branches=2"},
        // the branch also comes from a generic parameter named branch
        ViaCase{"SIP/2.0/UDP h;branch", "SIP", "h", "domain", kNoPort, nullptr, "branch"},
        ViaCase{"SIP/2.0/UDP h;branch=z9;branch", "SIP", "h", "domain", kNoPort, nullptr, "branch"},
        ViaCase{"SIP/2.0/UDP h;branch=\"q w\"", "SIP", "h", "domain", kNoPort, "\"q w\"", "branch=\"q w\""},
        // names are lower-cased, values keep their case, a later value replaces an earlier one
        ViaCase{"SIP/2.0/UDP h;Foo=Bar;alias;FOO=baz", "SIP", "h", "domain", kNoPort, nullptr,
                "foo=baz;alias"},
        // white space around "/" and ";" and "="
        ViaCase{"SIP / 2.0 / UDP h ; branch = z9 ;x", "SIP", "h", "domain", kNoPort, "z9", "x"},
        // a parameter that does not parse ends the value at the ";" before it
        ViaCase{"SIP/2.0/UDP h;branch=a;=x", "SIP", "h", "domain", kNoPort, "a", "", 22}));

INSTANTIATE_TEST_SUITE_P(Protocol, ViaValue,
                         ::testing::Values(
                             // the literal gives "SIP" in any case; another name is kept as written
                             ViaCase{"sip/2.0/udp h", "SIP", "h", "domain", kNoPort, nullptr, ""},
                             ViaCase{"Sip/2.0/Tls h", "SIP", "h", "domain", kNoPort, nullptr, ""},
                             ViaCase{"Other-Proto/1/sctp h", "Other-Proto", "h", "domain", kNoPort, nullptr,
                                     ""},
                             ViaCase{"SIP/2.0/ws h", "SIP", "h", "domain", kNoPort, nullptr, ""},
                             ViaCase{"SIP/2.0/X-Foo h", "SIP", "h", "domain", kNoPort, nullptr, ""}));

INSTANTIATE_TEST_SUITE_P(
    SeveralHops, ViaValue,
    ::testing::Values(
        // each hop writes a record of its own: the run's record is the top hop's
        // (GrammarParser::_viaHops holds them all)
        ViaCase{"SIP/2.0/UDP a.invalid:5060;branch=one;x=1, Other/1/TCP 192.0.2.9;branch=two;y", "SIP",
                "a.invalid", "domain", 5060, "one", "x=1"},
        ViaCase{"SIP/2.0/UDP a;branch=one ,SIP/2.0/TCP b", "SIP", "a", "domain", kNoPort, "one", ""},
        // a hop that does not parse ends the value after the one before it; what it
        // read before failing is dropped with its record
        ViaCase{"SIP/2.0/UDP a;branch=one, b", "SIP", "a", "domain", kNoPort, "one", "", 24}));

// Values that do not begin with a hop.
class ViaRejects : public ::testing::TestWithParam<const char*> {};

TEST_P(ViaRejects, RaisesTheFormatError) {
    EXPECT_THROW(Grammar::parse(u8(GetParam()), u8("Via")), FormatError);
}

INSTANTIATE_TEST_SUITE_P(NoHop, ViaRejects,
                         ::testing::Values("", " SIP/2.0/UDP h", "SIP/2.0/UDPh", "SIP/2.0/UDP",
                                           // a protocol that merely begins with SIP is taken as SIP and then
                                           // misses its "/"
                                           "SIPX/2.0/UDP h", "sips/2.0/TLS h",
                                           // a transport that begins with a listed name is that name, and the
                                           // blank it needs is missing
                                           "SIP/2.0/TCPX h", "SIP/2.0/UDP-x h",
                                           // no version, no host
                                           "SIP//UDP h", "SIP/2.0/UDP ;branch=x", "SIP/2.0/UDP @h"));

TEST(ViaRules, StartRuleValues) {
    struct Case {
        const char* rule;
        const char* text;
        Value value;
    } cases[] = {
        {"protocol_name", "sip", u8("SIP")},
        {"protocol_name", "SIPS", u8("SIP")},
        {"protocol_name", "Http", u8("Http")},
        {"transport", "udp", Value()},
        {"via_branch", "Branch=z9hG4bK.x", u8("z9hG4bK.x")},
        {"via_port", "", qint64(0)},
        {"via_port", "0080", qint64(80)},
        {"via_port", "99999", qint64(99999)},
        {"response_port", "rport=", Value()},
        {"via_ttl", "ttl=255", Value()},
    };
    for (const auto& c : cases) {
        GrammarParser p;
        Value v = p.parse(u8(c.text), u8(c.rule));
        ASSERT_TRUE(p.success) << c.rule << " " << c.text;
        EXPECT_EQ(v, c.value) << c.rule << " " << c.text << ": " << v.debugString().toStdString();
    }
}

TEST(ViaRules, ViaHostKeepsTheTextAsWritten) {
    // The host rules lower-case a name; the Via host is the text itself.
    GrammarParser p;
    p.parse(u8("Proxy.Example.COM:5060"), u8("sent_by"));
    ASSERT_TRUE(p.success);
    EXPECT_EQ(p.parsedData()->host, u8("Proxy.Example.COM"));
    EXPECT_EQ(p.parsedData()->host_type, u8("domain"));
    EXPECT_EQ(p.parsedData()->port, 5060);
}

TEST(ViaRules, ReceivedTakesOnlyBareAddresses) {
    const char* rejected[] = {"received=[::1]", "received=host.invalid", "received=", "receive=1.2.3.4"};
    for (const char* text : rejected) {
        GrammarParser p;
        p.parse(u8(text), u8("via_received"));
        EXPECT_FALSE(p.success) << text;
        EXPECT_EQ(p.cursor(), 0) << text;
    }
}

TEST(ViaRules, ErrorNamesWhatAHopBeginsWith) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {" SIP/2.0/UDP h", "Expected !, %, ', *, +, -, ., SIP, _, `, alphanum, ~ but found ' '"},
        // the blank between transport and host is missing
        {"SIP/2.0/UDPh", "Expected ' ', '\\t' but found 'h'"},
    };
    for (const auto& c : cases) {
        GrammarParser p;
        p.parse(u8(c.text), u8("Via"));
        ASSERT_FALSE(p.success) << c.text;
        ASSERT_EQ(p.errors().size(), 1u) << c.text;
        EXPECT_EQ(p.errors()[0].message.toStdString(), c.message) << c.text;
    }
}

} // namespace
