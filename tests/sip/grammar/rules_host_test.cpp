/*
 * Runs the host rules of the SIP grammar over short inputs and checks what each match consumes,
 * stores and returns. Table rows name a start rule and the cursor expected after it; the
 * parameterized bodies give a fresh parser to every row, and a row without an expected match must
 * leave the cursor at 0 and the value none. Later tests drive one parser by hand to show which
 * write to the shared result record survives, including after a failure and after a memo answer.
 * The last table pins the position and wording of failures.
 */
#include "sip/grammar/grammar_parser.h"
#include "support/grammar_support.h"
#include "support/text_case.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace calvoro;
using namespace calvoro::sip;
using calvoro::sip::testing::expectFailure;
using calvoro::sip::testing::FailureCase;
using calvoro::sip::testing::parserOver;

namespace {

using calvoro::testing::u8;

// Texts compared as std::string, so that a mismatch prints readably.
std::string str(const QString& text) {
    return text.toStdString();
}
std::string str(const std::optional<QString>& text) {
    return text ? text->toStdString() : "<none>";
}

// The host description a host rule returns: kind first, then the text.
QString description(const char* hostType, const char* host) {
    // Both texts go into one arg() call, which fills the two places in a single pass. With chained
    // calls, a "%" followed by a digit in the first text could be taken for a place marker by the
    // second.
    return QStringLiteral("{\"host_type\": \"%1\", \"host\": \"%2\"}").arg(u8(hostType), u8(host));
}

// ---- the host table ----

struct HostCase {
    // Name of the rule to start from, which need not be "host": a row can enter the grammar at
    // "hostname", "toplabel" or "IPv6reference" to test that piece without the fallbacks around
    // it.
    const char* rule;
    QByteArray input;
    qint64 end;           // cursor after the match; ignored on failure
    const char* hostType; // nullptr: the rule fails
    const char* host;
};

// GoogleTest prints a failing parameter through this operator; without it the report would show
// the raw bytes of the struct instead of the rule and its input.
std::ostream& operator<<(std::ostream& os, const HostCase& c) {
    return os << c.rule << " on \"" << c.input.toStdString() << "\"";
}

class HostRules : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostRules, MatchStoreAndDescribe) {
    const HostCase& c = GetParam();
    GrammarParser p;
    // Each row gets its own parser, so neither the memo nor the record of an earlier row can
    // influence the result.
    Value v = p.parseBytes(c.input, u8(c.rule));
    const auto& data = *p.parsedData();
    // A null hostType marks a row that must fail. The early return also keeps the null host
    // pointer away from the string comparisons below.
    if (!c.hostType) {
        EXPECT_FALSE(p.success);
        EXPECT_TRUE(v.isNone());
        EXPECT_EQ(p.cursor(), 0);
        return;
    }
    ASSERT_TRUE(p.success);
    EXPECT_EQ(p.cursor(), c.end);
    EXPECT_EQ(p.currentByte(), c.end < c.input.size() ? int(std::uint8_t(c.input[c.end])) : -1);
    EXPECT_EQ(str(data.host_type), c.hostType);
    EXPECT_EQ(str(data.host), c.host);
    ASSERT_TRUE(v.isMap());
    // Comparing the printed map also fixes the order of its keys and shows that there are no
    // others, which looking up the two entries would not.
    EXPECT_EQ(str(v.debugString()), str(description(c.hostType, c.host)));
}

