/*
 * Drives the grammar parser's engine on inputs of a few bytes, mostly calling its matchers and
 * combinators directly instead of parsing by rule name. Matchers and combinators share state in
 * the parser: the success flag, the cursor with its current byte, and _startPos. The tests
 * therefore check that state along with the returned value, above all that a failure puts the
 * input back. Failures are also recorded by position, and errors() turns that record into a
 * message once success is false. The last tests cover the initial values and accessors of
 * ParsedData.
 */
#include "base/errors.h"
#include "sip/grammar/grammar_parser.h"
#include "support/grammar_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

using namespace calvoro;
using namespace calvoro::sip;
using calvoro::sip::testing::parserOver;

namespace {

// Each state is a flat list of low and high bounds, both included, so {0x21, 0x21, 0x30, 0x39}
// means "!" and the digits. The alternatives are sized to match but left empty, since these tests
// ask for state numbers and not for what a state offers.
DecisionTable tableOf(std::vector<std::vector<std::uint32_t>> states) {
    DecisionTable t;
    t.states = std::move(states);
    t.alternatives.resize(t.states.size());
    return t;
}

} // namespace

// The end of input reads as -1, not 0, so it cannot be confused with a zero byte in the data.
TEST(GrammarParserEngine, EmptyInputAfterReset) {
    GrammarParser p = parserOver({});
    EXPECT_EQ(p.currentByte(), -1);
    EXPECT_TRUE(p.success);
    EXPECT_TRUE(p._matchChar('a', QStringLiteral("a")).isNone());
    EXPECT_FALSE(p.success);
    // The range takes in every byte value, so only the missing byte can make this fail.
    EXPECT_TRUE(p._matchRange(0, 0xFF).isNone());
    EXPECT_TRUE(p._matchString(grammar::strings(2), true).isNone());
    const DecisionTable t = tableOf({{0x00, 0x10FFFF}, {0x41, 0x41}});
    // The first state covers all bytes, yet the end of input belongs to no state. With two states
    // it gives 3, which differs from the 2 that a byte found in no state would give.
    EXPECT_EQ(p._getState(t), t.count() + 1);
}

TEST(GrammarParserEngine, GetStateFindsFirstStateHoldingTheByte) {
    // Several ranges per state exercise the halving search, including its bounds.
    const DecisionTable t =
        tableOf({{0x21, 0x21, 0x25, 0x25, 0x30, 0x39, 0x41, 0x5A}, {0x5F, 0x5F}, {0x30, 0x7A}});
    // "0" lies in states 0 and 2, and the lower number wins. ":" is one past "9", so it falls
    // through to state 2. The quote (0x22) sits between 0x21 and 0x25 and in no state, which gives
    // 3, the number of states.
    struct Case {
        char byte;
        int state;
    } cases[] = {{'!', 0}, {'%', 0}, {'0', 0}, {'9', 0}, {'A', 0}, {'Z', 0},   {'_', 1},
                 {'a', 2}, {':', 2}, {'z', 2}, {'"', 3}, {'{', 3}, {'\x80', 3}};
    // The byte index the builder adds must agree with the search over ranges.
    DecisionTable indexed = t;
    indexed.indexBytes();
    ASSERT_TRUE(indexed.indexed);
    for (const auto& c : cases) {
        GrammarParser p = parserOver(QByteArray(1, c.byte));
        // The cast to an unsigned byte is for the message: where char is signed, 0x80 would print
        // as -128.
        EXPECT_EQ(p._getState(t), c.state) << "byte " << int(std::uint8_t(c.byte));
        EXPECT_EQ(p._getState(indexed), c.state) << "byte " << int(std::uint8_t(c.byte));
    }
}

