// The one-pass reading of common shapes (SIP URIs, parameter tails) must give what
// the rules give, rule by rule, for every text: the same success, end, value and
// record. Each text is read both ways, in every rule that carries the shape.
#include "base/errors.h"
#include "sip/grammar/grammar_parser.h"
#include "sip/grammar/name_addr_header.h"
#include "sip/grammar/uri.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace calvoro::sip;

namespace {

// One reading of a text, flattened to strings so that nested values compare with a plain == and a
// failure prints both sides. The defaults stand for a reading that threw: success stays false and
// cursor stays -1.
struct ShapeOutcome {
    bool success = false;
    qint64 cursor = -1;
    std::string value;  // the URI or header as text, with its parts
    std::string record; // what the record holds afterwards
    // Tells which way the text was read. It is kept out of the record because the two readings are
    // meant to differ in it.
    bool shortcut = false;
};

std::string describe(const std::shared_ptr<URI>& uri) {
    std::string out = uri->toString().toStdString() +
                      " user=" + uri->user().value_or("<none>").toStdString() +
                      " host=" + uri->host().toStdString() +
                      " port=" + (uri->port() ? std::to_string(*uri->port()) : "<none>");
    for (const auto& [name, value] : uri->params())
        out += " " + name.toStdString() + "=" + value.value_or("<none>").toStdString();
    return out;
}

// Recurses through lists and maps, so a difference deep inside a header value still reaches the
// compared string. Kinds without a branch of their own fall back to their debug text.
std::string describe(const Value& value) {
    if (value.isURI()) return describe(value.uri());
    // The header's text comes first, then its URI split into parts, so both the address and the
    // way it was divided are compared.
    if (value.isNameAddr())
        return value.nameAddr()->toString().toStdString() + " uri: " + describe(value.nameAddr()->uri());
    if (value.isList()) {
        std::string out = "[";
        for (const Value& item : value.list())
            out += describe(item) + ", ";
        return out + "]";
    }
    if (value.isMap()) {
        std::string out = "{";
        for (const auto& [key, item] : value.map())
            out += key.toStdString() + ": " + describe(item) + ", ";
        return out + "}";
    }
    return value.debugString().toStdString();
}

// What a Via hop writes beside the host and port.
std::string describeHop(const ParsedData& d) {
    std::string out = "protocol=" + d.protocol.value_or("<none>").toStdString() +
                      " branch=" + d.branch.value_or("<none>").toStdString() +
                      " host_type=" + d.host_type.value_or("<none>").toStdString() + " hop_params=";
    // Missing parameters and an empty set both leave nothing after "hop_params=".
    if (d.params)
        for (const auto& [name, value] : *d.params)
            out += name.toStdString() + "=" + describe(value) + ",";
    return out;
}

// Reads the text with a parser of its own, so no record, hop or flag is carried from one reading
// into the other. The switch has to be set before parse() runs.
ShapeOutcome read(const QString& text, const char* rule, bool shortcuts) {
    GrammarParser p;
    p._fastPaths = shortcuts;
    ShapeOutcome o;
    Value value;
    try {
        value = p.parse(text, QString::fromLatin1(rule));
    } catch (const calvoro::FormatError& e) {
        // The message becomes the value, so two readings that throw agree only if they throw with
        // the same message. Any other exception type leaves the function and fails the test.
        o.value = "threw " + e.message().toStdString();
        return o;
    }
    o.success = p.success;
    o.cursor = p.cursor();
    o.value = describe(value);
    const ParsedData& d = *p.parsedData();
    // The brackets around the display name make blanks at its ends visible and tell an empty name,
    // "[]", from none at all. URI parameters are only counted here; their names and values appear
    // in the description of the URI when the record has one.
    o.record = "user=" + d.user.value_or("<none>").toStdString() +
               " host=" + d.host.value_or("<none>").toStdString() +
               " port=" + (d.port ? std::to_string(*d.port) : "<none>") +
               " password=" + d.password.value_or("<none>").toStdString() +
               " params=" + (d.uri_params ? std::to_string(d.uri_params->size()) : "<none>") +
               " uri=" + (d.uri ? describe(d.uri) : "<none>") +
               " tag=" + d.tag.value_or("<none>").toStdString() +
               " display=" + (d.display_name ? "[" + d.display_name->toStdString() + "]" : "<none>") +
               " tags=" + std::to_string(p._tagParams) + " " + describeHop(d);
    // Each hop adds its begin and end offsets as well as its own record, so a hop cut at the wrong
    // comma shows up even if its fields look right.
    for (const auto& hop : p._viaHops)
        o.record += " | hop " + std::to_string(hop.begin) + "-" + std::to_string(hop.end) + " " +
                    describeHop(*hop.record) + " host=" + hop.record->host.value_or("<none>").toStdString() +
                    " port=" + (hop.record->port ? std::to_string(*hop.record->port) : "<none>");
    o.shortcut = p._fastPathTaken;
    return o;
}

// The text read by the rule both ways gives the same outcome.
void expectAsTheRules(const QString& text, const char* rule) {
    // The reading by the rules is the reference. Nothing here asks whether the shortcut was taken,
    // so a text that the one pass leaves to the rules passes as long as the outcomes agree.
    const ShapeOutcome rules = read(text, rule, false);
    const ShapeOutcome shortcut = read(text, rule, true);
    EXPECT_EQ(shortcut.success, rules.success) << rule << " " << text.toStdString();
    EXPECT_EQ(shortcut.cursor, rules.cursor) << rule << " " << text.toStdString();
    EXPECT_EQ(shortcut.value, rules.value) << rule << " " << text.toStdString();
    EXPECT_EQ(shortcut.record, rules.record) << rule << " " << text.toStdString();
}

struct Case {
    const char* text;
    // Describes the URI read alone by SIP_URI. A false value does not mean the text is invalid,
    // and the outcome must match the rules in either case.
    bool common; // read in one pass; the rest are left to the rules
};

class CommonUri : public ::testing::TestWithParam<Case> {};

TEST_P(CommonUri, ReadsAsTheRulesReadIt) {
    const QString uri = QString::fromLatin1(GetParam().text);
    const struct {
        const char* rule;
        QString text;
    } uses[] = {
        {"SIP_URI", uri},
        {"Contact", QStringLiteral("<") + uri + QStringLiteral(">;expires=60")},
        {"Record_Route", QStringLiteral("<") + uri + QStringLiteral(">, <sip:p2.example.com;lr>")},
        {"From", QStringLiteral("\"A\" <") + uri + QStringLiteral(">;tag=1")},
        {"Request_Response", QStringLiteral("INVITE ") + uri + QStringLiteral(" SIP/2.0")},
    };
    for (const auto& use : uses) {
        const ShapeOutcome rules = read(use.text, use.rule, false);
        const ShapeOutcome shortcut = read(use.text, use.rule, true);
        EXPECT_EQ(shortcut.success, rules.success) << use.rule << " " << use.text.toStdString();
        EXPECT_EQ(shortcut.cursor, rules.cursor) << use.rule << " " << use.text.toStdString();
        EXPECT_EQ(shortcut.value, rules.value) << use.rule << " " << use.text.toStdString();
        EXPECT_EQ(shortcut.record, rules.record) << use.rule << " " << use.text.toStdString();
        // Shows that the switch really turns the shortcut off. If it did not, the test would
        // compare the one pass with itself.
        EXPECT_FALSE(rules.shortcut);
        // Compares pointers, which is enough because both come from the same table. Only the first
        // entry, the bare URI, is held to the expected path.
        if (use.rule == uses[0].rule) {
            EXPECT_EQ(shortcut.shortcut, GetParam().common) << use.text.toStdString();
        }
    }
}

// Many entries sit on either side of a limit: port "65535" is read in one pass and the six digits
// of "123456" are not; "%41" is, "%4g" is not. The control bytes differ from punctuation in bit
// 0x20 only: 0x1a with that bit set is 0x3a, the ":", and 0x1d becomes 0x3d, the "=". A comparison
// that folds case by setting this bit would take them for the real characters.
INSTANTIATE_TEST_SUITE_P(
    Texts, CommonUri,
    ::testing::Values(
        // read in one pass
        Case{"sip:alice@atlanta.com", true}, Case{"SIP:Alice@AtLanta.COM", true},
        Case{"sips:bob@biloxi.com:5061", true}, Case{"sip:+15551234@pbx.example.com", true},
        Case{"sip:1.2.3.4:5060;lr", true}, Case{"sip:192.0.2.10:443;transport=ws;r2=on;lr=on;ftag=9fx", true},
        Case{"sip:a_b.c-d.com", true}, Case{"sip:1.2.3.com", true}, Case{"sip:host:", true},
        Case{"sip:host:65535", true}, Case{"sip:h;LR", true}, Case{"sip:h;loose", true},
        Case{"sip:h;transport=TCP", true}, Case{"sip:h;transport=ws", true}, Case{"sip:h;transport", true},
        Case{"sip:h;tag=1", true}, Case{"sip:h;x", true}, Case{"sip:a@h;X=Y;x=z", true},
        Case{"sip:abc@df7jal23ls0d.invalid;alias=203.0.113.7~53312~6;transport=ws;ob", true},
        Case{"sip:h;p=a:b/c[]$&+", true}, Case{"sip:a;b=c@h", true}, Case{"sip:a?b@h", true},
        Case{"sip:a&=+$,;?/-_.!~*'()@h", true}, Case{"sip:0.0.0.0", true}, Case{"sip:255.249.199.9", true},
        Case{"sip:h.c0m:5060:1", true},
        Case{"sips:alice%20smith@atlanta.com?subject=project%20x&priority=urgent", true},
        Case{"sip:%41%62c@h;x=%2A%2a;%41=1", true}, Case{"sip:+%31@h", true}, Case{"sip:h?a=b&a=c&B=d", true},
        Case{"sip:h?a=&b=%20", true}, Case{"sip:h?a=b?c:d[]/+$", true},
        Case{"sip:h?Call-ID=1&call_id=2", true}, Case{"sip:%FF@h", false}, Case{"sip:a%4@h", false},
        Case{"sip:a%4g@h", false}, Case{"sip:h?a", false}, Case{"sip:h?=b", false}, Case{"sip:h?a=b&", false},
        Case{"sip:h?a=b&c", false}, Case{"sip:h?a=b=c", false}, Case{"sip:h?a=%zz", false},
        Case{"sip:h?a=b%", false}, Case{"sip:h;x=%4", false},
        // left to the rules
        Case{"sip:+@h.com", false}, Case{"sip:@h.com", false}, Case{"sip:a:pw@h.com", false},
        Case{"sip:1.2.3.256", false}, Case{"sip:01.2.3.4", false}, Case{"sip:1.2.3.4.5", false},
        Case{"sip:1.2.3.4a", false}, Case{"sip:a..b", false}, Case{"sip:example.com.", false},
        Case{"sip:-a.com", false}, Case{"sip:_a.com", false}, Case{"sip:host:123456", false},
        Case{"sip:h;lrx", false}, Case{"sip:h;lr=", false}, Case{"sip:h;transport=tcpx", false},
        Case{"sip:h;transport=", false}, Case{"sip:h;ttl=5", false}, Case{"sip:h;maddr=1.2.3.4", false},
        Case{"sip:h;method=INVITE", false}, Case{"sip:h;user=ip", false}, Case{"sip:h;x=", false},
        Case{"sip:h;x=a%20b", true}, Case{"sip:h;;x", false}, Case{"sip:h;", false},
        Case{"sip:h?subject=x", true}, Case{"sip:h;x=1?y=2", true}, Case{"sip:alice%20b@h", true},
        Case{"sip:a@[::1]:5060", true}, Case{"sip:a@h;p=v`", false}, Case{"tel:+1", false},
        Case{"sip:", false}, Case{"sip:a@", false}, Case{"sipx:a@h", false}, Case{"sip:a:b%41@h", false},
        Case{"sip:1.2.3", false}, Case{"sip:a.1", false},
        // control bytes one bit away from the punctuation of "sip:", "transport=", "ttl="
        Case{"sip\x1a"
             "alice@h",
             false},
        Case{"sip:h;transport\x1dtcp", true},
        Case{"sip:h;ttl\x1d"
             "5",
             true}));

class CommonParams : public ::testing::TestWithParam<const char*> {};

TEST_P(CommonParams, ReadAsTheRulesReadThem) {
    // Decoded as UTF-8 because some tails contain "é", which must arrive as one character and not
    // as two.
    const QString tail = QString::fromUtf8(GetParam()); // what follows the address
    // The same tail goes through every rule because the headers give different names a meaning:
    // "tag" belongs to From and To, "expires" to Contact. Elsewhere the same name is just a
    // generic parameter.
    for (const char* rule : {"From", "To", "Refer_To", "Contact", "Record_Route"}) {
        const QString text = QStringLiteral("\"Bob\" <sip:bob@biloxi.com>") + tail;
        expectAsTheRules(text, rule);
    }
}

// Near misses such as ";tagx=1" and ";expires=60x" begin like a known parameter and then turn out
// otherwise. The expires value made of nines is larger than a 64-bit integer can hold. The tails
// with several tags matter for the parser's tag counter, which is part of the compared record.
INSTANTIATE_TEST_SUITE_P(
    Tails, CommonParams,
    ::testing::Values("", ";tag=1928301774", ";TAG=ab;x=1", ";tag", ";tagx=1", ";tag=\"q\"",
                      ";expires=600;+sip.ice;reg-id=1;+sip.instance=\"<urn:uuid:f81d4fae-7dec>\"",
                      ";Expires=60", ";expires=abc", ";expires=60x", ";expires=99999999999999999999",
                      ";expiresx=1", ";q=0.5;expires=10", ";Q=1", ";branch=z9hG4bK1;branch", ";a=1;A=2;b",
                      ";x=%41%", ";x=\"a b\tc\";y", ";x=\"a\\\"b\"", ";x=\"open", ";x=", ";x=[::1]", ";x =1",
                      ";x= 1", "; x=1", " ;x=1", ";x=1 ;y=2", ";;x=1", ";", ";x=1,<sip:c@d>;y=2", ";x=1 junk",
                      ";r2=on;lr=on;ftag=9f", ";x=1;tag=2;expires=3", ";é=1", ";x=é", ";tag=1;tag=2",
                      ";tag=1;TAG=1", ";tag=1;tag=\"x\"", ";tag=1;x=2;tag=3", ";tag=1 ;tag=2", ";tag=1;tag"));

class CommonDisplayName : public ::testing::TestWithParam<const char*> {};

TEST_P(CommonDisplayName, ReadsAsTheRulesReadIt) {
    const QString name = QString::fromUtf8(GetParam()); // what precedes the address
    for (const char* rule : {"From", "To", "Refer_To", "Contact", "Record_Route", "Name_Addr_Header"}) {
        const QString text = name + QStringLiteral("<sip:bob@biloxi.com>;tag=1");
        expectAsTheRules(text, rule);
    }
}

// In the case with the open quote no later quote closes it, so the address and the tag stand
// inside the unfinished string. The cases have no name function, so gtest numbers them, and
// inserting one shifts the numbers after it.
INSTANTIATE_TEST_SUITE_P(Names, CommonDisplayName,
                         ::testing::Values("\"Alice Martin\" ", "\"Alice\"", "  \"A\t b\"\t<", "\"\" ",
                                           "\"a\\\"b\" ", "\"open ", "\"é\" ", "\"a\" \"b\" ", "\"a\"\r\n <",
                                           "\"a\" \r\n", "\"x<y>\" ", "Bob ", "\"a\"junk "));

// Whole name-address values: display names of words, blanks and folds around the
// angle brackets, and URIs that stop before the ">".
class CommonNameAddr : public ::testing::TestWithParam<const char*> {};

TEST_P(CommonNameAddr, ReadsAsTheRulesReadIt) {
    const QString text = QString::fromUtf8(GetParam());
    // A text may succeed in one rule and fail in another. A bare "sip:b@h;tag=1;tag=2" is a form
    // that From allows, while Route requires angle brackets. Success and failure are both
    // compared.
    for (const char* rule : {"From", "To", "Refer_To", "Contact", "Record_Route", "Route", "name_addr"})
        expectAsTheRules(text, rule);
}

// Where a parameter stands decides its owner: in "<sip:b@h;tag=u>;tag=1;tag=2" the first tag
// belongs to the URI and the other two to the header. Several values break off inside the brackets
// or carry junk after them, to compare the end position as well.
INSTANTIATE_TEST_SUITE_P(
    Values, CommonNameAddr,
    ::testing::Values("Bob <sip:bob@biloxi.com>;tag=1", "Bob Smith\t Jr <sip:b@h>", "Bob<sip:b@h>",
                      "  Bob  <sip:b@h>  ;tag=1", "B.o-b!%*_+`'~ <sip:b@h>", "Bob\r\n <sip:b@h>",
                      "Bob \r\n Smith <sip:b@h>", "\"A\" <sip:b@h> \r\n ;tag=1", "<sip:b@h>\r\n",
                      "<sip:b@h> ", "< sip:b@h>", "<sip:b@h >", "<sip:b@h", "<sip:b@h;x=\"y\">",
                      "<tel:+1555>", "<sip:b@h?a=b>;tag=2", "<sip:b@h>>", "<sip:[::1]>;lr",
                      "<sip:b@h>, Carol <sip:c@h>;tag=3", "\"A\" <sip:b@h>, <sip:c@h x>", "Bob",
                      "Bob \"A\" <sip:b@h>", "sip:b@h <sip:c@h>", "Zo\xC3\xAB <sip:b@h>", "<>", "<sip:b@h>x",
                      "\"a\"<sip:%41@h:5060;transport=TCP>;expires=5", "sip:bob@example.org x;tag=1928301774",
                      "<sip:a@example.com>, <sip:b@example.com>", "<sip:b@h;tag=u>;tag=1;tag=2",
                      "sip:b@h;tag=1;tag=2", "<sip:b@h>;tag=1 junk", "<sip:b@h>;tag=1\n;tag=2"));

// Header values whose runs of token, word and digit bytes are read in one scan.
class CommonRun : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(CommonRun, ReadsAsTheRulesReadIt) {
    // The pair holds the rule first and the text second, the reverse of the argument order here.
    expectAsTheRules(QString::fromUtf8(GetParam().second), GetParam().first);
}

// The numbers lie around integer limits: 4294967296 is 2 to the power of 32, and
// 9223372036854775808 is one more than the largest signed 64-bit value, while the 18 digits of
// 123456789012345678 still fit. Writing std::pair without types turns each literal into a const
// char*, so all entries share the type the fixture expects.
INSTANTIATE_TEST_SUITE_P(
    Values, CommonRun,
    ::testing::Values(std::pair{"Call_ID", "3848276298220188511@atlanta.example.com"},
                      std::pair{"Call_ID", "a\"b(c)<d>:e/f[g]?{h}@i.j"}, std::pair{"Call_ID", "abc@"},
                      std::pair{"Call_ID", "abc@@d"}, std::pair{"Call_ID", "ab c"},
                      std::pair{"Call_ID", "a\xC3\xA9"}, std::pair{"CSeq", "5618 INVITE"},
                      std::pair{"CSeq", "007\tack"}, std::pair{"CSeq", "99999999999999999999 BYE"},
                      std::pair{"CSeq", "123456789012345678 BYE"}, std::pair{"CSeq", "1 \r\n INVITE"},
                      std::pair{"CSeq", "1INVITE"}, std::pair{"CSeq", "1 FOO-BAR x"},
                      std::pair{"Max_Forwards", "70"}, std::pair{"Max_Forwards", "9223372036854775808"},
                      std::pair{"Max_Forwards", "70x"}, std::pair{"Content_Length", "1653"},
                      std::pair{"Expires", "3600"}, std::pair{"Event", "message-summary;id=1"},
                      std::pair{"Content_Type", "application/sdp"},
                      std::pair{"Content_Type", "multipart/mixed; boundary=\"x y\""},
                      std::pair{"Session_Expires", "90;refresher=uac"},
                      std::pair{"Subscription_State", "active;expires=3600"},
                      std::pair{"CSeq", "4294967296 INVITE"}, std::pair{"CSeq", "1 INVITE x"},
                      std::pair{"Call_ID", "a@h\nMax-Forwards: 70"}, std::pair{"Max_Forwards", "70 hops"}));

class CommonHop : public ::testing::TestWithParam<const char*> {};

TEST_P(CommonHop, ReadsAsTheRulesReadIt) {
    const QString text = QString::fromUtf8(GetParam());
    // Via takes a comma-separated list of hops and via_param a single one, so on a text with
    // several hops the two rules have different work to do, and each is compared with its own
    // reference.
    for (const char* rule : {"Via", "via_param"}) {
        expectAsTheRules(text, rule);
    }
}

// Some lists go wrong only after good hops, as in "z9b, junk" or the double comma, so the hops
// already recorded by then are compared too. The literal with the control byte is split because a
// hex escape takes in every hex digit that follows: unsplit, "\x0f" would also swallow the "2" of
// "2.0".
INSTANTIATE_TEST_SUITE_P(
    Hops, CommonHop,
    ::testing::Values(
        "SIP/2.0/WSS df7jal23ls0d.invalid;rport=53312;received=203.0.113.7;branch=z9hG4bK5619022",
        "SIP/2.0/WSS 192.0.2.10:443;branch=z9hG4bKc4ad.3a5e8f27f2a1b0c1d8a4e2f3b6c7d8e9.0",
        "sip/2.0/udp Host.Example.COM:5060;Branch=z9;rport", "SIP/2.0/TCP h;BRANCH=z9;x=1;X=2",
        "SIP/2.0/TCPX h;branch=1", "SIP/2.0/UDPS h", "SIP/2.0/tls\th:", "SIP/2.0/TLS h:123456",
        "SIP/2.0/TLS h :5060", "SIP/2.0/TLS h: 5060", "SIP /2.0/TLS h", "SIP/ 2.0/TLS h",
        "SIP/2.0/TLS  h;branch", "SIP/2.0/TLS h;branch=", "SIP/2.0/TLS h;branch=\"x\"",
        "SIP/2.0/TLS h;branchx=1", "SIP/2.0/TLS h;bar=1", "SIP/2.0/TLS h;received=1.2.3.4x",
        "SIP/2.0/TLS h;received=1.2.3", "SIP/2.0/TLS h;received=::1", "SIP/2.0/TLS h;received",
        "SIP/2.0/TLS h;rport=123456", "SIP/2.0/TLS h;rport=", "SIP/2.0/TLS h;rport=12a",
        "SIP/2.0/TLS h;rportx=1", "SIP/2.0/TLS h;RPORT", "SIP/2.0/TLS h;r2=on;ttl=5;maddr=x",
        "SIP/2.0/TLS h;x=[::1]", "SIP/2.0/TLS h;x=a:b", "SIP/2.0/TLS h;x=a b",
        "SIP/2.0/TLS h;x==", "SIP/2.0/TLS 1.2.3.4.example", "SIP/2.0/TLS 10.example", "SIP/2.0/TLS 1.2.3.256",
        "SIP/2.0/TLS a..b", "SIP/2.0/TLS [::1]:5060", "SIP/2.0/TLS h\r\n c",
        "SIP/2.0/TLS a;branch=1, SIP/2.0/UDP 1.2.3.4:9;branch=2;received=5.6.7.8",
        "SIP/2.0/TLS a;branch=1,SIP/2.0/UDP b;x", "SIPX/2.0/TLS h", "SIP/2.0/TLS -h",
        "SIP/2.0/TLS h_1.b-2.c;x",
        "SIP/2.0/WSS edge.example.net;branch=z9hG4bKedge1, SIP/2.0/UDP 192.0.2.50;branch=z9hG4bKpbx1",
        "SIP/2.0/UDP 192.0.2.1:5060 junk;branch=z9hG4bK776asdhds",
        "SIP/2.0/WSS a;branch=z9a ,SIP/2.0/TCP b:5060;received=192.0.2.9;branch=z9b;x=1,\r\n SIP/2.0/UDP c;y",
        "SIP/2.0/WSS a;branch=z9a, SIP/2.0/UDP b;branch=z9b, junk", "SIP/2.0/WSS a;branch=z9a,,SIP/2.0/UDP b",
        "SIP/2.0/WSS a;x=1, SIP/2.0/UDP b;maddr=m.example;branch", "SIP/2.0/WSS a\n;branch=z9",
        // a control byte one bit away from the "/" after "SIP"
        "SIP\x0f"
        "2.0/WSS edge.example"));

// IPv6 references, valid and broken, generated from pieces: the one-pass URI ends
// and builds where the rules do, whichever of the fifteen forms matches first.
TEST(CommonUriIPv6, ReadsEveryGeneratedReferenceAsTheRulesDo) {
    // The order matters: the first eight entries may stand anywhere, the three dotted ones only at
    // the end, and the draw below relies on the counts 8 and 11. Among them are a group with five
    // digits, a letter that is not hex, an empty group, and dotted forms with 256 or a leading
    // zero.
    const char* groups[] = {"0", "1", "ab",      "FFFF",      "db8",     "12345",
                            "g", "",  "1.2.3.4", "1.2.3.256", "01.2.3.4"};
    // The single colon is listed twice, so it is drawn about half the time and each of the longer
    // runs about a quarter.
    const char* separators[] = {":", ":", "::", ":::"};
    // The fixed seed and the plain remainders below yield the same addresses on every run and
    // platform. The standard distributions would not, since their results differ between
    // libraries.
    std::mt19937 random(7);
    int taken = 0;
    for (int n = 0; n < 3000; ++n) {
        std::string address;
        // Gives 1 to 9 groups. A full address has eight, so nine is one too many.
        const int count = 1 + int(random() % 9);
        // About one address in four starts compressed; with a single group "1" this gives "::1".
        if (random() % 4 == 0) address += "::";
        for (int i = 0; i < count; ++i) {
            if (i) address += separators[random() % 4];
            address += groups[random() % (i + 1 == count ? 11 : 8)];
        }
        // The first form has a port and a parameter after the bracket, so a reference that ends in
        // the wrong place also changes what follows it. The second ends right at the bracket.
        for (const std::string& uri : {"sip:a@[" + address + "]:5060;lr", "sip:[" + address + "]"}) {
            const QString text = QString::fromStdString(uri);
            const ShapeOutcome rules = read(text, "SIP_URI", false);
            const ShapeOutcome shortcut = read(text, "SIP_URI", true);
            // Stops at the first mismatch, since one mistake could otherwise be reported for
            // thousands of the 6000 URIs.
            ASSERT_EQ(shortcut.success, rules.success) << uri;
            ASSERT_EQ(shortcut.cursor, rules.cursor) << uri;
            ASSERT_EQ(shortcut.value, rules.value) << uri;
            ASSERT_EQ(shortcut.record, rules.record) << uri;
            // Adds one when the one pass was used. It is counted and not required for each URI,
            // because many of the generated addresses are broken.
            taken += shortcut.shortcut;
        }
    }
    // If the one pass were never used, both readings would come from the rules and every
    // comparison above would pass without testing anything.
    EXPECT_GT(taken, 200); // the generator makes enough valid ones
}

} // namespace
