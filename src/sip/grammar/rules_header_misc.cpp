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
    p.skipListTail(&P::_parse_SEMI, param, &expect(29));
    return p._parsedData;
}

// option_tag *( COMMA option_tag ), the body of Require, Proxy-Require and Supported.
Value optionTagList(GrammarParser& p) {
    return p.listOf(&P::_parse_option_tag, &P::_parse_COMMA, &expect(28));
}

} // namespace

// ---- Replaces ----

// call_id *( SEMI replaces_param )
Value GrammarParser::_parse_Replaces() {
    return rule([&] {
        Value v = whenIn(transitions(19), [&] {
            return headWithParams(*this, &P::_parse_call_id, &P::_parse_replaces_param);
        });
        failurePoint(expect(20));
        return v;
    });
}

// word [ "@" word ], recorded as written.
Value GrammarParser::_parse_call_id() {
    return rule([&] {
        Value v = whenIn(transitions(19), [&]() -> Value {
            Sequence seq(*this);
            Value local = _parse_word();
            if (!success) return seq.fail();
            Value domain = optional([&] { return sequence(character(0x40), &P::_parse_word); }, &expect(77));
            _parsedData->setCall_id(_text());
            return ValueList{local, domain};
        });
        failurePoint(expect(20));
        return v;
    });
}

// to_tag / from_tag / early_flag / generic_param. The three named forms are lower
// case only: "To-Tag" is a generic parameter.
Value GrammarParser::_parse_replaces_param() {
    return rule([&] {
        Value v = choiceOf(transitions(87), &P::_parse_to_tag, &P::_parse_from_tag, &P::_parse_early_flag,
                           &P::_parse_generic_param);
        failurePoint(expect(130));
        return v;
    });
}

// "to-tag" EQUAL token
Value GrammarParser::_parse_to_tag() {
    return rule([&] {
        Value tag = namedValue(strings(83), false, &P::_parse_token);
        if (success) _parsedData->to_tag = tag.text();
        failurePoint(expect(131));
        return Value();
    });
}

// "from-tag" EQUAL token
Value GrammarParser::_parse_from_tag() {
    return rule([&] {
        Value tag = namedValue(strings(84), false, &P::_parse_token);
        if (success) _parsedData->from_tag = tag.text();
        failurePoint(expect(132));
        return Value();
    });
}

