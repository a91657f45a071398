// SIP and SIPS URIs: the parts are collected in the parse record by the rules that
// read them, and the two URI rules build the URI from the record and clear it.
#include "base/errors.h"
#include "base/text.h"
#include "sip/grammar/grammar_parser.h"
#include "sip/grammar/uri.h"

namespace calvoro::sip {

using namespace grammar;
using P = GrammarParser;

namespace {

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// The user part percent-decoded as UTF-8. The grammar only lets ASCII and whole
// escapes through, so the one way to fail is bytes that are no UTF-8 ("%FF"), and
// that must end the parse rather than put a replacement character into the user.
QString decodeUser(const QString& text) {
    if (!text.contains(QLatin1Char('%'))) return text;
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('%') && i + 2 < text.size()) {
            bytes.append(char(hexValue(text[i + 1]) << 4 | hexValue(text[i + 2])));
            i += 2;
        } else {
            bytes.append(char(text[i].unicode()));
        }
    }
    auto decoded = decodeUtf8Strict(bytes);
    if (!decoded)
        throw Utf8DecodingError(QStringLiteral("The user part of a URI is not UTF-8 once decoded: ") + text);
    return *decoded;
}

// Values that an earlier match left in the record (a user part whose URI then
// failed, a port read on its own) must not slip into the URI that starts here.
void clearUriParts(ParsedData& data) {
    data.user.reset();
    data.password.reset();
    data.host.reset();
    data.host_type.reset();
    data.port.reset();
    data.uri_params.reset();
    data.uri_headers.clear();
}

// The URI that the parts in the record describe; none when the constructor refuses
// them (no host: a host answered from the memo does not store it again).
std::shared_ptr<URI> buildUri(const ParsedData& data, bool withParamsAndHeaders) {
    try {
        if (!withParamsAndHeaders) return URI::make(data.scheme, data.user, data.host, data.port);
        URI::HeaderArgs headers;
        for (const auto& [name, values] : data.uri_headers) {
            ValueList list;
            list.reserve(std::size_t(values.size()));
            for (const QString& value : values)
                list.emplace_back(value);
            headers.insert(name, Value(std::move(list)));
        }
        return URI::make(data.scheme, data.user, data.host, data.port,
                         data.uri_params ? &*data.uri_params : nullptr, &headers);
    } catch (const AssertionError&) {
        return nullptr;
    }
}

// Hands the URI built from the record's parts to the record and empties the parts.
void storeUri(ParsedData& data, std::shared_ptr<URI> uri, bool withParamsAndHeaders) {
    data.uri = std::move(uri);
    data.scheme.reset();
    data.user.reset();
    data.host.reset();
    data.host_type.reset();
    data.port.reset();
    if (!withParamsAndHeaders) return;
    data.uri_params.reset();
    // A new map: the built URI keeps its own copies of the header lists.
    data.uri_headers = {};
}

} // namespace

// uri_scheme ":" userinfo? hostport uri_parameters headers?
Value GrammarParser::_parse_SIP_URI() {
    return memoised(kMemo_SIP_URI, [&] {
        // As the start rule its value is the URI alone: the lists of its parts,
        // which nobody would read, are not built.
        const bool uriOnly = _startRule && *_startRule == QLatin1String("SIP_URI");
        ListScope lists(*this, keepLists() && !uriOnly);
        Value v = [&]() -> Value {
            Sequence seq(*this);
            clearUriParts(*_parsedData);
            Value scheme = _parse_uri_scheme();
            if (!success) return seq.fail();
            Value colon = _matchChar(0x3A, ascii(0x3A));
            if (!success) return seq.fail();
            Value userinfo = optional([&] { return _parse_userinfo(); });
            Value hostport = _parse_hostport();
            if (!success) return seq.fail();
            Value params = _parse_uri_parameters();
            if (!success) return seq.fail();
            Value headers = optional([&] { return _parse_headers(); });

            auto uri = buildUri(*_parsedData, true);
            if (!uri) return Value::unbuilt();
            storeUri(*_parsedData, uri, true);
            if (uriOnly) return uri;
            if (!keepLists()) return droppedList();
            return ValueList{scheme, colon, userinfo, hostport, params, headers};
        }();
        failurePoint(expect(kExpect_uri_scheme));
        return v;
    });
}

// uri_scheme ":" userinfo? hostport: the form without parameters and headers, so
// that what follows a bare address in a header belongs to the header.
Value GrammarParser::_parse_SIP_URI_noparams() {
    return rule([&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            clearUriParts(*_parsedData);
            Value scheme = _parse_uri_scheme();
            if (!success) return seq.fail();
            Value colon = _matchChar(0x3A, ascii(0x3A));
            if (!success) return seq.fail();
            Value userinfo = optional([&] { return _parse_userinfo(); });
            Value hostport = _parse_hostport();
            if (!success) return seq.fail();

            auto uri = buildUri(*_parsedData, false);
            if (!uri) return Value::unbuilt();
            storeUri(*_parsedData, uri, false);
            if (!keepLists()) return droppedList();
            return ValueList{scheme, colon, userinfo, hostport};
        }();
        failurePoint(expect(kExpect_uri_scheme));
        return v;
    });
}

