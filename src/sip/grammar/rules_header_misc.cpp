// Headers whose value is a leading item with parameters (Replaces, Session-Expires,
// Reason, Event, Subscription-State) and the plain lists of event types and option
// tags. The first group returns the parse record, which the stack reads.
#include "base/text.h"
#include "sip/grammar/grammar_parser.h"

namespace calvoro::sip {

using namespace grammar;
using P = GrammarParser;

namespace {

// head *( SEMI param ), the shape of the headers that return the record.
template <class Head, class Param>
CALVORO_GRAMMAR_INLINE Value headWithParams(GrammarParser& p, Head head, Param param) {
    GrammarParser::Sequence seq(p);
    GrammarParser::ListScope dropped(p, false); // the value is the record
    if (!seq.match(head)) return seq.fail();
    p.skipListTail(&P::_parse_SEMI, param, &expect(kExpect_SEMI));
    return p._parsedData;
}

// option_tag *( COMMA option_tag ), the body of Require, Proxy-Require and Supported.
Value optionTagList(GrammarParser& p) {
    return p.listOf(&P::_parse_option_tag, &P::_parse_COMMA, &expect(kExpect_COMMA));
}

} // namespace

// ---- Replaces ----

// call_id *( SEMI replaces_param )
Value GrammarParser::_parse_Replaces() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_word_body), [&] {
            return headWithParams(*this, &P::_parse_call_id, &P::_parse_replaces_param);
        });
        failurePoint(expect(kExpect_word));
        return v;
    });
}

// word [ "@" word ], recorded as written.
Value GrammarParser::_parse_call_id() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_word_body), [&]() -> Value {
            Sequence seq(*this);
            Value local = _parse_word();
            if (!success) return seq.fail();
            Value domain = optional([&] { return sequence(character(0x40), &P::_parse_word); },
                                    &expect(kExpect_call_id_host));
            _parsedData->setCall_id(_text());
            return ValueList{local, domain};
        });
        failurePoint(expect(kExpect_word));
        return v;
    });
}

// to_tag / from_tag / early_flag / generic_param. The three named forms are lower
// case only: "To-Tag" is a generic parameter.
Value GrammarParser::_parse_replaces_param() {
    return rule([&] {
        Value v = choiceOf(transitions(kTable_replaces_param), &P::_parse_to_tag, &P::_parse_from_tag,
                           &P::_parse_early_flag, &P::_parse_generic_param);
        failurePoint(expect(kExpect_replaces_param));
        return v;
    });
}

// "to-tag" EQUAL token
Value GrammarParser::_parse_to_tag() {
    return rule([&] {
        Value tag = namedValue(strings(kLiteral_to_tag), false, &P::_parse_token);
        if (success) _parsedData->to_tag = tag.text();
        failurePoint(expect(kExpect_to_tag));
        return Value();
    });
}

// "from-tag" EQUAL token
Value GrammarParser::_parse_from_tag() {
    return rule([&] {
        Value tag = namedValue(strings(kLiteral_from_tag), false, &P::_parse_token);
        if (success) _parsedData->from_tag = tag.text();
        failurePoint(expect(kExpect_from_tag));
        return Value();
    });
}

// "early-only": matched and recorded nowhere.
Value GrammarParser::_parse_early_flag() {
    return rule([&] {
        return token(kToken_early_flag, [&] {
            Value v = when(_ch == 0x65, literal(strings(kLiteral_early_only), false));
            failurePoint(expect(kExpect_early_flag));
            return v;
        });
    });
}

// ---- Session-Expires ----

// s_e_expires *( SEMI s_e_params )
Value GrammarParser::_parse_Session_Expires() {
    return rule([&] {
        Value v = when(_ch >= 0x30 && _ch <= 0x39,
                       [&] { return headWithParams(*this, &P::_parse_s_e_expires, &P::_parse_s_e_params); });
        failurePoint(expect(kExpect_DIGIT));
        return v;
    });
}

// delta_seconds
Value GrammarParser::_parse_s_e_expires() {
    return rule([&] {
        Value seconds = when(_ch >= 0x30 && _ch <= 0x39, &P::_parse_delta_seconds);
        if (success) _parsedData->expires = seconds.toInt();
        failurePoint(expect(kExpect_DIGIT));
        return Value();
    });
}

// s_e_refresher / contact_extension: a refresher that is neither uac nor uas is a
// generic parameter.
Value GrammarParser::_parse_s_e_params() {
    return rule([&] {
        Value v =
            choiceOf(transitions(kTable_s_e_params), &P::_parse_s_e_refresher, &P::_parse_contact_extension);
        failurePoint(expect(kExpect_s_e_params));
        return v;
    });
}

