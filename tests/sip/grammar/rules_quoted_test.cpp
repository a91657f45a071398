/*
 * Tests the grammar rules that read quoted strings, UTF-8 sequences, trimmed text and nested
 * comments. A rule name and raw input bytes go to run(), and the Outcome that comes back is
 * checked for whether the rule matched, where the cursor stopped, the value and, after a failure,
 * the position and wording of the error. Positions count bytes, not characters. A rule that fails
 * puts the cursor back to 0, while errorPos can lie further on, where the text stopped fitting.
 * Large generated inputs check that long text and deep nesting are handled within bounds.
 */
#include "base/errors.h"
#include "sip/grammar/grammar.h"
#include "sip/grammar/grammar_parser.h"
#include "support/grammar_support.h"

#include <gtest/gtest.h>

#include <string>

using namespace calvoro;
using namespace calvoro::sip;
using calvoro::sip::testing::byteText;
using calvoro::sip::testing::Outcome;
using calvoro::sip::testing::printable;
using calvoro::sip::testing::run;

namespace {

// ---- quoted strings, with and without cleaning ----

struct QuotedCase {
    QByteArray input;
    // Counted in bytes from the start of the input, both quotes included. The last case below ends
    // at 11: two quotes, "caf", two bytes for the accented letter, a space and three bytes for the
    // euro sign.
    qint64 cursorAfter;
    const char* raw;   // the value of quoted_string (UTF-8)
    const char* clean; // the value of quoted_string_clean (UTF-8)
};

class QuotedStrings : public ::testing::TestWithParam<QuotedCase> {};

// Both rules read the same bytes and must stop at the same place; cleaning changes the value and
// never how much is matched. A change to one rule that moves its cursor therefore fails here even
// if its value is still right.
TEST_P(QuotedStrings, RawKeepsEverythingCleanUnquotesAndUnescapes) {
    const auto& c = GetParam();
    const Outcome raw = run("quoted_string", c.input);
    ASSERT_TRUE(raw.matched) << c.input.toStdString();
    EXPECT_EQ(raw.cursor, c.cursorAfter);
    EXPECT_EQ(printable(raw.value), c.raw);
    const Outcome clean = run("quoted_string_clean", c.input);
    ASSERT_TRUE(clean.matched);
    EXPECT_EQ(clean.cursor, c.cursorAfter);
    EXPECT_EQ(printable(clean.value), c.clean);
}

// Escape pairs are resolved from left to right. In the case whose content is three backslashes and
// a quote, the first two bytes give one backslash and the next two give a quote, so the clean text
// has two characters. Resolving the result a second time would lose the backslash.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedStrings,
    ::testing::Values(
        QuotedCase{"\"abc\"", 5, "\"abc\"", "abc"},
        // the leading whitespace belongs to the match but not to the content
        QuotedCase{" \"a b\"", 6, " \"a b\"", "a b"}, QuotedCase{"\r\n\t\"x\"", 6, "\r\n\t\"x\"", "x"},
        QuotedCase{"\" x \"", 5, "\" x \"", " x "}, QuotedCase{"\"\"", 2, "\"\"", ""},
        QuotedCase{"\"abc\"def\"", 5, "\"abc\"", "abc"},
        // escapes: raw as written; cleaned, the escaped character stays and is not examined again
        QuotedCase{"\"a\\\"b\"", 6, "\"a\\\"b\"", "a\"b"}, QuotedCase{"\"a\\\\b\"", 6, "\"a\\\\b\"", "a\\b"},
        QuotedCase{"\"\\\\\\\"\"", 6, "\"\\\\\\\"\"", "\\\""},
        QuotedCase{"\"\\a\\\t\"", 6, "\"\\a\\\t\"", "a\t"}, QuotedCase{"\"\\\x7F\"", 4, "\"\\\x7F\"", "\x7F"},
        // a folded line inside the quotes is kept in both
        QuotedCase{"\"a\r\n b\"", 7, "\"a\r\n b\"", "a\r\n b"},
        // UTF-8 inside is decoded in the text of the whole match
        QuotedCase{"\"caf\xC3\xA9 \xE2\x82\xAC\"", 11, "\"caf\xC3\xA9 \xE2\x82\xAC\"",
                   "caf\xC3\xA9 \xE2\x82\xAC"}));

