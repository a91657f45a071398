#include "sip/grammar/grammar_parser.h"
#include "support/grammar_support.h"

#include <gtest/gtest.h>

#include <string>

using namespace calvoro;
using namespace calvoro::sip;
using calvoro::sip::testing::Outcome;
using calvoro::sip::testing::run;

namespace {

// ---- the punctuation rules and the sides on which they take whitespace ----

struct Punctuation {
    const char* rule;
    char c;
    bool before; // takes whitespace before the character
    bool after;  // takes whitespace after it
    const char* name;
};

class PunctuationRules : public ::testing::TestWithParam<Punctuation> {};

TEST_P(PunctuationRules, TakeWhitespaceOnlyOnTheirSides) {
    const auto& p = GetParam();
    const QByteArray c(1, p.c);
    const std::string value(1, p.c);

    Outcome r = run(p.rule, c + "x");
    ASSERT_TRUE(r.matched);
    EXPECT_EQ(r.cursor, 1);
    EXPECT_EQ(r.value.text().toStdString(), value);

    // Blanks and tabs, and a folded line, on the side that allows them.
    r = run(p.rule, " \t" + c + "x");
    EXPECT_EQ(r.matched, p.before);
    EXPECT_EQ(r.cursor, p.before ? 3 : 0);
    r = run(p.rule, " \r\n\t" + c + "x");
    EXPECT_EQ(r.matched, p.before);
    EXPECT_EQ(r.cursor, p.before ? 5 : 0);

    r = run(p.rule, c + " \r\n x");
    ASSERT_TRUE(r.matched);
    EXPECT_EQ(r.cursor, p.after ? 5 : 1);
    EXPECT_EQ(r.value.text().toStdString(), value); // the character, not the whitespace

    // A line break that is not folded is left alone after the character.
    r = run(p.rule, c + "  \r\nx");
    ASSERT_TRUE(r.matched);
    EXPECT_EQ(r.cursor, 1);
}

TEST_P(PunctuationRules, AMissingCharacterLeavesTheWhitespaceAndReportsTheName) {
    const auto& p = GetParam();
    Outcome r = run(p.rule, "x");
    EXPECT_FALSE(r.matched);
    EXPECT_EQ(r.errorPos, 0);
    EXPECT_EQ(r.error, std::string("Expected ") + p.name + " but found 'x'");

    r = run(p.rule, "");
    EXPECT_FALSE(r.matched);
    EXPECT_EQ(r.error, std::string("Expected ") + p.name + " but found end of file");

    r = run(p.rule, " \t ");
    EXPECT_FALSE(r.matched);
    EXPECT_EQ(r.cursor, 0);
    EXPECT_TRUE(r.value.isNone());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PunctuationRules,
    ::testing::Values(
        Punctuation{"STAR", '*', true, true, "*"}, Punctuation{"SLASH", '/', true, true, "/"},
        Punctuation{"EQUAL", '=', true, true, "="}, Punctuation{"LPAREN", '(', true, true, "("},
        Punctuation{"RPAREN", ')', true, true, ")"}, Punctuation{"RAQUOT", '>', false, true, ">"},
        Punctuation{"LAQUOT", '<', true, false, "<"}, Punctuation{"COMMA", ',', true, true, ","},
        Punctuation{"SEMI", ';', true, true, ";"}, Punctuation{"COLON", ':', true, true, ":"},
        Punctuation{"LDQUOT", '"', true, false, "DQUOTE"}, Punctuation{"RDQUOT", '"', false, true, "DQUOTE"}),
    [](const auto& info) { return std::string(info.param.rule); });

TEST(PunctuationRuleErrors, BlanksBeforeAMissingSeparatorPointPastThemAtTheLineBreak) {
    // The blanks are tried as the start of a folded line; the furthest failure is the
    // line break expected after them, not the separator at the rule's start.
    const Outcome r = run("SEMI", "  x");
    EXPECT_FALSE(r.matched);
    EXPECT_EQ(r.cursor, 0);
    EXPECT_EQ(r.errorPos, 2);
    EXPECT_EQ(r.error, "Expected '\\r\\n' but found 'x'");
}

// ---- HCOLON, DQUOTE ----

TEST(HColon, BlanksBeforeTheColonButNoFoldedLine) {
    struct Case {
        QByteArray input;
        bool matches;
        qint64 cursorAfter;
    } cases[] = {
        {":x", true, 1},       {" \t: x", true, 4}, {"\t\t:\r\n x", true, 6}, // any whitespace after it
        {"\r\n :", false, 0},                                                 // no folding before it
        {" \r\n :", false, 0}, {" x", false, 0},    {"x:", false, 0},         {"", false, 0},
    };
    for (const auto& c : cases) {
        const Outcome r = run("HCOLON", c.input);
        EXPECT_EQ(r.matched, c.matches) << c.input.toStdString();
        EXPECT_EQ(r.cursor, c.cursorAfter) << c.input.toStdString();
        if (c.matches) {
            EXPECT_EQ(r.value.text(), QStringLiteral(":"));
        }
    }
}

TEST(HColon, FailureIsReportedAtItsStart) {
    for (const QByteArray& in : {QByteArray("x"), QByteArray("  \tx"), QByteArray("\r\n :")}) {
        const Outcome r = run("HCOLON", in);
        EXPECT_EQ(r.errorPos, 0) << in.toStdString();
        EXPECT_EQ(r.error.substr(0, 12), "Expected : b") << in.toStdString();
    }
}

TEST(HColon, ThousandsOfBlanksBeforeTheColon) {
    const Outcome r = run("HCOLON", QByteArray(50000, ' ') + ": v");
    ASSERT_TRUE(r.matched);
    EXPECT_EQ(r.cursor, 50002);
}

TEST(DQuote, OneDoubleQuote) {
    Outcome r = run("DQUOTE", "\"a");
    ASSERT_TRUE(r.matched);
    EXPECT_EQ(r.cursor, 1);
    EXPECT_EQ(r.value.text(), QStringLiteral("\""));
    r = run("DQUOTE", " \"");
    EXPECT_FALSE(r.matched);
    EXPECT_EQ(r.error, "Expected DQUOTE but found ' '");
}

// ---- long whitespace ----

TEST(LongWhitespace, RunsOfBlanksAreLoops) {
    const QByteArray blanks(100000, ' ');
    Outcome r = run("LWS", blanks + "x");
    ASSERT_TRUE(r.matched);
    EXPECT_EQ(r.cursor, 100000);
    EXPECT_EQ(r.value.text(), QStringLiteral(" "));

    // Blanks, one folded line break, then blanks and tabs again.
    r = run("SWS", blanks + "\r\n" + QByteArray(100000, '\t') + "x");
    ASSERT_TRUE(r.matched);
    EXPECT_EQ(r.cursor, 200002);

    r = run("COMMA", blanks + "," + blanks + "x");
    ASSERT_TRUE(r.matched);
    EXPECT_EQ(r.cursor, 200001);
}

} // namespace
