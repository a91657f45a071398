#include "base/errors.h"
#include "sip/grammar/grammar.h"
#include "sip/grammar/grammar_parser.h"
#include "sip/grammar/name_addr_header.h"
#include "sip/grammar/uri.h"
#include "support/grammar_support.h"
#include "support/text_case.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace calvoro;
using namespace calvoro::sip;
using calvoro::sip::testing::orNull;
using calvoro::sip::testing::paramsOf;

namespace {

constexpr const char* kNull = nullptr;

std::string orNull(const char* text) {
    return text ? text : "<null>";
}

using calvoro::testing::u8;

// ---- From, To and Refer-To ----

struct AddressCase {
    const char* rule;
    const char* text;
    const char* display; // kNull: no display name
    const char* uri;     // the URI's text form
    const char* params;  // the header's parameters, in order
    qint64 consumed;     // where reading stops; -1: the whole text
};

std::ostream& operator<<(std::ostream& os, const AddressCase& c) {
    return os << c.rule << " \"" << c.text << '"';
}

class AddressHeader : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressHeader, BuildsTheHeaderFromDisplayNameUriAndParameters) {
    const AddressCase& c = GetParam();
    GrammarParser p;
    const Value v = p.parse(u8(c.text), u8(c.rule));
    ASSERT_TRUE(p.success);
    ASSERT_TRUE(v.isNameAddr()) << v.debugString().toStdString();
    const NameAddrHeader& header = *v.nameAddr();
    EXPECT_EQ(orNull(header.display_name()), orNull(c.display));
    EXPECT_EQ(header.uri()->toString().toStdString(), c.uri);
    EXPECT_EQ(paramsOf(header), c.params);
    EXPECT_EQ(p.cursor(), c.consumed < 0 ? qint64(QByteArray(c.text).size()) : c.consumed);
}

INSTANTIATE_TEST_SUITE_P(
    DisplayNames, AddressHeader,
    ::testing::Values(
        // unquoted words are joined by one space, whatever separated them
        AddressCase{"From", "Alice   Smith <sip:alice@example.com>", "Alice Smith", "sip:alice@example.com",
                    "", -1},
        AddressCase{"From", "Alice\t \r\n Smith <sip:alice@example.com>", "Alice Smith",
                    "sip:alice@example.com", "", -1},
        AddressCase{"From", "  Alice <sip:alice@example.com>", "Alice", "sip:alice@example.com", "", -1},
        // quoted: the text between the quotes, blanks kept, escape pairs resolved
        AddressCase{"From", "\"Alice   Smith\" <sip:alice@example.com>", "Alice   Smith",
                    "sip:alice@example.com", "", -1},
        AddressCase{"To", "\"A \\\"B\\\" \\\\ C\" <sip:a@example.com>", "A \"B\" \\ C", "sip:a@example.com",
                    "", -1},
        AddressCase{"To", "\"Zo\xC3\xAB \xC3\x9Cnal \xE2\x98\x8E\"<sip:zoe@example.com>",
                    "Zo\xC3\xAB \xC3\x9Cnal \xE2\x98\x8E", "sip:zoe@example.com", "", -1},
        AddressCase{"To", "\"\" <sip:a@example.com>", "", "sip:a@example.com", "", -1},
        // a name that looks like a scheme is a name when no colon follows
        AddressCase{"From", "sip <sip:a@example.com>", "sip", "sip:a@example.com", "", -1},
        AddressCase{"To", "<sip:bob@example.com>", kNull, "sip:bob@example.com", "", -1}));

