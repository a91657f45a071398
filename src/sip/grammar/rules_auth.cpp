// WWW-Authenticate and Proxy-Authenticate: one challenge. The directives of a Digest
// challenge fill the fields that the digest answer needs; the parameters of any
// other scheme land in auth_params. Scheme and directive names match in any case,
// since servers write them in every mix (a "digest realm=" challenge is still
// one we must answer).
#include "sip/grammar/grammar_parser.h"

namespace calvoro::sip {

using namespace grammar;

namespace {

bool isLetter(int ch, char upper) {
    return ch == upper || ch == (upper | 0x20);
}

// *( COMMA element )
template <class Element> Value commaList(GrammarParser& p, Element&& element) {
    return p.zeroOrMore(
        [&]() -> Value {
            GrammarParser::Sequence seq(p);
            Value comma = p._parse_COMMA();
            if (!p.success) return seq.fail();
            Value item = element();
            if (!p.success) return seq.fail();
            return ValueList{comma, item};
        },
        &expect(28));
}

// "Digest" LWS digest_cln *( COMMA digest_cln )
Value digestChallenge(GrammarParser& p) {
    GrammarParser::Sequence seq(p);
    Value scheme = p._matchString(strings(45), true);
    if (!p.success) return seq.fail();
    Value blank = p._parse_LWS();
    if (!p.success) return seq.fail();
    Value first = p._parse_digest_cln();
    if (!p.success) return seq.fail();
    Value rest = commaList(p, [&] { return p._parse_digest_cln(); });
    return ValueList{scheme, blank, first, rest};
}

// name EQUAL value: the value of a directive whose name and "=" come first.
template <class ValueRule> Value directive(GrammarParser& p, int literal, ValueRule&& value) {
    GrammarParser::Sequence seq(p);
    Value name = p._matchString(strings(literal), true);
    if (!p.success) return seq.fail();
    Value equal = p._parse_EQUAL();
    if (!p.success) return seq.fail();
    Value v = value();
    if (!p.success) return seq.fail();
    return ValueList{name, equal, v};
}

// The value alone out of the list that directive() gives.
Value directiveValue(const Value& sequence) {
    return sequence.isNone() ? Value() : sequence.list()[2];
}

} // namespace

Value GrammarParser::_parse_WWW_Authenticate() {
    return rule([&] { return _parse_Proxy_Authenticate(); });
}

Value GrammarParser::_parse_Proxy_Authenticate() {
    return rule([&] {
        Value v;
        if (_getState(transitions(14)) == 0)
            v = _parse_challenge();
        else
            success = false;
        failurePoint(expect(97));
        return v;
    });
}

// ( "Digest" LWS digest_cln *( COMMA digest_cln ) ) / other_challenge
Value GrammarParser::_parse_challenge() {
    return memoised(174, [&] {
        Value v;
        if (_getState(transitions(14)) == 0) {
            choice(transitions(70), [&](int alt) -> Value {
                if (alt == 1) return _parse_other_challenge();
                Value digest = digestChallenge(*this);
                failurePoint(expect(98));
                return digest;
            });
            if (success) v = _parsedData;
        } else {
            success = false;
        }
        failurePoint(expect(97));
        return v;
    });
}

// token LWS auth_param *( COMMA auth_param ); the scheme itself is not kept.
Value GrammarParser::_parse_other_challenge() {
    return rule([&] {
        Value v;
        if (_getState(transitions(14)) == 0) {
            v = [&]() -> Value {
                Sequence seq(*this);
                _parse_auth_param_name();
                if (!success) return seq.fail();
                _parse_LWS();
                if (!success) return seq.fail();
                _parse_auth_param();
                if (!success) return seq.fail();
                commaList(*this, [&] { return _parse_auth_param(); });
                return _parsedData;
            }();
        } else {
            success = false;
        }
        failurePoint(expect(17));
        return v;
    });
}

// token EQUAL ( token / quoted_string_clean ), stored under the name as written.
Value GrammarParser::_parse_auth_param() {
    return memoised(177, [&] {
        Value v;
        if (_getState(transitions(14)) == 0) {
            v = [&]() -> Value {
                Sequence seq(*this);
                Value name = _parse_auth_param_name();
                if (!success) return seq.fail();
                _parse_EQUAL();
                if (!success) return seq.fail();
                Value value = choice(transitions(60), [&](int alt) {
                    return alt == 0 ? _parse_token() : _parse_quoted_string_clean();
                });
                failurePoint(expect(80));
                if (!success) return seq.fail();
                _parsedData->auth_params.insert(name.text(), value);
                return {};
            }();
        } else {
            success = false;
        }
        failurePoint(expect(17));
        return v;
    });
}

// realm / domain / nonce / opaque / stale / algorithm / qop_options / auth_param
Value GrammarParser::_parse_digest_cln() {
    return memoised(179, [&] {
        Value v = choice(transitions(71), [&](int alt) -> Value {
            switch (alt) {
            case 0:
                return _parse_realm();
            case 1:
                return _parse_domain();
            case 2:
                return _parse_nonce();
            case 3:
                return _parse_opaque();
            case 4:
                return _parse_stale();
            case 5:
                return _parse_algorithm();
            case 6:
                return _parse_qop_options();
            default:
                return _parse_auth_param();
            }
        });
        failurePoint(expect(99));
        return v;
    });
}

// "realm" EQUAL realm_value
Value GrammarParser::_parse_realm() {
    return rule([&] {
        Value v;
        if (isLetter(_ch, 'R'))
            v = directive(*this, 46, [&] { return _parse_realm_value(); });
        else
            success = false;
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
        Value v;
        if (isLetter(_ch, 'D')) {
            v = [&]() -> Value {
                Sequence seq(*this);
                Value name = _matchString(strings(47), true);
                if (!success) return seq.fail();
                Value equal = _parse_EQUAL();
                if (!success) return seq.fail();
                Value open = _parse_LDQUOT();
                if (!success) return seq.fail();
                Value first = _parse_URI();
                if (!success) return seq.fail();
                Value rest = zeroOrMore(
                    [&]() -> Value {
                        if (_ch != 0x20) {
                            success = false;
                            return {};
                        }
                        Sequence item(*this);
                        Value blanks = oneOrMore([&] { return _parse_SP(); });
                        if (!success) return item.fail();
                        Value uri = _parse_URI();
                        if (!success) return item.fail();
                        return ValueList{blanks, uri};
                    },
                    &expect(6));
                Value close = _parse_RDQUOT();
                if (!success) return seq.fail();
                return ValueList{name, equal, open, first, rest, close};
            }();
        } else {
            success = false;
        }
        failurePoint(expect(101));
        return v;
    });
}

// absoluteURI / abs_path
Value GrammarParser::_parse_URI() {
    return memoised(183, [&] {
        Value v = choice(transitions(72),
                         [&](int alt) { return alt == 0 ? _parse_absoluteURI() : _parse_abs_path(); });
        failurePoint(expect(102));
        return v;
    });
}

// "nonce" EQUAL nonce_value
Value GrammarParser::_parse_nonce() {
    return rule([&] {
        Value v;
        if (isLetter(_ch, 'N'))
            v = directive(*this, 48, [&] { return _parse_nonce_value(); });
        else
            success = false;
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
        Value v;
        if (isLetter(_ch, 'O')) {
            v = directiveValue(directive(*this, 49, [&] { return _parse_quoted_string_clean(); }));
            if (success) _parsedData->opaque = v.text();
        } else {
            success = false;
        }
        failurePoint(expect(104));
        return v;
    });
}

// "stale" EQUAL token: true only for "true" in any case. A quoted value is not a
// stale directive and falls to auth_param.
Value GrammarParser::_parse_stale() {
    return rule([&] {
        Value v;
        if (isLetter(_ch, 'S')) {
            v = directiveValue(directive(*this, 50, [&] { return _parse_token(); }));
            if (success) _parsedData->stale = v.text().toLower() == QLatin1String("true");
        } else {
            success = false;
        }
        failurePoint(expect(105));
        return v;
    });
}

// "algorithm" EQUAL ( "MD5-sess" / "MD5" / token / quoted_string_clean ), stored in
// upper case. A literal wins as soon as it matches: "MD5x" gives "MD5" and ends the
// directive list before the "x".
Value GrammarParser::_parse_algorithm() {
    return rule([&] {
        Value v;
        if (isLetter(_ch, 'A')) {
            v = directiveValue(directive(*this, 51, [&] {
                Value value = choice(transitions(73), [&](int alt) -> Value {
                    switch (alt) {
                    case 0:
                        return _matchString(strings(53), true);
                    case 1:
                        return _matchString(strings(52), true);
                    case 2:
                        return _parse_token();
                    default:
                        return _parse_quoted_string_clean();
                    }
                });
                failurePoint(expect(107));
                return value;
            }));
            if (success) {
                v = v.text().toUpper();
                _parsedData->algorithm = v.text();
            }
        } else {
            success = false;
        }
        failurePoint(expect(106));
        return v;
    });
}

// "qop" EQUAL LDQUOT qop_value *( "," qop_value ) RDQUOT: the values are separated
// by a bare comma. Values read before a failure stay in the qop list.
Value GrammarParser::_parse_qop_options() {
    return rule([&] {
        Value v;
        if (isLetter(_ch, 'Q')) {
            v = [&]() -> Value {
                Sequence seq(*this);
                Value name = _matchString(strings(54), true);
                if (!success) return seq.fail();
                Value equal = _parse_EQUAL();
                if (!success) return seq.fail();
                Value open = _parse_LDQUOT();
                if (!success) return seq.fail();
                Value first = _parse_qop_value();
                if (!success) return seq.fail();
                Value rest = zeroOrMore(
                    [&]() -> Value {
                        if (_ch != 0x2C) {
                            success = false;
                            return {};
                        }
                        Sequence item(*this);
                        Value comma = _matchChar(0x2C, ascii(0x2C));
                        Value value = _parse_qop_value();
                        if (!success) return item.fail();
                        return ValueList{comma, value};
                    },
                    &expect(28));
                Value close = _parse_RDQUOT();
                if (!success) return seq.fail();
                return ValueList{name, equal, open, first, rest, close};
            }();
        } else {
            success = false;
        }
        failurePoint(expect(108));
        return v;
    });
}

// "auth-int" / "auth" / token, appended in lower case; the value is the whole list.
Value GrammarParser::_parse_qop_value() {
    return memoised(190, [&] {
        Value v;
        if (_getState(transitions(14)) == 0) {
            Value value = choice(transitions(74), [&](int alt) -> Value {
                switch (alt) {
                case 0:
                    return _matchString(strings(55), true);
                case 1:
                    return _matchString(strings(56), true);
                default:
                    return _parse_token();
                }
            });
            if (success) {
                QStringList& qop = _parsedData->qop;
                qop.append(value.text().toLower());
                ValueList list;
                list.reserve(std::size_t(qop.size()));
                for (const QString& item : qop)
                    list.emplace_back(item);
                v = std::move(list);
            }
        } else {
            success = false;
        }
        failurePoint(expect(109));
        return v;
    });
}

} // namespace calvoro::sip
