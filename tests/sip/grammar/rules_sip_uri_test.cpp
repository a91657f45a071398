/*
 * Runs SIP URI texts through the grammar rules and compares where the match ends, the URI built
 * from it, what stays in the parse record and the error text. Case tables drive two parameterised
 * suites, one over hand-written texts and one over addresses cut out of message fixtures; separate
 * tests look at memo hits, leftovers of earlier runs and the rules for single parts. Two entry
 * points are set side by side: a `GrammarParser` succeeds on a matching beginning and tells its
 * end by `cursor()`, while `URI::parse` accepts only a whole URI. The rules store parts in the
 * parser's record, and the finished `uri` is built from there.
 */
#include "base/errors.h"
#include "sip/grammar/grammar.h"
#include "sip/grammar/grammar_parser.h"
#include "sip/grammar/uri.h"
#include "support/grammar_support.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstring>

using namespace calvoro;
using namespace calvoro::sip;
using calvoro::sip::testing::expectFailure;
using calvoro::sip::testing::FailureCase;
using calvoro::sip::testing::paramsOf;
using calvoro::sip::testing::parserOver;

namespace {

// The URI's headers in order, "Name=value" per value, joined with "&".
std::string headersOf(const URI& uri) {
    // A header given twice yields two entries, as in "Subject=hi&Subject=there". Values are
    // written as the URI holds them, so escapes such as "%20" still show in the expected texts.
    QStringList out;
    for (const auto& [name, values] : uri.headers())
        for (const QString& value : values)
            out << name + QLatin1Char('=') + value;
    return out.join(QLatin1Char('&')).toStdString();
}

// One text and the parts expected of it. Parameters and headers are flattened to one string each,
// so their order is checked along with their content and a row stays a plain literal.
struct UriCase {
    const char* text;
    const char* scheme;
    const char* user; // nullptr: no user
    const char* host;
    qint64 port; // -1: no port
    const char* params;
    const char* headers;
    qint64 consumed; // -1: the whole text
};

// GoogleTest finds this by argument-dependent lookup and prints the URI text as the parameter;
// without it a failing case would be shown as raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const UriCase& c) {
    return os << '"' << c.text << '"';
}

} // namespace

class SipUri : public ::testing::TestWithParam<UriCase> {};

// Checks one text through both entry points: the parser, which may stop before the end, and then
// `URI::parse`, whose answer depends on whether the parser took everything.
TEST_P(SipUri, BuildsTheUriOfWhatItMatched) {
    const UriCase& c = GetParam();
    GrammarParser p;
    Value v = p.parse(QString::fromUtf8(c.text), QStringLiteral("SIP_URI"));
    ASSERT_TRUE(p.success);
    // The texts in the tables are ASCII, so the byte count of `strlen` equals the character count
    // the cursor is compared with. A text with raw non-ASCII characters would need a different
    // count here.
    const qint64 consumed = c.consumed < 0 ? qint64(std::strlen(c.text)) : c.consumed;
    EXPECT_EQ(p.cursor(), consumed);
    // Fatal on purpose, because the URI is dereferenced just below; the debug string shows what
    // kind of value came back instead.
    ASSERT_TRUE(v.isURI()) << v.debugString().toStdString();
    const URI& uri = *v.uri();
    EXPECT_EQ(uri.scheme(), QString::fromLatin1(c.scheme));
    // An absent user and an empty one differ: nullptr in the table demands an empty optional, not
    // an optional holding "".
    EXPECT_EQ(uri.user(), c.user ? std::optional<QString>(QString::fromUtf8(c.user)) : std::nullopt);
    EXPECT_EQ(uri.host(), QString::fromLatin1(c.host));
    EXPECT_EQ(uri.port(), c.port < 0 ? std::nullopt : std::optional<qint64>(c.port));
    EXPECT_EQ(paramsOf(uri), c.params);
    EXPECT_EQ(headersOf(uri), c.headers);
    // The URI is handed out twice, as the parse value and in the record, and the two must agree.
    EXPECT_EQ(p.parsedData()->uri, v.uri());

    // A whole URI comes back from URI::parse alike; a beginning of the text does not.
    const auto parsed = URI::parse(QString::fromUtf8(c.text));
    // With "sip:alice@pbx " the parser stops at 13 of 14 characters and succeeds, but `URI::parse`
    // must refuse the text because of the trailing blank.
    if (consumed == qint64(std::strlen(c.text))) {
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->toString(), uri.toString());
    } else {
        EXPECT_FALSE(parsed);
    }
}

