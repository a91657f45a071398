/*
 * Runs the SIP grammar through its two entry points. The static Grammar calls throw on failure and
 * hand back only a Value, while a GrammarParser object leaves its success flag, cursor and errors
 * to be read after the run. Tests of the debug log keep a LogCapture alive while they parse,
 * because the category is disabled otherwise. The whitespace rules are driven by tables, with a
 * new parser for each row, so no row sees another's cursor or errors. Message texts are compared
 * exactly, so rewording a diagnostic breaks these tests.
 */
#include "base/errors.h"
#include "base/log.h"
#include "sip/grammar/grammar.h"
#include "sip/grammar/grammar_parser.h"
#include "sip/grammar/parser_error.h"

#include <gtest/gtest.h>

using namespace calvoro;
using namespace calvoro;
using namespace calvoro::sip;

// A rule name that does not exist is the caller's mistake, so it raises ArgumentError, not the
// FormatError used for input that does not match. An exception of another type would pass the
// catch and fail the test.
TEST(Grammar, UnknownRuleNameIsAnArgumentError) {
    try {
        Grammar::parse(QStringLiteral("x"), QStringLiteral("Authorization"));
        FAIL() << "no error";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid rule name: Authorization."));
    }
}

TEST(Grammar, FailedParseRaisesEmptyFormatErrorAndLogsOnlyToDebug) {
    LogCapture capture;
    try {
        Grammar::parse(QStringLiteral("x"), QStringLiteral("LWS"));
        FAIL() << "no error";
    } catch (const FormatError& e) {
        EXPECT_TRUE(e.message().isEmpty());
    }
    // The exception has no text, so the reason is found only here: first the input and rule, then
    // the formatted error. The count is asserted because the lines are indexed below.
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].category, QStringLiteral("calvoro.sip.grammar"));
    EXPECT_EQ(lines[0].type, QtDebugMsg);
    EXPECT_EQ(lines[0].message, QStringLiteral("input => x, rule => LWS"));
    EXPECT_EQ(lines[1].message, QStringLiteral("Format exception: Expected ' ', '\\t' but found 'x'"));
}

TEST(Grammar, DiagnosticEscapesControlBytesAndIsCut) {
    LogCapture capture;
    // These 15 bytes and the 500 that follow make 515, well over the 260 characters that the
    // logged line must stay below.
    QByteArray input = "x\r\nVia: forged\x01";
    input += QByteArray(500, 'y');
    EXPECT_THROW(Grammar::parseBytes(input, QStringLiteral("SP")), FormatError);
    const QString text = capture.text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("input => x\\r\\nVia: forged\\x01yyy")));
    EXPECT_FALSE(text.contains(QLatin1Char('\r')));
    EXPECT_EQ(capture.lines().size(), 2u); // no line was started by the input's CR LF
    EXPECT_LT(capture.lines()[0].message.size(), 260);
}

TEST(Grammar, DiagnosticIsSilentWhenDebugIsOff) {
    // Without a capture (and without QT_LOGGING_RULES) the category is off.
    EXPECT_FALSE(logcat::grammar().isDebugEnabled());
    // The error must reach the caller even when nothing is logged.
    EXPECT_THROW(Grammar::parse(QStringLiteral("x"), QStringLiteral("SP")), FormatError);
}

// A parse need not use up its input: LWS takes the two blanks, gives them back as one, and leaves
// the cursor at 2, before the x. A caller that wants a whole match has to compare the cursor with
// the input's length.
TEST(Grammar, AMatchOfABeginningSucceeds) {
    GrammarParser p;
    Value v = p.parse(QStringLiteral("  x"), QStringLiteral("LWS"));
    EXPECT_TRUE(p.success);
    EXPECT_EQ(v.text(), QStringLiteral(" "));
    EXPECT_EQ(p.cursor(), 2);
}