TEST(QuotedStringFailures, WhatStopsTheTextAndWhereItIsReported) {
    struct Case {
        QByteArray input;
        // Independent of the cursor, which is back at 0 after a failure. An unclosed quote
        // followed by "abc" is reported at 4, the end of the input.
        qint64 errorPos;
        // The byte found is shown as the character with the same number, written in UTF-8. Byte
        // 0xBF thus appears as C2 BF and 0xFE as C3 BE, even though neither could stand alone in
        // valid UTF-8.
        const char* message;
    } cases[] = {
        {"x", 0, "Expected DQUOTE but found 'x'"},
        {"", 0, "Expected DQUOTE but found end of file"},
        {"\"abc", 4, "Expected DQUOTE but found end of file"},
        // bytes that are not quoted-string text end it; the closing quote is then missing
        {"\"a\nb\"", 2, "Expected DQUOTE but found '\\n'"},
        {"\"a\rb\"", 2, "Expected DQUOTE but found '\\r'"},
        {"\"a\x7F\"", 2, "Expected DQUOTE but found '\x7F'"},
        {"\"a\x01\"", 2, "Expected DQUOTE but found '\x01'"},
        {"\"a\xBF\"", 2, "Expected DQUOTE but found '\xC2\xBF'"},
        {"\"a\xFE\"", 2, "Expected DQUOTE but found '\xC3\xBE'"},
        // a bad byte after a backslash: the pair fails at the backslash, where it
        // began, so the closing quote expected there is what is reported
        {"\"a\\\r", 2, "Expected DQUOTE but found '\\'"},
        {"\"a\\\n\"", 2, "Expected DQUOTE but found '\\'"},
        {"\"a\\\xC3\xA9\"", 2, "Expected DQUOTE but found '\\'"},
        // a UTF-8 sequence cut short is reported at the byte that should continue it
        {"\"\xE2\x82\"", 3, "Expected UTF8_CONT but found '\"'"},
        {"\"\xC3", 2, "Expected UTF8_CONT but found end of file"},
        // a CR that does not start a folded line
        {"\"a\r\nb\"", 4, "Expected ' ', '\\t' but found 'b'"},
    };
    // Cleaning happens to text that has matched, so both rules must fail at the same position with
    // the same message.
    for (const char* rule : {"quoted_string", "quoted_string_clean"}) {
        for (const auto& c : cases) {
            const Outcome r = run(rule, c.input);
            EXPECT_FALSE(r.matched) << rule << " on " << c.input.toStdString();
            EXPECT_EQ(r.cursor, 0);
            EXPECT_TRUE(r.value.isNone());
            EXPECT_EQ(r.errorPos, c.errorPos) << rule << " on " << c.input.toStdString();
            EXPECT_EQ(r.error, c.message) << rule << " on " << c.input.toStdString();
        }
    }
}

TEST(QuotedStringFailures, StructurallyValidButIllFormedUtf8IsAFormatError) {
    // The rules check the shape of a sequence only; an overlong form passes them and
    // is refused when the whole match is decoded.
    const Outcome nonAscii = run("UTF8_NONASCII", "\xC0\x80");
    // The rule alone accepts the bytes because it returns them one by one and decodes nothing. C0
    // 80 is a two-byte form of U+0000, which fits in one byte.
    ASSERT_TRUE(nonAscii.matched);
    EXPECT_THROW(Grammar::parseBytes("\"\xC0\x80\"", QStringLiteral("quoted_string")), FormatError);
    // A lead byte of F8 announces five bytes. The rules accept that shape, but UTF-8 as
    // standardized today ends at four bytes, so decoding refuses it.
    EXPECT_THROW(Grammar::parseBytes("\"\xF8\x88\x80\x80\x80\"", QStringLiteral("quoted_string_clean")),
                 Utf8DecodingError);
}

