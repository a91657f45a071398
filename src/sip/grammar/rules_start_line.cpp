// The first line of a SIP message (request line or status line), the generic shapes
// of an extension header and a body, and the absolute and uuid URIs that a
// Request-URI, a WebSocket URL or an instance id may be.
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

} // namespace

// ---- start lines ----

// Status_Line / Request_Line: a line that begins with "SIP/" is a status line; any
// other, including a request whose method begins with S, falls to the request line.
Value GrammarParser::_parse_Request_Response() {
    return rule([&] {
        Value v;
        if (_getState(transitions(14)) == 0) {
            choice(transitions(46),
                   [&](int alt) { return alt == 0 ? _parse_Status_Line() : _parse_Request_Line(); });
            if (success) v = _parsedData;
        } else {
            success = false;
        }
        failurePoint(expect(56));
        return v;
    });
}

// Method SP Request_URI SP SIP_Version; what follows the version is not read.
Value GrammarParser::_parse_Request_Line() {
    return rule([&] {
        Value v;
        if (_getState(transitions(14)) == 0) {
            v = [&]() -> Value {
                Sequence seq(*this);
                _parse_Method();
                if (!success) return seq.fail();
                _parse_SP();
                if (!success) return seq.fail();
                _parse_Request_URI();
                if (!success) return seq.fail();
                _parse_SP();
                if (!success) return seq.fail();
                _parse_SIP_Version();
                if (!success) return seq.fail();
                return _parsedData;
            }();
        } else {
            success = false;
        }
        failurePoint(expect(57));
        return v;
    });
}

// SIP_URI / absoluteURI: a sip or sips URI (any case) is built as a URI; any other
// scheme, or a "sip" that is not followed by ":", is read as an absolute URI.
Value GrammarParser::_parse_Request_URI() {
    return rule([&] {
        Value v = choice(transitions(47), [&](int alt) -> Value {
            if (alt == 0) return _parse_SIP_URI();
            _parse_absoluteURI();
            return success ? Value(_parsedData) : Value();
        });
        failurePoint(expect(58));
        return v;
    });
}

// "SIP" (any case) "/" 1*DIGIT "." 1*DIGIT: only the shape is checked.
Value GrammarParser::_parse_SIP_Version() {
    return memoised(105, [&] {
        Value v;
        if (isLetter(_ch, 'S')) {
            v = [&]() -> Value {
                Sequence seq(*this);
                Value sip = _matchString(strings(18), true);
                if (!success) return seq.fail();
                Value slash = _matchChar(0x2F, ascii(0x2F));
                if (!success) return seq.fail();
                Value major = oneOrMore([&] { return _parse_DIGIT(); });
                if (!success) return seq.fail();
                Value dot = _matchChar(0x2E, ascii(0x2E));
                if (!success) return seq.fail();
                Value minor = oneOrMore([&] { return _parse_DIGIT(); });
                if (!success) return seq.fail();
                return ValueList{sip, slash, major, dot, minor};
            }();
        } else {
            success = false;
        }
        failurePoint(expect(67));
        return v;
    });
}

// SIP_Version SP Status_Code SP Reason_Phrase. The space after the code is
// required, the phrase may be empty.
Value GrammarParser::_parse_Status_Line() {
    return rule([&] {
        Value v;
        if (isLetter(_ch, 'S')) {
            v = [&]() -> Value {
                Sequence seq(*this);
                _parse_SIP_Version();
                if (!success) return seq.fail();
                _parse_SP();
                if (!success) return seq.fail();
                _parse_Status_Code();
                if (!success) return seq.fail();
                _parse_SP();
                if (!success) return seq.fail();
                _parse_Reason_Phrase();
                if (!success) return seq.fail();
                return _parsedData;
            }();
        } else {
            success = false;
        }
        failurePoint(expect(67));
        return v;
    });
}

// Any three digits, 000 to 999: which codes mean something is the stack's business.
Value GrammarParser::_parse_Status_Code() {
    return rule([&] {
        Value v;
        if (isDigit(_ch)) {
            v = [&]() -> Value {
                Sequence seq(*this);
                _parse_extension_code();
                if (!success) return seq.fail();
                const std::optional<qint64> code = parseInt64(_text());
                if (!code) return seq.fail();
                _parsedData->status_code = *code;
                return *code;
            }();
        } else {
            success = false;
        }
        failurePoint(expect(1));
        return v;
    });
}