// RFC 3261, section 19.1.3.
INSTANTIATE_TEST_SUITE_P(
    Rfc3261Examples, SipUri,
    ::testing::Values(UriCase{"sip:alice@atlanta.com", "sip", "alice", "atlanta.com", -1, "", "", -1},
                      UriCase{"sip:alice:secretword@atlanta.com;transport=tcp", "sip", "alice", "atlanta.com",
                              -1, "transport=tcp", "", -1},
                      UriCase{"sips:alice@atlanta.com?subject=project%20x&priority=urgent", "sips", "alice",
                              "atlanta.com", -1, "", "Subject=project%20x&Priority=urgent", -1},
                      UriCase{"sip:+1-212-555-1212:1234@gateway.com;user=phone", "sip", "+1-212-555-1212",
                              "gateway.com", -1, "user=phone", "", -1},
                      UriCase{"sips:1212@gateway.com", "sips", "1212", "gateway.com", -1, "", "", -1},
                      UriCase{"sip:alice@192.0.2.4", "sip", "alice", "192.0.2.4", -1, "", "", -1},
                      UriCase{"sip:atlanta.com;method=REGISTER?to=alice%40atlanta.com", "sip", nullptr,
                              "atlanta.com", -1, "method=REGISTER", "To=alice%40atlanta.com", -1},
                      // ";" is a user character, so the parameter-looking part belongs to the user
                      UriCase{"sip:alice;day=tuesday@atlanta.com", "sip", "alice;day=tuesday", "atlanta.com",
                              -1, "", "", -1}));

// Port numbers are not checked against a range, only limited in length. In "sip:pbx:123456" the
// port starts at 8 and takes five digits, so the match ends at 13 with port 12345 and the "6" is
// left. A ":" with no digits gives port 0, which is not the same as no port.
INSTANTIATE_TEST_SUITE_P(SchemeUserHostPort, SipUri,
                         ::testing::Values(
                             // the scheme is lower-cased, the host lower-cased by the URI, the user kept
                             UriCase{"SIP:Alice@PBX", "sip", "Alice", "pbx", -1, "", "", -1},
                             UriCase{"sIpS:bob@[::1]:5061", "sips", "bob", "[::1]", 5061, "", "", -1},
                             // the user is percent-decoded as UTF-8, with its "+"
                             UriCase{"sip:%41lice@pbx", "sip", "Alice", "pbx", -1, "", "", -1},
                             UriCase{"sip:alice%40home@pbx", "sip", "alice@home", "pbx", -1, "", "", -1},
                             UriCase{"sip:%E2%82%ACuro@pbx", "sip",
                                     "\xE2\x82\xAC"
                                     "uro",
                                     "pbx", -1, "", "", -1},
                             UriCase{"sip:+123@pbx", "sip", "+123", "pbx", -1, "", "", -1},
                             UriCase{"sip:a%2Bb$&=,/?@pbx", "sip", "a+b$&=,/?", "pbx", -1, "", "", -1},
                             UriCase{"sip:alice:@pbx", "sip", "alice", "pbx", -1, "", "", -1},
                             UriCase{"sip:u:p%20w$&+,=@pbx", "sip", "u", "pbx", -1, "", "", -1},
                             // no "@": what looked like a user and password is host and port
                             UriCase{"sip:pbx:5060", "sip", nullptr, "pbx", 5060, "", "", -1},
                             UriCase{"sip:pbx:", "sip", nullptr, "pbx", 0, "", "", -1},
                             UriCase{"sip:pbx:05060", "sip", nullptr, "pbx", 5060, "", "", -1},
                             UriCase{"sip:pbx:99999", "sip", nullptr, "pbx", 99999, "", "", -1},
                             UriCase{"sip:pbx:123456", "sip", nullptr, "pbx", 12345, "", "", 13},
                             // a lone "+" is no user: the host takes it and "@pbx" is left
                             UriCase{"sip:+@pbx", "sip", nullptr, "+", -1, "", "", 5},
                             // the longest IPv4 prefix, not the whole text
                             UriCase{"sip:a@1.2.3.256", "sip", "a", "1.2.3.25", -1, "", "", 14},
                             UriCase{"sip:alice@pbx ", "sip", "alice", "pbx", -1, "", "", 13},
                             UriCase{"sip:alice@pbx>", "sip", "alice", "pbx", -1, "", "", 13}));

