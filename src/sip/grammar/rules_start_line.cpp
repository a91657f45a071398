// The first line of a SIP message (request line or status line), the generic shapes
// of an extension header and a body, and the absolute and uuid URIs that a
// Request-URI, a WebSocket URL or an instance id may be.
#include "sip/grammar/grammar_parser.h"

namespace calvoro::sip {

using namespace grammar;
using P = GrammarParser;

namespace {

// unreserved / escaped / one of `chars`, the shape of the URI character classes:
// alternatives 0 and 1 of `table`, then the characters in order from 2 on.
Value uriCharacter(GrammarParser& p, const DecisionTable& table, const char* chars) {
    return p.choice(table, [&](int alt) -> Value {
        switch (alt) {
        case 0:
            return p._parse_unreserved();
        case 1:
            return p._parse_escaped();
        default:
            return p._matchChar(chars[alt - 2], ascii(chars[alt - 2]));
        }
    });
}

} // namespace

// ---- start lines ----

// Status_Line / Request_Line: a line that begins with "SIP/" is a status line; any
// other, including a request whose method begins with S, falls to the request line.
Value GrammarParser::_parse_Request_Response() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), [&] {
            listsDropped([&] {
                choiceOf(transitions(kTable_Request_Response), &P::_parse_Status_Line,
                         &P::_parse_Request_Line);
            });
            return success ? Value(_parsedData) : Value();
        });
        failurePoint(expect(kExpect_Request_Response));
        return v;
    });
}

// Method SP Request_URI SP SIP_Version; what follows the version is not read.
Value GrammarParser::_parse_Request_Line() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), [&]() -> Value {
            Sequence seq(*this);
            if (!seq.match(&P::_parse_Method, &P::_parse_SP, &P::_parse_Request_URI, &P::_parse_SP,
                           &P::_parse_SIP_Version))
                return seq.fail();
            return _parsedData;
        });
        failurePoint(expect(kExpect_Method));
        return v;
    });
}

// SIP_URI / absoluteURI: a sip or sips URI (any case) is built as a URI; any other
// scheme, or a "sip" that is not followed by ":", is read as an absolute URI.
Value GrammarParser::_parse_Request_URI() {
    return rule([&] {
        Value v = choice(transitions(kTable_Request_URI), [&](int alt) -> Value {
            if (alt == 0) return _parse_SIP_URI();
            _parse_absoluteURI();
            return success ? Value(_parsedData) : Value();
        });
        failurePoint(expect(kExpect_Request_URI));
        return v;
    });
}

namespace {

// The length of "SIP" (any case) "/" 1*DIGIT "." 1*DIGIT at `at`; 0 when there is none.
qint64 sipVersionEnd(const char* at, qint64 size) {
    if (size < 7 || (at[0] | 0x20) != 's' || (at[1] | 0x20) != 'i' || (at[2] | 0x20) != 'p' || at[3] != '/')
        return 0;
    const auto digits = [&](qint64 i) {
        while (i < size && at[i] >= '0' && at[i] <= '9')
            ++i;
        return i;
    };
    const qint64 major = digits(4);
    if (major == 4 || major == size || at[major] != '.') return 0;
    const qint64 minor = digits(major + 1);
    return minor == major + 1 ? 0 : minor;
}

} // namespace

// "SIP" (any case) "/" 1*DIGIT "." 1*DIGIT: only the shape is checked.
Value GrammarParser::_parse_SIP_Version() {
    return memoised(kMemo_SIP_Version, [&] {
        if (_fastPaths && !keepLists())
            if (const qint64 end = sipVersionEnd(_input.constData() + _cursor, _inputLen - _cursor)) {
                // What the sequence matches, without its steps: no value is kept and
                // the record is not written.
                _seek(_cursor + end);
                success = true;
                return droppedList();
            }
        Value v = when(isLetter(_ch, 'S'), [&] {
            const auto digits = [&] { return oneOrMore(&P::_parse_DIGIT); };
            return sequence(literal(strings(kLiteral_SIP), true), character(0x2F), digits, character(0x2E),
                            digits);
        });
        failurePoint(expect(kExpect_SIP_Version));
        return v;
    });
}

