// WWW-Authenticate and Proxy-Authenticate: one challenge. The directives of a Digest
// challenge fill the fields that the digest answer needs; the parameters of any
// other scheme land in auth_params. Scheme and directive names match in any case,
// since servers write them in every mix (a "digest realm=" challenge is still
// one we must answer).
#include "sip/grammar/grammar_parser.h"

namespace calvoro::sip {

using namespace grammar;
using P = GrammarParser;

namespace {

// "Digest" LWS digest_cln *( COMMA digest_cln ), read for what the directives record.
Value digestChallenge(GrammarParser& p) {
    GrammarParser::Sequence seq(p);
    const auto directives = [&] {
        p.skipListOf(&P::_parse_digest_cln, &P::_parse_COMMA, &expect(kExpect_COMMA));
    };
    if (!seq.match(p.literal(strings(kLiteral_Digest), true), &P::_parse_LWS, directives)) return seq.fail();
    return Value();
}

// name EQUAL value, as the list of the three.
template <class ValueRule>
CALVORO_GRAMMAR_INLINE Value directive(GrammarParser& p, int literal, ValueRule&& value) {
    return p.sequence(p.literal(strings(literal), true), &P::_parse_EQUAL, value);
}

} // namespace

Value GrammarParser::_parse_WWW_Authenticate() {
    return rule([&] { return _parse_Proxy_Authenticate(); });
}

Value GrammarParser::_parse_Proxy_Authenticate() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), &P::_parse_challenge);
        failurePoint(expect(kExpect_challenge));
        return v;
    });
}

// ( "Digest" LWS digest_cln *( COMMA digest_cln ) ) / other_challenge
Value GrammarParser::_parse_challenge() {
    return memoised(kMemo_challenge, [&] {
        Value v = whenIn(transitions(kTable_token_body), [&] {
            choice(transitions(kTable_challenge), [&](int alt) -> Value {
                if (alt == 1) return _parse_other_challenge();
                Value digest = digestChallenge(*this);
                failurePoint(expect(kExpect_Digest));
                return digest;
            });
            return success ? Value(_parsedData) : Value();
        });
        failurePoint(expect(kExpect_challenge));
        return v;
    });
}

// token LWS auth_param *( COMMA auth_param ); the scheme itself is not kept.
Value GrammarParser::_parse_other_challenge() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), [&]() -> Value {
            Sequence seq(*this);
            const auto params = [&] {
                skipListOf(&P::_parse_auth_param, &P::_parse_COMMA, &expect(kExpect_COMMA));
            };
            if (!seq.match(&P::_parse_auth_param_name, &P::_parse_LWS, params)) return seq.fail();
            return _parsedData;
        });
        failurePoint(expect(kExpect_token));
        return v;
    });
}

// token EQUAL ( token / quoted_string_clean ), stored under the name as written.
Value GrammarParser::_parse_auth_param() {
    return memoised(kMemo_auth_param, [&] {
        Value v = whenIn(transitions(kTable_token_body), [&]() -> Value {
            Sequence seq(*this);
            Value name = _parse_auth_param_name();
            if (!success) return seq.fail();
            _parse_EQUAL();
            if (!success) return seq.fail();
            Value value =
                choiceOf(transitions(kTable_display_name), &P::_parse_token, &P::_parse_quoted_string_clean);
            failurePoint(expect(kExpect_display_name));
            if (!success) return seq.fail();
            _parsedData->auth_params.insert(name.text(), value);
            return {};
        });
        failurePoint(expect(kExpect_token));
        return v;
    });
}

// realm / domain / nonce / opaque / stale / algorithm / qop_options / auth_param
Value GrammarParser::_parse_digest_cln() {
    return memoised(kMemo_digest_cln, [&] {
        Value v = choiceOf(transitions(kTable_digest_cln), &P::_parse_realm, &P::_parse_domain,
                           &P::_parse_nonce, &P::_parse_opaque, &P::_parse_stale, &P::_parse_algorithm,
                           &P::_parse_qop_options, &P::_parse_auth_param);
        failurePoint(expect(kExpect_digest_cln));
        return v;
    });
}

// "realm" EQUAL realm_value
Value GrammarParser::_parse_realm() {
    return rule([&] {
        Value v = when(isLetter(_ch, 'R'),
                       [&] { return directive(*this, kLiteral_realm, &P::_parse_realm_value); });
        failurePoint(expect(kExpect_realm));
        return v;
    });
}

Value GrammarParser::_parse_realm_value() {
    return rule([&] {
        Value v = _parse_quoted_string_clean();
        if (success) _parsedData->realm = v.text();
        failurePoint(expect(kExpect_DQUOTE));
        return v;
    });
}