// Repeats are treated differently: a parameter given again replaces the value but keeps its first
// place, so "a=1;b=2;A=3" becomes "a=3;b=2", while a repeated header keeps both values. A dangling
// separator is not consumed: "sip:pbx;lr?a" ends at 10, before the "?", since "a" has no "=".
INSTANTIATE_TEST_SUITE_P(
    ParametersAndHeaders, SipUri,
    ::testing::Values(
        UriCase{"sip:pbx;Transport=UDP;LR", "sip", nullptr, "pbx", -1, "transport=udp;lr", "", -1},
        UriCase{"sip:pbx;a=1;b=2;A=3", "sip", nullptr, "pbx", -1, "a=3;b=2", "", -1},
        // parameters are texts in the URI, numbers only in the parse record
        UriCase{"sip:pbx;ttl=7;maddr=Example.COM", "sip", nullptr, "pbx", -1, "ttl=7;maddr=example.com", "",
                -1},
        UriCase{"sip:pbx:5060;lr?Subject=hi&subject=there", "sip", nullptr, "pbx", 5060, "lr",
                "Subject=hi&Subject=there", -1},
        UriCase{"sip:pbx?call_id=x&CSEQ=1", "sip", nullptr, "pbx", -1, "", "Call-ID=x&CSeq=1", -1},
        // an empty part of a header name stays empty
        UriCase{"sip:pbx?-x=1", "sip", nullptr, "pbx", -1, "", "-X=1", -1},
        UriCase{"sip:pbx?a--b=1", "sip", nullptr, "pbx", -1, "", "A--B=1", -1},
        // what is no further parameter or header ends the URI
        UriCase{"sip:pbx;;lr", "sip", nullptr, "pbx", -1, "", "", 7},
        UriCase{"sip:pbx;lr?a", "sip", nullptr, "pbx", -1, "lr", "", 10},
        UriCase{"sip:pbx?a=1&b", "sip", nullptr, "pbx", -1, "", "A=1", 11}));

// Positions are those of the furthest failure, which can lie well past the cursor: for
// "sip:alice@" the error is at 10, the end of the text. A missing ":" after "sips" is still
// reported at 0, under the name of the scheme.
TEST(SipUriRule, FailsWithTheExpectedNames) {
    struct Case {
        QByteArray text;
        qint64 position;
        const char* message;
    } cases[] = {
        {"XYZ", 0, "Expected uri_scheme but found 'X'"},
        {"tel:123", 0, "Expected uri_scheme but found 't'"},
        {"", 0, "Expected uri_scheme but found end of file"},
        {"sips", 0, "Expected uri_scheme but found 's'"},
        {"sip:", 4, "Unexpected end of file"},
        {"sip:alice@", 10, "Unexpected end of file"},
        {"sip:alice@<pbx>", 10, "Unexpected '<'"},
    };
    // The same text goes three ways, since each reports failure in its own form: the parser by
    // `success` and `errors()`, `Grammar::parseBytes` by throwing, and `URI::parse` by an empty
    // result.
    for (const auto& c : cases) {
        GrammarParser p;
        Value v = p.parseBytes(c.text, QStringLiteral("SIP_URI"));
        ASSERT_FALSE(p.success) << c.text.toStdString();
        EXPECT_TRUE(v.isNone());
        // A failed rule gives back what it had read, so the cursor returns to the start even when
        // the error lies further on.
        EXPECT_EQ(p.cursor(), 0);
        const auto errors = p.errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].position, c.position) << c.text.toStdString();
        EXPECT_EQ(errors[0].message, QString::fromLatin1(c.message)) << c.text.toStdString();
        EXPECT_THROW(Grammar::parseBytes(c.text, QStringLiteral("SIP_URI")), FormatError);
        EXPECT_FALSE(URI::parse(QString::fromUtf8(c.text))) << c.text.toStdString();
    }
}

// Both users are well-formed escapes, so the grammar matches and only decoding fails: the byte FF
// cannot occur in UTF-8, and C3 announces a second byte that never comes. This is an exception of
// its own kind, not a `FormatError` about the syntax.
TEST(SipUriRule, UserThatIsNoUtf8EndsTheParse) {
    EXPECT_THROW(Grammar::parse(QStringLiteral("sip:%FF@pbx"), QStringLiteral("SIP_URI")), Utf8DecodingError);
    EXPECT_THROW(Grammar::parse(QStringLiteral("sip:%C3@pbx"), QStringLiteral("SIP_URI")), Utf8DecodingError);
    // `URI::parse` must turn the decoding error into an empty result. The inner check tests the
    // result, the outer one that nothing is thrown.
    EXPECT_NO_THROW(EXPECT_FALSE(URI::parse(QStringLiteral("sip:%FF@pbx"))));
}

// Once the URI is built, the parts it was made from are removed from the record, so that a later
// URI in the same parse cannot pick them up. The password is the exception and stays.
TEST(SipUriRule, RecordHoldsTheUriAndClearedParts) {
    GrammarParser p;
    p.parse(QStringLiteral("sip:alice:pw@pbx:5060;lr?x=1"), QStringLiteral("SIP_URI"));
    ASSERT_TRUE(p.success);
    const ParsedData& data = *p.parsedData();
    ASSERT_TRUE(data.uri);
    EXPECT_EQ(data.uri->toString(), QStringLiteral("sip:alice@pbx:5060;lr?X=1"));
    EXPECT_FALSE(data.scheme);
    EXPECT_FALSE(data.user);
    EXPECT_FALSE(data.host);
    EXPECT_FALSE(data.host_type);
    EXPECT_FALSE(data.port);
    EXPECT_FALSE(data.uri_params);
    EXPECT_TRUE(data.uri_headers.empty());
    // the password is read but is no part of the URI
    EXPECT_EQ(data.password, QStringLiteral("pw"));
}

