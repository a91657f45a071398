#include "sip/grammar/grammar_parser.h"
#include "sip/grammar/uri.h"
#include "support/grammar_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace calvoro;
using namespace calvoro::sip;
using calvoro::sip::testing::expectFailure;
using calvoro::sip::testing::FailureCase;
using calvoro::sip::testing::paramsText;

namespace {

// The header map in its order: "name=value|value", joined with ";".
std::string render(const OrderedMap<QString, QStringList>& headers) {
    QStringList out;
    for (const auto& [name, values] : headers)
        out << name + QLatin1Char('=') + values.join(QLatin1Char('|'));
    return out.join(QLatin1Char(';')).toStdString();
}

struct TailCase {
    const char* text;
    const char* stored; // the rendered map afterwards
    qint64 consumed;    // where reading stops; -1: the whole text
};

std::ostream& operator<<(std::ostream& os, const TailCase& c) {
    return os << '"' << c.text << '"';
}

qint64 consumedOf(const TailCase& c) {
    return c.consumed < 0 ? qint64(std::strlen(c.text)) : c.consumed;
}

} // namespace

// ---- parameters, read by uri_parameters on their own so the record keeps them ----

class UriParameters : public ::testing::TestWithParam<TailCase> {};

TEST_P(UriParameters, RecordsEachParameterAndStopsWhereTheListEnds) {
    const TailCase& c = GetParam();
    GrammarParser p;
    p.parse(QString::fromUtf8(c.text), QStringLiteral("uri_parameters"));
    EXPECT_TRUE(p.success); // the list never fails; it only ends early
    EXPECT_EQ(p.cursor(), consumedOf(c));
    EXPECT_EQ(paramsText(p.parsedData()->uri_params), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Known, UriParameters,
    ::testing::Values(
        // known values are lower-cased, whatever the case of name and value
        TailCase{";transport=TCP", "transport=tcp", -1}, TailCase{";transport=Udp", "transport=udp", -1},
        TailCase{";TRANSPORT=SCTP", "transport=sctp", -1}, TailCase{";Transport=tls", "transport=tls", -1},
        TailCase{";transport=ws", "transport=ws", -1}, TailCase{";transport=WSS", "transport=wss", -1},
        TailCase{";user=Phone", "user=phone", -1}, TailCase{";User=IP", "user=ip", -1},
        TailCase{";user=Dialstring", "user=dialstring", -1},
        // lr drops whatever value it has
        TailCase{";lr", "lr", -1}, TailCase{";lr=on", "lr", -1}, TailCase{";LR=on", "lr", -1},
        // ttl is a number of at most three digits
        TailCase{";ttl=5", "ttl=#5", -1}, TailCase{";TTL=255", "ttl=#255", -1},
        TailCase{";ttl=007", "ttl=#7", -1}, TailCase{";ttl=999", "ttl=#999", -1},
        TailCase{";ttl=1234", "ttl=#123", 8},
        // a ttl that is no number is just another parameter
        TailCase{";ttl=x", "ttl=x", -1},
        // maddr keeps the host as the host rules record it
        TailCase{";maddr=Example.COM", "maddr=example.com", -1},
        TailCase{";maddr=10.0.0.1", "maddr=10.0.0.1", -1},
        TailCase{";Maddr=[FE80::1]", "maddr=[FE80::1]", -1}, TailCase{";method=invite", "method=invite", -1},
        TailCase{";Method=BYE", "method=BYE", -1}));

INSTANTIATE_TEST_SUITE_P(
    Other, UriParameters,
    ::testing::Values(TailCase{";transport", "transport", -1}, TailCase{";foo", "foo", -1},
                      TailCase{";Foo=Bar", "foo=Bar", -1},
                      // a repeated name keeps its first place and takes the last value
                      TailCase{";a=1;b=2;A=3", "a=3;b=2", -1}, TailCase{";lr;LR=1;x", "lr;x", -1},
                      // escapes stay as written, in names and values
                      TailCase{";x=%41b", "x=%41b", -1}, TailCase{";%41=1", "%41=1", -1},
                      TailCase{";p=a:b/c[d]$e&f+g", "p=a:b/c[d]$e&f+g", -1},
                      // a transport value is lower-cased on the generic path too
                      TailCase{";transport=[UDP]", "transport=[udp]", -1},
                      TailCase{";transport=:TLS", "transport=:tls", -1},
                      // a known name whose value its rule rejects is stored without value
                      TailCase{";transport=;x", "transport", 10}, TailCase{";user=@", "user", 5},
                      TailCase{";x=%4", "x", 2}, TailCase{";method=<", "method", 7}));

INSTANTIATE_TEST_SUITE_P(EndEarly, UriParameters,
                         ::testing::Values(
                             // a literal value ends the parameter even when more token characters follow
                             TailCase{";transport=tcpx", "transport=tcp", 14},
                             TailCase{";transport=TCPX", "transport=tcp", 14},
                             TailCase{";user=iphone", "user=ip", 8},
                             TailCase{";user=phones", "user=phone", 11}, TailCase{";lrx", "lr", 3},
                             TailCase{";lrx=5", "lr", 3},
                             // a method parameter takes a known method whole and stops there
                             TailCase{";method=INVITEX", "method=INVITE", 14},
                             // a ";" that no parameter follows is left with everything after it
                             TailCase{";", "", 0}, TailCase{";;x=1", "", 0}, TailCase{";a;", "a", 2},
                             TailCase{";a;@", "a", 2}, TailCase{"", "", 0}, TailCase{"x", "", 0}));

TEST(UriParameterRules, MethodParameterKeepsTheRequestMethod) {
    GrammarParser p;
    p.parse(QStringLiteral("INVITE"), QStringLiteral("Method"));
    p.parse(QStringLiteral(";method=REFER"), QStringLiteral("uri_parameters"));
    EXPECT_EQ(p.parsedData()->method_text, QStringLiteral("INVITE"));
    EXPECT_EQ(paramsText(p.parsedData()->uri_params), "method=REFER");

    // also when the method parameter fails after reading a method
    p.parse(QStringLiteral(";method=<"), QStringLiteral("method_param"));
    EXPECT_FALSE(p.success);
    EXPECT_EQ(p.parsedData()->method_text, QStringLiteral("INVITE"));
}

TEST(UriParameterRules, MaddrKeepsTheHostOfTheUri) {
    GrammarParser p;
    p.parse(QStringLiteral("PBX"), QStringLiteral("host"));
    p.parse(QStringLiteral(";maddr=10.0.0.1"), QStringLiteral("uri_parameters"));
    EXPECT_EQ(p.parsedData()->host, QStringLiteral("pbx"));
    EXPECT_EQ(p.parsedData()->host_type, QStringLiteral("domain"));

    const auto uri = URI::parse(QStringLiteral("sip:pbx;maddr=Example.COM"));
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->host(), QStringLiteral("pbx"));
    EXPECT_EQ(uri->getParam(QStringLiteral("maddr")), QStringLiteral("example.com"));
}