INSTANTIATE_TEST_SUITE_P(
    UriAndParameters, AddressHeader,
    ::testing::Values(
        // a bare URI has no parameters of its own: what follows belongs to the header
        AddressCase{"From", "sip:alice@example.com;tag=88sja8x", kNull, "sip:alice@example.com",
                    "tag=88sja8x", -1},
        AddressCase{"From", "sip:alice@example.com;transport=tcp", kNull, "sip:alice@example.com",
                    "transport=tcp", -1},
        AddressCase{"From", "<sip:alice@example.com;transport=tcp>;tag=1", kNull,
                    "sip:alice@example.com;transport=tcp", "tag=1", -1},
        // the tag goes last; the name of tag in any case
        AddressCase{"From", "<sip:a@example.com>;tag=1;x=2", kNull, "sip:a@example.com", "x=2;tag=1", -1},
        AddressCase{"To", "<sip:a@example.com>;Tag=1;x=2", kNull, "sip:a@example.com", "x=2;tag=1", -1},
        AddressCase{"To", "<sip:a@example.com>;TAG=1;tag=2", kNull, "sip:a@example.com", "tag=2", -1},
        // a tag without a value is a parameter like any other
        AddressCase{"To", "<sip:bob@example.com>;tag", kNull, "sip:bob@example.com", "tag", -1},
        // names are lower-cased, values keep their case
        AddressCase{"From", "<sip:a@example.com>;lr;LR;X=AbC", kNull, "sip:a@example.com", "lr;x=AbC", -1},
        AddressCase{"From", "<sip:a@example.com> ; x = 1 ;y", kNull, "sip:a@example.com", "x=1;y", -1},
        // values as written: quoted strings with their quotes, IPv6 references with brackets
        AddressCase{"From",
                    "<sip:a@example.com>;+sip.instance=\"<urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6>\"",
                    kNull, "sip:a@example.com",
                    "+sip.instance=\"<urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6>\"", -1},
        AddressCase{"From", "<sip:a@example.com>;maddr=[2001:db8::1]", kNull, "sip:a@example.com",
                    "maddr=[2001:db8::1]", -1},
        AddressCase{"From", "<sip:a@example.com>;x=\"a \\\" b\"", kNull, "sip:a@example.com",
                    "x=\"a \\\" b\"", -1},
        // the scheme in capitals, bare or in brackets
        AddressCase{"From", "SIP:alice@EXAMPLE.com;tag=x", kNull, "sip:alice@example.com", "tag=x", -1},
        AddressCase{"To", "<SIPS:alice@example.com>", kNull, "sips:alice@example.com", "", -1},
        // the rest of the text is ignored
        AddressCase{"From", "<sip:a@example.com>;tag=1 and more", kNull, "sip:a@example.com", "tag=1", 25},
        AddressCase{"To", "sip:a@example.com;tag=1;", kNull, "sip:a@example.com", "tag=1", 23},
        // Refer-To reads tag as an ordinary parameter, in its place
        AddressCase{"Refer_To", "<sip:c@example.com?Replaces=abc%40h%3Bto-tag%3D1>;tag=1;x", kNull,
                    "sip:c@example.com?Replaces=abc%40h%3Bto-tag%3D1", "tag=1;x", -1},
        AddressCase{"Refer_To", "sip:c@example.com;method=INVITE", kNull, "sip:c@example.com",
                    "method=INVITE", -1},
        // of several display names the last one counts; the URI must be in brackets
        AddressCase{"Name_Addr_Header", "Bob \"Robert\" <sip:b@example.com>;x=1", "Robert",
                    "sip:b@example.com", "x=1", -1}));

struct RejectCase {
    const char* rule;
    const char* text;
};

std::ostream& operator<<(std::ostream& os, const RejectCase& c) {
    return os << c.rule << " \"" << c.text << '"';
}

class AddressHeaderRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(AddressHeaderRejects, RaisesTheFormatError) {
    const RejectCase& c = GetParam();
    EXPECT_THROW(Grammar::parse(u8(c.text), u8(c.rule)), FormatError);
}

INSTANTIATE_TEST_SUITE_P(All, AddressHeaderRejects,
                         ::testing::Values(
                             // an unquoted display name holds token characters only
                             RejectCase{"From", "Zo\xC3\xAB <sip:zoe@example.com>"},
                             RejectCase{"To", "a@b <sip:x@example.com>"},
                             RejectCase{"From", "a,b <sip:x@example.com>"},
                             // a display name before a bare URI
                             RejectCase{"Refer_To", "\"Carol\" sip:c@example.com"},
                             // no closing bracket, no host, another scheme, nothing at all
                             RejectCase{"From", "<sip:a@example.com"}, RejectCase{"From", "sip:"},
                             RejectCase{"To", "tel:+15551234"}, RejectCase{"To", ""},
                             RejectCase{"From", "\"unterminated <sip:a@example.com>"},
                             RejectCase{"Name_Addr_Header", "sip:b@example.com"}));