// The text is first tried as user and password: "pbx" and then "5060", which is stored at once.
// Only the missing "@" rules that reading out, and the text is read again as host and port.
// Backing up moves the cursor but does not undo the stored password.
TEST(SipUriRule, PasswordKeepsTheDigitsOfAPortThatLookedLikeOne) {
    GrammarParser p;
    p.parse(QStringLiteral("sip:pbx:5060"), QStringLiteral("SIP_URI"));
    EXPECT_EQ(p.parsedData()->password, QStringLiteral("5060"));
    EXPECT_FALSE(p.parsedData()->uri->user());
}

TEST(SipUriRule, InsideAnotherRuleItsValueIsTheListOfItsElements) {
    // Two URIs read in one parse, as a header rule would: each gets only its own
    // headers, and the first keeps its own after the second is built.
    const QByteArray text = "sip:alice@a.example;lr?X=1,sips:b.example";
    // The start rule decides the form of the value. With "Contact" as start rule, `_parse_SIP_URI`
    // returns the list of its six elements, and the URI object is found only in the record.
    GrammarParser p = parserOver(text, "Contact");
    Value first = p._parse_SIP_URI();
    ASSERT_TRUE(p.success);
    ASSERT_TRUE(first.isList());
    const ValueList& elements = first.list();
    ASSERT_EQ(elements.size(), 6u);
    EXPECT_TRUE(elements[0].isNone()); // the scheme goes to the record only
    EXPECT_EQ(elements[1].text(), QStringLiteral(":"));
    EXPECT_EQ(elements[2].text(), QStringLiteral("alice"));
    EXPECT_TRUE(elements[3].isList()); // host and port
    // One parameter was read, ";lr", so the list has one entry.
    EXPECT_EQ(elements[4].list().size(), 1u);
    EXPECT_TRUE(elements[5].isList());
    const auto firstUri = p.parsedData()->uri;
    ASSERT_TRUE(firstUri);
    EXPECT_EQ(firstUri->toString(), QStringLiteral("sip:alice@a.example;lr?X=1"));

    // The rule works from the current cursor, so the comma, which ended the first URI, has to be
    // skipped by hand.
    p._seek(text.indexOf(',') + 1);
    Value second = p._parse_SIP_URI();
    ASSERT_TRUE(p.success);
    // The second URI has no user; its place in the list is kept and holds an empty value, so the
    // positions of the later elements do not shift.
    EXPECT_EQ(second.list()[2], Value());
    const auto secondUri = p.parsedData()->uri;
    // The second URI must be a new object. If the first were reused, `firstUri` would change with
    // it, which the last check would show.
    ASSERT_NE(secondUri, firstUri);
    EXPECT_EQ(secondUri->toString(), QStringLiteral("sips:b.example"));
    EXPECT_EQ(firstUri->toString(), QStringLiteral("sip:alice@a.example;lr?X=1"));
}

TEST(SipUriRule, UnbuildableUriGivesMinusOne) {
    // A host answered from the memo stores nothing, so no URI can be built: the rule
    // still matches, with the value -1, and leaves `uri` alone.
    const QByteArray text = "sip:pbx;lr";
    GrammarParser p = parserOver(text, "SIP_URI");
    // A URI put there beforehand makes it visible whether the rule touches `uri`; with an empty
    // record, "left alone" and "cleared" would look the same.
    const auto earlier = URI::make(QStringLiteral("sip"), std::nullopt, QStringLiteral("earlier"));
    p.parsedData()->uri = earlier;
    // begun twice at the host, hostport is answered from the memo the third time
    for (int i = 0; i < 2; ++i) {
        // Position 4 is the "p" just after "sip:", the very place where SIP_URI will ask for the
        // host. The memo answers for a rule at a position, so calls made anywhere else would not
        // prepare the hit.
        p._seek(4);
        p._parse_hostport();
    }
    // The direct calls leave the cursor behind the host, so it must go back before the whole rule
    // runs. Any host they stored in the record must be gone by the time the URI is built, or the
    // build would succeed.
    p._seek(0);
    Value v = p._parse_SIP_URI();
    EXPECT_TRUE(p.success);
    EXPECT_EQ(v, Value(qint64(-1)));
    // The match itself is complete: all ten characters are taken although no URI came of them, so
    // a caller cannot tell from `success` alone that `uri` is new.
    EXPECT_EQ(p.cursor(), text.size());
    EXPECT_EQ(p.parsedData()->uri, earlier);
    // nothing is cleared either
    EXPECT_EQ(p.parsedData()->scheme, QStringLiteral("sip"));
    // The parameters were read after the host and are still there, because clearing the parts goes
    // with a successful build.
    EXPECT_TRUE(p.parsedData()->uri_params);
}