TEST(GrammarParserEngine, MemoAnswersFromTheThirdVisit) {
    GrammarParser p = parserOver("abc");
    int bodyRuns = 0;
    // The number passed to memoised names the rule whose outcomes are stored, and the body does
    // the matching when there is no stored answer.
    auto rule = [&] {
        return p.memoised(40, [&] {
            ++bodyRuns;
            return p._matchChar('a', QStringLiteral("a"));
        });
    };
    // First visit runs the body; the second (at or before the furthest start) runs
    // it again and from then on stores outcomes; the third is answered from the memo.
    for (int visit = 1; visit <= 3; ++visit) {
        p._seek(0);
        Value v = rule();
        EXPECT_TRUE(p.success);
        EXPECT_EQ(v.text(), QStringLiteral("a"));
        EXPECT_EQ(p.cursor(), 1);
        EXPECT_EQ(p.currentByte(), 'b');
    }
    // Two runs for three visits mean the third was answered without the body. The checks in the
    // loop show that such an answer also moves the cursor to 1 and loads "b", without which the
    // next element would read the wrong byte.
    EXPECT_EQ(bodyRuns, 2);

    // A failed outcome is stored and restored the same way.
    int failRuns = 0;
    auto failing = [&] {
        return p.memoised(41, [&] {
            ++failRuns;
            return p._matchChar('x', QStringLiteral("x"));
        });
    };
    for (int visit = 1; visit <= 3; ++visit) {
        p._seek(1);
        // Set by hand so that the false seen below comes from this visit and is not left over from
        // the one before.
        p.success = true;
        EXPECT_TRUE(failing().isNone());
        EXPECT_FALSE(p.success);
        EXPECT_EQ(p.cursor(), 1);
    }
    EXPECT_EQ(failRuns, 2);
}

// Both rules start at position 0 but end differently: the outer gives "b" with the cursor at 2,
// the inner "a" with the cursor at 1. Entries kept by position alone would hand one rule's outcome
// to the other.
TEST(GrammarParserEngine, MemoEntriesArePerRule) {
    GrammarParser p = parserOver("ab");
    auto outer = [&] {
        return p.memoised(50, [&] {
            Value inner = p.memoised(51, [&] { return p._matchChar('a', QStringLiteral("a")); });
            // A failed inner rule shows only in the success flag, so the outer body has to test it
            // before matching on.
            if (!p.success) return inner;
            return p._matchChar('b', QStringLiteral("b"));
        });
    };
    for (int visit = 0; visit < 3; ++visit) {
        p._seek(0);
        EXPECT_EQ(outer().text(), QStringLiteral("b"));
        EXPECT_EQ(p.cursor(), 2);
        p._seek(0);
        Value inner = p.memoised(51, [&] { return p._matchChar('a', QStringLiteral("a")); });
        EXPECT_EQ(inner.text(), QStringLiteral("a"));
        EXPECT_EQ(p.cursor(), 1);
    }
}

TEST(GrammarParserEngine, MatchStringCaseRules) {
    struct Case {
        QByteArray input;
        int literal; // strings(n)
        bool ignoreCase;
        bool matches;
    } cases[] = {
        {"sip:", 2, true, true},      {"SIP:", 2, true, true},       {"sIp", 2, true, true},
        {"invite", 19, false, false}, {"INVITE x", 19, false, true}, {"si", 2, true, false},
        {"s1p", 2, true, false},
    };
    for (const auto& c : cases) {
        GrammarParser p = parserOver(c.input);
        Value v = p._matchString(grammar::strings(c.literal), c.ignoreCase);
        EXPECT_EQ(p.success, c.matches) << c.input.constData();
        if (c.matches) {
            // The literal as the grammar spells it, not the input's bytes.
            EXPECT_EQ(v.text(), grammar::strings(c.literal).text);
            // The cursor moves by the literal's length, so the ":" in "sip:" is left for the next
            // element. In the failing rows it stays at 0, even where the first byte agreed.
            EXPECT_EQ(p.cursor(), grammar::strings(c.literal).codes.size());
        } else {
            EXPECT_EQ(p.cursor(), 0);
        }
    }
}