// "refresher" EQUAL ( "uac" / "uas" ). The word ends the parameter: "uacx" is "uac"
// with the "x" left unread.
Value GrammarParser::_parse_s_e_refresher() {
    return rule([&] {
        Value word = namedValue(strings(kLiteral_refresher), true, [&] {
            Value side = when(_ch == 0x55 || _ch == 0x75, [&] {
                return firstOf(literal(strings(kLiteral_uac), true), literal(strings(kLiteral_uas), true));
            });
            failurePoint(expect(kExpect_s_e_refresher_value));
            return side;
        });
        if (success) _parsedData->refresher = lowerCased(word.text());
        failurePoint(expect(kExpect_s_e_refresher));
        return Value();
    });
}

// ---- Reason ----

// ( "SIP" / token ) *( SEMI reason_param ). The literal wins as soon as it matches:
// "SIPX" gives the protocol "sip" and leaves the rest unread.
Value GrammarParser::_parse_Reason() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), [&]() -> Value {
            Sequence seq(*this);
            Value protocol = choiceOf(transitions(kTable_protocol_name), literal(strings(kLiteral_SIP), true),
                                      &P::_parse_token);
            failurePoint(expect(kExpect_protocol_name));
            if (!success) return seq.fail();
            skipListTail(&P::_parse_SEMI, &P::_parse_reason_param, &expect(kExpect_SEMI));
            _parsedData->protocol = lowerCased(protocol.text());
            // The text is for people: keep it without its quotes (escapes as
            // written, as with a quoted display name).
            if (Value* text = _parsedData->paramsMap().get(QStringLiteral("text"));
                text && text->isText() && text->text().startsWith(QLatin1Char('"'))) {
                const QString& quoted = text->text();
                *text = quoted.mid(1, quoted.size() - 2);
            }
            return _parsedData;
        });
        failurePoint(expect(kExpect_protocol_name));
        return v;
    });
}

// reason_cause / generic_param: a cause that is no number is a generic parameter.
Value GrammarParser::_parse_reason_param() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), [&] {
            return choiceOf(transitions(kTable_reason_param), &P::_parse_reason_cause,
                            &P::_parse_generic_param);
        });
        failurePoint(expect(kExpect_reason_param));
        return v;
    });
}

// "cause" EQUAL 1*DIGIT, kept as the number under "cause". A number beyond 64 bits
// fails the cause and leaves the parameter to the generic form, as text.
Value GrammarParser::_parse_reason_cause() {
    return rule([&] {
        Value cause = namedValue(strings(kLiteral_cause), true,
                                 [&] { return integer([&] { skipOneOrMore(&P::_parse_DIGIT); }); });
        if (success) _parsedData->paramsMap().insert(QStringLiteral("cause"), cause);
        failurePoint(expect(kExpect_reason_cause));
        return Value();
    });
}

// ---- Event and Allow-Events ----

// event_type *( SEMI generic_param )
Value GrammarParser::_parse_Event() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_nodot_body), [&]() -> Value {
            Sequence seq(*this);
            ListScope dropped(*this, false); // the value is the record
            Value type = _parse_event_type();
            if (!success) return seq.fail();
            skipListTail(&P::_parse_SEMI, &P::_parse_generic_param, &expect(kExpect_SEMI));
            _parsedData->event = type.text();
            return _parsedData;
        });
        failurePoint(expect(kExpect_token_nodot));
        return v;
    });
}

// event_package *( "." event_package ), lower-cased whole: a package and its
// templates ("presence.winfo").
Value GrammarParser::_parse_event_type() {
    return memoised(kMemo_event_type, [&] {
        Value v = whenIn(transitions(kTable_token_nodot_body), [&]() -> Value {
            Sequence seq(*this);
            _parse_event_package();
            if (!success) return seq.fail();
            skipListTail(character(0x2E), &P::_parse_event_package, &expect(kExpect_dot));
            return lowerCased(_text());
        });
        failurePoint(expect(kExpect_token_nodot));
        return v;
    });
}

Value GrammarParser::_parse_event_package() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_nodot_body), &P::_parse_token_nodot);
        failurePoint(expect(kExpect_token_nodot));
        return v;
    });
}

// event_type *( COMMA event_type )
Value GrammarParser::_parse_Allow_Events() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_nodot_body), [&] {
            return listOf(&P::_parse_event_type, &P::_parse_COMMA, &expect(kExpect_COMMA));
        });
        failurePoint(expect(kExpect_token_nodot));
        return v;
    });
}

