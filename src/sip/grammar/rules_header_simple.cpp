// Single-valued headers (Call-ID, CSeq, Max-Forwards, Expires, Min-Expires,
// Content-Length) and the content headers (Content-Type, Content-Encoding,
// Content-Disposition). The input is the header's value alone.
#include "sip/grammar/grammar_parser.h"

namespace calvoro::sip {

using namespace grammar;

namespace {

bool isLetter(int ch, char upper) {
    return ch == upper || ch == (upper | 0x20);
}

bool isDigit(int ch) {
    return ch >= 0x30 && ch <= 0x39;
}

// 1*DIGIT read as a signed 64-bit number. A number too large to hold fails the
// rule instead of turning into some other value that a caller would trust.
Value digitsValue(GrammarParser& p) {
    GrammarParser::Sequence seq(p);
    p.oneOrMore([&] { return p._parse_DIGIT(); });
    if (!p.success) return seq.fail();
    const std::optional<qint64> number = GrammarParser::parseInt64(p._text());
    if (!number) return seq.fail();
    return *number;
}

} // namespace

// ---- single-valued headers ----

// word [ "@" word ], returned as written; an "@" without a word after it is left
// unread. The record's call_id is the Replaces header's, not set here.
Value GrammarParser::_parse_Call_ID() {
    return rule([&] {
        Value v;
        if (_getState(transitions(19)) == 0) {
            v = [&]() -> Value {
                Sequence seq(*this);
                _parse_word();
                if (!success) return seq.fail();
                optional(
                    [&]() -> Value {
                        if (_ch != 0x40) {
                            success = false;
                            return {};
                        }
                        Sequence host(*this);
                        Value at = _matchChar(0x40, ascii(0x40));
                        if (!success) return host.fail();
                        Value word = _parse_word();
                        if (!success) return host.fail();
                        return ValueList{at, word};
                    },
                    &expect(77));
                return _text();
            }();
        } else {
            success = false;
        }
        failurePoint(expect(20));
        return v;
    });
}

// CSeq_value LWS CSeq_method: the number and the method, with any whitespace (a
// folded line too) between them.
Value GrammarParser::_parse_CSeq() {
    return rule([&] {
        Value v;
        if (isDigit(_ch)) {
            v = [&]() -> Value {
                Sequence seq(*this);
                _parse_CSeq_value();
                if (!success) return seq.fail();
                _parse_LWS();
                if (!success) return seq.fail();
                _parse_CSeq_method();
                if (!success) return seq.fail();
                return _parsedData;
            }();
        } else {
            success = false;
        }
        failurePoint(expect(1));
        return v;
    });
}

// 1*DIGIT, recorded as cseq. No 32-bit limit applies.
Value GrammarParser::_parse_CSeq_value() {
    return rule([&] {
        Value v;
        if (isDigit(_ch)) {
            Value number = digitsValue(*this);
            if (success) _parsedData->cseq = number.toInt();
        } else {
            success = false;
        }
        failurePoint(expect(1));
        return v;
    });
}

// Method: recorded as written; the record's method() maps it to a SipMethod.
Value GrammarParser::_parse_CSeq_method() {
    return rule([&] {
        Value v;
        if (_getState(transitions(14)) == 0)
            v = _parse_Method();
        else
            success = false;
        failurePoint(expect(57));
        return v;
    });
}

// 1*DIGIT; no upper limit is checked here.
Value GrammarParser::_parse_Max_Forwards() {
    return rule([&] {
        Value v;
        if (isDigit(_ch))
            v = digitsValue(*this);
        else
            success = false;
        failurePoint(expect(1));
        return v;
    });
}

// delta_seconds
Value GrammarParser::_parse_Expires() {
    return rule([&] {
        Value v;
        if (isDigit(_ch))
            v = _parse_delta_seconds();
        else
            success = false;
        failurePoint(expect(1));
        return v;
    });
}

// delta_seconds
Value GrammarParser::_parse_Min_Expires() {
    return rule([&] {
        Value v;
        if (isDigit(_ch))
            v = _parse_delta_seconds();
        else
            success = false;
        failurePoint(expect(1));
        return v;
    });
}

// 1*DIGIT, the body's length in bytes.
Value GrammarParser::_parse_Content_Length() {
    return rule([&] {
        Value v;
        if (isDigit(_ch))
            v = digitsValue(*this);
        else
            success = false;
        failurePoint(expect(1));
        return v;
    });
}

// ---- Content-Disposition ----

// disp_type *( SEMI disp_param ): a handling parameter is only checked, any other
// parameter goes to the record's params.
Value GrammarParser::_parse_Content_Disposition() {
    return rule([&] {
        Value v;
        if (_getState(transitions(14)) == 0) {
            v = [&]() -> Value {
                Sequence seq(*this);
                Value type = _parse_disp_type();
                if (!success) return seq.fail();
                Value params = zeroOrMore(
                    [&]() -> Value {
                        Sequence step(*this);
                        Value semi = _parse_SEMI();
                        if (!success) return step.fail();
                        Value param = _parse_disp_param();
                        if (!success) return step.fail();
                        return ValueList{semi, param};
                    },
                    &expect(29));
                return ValueList{type, params};
            }();
        } else {
            success = false;
        }
        failurePoint(expect(86));
        return v;
    });
}

// "render" / "session" / "icon" / "alert" / token. A listed name wins as soon as it
// matches ("sessions" gives "session" and leaves the "s").
Value GrammarParser::_parse_disp_type() {
    return rule([&] {
        Value v = choice(transitions(63), [&](int alt) -> Value {
            switch (alt) {
            case 0:
                return _matchString(strings(31), true);
            case 1:
                return _matchString(strings(32), true);
            case 2:
                return _matchString(strings(30), true);
            case 3:
                return _matchString(strings(29), true);
            default:
                return _parse_auth_param_name();
            }
        });
        failurePoint(expect(86));
        return v;
    });
}

// handling_param / generic_param
Value GrammarParser::_parse_disp_param() {
    return rule([&] {
        Value v = choice(transitions(64), [&](int alt) {
            return alt == 0 ? _parse_handling_param() : _parse_generic_param();
        });
        failurePoint(expect(87));
        return v;
    });
}

// "handling" EQUAL ( "optional" / "required" / token ), all without regard to case.
Value GrammarParser::_parse_handling_param() {
    return rule([&] {
        Value v;
        if (isLetter(_ch, 'H')) {
            v = [&]() -> Value {
                Sequence seq(*this);
                Value name = _matchString(strings(33), true);
                if (!success) return seq.fail();
                Value equal = _parse_EQUAL();
                if (!success) return seq.fail();
                Value value = choice(transitions(65), [&](int alt) -> Value {
                    switch (alt) {
                    case 0:
                        return _matchString(strings(34), true);
                    case 1:
                        return _matchString(strings(35), true);
                    default:
                        return _parse_auth_param_name();
                    }
                });
                failurePoint(expect(89));
                if (!success) return seq.fail();
                return ValueList{name, equal, value};
            }();
        } else {
            success = false;
        }
        failurePoint(expect(88));
        return v;
    });
}

// ---- Content-Encoding ----

// content_coding *( COMMA content_coding )
Value GrammarParser::_parse_Content_Encoding() {
    return rule([&] {
        Value v;
        if (_getState(transitions(14)) == 0) {
            v = [&]() -> Value {
                Sequence seq(*this);
                Value first = _parse_content_coding();
                if (!success) return seq.fail();
                Value rest = zeroOrMore(
                    [&]() -> Value {
                        Sequence step(*this);
                        Value comma = _parse_COMMA();
                        if (!success) return step.fail();
                        Value coding = _parse_content_coding();
                        if (!success) return step.fail();
                        return ValueList{comma, coding};
                    },
                    &expect(28));
                return ValueList{first, rest};
            }();
        } else {
            success = false;
        }
        failurePoint(expect(17));
        return v;
    });
}

// token
Value GrammarParser::_parse_content_coding() {
    return memoised(143, [&] {
        Value v;
        if (_getState(transitions(14)) == 0)
            v = _parse_token();
        else
            success = false;
        failurePoint(expect(17));
        return v;
    });
}

// ---- Content-Type ----

// media_type, returned as the text it consumed: case, inner whitespace and quotes
// as written, nothing after the last parameter that parsed.
Value GrammarParser::_parse_Content_Type() {
    return rule([&] {
        Value v;
        if (_getState(transitions(14)) == 0) {
            v = single([&]() -> Value {
                _parse_media_type();
                return success ? Value(_text()) : Value();
            });
        } else {
            success = false;
        }
        failurePoint(expect(90));
        return v;
    });
}

// m_type SLASH m_subtype *( SEMI m_parameter ). A parameter that does not parse ends
// the list at the semicolon before it.
Value GrammarParser::_parse_media_type() {
    return rule([&] {
        Value v;
        if (_getState(transitions(14)) == 0) {
            v = [&]() -> Value {
                Sequence seq(*this);
                Value type = _parse_m_type();
                if (!success) return seq.fail();
                Value slash = _parse_SLASH();
                if (!success) return seq.fail();
                Value subtype = _parse_m_subtype();
                if (!success) return seq.fail();
                Value params = zeroOrMore(
                    [&]() -> Value {
                        Sequence step(*this);
                        Value semi = _parse_SEMI();
                        if (!success) return step.fail();
                        Value param = _parse_m_parameter();
                        if (!success) return step.fail();
                        return ValueList{semi, param};
                    },
                    &expect(29));
                return ValueList{type, slash, subtype, params};
            }();
        } else {
            success = false;
        }
        failurePoint(expect(90));
        return v;
    });
}

// discrete_type / composite_type. discrete_type ends with extension_token, so it takes
// every type that begins with a token character; composite_type is only reached when
// it fails.
Value GrammarParser::_parse_m_type() {
    return rule([&] {
        Value v;
        if (_getState(transitions(14)) == 0) {
            v = _parse_discrete_type();
            if (!success) v = _parse_composite_type();
        } else {
            success = false;
        }
        failurePoint(expect(90));
        return v;
    });
}

// "text" / "image" / "audio" / "video" / "application" / "message" / extension_token.
// A listed name wins as soon as it matches, so "texts/plain" fails at the "s" where
// the slash must follow.
Value GrammarParser::_parse_discrete_type() {
    return rule([&] {
        Value v = choice(transitions(66), [&](int alt) -> Value {
            switch (alt) {
            case 0:
                return _matchString(strings(40), true);
            case 1:
                return _matchString(strings(38), true);
            case 2:
                return _matchString(strings(36), true);
            case 3:
                return _matchString(strings(41), true);
            case 4:
                return _matchString(strings(37), true);
            case 5:
                return _matchString(strings(39), true);
            default:
                return _parse_extension_token();
            }
        });
        failurePoint(expect(91));
        return v;
    });
}

// "message" / "multipart" / extension_token
Value GrammarParser::_parse_composite_type() {
    return rule([&] {
        Value v = choice(transitions(67), [&](int alt) -> Value {
            switch (alt) {
            case 0:
                return _matchString(strings(39), true);
            case 1:
                return _matchString(strings(42), true);
            default:
                return _parse_extension_token();
            }
        });
        failurePoint(expect(92));
        return v;
    });
}

// token / x_token: token comes first and takes "x-" names too.
Value GrammarParser::_parse_extension_token() {
    return memoised(150, [&] {
        Value v = choice(transitions(68),
                         [&](int alt) { return alt == 0 ? _parse_auth_param_name() : _parse_x_token(); });
        failurePoint(expect(93));
        return v;
    });
}

// "x-" (any case) token
Value GrammarParser::_parse_x_token() {
    return rule([&] {
        Value v;
        if (isLetter(_ch, 'X')) {
            v = [&]() -> Value {
                Sequence seq(*this);
                Value prefix = _matchString(strings(43), true);
                if (!success) return seq.fail();
                Value name = _parse_token();
                if (!success) return seq.fail();
                return ValueList{prefix, name};
            }();
        } else {
            success = false;
        }
        failurePoint(expect(94));
        return v;
    });
}

// extension_token / token
Value GrammarParser::_parse_m_subtype() {
    return rule([&] {
        Value v;
        if (_getState(transitions(14)) == 0) {
            v = _parse_extension_token();
            if (!success) v = _parse_auth_param_name();
        } else {
            success = false;
        }
        failurePoint(expect(93));
        return v;
    });
}

// token EQUAL m_value
Value GrammarParser::_parse_m_parameter() {
    return rule([&] {
        Value v;
        if (_getState(transitions(14)) == 0) {
            v = [&]() -> Value {
                Sequence seq(*this);
                Value name = _parse_auth_param_name();
                if (!success) return seq.fail();
                Value equal = _parse_EQUAL();
                if (!success) return seq.fail();
                Value value = _parse_m_value();
                if (!success) return seq.fail();
                return ValueList{name, equal, value};
            }();
        } else {
            success = false;
        }
        failurePoint(expect(17));
        return v;
    });
}

// token / quoted_string, the quoted form with its quotes.
Value GrammarParser::_parse_m_value() {
    return rule([&] {
        Value v = choice(transitions(60),
                         [&](int alt) { return alt == 0 ? _parse_token() : _parse_quoted_string(); });
        failurePoint(expect(80));
        return v;
    });
}

} // namespace calvoro::sip