// A domain name needs a top label that begins with a letter, and labels before it may begin with a
// digit. So "1.2.3.com" matches as a whole, while "example.com.3" fails under "hostname" instead
// of settling for "example.com". Lower-casing changes no length, so the end still counts input
// bytes.
INSTANTIATE_TEST_SUITE_P(
    DomainNames, HostRules,
    ::testing::Values(
        // lower-cased, with and without the one final dot
        HostCase{"host", "Example.COM", 11, "domain", "example.com"},
        HostCase{"host", "example.com.", 12, "domain", "example.com."},
        HostCase{"host", "example.com.;x", 12, "domain", "example.com."},
        HostCase{"hostname", "a.", 2, "domain", "a."}, HostCase{"hostname", "a", 1, "domain", "a"},
        // only one final dot: the second ends the name after the first
        HostCase{"hostname", "example..com", 8, "domain", "example."},
        // labels may hold "_", end with "-" and (before the top label) begin with a digit
        HostCase{"host", "exa_mple-.com", 13, "domain", "exa_mple-.com"},
        HostCase{"host", "host-1.3com.a-", 14, "domain", "host-1.3com.a-"},
        HostCase{"host", "1.2.3.com", 9, "domain", "1.2.3.com"},
        HostCase{"host", "MyHost!", 6, "domain", "myhost"},
        // a last label that begins with a digit is no top label, dot or no dot
        HostCase{"hostname", "abc.123", 0, nullptr, nullptr},
        HostCase{"hostname", "a.b.3.", 0, nullptr, nullptr},
        HostCase{"hostname", "example.com.3", 0, nullptr, nullptr},
        HostCase{"hostname", "-a", 0, nullptr, nullptr}, HostCase{"hostname", "", 0, nullptr, nullptr},
        HostCase{"domainlabel", "_a", 0, nullptr, nullptr}, HostCase{"toplabel", "1a", 0, nullptr, nullptr}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

INSTANTIATE_TEST_SUITE_P(
    TokenFallback, HostRules,
    ::testing::Values(
        // what no domain name or address matches is a token, case kept, up to a "."
        HostCase{"host", "abc.123", 3, "domain", "abc"}, HostCase{"host", "a.b.3.", 1, "domain", "a"},
        HostCase{"host", "example.com.3", 7, "domain", "example"},
        HostCase{"host", "_sip._tcp.example.com", 4, "domain", "_sip"},
        HostCase{"host", "-Foo", 4, "domain", "-Foo"},
        HostCase{"host", "!%'*+-_`~x.y", 10, "domain", "!%'*+-_`~x"},
        // numeric-looking names
        HostCase{"host", "123", 3, "domain", "123"}, HostCase{"host", "1a", 2, "domain", "1a"},
        HostCase{"host", "01.2.3.4", 2, "domain", "01"}, HostCase{"host", "1.2.256.4", 1, "domain", "1"},
        HostCase{"host", "1.2.3", 1, "domain", "1"}, HostCase{"host", "1.2.3.4.5", 7, "IPv4", "1.2.3.4"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

INSTANTIATE_TEST_SUITE_P(
    IPv4, HostRules,
    ::testing::Values(HostCase{"host", "10.0.0.1", 8, "IPv4", "10.0.0.1"},
                      HostCase{"host", "0.0.0.0", 7, "IPv4", "0.0.0.0"},
                      HostCase{"host", "255.255.255.255", 15, "IPv4", "255.255.255.255"},
                      HostCase{"host", "249.199.99.9", 12, "IPv4", "249.199.99.9"},
                      HostCase{"host", "200.100.10.1", 12, "IPv4", "200.100.10.1"},
                      // the octet takes the first alternative that matches and looks no further
                      HostCase{"host", "1.2.3.256", 8, "IPv4", "1.2.3.25"},
                      HostCase{"host", "1.2.3.999", 8, "IPv4", "1.2.3.99"},
                      HostCase{"host", "1.2.3.04", 7, "IPv4", "1.2.3.0"},
                      HostCase{"host", "10.0.0.1a", 8, "IPv4", "10.0.0.1"},
                      HostCase{"IPv4address", "1.2.3.4.5", 7, "IPv4", "1.2.3.4"},
                      HostCase{"IPv4address", "01.2.3.4", 0, nullptr, nullptr},
                      HostCase{"IPv4address", "1.2.3", 0, nullptr, nullptr},
                      HostCase{"IPv4address", "1.2.3.", 0, nullptr, nullptr},
                      HostCase{"IPv4address", ".1.2.3.4", 0, nullptr, nullptr},
                      HostCase{"IPv4address", "", 0, nullptr, nullptr}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

INSTANTIATE_TEST_SUITE_P(
    HostEnds, HostRules,
    ::testing::Values(
        // the bytes that end a host in SIP text
        HostCase{"host", "example.com:5060", 11, "domain", "example.com"},
        HostCase{"host", "example.com;transport=tcp", 11, "domain", "example.com"},
        HostCase{"host", "example.com>", 11, "domain", "example.com"},
        HostCase{"host", "example.com?subject=x", 11, "domain", "example.com"},
        HostCase{"host", "example.com SIP/2.0", 11, "domain", "example.com"},
        HostCase{"host", "example.com,", 11, "domain", "example.com"},
        HostCase{"host", "192.168.1.1:5060", 11, "IPv4", "192.168.1.1"},
        HostCase{"host", "192.168.1.1;maddr=x", 11, "IPv4", "192.168.1.1"},
        HostCase{"host", "[::1]:5060", 5, "IPv6", "[::1]"}, HostCase{"host", "[::1];lr", 5, "IPv6", "[::1]"},
        // no host at all
        HostCase{"host", "", 0, nullptr, nullptr}, HostCase{"host", ":5060", 0, nullptr, nullptr},
        HostCase{"host", ".example.com", 0, nullptr, nullptr},
        HostCase{"host", "\xC3\xA9.com", 0, nullptr, nullptr}, HostCase{"host", "[::]", 0, nullptr, nullptr},
        HostCase{"host", "[1.2.3.4]", 0, nullptr, nullptr}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Domain names are lower-cased but addresses are not, so two spellings of one IPv6 address give
// different host texts. The "IPv6address" row shows that the bare rule stores the text without
// brackets, and the enclosing reference then stores it with them.
INSTANTIATE_TEST_SUITE_P(IPv6References, HostRules,
                         ::testing::Values(
                             // the reference keeps its brackets and the case as written
                             HostCase{"host", "[FE80::AbCd]", 12, "IPv6", "[FE80::AbCd]"},
                             HostCase{"IPv6reference", "[FE80::AbCd]", 12, "IPv6", "[FE80::AbCd]"},
                             HostCase{"IPv6address", "FE80::AbCd", 10, "IPv6", "FE80::AbCd"},
                             HostCase{"IPv6reference", "[::ffff:192.0.2.1]", 18, "IPv6",
                                      "[::ffff:192.0.2.1]"},
                             HostCase{"IPv6reference", "[1::2:3:4:5:6:7:8]", 0, nullptr, nullptr},
                             HostCase{"IPv6reference", "[::1", 0, nullptr, nullptr},
                             HostCase{"IPv6reference", "::1]", 0, nullptr, nullptr}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// ---- the forms of an IPv6 address ----

struct IPv6Case {
    const char* input;
    // The test body asks only whether this is zero; the other numbers are never compared with
    // anything the parser reports.
    int form;   // the form that matches (documentation); 0: none matches
    qint64 end; // cursor after the match
};

std::ostream& operator<<(std::ostream& os, const IPv6Case& c) {
    return os << "\"" << c.input << "\"";
}

class IPv6Forms : public ::testing::TestWithParam<IPv6Case> {};

// The bare address stores what it matched; in brackets the same text is a reference
// exactly when the address took all of it.
TEST_P(IPv6Forms, BareAndBracketed) {
    const IPv6Case& c = GetParam();
    // One input serves two runs: on its own under "IPv6address", and wrapped in brackets under
    // "IPv6reference".
    const QByteArray input(c.input);
    {
        SCOPED_TRACE("bare");
        GrammarParser p;
        Value v = p.parseBytes(input, u8("IPv6address"));
        if (c.form == 0) {
            EXPECT_FALSE(p.success);
            EXPECT_TRUE(v.isNone());
            EXPECT_EQ(p.cursor(), 0);
        } else {
            ASSERT_TRUE(p.success);
            EXPECT_EQ(p.cursor(), c.end);
            // The stored host is the consumed prefix, not the whole input: for "1::2::3" with end
            // 4 it is "1::2".
            const QString matched = QString::fromLatin1(input.left(int(c.end)));
            EXPECT_EQ(str(p.parsedData()->host), str(matched));
            EXPECT_EQ(str(p.parsedData()->host_type), "IPv6");
            // The temporary from left() lives until the end of this full expression, so the
            // pointer from constData() is still valid while description() copies the text.
            EXPECT_EQ(str(v.debugString()), str(description("IPv6", input.left(int(c.end)).constData())));
        }
    }
    {
        SCOPED_TRACE("bracketed");
        const QByteArray bracketed = "[" + input + "]";
        GrammarParser p;
        Value v = p.parseBytes(bracketed, u8("IPv6reference"));
        // The closing bracket must follow directly where the address stopped, and no shorter or
        // later form is tried once one has matched. "::1:" stops at 3 of 4 bytes, so "[::1:]"
        // fails. The test on form is needed for the empty input, where end and size are both 0
        // although nothing matched.
        const bool whole = c.form != 0 && c.end == input.size();
        EXPECT_EQ(p.success, whole);
        if (whole) {
            EXPECT_EQ(p.cursor(), bracketed.size());
            EXPECT_EQ(str(p.parsedData()->host), bracketed.toStdString());
            EXPECT_EQ(str(v.debugString()), str(description("IPv6", bracketed.constData())));
        } else {
            // Only the cursor and the value are checked here, not the record, since the inner
            // address may already have stored its text there.
            EXPECT_EQ(p.cursor(), 0);
            EXPECT_TRUE(v.isNone());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachForm, IPv6Forms,
    ::testing::Values(
        IPv6Case{"1:2:3:4:5:6:7:8", 1, 15}, IPv6Case{"1:2:3:4:5:6:1.2.3.4", 1, 19},
        IPv6Case{"::1:2:3:4:5:6:7", 2, 15}, IPv6Case{"::2:3:4:5:6:7.8.9.10", 2, 20},
        IPv6Case{"::3:4:5:6:7:8", 3, 13}, IPv6Case{"::4:5:6:7:8", 4, 11}, IPv6Case{"::5:6:7:8", 5, 9},
        IPv6Case{"::6:7:8", 6, 7}, IPv6Case{"::ffff:192.0.2.1", 6, 16}, IPv6Case{"::7:8", 7, 5},
        IPv6Case{"::1.2.3.4", 7, 9}, IPv6Case{"::1", 8, 3}, IPv6Case{"::aBcD", 8, 6},
        IPv6Case{"1::2:3:4:5:6:7", 9, 14}, IPv6Case{"1::3:4:5:6:7.8.9.10", 9, 19},
        IPv6Case{"1::4:5:6:7:8", 10, 12}, IPv6Case{"1:2::4:5:6:7:8", 10, 14}, IPv6Case{"1::5:6:7:8", 11, 10},
        IPv6Case{"1:2:3::6:7:8", 11, 12}, IPv6Case{"1::6:7:8", 12, 8}, IPv6Case{"1:2:3:4::7:8", 12, 12},
        IPv6Case{"1::2:3", 13, 6}, IPv6Case{"1:2:3:4:5::7:8", 13, 14}, IPv6Case{"1::2.3.4.5", 13, 10},
        IPv6Case{"1:2::3", 14, 6}, IPv6Case{"fe80::1", 14, 7}, IPv6Case{"1:2:3:4:5:6::8", 14, 14},
        IPv6Case{"1::", 15, 3}, IPv6Case{"1:2:3:4:5:6:7::", 15, 15}, IPv6Case{"FFFF:0:00:000::", 15, 15}));

// In "::1234.5.6.7" the octet takes "123" and finds "4" where a dot is needed, so the tail is no
// IPv4 address; a later form then takes "1234" as a group and stops at 6, before ".5.6.7". In
// "abcd::12345" the group is full after four digits, which leaves the last "5" and gives end 10.
INSTANTIATE_TEST_SUITE_P(Prefixes, IPv6Forms,
                         ::testing::Values(
                             // the first form that matches wins and takes only its own text
                             IPv6Case{"1::2:3:4:5:6:7:8", 9, 14}, IPv6Case{"1:2:3:4:5:6:7:8:9", 1, 15},
                             IPv6Case{"1:::2", 15, 3}, IPv6Case{"1::2::3", 14, 4},
                             IPv6Case{"::1.2.3.256", 7, 10}, IPv6Case{"::1:2:3:4:5:6:7:8", 2, 15},
                             IPv6Case{"::1.2.3.04", 7, 9}, IPv6Case{"::1234.5.6.7", 8, 6},
                             IPv6Case{"1:2:3:4:5:6:7:1.2.3.4", 1, 15}, IPv6Case{"::1:", 8, 3},
                             IPv6Case{"abcd::12345", 14, 10}));

// A "::" needs a group on at least one side, and without "::" all eight groups must be there, so
// seven fail. "12345::1" fails because the group ends after "1234" and the next byte is no colon.
INSTANTIATE_TEST_SUITE_P(NoForm, IPv6Forms,
                         ::testing::Values(IPv6Case{"::", 0, 0}, IPv6Case{":::", 0, 0},
                                           IPv6Case{"12345::1", 0, 0}, IPv6Case{"1.2.3.4", 0, 0},
                                           IPv6Case{"abcd", 0, 0}, IPv6Case{"1:2", 0, 0},
                                           IPv6Case{"1:2:3:4:5:6:7", 0, 0}, IPv6Case{":1", 0, 0},
                                           IPv6Case{"g::1", 0, 0}, IPv6Case{"", 0, 0},
                                           IPv6Case{"[::1]", 0, 0}));

// ---- values of the building blocks ----

TEST(HostRuleValues, PiecesOfLabelsOctetsAndGroups) {
    // The value mirrors how a rule is built. A label is its first character and a list of the
    // rest, which is empty for "9"; h16 has four fixed places, and those not filled print as none.
    // ls32 returns either two groups with the colon between them or the map of the IPv4 address,
    // so code that reads it has to handle both shapes.
    const struct {
        const char* rule;
        QByteArray input;
        qint64 end;
        const char* value;
    } cases[] = {
        {"domainlabel", "a-b_c.d", 5, R"(["a", ["-", "b", "_", "c"]])"},
        {"domainlabel", "9", 1, R"(["9", []])"},
        {"toplabel", "Com-", 4, R"(["C", ["o", "m", "-"]])"},
        // one digit is a text; longer octets are their pieces, "25" counting as one
        {"dec_octet", "7", 1, R"("7")"},
        {"dec_octet", "01", 1, R"("0")"},
        {"dec_octet", "255", 3, R"(["25", "5"])"},
        {"dec_octet", "256", 2, R"(["2", "5"])"},
        {"dec_octet", "249", 3, R"(["2", "4", "9"])"},
        {"dec_octet", "199", 3, R"(["1", "9", "9"])"},
        {"dec_octet", "999", 2, R"(["9", "9"])"},
        // a fifth hexadecimal digit is left for what follows
        {"h16", "abcde", 4, R"(["a", "b", "c", "d"])"},
        {"h16", "aB", 2, R"(["a", "B", none, none])"},
        {"ls32", "1:2", 3, R"([["1", none, none, none], ":", ["2", none, none, none]])"},
        {"ls32", "10.0.0.1", 8, R"({"host_type": "IPv4", "host": "10.0.0.1"})"},
        {"ls32", "1.2.3.4:5", 7, R"({"host_type": "IPv4", "host": "1.2.3.4"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " on " + c.input.toStdString());
        GrammarParser p;
        Value v = p.parseBytes(c.input, u8(c.rule));
        // A fatal failure leaves the whole test function, so the rows after it do not run; the
        // trace set above names the row that stopped it.
        ASSERT_TRUE(p.success);
        EXPECT_EQ(p.cursor(), c.end);
        EXPECT_EQ(str(v.debugString()), c.value);
    }
}

// ---- what the host rules leave in the parse result record ----

TEST(HostRuleRecord, LastHostMatchedWins) {
    // All three hosts are read by one parser into one record. They begin at 0, 12 and 21; each
    // match stops at the space, which is no part of a host, so the cursor has to be moved past it
    // by hand before the next call.
    GrammarParser p = parserOver("Example.com 10.0.0.1 [::1]");
    p._parse_host();
    EXPECT_EQ(str(p.parsedData()->host), "example.com");
    p._seek(12);
    p._parse_host();
    EXPECT_EQ(str(p.parsedData()->host), "10.0.0.1");
    EXPECT_EQ(str(p.parsedData()->host_type), "IPv4");
    p._seek(21);
    p._parse_host();
    EXPECT_EQ(str(p.parsedData()->host), "[::1]");
    EXPECT_EQ(str(p.parsedData()->host_type), "IPv6");
}

TEST(HostRuleRecord, WritesStayWhenAnEnclosingRuleFails) {
    // The address matched inside the brackets keeps its store when "]" is missing.
    GrammarParser p;
    // The record is not rolled back on failure. The stored "::1" lacks its brackets because the
    // reference would have replaced it only after the "]", so the record is meaningful only
    // together with success.
    p.parseBytes("[::1", u8("IPv6reference"));
    EXPECT_FALSE(p.success);
    EXPECT_EQ(str(p.parsedData()->host), "::1");
    EXPECT_EQ(str(p.parsedData()->host_type), "IPv6");
}

TEST(HostRuleRecord, AddressOverwritesItsIPv4Tail) {
    GrammarParser p;
    p.parseBytes("::ffff:1.2.3.4", u8("IPv6address"));
    EXPECT_EQ(str(p.parsedData()->host), "::ffff:1.2.3.4");
    EXPECT_EQ(str(p.parsedData()->host_type), "IPv6");
}

TEST(HostRuleRecord, AnswerFromTheMemoDoesNotStoreAgain) {
    // Begun a third time at one position, host is answered from the memo: the
    // value comes back, but the record keeps what was written in between.
    GrammarParser p = parserOver("example.com");
    for (int visit = 1; visit <= 3; ++visit) {
        p._seek(0);
        // The marker is written before every visit, so what the record holds afterwards tells
        // whether the rule stored again: visits 1 and 2 overwrite it, visit 3 does not.
        p._parsedData->host = u8("changed");
        Value v = p._parse_host();
        ASSERT_TRUE(p.success);
        // An answer from the memo must still move the cursor from 0 to 11, or the caller would
        // read the same host again.
        EXPECT_EQ(p.cursor(), 11);
        EXPECT_EQ(str(v.map().get(u8("host"))->text()), "example.com");
        EXPECT_EQ(str(p.parsedData()->host), visit < 3 ? "example.com" : "changed") << "visit " << visit;
    }
}

// ---- failure messages ----

TEST(HostRuleErrors, FailurePointsReportTheirNames) {
    // The position is where matching got stuck, not the cursor, which goes back to 0. For "a.b.3."
    // under "hostname" the labels up to the final dot are taken, then a top label is wanted at 6,
    // where the input ends. Names expected at one position are joined in a single message, as in
    // "::, h16"; where no expectation has a name, the message is just "Unexpected".
    const FailureCase cases[] = {
        // host, IPv4address, dec_octet and ls32 expect unnamed classes
        {"host", "", 0, "Unexpected end of file"},
        {"host", ":", 0, "Unexpected ':'"},
        {"IPv4address", "a", 0, "Unexpected 'a'"},
        {"IPv4address", "1.2.3.x", 6, "Unexpected 'x'"},
        {"dec_octet", "x", 0, "Unexpected 'x'"},
        {"ls32", "g", 0, "Unexpected 'g'"},
        // a missing last digit is the DIGIT of the octet's longer alternatives
        {"IPv4address", "1.2.3", 5, "Expected DIGIT but found end of file"},
        {"hostname", "-x", 0, "Expected ALPHA but found '-'"},
        {"hostname", "a.b.3.", 6, "Expected ALPHA but found end of file"},
        {"toplabel", "1", 0, "Expected ALPHA but found '1'"},
        {"domainlabel", "-a", 0, "Expected alphanum but found '-'"},
        {"h16", "x", 0, "Expected h16 but found 'x'"},
        {"h16", "", 0, "Expected h16 but found end of file"},
        {"ls32", "1:x", 2, "Expected h16 but found 'x'"},
        {"IPv6address", "g::1", 0, "Expected ::, h16 but found 'g'"},
        {"IPv6address", "", 0, "Expected ::, h16 but found end of file"},
        // an h16 failing after a group's ":" reports one byte further on
        {"IPv6address", "1:2:3:4:5:6:7:x", 14, "Expected h16 but found 'x'"},
        {"IPv6address", "1:x", 2, "Expected h16 but found 'x'"},
        {"IPv6reference", "x", 0, "Expected [ but found 'x'"},
        {"IPv6reference", "[x", 1, "Expected ::, h16 but found 'x'"},
    };
    for (const auto& c : cases)
        expectFailure(c, false);
}

} // namespace