TEST(Grammar, EachParseHasItsOwnRecord) {
    GrammarParser a, b;
    // Written without any parse, so a record shared between parsers would show this host in b; the
    // SP rule sets none itself.
    a.parsedData()->host = QStringLiteral("left.over");
    b.parse(QStringLiteral(" "), QStringLiteral("SP"));
    EXPECT_FALSE(b.parsedData()->host.has_value());
    EXPECT_NE(a.parsedData(), b.parsedData());
}

TEST(Grammar, RunsInARowShareNoRecord) {
    // Grammar reuses its parsers from run to run: a record handed out stays as it
    // was, and nothing a run wrote (here From's tag and display name, a failed run's
    // CSeq) reaches a later run's record.
    const Value first = Grammar::parseBytes("5 INVITE", QStringLiteral("CSeq"));
    Grammar::parseBytes("\"A\" <sip:a@h>;tag=x1", QStringLiteral("From"));
    // The number is read before the missing method makes the rule fail, so this run can leave a 9
    // behind.
    EXPECT_THROW(Grammar::parseBytes("9 ", QStringLiteral("CSeq")), FormatError);
    const Value second = Grammar::parseBytes("7 BYE", QStringLiteral("CSeq"));
    ASSERT_TRUE(first.isParsedData());
    ASSERT_TRUE(second.isParsedData());
    EXPECT_NE(first.parsedData(), second.parsedData());
    // Read after three more runs: a reused record would show 7 and BYE here.
    EXPECT_EQ(first.parsedData()->cseq, 5);
    EXPECT_EQ(first.parsedData()->method_text, QStringLiteral("INVITE"));
    EXPECT_EQ(second.parsedData()->cseq, 7);
    EXPECT_EQ(second.parsedData()->method_text, QStringLiteral("BYE"));
    EXPECT_FALSE(second.parsedData()->tag);
    EXPECT_FALSE(second.parsedData()->display_name);
    EXPECT_FALSE(second.parsedData()->uri);
}

TEST(ParserErrorMessages, InvariantAndFormat) {
    // Neither number may be negative, and the second may not be below the first. The pair 3, 2
    // breaks only the order; equal numbers, such as 0, 0 below, are accepted.
    EXPECT_THROW(ParserErrorMessage(QStringLiteral("m"), 0, -1), ArgumentError);
    EXPECT_THROW(ParserErrorMessage(QStringLiteral("m"), 3, 2), ArgumentError);
    EXPECT_THROW(ParserErrorMessage(QStringLiteral("m"), -1, 2), ArgumentError);
    const auto lines = ParserErrorFormatter::format(
        {ParserErrorMessage(QStringLiteral("Expected uri_scheme but found 'X'"), 0, 0)});
    EXPECT_EQ(lines, QStringList{QStringLiteral("Format exception: Expected uri_scheme but found 'X'")});
}

// ---- whitespace and separators ----

struct WhitespaceCase {
    const char* rule;
    QByteArray input;
    // A match may take nothing: SWS on "x" succeeds with the cursor at 0 and no value.
    bool matches;
    qint64 cursorAfter; // where the rule leaves the cursor
    const char* value;  // nullptr: none
};

class WhitespaceRules : public ::testing::TestWithParam<WhitespaceCase> {};

TEST_P(WhitespaceRules, MatchAndConsume) {
    const auto& c = GetParam();
    GrammarParser p;
    Value v = p.parseBytes(c.input, QString::fromLatin1(c.rule));
    EXPECT_EQ(p.success, c.matches);
    // A failed rule must also put the cursor back: LWS on "  \r\nx" gets past the line break
    // before it fails, yet ends at 0.
    EXPECT_EQ(p.cursor(), c.cursorAfter);
    if (c.value)
        EXPECT_EQ(v.text(), QString::fromLatin1(c.value));
    else
        EXPECT_TRUE(v.isNone());
}