Value GrammarParser::_parse_addr_spec() {
    return memoised(kMemo_addr_spec, [&] {
        Value v = _parse_SIP_URI_noparams();
        failurePoint(expect(kExpect_uri_scheme));
        return v;
    });
}

// uri_scheme_sips / uri_scheme_sip: "sips" first, so it is never read as "sip"
// followed by an "s".
Value GrammarParser::_parse_uri_scheme() {
    return memoised(kMemo_uri_scheme, [&] {
        return token(kToken_uri_scheme, [&] {
            Value v = when(_ch != -1,
                           [&] { return firstOf(&P::_parse_uri_scheme_sips, &P::_parse_uri_scheme_sip); });
            failurePoint(expect(kExpect_uri_scheme));
            return v;
        });
    });
}

Value GrammarParser::_parse_uri_scheme_sips() {
    return rule([&] {
        when(_ch == 0x53 || _ch == 0x73, literal(strings(kLiteral_sips), true));
        if (success) _parsedData->scheme = QStringLiteral("sips");
        failurePoint(expect(kExpect_uri_scheme_sips));
        return Value();
    });
}

Value GrammarParser::_parse_uri_scheme_sip() {
    return rule([&] {
        when(_ch == 0x53 || _ch == 0x73, literal(strings(kLiteral_sip), true));
        if (success) _parsedData->scheme = QStringLiteral("sip");
        failurePoint(expect(kExpect_uri_scheme_sip));
        return Value();
    });
}

// "+"? user ( ":" password )? "@". The user is stored decoded, with its "+".
Value GrammarParser::_parse_userinfo() {
    return memoised(kMemo_userinfo, [&] {
        Value v = when(startsIn(transitions(kTable_userinfo_body)) || _ch == -1, [&]() -> Value {
            Sequence seq(*this);
            Value plus = optional(character(0x2B));
            // Every piece of user is the text it matched, escapes as written: the
            // pieces joined are the user's bytes.
            const qint64 userStart = _cursor;
            whenIn(transitions(kTable_userinfo_body), [&] { return listsDropped(&P::_parse_user); });
            if (!success) return seq.fail();
            const qint64 userEnd = _cursor;
            optional([&] { return sequence(character(0x3A), &P::_parse_password); }, &expect(kExpect_COLON));
            _matchChar(0x40, ascii(0x40));
            if (!success) return seq.fail();
            QString text = decodeUser(_latin1Span(userStart, userEnd - userStart));
            if (!plus.isNone()) text.prepend(QLatin1Char('+'));
            _parsedData->user = text;
            return text;
        });
        failurePoint(expect(kExpect_user));
        return v;
    });
}

namespace {

// The bytes of a user that one chain of rules matches alone: a letter or digit
// (unreserved, alphanum), a mark (unreserved, mark) or a user_unreserved character.
struct UserSteps {
    GrammarParser::ByteSet alphanum{}, mark{}, userUnreserved{};
};

const UserSteps& userSteps() {
    static const UserSteps steps = [] {
        UserSteps s;
        const auto unreserved = GrammarParser::bytesMatchedAlone([](P& q) { q._parse_unreserved(); }, 2);
        const auto userUnreserved =
            GrammarParser::bytesMatchedAlone([](P& q) { q._parse_user_unreserved(); }, 1);
        for (int b = 0; b < 256; ++b) {
            const auto i = std::size_t(b);
            const int alt = GrammarParser::firstAlternativeAt(transitions(kTable_user_piece), b);
            const int inner = GrammarParser::firstAlternativeAt(transitions(kTable_unreserved), b);
            s.alphanum[i] = alt == 0 && unreserved[i] && inner == 0;
            s.mark[i] = alt == 0 && unreserved[i] && inner == 1;
            s.userUnreserved[i] = alt == 1 && userUnreserved[i];
        }
        return s;
    }();
    return steps;
}

} // namespace

// ( unreserved / user_unreserved / escaped )+, escapes as written.
Value GrammarParser::_parse_user() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_userinfo_body), [&]() -> Value {
            const auto element = [&] {
                return choiceOf(transitions(kTable_user_piece), &P::_parse_unreserved,
                                &P::_parse_user_unreserved, &P::_parse_escaped);
            };
            if (keepLists()) return oneOrMore(element);
            // The run as oneOrMore would step through it, the usual bytes without values.
            const UserSteps& steps = userSteps();
            const qint64 savedTesting = _testing;
            bool any = false;
            for (;;) {
                bool matched = false;
                if (_ch >= 0) {
                    const auto i = std::size_t(_ch);
                    if (steps.alphanum[i])
                        matched = matchByteChain<ChainRule{11, false}, ChainRule{9, true}>();
                    else if (steps.mark[i])
                        matched = matchByteChain<ChainRule{11, false}, ChainRule{-1, true}>();
                    else if (steps.userUnreserved[i])
                        matched = matchByteChain<ChainRule{-1, true}>();
                }
                if (!matched) {
                    element();
                    if (!success) break;
                }
                any = true;
                _testing = _cursor;
            }
            _testing = savedTesting;
            success = any;
            return any ? droppedList() : Value();
        });
        failurePoint(expect(kExpect_user));
        return v;
    });
}

