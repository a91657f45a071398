// Single-valued headers (Call-ID, CSeq, Max-Forwards, Expires, Min-Expires,
// Content-Length) and the content headers (Content-Type, Content-Encoding,
// Content-Disposition). The input is the header's value alone.
#include "sip/grammar/grammar_parser.h"

namespace calvoro::sip {

using namespace grammar;
using P = GrammarParser;

namespace {

// 1*DIGIT read as a signed 64-bit number. A number too large to hold fails the
// rule instead of turning into some other value that a caller would trust.
Value digitsValue(GrammarParser& p) {
    if (p._fastPaths) {
        // A run short enough to fit, read in one scan: the value and effects of the
        // DIGIT steps but their memo.
        const char* const in = p._input.constData();
        qint64 at = p._cursor;
        qint64 number = 0;
        while (at < p._inputLen && in[at] >= '0' && in[at] <= '9' && at - p._cursor < 18)
            number = number * 10 + (in[at++] - '0');
        if (at > p._cursor && (at == p._inputLen || in[at] < '0' || in[at] > '9')) {
            p._token = -1; // the end of DIGIT's token marker
            p._tokenStart = -1;
            p._seek(at);
            p.success = true;
            return number;
        }
    }
    return p.integer([&] { p.skipOneOrMore(&P::_parse_DIGIT); });
}

} // namespace

// ---- single-valued headers ----

// word [ "@" word ], returned as written; an "@" without a word after it is left
// unread. The record's call_id is the Replaces header's, not set here.
Value GrammarParser::_parse_Call_ID() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_word_body), [&]() -> Value {
            Sequence seq(*this);
            ListScope dropped(*this, false); // the value is the matched text
            _parse_word();
            if (!success) return seq.fail();
            optional(
                [&] { return when(_ch == 0x40, [&] { return sequence(character(0x40), &P::_parse_word); }); },
                &expect(kExpect_call_id_host));
            return _text();
        });
        failurePoint(expect(kExpect_word));
        return v;
    });
}

// CSeq_value LWS CSeq_method: the number and the method, with any whitespace (a
// folded line too) between them.
Value GrammarParser::_parse_CSeq() {
    return rule([&] {
        Value v = when(isDigit(_ch), [&]() -> Value {
            Sequence seq(*this);
            ListScope dropped(*this, false); // the value is the record
            if (!seq.match(&P::_parse_CSeq_value, &P::_parse_LWS, &P::_parse_CSeq_method)) return seq.fail();
            return _parsedData;
        });
        failurePoint(expect(kExpect_DIGIT));
        return v;
    });
}

// 1*DIGIT, recorded as cseq. No 32-bit limit applies.
Value GrammarParser::_parse_CSeq_value() {
    return rule([&] {
        Value number = when(isDigit(_ch), [&] { return digitsValue(*this); });
        if (success) _parsedData->cseq = number.toInt();
        failurePoint(expect(kExpect_DIGIT));
        return Value();
    });
}

// Method: recorded as written; the record's method() maps it to a SipMethod.
Value GrammarParser::_parse_CSeq_method() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), &P::_parse_Method);
        failurePoint(expect(kExpect_Method));
        return v;
    });
}

// 1*DIGIT; no upper limit is checked here.
Value GrammarParser::_parse_Max_Forwards() {
    return rule([&] {
        Value v = when(isDigit(_ch), [&] { return digitsValue(*this); });
        failurePoint(expect(kExpect_DIGIT));
        return v;
    });
}

// delta_seconds
Value GrammarParser::_parse_Expires() {
    return rule([&] {
        Value v = when(isDigit(_ch), &P::_parse_delta_seconds);
        failurePoint(expect(kExpect_DIGIT));
        return v;
    });
}

// delta_seconds
Value GrammarParser::_parse_Min_Expires() {
    return rule([&] {
        Value v = when(isDigit(_ch), &P::_parse_delta_seconds);
        failurePoint(expect(kExpect_DIGIT));
        return v;
    });
}

// 1*DIGIT, the body's length in bytes.
Value GrammarParser::_parse_Content_Length() {
    return rule([&] {
        Value v = when(isDigit(_ch), [&] { return digitsValue(*this); });
        failurePoint(expect(kExpect_DIGIT));
        return v;
    });
}

// ---- Content-Disposition ----

// disp_type *( SEMI disp_param ): a handling parameter is only checked, any other
// parameter goes to the record's params.
Value GrammarParser::_parse_Content_Disposition() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), [&] {
            const auto params = [&] {
                return listTail(&P::_parse_SEMI, &P::_parse_disp_param, &expect(kExpect_SEMI));
            };
            return sequence(&P::_parse_disp_type, params);
        });
        failurePoint(expect(kExpect_disp_type));
        return v;
    });
}

// "render" / "session" / "icon" / "alert" / token. A listed name wins as soon as it
// matches ("sessions" gives "session" and leaves the "s").
Value GrammarParser::_parse_disp_type() {
    return rule([&] {
        Value v = choiceOf(transitions(kTable_disp_type), literal(strings(kLiteral_render), true),
                           literal(strings(kLiteral_session), true), literal(strings(kLiteral_icon), true),
                           literal(strings(kLiteral_alert), true), &P::_parse_auth_param_name);
        failurePoint(expect(kExpect_disp_type));
        return v;
    });
}

