// Character classes, escapes and the token runs of SIP.
#include "sip/grammar/grammar_parser.h"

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
template <class Step>
Value characterRun(GrammarParser& p, const DecisionTable& start, const DecisionTable& table, Step&& step) {
    return p.whenIn(start, [&] {
        return p.single([&] {
            p.skipOneOrMore([&] { return p.choice(table, step); });
            return p.success ? Value(p._text()) : Value();
        });
    });
}

} // namespace

Value GrammarParser::_parse_DIGIT() {
    return memoised(1, [&] {
        return token(1, [&] {
            Value v = _matchRange(0x30, 0x39);
            failurePoint(expect(1));
            return v;
        });
    });
}

Value GrammarParser::_parse_ALPHA() {
    return memoised(2, [&] {
        return token(2, [&] {
            Value v = choice(transitions(0), [&](int) { return _matchMapping(0x41, 0x7A, mapping(0)); });
            failurePoint(expect(2));
            return v;
        });
    });
}

Value GrammarParser::_parse_HEXDIG() {
    return rule([&] {
        Value v = choice(transitions(1), [&](int) { return _matchMapping(0x30, 0x66, mapping(1)); });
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
    return memoised(9, [&] {
        return token(7, [&] {
            Value v = choice(transitions(3), [&](int) { return _matchMapping(0x30, 0x7A, mapping(2)); });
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
        Value v = characterRun(*this, transitions(14), transitions(15), [&](int alt) {
            if (alt == 0) return _parse_alphanum();
            return _matchChar(kTokenChars[alt - 1], charText(kTokenChars[alt - 1]));
        });
        failurePoint(expect(17));
        return v;
    });
}

Value GrammarParser::_parse_token_nodot() {
    return memoised(23, [&] {
        Value v = characterRun(*this, transitions(16), transitions(17), [&](int alt) {
            if (alt == 0) return _parse_alphanum();
            return _matchChar(kTokenNodotChars[alt - 1], charText(kTokenNodotChars[alt - 1]));
        });
        failurePoint(expect(18));
        return v;
    });
}

Value GrammarParser::_parse_word() {
    return memoised(25, [&] {
        Value v = characterRun(*this, transitions(19), transitions(20), [&](int alt) {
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