// "early-only": matched and recorded nowhere.
Value GrammarParser::_parse_early_flag() {
    return rule([&] {
        return token(28, [&] {
            Value v = when(_ch == 0x65, literal(strings(85), false));
            failurePoint(expect(133));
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
        failurePoint(expect(1));
        return v;
    });
}

// delta_seconds
Value GrammarParser::_parse_s_e_expires() {
    return rule([&] {
        Value seconds = when(_ch >= 0x30 && _ch <= 0x39, &P::_parse_delta_seconds);
        if (success) _parsedData->expires = seconds.toInt();
        failurePoint(expect(1));
        return Value();
    });
}

// s_e_refresher / contact_extension: a refresher that is neither uac nor uas is a
// generic parameter.
Value GrammarParser::_parse_s_e_params() {
    return rule([&] {
        Value v = choiceOf(transitions(85), &P::_parse_s_e_refresher, &P::_parse_contact_extension);
        failurePoint(expect(125));
        return v;
    });
}

// "refresher" EQUAL ( "uac" / "uas" ). The word ends the parameter: "uacx" is "uac"
// with the "x" left unread.
Value GrammarParser::_parse_s_e_refresher() {
    return rule([&] {
        Value word = namedValue(strings(79), true, [&] {
            Value side = when(_ch == 0x55 || _ch == 0x75, [&] {
                return firstOf(literal(strings(80), true), literal(strings(81), true));
            });
            failurePoint(expect(127));
            return side;
        });
        if (success) _parsedData->refresher = lowerCased(word.text());
        failurePoint(expect(126));
        return Value();
    });
}

// ---- Reason ----

// ( "SIP" / token ) *( SEMI reason_param ). The literal wins as soon as it matches:
// "SIPX" gives the protocol "sip" and leaves the rest unread.
Value GrammarParser::_parse_Reason() {
    return rule([&] {
        Value v = whenIn(transitions(14), [&]() -> Value {
            Sequence seq(*this);
            Value protocol = choiceOf(transitions(75), literal(strings(18), true), &P::_parse_token);
            failurePoint(expect(110));
            if (!success) return seq.fail();
            skipListTail(&P::_parse_SEMI, &P::_parse_reason_param, &expect(29));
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
        failurePoint(expect(110));
        return v;
    });
}

// reason_cause / generic_param: a cause that is no number is a generic parameter.
Value GrammarParser::_parse_reason_param() {
    return rule([&] {
        Value v = whenIn(transitions(14), [&] {
            return choiceOf(transitions(76), &P::_parse_reason_cause, &P::_parse_generic_param);
        });
        failurePoint(expect(111));
        return v;
    });
}

// "cause" EQUAL 1*DIGIT, kept as the number under "cause". A number beyond 64 bits
// fails the cause and leaves the parameter to the generic form, as text.
Value GrammarParser::_parse_reason_cause() {
    return rule([&] {
        Value cause =
            namedValue(strings(57), true, [&] { return integer([&] { skipOneOrMore(&P::_parse_DIGIT); }); });
        if (success) _parsedData->paramsMap().insert(QStringLiteral("cause"), cause);
        failurePoint(expect(112));
        return Value();
    });
}

// ---- Event and Allow-Events ----

// event_type *( SEMI generic_param )
Value GrammarParser::_parse_Event() {
    return rule([&] {
        Value v = whenIn(transitions(16), [&]() -> Value {
            Sequence seq(*this);
            ListScope dropped(*this, false); // the value is the record
            Value type = _parse_event_type();
            if (!success) return seq.fail();
            skipListTail(&P::_parse_SEMI, &P::_parse_generic_param, &expect(29));
            _parsedData->event = type.text();
            return _parsedData;
        });
        failurePoint(expect(18));
        return v;
    });
}

// event_package *( "." event_package ), lower-cased whole: a package and its
// templates ("presence.winfo").
Value GrammarParser::_parse_event_type() {
    return memoised(163, [&] {
        Value v = whenIn(transitions(16), [&]() -> Value {
            Sequence seq(*this);
            _parse_event_package();
            if (!success) return seq.fail();
            skipListTail(character(0x2E), &P::_parse_event_package, &expect(85));
            return lowerCased(_text());
        });
        failurePoint(expect(18));
        return v;
    });
}

Value GrammarParser::_parse_event_package() {
    return rule([&] {
        Value v = whenIn(transitions(16), &P::_parse_token_nodot);
        failurePoint(expect(18));
        return v;
    });
}

// event_type *( COMMA event_type )
Value GrammarParser::_parse_Allow_Events() {
    return rule([&] {
        Value v = whenIn(transitions(16),
                         [&] { return listOf(&P::_parse_event_type, &P::_parse_COMMA, &expect(28)); });
        failurePoint(expect(18));
        return v;
    });
}

// ---- Subscription-State ----

// substate_value *( SEMI subexp_params ); the state itself is not kept.
Value GrammarParser::_parse_Subscription_State() {
    return rule([&] {
        Value v = whenIn(transitions(14), [&] {
            return headWithParams(*this, &P::_parse_substate_value, &P::_parse_subexp_params);
        });
        failurePoint(expect(113));
        return v;
    });
}

// "active" / "pending" / "terminated" / token. A listed name wins as soon as it
// matches: "actives" gives "active" and leaves the "s".
Value GrammarParser::_parse_substate_value() {
    return rule([&] {
        Value v = whenIn(transitions(14), [&] {
            return choiceOf(transitions(77), literal(strings(58), true), literal(strings(59), true),
                            literal(strings(60), true), &P::_parse_auth_param_name);
        });
        failurePoint(expect(113));
        return v;
    });
}

// ( "reason" EQUAL event_reason_value ) / ( "expires" EQUAL delta_seconds ) /
// ( "retry_after" EQUAL delta_seconds ) / generic_param. Only the expires value is
// kept; "retry-after" with a hyphen is a generic parameter.
Value GrammarParser::_parse_subexp_params() {
    return rule([&] {
        Value v = choice(transitions(78), [&](int alt) -> Value {
            Value matched;
            switch (alt) {
            case 0:
                matched = namedValue(strings(61), true, [&] { return _parse_event_reason_value(); });
                failurePoint(expect(115));
                break;
            case 1:
                matched = namedValue(strings(28), true, [&] { return _parse_delta_seconds(); });
                failurePoint(expect(83));
                if (success) _parsedData->expires = matched.toInt();
                break;
            case 2:
                matched = namedValue(strings(62), true, [&] { return _parse_delta_seconds(); });
                failurePoint(expect(116));
                break;
            default:
                matched = _parse_generic_param();
                break;
            }
            return matched;
        });
        failurePoint(expect(114));
        return success ? Value(_parsedData) : v;
    });
}

// "deactivated" / "probation" / "rejected" / "timeout" / "giveup" / "noresource" /
// "invariant" / token. A listed name wins as soon as it matches.
Value GrammarParser::_parse_event_reason_value() {
    return rule([&] {
        Value v = choice(transitions(79), [&](int alt) -> Value {
            static constexpr int kNames[] = {63, 67, 68, 69, 64, 66, 65};
            if (alt < 7) return _matchString(strings(kNames[alt]), true);
            return _parse_auth_param_name();
        });
        failurePoint(expect(117));
        return v;
    });
}

// ---- option tags and Subject ----

// [ option_tag *( COMMA option_tag ) ]: null when no tag stands at the start.
Value GrammarParser::_parse_Supported() {
    return rule([&] {
        Value v = optional([&] { return whenIn(transitions(14), [&] { return optionTagList(*this); }); },
                           &expect(17));
        failurePoint(expect(14));
        return v;
    });
}

// option_tag *( COMMA option_tag )
Value GrammarParser::_parse_Proxy_Require() {
    return rule([&] {
        Value v = whenIn(transitions(14), [&] { return optionTagList(*this); });
        failurePoint(expect(17));
        return v;
    });
}

// The same list as Proxy-Require.
Value GrammarParser::_parse_Require() {
    return rule([&] {
        Value v = whenIn(transitions(14), [&] { return optionTagList(*this); });
        failurePoint(expect(17));
        return v;
    });
}

Value GrammarParser::_parse_option_tag() {
    return memoised(192, [&] {
        Value v = whenIn(transitions(14), &P::_parse_token);
        failurePoint(expect(17));
        return v;
    });
}

// [ TEXT_UTF8_TRIM ]: the text up to its last visible character; null when none
// stands at the start.
Value GrammarParser::_parse_Subject() {
    return rule([&] {
        Value v =
            optional([&] { return choice(transitions(9), [&](int) { return _parse_TEXT_UTF8_TRIM(); }); });
        failurePoint(expect(14));
        return v;
    });
}

} // namespace calvoro::sip
