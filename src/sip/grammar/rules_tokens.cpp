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
            if (p._fastPaths) {
                // The bytes that a bare step or alphanum matches alone, in one scan:
                // the effects the steps below would have but the alphanum memo (the
                // failure bookkeeping is the same: matched steps record none).
                const auto* in = reinterpret_cast<const std::uint8_t*>(p._input.constData());
                qint64 at = p._cursor;
                bool alphanum = false;
                for (; at < p._inputLen; ++at) {
                    const auto i = std::size_t(in[at]);
                    if (steps.alphanum[i])
                        alphanum = true;
                    else if (!steps.bare[i])
                        break;
                }
                if (at > p._cursor) {
                    if (alphanum) { // the end of alphanum's token marker
                        p._token = -1;
                        p._tokenStart = -1;
                    }
                    p._seek(at);
                    p._testing = at;
                    any = true;
                }
            }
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
    return memoised(kMemo_DIGIT, [&] {
        return token(kToken_DIGIT, [&] {
            Value v = _matchRange(0x30, 0x39);
            failurePoint(expect(kExpect_DIGIT));
            return v;
        });
    });
}

namespace {

const GrammarParser::ByteSet& letterBytes() {
    static const GrammarParser::ByteSet letters =
        GrammarParser::mappedBytes(transitions(kTable_ALPHA), 0x41, 0x7A, mapping(kMapping_ALPHA));
    return letters;
}

const GrammarParser::ByteSet& alphanumBytes() {
    static const GrammarParser::ByteSet alphanums =
        GrammarParser::mappedBytes(transitions(kTable_alphanum), 0x30, 0x7A, mapping(kMapping_alphanum));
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
            const int alt = GrammarParser::firstAlternativeAt(transitions(kTable_unreserved), b);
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
    return memoised(kMemo_ALPHA, [&] {
        return token(kToken_ALPHA, [&] {
            Value v = _matchByteIn(letterBytes());
            failurePoint(expect(kExpect_ALPHA));
            return v;
        });
    });
}

Value GrammarParser::_parse_HEXDIG() {
    return rule([&] {
        static const ByteSet hexDigits =
            mappedBytes(transitions(kTable_HEXDIG), 0x30, 0x66, mapping(kMapping_HEXDIG));
        Value v = _matchByteIn(hexDigits);
        failurePoint(unnamedExpectation());
        return v;
    });
}

// Lower-case hexadecimal only: "A" to "F" are not accepted.
Value GrammarParser::_parse_LHEX() {
    return rule([&] {
        Value v = choiceOf(transitions(kTable_LHEX), &P::_parse_DIGIT, range(0x61, 0x66));
        failurePoint(unnamedExpectation());
        return v;
    });
}

// Any single byte; a byte above 0x7F is not decoded.
Value GrammarParser::_parse_OCTET() {
    return rule([&] {
        return token(kToken_OCTET, [&] {
            Value v = _matchRange(0x00, 0xFF);
            failurePoint(expect(kExpect_OCTET));
            return v;
        });
    });
}

Value GrammarParser::_parse_alphanum() {
    if (_ch >= 0 && alphanumBytes()[std::size_t(_ch)]) {
        const int byte = _ch;
        if (matchByteChain<ChainRule{9, true}>()) return Value::sharedText(ascii(byte));
    }
    return memoised(kMemo_alphanum, [&] {
        return token(kToken_alphanum, [&] {
            Value v = _matchByteIn(alphanumBytes());
            failurePoint(expect(kExpect_alphanum));
            return v;
        });
    });
}

Value GrammarParser::_parse_reserved() {
    return memoised(kMemo_reserved, [&] {
        return token(kToken_reserved, [&] {
            Value v = choice(transitions(kTable_reserved), [&](int alt) {
                return _matchChar(kReservedChars[alt], charText(kReservedChars[alt]));
            });
            failurePoint(expect(kExpect_reserved));
            return v;
        });
    });
}

Value GrammarParser::_parse_mark() {
    return rule([&] {
        return token(kToken_mark, [&] {
            Value v = choice(transitions(kTable_mark),
                             [&](int alt) { return _matchChar(kMarkChars[alt], charText(kMarkChars[alt])); });
            failurePoint(expect(kExpect_mark));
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
    return memoised(kMemo_unreserved, [&] {
        Value v = choiceOf(transitions(kTable_unreserved), &P::_parse_alphanum, &P::_parse_mark);
        failurePoint(expect(kExpect_unreserved));
        return v;
    });
}

Value GrammarParser::_parse_separators() {
    return rule([&] {
        Value v = choice(transitions(kTable_separators), [&](int alt) -> Value {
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
        failurePoint(expect(kExpect_separators));
        return v;
    });
}

// "%" HEXDIG HEXDIG, kept as written (not decoded, case kept).
Value GrammarParser::_parse_escaped() {
    return memoised(kMemo_escaped, [&] {
        return token(kToken_escaped, [&] {
            Value v = when(_ch == 0x25, [&]() -> Value {
                Sequence seq(*this);
                Value percent = _matchChar(0x25, ascii(0x25));
                Value high = _parse_HEXDIG();
                if (!success) return seq.fail();
                Value low = _parse_HEXDIG();
                if (!success) return seq.fail();
                return percent.text() + high.text() + low.text();
            });
            failurePoint(expect(kExpect_escaped));
            return v;
        });
    });
}

// The runs below are greedy and never give a character back. The first byte is
// tested against the whole set, so each run's first step cannot fail, and every
// later step starts at the testing position: the byte that ends a run is never
// reported.

Value GrammarParser::_parse_token() {
    return memoised(kMemo_token, [&] {
        static const RunSteps steps = runSteps(transitions(kTable_token_char), kTokenChars);
        Value v = characterRun(*this, transitions(kTable_token_body), transitions(kTable_token_char), steps,
                               [&](int alt) {
                                   if (alt == 0) return _parse_alphanum();
                                   return _matchChar(kTokenChars[alt - 1], charText(kTokenChars[alt - 1]));
                               });
        failurePoint(expect(kExpect_token));
        return v;
    });
}

Value GrammarParser::_parse_token_nodot() {
    return memoised(kMemo_token_nodot, [&] {
        static const RunSteps steps = runSteps(transitions(kTable_token_nodot_char), kTokenNodotChars);
        Value v = characterRun(*this, transitions(kTable_token_nodot_body),
                               transitions(kTable_token_nodot_char), steps, [&](int alt) {
                                   if (alt == 0) return _parse_alphanum();
                                   return _matchChar(kTokenNodotChars[alt - 1],
                                                     charText(kTokenNodotChars[alt - 1]));
                               });
        failurePoint(expect(kExpect_token_nodot));
        return v;
    });
}

Value GrammarParser::_parse_word() {
    return memoised(kMemo_word, [&] {
        static const RunSteps steps = runSteps(transitions(kTable_word_char), kWordChars, 17);
        Value v = characterRun(*this, transitions(kTable_word_body), transitions(kTable_word_char), steps,
                               [&](int alt) {
                                   if (alt == 0) return _parse_alphanum();
                                   if (alt == 17) return _parse_DQUOTE();
                                   return _matchChar(kWordChars[alt - 1], charText(kWordChars[alt - 1]));
                               });
        failurePoint(expect(kExpect_word));
        return v;
    });
}

// One token where a rule is nothing but a token: no memo entry of its own, so its
// callers share token's entry at a position.
Value GrammarParser::_parse_auth_param_name() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), &P::_parse_token);
        failurePoint(expect(kExpect_token));
        return v;
    });
}

} // namespace calvoro::sip