// "$" / "&" / "+" / "," / "/" / ";" / "=" / "?"
Value GrammarParser::_parse_user_unreserved() {
    return rule([&] {
        return token(kToken_user_unreserved, [&] {
            static constexpr int kBytes[] = {0x24, 0x26, 0x2B, 0x2C, 0x2F, 0x3B, 0x3D, 0x3F};
            Value v = choice(transitions(kTable_user_unreserved),
                             [&](int alt) { return _matchChar(kBytes[alt], ascii(kBytes[alt])); });
            failurePoint(expect(kExpect_user_unreserved));
            return v;
        });
    });
}

// ( unreserved / "$" / escaped / "&" / "+" / "," / "=" )*, stored as written.
Value GrammarParser::_parse_password() {
    return rule([&] {
        Value v = single([&] {
            const auto element = [&] {
                return choiceOf(transitions(kTable_password_piece), &P::_parse_unreserved, character(0x24),
                                &P::_parse_escaped, character(0x26), character(0x2B), character(0x2C),
                                character(0x3D));
            };
            // skipZeroOrMore(element), the usual bytes without calls: a letter or
            // digit, a mark, or one of the bare characters.
            static const auto steps = [] {
                struct {
                    ByteSet alphanum{}, mark{}, bare{};
                } s;
                const auto unreserved = bytesMatchedAlone([](P& q) { q._parse_unreserved(); }, 2);
                for (int b = 0; b < 256; ++b) {
                    const auto i = std::size_t(b);
                    const int alt = firstAlternativeAt(transitions(kTable_password_piece), b);
                    const int inner = firstAlternativeAt(transitions(kTable_unreserved), b);
                    s.alphanum[i] = alt == 0 && unreserved[i] && inner == 0;
                    s.mark[i] = alt == 0 && unreserved[i] && inner == 1;
                    s.bare[i] = (alt == 1 && b == 0x24) || (alt == 3 && b == 0x26) ||
                                (alt == 4 && b == 0x2B) || (alt == 5 && b == 0x2C) || (alt == 6 && b == 0x3D);
                }
                return s;
            }();
            const qint64 savedTesting = _testing;
            for (;;) {
                _testing = _cursor;
                if (_ch >= 0) {
                    const auto i = std::size_t(_ch);
                    if (steps.bare[i]) {
                        _advance();
                        success = true;
                        continue;
                    }
                    if (steps.alphanum[i] && matchByteChain<ChainRule{11, false}, ChainRule{9, true}>())
                        continue;
                    if (steps.mark[i] && matchByteChain<ChainRule{11, false}, ChainRule{-1, true}>())
                        continue;
                }
                element();
                failurePoint(expect(kExpect_password));
                if (!success) break;
            }
            success = true;
            _testing = savedTesting;
            QString text = _text();
            _parsedData->password = text;
            return Value(text);
        });
        failurePoint(expect(kExpect_empty));
        return v;
    });
}

// host ( ":" port )?: a ":" is always taken, since port can match nothing.
Value GrammarParser::_parse_hostport() {
    return memoised(kMemo_hostport, [&] {
        Value v = when(startsIn(transitions(kTable_host_body)) || _ch == -1, [&] {
            const auto port = [&] {
                return optional([&] { return sequence(character(0x3A), &P::_parse_port); },
                                &expect(kExpect_COLON));
            };
            return sequence(&P::_parse_host, port);
        });
        failurePoint(unnamedExpectation());
        return v;
    });
}

// Up to five digits; none gives port 0. Five digits always fit, but the number is
// read with the overflow check all the same, so a wider port rule could not wrap.
Value GrammarParser::_parse_port() {
    return rule([&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            static const ByteSet digitBytes = bytesMatchedAlone([](P& q) { q._parse_DIGIT(); }, 1);
            for (int i = 0; i < 5; ++i) {
                // optional(DIGIT); a digit needs no call
                if (_ch >= 0 && digitBytes[std::size_t(_ch)] && matchByteChain<ChainRule{1, true}>())
                    continue;
                optional([&] { return _parse_DIGIT(); });
            }
            // The matched bytes are digits: read them in place, refusing to wrap.
            qint64 number = 0;
            for (qint64 i = _startPos; i < _cursor; ++i) {
                if (__builtin_mul_overflow(number, 10, &number) ||
                    __builtin_add_overflow(number, qint64(_input.constData()[i] - '0'), &number))
                    return seq.fail();
            }
            _parsedData->port = number;
            return {};
        }();
        failurePoint(expect(kExpect_empty));
        return v;
    });
}

} // namespace calvoro::sip