TEST(GrammarParserEngine, ByteMatchersReturnUndecodedBytes) {
    GrammarParser p = parserOver("\xC3\xA9");
    // Steps over the lead byte 0xC3 so that the range is tried on the second byte of "é" by
    // itself.
    p._advance();
    Value v = p._matchRange(0x80, 0xBF);
    ASSERT_TRUE(p.success);
    // The single byte 0xA9 comes back as the character U+00A9. Decoding the pair to U+00E9 is left
    // to _text().
    EXPECT_EQ(v.text(), QString(QChar(0xA9)));
    EXPECT_EQ(p.currentByte(), -1);

    GrammarParser q = parserOver(":");
    // ":" is 0x3A and so inside the range, which means the mapping is what turns it away.
    EXPECT_TRUE(q._matchMapping(0x30, 0x7A, grammar::mapping(2)).isNone());
    EXPECT_FALSE(q.success);
    EXPECT_EQ(q.cursor(), 0);
}

TEST(GrammarParserEngine, TextDecodesStrictly) {
    GrammarParser p = parserOver("\xC3\xA9");
    // _text() decodes the bytes from _startPos up to the cursor. No sequence is running here to
    // set the start, so the test does.
    p._startPos = 0;
    p._seek(2);
    EXPECT_EQ(p._text(), QString(QChar(0xE9)));
    // The cursor now stands between the two bytes of "é", leaving a lone lead byte that is not
    // valid UTF-8.
    p._seek(1);
    EXPECT_THROW(p._text(), Utf8DecodingError);
    // Callers catch one type for every parse error.
    EXPECT_THROW(p._text(), FormatError);
}

TEST(GrammarParserEngine, ParseInt) {
    struct Case {
        const char* text;
        qint64 value;
        bool fits;
    } cases[] = {
        {"", 0, false},
        {"0", 0, true},
        {"007", 7, true},
        {"5060", 5060, true},
        {"9223372036854775807", 9223372036854775807LL, true},
        {"9223372036854775808", 0, false},
        {"1234567890123456789012345", 0, false},
        {"12a", 0, false},
    };
    for (const auto& c : cases) {
        // parseInt gives 0 for text it cannot represent, the same as for "0". Only parseInt64,
        // which returns an optional, tells the two apart.
        EXPECT_EQ(GrammarParser::parseInt(QString::fromLatin1(c.text)), c.value) << c.text;
        EXPECT_EQ(GrammarParser::parseInt64(QString::fromLatin1(c.text)).has_value(), c.fits) << c.text;
    }
}

// ---- composing elements ----

namespace {

// A lower-case letter, counting its runs so that a test can see which elements ran.
struct Letter {
    GrammarParser& p;
    // The count belongs to the object, so a copy would keep its own. Tests that read it pass
    // std::ref to have the runs counted in their own Letter.
    int runs = 0;
    Value operator()() {
        ++runs;
        return p._matchRange('a', 'z');
    }
};

// Nested lists become one line such as ["a", [[",", "b"]]], which lets a test compare both shape
// and content in a single string. A missing value shows as "none".
std::string show(const Value& v) {
    return v.debugString().toStdString();
}

} // namespace

TEST(GrammarParserElements, SequenceListsValuesOrPutsEverythingBack) {
    struct Case {
        QByteArray input;
        const char* value; // nullptr: no match
        qint64 cursor;
        int thirdRuns; // runs of the last element
    } cases[] = {
        {"ab:c", R"(["a", "b", ":"])", 3, 0},
        {"ab:", R"(["a", "b", ":"])", 3, 0},
        {"a1:", nullptr, 0, 0}, // the second element fails: the third never runs
        {"ab", nullptr, 0, 0},
        {"", nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.constData());
        GrammarParser p = parserOver(c.input);
        // 7 lies beyond the end of all these inputs, so a start position set by the sequence and
        // not put back could not pass for it.
        p._startPos = 7;
        // An element may be a callable object, a pointer to a parser method or a lambda, and these
        // can be mixed in one call.
        Value v = p.sequence(Letter{p}, &GrammarParser::_parse_ALPHA,
                             [&] { return p._matchChar(':', QStringLiteral(":")); });
        EXPECT_EQ(p.success, c.value != nullptr);
        EXPECT_EQ(p.cursor(), c.cursor);
        // After "ab:c" the cursor is 3 and the byte must be "c"; after "ab:" it is also 3 but the
        // input has ended, hence -1. This catches a cursor put back without reloading its byte.
        EXPECT_EQ(p.currentByte(), c.cursor < c.input.size() ? int(std::uint8_t(c.input[c.cursor])) : -1);
        EXPECT_EQ(p._startPos, 7); // the caller's sequence start is kept
        EXPECT_EQ(show(v), c.value ? c.value : "none");
    }
    // Elements after the first failure do not run.
    GrammarParser p = parserOver("a1b");
    Letter first{p}, third{p};
    p.sequence(std::ref(first), &GrammarParser::_parse_ALPHA, std::ref(third));
    EXPECT_EQ(first.runs, 1);
    EXPECT_EQ(third.runs, 0);
}

