// Whitespace, line folding and the one-character separators of SIP.
#include "sip/grammar/grammar_parser.h"

namespace calvoro::sip {

using namespace grammar;

Value GrammarParser::_parse_CRLF() {
    return rule([&] {
        return token(0, [&] {
            Value v;
            if (_ch == 0x0D)
                v = _matchString(strings(0), false);
            else
                success = false;
            failurePoint(expect(0));
            return v;
        });
    });
}

Value GrammarParser::_parse_SP() {
    return memoised(7, [&] {
        return token(5, [&] {
            Value v = _matchChar(0x20, ascii(0x20));
            failurePoint(expect(6));
            return v;
        });
    });
}

Value GrammarParser::_parse_HTAB() {
    return memoised(8, [&] {
        return token(6, [&] {
            Value v = _matchChar(0x09, ascii(0x09));
            failurePoint(expect(7));
            return v;
        });
    });
}

Value GrammarParser::_parse_WSP() {
    return memoised(4, [&] {
        Value v = choice(transitions(2), [&](int alt) { return alt == 0 ? _parse_SP() : _parse_HTAB(); });
        failurePoint(expect(3));
        return v;
    });
}

// An optional run of blanks ended by a line break, then at least one blank: a
// folded line. Whatever it consumed, its value is one blank.
Value GrammarParser::_parse_LWS() {
    return memoised(14, [&] {
        Value v;
        if (_ch == 0x09 || _ch == 0x0D || _ch == 0x20) {
            Sequence seq(*this);
            optional(
                [&] {
                    Sequence fold(*this);
                    skipZeroOrMore([&] { return _parse_WSP(); });
                    Value crlf = _parse_CRLF();
                    if (!success) return fold.fail();
                    return crlf;
                },
                &expect(0));
            skipOneOrMore([&] { return _parse_WSP(); });
            if (success)
                v = ascii(0x20);
            else
                seq.fail();
        } else {
            success = false;
        }
        failurePoint(expect(3));
        return v;
    });
}

Value GrammarParser::_parse_SWS() {
    return rule([&] {
        Value v = optional([&] { return _parse_LWS(); });
        failurePoint(expect(14));
        return v;
    });
}

Value GrammarParser::_parse_DQUOTE() {
    return memoised(6, [&] {
        return token(4, [&] {
            Value v = _matchChar(0x22, ascii(0x22));
            failurePoint(expect(5));
            return v;
        });
    });
}

// The colon after a header name: blanks and tabs may stand before it, but no folded
// line; any whitespace after it.
Value GrammarParser::_parse_HCOLON() {
    return rule([&] {
        Value v;
        if (_getState(transitions(8)) == 0) {
            v = [&]() -> Value {
                Sequence seq(*this);
                skipZeroOrMore(
                    [&] {
                        return choice(transitions(2),
                                      [&](int alt) { return alt == 0 ? _parse_SP() : _parse_HTAB(); });
                    },
                    &expect(3));
                _matchChar(0x3A, ascii(0x3A));
                if (!success) return seq.fail();
                _parse_SWS();
                return ascii(0x3A);
            }();
        } else {
            success = false;
        }
        failurePoint(expect(15));
        return v;
    });
}

// The punctuation rules: a separator byte with the whitespace SIP allows on either
// side or on one side of it. They decide nothing by the first byte, since SWS may
// match at any byte; whitespace before a missing separator stays unconsumed.

Value GrammarParser::_parse_STAR() {
    return rule([&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            _parse_SWS();
            _matchChar(0x2A, ascii(0x2A));
            if (!success) return seq.fail();
            _parse_SWS();
            return ascii(0x2A);
        }();
        failurePoint(expect(21));
        return v;
    });
}

Value GrammarParser::_parse_SLASH() {
    return memoised(27, [&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            _parse_SWS();
            _matchChar(0x2F, ascii(0x2F));
            if (!success) return seq.fail();
            _parse_SWS();
            return ascii(0x2F);
        }();
        failurePoint(expect(22));
        return v;
    });
}

Value GrammarParser::_parse_EQUAL() {
    return memoised(28, [&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            _parse_SWS();
            _matchChar(0x3D, ascii(0x3D));
            if (!success) return seq.fail();
            _parse_SWS();
            return ascii(0x3D);
        }();
        failurePoint(expect(23));
        return v;
    });
}

Value GrammarParser::_parse_LPAREN() {
    return rule([&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            _parse_SWS();
            _matchChar(0x28, ascii(0x28));
            if (!success) return seq.fail();
            _parse_SWS();
            return ascii(0x28);
        }();
        failurePoint(expect(24));
        return v;
    });
}

Value GrammarParser::_parse_RPAREN() {
    return rule([&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            _parse_SWS();
            _matchChar(0x29, ascii(0x29));
            if (!success) return seq.fail();
            _parse_SWS();
            return ascii(0x29);
        }();
        failurePoint(expect(25));
        return v;
    });
}

// Whitespace only after the ">".
Value GrammarParser::_parse_RAQUOT() {
    return memoised(31, [&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            _matchChar(0x3E, ascii(0x3E));
            if (!success) return seq.fail();
            _parse_SWS();
            return ascii(0x3E);
        }();
        failurePoint(expect(26));
        return v;
    });
}

// Whitespace only before the "<".
Value GrammarParser::_parse_LAQUOT() {
    return memoised(32, [&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            _parse_SWS();
            _matchChar(0x3C, ascii(0x3C));
            if (!success) return seq.fail();
            return ascii(0x3C);
        }();
        failurePoint(expect(27));
        return v;
    });
}

Value GrammarParser::_parse_COMMA() {
    return memoised(33, [&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            _parse_SWS();
            _matchChar(0x2C, ascii(0x2C));
            if (!success) return seq.fail();
            _parse_SWS();
            return ascii(0x2C);
        }();
        failurePoint(expect(28));
        return v;
    });
}

Value GrammarParser::_parse_SEMI() {
    return memoised(34, [&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            _parse_SWS();
            _matchChar(0x3B, ascii(0x3B));
            if (!success) return seq.fail();
            _parse_SWS();
            return ascii(0x3B);
        }();
        failurePoint(expect(29));
        return v;
    });
}

Value GrammarParser::_parse_COLON() {
    return rule([&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            _parse_SWS();
            _matchChar(0x3A, ascii(0x3A));
            if (!success) return seq.fail();
            _parse_SWS();
            return ascii(0x3A);
        }();
        failurePoint(expect(15));
        return v;
    });
}

// Whitespace only before the opening double quote.
Value GrammarParser::_parse_LDQUOT() {
    return memoised(36, [&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            _parse_SWS();
            Value quote = _parse_DQUOTE();
            if (!success) return seq.fail();
            return quote;
        }();
        failurePoint(expect(5));
        return v;
    });
}

// Whitespace only after the closing double quote.
Value GrammarParser::_parse_RDQUOT() {
    return memoised(37, [&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            Value quote = _parse_DQUOTE();
            if (!success) return seq.fail();
            _parse_SWS();
            return quote;
        }();
        failurePoint(expect(5));
        return v;
    });
}

} // namespace calvoro::sip