TEST(AddressHeaderRecord, BranchParameterInAnyCaseSetsTheBranchField) {
    GrammarParser p;
    const Value v = p.parse(u8("<sip:a@example.com>;BRANCH=z9hG4bKabc"), u8("From"));
    ASSERT_TRUE(v.isNameAddr());
    EXPECT_EQ(paramsOf(*v.nameAddr()), "branch=z9hG4bKabc");
    EXPECT_EQ(orNull(p.parsedData()->branch), "z9hG4bKabc");

    // a branch without a value empties the field
    GrammarParser bare;
    bare._parsedData->branch = QStringLiteral("earlier");
    bare.parse(u8("<sip:a@example.com>;branch"), u8("To"));
    EXPECT_FALSE(bare.parsedData()->branch.has_value());
}

TEST(AddressHeaderRecord, TagFieldHoldsTheLastTagRead) {
    GrammarParser p;
    p.parse(u8("<sip:a@example.com>;tag=1;x=2"), u8("To"));
    EXPECT_EQ(orNull(p.parsedData()->tag), "1");

    // with no tag parameter the header has none, and the field stays null
    GrammarParser none;
    const Value v = none.parse(u8("<sip:bob@example.com>;x"), u8("To"));
    EXPECT_FALSE(v.nameAddr()->hasParam(QStringLiteral("tag")));
    EXPECT_FALSE(none.parsedData()->tag.has_value());
}

// A URI rule that matched but could not build its URI leaves no URI behind: the
// header cannot be built, and the rule says so with -1 rather than with a header
// that has no address. The one way to get there is a host answered from the memo,
// which does not store the host again; running the host rule twice more at the
// host's position before the header's own run produces exactly that.
TEST(AddressHeaderRecord, UriThatCouldNotBeBuiltGivesMinusOne) {
    for (const char* rule : {"From", "To", "Refer_To"}) {
        GrammarParser p;
        ASSERT_TRUE(p.parse(u8("sip:example.com;tag=1"), u8(rule)).isNameAddr()) << rule;
        p._seek(4);
        p._parse_host();
        p._parsedData->uri.reset();
        p._seek(0);
        const Value v = rule == std::string("From") ? p._parse_From()
                        : rule == std::string("To") ? p._parse_To()
                                                    : p._parse_Refer_To();
        EXPECT_TRUE(p.success) << rule;
        ASSERT_TRUE(v.isInt()) << rule << ": " << v.debugString().toStdString();
        EXPECT_EQ(v.toInt(), -1) << rule;
    }
}

// ---- parameter rules on their own ----

struct ValueCase {
    const char* rule;
    const char* text;
    const char* value; // the text returned; kNull: the rule fails
};

std::ostream& operator<<(std::ostream& os, const ValueCase& c) {
    return os << c.rule << " \"" << c.text << '"';
}

class ParameterValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ParameterValue, ReturnsTheTextAsWritten) {
    const ValueCase& c = GetParam();
    if (!c.value) {
        EXPECT_THROW(Grammar::parse(u8(c.text), u8(c.rule)), FormatError);
        return;
    }
    const Value v = Grammar::parse(u8(c.text), u8(c.rule));
    ASSERT_TRUE(v.isText()) << v.debugString().toStdString();
    EXPECT_EQ(v.text().toStdString(), c.value);
}

INSTANTIATE_TEST_SUITE_P(All, ParameterValue,
                         ::testing::Values(ValueCase{"gen_value", "abc.def", "abc.def"},
                                           ValueCase{"gen_value", ".5x", ".5x"},
                                           ValueCase{"gen_value", "[2001:db8::1];x", "[2001:db8::1]"},
                                           ValueCase{"gen_value", "\"a\\\"b\" rest", "\"a\\\"b\""},
                                           ValueCase{"gen_value", "@", kNull},
                                           ValueCase{"display_name", " Bob  Lee  <", "Bob Lee"},
                                           ValueCase{"display_name", "\"Bob\"  <", "Bob"},
                                           ValueCase{"display_name", "<", kNull}));

struct NumberCase {
    const char* text;
    qint64 value; // -1: the rule fails
    qint64 consumed;
};

std::ostream& operator<<(std::ostream& os, const NumberCase& c) {
    return os << '"' << c.text << '"';
}

class DeltaSeconds : public ::testing::TestWithParam<NumberCase> {};

TEST_P(DeltaSeconds, ReadsTheDigitsAsAnInteger) {
    const NumberCase& c = GetParam();
    GrammarParser p;
    const Value v = p.parse(u8(c.text), u8("delta_seconds"));
    if (c.value < 0) {
        EXPECT_FALSE(p.success);
        EXPECT_EQ(p.cursor(), 0);
        return;
    }
    ASSERT_TRUE(p.success);
    EXPECT_EQ(v.toInt(), c.value);
    EXPECT_EQ(p.cursor(), c.consumed);
}

