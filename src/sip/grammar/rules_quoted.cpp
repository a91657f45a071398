// Quoted strings, comments and runs of UTF-8 text.
#include "sip/grammar/grammar_parser.h"
#include "sip/grammar/text_slice.h"

namespace calvoro::sip {

using namespace grammar;
using P = GrammarParser;

namespace {

// Comments nest by recursion, one call per level; a bound keeps hostile input
// from exhausting the stack. The outermost comment is level 1.
constexpr int kMaxCommentLevels = 100;

// SWS DQUOTE *(qdtext / quoted_pair) DQUOTE: the text of the whole match, leading
// whitespace, quotes and escapes included; none when it does not match.
Value matchQuotedString(GrammarParser& p) {
    GrammarParser::Sequence seq(p);
    // The bytes that qdtext matches alone as a bare character (not whitespace, not
    // UTF-8): those need no call.
    static const GrammarParser::ByteSet plain = [] {
        const auto alone = GrammarParser::bytesMatchedAlone([](P& q) { q._parse_qdtext(); }, 1);
        GrammarParser::ByteSet s{};
        for (int b = 0; b < 0x80; ++b) {
            const int inner = GrammarParser::firstAlternativeAt(transitions(kTable_qdtext), b);
            s[std::size_t(b)] =
                alone[std::size_t(b)] &&
                GrammarParser::firstAlternativeAt(transitions(kTable_quoted_string_element), b) == 0 &&
                inner >= 1 && inner <= 3;
        }
        return s;
    }();
    const auto element = [&] {
        return p.choiceOf(transitions(kTable_quoted_string_element), &P::_parse_qdtext,
                          &P::_parse_quoted_pair);
    };
    const auto content = [&] {
        // skipZeroOrMore(element), the bare characters without values.
        const qint64 savedTesting = p._testing;
        for (;;) {
            p._testing = p._cursor;
            if (p._ch >= 0 && plain[std::size_t(p._ch)]) {
                // A bare character is a one-byte match of qdtext wherever it stands,
                // so a pooled run steps over it without the memo's bookkeeping.
                if (p._fastPaths) {
                    p._advance();
                    continue;
                }
                if (p.template matchByteChain<ChainRule{42, false}>()) continue;
            }
            element();
            if (!p.success) break;
        }
        p.success = true;
        p._testing = savedTesting;
    };
    if (!seq.match(&P::_parse_SWS, &P::_parse_DQUOTE, content, &P::_parse_DQUOTE)) return seq.fail();
    return p._text();
}

// The content of a matched quoted string: the whitespace before the opening quote
// and both quotes removed, and each backslash pair replaced by the character it
// escapes (the escaped character is never examined again).
QString unquote(const QString& matched) {
    const QString trimmed = matched.trimmed();
    const QStringView inner = QStringView(trimmed).mid(1, trimmed.size() - 2);
    if (!inner.contains(QLatin1Char('\\'))) return sharedSlice(trimmed, 1, inner.size());
    QString out;
    out.reserve(inner.size());
    for (qsizetype i = 0; i < inner.size(); ++i) {
        if (inner[i] == QLatin1Char('\\') && i + 1 < inner.size()) ++i;
        out += inner[i];
    }
    return out;
}

} // namespace

Value GrammarParser::_parse_quoted_string() {
    return memoised(kMemo_quoted_string, [&] {
        Value v = matchQuotedString(*this);
        failurePoint(expect(kExpect_DQUOTE));
        return v;
    });
}

Value GrammarParser::_parse_quoted_string_clean() {
    return memoised(kMemo_quoted_string_clean, [&] {
        Value v = matchQuotedString(*this);
        if (success) v = unquote(v.text());
        failurePoint(expect(kExpect_DQUOTE));
        return v;
    });
}

// One element of a quoted string; a CR counts only as the start of a folded line.
Value GrammarParser::_parse_qdtext() {
    return memoised(kMemo_qdtext, [&] {
        Value v = choiceOf(transitions(kTable_qdtext), &P::_parse_LWS, character(0x21), range(0x23, 0x5B),
                           range(0x5D, 0x7E), &P::_parse_UTF8_NONASCII);
        failurePoint(unnamedExpectation());
        return v;
    });
}

// A backslash and any ASCII character but LF and CR.
Value GrammarParser::_parse_quoted_pair() {
    return memoised(kMemo_quoted_pair, [&] {
        return token(kToken_quoted_pair, [&] {
            Value v = sequence(character(0x5C), [&] {
                return choiceOf(transitions(kTable_quoted_pair_char), range(0x00, 0x09), range(0x0B, 0x0C),
                                range(0x0E, 0x7F));
            });
            failurePoint(expect(kExpect_quoted_pair));
            return v;
        });
    });
}

Value GrammarParser::_parse_UTF8_CONT() {
    return memoised(kMemo_UTF8_CONT, [&] {
        return token(kToken_UTF8_CONT, [&] {
            Value v = _matchRange(0x80, 0xBF);
            failurePoint(expect(kExpect_UTF8_CONT));
            return v;
        });
    });
}

// A lead byte and as many continuation bytes as it calls for, each kept as the
// one-character text of its byte. The check is structural only: overlong forms and
// the like are left to the decoding of whole matches.
Value GrammarParser::_parse_UTF8_NONASCII() {
    // Per alternative: the lead byte range; alternative i calls for i + 1 continuation bytes.
    static constexpr int kLeads[5][2] = {
        {0xC0, 0xDF}, {0xE0, 0xEF}, {0xF0, 0xF7}, {0xF8, 0xFB}, {0xFC, 0xFD}};
    return memoised(kMemo_UTF8_NONASCII, [&] {
        Value v = choice(transitions(kTable_UTF8_NONASCII), [&](int alt) -> Value {
            Sequence seq(*this);
            ValueList bytes{_matchRange(kLeads[alt][0], kLeads[alt][1])};
            for (int i = 0; i <= alt; ++i) {
                bytes.push_back(_parse_UTF8_CONT());
                if (!success) return seq.fail();
            }
            return bytes;
        });
        failurePoint(unnamedExpectation());
        return v;
    });
}

Value GrammarParser::_parse_TEXT_UTF8char() {
    return memoised(kMemo_TEXT_UTF8char, [&] {
        Value v = choiceOf(transitions(kTable_TEXT_UTF8char), range(0x21, 0x7E), &P::_parse_UTF8_NONASCII);
        failurePoint(unnamedExpectation());
        return v;
    });
}

// Text characters with the whitespace between them, never whitespace at either end.
Value GrammarParser::_parse_TEXT_UTF8_TRIM() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_TEXT_UTF8_TRIM_body), [&]() -> Value {
            Sequence seq(*this);
            skipOneOrMore(&P::_parse_TEXT_UTF8char);
            if (!success) return seq.fail();
            skipZeroOrMore([&] {
                return whenIn(transitions(kTable_TEXT_UTF8_TRIM_group), [&]() -> Value {
                    // A group whose whitespace is not followed by text is given back whole.
                    Sequence group(*this);
                    skipZeroOrMore(&P::_parse_LWS);
                    Value c = _parse_TEXT_UTF8char();
                    if (!success) return group.fail();
                    return c;
                });
            });
            return _text();
        });
        failurePoint(unnamedExpectation());
        return v;
    });
}