// 3DIGIT: a fourth digit is left for the caller, whose SP then fails.
Value GrammarParser::_parse_extension_code() {
    return rule([&] {
        Value v;
        if (isDigit(_ch)) {
            v = [&]() -> Value {
                Sequence seq(*this);
                ValueList digits;
                for (int i = 0; i < 3; ++i) {
                    digits.push_back(_parse_DIGIT());
                    if (!success) return seq.fail();
                }
                return digits;
            }();
        } else {
            success = false;
        }
        failurePoint(expect(1));
        return v;
    });
}

// *( HTAB / SP / unreserved / reserved / escaped / UTF8_CONT / UTF8_NONASCII ), kept
// as written (escapes not decoded). It stops at the first byte outside the set, so a
// phrase followed by " <" keeps its trailing blank.
Value GrammarParser::_parse_Reason_Phrase() {
    return rule([&] {
        Value v = single([&] {
            zeroOrMore(
                [&] {
                    return choice(transitions(58), [&](int alt) -> Value {
                        switch (alt) {
                        case 0:
                            return _parse_HTAB();
                        case 1:
                            return _parse_SP();
                        case 2:
                            return _parse_unreserved();
                        case 3:
                            return _parse_reserved();
                        case 4:
                            return _parse_escaped();
                        case 5:
                            return _parse_UTF8_CONT();
                        default:
                            return _parse_UTF8_NONASCII();
                        }
                    });
                },
                &unnamedExpectation());
            QString text = _text();
            _parsedData->reason_phrase = text;
            return Value(text);
        });
        failurePoint(expect(14));
        return v;
    });
}

// ---- generic header and body ----

// token HCOLON header_value
Value GrammarParser::_parse_extension_header() {
    return rule([&] {
        Value v;
        if (_getState(transitions(14)) == 0) {
            v = [&]() -> Value {
                Sequence seq(*this);
                Value name = _parse_token();
                if (!success) return seq.fail();
                Value colon = _parse_HCOLON();
                if (!success) return seq.fail();
                Value value = _parse_header_value();
                if (!success) return seq.fail();
                return ValueList{name, colon, value};
            }();
        } else {
            success = false;
        }
        failurePoint(expect(17));
        return v;
    });
}

// *( TEXT_UTF8char / UTF8_CONT / LWS ): everything up to a control byte other than
// the blanks of a (possibly folded) line.
Value GrammarParser::_parse_header_value() {
    return rule([&] {
        Value v = zeroOrMore(
            [&] {
                return choice(transitions(86), [&](int alt) -> Value {
                    switch (alt) {
                    case 0:
                        return _parse_TEXT_UTF8char();
                    case 1:
                        return _parse_UTF8_CONT();
                    default:
                        return _parse_LWS();
                    }
                });
            },
            &unnamedExpectation());
        failurePoint(expect(14));
        return v;
    });
}

// *OCTET: every remaining byte, each as its one-character text.
Value GrammarParser::_parse_message_body() {
    return rule([&] {
        Value v = zeroOrMore([&] { return _parse_OCTET(); }, &expect(4));
        failurePoint(expect(14));
        return v;
    });
}

// ---- absolute URIs ----

// scheme ":" ( hier_part / opaque_part ). The record gets the scheme and, through the
// authority's host rules, the host, its kind and the port.
Value GrammarParser::_parse_absoluteURI() {
    return memoised(89, [&] {
        Value v;
        if (_getState(transitions(0)) == 0) {
            v = [&]() -> Value {
                Sequence seq(*this);
                _parse_scheme();
                if (!success) return seq.fail();
                _matchChar(0x3A, ascii(0x3A));
                if (!success) return seq.fail();
                choice(transitions(48),
                       [&](int alt) { return alt == 0 ? _parse_hier_part() : _parse_opaque_part(); });
                failurePoint(expect(59));
                if (!success) return seq.fail();
                return _parsedData;
            }();
        } else {
            success = false;
        }
        failurePoint(expect(2));
        return v;
    });
}