// SIP_Version SP Status_Code SP Reason_Phrase. The space after the code is
// required, the phrase may be empty.
Value GrammarParser::_parse_Status_Line() {
    return rule([&] {
        Value v = when(isLetter(_ch, 'S'), [&]() -> Value {
            Sequence seq(*this);
            if (!seq.match(&P::_parse_SIP_Version, &P::_parse_SP, &P::_parse_Status_Code, &P::_parse_SP,
                           &P::_parse_Reason_Phrase))
                return seq.fail();
            return _parsedData;
        });
        failurePoint(expect(kExpect_SIP_Version));
        return v;
    });
}

// Any three digits, 000 to 999: which codes mean something is the stack's business.
Value GrammarParser::_parse_Status_Code() {
    return rule([&] {
        Value v = when(isDigit(_ch), [&] {
            Value code = integer(&P::_parse_extension_code);
            if (success) _parsedData->status_code = code.toInt();
            return code;
        });
        failurePoint(expect(kExpect_DIGIT));
        return v;
    });
}

// 3DIGIT: a fourth digit is left for the caller, whose SP then fails.
Value GrammarParser::_parse_extension_code() {
    return rule([&] {
        Value v = when(isDigit(_ch), [&] { return times(3, &P::_parse_DIGIT); });
        failurePoint(expect(kExpect_DIGIT));
        return v;
    });
}

// *( HTAB / SP / unreserved / reserved / escaped / UTF8_CONT / UTF8_NONASCII ), kept
// as written (escapes not decoded). It stops at the first byte outside the set, so a
// phrase followed by " <" keeps its trailing blank.
Value GrammarParser::_parse_Reason_Phrase() {
    return rule([&] {
        Value v = single([&] {
            skipZeroOrMore(
                [&] {
                    return choiceOf(transitions(kTable_Reason_Phrase_char), &P::_parse_HTAB, &P::_parse_SP,
                                    &P::_parse_unreserved, &P::_parse_reserved, &P::_parse_escaped,
                                    &P::_parse_UTF8_CONT, &P::_parse_UTF8_NONASCII);
                },
                &unnamedExpectation());
            QString text = _text();
            _parsedData->reason_phrase = text;
            return Value(text);
        });
        failurePoint(expect(kExpect_empty));
        return v;
    });
}

// ---- generic header and body ----

// token HCOLON header_value
Value GrammarParser::_parse_extension_header() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), [&] {
            return sequence(&P::_parse_token, &P::_parse_HCOLON, &P::_parse_header_value);
        });
        failurePoint(expect(kExpect_token));
        return v;
    });
}

// *( TEXT_UTF8char / UTF8_CONT / LWS ): everything up to a control byte other than
// the blanks of a (possibly folded) line.
Value GrammarParser::_parse_header_value() {
    return rule([&] {
        Value v = zeroOrMore(
            [&] {
                return choiceOf(transitions(kTable_header_value_element), &P::_parse_TEXT_UTF8char,
                                &P::_parse_UTF8_CONT, &P::_parse_LWS);
            },
            &unnamedExpectation());
        failurePoint(expect(kExpect_empty));
        return v;
    });
}

// *OCTET: every remaining byte, each as its one-character text.
Value GrammarParser::_parse_message_body() {
    return rule([&] {
        Value v = zeroOrMore([&] { return _parse_OCTET(); }, &expect(kExpect_OCTET));
        failurePoint(expect(kExpect_empty));
        return v;
    });
}

// ---- absolute URIs ----

// scheme ":" ( hier_part / opaque_part ). The record gets the scheme and, through the
// authority's host rules, the host, its kind and the port.
Value GrammarParser::_parse_absoluteURI() {
    return memoised(kMemo_absoluteURI, [&] {
        Value v = whenIn(transitions(kTable_ALPHA), [&]() -> Value {
            Sequence seq(*this);
            const auto part = [&] {
                choiceOf(transitions(kTable_absoluteURI_rest), &P::_parse_hier_part, &P::_parse_opaque_part);
                failurePoint(expect(kExpect_absoluteURI));
            };
            if (!seq.match(&P::_parse_scheme, character(0x3A), part)) return seq.fail();
            return _parsedData;
        });
        failurePoint(expect(kExpect_ALPHA));
        return v;
    });
}