// The short form ends after host and port: "sip:" takes 4 characters, "alice@" 6 and "pbx:5060" 8,
// so the cursor is at 18, on the ";". Its value is a list of four elements even as the start rule;
// the URI is in the record only.
TEST(SipUriRule, NoParamsFormLeavesTheTailUnread) {
    GrammarParser p;
    Value v = p.parse(QStringLiteral("sip:alice@pbx:5060;lr?x=1"), QStringLiteral("SIP_URI_noparams"));
    ASSERT_TRUE(p.success);
    EXPECT_EQ(p.cursor(), 18);
    ASSERT_TRUE(v.isList());
    EXPECT_EQ(v.list().size(), 4u);
    ASSERT_TRUE(p.parsedData()->uri);
    EXPECT_EQ(p.parsedData()->uri->toString(), QStringLiteral("sip:alice@pbx:5060"));
    EXPECT_FALSE(p.parsedData()->host);
    EXPECT_FALSE(p.parsedData()->port);

    // In a header address without angle brackets, ";tag=1" belongs to the header and not to the
    // URI. `addr_spec` therefore stops at 12, leaving the parameter for the rule that called it.
    GrammarParser q = parserOver("SIPS:bob@pbx;tag=1", "From");
    Value addr = q._parse_addr_spec();
    ASSERT_TRUE(q.success);
    EXPECT_EQ(addr.list().size(), 4u);
    EXPECT_EQ(q.cursor(), 12);
    EXPECT_EQ(q.parsedData()->uri->toString(), QStringLiteral("sips:bob@pbx"));

    GrammarParser r;
    r.parse(QStringLiteral("tel:1"), QStringLiteral("SIP_URI_noparams"));
    ASSERT_FALSE(r.success);
    EXPECT_EQ(r.errors()[0].message, QStringLiteral("Expected uri_scheme but found 't'"));
}

// The earlier texts are chosen to leave something in the record: some fail after storing a user or
// a password, others match a part rule without building a URI. "sip:pbx" has none of these parts,
// so anything extra in the result must come from the earlier run.
TEST(SipUriRule, StartsFromAClearedRecord) {
    // Whatever an earlier run of the same parser left behind (a user whose URI then
    // failed, a port, parameters or headers read on their own) stays out of the URI.
    struct Case {
        const char* text;
        const char* rule;
    } earlier[] = {
        {"sip:alice@[::1", "SIP_URI"},
        {"sip:u:pw@[", "SIP_URI"},
        {"pbx:5060", "hostport"},
        {"+bob@", "userinfo"},
        {";lr;x=1", "uri_parameters"},
        {"?a=1", "headers"},
        {"sip:alice@[::1", "SIP_URI_noparams"},
    };
    for (const char* rule : {"SIP_URI", "SIP_URI_noparams"}) {
        for (const auto& e : earlier) {
            // A new parser for each pair keeps the leftovers of one case from hiding or causing a
            // failure in the next. The seven earlier runs and two rules make fourteen pairs.
            GrammarParser p;
            // The outcome is not checked, as some of these texts are meant to fail; only what they
            // leave behind matters.
            p.parse(QString::fromLatin1(e.text), QString::fromLatin1(e.rule));
            p.parse(QStringLiteral("sip:pbx"), QString::fromLatin1(rule));
            ASSERT_TRUE(p.success);
            ASSERT_TRUE(p.parsedData()->uri) << e.text << " then " << rule;
            EXPECT_EQ(p.parsedData()->uri->toString(), QStringLiteral("sip:pbx"))
                << e.text << " then " << rule;
            // "sip:pbx" has no ":" after the host, so it cannot set a password itself. One found
            // here could only be the "pw" of "sip:u:pw@[".
            EXPECT_FALSE(p.parsedData()->password) << e.text << " then " << rule;
        }
    }
}

