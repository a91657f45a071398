#include "sip/exceptions.h"
#include "sip/grammar/grammar_parser.h"

#include <gtest/gtest.h>

using namespace calvoro::sip;

namespace {

// A parser positioned at the start of `bytes`, ready for engine operations.
GrammarParser parserOver(const QByteArray& bytes) {
    GrammarParser p;
    p._input = bytes;
    p._inputLen = bytes.size();
    p.reset();
    return p;
}

DecisionTable tableOf(std::vector<std::vector<std::uint32_t>> states) {
    DecisionTable t;
    t.states = std::move(states);
    t.alternatives.resize(t.states.size());
    return t;
}

} // namespace

TEST(GrammarParserEngine, EmptyInputAfterReset) {
    GrammarParser p = parserOver({});
    EXPECT_EQ(p.currentByte(), -1);
    EXPECT_TRUE(p.success);
    EXPECT_TRUE(p._matchChar('a', QStringLiteral("a")).isNone());
    EXPECT_FALSE(p.success);
    EXPECT_TRUE(p._matchRange(0, 0xFF).isNone());
    EXPECT_TRUE(p._matchString(grammar::strings(2), true).isNone());
    const DecisionTable t = tableOf({{0x00, 0x10FFFF}, {0x41, 0x41}});
    EXPECT_EQ(p._getState(t), t.count() + 1);
}

TEST(GrammarParserEngine, GetStateFindsFirstStateHoldingTheByte) {
    // Several ranges per state exercise the halving search, including its bounds.
    const DecisionTable t =
        tableOf({{0x21, 0x21, 0x25, 0x25, 0x30, 0x39, 0x41, 0x5A}, {0x5F, 0x5F}, {0x30, 0x7A}});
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
        EXPECT_EQ(p._getState(t), c.state) << "byte " << int(std::uint8_t(c.byte));
        EXPECT_EQ(p._getState(indexed), c.state) << "byte " << int(std::uint8_t(c.byte));
    }
}

TEST(GrammarParserEngine, MemoAnswersFromTheThirdVisit) {
    GrammarParser p = parserOver("abc");
    int bodyRuns = 0;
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
        p.success = true;
        EXPECT_TRUE(failing().isNone());
        EXPECT_FALSE(p.success);
        EXPECT_EQ(p.cursor(), 1);
    }
    EXPECT_EQ(failRuns, 2);
}

TEST(GrammarParserEngine, MemoEntriesArePerRule) {
    GrammarParser p = parserOver("ab");
    auto outer = [&] {
        return p.memoised(50, [&] {
            Value inner = p.memoised(51, [&] { return p._matchChar('a', QStringLiteral("a")); });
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
            EXPECT_EQ(p.cursor(), grammar::strings(c.literal).codes.size());
        } else {
            EXPECT_EQ(p.cursor(), 0);
        }
    }
}

TEST(GrammarParserEngine, ByteMatchersReturnUndecodedBytes) {
    GrammarParser p = parserOver("\xC3\xA9");
    p._advance();
    Value v = p._matchRange(0x80, 0xBF);
    ASSERT_TRUE(p.success);
    EXPECT_EQ(v.text(), QString(QChar(0xA9)));
    EXPECT_EQ(p.currentByte(), -1);

    GrammarParser q = parserOver(":");
    EXPECT_TRUE(q._matchMapping(0x30, 0x7A, grammar::mapping(2)).isNone());
    EXPECT_FALSE(q.success);
    EXPECT_EQ(q.cursor(), 0);
}

TEST(GrammarParserEngine, TextDecodesStrictly) {
    GrammarParser p = parserOver("\xC3\xA9");
    p._startPos = 0;
    p._seek(2);
    EXPECT_EQ(p._text(), QString(QChar(0xE9)));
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
        EXPECT_EQ(GrammarParser::parseInt(QString::fromLatin1(c.text)), c.value) << c.text;
        EXPECT_EQ(GrammarParser::parseInt64(QString::fromLatin1(c.text)).has_value(), c.fits) << c.text;
    }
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
    EXPECT_EQ(errors[0].message, QStringLiteral("Expected '%', DIGIT, alphanum but found 'b'"));
    EXPECT_EQ(errors[0].position, 1);
    EXPECT_EQ(errors[0].start, 1);
    EXPECT_EQ(errors[0].kind, GrammarParserError::kExpected);
    EXPECT_EQ(p.errors(), errors);
}

TEST(GrammarParserFailures, UnnamedExpectationGivesUnexpected) {
    GrammarParser p = parserOver("\t");
    p._failure(grammar::ExpectList{"x"});
    p._failure(grammar::unnamedExpectation());
    p.success = false;
    auto errors = p.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, QStringLiteral("Unexpected '\\t'"));
    EXPECT_EQ(errors[0].kind, GrammarParserError::kUnexpected);
}

TEST(GrammarParserFailures, TokenRuleRecordsItsAlias) {
    GrammarParser p = parserOver("\xC3");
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
    p.parse(QStringLiteral(" "), QStringLiteral("SP"));
    EXPECT_TRUE(p.success);
    EXPECT_TRUE(p.errors().empty());
}

TEST(ParsedDataRecord, CallIdMustBeSetBeforeItIsRead) {
    ParsedData d;
    EXPECT_FALSE(d.hasCall_id());
    EXPECT_THROW(d.call_id(), std::logic_error);
    d.setCall_id(QStringLiteral("abc@host"));
    EXPECT_EQ(d.call_id(), QStringLiteral("abc@host"));
}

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
    EXPECT_TRUE(d.uri_params.has_value() && d.uri_params->empty());
    EXPECT_TRUE(d.params.has_value() && d.params->empty());
    EXPECT_TRUE(d.uri_headers.empty());
    EXPECT_TRUE(d.header_values.empty());
    EXPECT_FALSE(d.host || d.port || d.scheme || d.user || d.stale || d.uri);
}