// handling_param / generic_param
Value GrammarParser::_parse_disp_param() {
    return rule([&] {
        Value v =
            choiceOf(transitions(kTable_disp_param), &P::_parse_handling_param, &P::_parse_generic_param);
        failurePoint(expect(kExpect_disp_param));
        return v;
    });
}

// "handling" EQUAL ( "optional" / "required" / token ), all without regard to case.
Value GrammarParser::_parse_handling_param() {
    return rule([&] {
        Value v = when(isLetter(_ch, 'H'), [&] {
            const auto value = [&] {
                Value handling = choiceOf(
                    transitions(kTable_handling_param_value), literal(strings(kLiteral_optional), true),
                    literal(strings(kLiteral_required), true), &P::_parse_auth_param_name);
                failurePoint(expect(kExpect_handling_param_value));
                return handling;
            };
            return sequence(literal(strings(kLiteral_handling), true), &P::_parse_EQUAL, value);
        });
        failurePoint(expect(kExpect_handling_param));
        return v;
    });
}

// ---- Content-Encoding ----

// content_coding *( COMMA content_coding )
Value GrammarParser::_parse_Content_Encoding() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), [&] {
            return listOf(&P::_parse_content_coding, &P::_parse_COMMA, &expect(kExpect_COMMA));
        });
        failurePoint(expect(kExpect_token));
        return v;
    });
}

// token
Value GrammarParser::_parse_content_coding() {
    return memoised(kMemo_content_coding, [&] {
        Value v = whenIn(transitions(kTable_token_body), &P::_parse_token);
        failurePoint(expect(kExpect_token));
        return v;
    });
}

// ---- Content-Type ----

// media_type, returned as the text it consumed: case, inner whitespace and quotes
// as written, nothing after the last parameter that parsed.
Value GrammarParser::_parse_Content_Type() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), [&] {
            return single([&] {
                listsDropped(&P::_parse_media_type);
                return success ? Value(_text()) : Value();
            });
        });
        failurePoint(expect(kExpect_m_type));
        return v;
    });
}

// m_type SLASH m_subtype *( SEMI m_parameter ). A parameter that does not parse ends
// the list at the semicolon before it.
Value GrammarParser::_parse_media_type() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), [&] {
            const auto params = [&] {
                return listTail(&P::_parse_SEMI, &P::_parse_m_parameter, &expect(kExpect_SEMI));
            };
            return sequence(&P::_parse_m_type, &P::_parse_SLASH, &P::_parse_m_subtype, params);
        });
        failurePoint(expect(kExpect_m_type));
        return v;
    });
}

// discrete_type / composite_type. discrete_type ends with extension_token, so it takes
// every type that begins with a token character; composite_type is only reached when
// it fails.
Value GrammarParser::_parse_m_type() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body),
                         [&] { return firstOf(&P::_parse_discrete_type, &P::_parse_composite_type); });
        failurePoint(expect(kExpect_m_type));
        return v;
    });
}

// "text" / "image" / "audio" / "video" / "application" / "message" / extension_token.
// A listed name wins as soon as it matches, so "texts/plain" fails at the "s" where
// the slash must follow.
Value GrammarParser::_parse_discrete_type() {
    return rule([&] {
        Value v =
            choiceOf(transitions(kTable_discrete_type), literal(strings(kLiteral_text), true),
                     literal(strings(kLiteral_image), true), literal(strings(kLiteral_audio), true),
                     literal(strings(kLiteral_video), true), literal(strings(kLiteral_application), true),
                     literal(strings(kLiteral_message), true), &P::_parse_extension_token);
        failurePoint(expect(kExpect_discrete_type));
        return v;
    });
}

// "message" / "multipart" / extension_token
Value GrammarParser::_parse_composite_type() {
    return rule([&] {
        Value v = choiceOf(transitions(kTable_composite_type), literal(strings(kLiteral_message), true),
                           literal(strings(kLiteral_multipart), true), &P::_parse_extension_token);
        failurePoint(expect(kExpect_composite_type));
        return v;
    });
}

// token / x_token: token comes first and takes "x-" names too.
Value GrammarParser::_parse_extension_token() {
    return memoised(kMemo_extension_token, [&] {
        Value v =
            choiceOf(transitions(kTable_extension_token), &P::_parse_auth_param_name, &P::_parse_x_token);
        failurePoint(expect(kExpect_m_subtype));
        return v;
    });
}

// "x-" (any case) token
Value GrammarParser::_parse_x_token() {
    return rule([&] {
        Value v = when(isLetter(_ch, 'X'),
                       [&] { return sequence(literal(strings(kLiteral_x_dash), true), &P::_parse_token); });
        failurePoint(expect(kExpect_x_token));
        return v;
    });
}

// extension_token / token
Value GrammarParser::_parse_m_subtype() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body),
                         [&] { return firstOf(&P::_parse_extension_token, &P::_parse_auth_param_name); });
        failurePoint(expect(kExpect_m_subtype));
        return v;
    });
}

// token EQUAL m_value
Value GrammarParser::_parse_m_parameter() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), [&] {
            return sequence(&P::_parse_auth_param_name, &P::_parse_EQUAL, &P::_parse_m_value);
        });
        failurePoint(expect(kExpect_token));
        return v;
    });
}

// token / quoted_string, the quoted form with its quotes.
Value GrammarParser::_parse_m_value() {
    return rule([&] {
        Value v = choiceOf(transitions(kTable_display_name), &P::_parse_token, &P::_parse_quoted_string);
        failurePoint(expect(kExpect_display_name));
        return v;
    });
}

} // namespace calvoro::sip