// "domain" EQUAL LDQUOT URI *( 1*SP URI ) RDQUOT; the list is checked, not kept.
Value GrammarParser::_parse_domain() {
    return rule([&] {
        Value v = when(isLetter(_ch, 'D'), [&] {
            const auto blanks = [&] { return oneOrMore(&P::_parse_SP); };
            const auto more = [&] {
                return zeroOrMore(
                    [&] { return when(_ch == 0x20, [&] { return sequence(blanks, &P::_parse_URI); }); },
                    &expect(kExpect_SP));
            };
            return sequence(literal(strings(kLiteral_domain), true), &P::_parse_EQUAL, &P::_parse_LDQUOT,
                            &P::_parse_URI, more, &P::_parse_RDQUOT);
        });
        failurePoint(expect(kExpect_domain));
        return v;
    });
}

// absoluteURI / abs_path
Value GrammarParser::_parse_URI() {
    return memoised(kMemo_URI, [&] {
        Value v = choiceOf(transitions(kTable_URI), &P::_parse_absoluteURI, &P::_parse_abs_path);
        failurePoint(expect(kExpect_URI));
        return v;
    });
}

// "nonce" EQUAL nonce_value
Value GrammarParser::_parse_nonce() {
    return rule([&] {
        Value v = when(isLetter(_ch, 'N'),
                       [&] { return directive(*this, kLiteral_nonce, &P::_parse_nonce_value); });
        failurePoint(expect(kExpect_nonce));
        return v;
    });
}

Value GrammarParser::_parse_nonce_value() {
    return rule([&] {
        Value v = _parse_quoted_string_clean();
        if (success) _parsedData->nonce = v.text();
        failurePoint(expect(kExpect_DQUOTE));
        return v;
    });
}

// "opaque" EQUAL quoted_string_clean
Value GrammarParser::_parse_opaque() {
    return rule([&] {
        Value v = namedValue(strings(kLiteral_opaque), true, &P::_parse_quoted_string_clean);
        if (success) _parsedData->opaque = v.text();
        failurePoint(expect(kExpect_opaque));
        return v;
    });
}

// "stale" EQUAL token: true only for "true" in any case. A quoted value is not a
// stale directive and falls to auth_param.
Value GrammarParser::_parse_stale() {
    return rule([&] {
        Value v = namedValue(strings(kLiteral_stale), true, &P::_parse_token);
        if (success) _parsedData->stale = v.text().toLower() == QLatin1String("true");
        failurePoint(expect(kExpect_stale));
        return v;
    });
}

// "algorithm" EQUAL ( "MD5-sess" / "MD5" / token / quoted_string_clean ), stored in
// upper case. A literal wins as soon as it matches: "MD5x" gives "MD5" and ends the
// directive list before the "x".
Value GrammarParser::_parse_algorithm() {
    return rule([&] {
        Value v = namedValue(strings(kLiteral_algorithm), true, [&] {
            Value value = choiceOf(
                transitions(kTable_algorithm_value), literal(strings(kLiteral_MD5_sess), true),
                literal(strings(kLiteral_MD5), true), &P::_parse_token, &P::_parse_quoted_string_clean);
            failurePoint(expect(kExpect_algorithm_value));
            return value;
        });
        if (success) {
            v = v.text().toUpper();
            _parsedData->algorithm = v.text();
        }
        failurePoint(expect(kExpect_algorithm));
        return v;
    });
}

// "qop" EQUAL LDQUOT qop_value *( "," qop_value ) RDQUOT: the values are separated
// by a bare comma. Values read before a failure stay in the qop list.
Value GrammarParser::_parse_qop_options() {
    return rule([&] {
        Value v = when(isLetter(_ch, 'Q'), [&] {
            const auto more = [&] {
                return listTail(character(0x2C), &P::_parse_qop_value, &expect(kExpect_COMMA));
            };
            return sequence(literal(strings(kLiteral_qop), true), &P::_parse_EQUAL, &P::_parse_LDQUOT,
                            &P::_parse_qop_value, more, &P::_parse_RDQUOT);
        });
        failurePoint(expect(kExpect_qop_options));
        return v;
    });
}

// "auth-int" / "auth" / token, appended in lower case; the value is the whole list.
Value GrammarParser::_parse_qop_value() {
    return memoised(kMemo_qop_value, [&] {
        Value v = whenIn(transitions(kTable_token_body), [&]() -> Value {
            Value value = choiceOf(transitions(kTable_qop_value), literal(strings(kLiteral_auth_int), true),
                                   literal(strings(kLiteral_auth), true), &P::_parse_token);
            if (!success) return {};
            QStringList& qop = _parsedData->qop;
            qop.append(value.text().toLower());
            ValueList list;
            list.reserve(std::size_t(qop.size()));
            for (const QString& item : qop)
                list.emplace_back(item);
            return list;
        });
        failurePoint(expect(kExpect_qop_value));
        return v;
    });
}

} // namespace calvoro::sip