// The third run fails on "1", so the fourth never happens and the count is 3. match() leaves the
// two letters consumed, so a caller that gets false must call fail() before trying anything else
// at the old position.
TEST(GrammarParserElements, MatchStopsAtTheFirstFailureAndLeavesPuttingBackToFail) {
    GrammarParser p = parserOver("ab1c");
    GrammarParser::Sequence seq(p);
    Letter letters{p};
    EXPECT_FALSE(seq.match(std::ref(letters), std::ref(letters), std::ref(letters), std::ref(letters)));
    EXPECT_EQ(letters.runs, 3);
    EXPECT_EQ(p.cursor(), 2); // consumed until fail() puts it back
    EXPECT_TRUE(seq.fail().isNone());
    EXPECT_EQ(p.cursor(), 0);
    EXPECT_EQ(p.currentByte(), 'a');

    GrammarParser q = parserOver("a=");
    GrammarParser::Sequence all(q);
    // Character and literal elements, and elements that give no value.
    EXPECT_TRUE(all.match(q.character('a'), [&] {
        q._matchString(grammar::Literal{{'='}, QStringLiteral("=")}, false);
    }));
    EXPECT_EQ(q.cursor(), 2);
}

// "abcd" matches and leaves "d" unread, since more input is no failure. "ab1" has two letters
// consumed when the third fails, and both are given back.
TEST(GrammarParserElements, TimesNeedsExactlyThatManyAndLeavesTheRest) {
    struct Case {
        QByteArray input;
        const char* value;
        qint64 cursor;
    } cases[] = {
        {"abc", R"(["a", "b", "c"])", 3},
        {"abcd", R"(["a", "b", "c"])", 3},
        {"ab1", "none", 0},
        {"ab", "none", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.constData());
        GrammarParser p = parserOver(c.input);
        Value v = p.times(3, p.range('a', 'z'));
        EXPECT_EQ(show(v), c.value);
        EXPECT_EQ(p.success, !v.isNone());
        EXPECT_EQ(p.cursor(), c.cursor);
    }
}

TEST(GrammarParserElements, ListsLeaveASeparatorWithoutAnElementUnread) {
    struct Case {
        QByteArray input;
        const char* list; // listOf's value
        qint64 cursor;
    } cases[] = {
        {"a", R"(["a", []])", 1},
        {"a,b,c", R"(["a", [[",", "b"], [",", "c"]]])", 5},
        {"a,b,", R"(["a", [[",", "b"]]])", 3},
        {"a,,b", R"(["a", []])", 1},
        {"a,1", R"(["a", []])", 1},
        {",a", "none", 0},
        {"", "none", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.constData());
        GrammarParser p = parserOver(c.input);
        // The value has two parts: the first element, then a list of separator and element pairs,
        // which is empty for a single element. In "a,b," the last comma has no letter after it, so
        // that pair is undone and the cursor stays at 3, in front of the comma.
        Value v = p.listOf(Letter{p}, p.character(','));
        EXPECT_EQ(show(v), c.list);
        EXPECT_EQ(p.success, !v.isNone());
        EXPECT_EQ(p.cursor(), c.cursor);

        // The tail alone always matches, from where the first element ended.
        GrammarParser tail = parserOver(c.input);
        // Starts behind the first byte, where listOf would begin its tail. The minimum keeps the
        // cursor from passing the end of an empty input.
        tail._seek(std::min<qint64>(1, c.input.size()));
        Value pairs = tail.listTail(tail.character(','), Letter{tail});
        EXPECT_TRUE(tail.success);
        // Where listOf failed, its tail never ran, so there is nothing to compare with. The tail
        // itself still succeeds there with no pairs.
        if (!v.isNone()) {
            EXPECT_EQ(show(pairs), show(v.list()[1]));
            EXPECT_EQ(tail.cursor(), c.cursor);
        }

        // The skipping forms stop where the collecting ones do.
        GrammarParser skip = parserOver(c.input);
        // The skipping form returns whether it matched, as there is no value to look at.
        EXPECT_EQ(skip.skipListOf(Letter{skip}, skip.character(',')), !v.isNone());
        EXPECT_EQ(skip.success, !v.isNone());
        EXPECT_EQ(skip.cursor(), c.cursor);
    }
}