INSTANTIATE_TEST_SUITE_P(All, DeltaSeconds,
                         ::testing::Values(NumberCase{"0003600", 3600, 7}, NumberCase{"0", 0, 1},
                                           NumberCase{"12ab", 12, 2},
                                           NumberCase{"9223372036854775807", 9223372036854775807LL, 19},
                                           // beyond 64 signed bits the number is not read at all
                                           NumberCase{"9223372036854775808", -1, 0},
                                           NumberCase{"00000000000000000000000000001", 1, 29},
                                           NumberCase{"x1", -1, 0}, NumberCase{"", -1, 0},
                                           NumberCase{" 1", -1, 0}));

// ---- Contact ----

struct ContactValue {
    const char* raw;
    const char* display;
    const char* uri;
    const char* params;
};

struct ContactCase {
    const char* text;
    std::vector<ContactValue> values;
    qint64 consumed; // -1: the whole text
};

std::ostream& operator<<(std::ostream& os, const ContactCase& c) {
    return os << '"' << c.text << '"';
}

class ContactHeader : public ::testing::TestWithParam<ContactCase> {};

TEST_P(ContactHeader, GivesOneRawTextAndHeaderPerValue) {
    const ContactCase& c = GetParam();
    GrammarParser p;
    const Value v = p.parse(u8(c.text), u8("Contact"));
    ASSERT_TRUE(p.success);
    ASSERT_TRUE(v.isList()) << v.debugString().toStdString();
    const ValueList& entries = v.list();
    ASSERT_EQ(entries.size(), c.values.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        const ValueMap& entry = entries[i].map();
        ASSERT_EQ(entry.size(), 2u);
        EXPECT_EQ(entry.begin()->first, QStringLiteral("raw"));
        EXPECT_EQ(entry.get(QStringLiteral("raw"))->text().toStdString(), c.values[i].raw);
        const Value& parsed = *entry.get(QStringLiteral("parsed"));
        ASSERT_TRUE(parsed.isNameAddr());
        EXPECT_EQ(orNull(parsed.nameAddr()->display_name()), orNull(c.values[i].display));
        EXPECT_EQ(parsed.nameAddr()->uri()->toString().toStdString(), c.values[i].uri);
        EXPECT_EQ(paramsOf(*parsed.nameAddr()), c.values[i].params);
    }
    EXPECT_EQ(p.cursor(), c.consumed < 0 ? qint64(QByteArray(c.text).size()) : c.consumed);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ContactHeader,
    ::testing::Values(
        ContactCase{"*", {}, -1}, ContactCase{" * ", {}, -1},
        // the raw text of a value ending with ">" takes the blanks after it
        ContactCase{
            "\"Alice\" <sip:alice@a.example.com>;expires=60 , <sip:bob@b.example.com> , sip:c@example.com",
            {{"\"Alice\" <sip:alice@a.example.com>;expires=60", "Alice", "sip:alice@a.example.com",
              "expires=60"},
             {"<sip:bob@b.example.com> ", kNull, "sip:bob@b.example.com", ""},
             {"sip:c@example.com", kNull, "sip:c@example.com", ""}},
            -1},
        // a later value starts without the display name and parameters of the one before
        ContactCase{"Alice <sip:a@example.com>;x=1,sip:b@example.com;y",
                    {{"Alice <sip:a@example.com>;x=1", "Alice", "sip:a@example.com", "x=1"},
                     {"sip:b@example.com;y", kNull, "sip:b@example.com", "y"}},
                    -1},
        // a value that does not match ends the list at the comma before it
        ContactCase{
            "<sip:a@example.com>, junk", {{"<sip:a@example.com>", kNull, "sip:a@example.com", ""}}, 19}));

// One value with parameters: how q and expires come out in the header.
struct ContactParamCase {
    const char* params; // as written after the URI
    const char* stored; // the header's parameters
    int unread;         // bytes left at the end of the text
};

std::ostream& operator<<(std::ostream& os, const ContactParamCase& c) {
    return os << '"' << c.params << '"';
}

class ContactParameters : public ::testing::TestWithParam<ContactParamCase> {};