// Compares what a rule returns with what it stores. Decoding happens in `userinfo`: it turns "%61"
// into "a", whereas `user` on its own returns the matched pieces with "%62" untouched, and a
// password keeps its escapes in both places.
TEST(SipUriPartRules, ValuesAndRecord) {
    GrammarParser p;
    EXPECT_EQ(p.parse(QStringLiteral("+%61b@"), QStringLiteral("userinfo")).text(), QStringLiteral("+ab"));
    EXPECT_EQ(p.parsedData()->user, QStringLiteral("+ab"));
    EXPECT_EQ(p.parse(QStringLiteral("a%62;c"), QStringLiteral("user")),
              Value(ValueList{Value("a"), Value("%62"), Value(";"), Value("c")}));
    EXPECT_EQ(p.parse(QStringLiteral("s%41$&+,=:x"), QStringLiteral("password")).text(),
              QStringLiteral("s%41$&+,="));
    EXPECT_EQ(p.parsedData()->password, QStringLiteral("s%41$&+,="));
    // A password may be empty. The rule then matches without taking a character, so `success` has
    // to be checked separately: the empty text alone would not tell a match from a failure.
    EXPECT_EQ(p.parse(QStringLiteral("@"), QStringLiteral("password")).text(), QString());
    EXPECT_TRUE(p.success);
    // The optional must be set and hold an empty text; an unset one would not compare equal to a
    // QString.
    EXPECT_EQ(p.parsedData()->password, QString());
    // The scheme rules return no value even when they match. Their result is the lower-cased name
    // in the record.
    EXPECT_TRUE(p.parse(QStringLiteral("SIPS"), QStringLiteral("uri_scheme")).isNone());
    EXPECT_TRUE(p.success);
    EXPECT_EQ(p.parsedData()->scheme, QStringLiteral("sips"));
    p.parse(QStringLiteral("Sip"), QStringLiteral("uri_scheme_sip"));
    EXPECT_EQ(p.parsedData()->scheme, QStringLiteral("sip"));
    EXPECT_EQ(p.parse(QStringLiteral(";"), QStringLiteral("user_unreserved")).text(), QStringLiteral(";"));

    Value hostport = p.parse(QStringLiteral("PBX:5"), QStringLiteral("hostport"));
    ASSERT_TRUE(p.success);
    ASSERT_EQ(hostport.list().size(), 2u);
    EXPECT_EQ(hostport.list()[0].map().get(QStringLiteral("host"))->text(), QStringLiteral("pbx"));
    // The second entry of the port pair is empty because the number goes to the record; without a
    // ":" the whole element is empty instead of a pair.
    EXPECT_EQ(hostport.list()[1], Value(ValueList{Value(":"), Value()}));
    EXPECT_EQ(p.parsedData()->port, 5);
    EXPECT_TRUE(p.parse(QStringLiteral("pbx"), QStringLiteral("hostport")).list()[1].isNone());
}

// The last case has twenty nines, more than a signed 64-bit number can hold. Reading stops after
// five, so the value is 99999 and the cursor is at 5. Empty input and "x" match with nothing
// consumed, which is why `success` is expected in each row.
TEST(SipUriPartRules, PortTakesAtMostFiveDigits) {
    // Five digits cannot overflow, however long the run: the rest is left unread,
    // and no digit at all is port 0.
    struct Case {
        const char* text;
        qint64 consumed;
        qint64 port;
    } cases[] = {{"", 0, 0},      {"x", 0, 0},         {"0", 1, 0},
                 {"00000", 5, 0}, {"99999", 5, 99999}, {"99999999999999999999", 5, 99999}};
    for (const auto& c : cases) {
        GrammarParser p;
        Value v = p.parse(QString::fromLatin1(c.text), QStringLiteral("port"));
        ASSERT_TRUE(p.success) << c.text;
        EXPECT_TRUE(v.isNone());
        EXPECT_EQ(p.cursor(), c.consumed) << c.text;
        EXPECT_EQ(p.parsedData()->port, c.port) << c.text;
    }
}

// Each row gives the rule, the text, the error position and the message. In "%4x" the "%" and the
// "4" are accepted, so the error is at 2, where the second hex digit should be. "alice" without
// its "@" is reported at 0, the start of `userinfo`, not at the end of the text.
TEST(SipUriPartRules, FailuresOfThePartRules) {
    const FailureCase cases[] = {
        // a lone "+" is no user part
        {"userinfo", "+@", 0, "Expected '%', alphanum, mark, user_unreserved but found '+'"},
        {"userinfo", "alice", 0, "Expected '%', alphanum, mark, user_unreserved but found 'a'"},
        {"user", "@", 0, "Expected '%', alphanum, mark, user_unreserved but found '@'"},
        {"user", "%4x", 2, "Expected '%' but found 'x'"},
        {"user_unreserved", "a", 0, "Expected user_unreserved but found 'a'"},
        // inside the token uri_scheme only its alias is recorded; on their own the
        // scheme rules report their literals
        {"uri_scheme", "sup", 0, "Expected uri_scheme but found 's'"},
        {"uri_scheme_sips", "sip", 0, "Expected sips but found 's'"},
        {"uri_scheme_sip", "x", 0, "Expected sip but found 'x'"},
        {"hostport", "<", 0, "Unexpected '<'"},
    };
    for (const auto& c : cases)
        expectFailure(c);
}

// The refused texts are of two kinds: some begin with a valid URI and have something left over,
// such as "sip:pbx?a", and some do not match from the start, such as "<sip:pbx>". The accepted one
// shows that the user keeps its case while host and parameter value are lower-cased.
TEST(UriParse, WholeTextOnly) {
    const auto uri = URI::parse(QStringLiteral("SIPS:Bob@PBX:5061;transport=TLS"));
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->toString(), QStringLiteral("sips:Bob@pbx:5061;transport=tls"));
    for (const char* text :
         {"sip:a@1.2.3.256", "sip:alice@pbx ", "sip:pbx;;lr", "sip:pbx?a", "<sip:pbx>", "tel:1", "", "sip:"})
        EXPECT_FALSE(URI::parse(QString::fromLatin1(text))) << text;
}