// ( net_path / abs_path ) [ "?" query ]
Value GrammarParser::_parse_hier_part() {
    return rule([&] {
        Value v = when(_ch == 0x2F, [&] {
            const auto path = [&] { return firstOf(&P::_parse_net_path, &P::_parse_abs_path); };
            const auto query = [&] {
                return optional(
                    [&] {
                        return when(_ch == 0x3F, [&] { return sequence(character(0x3F), &P::_parse_query); });
                    },
                    &expect(kExpect_headers));
            };
            return sequence(path, query);
        });
        failurePoint(expect(kExpect_hier_part));
        return v;
    });
}

// "//" authority [ abs_path ]
Value GrammarParser::_parse_net_path() {
    return rule([&] {
        Value v = when(_ch == 0x2F, [&] {
            const auto path = [&] { return optional(&P::_parse_abs_path); };
            return sequence(literal(strings(kLiteral_double_slash), false), &P::_parse_authority, path);
        });
        failurePoint(expect(kExpect_net_path));
        return v;
    });
}

// "/" path_segments
Value GrammarParser::_parse_abs_path() {
    return memoised(kMemo_abs_path, [&] {
        Value v = when(_ch == 0x2F, [&] { return sequence(character(0x2F), &P::_parse_path_segments); });
        failurePoint(expect(kExpect_SLASH));
        return v;
    });
}

// uric_no_slash *uric: the part after the colon of a URI without a hierarchy
// ("tel:+123", "mailto:a@b").
Value GrammarParser::_parse_opaque_part() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_opaque_part_body), [&] {
            return sequence(&P::_parse_uric_no_slash, [&] { return zeroOrMore(&P::_parse_uric); });
        });
        failurePoint(expect(kExpect_opaque_part));
        return v;
    });
}

// reserved / unreserved / escaped
Value GrammarParser::_parse_uric() {
    return memoised(kMemo_uric, [&] {
        Value v = choiceOf(transitions(kTable_uric), &P::_parse_reserved, &P::_parse_unreserved,
                           &P::_parse_escaped);
        failurePoint(expect(kExpect_uric));
        return v;
    });
}

// unreserved / escaped / ";" / "?" / ":" / "@" / "&" / "=" / "+" / "$" / ","
Value GrammarParser::_parse_uric_no_slash() {
    return rule([&] {
        Value v = uriCharacter(*this, transitions(kTable_uric_no_slash), ";?:@&=+$,");
        failurePoint(expect(kExpect_opaque_part));
        return v;
    });
}

// segment *( "/" segment )
Value GrammarParser::_parse_path_segments() {
    return rule([&] {
        Value v = listOf(&P::_parse_segment, character(0x2F), &expect(kExpect_SLASH));
        failurePoint(expect(kExpect_empty));
        return v;
    });
}

// *pchar *( ";" param )
Value GrammarParser::_parse_segment() {
    return rule([&] {
        const auto chars = [&] { return zeroOrMore(&P::_parse_pchar); };
        const auto params = [&] {
            return listTail(character(0x3B), &P::_parse_param, &expect(kExpect_SEMI));
        };
        Value v = sequence(chars, params);
        failurePoint(expect(kExpect_empty));
        return v;
    });
}

// *pchar
Value GrammarParser::_parse_param() {
    return rule([&] {
        Value v = zeroOrMore(&P::_parse_pchar);
        failurePoint(expect(kExpect_empty));
        return v;
    });
}

// unreserved / escaped / ":" / "@" / "&" / "=" / "+" / "$" / ","
Value GrammarParser::_parse_pchar() {
    return memoised(kMemo_pchar, [&] {
        Value v = uriCharacter(*this, transitions(kTable_pchar), ":@&=+$,");
        failurePoint(expect(kExpect_pchar));
        return v;
    });
}

// ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), recorded with its case kept: a caller
// that compares it with "wss" sees "WSS" as another scheme.
Value GrammarParser::_parse_scheme() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_ALPHA), [&]() -> Value {
            Sequence seq(*this);
            Value first = _parse_ALPHA();
            if (!success) return seq.fail();
            Value rest = zeroOrMore(
                [&] {
                    return choiceOf(transitions(kTable_scheme_char), &P::_parse_ALPHA, &P::_parse_DIGIT,
                                    character(0x2B), character(0x2D), character(0x2E));
                },
                &expect(kExpect_scheme));
            _parsedData->scheme = _text();
            return ValueList{first, rest};
        });
        failurePoint(expect(kExpect_ALPHA));
        return v;
    });
}

// srvr / reg_name. srvr matches the empty text where nothing else fits, so reg_name
// is only reached when srvr fails, which it never does.
Value GrammarParser::_parse_authority() {
    return rule([&] {
        Value v = _parse_srvr();
        if (!success && _ch != -1) v = _parse_reg_name();
        failurePoint(expect(kExpect_authority));
        return v;
    });
}

// [ [ userinfo "@" ] hostport ]. userinfo already ends with its "@", so the inner
// option needs a second "@"; with one "@" it fails after userinfo recorded the user,
// and hostport then reads the user part as the host.
Value GrammarParser::_parse_srvr() {
    return rule([&] {
        const auto user = [&] {
            return optional(
                [&] {
                    return when(startsIn(transitions(kTable_userinfo_body)) || _ch == -1,
                                [&] { return sequence(&P::_parse_userinfo, character(0x40)); });
                },
                &expect(kExpect_user));
        };
        Value v = optional(
            [&] {
                return when(startsIn(transitions(kTable_srvr_body)) || _ch == -1,
                            [&] { return sequence(user, &P::_parse_hostport); });
            },
            &unnamedExpectation());
        failurePoint(expect(kExpect_empty));
        return v;
    });
}

// 1*( unreserved / escaped / "$" / "," / ";" / ":" / "@" / "&" / "=" / "+" )
Value GrammarParser::_parse_reg_name() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_reg_name_body), [&] {
            return oneOrMore(
                [&] { return uriCharacter(*this, transitions(kTable_reg_name_char), "$,;:@&=+"); });
        });
        failurePoint(expect(kExpect_authority));
        return v;
    });
}

// *uric
Value GrammarParser::_parse_query() {
    return rule([&] {
        Value v = zeroOrMore(&P::_parse_uric);
        failurePoint(expect(kExpect_empty));
        return v;
    });
}

// ---- uuid ----

// "uuid:" uuid, the prefix in lower case only.
Value GrammarParser::_parse_uuid_URI() {
    return rule([&] {
        Value v = when(_ch == 0x75, [&] {
            return sequence(literal(strings(kLiteral_uuid_colon), false), &P::_parse_uuid);
        });
        failurePoint(expect(kExpect_uuid_URI));
        return v;
    });
}

// hex8 "-" hex4 "-" hex4 "-" hex4 "-" hex12, recorded as written (hex digits in
// either case); any text after the last group is left unread.
Value GrammarParser::_parse_uuid() {
    return rule([&] {
        return token(kToken_uuid, [&] {
            Value v = whenIn(transitions(kTable_HEXDIG), [&]() -> Value {
                Sequence seq(*this);
                const auto dash = character(0x2D);
                const auto hex4 = &P::_parse_hex4;
                if (!seq.match(&P::_parse_hex8, dash, hex4, dash, hex4, dash, hex4, dash, &P::_parse_hex12))
                    return seq.fail();
                _parsedData->uuid = _text();
                return {};
            });
            failurePoint(expect(kExpect_uuid));
            return v;
        });
    });
}

// 4HEXDIG
Value GrammarParser::_parse_hex4() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_HEXDIG), [&] { return times(4, &P::_parse_HEXDIG); });
        failurePoint(unnamedExpectation());
        return v;
    });
}

// hex4 hex4
Value GrammarParser::_parse_hex8() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_HEXDIG), [&] { return times(2, &P::_parse_hex4); });
        failurePoint(unnamedExpectation());
        return v;
    });
}

// hex4 hex4 hex4
Value GrammarParser::_parse_hex12() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_HEXDIG), [&] { return times(3, &P::_parse_hex4); });
        failurePoint(unnamedExpectation());
        return v;
    });
}

} // namespace calvoro::sip