// One element of a comment: no parentheses, no backslash.
Value GrammarParser::_parse_ctext() {
    return rule([&] {
        Value v = choiceOf(transitions(kTable_ctext), range(0x21, 0x27), range(0x2A, 0x5B), range(0x5D, 0x7E),
                           &P::_parse_UTF8_NONASCII, &P::_parse_LWS);
        failurePoint(unnamedExpectation());
        return v;
    });
}

Value GrammarParser::_parse_comment() {
    return _parse_comment_level(1);
}

// A comment at nesting level `level`: the list ("(", its elements, ")"), where a
// nested comment's value is again such a list. A comment that would open a level
// past the bound fails at once, so the enclosing one then misses its ")".
Value GrammarParser::_parse_comment_level(int level) {
    return rule([&] {
        Value v = when(level <= kMaxCommentLevels, [&] {
            const auto elements = [&] {
                return zeroOrMore([&] {
                    return choice(transitions(kTable_comment_element), [&](int alt) {
                        switch (alt) {
                        case 0:
                            return _parse_ctext();
                        case 1:
                            return _parse_quoted_pair();
                        default:
                            return _parse_comment_level(level + 1);
                        }
                    });
                });
            };
            return sequence(&P::_parse_LPAREN, elements, &P::_parse_RPAREN);
        });
        failurePoint(expect(kExpect_LPAREN));
        return v;
    });
}

} // namespace calvoro::sip