// A rule that called itself once per character would need a hundred thousand nested calls for
// these inputs and could run out of stack.
TEST(QuotedStringLong, LongContentIsScannedByLoops) {
    const QByteArray text(100000, 'a'), blanks(100000, ' ');
    // Each round appends a backslash and a quote, so the 100000 bytes come out of cleaning as
    // 50000 characters.
    QByteArray escapes;
    for (int i = 0; i < 50000; ++i)
        escapes += "\\\"";
    struct Case {
        QByteArray content;
        qsizetype cleanSize;
    } cases[] = {{text, 100000}, {blanks, 100000}, {escapes, 50000}, {text + "\r\n " + blanks, 200003}};
    // The last case joins both long runs with a folded line of three bytes, which cleaning keeps:
    // 100000 + 3 + 100000 = 200003.
    for (const auto& c : cases) {
        const QByteArray in = "\"" + c.content + "\"";
        const Outcome raw = run("quoted_string", in);
        ASSERT_TRUE(raw.matched);
        EXPECT_EQ(raw.cursor, in.size());
        const Outcome clean = run("quoted_string_clean", in);
        ASSERT_TRUE(clean.matched);
        EXPECT_EQ(clean.value.text().size(), c.cleanSize);
    }
}

// ---- the pieces of quoted text ----

TEST(QdText, OneElementOfAQuotedString) {
    // A run of whitespace counts as one element however long it is, so three blanks move the
    // cursor by 3, and a line break followed by a space is taken whole while the "x" after it
    // stays unread. A CR or LF alone is no such run and fails.
    struct Case {
        QByteArray input;
        bool matches;
        qint64 cursorAfter;
    } cases[] = {
        {"a", true, 1},      {"!", true, 1},     {"#", true, 1},   {"~", true, 1},   {" \t ", true, 3},
        {"\r\n x", true, 3}, {"\"", false, 0},   {"\\", false, 0}, {"\r", false, 0}, {"\n", false, 0},
        {"\x7F", false, 0},  {"\x80", false, 0}, {"", false, 0},
    };
    for (const auto& c : cases) {
        const Outcome r = run("qdtext", c.input);
        EXPECT_EQ(r.matched, c.matches) << c.input.toStdString();
        EXPECT_EQ(r.cursor, c.cursorAfter) << c.input.toStdString();
        if (!c.matches) {
            // Eleven is the length of "Unexpected " with its space. The rest of the message
            // depends on the byte found and is not compared here.
            EXPECT_EQ(r.error.substr(0, 11), "Unexpected ") << c.input.toStdString();
        }
    }
    // Whitespace of any shape is one blank.
    EXPECT_EQ(printable(run("qdtext", "\r\n\t x").value), " ");
}

// The value keeps the backslash and the escaped character as two separate texts; the pair is not
// resolved at this level.
TEST(QuotedPair, ABackslashAndAnyAsciiButLineBreaks) {
    Outcome r = run("quoted_pair", "\\\"x");
    ASSERT_TRUE(r.matched);
    EXPECT_EQ(r.cursor, 2);
    EXPECT_EQ(r.value, Value(ValueList{QStringLiteral("\\"), QStringLiteral("\"")}));
    // The first array needs its explicit length: built from the literal alone it would end at the
    // NUL byte and hold only the backslash, which is one of the failing inputs below.
    for (const QByteArray& ok :
         {QByteArray("\\\0", 2), QByteArray("\\\t"), QByteArray("\\\x0B"), QByteArray("\\\x7F")})
        EXPECT_TRUE(run("quoted_pair", ok).matched);

    // Whatever fails after the backslash, the cursor goes back to it and the pair's
    // alias is reported there.
    for (const QByteArray& bad :
         {QByteArray("\\\n"), QByteArray("\\\r"), QByteArray("\\\x80"), QByteArray("\\")}) {
        r = run("quoted_pair", bad);
        EXPECT_FALSE(r.matched);
        EXPECT_EQ(r.cursor, 0);
        EXPECT_EQ(r.errorPos, 0);
        // The message looks contradictory but is right: the failure is placed at the start of the
        // pair, and the byte standing there is the backslash itself.
        EXPECT_EQ(r.error, "Expected '\\' but found '\\'");
    }
    EXPECT_EQ(run("quoted_pair", "a").error, "Expected '\\' but found 'a'");
}

// ---- UTF-8 ----