// ---- Subscription-State ----

// substate_value *( SEMI subexp_params ); the state itself is not kept.
Value GrammarParser::_parse_Subscription_State() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), [&] {
            return headWithParams(*this, &P::_parse_substate_value, &P::_parse_subexp_params);
        });
        failurePoint(expect(kExpect_substate_value));
        return v;
    });
}

// "active" / "pending" / "terminated" / token. A listed name wins as soon as it
// matches: "actives" gives "active" and leaves the "s".
Value GrammarParser::_parse_substate_value() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), [&] {
            return choiceOf(transitions(kTable_substate_value), literal(strings(kLiteral_active), true),
                            literal(strings(kLiteral_pending), true),
                            literal(strings(kLiteral_terminated), true), &P::_parse_auth_param_name);
        });
        failurePoint(expect(kExpect_substate_value));
        return v;
    });
}

// ( "reason" EQUAL event_reason_value ) / ( "expires" EQUAL delta_seconds ) /
// ( "retry_after" EQUAL delta_seconds ) / generic_param. Only the expires value is
// kept; "retry-after" with a hyphen is a generic parameter.
Value GrammarParser::_parse_subexp_params() {
    return rule([&] {
        Value v = choice(transitions(kTable_subexp_params), [&](int alt) -> Value {
            Value matched;
            switch (alt) {
            case 0:
                matched =
                    namedValue(strings(kLiteral_reason), true, [&] { return _parse_event_reason_value(); });
                failurePoint(expect(kExpect_subexp_reason));
                break;
            case 1:
                matched = namedValue(strings(kLiteral_expires), true, [&] { return _parse_delta_seconds(); });
                failurePoint(expect(kExpect_c_p_expires));
                if (success) _parsedData->expires = matched.toInt();
                break;
            case 2:
                matched =
                    namedValue(strings(kLiteral_retry_after), true, [&] { return _parse_delta_seconds(); });
                failurePoint(expect(kExpect_subexp_retry_after));
                break;
            default:
                matched = _parse_generic_param();
                break;
            }
            return matched;
        });
        failurePoint(expect(kExpect_subexp_params));
        return success ? Value(_parsedData) : v;
    });
}

// "deactivated" / "probation" / "rejected" / "timeout" / "giveup" / "noresource" /
// "invariant" / token. A listed name wins as soon as it matches.
Value GrammarParser::_parse_event_reason_value() {
    return rule([&] {
        Value v = choice(transitions(kTable_event_reason_value), [&](int alt) -> Value {
            static constexpr int kNames[] = {kLiteral_deactivated, kLiteral_probation, kLiteral_rejected,
                                             kLiteral_timeout,     kLiteral_giveup,    kLiteral_noresource,
                                             kLiteral_invariant};
            if (alt < 7) return _matchString(strings(kNames[alt]), true);
            return _parse_auth_param_name();
        });
        failurePoint(expect(kExpect_event_reason_value));
        return v;
    });
}

// ---- option tags and Subject ----

// [ option_tag *( COMMA option_tag ) ]: null when no tag stands at the start.
Value GrammarParser::_parse_Supported() {
    return rule([&] {
        Value v = optional(
            [&] { return whenIn(transitions(kTable_token_body), [&] { return optionTagList(*this); }); },
            &expect(kExpect_token));
        failurePoint(expect(kExpect_empty));
        return v;
    });
}

// option_tag *( COMMA option_tag )
Value GrammarParser::_parse_Proxy_Require() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), [&] { return optionTagList(*this); });
        failurePoint(expect(kExpect_token));
        return v;
    });
}

// The same list as Proxy-Require.
Value GrammarParser::_parse_Require() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), [&] { return optionTagList(*this); });
        failurePoint(expect(kExpect_token));
        return v;
    });
}

Value GrammarParser::_parse_option_tag() {
    return memoised(kMemo_option_tag, [&] {
        Value v = whenIn(transitions(kTable_token_body), &P::_parse_token);
        failurePoint(expect(kExpect_token));
        return v;
    });
}

// [ TEXT_UTF8_TRIM ]: the text up to its last visible character; null when none
// stands at the start.
Value GrammarParser::_parse_Subject() {
    return rule([&] {
        Value v = optional([&] {
            return choice(transitions(kTable_TEXT_UTF8_TRIM_body),
                          [&](int) { return _parse_TEXT_UTF8_TRIM(); });
        });
        failurePoint(expect(kExpect_empty));
        return v;
    });
}

} // namespace calvoro::sip