// In the first row blank, CR, LF and blank are taken, hence cursor 4, but the value is a single
// blank. On "  \r\nx" SWS succeeds where LWS fails, and it does not keep even the two leading
// blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, WhitespaceRules,
    ::testing::Values(
        // a folded line counts as one blank
        WhitespaceCase{"LWS", " \r\n x", true, 4, " "}, WhitespaceCase{"LWS", "\t\tx", true, 2, " "},
        // a line break not followed by a blank is no whitespace at all
        WhitespaceCase{"LWS", "\r\nx", false, 0, nullptr},
        WhitespaceCase{"LWS", "\r\n\r\n ", false, 0, nullptr},
        WhitespaceCase{"LWS", "  \r\nx", false, 0, nullptr},
        WhitespaceCase{"SWS", "  \r\nx", true, 0, nullptr}, WhitespaceCase{"SWS", "x", true, 0, nullptr},
        WhitespaceCase{"SWS", "", true, 0, nullptr}, WhitespaceCase{"SWS", " \t x", true, 3, " "},
        WhitespaceCase{"CRLF", "\n", false, 0, nullptr}, WhitespaceCase{"CRLF", "\rx", false, 0, nullptr},
        WhitespaceCase{"CRLF", "\r\n", true, 2, "\r\n"}, WhitespaceCase{"CRLF", "\n\r", false, 0, nullptr},
        WhitespaceCase{"WSP", "\tx", true, 1, "\t"}, WhitespaceCase{"WSP", " ", true, 1, " "},
        WhitespaceCase{"SP", "\t", false, 0, nullptr}, WhitespaceCase{"HTAB", "\t", true, 1, "\t"},
        WhitespaceCase{"DIGIT", "7x", true, 1, "7"}, WhitespaceCase{"DIGIT", "x7", false, 0, nullptr},
        WhitespaceCase{"DIGIT", "", false, 0, nullptr}));

TEST(WhitespaceRulesErrors, ExpectedNames) {
    struct Case {
        const char* rule;
        QByteArray input;
        const char* message;
    } cases[] = {
        {"WSP", "x", "Expected ' ', '\\t' but found 'x'"},
        {"LWS", "", "Expected ' ', '\\t' but found end of file"},
        {"CRLF", "\n", "Expected '\\r\\n' but found '\\n'"},
        {"DIGIT", "a", "Expected DIGIT but found 'a'"},
        {"SP", "\xC3\xA9", nullptr}, // checked below: Latin-1 of the lead byte
    };
    for (const auto& c : cases) {
        GrammarParser p;
        p.parseBytes(c.input, QString::fromLatin1(c.rule));
        ASSERT_FALSE(p.success) << c.rule;
        auto errors = p.errors();
        ASSERT_EQ(errors.size(), 1u);
        // The row without a message is the two-byte UTF-8 form of one character. The parser
        // reports only the byte it stopped at, so the expected text is built from 0xC3 alone.
        if (c.message)
            EXPECT_EQ(errors[0].message, QString::fromLatin1(c.message)) << c.rule;
        else
            EXPECT_EQ(errors[0].message,
                      QStringLiteral("Expected ' ' but found '") + QChar(0xC3) + QLatin1Char('\''));
    }
}

TEST(WhitespaceRulesErrors, FoldWithoutContinuationRecordsTheFurthestFailure) {
    // After "  \r\n" the continuation blank is missing: the furthest failure is the
    // WSP expected at byte 4, reported as the names of the blanks.
    GrammarParser p;
    p.parseBytes("  \r\nx", QStringLiteral("LWS"));
    ASSERT_FALSE(p.success);
    auto errors = p.errors();
    ASSERT_EQ(errors.size(), 1u);
    // Positions count bytes from 0: two blanks, CR and LF fill 0 to 3, so the x is at 4.
    EXPECT_EQ(errors[0].position, 4);
    EXPECT_EQ(errors[0].message, QStringLiteral("Expected ' ', '\\t' but found 'x'"));
}