TEST_P(ContactParameters, KeepTheTextOfQAndExpiresInTheHeader) {
    const ContactParamCase& c = GetParam();
    const QString text = u8("<sip:a@example.com>") + u8(c.params);
    GrammarParser p;
    const Value v = p.parse(text, u8("Contact"));
    ASSERT_TRUE(p.success);
    ASSERT_EQ(v.list().size(), 1u);
    const ValueMap& entry = v.list()[0].map();
    EXPECT_EQ(entry.get(QStringLiteral("raw"))->text(), text.left(text.size() - c.unread));
    EXPECT_EQ(paramsOf(*entry.get(QStringLiteral("parsed"))->nameAddr()), c.stored);
    EXPECT_EQ(p.cursor(), text.size() - c.unread);
}

INSTANTIATE_TEST_SUITE_P(
    All, ContactParameters,
    ::testing::Values(ContactParamCase{";expires=3600", "expires=3600", 0},
                      ContactParamCase{";Expires=3600", "expires=3600", 0},
                      ContactParamCase{";EXPIRES = 0060", "expires=60", 0},
                      ContactParamCase{";expires=soon", "expires=soon", 0},
                      // too large for an integer: kept as written rather than turned into 0
                      ContactParamCase{";expires=99999999999999999999", "expires=99999999999999999999", 0},
                      ContactParamCase{";q=0.7", "q=0.7", 0}, ContactParamCase{";q=0.500", "q=0.5", 0},
                      // a number always written with a fraction
                      ContactParamCase{";q=0", "q=0.0", 0}, ContactParamCase{";q=0.", "q=0.0", 0},
                      // not a qvalue (from 1 up, or a capital Q): kept as written
                      ContactParamCase{";q=1", "q=1", 0}, ContactParamCase{";q=1.0", "q=1.0", 0},
                      ContactParamCase{";Q=0.50", "q=0.50", 0},
                      // three decimals at most: the rest of the text is left unread
                      ContactParamCase{";q=0.7777;x", "q=0.777", 3},
                      ContactParamCase{";q=0.5;expires=10;+sip.ice;x=\"y\"",
                                       "q=0.5;expires=10;+sip.ice;x=\"y\"", 0}));

TEST(ContactRecord, EmptiesUriDisplayNameAndParametersAfterEachValue) {
    GrammarParser p;
    p.parse(u8("\"A\" <sip:a@example.com>;q=0.5, <sip:b@example.com>;x"), u8("Contact"));
    ASSERT_TRUE(p.success);
    const ParsedData& data = *p.parsedData();
    EXPECT_EQ(data.header_values.size(), 2u);
    EXPECT_EQ(data.uri, nullptr);
    EXPECT_FALSE(data.display_name.has_value());
    EXPECT_FALSE(data.params.has_value());
}

TEST(ContactRecord, QAndExpiresAreNumbersWhileTheValueIsRead) {
    // c_p_q and c_p_expires on their own leave their numbers in the record
    GrammarParser p;
    p.parse(u8("q=0.25"), u8("c_p_q"));
    ASSERT_TRUE(p.success);
    const Value* qv = p.parsedData()->params->get(QStringLiteral("q"));
    ASSERT_TRUE(qv && qv->isDouble());
    EXPECT_DOUBLE_EQ(qv->toDouble(), 0.25);

    p.parse(u8("Expires=0060"), u8("c_p_expires"));
    ASSERT_TRUE(p.success);
    const Value* ev = p.parsedData()->params->get(QStringLiteral("expires"));
    ASSERT_TRUE(ev && ev->isInt());
    EXPECT_EQ(ev->toInt(), 60);
}

// The Contact that the registrator sends: its parameters must come back in order,
// with the quotes of the instance id, so it can be written back unchanged.
TEST(ContactRecord, RegistrationContactWritesBackUnchanged) {
    const QString text = u8("<sip:abc12345@df7jal23ls0d.invalid;transport=ws>;+sip.ice;reg-id=1;"
                            "+sip.instance=\"<urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6>\";expires=600");
    const Value v = Grammar::parse(text, u8("Contact"));
    ASSERT_EQ(v.list().size(), 1u);
    const ValueMap& entry = v.list()[0].map();
    EXPECT_EQ(entry.get(QStringLiteral("raw"))->text(), text);
    const NameAddrHeader& header = *entry.get(QStringLiteral("parsed"))->nameAddr();
    EXPECT_EQ(header.uri()->toString(), u8("sip:abc12345@df7jal23ls0d.invalid;transport=ws"));
    EXPECT_EQ(header.uri()->getParam(QStringLiteral("transport")), u8("ws"));
    EXPECT_EQ(
        paramsOf(header),
        "+sip.ice;reg-id=1;+sip.instance=\"<urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6>\";expires=600");
    EXPECT_TRUE(header.hasParam(QStringLiteral("+sip.ice")));
    EXPECT_FALSE(header.getParam(QStringLiteral("+sip.ice")).has_value());
    EXPECT_EQ(header.getParam(QStringLiteral("+sip.instance")),
              u8("\"<urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6>\""));
    EXPECT_EQ(header.toString(), text);
}