// ( net_path / abs_path ) [ "?" query ]
Value GrammarParser::_parse_hier_part() {
    return rule([&] {
        Value v;
        if (_ch == 0x2F) {
            v = [&]() -> Value {
                Sequence seq(*this);
                Value path = _parse_net_path();
                if (!success) path = _parse_abs_path();
                if (!success) return seq.fail();
                Value query = optional(
                    [&]() -> Value {
                        if (_ch != 0x3F) {
                            success = false;
                            return {};
                        }
                        Sequence part(*this);
                        Value mark = _matchChar(0x3F, ascii(0x3F));
                        if (!success) return part.fail();
                        Value text = _parse_query();
                        if (!success) return part.fail();
                        return ValueList{mark, text};
                    },
                    &expect(52));
                return ValueList{path, query};
            }();
        } else {
            success = false;
        }
        failurePoint(expect(60));
        return v;
    });
}

// "//" authority [ abs_path ]
Value GrammarParser::_parse_net_path() {
    return rule([&] {
        Value v;
        if (_ch == 0x2F) {
            v = [&]() -> Value {
                Sequence seq(*this);
                Value slashes = _matchString(strings(17), false);
                if (!success) return seq.fail();
                Value authority = _parse_authority();
                if (!success) return seq.fail();
                Value path = optional([&] { return _parse_abs_path(); });
                return ValueList{slashes, authority, path};
            }();
        } else {
            success = false;
        }
        failurePoint(expect(61));
        return v;
    });
}

// "/" path_segments
Value GrammarParser::_parse_abs_path() {
    return memoised(92, [&] {
        Value v;
        if (_ch == 0x2F) {
            v = [&]() -> Value {
                Sequence seq(*this);
                Value slash = _matchChar(0x2F, ascii(0x2F));
                if (!success) return seq.fail();
                Value segments = _parse_path_segments();
                if (!success) return seq.fail();
                return ValueList{slash, segments};
            }();
        } else {
            success = false;
        }
        failurePoint(expect(22));
        return v;
    });
}

// uric_no_slash *uric: the part after the colon of a URI without a hierarchy
// ("tel:+123", "mailto:a@b").
Value GrammarParser::_parse_opaque_part() {
    return rule([&] {
        Value v;
        if (_getState(transitions(49)) == 0) {
            v = [&]() -> Value {
                Sequence seq(*this);
                Value first = _parse_uric_no_slash();
                if (!success) return seq.fail();
                Value rest = zeroOrMore([&] { return _parse_uric(); });
                return ValueList{first, rest};
            }();
        } else {
            success = false;
        }
        failurePoint(expect(62));
        return v;
    });
}

// reserved / unreserved / escaped
Value GrammarParser::_parse_uric() {
    return memoised(94, [&] {
        Value v = choice(transitions(50), [&](int alt) -> Value {
            switch (alt) {
            case 0:
                return _parse_reserved();
            case 1:
                return _parse_unreserved();
            default:
                return _parse_escaped();
            }
        });
        failurePoint(expect(63));
        return v;
    });
}

// unreserved / escaped / ";" / "?" / ":" / "@" / "&" / "=" / "+" / "$" / ","
Value GrammarParser::_parse_uric_no_slash() {
    static constexpr char kChars[] = ";?:@&=+$,"; // alternatives 2 to 10
    return rule([&] {
        Value v = choice(transitions(51), [&](int alt) -> Value {
            switch (alt) {
            case 0:
                return _parse_unreserved();
            case 1:
                return _parse_escaped();
            default:
                return _matchChar(kChars[alt - 2], ascii(kChars[alt - 2]));
            }
        });
        failurePoint(expect(62));
        return v;
    });
}

// segment *( "/" segment )
Value GrammarParser::_parse_path_segments() {
    return rule([&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            Value first = _parse_segment();
            if (!success) return seq.fail();
            Value rest = zeroOrMore(
                [&]() -> Value {
                    if (_ch != 0x2F) {
                        success = false;
                        return {};
                    }
                    Sequence step(*this);
                    Value slash = _matchChar(0x2F, ascii(0x2F));
                    if (!success) return step.fail();
                    Value segment = _parse_segment();
                    if (!success) return step.fail();
                    return ValueList{slash, segment};
                },
                &expect(22));
            return ValueList{first, rest};
        }();
        failurePoint(expect(14));
        return v;
    });
}