TEST(Utf8NonAscii, TheLeadByteSetsTheLengthAndEachByteIsKept) {
    // One sequence for each length from two to six bytes.
    const QByteArray sequences[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF8\x88\x80\x80\x80",
                                    "\xFC\x84\x80\x80\x80\x80"};
    for (const QByteArray& seq : sequences) {
        // The "a" after the sequence shows that the rule stops by the count its lead byte gives
        // and not because the input ends.
        const Outcome r = run("UTF8_NONASCII", seq + "a");
        ASSERT_TRUE(r.matched) << seq.toHex().toStdString();
        EXPECT_EQ(r.cursor, seq.size());
        ValueList bytes;
        // Plain char may be signed, so the cast is needed for the byte's real number: 0xC3 has to
        // be 195 and not -61.
        for (char b : seq)
            bytes.push_back(byteText(std::uint8_t(b)));
        EXPECT_EQ(r.value, Value(bytes)) << printable(r.value);
    }
}

// The wording tells two failures apart. Once a lead byte is taken, the missing continuation byte
// is named at its own position, as in FC 80 80 80 80, where the sixth byte is missed at 5. Without
// a lead byte the input is simply unexpected at 0.
TEST(Utf8NonAscii, MisplacedAndMissingBytesFail) {
    struct Case {
        QByteArray input;
        qint64 errorPos;
        const char* message;
    } cases[] = {
        {"\xE2\x82 ", 2, "Expected UTF8_CONT but found ' '"},
        {"\xC3", 1, "Expected UTF8_CONT but found end of file"},
        {"\xF0\x9F\x98\xC3", 3, "Expected UTF8_CONT but found '\xC3\x83'"},
        {"\xFC\x80\x80\x80\x80", 5, "Expected UTF8_CONT but found end of file"},
        // no lead byte at all
        {"\x80", 0, "Unexpected '\xC2\x80'"},
        {"\xFE\x80", 0, "Unexpected '\xC3\xBE'"},
        {"\xFF", 0, "Unexpected '\xC3\xBF'"},
        {"a", 0, "Unexpected 'a'"},
        {"", 0, "Unexpected end of file"},
    };
    for (const auto& c : cases) {
        const Outcome r = run("UTF8_NONASCII", c.input);
        EXPECT_FALSE(r.matched) << c.input.toHex().toStdString();
        EXPECT_EQ(r.cursor, 0);
        EXPECT_EQ(r.errorPos, c.errorPos) << c.input.toHex().toStdString();
        EXPECT_EQ(r.error, c.message) << c.input.toHex().toStdString();
    }
}

// Checks both edges of the range 80 to BF: the first and last byte inside it match, and 7F and C0
// just outside do not.
TEST(Utf8Cont, OnlyContinuationBytes) {
    EXPECT_EQ(run("UTF8_CONT", "\x80").value, byteText(0x80));
    EXPECT_EQ(run("UTF8_CONT", "\xBF").value, byteText(0xBF));
    EXPECT_EQ(run("UTF8_CONT", "\x7F").error, "Expected UTF8_CONT but found '\x7F'");
    EXPECT_EQ(run("UTF8_CONT", "\xC0").error, "Expected UTF8_CONT but found '\xC3\x80'");
}

// The value has two shapes: a plain text for an ASCII character, and a list with one text per byte
// for a longer sequence. Code that reads it must handle both.
TEST(TextUtf8Char, VisibleAsciiOrASequence) {
    EXPECT_EQ(run("TEXT_UTF8char", "~").value, Value(QStringLiteral("~")));
    EXPECT_EQ(run("TEXT_UTF8char", "\xC3\xA9").value, Value(ValueList{byteText(0xC3), byteText(0xA9)}));
    for (const QByteArray& bad :
         {QByteArray(" "), QByteArray("\t"), QByteArray("\x7F"), QByteArray("\x80"), QByteArray()}) {
        const Outcome r = run("TEXT_UTF8char", bad);
        EXPECT_FALSE(r.matched);
        EXPECT_EQ(r.error.substr(0, 11), "Unexpected ");
    }
}

struct TrimCase {
    QByteArray input;
    qint64 cursorAfter;
    const char* value; // nullptr: no match
};

class TextUtf8Trim : public ::testing::TestWithParam<TrimCase> {};

