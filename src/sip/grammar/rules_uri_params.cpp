// The two tails of a SIP URI: ";" parameters and "?" headers. Each one is recorded
// in the parse record as soon as it is read; the URI rules build from the record.
#include "base/text.h"
#include "sip/grammar/grammar_parser.h"

namespace calvoro::sip {

using namespace grammar;
using P = GrammarParser;

namespace {

bool isLetter(int ch, char upper) {
    return ch == upper || ch == (upper | 0x20);
}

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
            const int alt = GrammarParser::firstAlternativeAt(transitions(41), b);
            const int inner = GrammarParser::firstAlternativeAt(transitions(5), b);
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
    return p.whenIn(transitions(40), [&] {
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
        Value v = listTail(character(0x3B), &P::_parse_uri_parameter, &expect(29));
        failurePoint(expect(14));
        return v;
    });
}

// transport_param / user_param / method_param / ttl_param / maddr_param / lr_param /
// other_param. A known name whose value its own rule rejects falls through to
// other_param.
Value GrammarParser::_parse_uri_parameter() {
    return rule([&] {
        Value v = choiceOf(transitions(37), &P::_parse_transport_param, &P::_parse_user_param,
                           &P::_parse_method_param, &P::_parse_ttl_param, &P::_parse_maddr_param,
                           &P::_parse_lr_param, &P::_parse_other_param);
        failurePoint(expect(41));
        return v;
    });
}

// "transport=" ( "udp" / "tcp" / "tls" / "sctp" / other_transport ), stored lower-cased.
// A literal ends the value: "transport=tcpx" is "tcp" with "x" left unread.
Value GrammarParser::_parse_transport_param() {
    return rule([&] {
        Value v = when(isLetter(_ch, 'T'), [&]() -> Value {
            Sequence seq(*this);
            _matchString(strings(5), true);
            if (!success) return seq.fail();
            Value value =
                choiceOf(transitions(38), literal(strings(9), true), literal(strings(7), true),
                         literal(strings(8), true), literal(strings(6), true), &P::_parse_other_transport);
            failurePoint(expect(43));
            if (!success) return seq.fail();
            _parsedData->uriParams().insert(QStringLiteral("transport"), lowerCased(value.text()));
            return {};
        });
        failurePoint(expect(42));
        return v;
    });
}

Value GrammarParser::_parse_other_transport() {
    return memoised(69, [&] {
        Value v = whenIn(transitions(14), &P::_parse_token);
        failurePoint(expect(17));
        return v;
    });
}

// "user=" ( "phone" / "ip" / token ), stored lower-cased: "user=iphone" is "ip".
Value GrammarParser::_parse_user_param() {
    return rule([&] {
        Value v = when(isLetter(_ch, 'U'), [&]() -> Value {
            Sequence seq(*this);
            _matchString(strings(10), true);
            if (!success) return seq.fail();
            Value value = choiceOf(transitions(39), literal(strings(12), true), literal(strings(11), true),
                                   &P::_parse_auth_param_name);
            failurePoint(expect(45));
            if (!success) return seq.fail();
            _parsedData->uriParams().insert(QStringLiteral("user"), lowerCased(value.text()));
            return {};
        });
        failurePoint(expect(44));
        return v;
    });
}

// "method=" Method. Method records what it reads as the request's method; a method
// inside a URI must not replace the one of the request line, so it is put back.
Value GrammarParser::_parse_method_param() {
    return rule([&] {
        Value v = when(isLetter(_ch, 'M'), [&]() -> Value {
            Sequence seq(*this);
            _matchString(strings(13), true);
            if (!success) return seq.fail();
            const std::optional<QString> requestMethod = _parsedData->method_text;
            Value method = _parse_Method();
            _parsedData->method_text = requestMethod;
            if (!success) return seq.fail();
            _parsedData->uriParams().insert(QStringLiteral("method"), method);
            return {};
        });
        failurePoint(expect(46));
        return v;
    });
}

// "ttl=" ttl, stored as a number.
Value GrammarParser::_parse_ttl_param() {
    return rule([&] {
        Value v = when(isLetter(_ch, 'T'), [&]() -> Value {
            Sequence seq(*this);
            _matchString(strings(14), true);
            if (!success) return seq.fail();
            Value ttl = _parse_ttl();
            if (!success) return seq.fail();
            _parsedData->uriParams().insert(QStringLiteral("ttl"), ttl);
            return {};
        });
        failurePoint(expect(47));
        return v;
    });
}

// DIGIT DIGIT? DIGIT?: a fourth digit is left unread, and no range applies.
Value GrammarParser::_parse_ttl() {
    return memoised(228, [&] {
        Value v = when(_ch <= 0x39, [&]() -> Value {
            Sequence seq(*this);
            const auto maybeDigit = [&] { return optional(&P::_parse_DIGIT); };
            if (!seq.match(&P::_parse_DIGIT, maybeDigit, maybeDigit)) return seq.fail();
            const std::optional<qint64> number = parseInt64(_text());
            if (!number) return seq.fail();
            return *number;
        });
        failurePoint(expect(1));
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
            _matchString(strings(15), true);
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
        failurePoint(expect(48));
        return v;
    });
}

// "lr" ( "=" token )?: any value is read and dropped. "lr" also matches the start of
// a longer name, so ";lrx" is "lr" with "x" left unread.
Value GrammarParser::_parse_lr_param() {
    return rule([&] {
        Value v = when(isLetter(_ch, 'L'), [&] {
            const auto value = [&] {
                return optional([&] { return sequence(character(0x3D), &P::_parse_token); }, &expect(23));
            };
            Value lr = sequence(literal(strings(16), true), value);
            if (success) _parsedData->uriParams().insert(QStringLiteral("lr"), Value());
            return lr;
        });
        failurePoint(expect(49));
        return v;
    });
}

// pname ( "=" pvalue )?: any other parameter, name lower-cased, value as written
// (but a transport value is lower-cased wherever it is read).
Value GrammarParser::_parse_other_param() {
    return rule([&] {
        Value v = when(startsIn(transitions(40)) || _ch == -1, [&]() -> Value {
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
                &expect(23));
            const QString key = lowerCased(name.text());
            if (!value.isNone() && key == QLatin1String("transport")) value = lowerCased(value.text());
            _parsedData->uriParams().insert(key, value);
            return {};
        });
        failurePoint(expect(50));
        return v;
    });
}