// *pchar *( ";" param )
Value GrammarParser::_parse_segment() {
    return rule([&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            Value chars = zeroOrMore([&] { return _parse_pchar(); });
            Value params = zeroOrMore(
                [&]() -> Value {
                    if (_ch != 0x3B) {
                        success = false;
                        return {};
                    }
                    Sequence step(*this);
                    Value semi = _matchChar(0x3B, ascii(0x3B));
                    if (!success) return step.fail();
                    Value param = _parse_param();
                    if (!success) return step.fail();
                    return ValueList{semi, param};
                },
                &expect(29));
            return ValueList{chars, params};
        }();
        failurePoint(expect(14));
        return v;
    });
}

// *pchar
Value GrammarParser::_parse_param() {
    return rule([&] {
        Value v = zeroOrMore([&] { return _parse_pchar(); });
        failurePoint(expect(14));
        return v;
    });
}

// unreserved / escaped / ":" / "@" / "&" / "=" / "+" / "$" / ","
Value GrammarParser::_parse_pchar() {
    static constexpr char kChars[] = ":@&=+$,"; // alternatives 2 to 8
    return memoised(99, [&] {
        Value v = choice(transitions(52), [&](int alt) -> Value {
            switch (alt) {
            case 0:
                return _parse_unreserved();
            case 1:
                return _parse_escaped();
            default:
                return _matchChar(kChars[alt - 2], ascii(kChars[alt - 2]));
            }
        });
        failurePoint(expect(64));
        return v;
    });
}

// ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), recorded with its case kept: a caller
// that compares it with "wss" sees "WSS" as another scheme.
Value GrammarParser::_parse_scheme() {
    return rule([&] {
        Value v;
        if (_getState(transitions(0)) == 0) {
            v = [&]() -> Value {
                Sequence seq(*this);
                Value first = _parse_ALPHA();
                if (!success) return seq.fail();
                Value rest = zeroOrMore(
                    [&] {
                        return choice(transitions(53), [&](int alt) -> Value {
                            switch (alt) {
                            case 0:
                                return _parse_ALPHA();
                            case 1:
                                return _parse_DIGIT();
                            case 2:
                                return _matchChar(0x2B, ascii(0x2B));
                            case 3:
                                return _matchChar(0x2D, ascii(0x2D));
                            default:
                                return _matchChar(0x2E, ascii(0x2E));
                            }
                        });
                    },
                    &expect(65));
                _parsedData->scheme = _text();
                return ValueList{first, rest};
            }();
        } else {
            success = false;
        }
        failurePoint(expect(2));
        return v;
    });
}

// srvr / reg_name. srvr matches the empty text where nothing else fits, so reg_name
// is only reached when srvr fails, which it never does.
Value GrammarParser::_parse_authority() {
    return rule([&] {
        Value v = _parse_srvr();
        if (!success && _ch != -1) v = _parse_reg_name();
        failurePoint(expect(66));
        return v;
    });
}

// [ [ userinfo "@" ] hostport ]. userinfo already ends with its "@", so the inner
// option needs a second "@"; with one "@" it fails after userinfo recorded the user,
// and hostport then reads the user part as the host.
Value GrammarParser::_parse_srvr() {
    return rule([&] {
        Value v = optional(
            [&]() -> Value {
                if (_getState(transitions(54)) != 0 && _ch != -1) {
                    success = false;
                    return {};
                }
                Sequence seq(*this);
                Value user = optional(
                    [&]() -> Value {
                        if (_getState(transitions(26)) != 0 && _ch != -1) {
                            success = false;
                            return {};
                        }
                        Sequence pair(*this);
                        Value info = _parse_userinfo();
                        if (!success) return pair.fail();
                        Value at = _matchChar(0x40, ascii(0x40));
                        if (!success) return pair.fail();
                        return ValueList{info, at};
                    },
                    &expect(34));
                Value hostport = _parse_hostport();
                if (!success) return seq.fail();
                return ValueList{user, hostport};
            },
            &unnamedExpectation());
        failurePoint(expect(14));
        return v;
    });
}