TEST(GrammarParserElements, ListTailReportsItsNamesBeyondTheTestingPosition) {
    // A pair that fails gives its input back, so the repetition's own names never
    // stand at its start; the element's failure after a whole separator lies beyond
    // the testing position and is reported with the element's names.
    GrammarParser p = parserOver("a;1");
    // Moves past "a", so the tail begins at the ";" in position 1 and its element is tried on the
    // "1" in position 2.
    p._advance();
    const grammar::ExpectList letter{"letter"}, pair{"';'"};
    p.listTail(
        p.character(';'),
        [&] {
            Value v = p._matchRange('a', 'z');
            p.failurePoint(letter);
            return v;
        },
        &pair);
    // Finding no pair is still a match, with the ";" given back, but the failure recorded at
    // position 2 outlives it.
    EXPECT_TRUE(p.success);
    EXPECT_EQ(p.cursor(), 1);
    // errors() reports nothing after a success, so the flag is cleared to make the record visible.
    p.success = false;
    ASSERT_EQ(p.errors().size(), 1u);
    EXPECT_EQ(p.errors()[0].message, QStringLiteral("Expected letter but found '1'"));
    EXPECT_EQ(p.errors()[0].position, 2);
}

TEST(GrammarParserElements, FirstByteTestsRunTheBodyOnlyWhenTheyHold) {
    const DecisionTable letters = tableOf({{'a', 'z'}});
    struct Case {
        QByteArray input;
        bool runs;
    } cases[] = {{"ab", true}, {"1a", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.constData());
        GrammarParser p = parserOver(c.input);
        int runs = 0;
        // whenIn looks the current byte up in the table before running the body. "1a" is turned
        // away by its first byte, and the empty input has no byte to look up.
        Value v = p.whenIn(letters, [&] {
            ++runs;
            return p.character('a')();
        });
        EXPECT_EQ(runs, c.runs ? 1 : 0);
        EXPECT_EQ(p.success, c.runs);
        EXPECT_EQ(p.cursor(), c.runs ? 1 : 0);
        EXPECT_EQ(show(v), c.runs ? R"("a")" : "none");
    }
    // A body that fails keeps its own outcome.
    GrammarParser p = parserOver("b");
    EXPECT_TRUE(p.when(true, p.character('a')).isNone());
    EXPECT_FALSE(p.success);
    // Raised again so that the false checked below must come from the second call.
    p.success = true;
    // ALPHA would match "b", so the failure can only come from the condition.
    EXPECT_TRUE(p.when(false, &GrammarParser::_parse_ALPHA).isNone());
    EXPECT_FALSE(p.success);
    EXPECT_EQ(p.cursor(), 0);
}