// Whitespace between words is kept as written, unlike in qdtext, where a run becomes one blank.
// Whitespace that no further character follows is given back, so the cursor stops right after the
// last visible one.
TEST_P(TextUtf8Trim, TextWithInnerWhitespaceNeverAtTheEnds) {
    const auto& c = GetParam();
    const Outcome r = run("TEXT_UTF8_TRIM", c.input);
    EXPECT_EQ(r.matched, c.value != nullptr) << c.input.toStdString();
    EXPECT_EQ(r.cursor, c.cursorAfter) << c.input.toStdString();
    if (c.value)
        EXPECT_EQ(printable(r.value), c.value);
    else
        EXPECT_EQ(r.error.substr(0, 11), "Unexpected ");
}

// "Hi  yo  " has eight bytes and stops at 6. A cut-off sequence after a blank does not count as
// text, so that blank is given back too and the cursor stays at 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextUtf8Trim,
    ::testing::Values(TrimCase{"Hi  yo  ", 6, "Hi  yo"}, TrimCase{"a\r\n b", 5, "a\r\n b"},
                      TrimCase{"a \r\n \r\n\tb", 9, "a \r\n \r\n\tb"}, // several folded lines in a row
                      TrimCase{"a\r\nb", 1, "a"}, TrimCase{"a \r\n", 1, "a"}, TrimCase{"a\t", 1, "a"},
                      TrimCase{"caf\xC3\xA9 ok", 8, "caf\xC3\xA9 ok"}, TrimCase{"a \xE2\x82", 1, "a"},
                      TrimCase{" a", 0, nullptr}, TrimCase{"\r\n a", 0, nullptr}, TrimCase{"", 0, nullptr}));

TEST(TextUtf8TrimLong, ThousandsOfWordsAndBlanks) {
    QByteArray words;
    for (int i = 0; i < 30000; ++i)
        words += "ab \r\n\t";
    words += "z";
    // The trailing blanks have to be left unread, so the match ends at the final "z" although
    // 50000 bytes follow it.
    Outcome r = run("TEXT_UTF8_TRIM", words + QByteArray(50000, ' '));
    ASSERT_TRUE(r.matched);
    EXPECT_EQ(r.cursor, words.size());
    r = run("TEXT_UTF8_TRIM", "a" + QByteArray(100000, ' ') + "b");
    ASSERT_TRUE(r.matched);
    // The blanks are inside the text this time, because a "b" follows them: 1 + 100000 + 1 bytes.
    EXPECT_EQ(r.cursor, 100002);
}

// ---- comments ----

Value list(std::initializer_list<Value> items) {
    return Value(ValueList(items));
}
Value t(const char* s) {
    return Value(QString::fromUtf8(s));
}

// A comment's value is a list of three: the opening parenthesis, the list of elements, the closing
// parenthesis. That middle list is there even when empty. A nested comment is an element of the
// same form, an escape pair a list of two, and a UTF-8 sequence a list of its bytes. An escaped
// parenthesis does not close the comment.
TEST(Comment, NestedCommentsAreListsOfTheirElements) {
    struct Case {
        QByteArray input;
        qint64 cursorAfter;
        Value value;
    } cases[] = {
        {"(a(b)c)", 7,
         list({t("("), list({t("a"), list({t("("), list({t("b")}), t(")")}), t("c")}), t(")")})},
        {"()", 2, list({t("("), list({}), t(")")})},
        // whitespace around "(" and after ")" is LPAREN's and RPAREN's; whitespace
        // before ")" is already an element; any whitespace element is one blank
        {" ( a \r\n b ) x", 12, list({t("("), list({t("a"), t(" "), t("b"), t(" ")}), t(")")})},
        {"(a\\)b)", 6, list({t("("), list({t("a"), list({t("\\"), t(")")}), t("b")}), t(")")})},
        {"(\xC3\xA9)", 4, list({t("("), list({list({byteText(0xC3), byteText(0xA9)})}), t(")")})},
    };
    for (const auto& c : cases) {
        const Outcome r = run("comment", c.input);
        ASSERT_TRUE(r.matched) << c.input.toStdString();
        EXPECT_EQ(r.cursor, c.cursorAfter) << c.input.toStdString();
        EXPECT_EQ(r.value, c.value) << printable(r.value);
    }
}

