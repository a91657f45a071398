// Whitespace, line folding and the one-character separators of SIP.
#include "sip/grammar/grammar_parser.h"

namespace calvoro::sip {

using namespace grammar;
using P = GrammarParser;

namespace {

enum Sides { kBefore = 1, kAfter = 2, kBothSides = kBefore | kAfter };

// A separator character with the whitespace it allows (SWS, so none is needed) on
// the given sides; its value is the character's text.
Value punctuation(GrammarParser& p, int code, int sides) {
    GrammarParser::Sequence seq(p);
    if (sides & kBefore) p._parse_SWS();
    p._matchChar(code, ascii(code));
    if (!p.success) return seq.fail();
    if (sides & kAfter) p._parse_SWS();
    return Value::sharedText(ascii(code));
}

} // namespace

Value GrammarParser::_parse_CRLF() {
    return rule([&] {
        return token(kToken_CRLF, [&] {
            Value v = when(_ch == 0x0D, literal(strings(kLiteral_CRLF), false));
            failurePoint(expect(kExpect_CRLF));
            return v;
        });
    });
}

Value GrammarParser::_parse_SP() {
    return memoised(kMemo_SP, [&] {
        return token(kToken_SP, [&] {
            Value v = _matchChar(0x20, ascii(0x20));
            failurePoint(expect(kExpect_SP));
            return v;
        });
    });
}

Value GrammarParser::_parse_HTAB() {
    return memoised(kMemo_HTAB, [&] {
        return token(kToken_HTAB, [&] {
            Value v = _matchChar(0x09, ascii(0x09));
            failurePoint(expect(kExpect_HTAB));
            return v;
        });
    });
}

Value GrammarParser::_parse_WSP() {
    // A blank or a tab is SP or HTAB alone: the memo protocol of the pair, no bodies.
    static const bool blankIsSp = firstAlternativeAt(transitions(kTable_WSP), 0x20) == 0;
    static const bool tabIsHtab = firstAlternativeAt(transitions(kTable_WSP), 0x09) == 1;
    if (_ch == 0x20 && blankIsSp && matchByteChain<ChainRule{4, false}, ChainRule{7, true}>())
        return Value::sharedText(ascii(0x20));
    if (_ch == 0x09 && tabIsHtab && matchByteChain<ChainRule{4, false}, ChainRule{8, true}>())
        return Value::sharedText(ascii(0x09));
    return memoised(kMemo_WSP, [&] {
        Value v = choiceOf(transitions(kTable_WSP), &P::_parse_SP, &P::_parse_HTAB);
        failurePoint(expect(kExpect_WSP));
        return v;
    });
}

// An optional run of blanks ended by a line break, then at least one blank: a
// folded line. Whatever it consumed, its value is one blank.
Value GrammarParser::_parse_LWS() {
    return memoised(kMemo_LWS, [&] {
        Value v = when(_ch == 0x09 || _ch == 0x0D || _ch == 0x20, [&]() -> Value {
            Sequence seq(*this);
            optional(
                [&] {
                    Sequence fold(*this);
                    skipZeroOrMore(&P::_parse_WSP);
                    Value crlf = _parse_CRLF();
                    if (!success) return fold.fail();
                    return crlf;
                },
                &expect(kExpect_CRLF));
            skipOneOrMore(&P::_parse_WSP);
            if (!success) return seq.fail();
            return Value::sharedText(ascii(0x20));
        });
        failurePoint(expect(kExpect_WSP));
        return v;
    });
}

Value GrammarParser::_parse_SWS() {
    return rule([&] {
        if (_ch != 0x09 && _ch != 0x0D && _ch != 0x20) {
            // No whitespace here: LWS fails at its first test and, inside optional,
            // records nothing; only its memo protocol and run count remain.
            const auto lws = std::size_t(14);
            bool answered = false;
            if (_firstVisitFurther(lws, _cursor)) {
            } else if (!_isCacheable(lws)) {
                _setCacheable(lws);
            } else {
                const std::int32_t slot = _memoSlot(lws, _cursor);
                if (slot > 0) // a full entry (never made here): the rule itself answers
                    return optional([&] { return _parse_LWS(); });
                answered = slot == kNoMatch;
            }
            if (!answered) {
                ++_ruleRuns;
                if (_isCacheable(lws)) _storeNoMatch(int(lws), _cursor);
            }
            success = true;
            return Value();
        }
        Value v = optional([&] { return _parse_LWS(); });
        failurePoint(expect(kExpect_empty));
        return v;
    });
}

Value GrammarParser::_parse_DQUOTE() {
    return memoised(kMemo_DQUOTE, [&] {
        return token(kToken_DQUOTE, [&] {
            Value v = _matchChar(0x22, ascii(0x22));
            failurePoint(expect(kExpect_DQUOTE));
            return v;
        });
    });
}

// The colon after a header name: blanks and tabs may stand before it, but no folded
// line; any whitespace after it.
Value GrammarParser::_parse_HCOLON() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_HCOLON_body), [&]() -> Value {
            Sequence seq(*this);
            skipZeroOrMore([&] { return choiceOf(transitions(kTable_WSP), &P::_parse_SP, &P::_parse_HTAB); },
                           &expect(kExpect_WSP));
            _matchChar(0x3A, ascii(0x3A));
            if (!success) return seq.fail();
            _parse_SWS();
            return Value::sharedText(ascii(0x3A));
        });
        failurePoint(expect(kExpect_COLON));
        return v;
    });
}

