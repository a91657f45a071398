// The two tails of a SIP URI: ";" parameters and "?" headers. Each one is recorded
// in the parse record as soon as it is read; the URI rules build from the record.
#include "base/text.h"
#include "sip/grammar/grammar_parser.h"

namespace calvoro::sip {

using namespace grammar;
using P = GrammarParser;

namespace {

// The bytes of a parameter that one chain of rules matches alone: a letter or digit
// (paramchar, unreserved, alphanum), a mark (paramchar, unreserved, mark) or a
// param_unreserved character (paramchar, param_unreserved).
struct ParamSteps {
    GrammarParser::ByteSet alphanum{}, mark{}, paramUnreserved{};
};

const ParamSteps& paramSteps() {
    static const ParamSteps steps = [] {
        ParamSteps s;
        const auto viaUnreserved = GrammarParser::bytesMatchedAlone([](P& q) { q._parse_paramchar(); }, 3);
        const auto direct = GrammarParser::bytesMatchedAlone([](P& q) { q._parse_paramchar(); }, 2);
        for (int b = 0; b < 256; ++b) {
            const auto i = std::size_t(b);
            const int alt = GrammarParser::firstAlternativeAt(transitions(kTable_paramchar), b);
            const int inner = GrammarParser::firstAlternativeAt(transitions(kTable_unreserved), b);
            s.alphanum[i] = alt == 0 && viaUnreserved[i] && inner == 0;
            s.mark[i] = alt == 0 && viaUnreserved[i] && inner == 1;
            s.paramUnreserved[i] = alt == 1 && direct[i];
        }
        return s;
    }();
    return steps;
}

// paramchar+ as the text it matched: every paramchar is ASCII, escapes as written.
Value paramText(GrammarParser& p) {
    return p.whenIn(transitions(kTable_other_param_body), [&] {
        return p.single([&] {
            // skipOneOrMore(paramchar), the usual bytes without values.
            const ParamSteps& steps = paramSteps();
            const qint64 savedTesting = p._testing;
            bool any = false;
            for (;;) {
                bool matched = false;
                if (p._ch >= 0) {
                    const auto i = std::size_t(p._ch);
                    if (steps.alphanum[i])
                        matched = p.template matchByteChain<ChainRule{79, false}, ChainRule{11, false},
                                                            ChainRule{9, true}>();
                    else if (steps.mark[i])
                        matched = p.template matchByteChain<ChainRule{79, false}, ChainRule{11, false},
                                                            ChainRule{-1, true}>();
                    else if (steps.paramUnreserved[i])
                        matched = p.template matchByteChain<ChainRule{79, false}, ChainRule{-1, true}>();
                }
                if (!matched) {
                    p._parse_paramchar();
                    if (!p.success) break;
                }
                any = true;
                p._testing = p._cursor;
            }
            p._testing = savedTesting;
            p.success = any;
            return p.success ? Value(p._text()) : Value();
        });
    });
}

} // namespace

// ( ";" uri_parameter )*: a ";" that no parameter follows is left unread.
Value GrammarParser::_parse_uri_parameters() {
    return rule([&] {
        Value v = listTail(character(0x3B), &P::_parse_uri_parameter, &expect(kExpect_SEMI));
        failurePoint(expect(kExpect_empty));
        return v;
    });
}

// transport_param / user_param / method_param / ttl_param / maddr_param / lr_param /
// other_param. A known name whose value its own rule rejects falls through to
// other_param.
Value GrammarParser::_parse_uri_parameter() {
    return rule([&] {
        Value v = choiceOf(transitions(kTable_uri_parameter), &P::_parse_transport_param,
                           &P::_parse_user_param, &P::_parse_method_param, &P::_parse_ttl_param,
                           &P::_parse_maddr_param, &P::_parse_lr_param, &P::_parse_other_param);
        failurePoint(expect(kExpect_uri_parameter));
        return v;
    });
}

// "transport=" ( "udp" / "tcp" / "tls" / "sctp" / other_transport ), stored lower-cased.
// A literal ends the value: "transport=tcpx" is "tcp" with "x" left unread.
Value GrammarParser::_parse_transport_param() {
    return rule([&] {
        Value v = when(isLetter(_ch, 'T'), [&]() -> Value {
            Sequence seq(*this);
            _matchString(strings(kLiteral_transport_eq), true);
            if (!success) return seq.fail();
            Value value =
                choiceOf(transitions(kTable_transport_param_value), literal(strings(kLiteral_udp), true),
                         literal(strings(kLiteral_tcp), true), literal(strings(kLiteral_tls), true),
                         literal(strings(kLiteral_sctp), true), &P::_parse_other_transport);
            failurePoint(expect(kExpect_transport_param_value));
            if (!success) return seq.fail();
            _parsedData->uriParams().insert(QStringLiteral("transport"), lowerCased(value.text()));
            return {};
        });
        failurePoint(expect(kExpect_transport_param));
        return v;
    });
}

Value GrammarParser::_parse_other_transport() {
    return memoised(kMemo_other_transport, [&] {
        Value v = whenIn(transitions(kTable_token_body), &P::_parse_token);
        failurePoint(expect(kExpect_token));
        return v;
    });
}

// "user=" ( "phone" / "ip" / token ), stored lower-cased: "user=iphone" is "ip".
Value GrammarParser::_parse_user_param() {
    return rule([&] {
        Value v = when(isLetter(_ch, 'U'), [&]() -> Value {
            Sequence seq(*this);
            _matchString(strings(kLiteral_user_eq), true);
            if (!success) return seq.fail();
            Value value =
                choiceOf(transitions(kTable_user_param_value), literal(strings(kLiteral_phone), true),
                         literal(strings(kLiteral_ip), true), &P::_parse_auth_param_name);
            failurePoint(expect(kExpect_user_param_value));
            if (!success) return seq.fail();
            _parsedData->uriParams().insert(QStringLiteral("user"), lowerCased(value.text()));
            return {};
        });
        failurePoint(expect(kExpect_user_param));
        return v;
    });
}

// "method=" Method. Method records what it reads as the request's method; a method
// inside a URI must not replace the one of the request line, so it is put back.
Value GrammarParser::_parse_method_param() {
    return rule([&] {
        Value v = when(isLetter(_ch, 'M'), [&]() -> Value {
            Sequence seq(*this);
            _matchString(strings(kLiteral_method_eq), true);
            if (!success) return seq.fail();
            const std::optional<QString> requestMethod = _parsedData->method_text;
            Value method = _parse_Method();
            _parsedData->method_text = requestMethod;
            if (!success) return seq.fail();
            _parsedData->uriParams().insert(QStringLiteral("method"), method);
            return {};
        });
        failurePoint(expect(kExpect_method_param));
        return v;
    });
}

// "ttl=" ttl, stored as a number.
Value GrammarParser::_parse_ttl_param() {
    return rule([&] {
        Value v = when(isLetter(_ch, 'T'), [&]() -> Value {
            Sequence seq(*this);
            _matchString(strings(kLiteral_ttl_eq), true);
            if (!success) return seq.fail();
            Value ttl = _parse_ttl();
            if (!success) return seq.fail();
            _parsedData->uriParams().insert(QStringLiteral("ttl"), ttl);
            return {};
        });
        failurePoint(expect(kExpect_ttl_param));
        return v;
    });
}

// DIGIT DIGIT? DIGIT?: a fourth digit is left unread, and no range applies.
Value GrammarParser::_parse_ttl() {
    return memoised(kMemo_ttl, [&] {
        Value v = when(_ch <= 0x39, [&]() -> Value {
            Sequence seq(*this);
            const auto maybeDigit = [&] { return optional(&P::_parse_DIGIT); };
            if (!seq.match(&P::_parse_DIGIT, maybeDigit, maybeDigit)) return seq.fail();
            const std::optional<qint64> number = parseInt64(_text());
            if (!number) return seq.fail();
            return *number;
        });
        failurePoint(expect(kExpect_DIGIT));
        return v;
    });
}

// "maddr=" host. The host rules record what they read as the URI's host; the URI
// being read keeps the host before its parameters, so that is put back.
Value GrammarParser::_parse_maddr_param() {
    return rule([&] {
        Value v = when(isLetter(_ch, 'M'), [&]() -> Value {
            Sequence seq(*this);
            ListScope kept(*this, true); // reads the host's description
            _matchString(strings(kLiteral_maddr_eq), true);
            if (!success) return seq.fail();
            const std::optional<QString> uriHost = _parsedData->host;
            const std::optional<QString> uriHostType = _parsedData->host_type;
            Value host = _parse_host();
            _parsedData->host = uriHost;
            _parsedData->host_type = uriHostType;
            if (!success) return seq.fail();
            // The description, or the host alone when it came from the memo of a
            // run that dropped lists.
            _parsedData->uriParams().insert(QStringLiteral("maddr"),
                                            host.isMap() ? *host.map().get(QStringLiteral("host")) : host);
            return {};
        });
        failurePoint(expect(kExpect_maddr_param));
        return v;
    });
}

// "lr" ( "=" token )?: any value is read and dropped. "lr" also matches the start of
// a longer name, so ";lrx" is "lr" with "x" left unread.
Value GrammarParser::_parse_lr_param() {
    return rule([&] {
        Value v = when(isLetter(_ch, 'L'), [&] {
            const auto value = [&] {
                return optional([&] { return sequence(character(0x3D), &P::_parse_token); },
                                &expect(kExpect_EQUAL));
            };
            Value lr = sequence(literal(strings(kLiteral_lr), true), value);
            if (success) _parsedData->uriParams().insert(QStringLiteral("lr"), Value());
            return lr;
        });
        failurePoint(expect(kExpect_lr_param));
        return v;
    });
}

// pname ( "=" pvalue )?: any other parameter, name lower-cased, value as written
// (but a transport value is lower-cased wherever it is read).
Value GrammarParser::_parse_other_param() {
    return rule([&] {
        Value v = when(startsIn(transitions(kTable_other_param_body)) || _ch == -1, [&]() -> Value {
            Sequence seq(*this);
            Value name = _parse_pname();
            if (!success) return seq.fail();
            Value value = optional(
                [&]() -> Value {
                    Sequence pair(*this);
                    _matchChar(0x3D, ascii(0x3D));
                    if (!success) return pair.fail();
                    Value text = _parse_pvalue();
                    if (!success) return pair.fail();
                    return text;
                },
                &expect(kExpect_EQUAL));
            const QString key = lowerCased(name.text());
            if (!value.isNone() && key == QLatin1String("transport")) value = lowerCased(value.text());
            _parsedData->uriParams().insert(key, value);
            return {};
        });
        failurePoint(expect(kExpect_other_param));
        return v;
    });
}

// paramchar+, joined.
Value GrammarParser::_parse_pname() {
    return rule([&] {
        Value v = paramText(*this);
        failurePoint(expect(kExpect_other_param));
        return v;
    });
}

Value GrammarParser::_parse_pvalue() {
    return rule([&] {
        Value v = paramText(*this);
        failurePoint(expect(kExpect_other_param));
        return v;
    });
}

// unreserved / param_unreserved / escaped; an escape stays as written.
Value GrammarParser::_parse_paramchar() {
    return memoised(kMemo_paramchar, [&] {
        Value v = choiceOf(transitions(kTable_paramchar), &P::_parse_unreserved, &P::_parse_param_unreserved,
                           &P::_parse_escaped);
        failurePoint(expect(kExpect_other_param));
        return v;
    });
}

// "$" / "&" / "+" / "/" / ":" / "[" / "]"
Value GrammarParser::_parse_param_unreserved() {
    return rule([&] {
        return token(kToken_param_unreserved, [&] {
            static constexpr int kBytes[] = {0x24, 0x26, 0x2B, 0x2F, 0x3A, 0x5B, 0x5D};
            Value v = choice(transitions(kTable_param_unreserved),
                             [&](int alt) { return _matchChar(kBytes[alt], ascii(kBytes[alt])); });
            failurePoint(expect(kExpect_param_unreserved));
            return v;
        });
    });
}

// "?" header ( "&" header )*: a "?" or "&" without a whole header after it is left unread.
Value GrammarParser::_parse_headers() {
    return rule([&] {
        const auto more = [&] {
            return listTail(character(0x26), &P::_parse_header, &expect(kExpect_headers_more));
        };
        Value v = sequence(character(0x3F), &P::_parse_header, more);
        failurePoint(expect(kExpect_headers));
        return v;
    });
}

// hname "=" hvalue. The name is only lower-cased here; the URI puts it into header
// form. A repeated name adds its value to the same list.
Value GrammarParser::_parse_header() {
    return memoised(kMemo_header, [&] {
        Value v = when(startsIn(transitions(kTable_header_body)) || _ch == -1, [&]() -> Value {
            Sequence seq(*this);
            // Every piece of a name or value is the text it matched, escapes as
            // written: the pieces joined are the bytes of the name or value.
            const auto span = [&](qint64 from) { return _latin1Span(from, _cursor - from); };
            ListScope dropped(*this, false);
            const qint64 nameStart = _cursor;
            _parse_hname();
            if (!success) return seq.fail();
            const QString name = span(nameStart);
            _matchChar(0x3D, ascii(0x3D));
            if (!success) return seq.fail();
            const qint64 valueStart = _cursor;
            _parse_hvalue();
            if (!success) return seq.fail();
            _parsedData->uri_headers[lowerCased(name)].append(span(valueStart));
            return {};
        });
        failurePoint(expect(kExpect_header));
        return v;
    });
}

namespace {

// One piece of a header name or value: unreserved / hnv_unreserved / escaped.
Value hnvPiece(GrammarParser& p) {
    return p.choiceOf(transitions(kTable_hname_piece), &P::_parse_unreserved, &P::_parse_hnv_unreserved,
                      &P::_parse_escaped);
}

} // namespace

Value GrammarParser::_parse_hname() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_header_body),
                         [&] { return oneOrMore([&] { return hnvPiece(*this); }); });
        failurePoint(expect(kExpect_header));
        return v;
    });
}

Value GrammarParser::_parse_hvalue() {
    return rule([&] {
        Value v = zeroOrMore([&] { return hnvPiece(*this); }, &expect(kExpect_header));
        failurePoint(expect(kExpect_empty));
        return v;
    });
}

// "$" / "+" / "/" / ":" / "?" / "[" / "]"
Value GrammarParser::_parse_hnv_unreserved() {
    return memoised(kMemo_hnv_unreserved, [&] {
        return token(kToken_hnv_unreserved, [&] {
            static constexpr int kBytes[] = {0x24, 0x2B, 0x2F, 0x3A, 0x3F, 0x5B, 0x5D};
            Value v = choice(transitions(kTable_hnv_unreserved),
                             [&](int alt) { return _matchChar(kBytes[alt], ascii(kBytes[alt])); });
            failurePoint(expect(kExpect_hnv_unreserved));
            return v;
        });
    });
}

} // namespace calvoro::sip