// When an inner comment is closed and the outer one is not, the error lies at the end of the
// input, as in the second case at 5. The ctext cases show that parentheses and the backslash are
// not plain comment text; they belong to nested comments and escape pairs.
TEST(Comment, UnclosedOrBrokenComments) {
    struct Case {
        const char* rule;
        QByteArray input;
        qint64 errorPos;
        const char* message;
    } cases[] = {
        {"comment", "(a", 2, "Expected ) but found end of file"},
        {"comment", "(a(b)", 5, "Expected ) but found end of file"},
        {"comment", "(a\\\r)", 2, "Expected ) but found '\\'"},
        {"comment", "x", 0, "Expected ( but found 'x'"},
        {"comment", "", 0, "Expected ( but found end of file"},
        {"ctext", "(", 0, "Unexpected '('"},
        {"ctext", ")", 0, "Unexpected ')'"},
        {"ctext", "\\", 0, "Unexpected '\\'"},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.rule, c.input);
        EXPECT_FALSE(r.matched) << c.rule << " on " << c.input.toStdString();
        EXPECT_EQ(r.cursor, 0);
        EXPECT_EQ(r.errorPos, c.errorPos) << c.rule << " on " << c.input.toStdString();
        EXPECT_EQ(r.error, c.message) << c.rule << " on " << c.input.toStdString();
    }
}

QByteArray nested(int levels, const QByteArray& inner = "x") {
    return QByteArray(levels, '(') + inner + QByteArray(levels, ')');
}

// The depth of a comment's value: 1 for a comment without nested ones.
int depthOf(const Value& comment) {
    int deepest = 0;
    // Item 1 holds the elements between the parentheses. The size check alone would not single out
    // nested comments, since a three-byte UTF-8 sequence is a list of three as well; the first
    // item being "(" decides.
    for (const Value& e : comment.list()[1].list())
        if (e.isList() && e.list().size() == 3 && e.list()[0] == t("("))
            deepest = std::max(deepest, depthOf(e));
    // Adds the comment's own level. For "(a(b)c)" the inner comment gives 1 and the outer one 2.
    return deepest + 1;
}

TEST(CommentNesting, AtMostAHundredLevels) {
    Outcome r = run("comment", nested(100));
    ASSERT_TRUE(r.matched);
    // 100 opening parentheses, the "x" and 100 closing ones.
    EXPECT_EQ(r.cursor, 201);
    EXPECT_EQ(depthOf(r.value), 100);

    // The parenthesis that would open level 101 is not taken, so level 100 misses
    // its closing parenthesis there and every level fails back.
    r = run("comment", nested(101));
    EXPECT_FALSE(r.matched);
    EXPECT_EQ(r.cursor, 0);
    // Positions start at 0, so the hundred accepted parentheses take 0 to 99 and the refused one
    // stands at 100.
    EXPECT_EQ(r.errorPos, 100);
    EXPECT_EQ(r.error, "Expected ) but found '('");

    // Levels count parentheses opened inside one another, not comments in a row.
    QByteArray siblings = "(";
    // With the outer parenthesis, each nested(99) reaches exactly level 100. If a level were not
    // released when its comment closes, the second one in the row would already fail.
    for (int i = 0; i < 500; ++i)
        siblings += nested(99);
    siblings += ")";
    r = run("comment", siblings);
    ASSERT_TRUE(r.matched);
    EXPECT_EQ(r.cursor, siblings.size());
}

TEST(CommentNesting, HostileDepthFailsWithoutExhaustingTheStack) {
    const Outcome r = run("comment", QByteArray(1000000, '('));
    EXPECT_FALSE(r.matched);
    // The error is at the same place as with 101 parentheses, so the depth reached depends on the
    // limit and not on the length of the input.
    EXPECT_EQ(r.errorPos, 100);
}

TEST(CommentLong, LongCommentTextIsALoop) {
    const QByteArray in = "(" + QByteArray(100000, 'a') + QByteArray(100000, ' ') + ")";
    const Outcome r = run("comment", in);
    ASSERT_TRUE(r.matched);
    EXPECT_EQ(r.cursor, in.size());
    EXPECT_EQ(r.value.list()[1].list().size(), 100001u); // each character, then one blank
}

} // namespace