// 1*( unreserved / escaped / "$" / "," / ";" / ":" / "@" / "&" / "=" / "+" )
Value GrammarParser::_parse_reg_name() {
    static constexpr char kChars[] = "$,;:@&=+"; // alternatives 2 to 9
    return rule([&] {
        Value v;
        if (_getState(transitions(55)) == 0) {
            v = oneOrMore([&] {
                return choice(transitions(56), [&](int alt) -> Value {
                    switch (alt) {
                    case 0:
                        return _parse_unreserved();
                    case 1:
                        return _parse_escaped();
                    default:
                        return _matchChar(kChars[alt - 2], ascii(kChars[alt - 2]));
                    }
                });
            });
        } else {
            success = false;
        }
        failurePoint(expect(66));
        return v;
    });
}

// *uric
Value GrammarParser::_parse_query() {
    return rule([&] {
        Value v = zeroOrMore([&] { return _parse_uric(); });
        failurePoint(expect(14));
        return v;
    });
}

// ---- uuid ----

// "uuid:" uuid, the prefix in lower case only.
Value GrammarParser::_parse_uuid_URI() {
    return rule([&] {
        Value v;
        if (_ch == 0x75) {
            v = [&]() -> Value {
                Sequence seq(*this);
                Value prefix = _matchString(strings(82), false);
                if (!success) return seq.fail();
                Value id = _parse_uuid();
                if (!success) return seq.fail();
                return ValueList{prefix, id};
            }();
        } else {
            success = false;
        }
        failurePoint(expect(128));
        return v;
    });
}

// hex8 "-" hex4 "-" hex4 "-" hex4 "-" hex12, recorded as written (hex digits in
// either case); any text after the last group is left unread.
Value GrammarParser::_parse_uuid() {
    return rule([&] {
        return token(27, [&] {
            Value v;
            if (_getState(transitions(1)) == 0) {
                v = [&]() -> Value {
                    Sequence seq(*this);
                    _parse_hex8();
                    if (!success) return seq.fail();
                    for (int i = 0; i < 3; ++i) {
                        _matchChar(0x2D, ascii(0x2D));
                        if (!success) return seq.fail();
                        _parse_hex4();
                        if (!success) return seq.fail();
                    }
                    _matchChar(0x2D, ascii(0x2D));
                    if (!success) return seq.fail();
                    _parse_hex12();
                    if (!success) return seq.fail();
                    _parsedData->uuid = _text();
                    return {};
                }();
            } else {
                success = false;
            }
            failurePoint(expect(129));
            return v;
        });
    });
}

// 4HEXDIG
Value GrammarParser::_parse_hex4() {
    return rule([&] {
        Value v;
        if (_getState(transitions(1)) == 0) {
            v = [&]() -> Value {
                Sequence seq(*this);
                ValueList digits;
                for (int i = 0; i < 4; ++i) {
                    digits.push_back(_parse_HEXDIG());
                    if (!success) return seq.fail();
                }
                return digits;
            }();
        } else {
            success = false;
        }
        failurePoint(unnamedExpectation());
        return v;
    });
}

// hex4 hex4
Value GrammarParser::_parse_hex8() {
    return rule([&] {
        Value v;
        if (_getState(transitions(1)) == 0) {
            v = [&]() -> Value {
                Sequence seq(*this);
                ValueList groups;
                for (int i = 0; i < 2; ++i) {
                    groups.push_back(_parse_hex4());
                    if (!success) return seq.fail();
                }
                return groups;
            }();
        } else {
            success = false;
        }
        failurePoint(unnamedExpectation());
        return v;
    });
}

// hex4 hex4 hex4
Value GrammarParser::_parse_hex12() {
    return rule([&] {
        Value v;
        if (_getState(transitions(1)) == 0) {
            v = [&]() -> Value {
                Sequence seq(*this);
                ValueList groups;
                for (int i = 0; i < 3; ++i) {
                    groups.push_back(_parse_hex4());
                    if (!success) return seq.fail();
                }
                return groups;
            }();
        } else {
            success = false;
        }
        failurePoint(unnamedExpectation());
        return v;
    });
}

} // namespace calvoro::sip