// The result is the value alone, without the name or the equal sign. In "ttl = 5;" the name takes
// 3 bytes, the sign with its blanks 3 and the digit 1, which puts the cursor at 7, before the ";".
TEST(GrammarParserElements, NamedValueNeedsTheNameTheEqualSignAndTheValue) {
    const grammar::Literal name{{'t', 't', 'l'}, QStringLiteral("ttl")};
    struct Case {
        QByteArray input;
        bool ignoreCase;
        const char* value; // nullptr: no match, nothing consumed
        qint64 cursor;
    } cases[] = {
        {"ttl=5", false, R"("5")", 5},
        {"ttl = 5;", false, R"("5")", 7}, // EQUAL takes the blanks around it
        {"TtL=5", true, R"("5")", 5},
        {"TTL=5", false, nullptr, 0},
        {"Ttl=5", false, nullptr, 0},
        {"ttl5", false, nullptr, 0},
        {"ttl=", false, nullptr, 0}, // the value fails: the name and "=" are
                                     // given back
        {"tt=5", false, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.constData());
        GrammarParser p = parserOver(c.input);
        Value v = p.namedValue(name, c.ignoreCase, &GrammarParser::_parse_DIGIT);
        EXPECT_EQ(p.success, c.value != nullptr);
        EXPECT_EQ(show(v), c.value ? c.value : "none");
        EXPECT_EQ(p.cursor(), c.cursor);
    }
}

// In the first row the number starts at byte 2 and its three digits end at 5. The largest 64-bit
// value has 19 digits, so the cursor reaches 21. One more is too large, and the digits already
// matched are given back.
TEST(GrammarParserElements, IntegerReadsOnlyTheTextItsElementsMatched) {
    struct Case {
        QByteArray input; // read from byte 2 on
        const char* value;
        qint64 cursor;
    } cases[] = {
        {"ab123;", "123", 5},
        {"ab007", "7", 5},
        {"ab9223372036854775807", "9223372036854775807", 21},
        // one past the largest: no wrapped number, nothing consumed
        {"ab9223372036854775808", "none", 2},
        {"abx", "none", 2},
        {"ab", "none", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.constData());
        GrammarParser p = parserOver(c.input);
        p._seek(2);
        p._startPos = 0; // an enclosing sequence's start is no part of the number
        // This lambda returns nothing: the number is read from the input text the elements
        // covered, not from their values.
        Value v = p.integer([&] { p.skipOneOrMore(&GrammarParser::_parse_DIGIT); });
        EXPECT_EQ(show(v), c.value);
        EXPECT_EQ(p.success, !v.isNone());
        EXPECT_EQ(p.cursor(), c.cursor);
        EXPECT_EQ(p._startPos, 0);
    }
    // Several elements make one number.
    GrammarParser p = parserOver("12a");
    // The last optional element meets "a", takes nothing and still succeeds, so the text is "12".
    Value v = p.integer(
        &GrammarParser::_parse_DIGIT, [&] { return p.optional(&GrammarParser::_parse_DIGIT); },
        [&] { return p.optional(&GrammarParser::_parse_DIGIT); });
    EXPECT_EQ(show(v), "12");
    EXPECT_EQ(p.cursor(), 2);
}

TEST(GrammarParserElements, FirstOfTriesTheAlternativesInOrder) {
    GrammarParser p = parserOver("b");
    Letter fallback{p};
    // The first alternative fails and clears the success flag, which must be true again once the
    // second one matches. The fallback would also accept "b", so only the order keeps it from
    // running.
    Value v = p.firstOf(p.character('a'), p.character('b'), std::ref(fallback));
    EXPECT_TRUE(p.success);
    EXPECT_EQ(show(v), R"("b")");
    EXPECT_EQ(fallback.runs, 0); // an alternative that matched ends the choice
    EXPECT_EQ(p.cursor(), 1);

    GrammarParser q = parserOver("1");
    EXPECT_TRUE(q.firstOf(q.character('a'), &GrammarParser::_parse_ALPHA).isNone());
    EXPECT_FALSE(q.success);
    EXPECT_EQ(q.cursor(), 0);
}

