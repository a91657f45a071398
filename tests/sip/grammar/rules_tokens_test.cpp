/*
 * Checks the lowest-level rules of the SIP grammar: single-byte classes, runs of token and word
 * characters, percent escapes, and the messages their failures give. Table-driven cases hand a
 * rule name and raw bytes to run() and compare the returned Outcome: match flag, cursor, value,
 * error position and error text. Tests that need the parser's own state, such as its failure
 * position, its count of rule runs or its memo entries, drive GrammarParser directly. Expected
 * sets are spelled out here by hand, so a change to the grammar's character sets has to be
 * repeated here.
 */
#include "sip/grammar/grammar_parser.h"
#include "support/grammar_support.h"

#include <gtest/gtest.h>

#include <string>

using namespace calvoro;
using namespace calvoro::sip;
using calvoro::sip::testing::Outcome;
using calvoro::sip::testing::printable;
using calvoro::sip::testing::run;

namespace {

// ---- character sets, byte by byte ----

// The members of each class, written out independently of the tables. Runs of one
// byte (token, word) fall under the same check.
struct CharClass {
    // Also becomes the generated test's name, where GoogleTest accepts only letters, digits and
    // underscores, each name once per suite.
    const char* rule;
    std::string members; // the bytes the rule accepts alone
};

// Both ends are included: '0' to '9' gives ten characters. The counter is an int so that stepping
// past hi cannot wrap, as a char could at the top of its range.
std::string range(char lo, char hi) {
    std::string s;
    for (int c = lo; c <= hi; ++c)
        s.push_back(char(c));
    return s;
}
// The order of these constants matters: globals in one file are initialized from top to bottom,
// and the later sets are concatenated from the earlier ones.
const std::string kDigits = range('0', '9');
const std::string kAlpha = range('A', 'Z') + range('a', 'z');
const std::string kAlnum = kDigits + kAlpha;
const std::string kMark = "-_.!~*'()";
const std::string kTokenChars = kAlnum + "-.!%*_+`'~";

// Built byte by byte because the first member is NUL, which would end a string made from a plain
// literal. The counter must be wider than a char to reach 256 and stop the loop.
std::string allBytes() {
    std::string s;
    for (int c = 0; c < 256; ++c)
        s.push_back(char(c));
    return s;
}

class CharacterClasses : public ::testing::TestWithParam<CharClass> {};

// Every rule is tried on all 256 byte values, so a set that accepts one byte too many fails just
// as one that lacks a byte does.
TEST_P(CharacterClasses, AcceptExactlyTheirMembersAndYieldTheByte) {
    const auto& c = GetParam();
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        const bool member = c.members.find(byte) != std::string::npos;
        // The trailing 0x01 belongs to no set here except OCTET's, which takes a single byte
        // anyway. It stops token and word after the byte under test, so the cursor is 1 for them
        // too. The count-and-byte constructor keeps a NUL as real input.
        const Outcome r = run(c.rule, QByteArray(1, byte) + "\x01");
        ASSERT_EQ(r.matched, member) << c.rule << " on byte 0x" << std::hex << b;
        if (member) {
            EXPECT_EQ(r.cursor, 1) << c.rule << " on byte 0x" << std::hex << b;
            // One byte, not decoded: the character whose code is the byte.
            EXPECT_EQ(r.value.text(), QString(QChar(char16_t(std::uint8_t(byte)))))
                << c.rule << " 0x" << std::hex << b;
        } else {
            // A failed rule consumes nothing and yields no value.
            EXPECT_EQ(r.cursor, 0);
            EXPECT_TRUE(r.value.isNone());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, CharacterClasses,
                         ::testing::Values(CharClass{"DIGIT", kDigits}, CharClass{"ALPHA", kAlpha},
                                           CharClass{"HEXDIG", kDigits + "ABCDEFabcdef"},
                                           CharClass{"LHEX", kDigits + "abcdef"},
                                           CharClass{"OCTET", allBytes()}, CharClass{"alphanum", kAlnum},
                                           CharClass{"reserved", ";/?:@&=+$,"}, CharClass{"mark", kMark},
                                           CharClass{"unreserved", kAlnum + kMark},
                                           CharClass{"separators", std::string("()<>@,;:\\\"/[]?={} \t")},
                                           CharClass{"token", kTokenChars},
                                           CharClass{"token_nodot", kAlnum + "-!%*_+`'~"},
                                           CharClass{"word", kTokenChars + "\"()/:<>?[\\]{}"}),
                         [](const auto& info) { return std::string(info.param.rule); });

// ---- runs ----

struct RunCase {
    const char* rule;
    QByteArray input;
    // A byte offset from the start of the input, which is also the length of the run.
    qint64 cursorAfter;
    const char* value;
};

class TokenRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(TokenRuns, TakeTheLongestRunAndReturnItsText) {
    const auto& c = GetParam();
    const Outcome r = run(c.rule, c.input);
    ASSERT_TRUE(r.matched) << c.rule << " on " << c.input.toStdString();
    EXPECT_EQ(r.cursor, c.cursorAfter) << c.rule << " on " << c.input.toStdString();
    EXPECT_EQ(printable(r.value), c.value);
}

// The same input shows where the sets differ: on "a.b" token takes all 3 bytes, while token_nodot
// stops at the dot with the cursor at 1. For "caf" followed by the two bytes of an accented
// letter, token stops at 3, before the first non-ASCII byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenRuns,
    ::testing::Values(RunCase{"token", "abc;x", 3, "abc"}, RunCase{"token", "a.b", 3, "a.b"},
                      RunCase{"token_nodot", "a.b", 1, "a"}, RunCase{"token", "a%b'c~", 6, "a%b'c~"},
                      RunCase{"token", "!%'*+-._`~Az09", 14, "!%'*+-._`~Az09"},
                      RunCase{"token", "ab@cd", 2, "ab"}, RunCase{"token", "a b", 1, "a"},
                      RunCase{"token", "a\"b", 1, "a"}, RunCase{"token", "caf\xC3\xA9", 3, "caf"},
                      RunCase{"token_nodot", "x-y_z.w", 5, "x-y_z"},
                      RunCase{"word", "a(b)<c>:d/e[f]?{g}", 18, "a(b)<c>:d/e[f]?{g}"},
                      RunCase{"word", "a\"b\\c", 5, "a\"b\\c"}, RunCase{"word", "ab@cd", 2, "ab"},
                      RunCase{"word", "a;b", 1, "a"}, RunCase{"word", "a=b", 1, "a"},
                      RunCase{"word", "a\tb", 1, "a"}, RunCase{"word", "a\x7F", 1, "a"}));

TEST(TokenRunsEnd, TheByteThatEndsARunIsNeverReported) {
    for (const char* rule : {"token", "token_nodot", "word"}) {
        GrammarParser p;
        p.parseBytes("abc@", QString::fromLatin1(rule));
        ASSERT_TRUE(p.success) << rule;
        // The run stopped at offset 3 on '@', yet the failure position keeps its "none" value of
        // -1: ending a run leaves no expectation behind.
        EXPECT_EQ(p.failurePos(), -1) << rule;
    }
}

TEST(TokenRunsEnd, LongRunsAreLoopsNotRecursion) {
    // A rule that called itself once per byte would need 200,000 nested calls here and could
    // exhaust the stack.
    const QByteArray run200k(200000, 'a');
    for (const char* rule : {"token", "token_nodot", "word"}) {
        const Outcome r = run(rule, run200k + ";");
        ASSERT_TRUE(r.matched) << rule;
        EXPECT_EQ(r.cursor, 200000) << rule;
        EXPECT_EQ(r.value.text().size(), 200000) << rule;
    }
}

TEST(AuthParamName, IsTheTokenAtItsPosition) {
    // Loads the bytes by hand so that single rule methods can be called without a start rule. The
    // length is stored separately and must agree with the input. Each call makes a new parser, so
    // no memo entry carries over between the parts of this test.
    const auto over = [](const QByteArray& bytes) {
        auto p = std::make_unique<GrammarParser>();
        p->_input = bytes;
        p->_inputLen = bytes.size();
        p->reset();
        return p;
    };
    auto p = over("realm=x");
    Value v = p->_parse_auth_param_name();
    ASSERT_TRUE(p->success);
    EXPECT_EQ(v.text(), QStringLiteral("realm"));
    EXPECT_EQ(p->cursor(), 5);

    // Once token has a memo entry at a position, every single-token caller gets that
    // entry instead of scanning again: only auth_param_name's own body runs.
    p = over("nonce,x");
    // The first run at position 0 stores no outcome; the entry is written when token is begun
    // there a second time. That is why the cursor is moved back and the rule called again.
    p->_parse_token();
    p->_seek(0);
    const Value stored = p->_parse_token(); // begun again: stores its outcome
    p->_seek(0);
    const qint64 runsBefore = p->ruleRuns();
    const Value shared = p->_parse_auth_param_name();
    // One more run is auth_param_name itself; had token scanned again, the count would have risen
    // by two.
    EXPECT_EQ(p->ruleRuns(), runsBefore + 1);
    EXPECT_EQ(shared, stored);
    // A memo hit must still move the cursor, here past the five bytes of "nonce".
    EXPECT_EQ(p->cursor(), 5);

    p = over("=x");
    EXPECT_TRUE(p->_parse_auth_param_name().isNone());
    EXPECT_FALSE(p->success);
    EXPECT_EQ(p->cursor(), 0);
    // The expectations listed are those of token: auth_param_name adds no name of its own to the
    // message.
    ASSERT_EQ(p->errors().size(), 1u);
    EXPECT_EQ(p->errors()[0].message.toStdString(),
              "Expected !, %, ', *, +, -, ., _, `, alphanum, ~ but found '='");
}

// ---- escapes ----

TEST(Escaped, KeepsTheTripletAsWritten) {
    // Neither the case of the digits nor the code they spell changes the result: "%00" stays three
    // characters and does not become a NUL.
    for (const char* in : {"%2f", "%2F", "%aB", "%00"}) {
        const Outcome r = run("escaped", QByteArray(in) + "x");
        ASSERT_TRUE(r.matched) << in;
        EXPECT_EQ(printable(r.value), in);
        EXPECT_EQ(r.cursor, 3);
    }
}

TEST(Escaped, FailsBackToThePercentAndReportsItsAliasWhereTheDigitIsMissing) {
    struct Case {
        QByteArray input;
        qint64 errorPos;
        const char* message;
    } cases[] = {
        {"%4", 2, "Expected '%' but found end of file"}, {"%G1", 1, "Expected '%' but found 'G'"},
        {"%4g", 2, "Expected '%' but found 'g'"},        {"%", 1, "Expected '%' but found end of file"},
        {"a", 0, "Expected '%' but found 'a'"},          {"", 0, "Expected '%' but found end of file"},
    };
    for (const auto& c : cases) {
        // Cursor and error position part ways here. For "%4g" the cursor returns to 0, but the
        // error stays at 2, where the second digit should have been. The message still says '%'
        // was expected, because that is the alias the whole rule reports under.
        const Outcome r = run("escaped", c.input);
        EXPECT_FALSE(r.matched) << c.input.toStdString();
        EXPECT_EQ(r.cursor, 0) << c.input.toStdString();
        EXPECT_EQ(r.errorPos, c.errorPos) << c.input.toStdString();
        EXPECT_EQ(r.error, c.message) << c.input.toStdString();
    }
}

// ---- what a failure reports ----

TEST(LexicalRuleErrors, ExpectedNames) {
    struct Case {
        const char* rule;
        QByteArray input;
        // Expected names come in character-code order, which puts DQUOTE between ? and [. The
        // found byte is shown as the character with that code: 0xC3 becomes U+00C3, which is the
        // two bytes C3 83 in this UTF-8 text.
        const char* message;
    } cases[] = {
        // unnamed classes report what was found, not what was expected
        {"HEXDIG", "g", "Unexpected 'g'"},
        {"LHEX", "A", "Unexpected 'A'"},
        {"LHEX", "", "Unexpected end of file"},
        {"OCTET", "", "Expected OCTET but found end of file"},
        {"ALPHA", "7", "Expected ALPHA but found '7'"},
        {"alphanum", "\xC3\xA9", "Expected alphanum but found '\xC3\x83'"},
        {"reserved", "#", "Expected reserved but found '#'"},
        {"mark", "%", "Expected mark but found '%'"},
        {"unreserved", "%", "Expected alphanum, mark but found '%'"},
        {"token", "", "Expected !, %, ', *, +, -, ., _, `, alphanum, ~ but found end of file"},
        {"token", "@x", "Expected !, %, ', *, +, -, ., _, `, alphanum, ~ but found '@'"},
        {"token_nodot", ".a", "Expected !, %, ', *, +, -, _, `, alphanum, ~ but found '.'"},
        {"word", "@",
         "Expected !, %, ', (, ), *, +, -, ., /, :, <, >, ?, DQUOTE, [, \\, ], _, `, alphanum, {, }, ~ "
         "but found '@'"},
        {"separators", "a",
         "Expected ' ', '\\t', (, ), ,, /, :, ;, <, =, >, ?, @, DQUOTE, [, \\, ], {, } but found 'a'"},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.rule, c.input);
        EXPECT_FALSE(r.matched) << c.rule;
        EXPECT_EQ(r.errorPos, 0) << c.rule;
        EXPECT_EQ(r.error, c.message) << c.rule;
    }
}

TEST(LexicalRuleValues, OctetDoesNotDecode) {
    // Unlike the class test, which follows each byte with 0x01, this offers a complete two-byte
    // UTF-8 character. OCTET still takes only the first byte and leaves 0xA9 unread.
    const Outcome r = run("OCTET", "\xC3\xA9");
    ASSERT_TRUE(r.matched);
    EXPECT_EQ(r.cursor, 1);
    EXPECT_EQ(r.value.text(), QString(QChar(0xC3)));
}

} // namespace