// paramchar+, joined.
Value GrammarParser::_parse_pname() {
    return rule([&] {
        Value v = paramText(*this);
        failurePoint(expect(50));
        return v;
    });
}

Value GrammarParser::_parse_pvalue() {
    return rule([&] {
        Value v = paramText(*this);
        failurePoint(expect(50));
        return v;
    });
}

// unreserved / param_unreserved / escaped; an escape stays as written.
Value GrammarParser::_parse_paramchar() {
    return memoised(79, [&] {
        Value v =
            choiceOf(transitions(41), &P::_parse_unreserved, &P::_parse_param_unreserved, &P::_parse_escaped);
        failurePoint(expect(50));
        return v;
    });
}

// "$" / "&" / "+" / "/" / ":" / "[" / "]"
Value GrammarParser::_parse_param_unreserved() {
    return rule([&] {
        return token(16, [&] {
            static constexpr int kBytes[] = {0x24, 0x26, 0x2B, 0x2F, 0x3A, 0x5B, 0x5D};
            Value v =
                choice(transitions(42), [&](int alt) { return _matchChar(kBytes[alt], ascii(kBytes[alt])); });
            failurePoint(expect(51));
            return v;
        });
    });
}

// "?" header ( "&" header )*: a "?" or "&" without a whole header after it is left unread.
Value GrammarParser::_parse_headers() {
    return rule([&] {
        const auto more = [&] { return listTail(character(0x26), &P::_parse_header, &expect(53)); };
        Value v = sequence(character(0x3F), &P::_parse_header, more);
        failurePoint(expect(52));
        return v;
    });
}

// hname "=" hvalue. The name is only lower-cased here; the URI puts it into header
// form. A repeated name adds its value to the same list.
Value GrammarParser::_parse_header() {
    return memoised(82, [&] {
        Value v = when(startsIn(transitions(43)) || _ch == -1, [&]() -> Value {
            Sequence seq(*this);
            // Every piece of a name or value is the text it matched, escapes as
            // written: the pieces joined are the bytes of the name or value.
            const auto span = [&](qint64 from) {
                return QString::fromLatin1(_input.constData() + from, _cursor - from);
            };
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
        failurePoint(expect(54));
        return v;
    });
}

namespace {

// One piece of a header name or value: unreserved / hnv_unreserved / escaped.
Value hnvPiece(GrammarParser& p) {
    return p.choiceOf(transitions(44), &P::_parse_unreserved, &P::_parse_hnv_unreserved, &P::_parse_escaped);
}

} // namespace

Value GrammarParser::_parse_hname() {
    return rule([&] {
        Value v = whenIn(transitions(43), [&] { return oneOrMore([&] { return hnvPiece(*this); }); });
        failurePoint(expect(54));
        return v;
    });
}

Value GrammarParser::_parse_hvalue() {
    return rule([&] {
        Value v = zeroOrMore([&] { return hnvPiece(*this); }, &expect(54));
        failurePoint(expect(14));
        return v;
    });
}

// "$" / "+" / "/" / ":" / "?" / "[" / "]"
Value GrammarParser::_parse_hnv_unreserved() {
    return memoised(85, [&] {
        return token(17, [&] {
            static constexpr int kBytes[] = {0x24, 0x2B, 0x2F, 0x3A, 0x3F, 0x5B, 0x5D};
            Value v =
                choice(transitions(45), [&](int alt) { return _matchChar(kBytes[alt], ascii(kBytes[alt])); });
            failurePoint(expect(55));
            return v;
        });
    });
}

} // namespace calvoro::sip
