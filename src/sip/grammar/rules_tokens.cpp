// Character classes, escapes and the token runs of SIP.
#include "sip/grammar/grammar_parser.h"

#include <string>

namespace calvoro::sip {

using namespace grammar;
using P = GrammarParser;

namespace {

// The one-byte alternatives of the choices below, indexed as their decision
// tables number the alternatives (grammar order). In the runs, alternative 0 is
// alphanum and the characters follow from index 1.
constexpr char kReservedChars[] = ";/?:@&=+$,";
constexpr char kMarkChars[] = "-_.!~*'()";
constexpr char kTokenChars[] = "-.!%*_+`'~";
constexpr char kTokenNodotChars[] = "-!%*_+`'~";
constexpr char kWordChars[] = "-.!%*_+`'~()<>:\\\"/[]?{}"; // DQUOTE (17) is a rule of its own
constexpr char kSeparatorChars[] = "()<>@,;:\\\"/[]?={}";  // DQUOTE (9), SP (17), HTAB (18) are rules

// The one-character text of an ASCII byte of one of the tables above.
const QString& charText(char c) {
    return ascii(int(std::uint8_t(c)));
}

// A greedy run of one character class whose first byte `start` tests; `step(alt)`
// matches alternative `alt` of the class's table. The run's text.
//
// `steps` are the bytes that need no step call: `bare` the characters that the
// table's first alternative for them matches alone, `alphanum` those where it is
// alphanum, which matches them alone.
struct RunSteps {
    GrammarParser::ByteSet bare{}, alphanum{};
};

template <class Step>
Value characterRun(GrammarParser& p, const DecisionTable& start, const DecisionTable& table,
                   const RunSteps& steps, Step&& step) {
    return p.whenIn(start, [&] {
        return p.single([&] {
            // skipOneOrMore(choice(table, step)), the usual bytes without values.
            const qint64 savedTesting = p._testing;
            bool any = false;
            for (;;) {
                bool matched = false;
                if (p._ch >= 0) {
                    const auto i = std::size_t(p._ch);
                    if (steps.bare[i]) {
                        p._advance();
                        p.success = true;
                        matched = true;
                    } else if (steps.alphanum[i]) {
                        matched = p.template matchByteChain<ChainRule{9, true}>();
                    }
                }
                if (!matched) {
                    p.choice(table, step);
                    if (!p.success) break;
                }
                any = true;
                p._testing = p._cursor;
            }
            p._testing = savedTesting;
            p.success = any;
            return p.success ? Value(p._text()) : Value();
        });
    });
}

// The steps of a run whose alternative 0 is alphanum and alternative i > 0 the
// character chars[i - 1] (skipping `ruleAlt`, an alternative that is a rule of its own).
RunSteps runSteps(const DecisionTable& table, const char* chars, int ruleAlt = -1) {
    RunSteps s;
    const auto alone = GrammarParser::bytesMatchedAlone([](GrammarParser& q) { q._parse_alphanum(); }, 1);
    const int count = int(std::char_traits<char>::length(chars));
    for (int b = 0; b < 256; ++b) {
        const auto i = std::size_t(b);
        const int alt = GrammarParser::firstAlternativeAt(table, b);
        s.alphanum[i] = alt == 0 && alone[i];
        s.bare[i] = alt > 0 && alt != ruleAlt && alt <= count && std::uint8_t(chars[alt - 1]) == b;
    }
    return s;
}

} // namespace

// The one-byte rules below first try, for a byte they match, matchByteChain(): the
// same memo protocol and effects without running their bodies.

Value GrammarParser::_parse_DIGIT() {
    if (_ch >= 0x30 && _ch <= 0x39) {
        const int byte = _ch;
        if (matchByteChain<ChainRule{1, true}>()) return Value::sharedText(ascii(byte));
    }
    return memoised(1, [&] {
        return token(1, [&] {
            Value v = _matchRange(0x30, 0x39);
            failurePoint(expect(1));
            return v;
        });
    });
}

namespace {

const GrammarParser::ByteSet& letterBytes() {
    static const GrammarParser::ByteSet letters =
        GrammarParser::mappedBytes(transitions(0), 0x41, 0x7A, mapping(0));
    return letters;
}

const GrammarParser::ByteSet& alphanumBytes() {
    static const GrammarParser::ByteSet alphanums =
        GrammarParser::mappedBytes(transitions(3), 0x30, 0x7A, mapping(2));
    return alphanums;
}

// The bytes for which unreserved takes alphanum (first) or mark (second) and that
// rule matches them alone.
const std::array<GrammarParser::ByteSet, 2>& unreservedBytes() {
    static const std::array<GrammarParser::ByteSet, 2> sets = [] {
        std::array<GrammarParser::ByteSet, 2> s{};
        const auto marks = GrammarParser::bytesMatchedAlone([](GrammarParser& q) { q._parse_mark(); }, 1);
        for (int b = 0; b < 256; ++b) {
            const auto i = std::size_t(b);
            const int alt = GrammarParser::firstAlternativeAt(transitions(5), b);
            s[0][i] = alt == 0 && alphanumBytes()[i];
            s[1][i] = alt == 1 && marks[i];
        }
        return s;
    }();
    return sets;
}

} // namespace

Value GrammarParser::_parse_ALPHA() {
    if (_ch >= 0 && letterBytes()[std::size_t(_ch)]) {
        const int byte = _ch;
        if (matchByteChain<ChainRule{2, true}>()) return Value::sharedText(ascii(byte));
    }
    return memoised(2, [&] {
        return token(2, [&] {
            Value v = _matchByteIn(letterBytes());
            failurePoint(expect(2));
            return v;
        });
    });
}

Value GrammarParser::_parse_HEXDIG() {
    return rule([&] {
        static const ByteSet hexDigits = mappedBytes(transitions(1), 0x30, 0x66, mapping(1));
        Value v = _matchByteIn(hexDigits);
        failurePoint(unnamedExpectation());
        return v;
    });
}

// Lower-case hexadecimal only: "A" to "F" are not accepted.
Value GrammarParser::_parse_LHEX() {
    return rule([&] {
        Value v = choiceOf(transitions(13), &P::_parse_DIGIT, range(0x61, 0x66));
        failurePoint(unnamedExpectation());
        return v;
    });
}

// Any single byte; a byte above 0x7F is not decoded.
Value GrammarParser::_parse_OCTET() {
    return rule([&] {
        return token(3, [&] {
            Value v = _matchRange(0x00, 0xFF);
            failurePoint(expect(4));
            return v;
        });
    });
}

Value GrammarParser::_parse_alphanum() {
    if (_ch >= 0 && alphanumBytes()[std::size_t(_ch)]) {
        const int byte = _ch;
        if (matchByteChain<ChainRule{9, true}>()) return Value::sharedText(ascii(byte));
    }
    return memoised(9, [&] {
        return token(7, [&] {
            Value v = _matchByteIn(alphanumBytes());
            failurePoint(expect(8));
            return v;
        });
    });
}

Value GrammarParser::_parse_reserved() {
    return memoised(10, [&] {
        return token(8, [&] {
            Value v = choice(transitions(4), [&](int alt) {
                return _matchChar(kReservedChars[alt], charText(kReservedChars[alt]));
            });
            failurePoint(expect(9));
            return v;
        });
    });
}

Value GrammarParser::_parse_mark() {
    return rule([&] {
        return token(9, [&] {
            Value v = choice(transitions(6),
                             [&](int alt) { return _matchChar(kMarkChars[alt], charText(kMarkChars[alt])); });
            failurePoint(expect(11));
            return v;
        });
    });
}

Value GrammarParser::_parse_unreserved() {
    if (_ch >= 0) {
        const auto& sets = unreservedBytes();
        const int byte = _ch;
        if (sets[0][std::size_t(byte)] && matchByteChain<ChainRule{11, false}, ChainRule{9, true}>())
            return Value::sharedText(ascii(byte));
        if (sets[1][std::size_t(byte)] && matchByteChain<ChainRule{11, false}, ChainRule{-1, true}>())
            return Value::sharedText(ascii(byte));
    }
    return memoised(11, [&] {
        Value v = choiceOf(transitions(5), &P::_parse_alphanum, &P::_parse_mark);
        failurePoint(expect(10));
        return v;
    });
}

Value GrammarParser::_parse_separators() {
    return rule([&] {
        Value v = choice(transitions(18), [&](int alt) -> Value {
            switch (alt) {
            case 9:
                return _parse_DQUOTE();
            case 17:
                return _parse_SP();
            case 18:
                return _parse_HTAB();
            default:
                return _matchChar(kSeparatorChars[alt], charText(kSeparatorChars[alt]));
            }
        });
        failurePoint(expect(19));
        return v;
    });
}

// "%" HEXDIG HEXDIG, kept as written (not decoded, case kept).
Value GrammarParser::_parse_escaped() {
    return memoised(13, [&] {
        return token(10, [&] {
            Value v = when(_ch == 0x25, [&]() -> Value {
                Sequence seq(*this);
                Value percent = _matchChar(0x25, ascii(0x25));
                Value high = _parse_HEXDIG();
                if (!success) return seq.fail();
                Value low = _parse_HEXDIG();
                if (!success) return seq.fail();
                return percent.text() + high.text() + low.text();
            });
            failurePoint(expect(12));
            return v;
        });
    });
}

// The runs below are greedy and never give a character back. The first byte is
// tested against the whole set, so each run's first step cannot fail, and every
// later step starts at the testing position: the byte that ends a run is never
// reported.

Value GrammarParser::_parse_token() {
    return memoised(22, [&] {
        static const RunSteps steps = runSteps(transitions(15), kTokenChars);
        Value v = characterRun(*this, transitions(14), transitions(15), steps, [&](int alt) {
            if (alt == 0) return _parse_alphanum();
            return _matchChar(kTokenChars[alt - 1], charText(kTokenChars[alt - 1]));
        });
        failurePoint(expect(17));
        return v;
    });
}

Value GrammarParser::_parse_token_nodot() {
    return memoised(23, [&] {
        static const RunSteps steps = runSteps(transitions(17), kTokenNodotChars);
        Value v = characterRun(*this, transitions(16), transitions(17), steps, [&](int alt) {
            if (alt == 0) return _parse_alphanum();
            return _matchChar(kTokenNodotChars[alt - 1], charText(kTokenNodotChars[alt - 1]));
        });
        failurePoint(expect(18));
        return v;
    });
}

Value GrammarParser::_parse_word() {
    return memoised(25, [&] {
        static const RunSteps steps = runSteps(transitions(20), kWordChars, 17);
        Value v = characterRun(*this, transitions(19), transitions(20), steps, [&](int alt) {
            if (alt == 0) return _parse_alphanum();
            if (alt == 17) return _parse_DQUOTE();
            return _matchChar(kWordChars[alt - 1], charText(kWordChars[alt - 1]));
        });
        failurePoint(expect(20));
        return v;
    });
}

// One token where a rule is nothing but a token: no memo entry of its own, so its
// callers share token's entry at a position.
Value GrammarParser::_parse_auth_param_name() {
    return rule([&] {
        Value v = whenIn(transitions(14), &P::_parse_token);
        failurePoint(expect(17));
        return v;
    });
}

} // namespace calvoro::sip