TEST(ContactRecord, ValueWhoseUriCouldNotBeBuiltMakesTheWholeHeaderMinusOne) {
    // Same construction as for From: the host answered from the memo at the second
    // run of the value leaves the URI unbuilt.
    GrammarParser p;
    ASSERT_TRUE(p.parse(u8("sip:example.com;expires=5"), u8("Contact")).isList());
    p._seek(4);
    p._parse_host();
    p._seek(0);
    const Value v = p._parse_Contact();
    EXPECT_TRUE(p.success);
    ASSERT_TRUE(v.isInt()) << v.debugString().toStdString();
    EXPECT_EQ(v.toInt(), -1);
    ASSERT_EQ(p.parsedData()->header_values.size(), 2u);
    EXPECT_TRUE(p.parsedData()->header_values[1].map().get(QStringLiteral("parsed"))->isNone());
}

TEST(ContactRecord, RejectsWhatIsNoContactValue) {
    for (const char* text : {"", ",<sip:a@example.com>", "Zo\xC3\xAB <sip:a@example.com>", "tel:+1555"})
        EXPECT_THROW(Grammar::parse(u8(text), u8("Contact")), FormatError) << text;
}

// ---- Record-Route and Route ----

TEST(RecordRoute, GivesOneEntryPerValueWithItsUriParameters) {
    const Value v = Grammar::parse(u8("<sip:p1.example.com;lr>,  <sip:p2.example.com;lr;ftag=ab>;x=1"),
                                   u8("Record_Route"));
    ASSERT_EQ(v.list().size(), 2u);
    const ValueMap& first = v.list()[0].map();
    const ValueMap& second = v.list()[1].map();
    EXPECT_EQ(first.get(QStringLiteral("raw"))->text(), u8("<sip:p1.example.com;lr>"));
    EXPECT_EQ(second.get(QStringLiteral("raw"))->text(), u8("<sip:p2.example.com;lr;ftag=ab>;x=1"));
    const NameAddrHeader& h1 = *first.get(QStringLiteral("parsed"))->nameAddr();
    const NameAddrHeader& h2 = *second.get(QStringLiteral("parsed"))->nameAddr();
    EXPECT_EQ(h1.uri()->toString(), u8("sip:p1.example.com;lr"));
    EXPECT_EQ(paramsOf(h1), "");
    EXPECT_EQ(h2.uri()->toString(), u8("sip:p2.example.com;lr;ftag=ab"));
    EXPECT_EQ(paramsOf(h2), "x=1");
}

TEST(RecordRoute, ValuesMustBeInAngleBrackets) {
    EXPECT_THROW(Grammar::parse(u8("sip:p1.example.com;lr"), u8("Record_Route")), FormatError);
    EXPECT_THROW(Grammar::parse(u8("sip:p1.example.com;lr"), u8("Route")), FormatError);
    EXPECT_THROW(Grammar::parse(u8("*"), u8("Record_Route")), FormatError);

    // a bare second value ends the list after the first
    const Value v = Grammar::parse(u8("<sip:p1.example.com;lr>, sip:p2.example.com"), u8("Record_Route"));
    EXPECT_EQ(v.list().size(), 1u);
}

TEST(RouteHeader, MatchesAListOfBracketedValues) {
    GrammarParser p;
    const QString text = u8("\"P\" <sip:p1.example.com;lr>;x ,<sip:p2.example.com>");
    p.parse(text, u8("Route"));
    EXPECT_TRUE(p.success);
    EXPECT_EQ(p.cursor(), text.toUtf8().size());
    EXPECT_TRUE(p.parsedData()->header_values.empty());
}

} // namespace