// ---- the RFC 5118 IPv6 torture messages ----

namespace {

// The fixture directory is a macro that must expand to a string literal, since it is joined to the
// path at compile time. A file that cannot be opened gives an empty array, which the test reports
// as a missing fixture.
QByteArray readFixture(const char* name) {
    QFile file(QStringLiteral(CALVORO_FIXTURES_DIR "/sip-torture/") + QString::fromLatin1(name) +
               QStringLiteral(".sip"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The Request-URI (the second word of the first line), then the addresses in angle
// brackets of the To, From and Contact headers, in message order.
QStringList urisOf(const QByteArray& message) {
    const QString text = QString::fromUtf8(message);
    // Only the part before the first blank line is searched, so lines of the message body cannot
    // be taken for headers. Without a blank line the index is -1, and `left` then returns the
    // whole text.
    const qsizetype headEnd = text.indexOf(QStringLiteral("\r\n\r\n"));
    const QStringList lines = text.left(headEnd).split(QStringLiteral("\r\n"));
    // `value()` returns an empty string when the index is out of range, so a short first line
    // gives an empty URI here and a mismatch in the test, not an assertion inside Qt.
    QStringList uris{lines.value(0).split(QLatin1Char(' ')).value(1)};
    // Static, so the pattern is compiled once for the whole run. The greedy ".*" moves to the last
    // "<...>" of a line, so a header contributes one address at most, and one without angle
    // brackets contributes none.
    static const QRegularExpression addressHeader(QStringLiteral("^(To|From|Contact)\\s*:.*<([^>]*)>"),
                                                  QRegularExpression::CaseInsensitiveOption);
    for (const QString& line : lines.mid(1)) {
        const auto match = addressHeader.match(line);
        if (match.hasMatch()) uris << match.captured(2);
    }
    return uris;
}

enum class UriOutcome {
    Uri,    // the whole text is one SIP URI
    Prefix, // only a beginning is: SIP_URI matches it, URI::parse refuses the text
    Fails,  // SIP_URI does not match at all
};

// What an outcome does not use is filler: `position` is not read for Uri, and `user`, `host` and
// `port` are not read for Fails.
struct Expected {
    const char* text;
    UriOutcome outcome;
    const char* user;
    const char* host;
    qint64 port;     // -1: none
    qint64 position; // Prefix: where the match ends; Fails: where the error is
};

// The list must name each address that `urisOf` finds, in the same order, because entries are
// matched by index.
struct TortureCase {
    const char* file;
    std::vector<Expected> uris;
};

std::ostream& operator<<(std::ostream& os, const TortureCase& c) {
    return os << c.file;
}

} // namespace

class Rfc5118Uris : public ::testing::TestWithParam<TortureCase> {};

TEST_P(Rfc5118Uris, ParseAsTheGrammarSays) {
    const TortureCase& c = GetParam();
    const QByteArray message = readFixture(c.file);
    ASSERT_FALSE(message.isEmpty()) << "missing fixture " << c.file;
    const QStringList uris = urisOf(message);
    // Checked before the loop, because the loop runs over the expected list and indexes the found
    // one with the same number.
    ASSERT_EQ(uris.size(), qsizetype(c.uris.size())) << uris.join(QLatin1Char(' ')).toStdString();

    for (std::size_t i = 0; i < c.uris.size(); ++i) {
        const Expected& e = c.uris[i];
        const QString text = uris[qsizetype(i)];
        // Compares the fixture with the table first, so an edited message shows up as such and not
        // as a parser failure.
        ASSERT_EQ(text, QString::fromLatin1(e.text));
        // Adds the URI to the failure messages of the checks below, which otherwise would not tell
        // which turn of the loop they belong to.
        SCOPED_TRACE(e.text);

        GrammarParser p;
        Value v = p.parse(text, QStringLiteral("SIP_URI"));
        const auto parsed = URI::parse(text);
        if (e.outcome == UriOutcome::Fails) {
            EXPECT_FALSE(p.success);
            ASSERT_EQ(p.errors().size(), 1u);
            EXPECT_EQ(p.errors()[0].position, e.position);
            EXPECT_FALSE(parsed);
            // No URI was built, so the checks on its parts must be skipped.
            continue;
        }
        ASSERT_TRUE(p.success);
        ASSERT_TRUE(v.isURI());
        EXPECT_EQ(p.cursor(), e.outcome == UriOutcome::Uri ? text.size() : e.position);
        const URI& uri = *v.uri();
        EXPECT_EQ(uri.scheme(), QStringLiteral("sip"));
        EXPECT_EQ(uri.user(), e.user ? std::optional<QString>(QString::fromLatin1(e.user)) : std::nullopt);
        EXPECT_EQ(uri.host(), QString::fromLatin1(e.host));
        EXPECT_EQ(uri.port(), e.port < 0 ? std::nullopt : std::optional<qint64>(e.port));
        if (e.outcome == UriOutcome::Uri) {
            ASSERT_TRUE(parsed);
            // Lower-casing the text works as the expected form only because the users in these
            // messages are lower case. "sip:Bob@pbx" would come back unchanged, since the user
            // keeps its case, and would differ from "sip:bob@pbx".
            EXPECT_EQ(parsed->toString(), text.toLower());
        } else {
            EXPECT_FALSE(parsed);
        }
    }
}

// Two positions worked out: in "sip:2001:db8::10" the scheme takes 4 characters, the host "2001"
// ends at 8 and the ":" at 9, where the match stops with port 0. In the three-colon text the
// bracket is at 9 and "2001:db8::" fills 10 to 19, so the error is at 20.
INSTANTIATE_TEST_SUITE_P(
    Messages, Rfc5118Uris,
    ::testing::Values(
        TortureCase{"ipv6-good",
                    {{"sip:[2001:db8::10]", UriOutcome::Uri, nullptr, "[2001:db8::10]", -1, 0},
                     {"sip:caller@[2001:db8::1]", UriOutcome::Uri, "caller", "[2001:db8::1]", -1, 0}}},
        // without brackets the address is no host: "2001" is a host token, the ":"
        // starts an empty port, and "db8::10" is left over
        TortureCase{"ipv6-bad",
                    {{"sip:2001:db8::10", UriOutcome::Prefix, nullptr, "2001", 0, 9},
                     {"sip:caller@[2001:db8::1]", UriOutcome::Uri, "caller", "[2001:db8::1]", -1, 0}}},
        // everything inside the brackets is the address, so there is no port
        TortureCase{"port-ambiguous",
                    {{"sip:[2001:db8::10:5070]", UriOutcome::Uri, nullptr, "[2001:db8::10:5070]", -1, 0},
                     {"sip:caller@[2001:db8::1]", UriOutcome::Uri, "caller", "[2001:db8::1]", -1, 0}}},
        TortureCase{"port-unambiguous",
                    {{"sip:[2001:db8::10]:5070", UriOutcome::Uri, nullptr, "[2001:db8::10]", 5070, 0},
                     {"sip:caller@[2001:db8::1]", UriOutcome::Uri, "caller", "[2001:db8::1]", -1, 0}}},
        TortureCase{"via-received-param-with-delim",
                    {{"sip:[2001:db8::10]", UriOutcome::Uri, nullptr, "[2001:db8::10]", -1, 0}}},
        TortureCase{"via-received-param-no-delim",
                    {{"sip:[2001:db8::10]", UriOutcome::Uri, nullptr, "[2001:db8::10]", -1, 0},
                     {"sip:caller@[2001:db8::9:1]", UriOutcome::Uri, "caller", "[2001:db8::9:1]", -1, 0}}},
        TortureCase{"ipv6-in-sdp",
                    {{"sip:user@[2001:db8::10]", UriOutcome::Uri, "user", "[2001:db8::10]", -1, 0},
                     {"sip:caller@[2001:db8::20]", UriOutcome::Uri, "caller", "[2001:db8::20]", -1, 0}}},
        TortureCase{"mult-ip-in-header",
                    {{"sip:user@host.example.net", UriOutcome::Uri, "user", "host.example.net", -1, 0}}},
        TortureCase{"mult-ip-in-sdp",
                    {{"sip:user@[2001:db8::10]", UriOutcome::Uri, "user", "[2001:db8::10]", -1, 0},
                     {"sip:caller@[2001:db8::9:1]", UriOutcome::Uri, "caller", "[2001:db8::9:1]", -1, 0}}},
        TortureCase{"ipv4-mapped-ipv6",
                    {{"sip:user@example.com", UriOutcome::Uri, "user", "example.com", -1, 0},
                     {"sip:ted@[::ffff:192.0.2.2]", UriOutcome::Uri, "ted", "[::ffff:192.0.2.2]", -1, 0}}},
        // "2001:db8::" is an address, but then the bracket must close where the
        // third colon stands
        TortureCase{"ipv6-bug-abnf-3-colons",
                    {{"sip:user@[2001:db8:::192.0.2.1]", UriOutcome::Fails, nullptr, nullptr, -1, 20}}},
        TortureCase{
            "ipv6-correct-abnf-2-colons",
            {{"sip:user@[2001:db8::192.0.2.1]", UriOutcome::Uri, "user", "[2001:db8::192.0.2.1]", -1, 0}}}));
