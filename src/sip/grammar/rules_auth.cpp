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

bool isLetter(int ch, char upper) {
    return ch == upper || ch == (upper | 0x20);
}

// "Digest" LWS digest_cln *( COMMA digest_cln ), read for what the directives record.
Value digestChallenge(GrammarParser& p) {
    GrammarParser::Sequence seq(p);
    const auto directives = [&] { p.skipListOf(&P::_parse_digest_cln, &P::_parse_COMMA, &expect(28)); };
    if (!seq.match(p.literal(strings(45), true), &P::_parse_LWS, directives)) return seq.fail();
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
        Value v = whenIn(transitions(14), &P::_parse_challenge);
        failurePoint(expect(97));
        return v;
    });
}

// ( "Digest" LWS digest_cln *( COMMA digest_cln ) ) / other_challenge
Value GrammarParser::_parse_challenge() {
    return memoised(174, [&] {
        Value v = whenIn(transitions(14), [&] {
            choice(transitions(70), [&](int alt) -> Value {
                if (alt == 1) return _parse_other_challenge();
                Value digest = digestChallenge(*this);
                failurePoint(expect(98));
                return digest;
            });
            return success ? Value(_parsedData) : Value();
        });
        failurePoint(expect(97));
        return v;
    });
}

// token LWS auth_param *( COMMA auth_param ); the scheme itself is not kept.
Value GrammarParser::_parse_other_challenge() {
    return rule([&] {
        Value v = whenIn(transitions(14), [&]() -> Value {
            Sequence seq(*this);
            const auto params = [&] { skipListOf(&P::_parse_auth_param, &P::_parse_COMMA, &expect(28)); };
            if (!seq.match(&P::_parse_auth_param_name, &P::_parse_LWS, params)) return seq.fail();
            return _parsedData;
        });
        failurePoint(expect(17));
        return v;
    });
}

// token EQUAL ( token / quoted_string_clean ), stored under the name as written.
Value GrammarParser::_parse_auth_param() {
    return memoised(177, [&] {
        Value v = whenIn(transitions(14), [&]() -> Value {
            Sequence seq(*this);
            Value name = _parse_auth_param_name();
            if (!success) return seq.fail();
            _parse_EQUAL();
            if (!success) return seq.fail();
            Value value = choiceOf(transitions(60), &P::_parse_token, &P::_parse_quoted_string_clean);
            failurePoint(expect(80));
            if (!success) return seq.fail();
            _parsedData->auth_params.insert(name.text(), value);
            return {};
        });
        failurePoint(expect(17));
        return v;
    });
}

// realm / domain / nonce / opaque / stale / algorithm / qop_options / auth_param
Value GrammarParser::_parse_digest_cln() {
    return memoised(179, [&] {
        Value v = choiceOf(transitions(71), &P::_parse_realm, &P::_parse_domain, &P::_parse_nonce,
                           &P::_parse_opaque, &P::_parse_stale, &P::_parse_algorithm, &P::_parse_qop_options,
                           &P::_parse_auth_param);
        failurePoint(expect(99));
        return v;
    });
}

// "realm" EQUAL realm_value
Value GrammarParser::_parse_realm() {
    return rule([&] {
        Value v = when(isLetter(_ch, 'R'), [&] { return directive(*this, 46, &P::_parse_realm_value); });
        failurePoint(expect(100));
        return v;
    });
}

Value GrammarParser::_parse_realm_value() {
    return rule([&] {
        Value v = _parse_quoted_string_clean();
        if (success) _parsedData->realm = v.text();
        failurePoint(expect(5));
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
                    &expect(6));
            };
            return sequence(literal(strings(47), true), &P::_parse_EQUAL, &P::_parse_LDQUOT, &P::_parse_URI,
                            more, &P::_parse_RDQUOT);
        });
        failurePoint(expect(101));
        return v;
    });
}

// absoluteURI / abs_path
Value GrammarParser::_parse_URI() {
    return memoised(183, [&] {
        Value v = choiceOf(transitions(72), &P::_parse_absoluteURI, &P::_parse_abs_path);
        failurePoint(expect(102));
        return v;
    });
}

// "nonce" EQUAL nonce_value
Value GrammarParser::_parse_nonce() {
    return rule([&] {
        Value v = when(isLetter(_ch, 'N'), [&] { return directive(*this, 48, &P::_parse_nonce_value); });
        failurePoint(expect(103));
        return v;
    });
}

Value GrammarParser::_parse_nonce_value() {
    return rule([&] {
        Value v = _parse_quoted_string_clean();
        if (success) _parsedData->nonce = v.text();
        failurePoint(expect(5));
        return v;
    });
}

// "opaque" EQUAL quoted_string_clean
Value GrammarParser::_parse_opaque() {
    return rule([&] {
        Value v = namedValue(strings(49), true, &P::_parse_quoted_string_clean);
        if (success) _parsedData->opaque = v.text();
        failurePoint(expect(104));
        return v;
    });
}

// "stale" EQUAL token: true only for "true" in any case. A quoted value is not a
// stale directive and falls to auth_param.
Value GrammarParser::_parse_stale() {
    return rule([&] {
        Value v = namedValue(strings(50), true, &P::_parse_token);
        if (success) _parsedData->stale = v.text().toLower() == QLatin1String("true");
        failurePoint(expect(105));
        return v;
    });
}

// "algorithm" EQUAL ( "MD5-sess" / "MD5" / token / quoted_string_clean ), stored in
// upper case. A literal wins as soon as it matches: "MD5x" gives "MD5" and ends the
// directive list before the "x".
Value GrammarParser::_parse_algorithm() {
    return rule([&] {
        Value v = namedValue(strings(51), true, [&] {
            Value value = choiceOf(transitions(73), literal(strings(53), true), literal(strings(52), true),
                                   &P::_parse_token, &P::_parse_quoted_string_clean);
            failurePoint(expect(107));
            return value;
        });
        if (success) {
            v = v.text().toUpper();
            _parsedData->algorithm = v.text();
        }
        failurePoint(expect(106));
        return v;
    });
}

// "qop" EQUAL LDQUOT qop_value *( "," qop_value ) RDQUOT: the values are separated
// by a bare comma. Values read before a failure stay in the qop list.
Value GrammarParser::_parse_qop_options() {
    return rule([&] {
        Value v = when(isLetter(_ch, 'Q'), [&] {
            const auto more = [&] { return listTail(character(0x2C), &P::_parse_qop_value, &expect(28)); };
            return sequence(literal(strings(54), true), &P::_parse_EQUAL, &P::_parse_LDQUOT,
                            &P::_parse_qop_value, more, &P::_parse_RDQUOT);
        });
        failurePoint(expect(108));
        return v;
    });
}

// "auth-int" / "auth" / token, appended in lower case; the value is the whole list.
Value GrammarParser::_parse_qop_value() {
    return memoised(190, [&] {
        Value v = whenIn(transitions(14), [&]() -> Value {
            Value value = choiceOf(transitions(74), literal(strings(55), true), literal(strings(56), true),
                                   &P::_parse_token);
            if (!success) return {};
            QStringList& qop = _parsedData->qop;
            qop.append(value.text().toLower());
            ValueList list;
            list.reserve(std::size_t(qop.size()));
            for (const QString& item : qop)
                list.emplace_back(item);
            return list;
        });
        failurePoint(expect(109));
        return v;
    });
}

} // namespace calvoro::sip