TEST(GrammarParserFailures, FurthestPositionWinsAndNamesAreSortedOnce) {
    GrammarParser p = parserOver("ab");
    const grammar::ExpectList first{"z"}, second{"alphanum", "'%'", "alphanum"}, third{"DIGIT"};
    p._failure(first); // at 0
    p._seek(1);
    p._failure(second); // further on: replaces the record
    p._failure(third);  // same position: accumulates
    p._seek(0);
    p._failure(first); // behind the furthest position: ignored
    p.success = false;
    auto errors = p.errors();
    ASSERT_EQ(errors.size(), 1u);
    // The names of both failures at position 1 are merged, the repeated "alphanum" appears once,
    // and they are sorted by character code: the quote before "D" before "a". "z" from position 0
    // is gone.
    EXPECT_EQ(errors[0].message, QStringLiteral("Expected '%', DIGIT, alphanum but found 'b'"));
    EXPECT_EQ(errors[0].position, 1);
    EXPECT_EQ(errors[0].start, 1);
    EXPECT_EQ(errors[0].kind, GrammarParserError::kExpected);
    // Asking again must give the same answer, so building the message may not use up the record.
    EXPECT_EQ(p.errors(), errors);
}

TEST(GrammarParserFailures, UnnamedExpectationGivesUnexpected) {
    GrammarParser p = parserOver("\t");
    p._failure(grammar::ExpectList{"x"});
    // At the same position an unnamed expectation overrides the named "x": the message lists no
    // names and the kind changes. The tab is shown as a backslash and a "t".
    p._failure(grammar::unnamedExpectation());
    p.success = false;
    auto errors = p.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, QStringLiteral("Unexpected '\\t'"));
    EXPECT_EQ(errors[0].kind, GrammarParserError::kUnexpected);
}

TEST(GrammarParserFailures, TokenRuleRecordsItsAlias) {
    GrammarParser p = parserOver("\xC3");
    // The body records only an unnamed failure, which alone would give "Unexpected". The token
    // rule puts its own name in its place.
    p.token(10, [&] {
        p._failure(grammar::unnamedExpectation());
        return Value();
    });
    p.success = false;
    auto errors = p.errors();
    ASSERT_EQ(errors.size(), 1u);
    // A byte above 0x7F is shown as the Latin-1 character of its code.
    EXPECT_EQ(errors[0].message,
              QStringLiteral("Expected '%' but found '") + QChar(0xC3) + QLatin1Char('\''));
}

TEST(GrammarParserFailures, NoErrorsAfterSuccess) {
    GrammarParser p;
    // Goes through parse() with a start rule, so the success flag is the parser's own and not set
    // by the test.
    p.parse(QStringLiteral(" "), QStringLiteral("SP"));
    EXPECT_TRUE(p.success);
    EXPECT_TRUE(p.errors().empty());
}

TEST(ParsedDataRecord, CallIdMustBeSetBeforeItIsRead) {
    ParsedData d;
    EXPECT_FALSE(d.hasCall_id());
    // Reading an unset value throws instead of giving an empty string, so a caller that is unsure
    // has to ask hasCall_id() first.
    EXPECT_THROW(d.call_id(), std::logic_error);
    d.setCall_id(QStringLiteral("abc@host"));
    EXPECT_EQ(d.call_id(), QStringLiteral("abc@host"));
}

// The method is worked out from method_text at each read, so changing the text changes the answer.
// Case does not matter for "invite". "PUBLISH" gives no value although text is set, so an empty
// result does not prove that the text is missing.
TEST(ParsedDataRecord, MethodAccessor) {
    ParsedData d;
    EXPECT_FALSE(d.method().has_value());
    d.method_text = QStringLiteral("invite");
    EXPECT_EQ(d.method(), SipMethod::INVITE);
    d.method_text = QStringLiteral("PUBLISH");
    EXPECT_FALSE(d.method().has_value());
}

TEST(ParsedDataRecord, InitialValues) {
    ParsedData d;
    // Both parameter maps start out present but empty, unlike the fields checked last, which start
    // unset. Code that tests has_value() alone would take a fresh record for one with parameters.
    EXPECT_TRUE(d.uri_params.has_value() && d.uri_params->empty());
    EXPECT_TRUE(d.params.has_value() && d.params->empty());
    EXPECT_TRUE(d.uri_headers.empty());
    EXPECT_TRUE(d.header_values.empty());
    EXPECT_FALSE(d.host || d.port || d.scheme || d.user || d.stale || d.uri);
}