// The punctuation rules: a separator byte with the whitespace SIP allows on either
// side or on one side of it. They decide nothing by the first byte, since SWS may
// match at any byte; whitespace before a missing separator stays unconsumed.

Value GrammarParser::_parse_STAR() {
    return rule([&] {
        Value v = punctuation(*this, 0x2A, kBothSides);
        failurePoint(expect(kExpect_STAR));
        return v;
    });
}

Value GrammarParser::_parse_SLASH() {
    return memoised(kMemo_SLASH, [&] {
        Value v = punctuation(*this, 0x2F, kBothSides);
        failurePoint(expect(kExpect_SLASH));
        return v;
    });
}

Value GrammarParser::_parse_EQUAL() {
    return memoised(kMemo_EQUAL, [&] {
        Value v = punctuation(*this, 0x3D, kBothSides);
        failurePoint(expect(kExpect_EQUAL));
        return v;
    });
}

Value GrammarParser::_parse_LPAREN() {
    return rule([&] {
        Value v = punctuation(*this, 0x28, kBothSides);
        failurePoint(expect(kExpect_LPAREN));
        return v;
    });
}

Value GrammarParser::_parse_RPAREN() {
    return rule([&] {
        Value v = punctuation(*this, 0x29, kBothSides);
        failurePoint(expect(kExpect_RPAREN));
        return v;
    });
}

// Whitespace only after the ">".
Value GrammarParser::_parse_RAQUOT() {
    return memoised(kMemo_RAQUOT, [&] {
        Value v = punctuation(*this, 0x3E, kAfter);
        failurePoint(expect(kExpect_RAQUOT));
        return v;
    });
}

// Whitespace only before the "<".
Value GrammarParser::_parse_LAQUOT() {
    return memoised(kMemo_LAQUOT, [&] {
        Value v = punctuation(*this, 0x3C, kBefore);
        failurePoint(expect(kExpect_LAQUOT));
        return v;
    });
}

Value GrammarParser::_parse_COMMA() {
    return memoised(kMemo_COMMA, [&] {
        Value v = punctuation(*this, 0x2C, kBothSides);
        failurePoint(expect(kExpect_COMMA));
        return v;
    });
}

Value GrammarParser::_parse_SEMI() {
    return memoised(kMemo_SEMI, [&] {
        Value v = punctuation(*this, 0x3B, kBothSides);
        failurePoint(expect(kExpect_SEMI));
        return v;
    });
}

Value GrammarParser::_parse_COLON() {
    return rule([&] {
        Value v = punctuation(*this, 0x3A, kBothSides);
        failurePoint(expect(kExpect_COLON));
        return v;
    });
}

// Whitespace only before the opening double quote.
Value GrammarParser::_parse_LDQUOT() {
    return memoised(kMemo_LDQUOT, [&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            _parse_SWS();
            Value quote = _parse_DQUOTE();
            if (!success) return seq.fail();
            return quote;
        }();
        failurePoint(expect(kExpect_DQUOTE));
        return v;
    });
}

// Whitespace only after the closing double quote.
Value GrammarParser::_parse_RDQUOT() {
    return memoised(kMemo_RDQUOT, [&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            Value quote = _parse_DQUOTE();
            if (!success) return seq.fail();
            _parse_SWS();
            return quote;
        }();
        failurePoint(expect(kExpect_DQUOTE));
        return v;
    });
}

} // namespace calvoro::sip