TEST(UriParameterRules, NamedParametersAreTriedAtTheEndOfTheInput) {
    // At the end of the input the parameters whose rules hold optional parts are
    // still tried, each recording its own name; the ones without are not.
    GrammarParser p;
    p.parse(QString(), QStringLiteral("uri_parameter"));
    ASSERT_FALSE(p.success);
    auto count = [&](const char* name) {
        return std::count_if(p._expected.begin(), p._expected.end(),
                             [&](const char* e) { return e && std::strcmp(e, name) == 0; });
    };
    EXPECT_EQ(count("ttl="), 2);
    EXPECT_EQ(count("maddr="), 2);
    EXPECT_EQ(count("lr"), 2);
    EXPECT_EQ(count("transport="), 1);
    EXPECT_EQ(count("user="), 1);
    EXPECT_EQ(count("method="), 1);
    ASSERT_EQ(p.errors().size(), 1u);
    EXPECT_EQ(p.errors()[0].message,
              QStringLiteral(
                  "Expected '%', alphanum, lr, maddr=, mark, method=, param_unreserved, transport=, ttl=, "
                  "user= but found end of file"));
}

TEST(UriParameterRules, TtlTakesAtMostThreeDigits) {
    // Three digits cannot overflow, however long the run: the rest is left unread.
    struct Case {
        const char* text;
        qint64 value;
    } cases[] = {{"999", 999}, {"0009", 0}, {"99999999999999999999", 999}};
    for (const auto& c : cases) {
        GrammarParser p;
        Value v = p.parse(QString::fromLatin1(c.text), QStringLiteral("ttl"));
        ASSERT_TRUE(p.success) << c.text;
        EXPECT_EQ(p.cursor(), 3) << c.text;
        EXPECT_EQ(v.toInt(), c.value) << c.text;
    }
}

TEST(UriParameterRules, ExpectedNamesOfFailedParameters) {
    const FailureCase cases[] = {
        {"transport_param", "transport=;", 10,
         "Expected !, %, ', *, +, -, ., _, `, alphanum, sctp, tcp, tls, udp, ~ but found ';'"},
        {"transport_param", "x", 0, "Expected transport= but found 'x'"},
        {"user_param", "user=@", 5,
         "Expected !, %, ', *, +, -, ., _, `, alphanum, ip, phone, ~ but found '@'"},
        {"ttl_param", "ttl=x", 4, "Expected DIGIT but found 'x'"},
        {"ttl", "", 0, "Expected DIGIT but found end of file"},
        {"lr_param", "l", 0, "Expected lr but found 'l'"},
        {"maddr_param", "maddr=", 6, "Unexpected end of file"},
        {"param_unreserved", "x", 0, "Expected param_unreserved but found 'x'"},
        {"hnv_unreserved", "&", 0, "Expected hnv_unreserved but found '&'"},
        // inside an escape only the escape's alias is recorded, where it broke
        {"paramchar", "%zz", 1, "Expected '%' but found 'z'"},
        {"pname", "=", 0, "Expected '%', alphanum, mark, param_unreserved but found '='"},
        {"headers", "?=1", 1, "Expected '%', alphanum, hnv_unreserved, mark but found '='"},
        {"headers", "x", 0, "Expected ? but found 'x'"},
        // a failure is recorded where the failing rule began, not where it broke
        {"header", "a", 0, "Expected '%', alphanum, hnv_unreserved, mark but found 'a'"},
    };
    for (const auto& c : cases)
        expectFailure(c);
}

TEST(UriParameterRules, ValuesOfTheParameterRules) {
    GrammarParser p;
    Value lr = p.parse(QStringLiteral("lr=on"), QStringLiteral("lr_param"));
    ASSERT_TRUE(p.success);
    ASSERT_EQ(lr.list().size(), 2u);
    EXPECT_EQ(lr.list()[0].text(), QStringLiteral("lr"));
    EXPECT_EQ(lr.list()[1], Value(ValueList{Value("="), Value("on")}));

    Value bare = p.parse(QStringLiteral("LR"), QStringLiteral("lr_param"));
    EXPECT_EQ(bare, Value(ValueList{Value("lr"), Value()}));

    EXPECT_EQ(p.parse(QStringLiteral("a%41:b;"), QStringLiteral("pname")).text(), QStringLiteral("a%41:b"));
    EXPECT_EQ(p.parse(QStringLiteral("%2f"), QStringLiteral("paramchar")).text(), QStringLiteral("%2f"));
    EXPECT_TRUE(p.parse(QStringLiteral("transport=udp"), QStringLiteral("transport_param")).isNone());
    EXPECT_TRUE(p.success);

    // other_transport cannot be started by name: run it by hand
    GrammarParser q;
    q._input = "TCPx;";
    q._inputLen = q._input.size();
    q.reset();
    EXPECT_EQ(q._parse_other_transport().text(), QStringLiteral("TCPx"));
    EXPECT_EQ(q.cursor(), 4);
}

// ---- headers, read by headers on their own ----

class UriHeaders : public ::testing::TestWithParam<TailCase> {};

TEST_P(UriHeaders, RecordsEachHeaderAndStopsWhereTheListEnds) {
    const TailCase& c = GetParam();
    GrammarParser p;
    p.parse(QString::fromUtf8(c.text), QStringLiteral("headers"));
    const qint64 consumed = consumedOf(c);
    EXPECT_EQ(p.success, consumed > 0);
    EXPECT_EQ(p.cursor(), consumed);
    EXPECT_EQ(render(p.parsedData()->uri_headers), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UriHeaders,
    ::testing::Values(
        // names are lower-cased (escape digits too), values kept as written
        TailCase{"?Subject=hi&subject=there", "subject=hi|there", -1}, TailCase{"?X%4A=1", "x%4a=1", -1},
        TailCase{"?to=alice%40atlanta.com", "to=alice%40atlanta.com", -1}, TailCase{"?a=", "a=", -1},
        TailCase{"?h=$+/:?[]", "h=$+/:?[]", -1}, TailCase{"?a=1&b=2&A=3", "a=1|3;b=2", -1},
        // a header without "=" or without a name is no header
        TailCase{"?a", "", 0}, TailCase{"?=1", "", 0}, TailCase{"?", "", 0},
        // the list ends before what is no further header
        TailCase{"?a=b=c", "a=b", 4}, TailCase{"?a=1&b", "a=1", 4}, TailCase{"?a=1&&b=2", "a=1", 4},
        TailCase{"?a=1&", "a=1", 4}, TailCase{"?a=%4", "a=", 3}));

TEST(UriHeaderRules, ValuesOfTheHeaderRules) {
    GrammarParser p;
    EXPECT_EQ(p.parse(QStringLiteral("a%2Fb="), QStringLiteral("hname")),
              Value(ValueList{Value("a"), Value("%2F"), Value("b")}));
    Value empty = p.parse(QStringLiteral("&"), QStringLiteral("hvalue"));
    EXPECT_TRUE(p.success);
    EXPECT_TRUE(empty.list().empty());
    Value headers = p.parse(QStringLiteral("?a=1&b=2"), QStringLiteral("headers"));
    EXPECT_EQ(headers,
              Value(ValueList{Value("?"), Value(), Value(ValueList{Value(ValueList{Value("&"), Value()})})}));
}
