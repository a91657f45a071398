// SIP and SIPS URIs: the parts are collected in the parse record by the rules that
// read them, and the two URI rules build the URI from the record and clear it.
#include "base/errors.h"
#include "base/text.h"
#include "sip/grammar/grammar_parser.h"
#include "sip/grammar/uri.h"

#include <QVarLengthArray>

#include <array>
#include <cstring>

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

// ---- the common URI in one pass ----
//
// Most URIs on the wire are "sip:" or "sips:", a plain user, a domain name or a
// dotted quad, a port and a few plain parameters. takeCommonUri() reads such a URI
// in one pass over its bytes and leaves in the record what the rules would leave,
// so that SIP_URI builds the same URI from it. Anything else - escapes, a password,
// IPv6, URI headers, parameters with a rule of their own besides transport and lr,
// and every input where the rules would stop early or fail - it leaves to the
// rules untouched, and so it never decides an outcome they would decide otherwise.

enum CharClass : std::uint8_t {
    kUserChar = 1,     // unreserved / user_unreserved
    kPasswordChar = 2, // unreserved / "&" / "=" / "+" / "$" / ","
    kHostChar = 4,     // alphanum / "-" / "_" / "."
    kParamChar = 8,    // unreserved / param_unreserved
    kTokenChar = 16,
    kHeaderChar = 32, // unreserved / hnv_unreserved
    kHexChar = 64,    // HEXDIG, as the escapes read it
};

// What a parameter's first byte leads uri_parameter to try: other_param alone; lr_param
// then other_param; transport_param, ttl_param then other_param; anything else.
enum class ParamStart : std::uint8_t { Other, Lr, Transport, Unhandled };

struct CommonUriTables {
    std::array<std::uint8_t, 256> classes{};
    std::array<ParamStart, 256> paramStart{};
};

const CommonUriTables& commonUriTables() {
    static const CommonUriTables tables = [] {
        CommonUriTables t;
        const auto add = [&](const char* chars, std::uint8_t flags) {
            for (const char* c = chars; *c; ++c)
                t.classes[std::uint8_t(*c)] |= flags;
        };
        for (int b = 0; b < 256; ++b)
            if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'))
                t.classes[std::size_t(b)] =
                    kUserChar | kPasswordChar | kHostChar | kParamChar | kTokenChar | kHeaderChar;
        add("-_.!~*'()", kUserChar | kPasswordChar | kParamChar);
        add("&=+$,;?/", kUserChar);
        add("&=+$,", kPasswordChar);
        add("-_.", kHostChar);
        add("[]/:&+$", kParamChar);
        add("-_.!~*'()[]/?:+$", kHeaderChar);
        const GrammarParser::ByteSet hex =
            GrammarParser::mappedBytes(transitions(kTable_HEXDIG), 0x30, 0x66, mapping(kMapping_HEXDIG));
        for (int b = 0; b < 256; ++b)
            if (hex[std::size_t(b)]) t.classes[std::size_t(b)] |= kHexChar;
        add("-.!%*_+`'~", kTokenChar);
        const DecisionTable& table = transitions(kTable_uri_parameter);
        for (int b = 0; b < 256; ++b) {
            const std::vector<int>& alts = table.alternativesFor(GrammarParser::stateOf(table, b));
            ParamStart start = ParamStart::Unhandled;
            if (alts == std::vector<int>{6})
                start = ParamStart::Other;
            else if (alts == std::vector<int>{5, 6})
                start = ParamStart::Lr;
            else if (alts == std::vector<int>{0, 3, 6})
                start = ParamStart::Transport;
            t.paramStart[std::size_t(b)] = start;
        }
        return t;
    }();
    return tables;
}

// A label of a dotted quad that dec_octet reads whole: no leading zero, at most 255.
bool isWholeOctet(const char* begin, const char* end) {
    const auto n = end - begin;
    for (const char* c = begin; c < end; ++c)
        if (*c < '0' || *c > '9') return false;
    if (n == 1) return true;
    if (n == 2) return *begin != '0';
    if (n != 3 || *begin == '0') return false;
    return (begin[0] - '0') * 100 + (begin[1] - '0') * 10 + (begin[2] - '0') <= 255;
}

// The host of bytes [begin, end) (alphanum, "-", "_", "."), as the host rule reads
// it when it takes them all: a domain name whose labels begin with alphanum and
// whose last label begins with a letter, or else a dotted quad. None otherwise.
std::optional<bool> hostKind(const char* begin, const char* end) {
    if (begin == end) return std::nullopt;
    const auto isAlnum = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    };
    const char* label = begin;
    const char* last = begin;
    int labels = 0;
    bool quad = true;
    for (const char* c = begin;; ++c) {
        if (c == end || *c == '.') {
            if (c == label || !isAlnum(*label)) return std::nullopt; // empty label, final dot
            quad = quad && isWholeOctet(label, c);
            last = label;
            ++labels;
            if (c == end) break;
            label = c + 1;
        }
    }
    const bool letter = (*last | 0x20) >= 'a' && (*last | 0x20) <= 'z';
    if (letter) return true; // a domain name
    if (quad && labels == 4) return false;
    return std::nullopt;
}

} // namespace

std::shared_ptr<URI> GrammarParser::_takeCommonUri() {
    const CommonUriTables& t = commonUriTables();
    const char* const input = _input.constData();
    const char* const end = input + _inputLen;
    const char* at = input + _cursor;
    const auto has = [&](const char* c, std::uint8_t cls) {
        return c < end && (t.classes[std::uint8_t(*c)] & cls);
    };
    const auto run = [&](const char* c, std::uint8_t cls) {
        while (has(c, cls))
            ++c;
        return c;
    };
    // The same run with escapes ("%" HEXDIG HEXDIG) in it, kept as written.
    const auto runWithEscapes = [&](const char* c, std::uint8_t cls) {
        for (;;) {
            if (has(c, cls))
                ++c;
            else if (c < end && *c == '%' && has(c + 1, kHexChar) && has(c + 2, kHexChar))
                c += 3;
            else
                return c;
        }
    };
    const auto offset = [&](const char* c) { return qint64(c - input); };

    const bool sips = startsWithIgnoringCase(at, end, "sips:");
    if (!sips && !startsWithIgnoringCase(at, end, "sip:")) return nullptr;
    at += sips ? 5 : 4;

    // userinfo: a user run ended by "@"; a run ended by ":" is a password, or a host
    // and port when no "@" follows.
    std::optional<QString> user, password;
    const char* userEnd = runWithEscapes(at, kUserChar);
    const bool plusOnly = userEnd - at == 1 && *at == '+'; // "+" and then no user
    if (userEnd < end && *userEnd == '@') {
        if (userEnd == at || plusOnly) return nullptr;
        // Decoded as userinfo decodes it; bytes that are no UTF-8 are the rules' to report.
        try {
            user = decodeUser(_latin1Span(offset(at), userEnd - at));
        } catch (const Utf8DecodingError&) {
            return nullptr;
        }
        at = userEnd + 1;
    } else if (userEnd < end && *userEnd == ':' && userEnd != at) {
        // The password the rules read before they find no "@" stays in the record.
        const char* passwordEnd = runWithEscapes(userEnd + 1, kPasswordChar);
        if (plusOnly || (passwordEnd < end && (*passwordEnd == '@' || *passwordEnd == '%'))) return nullptr;
        password = _latin1Span(offset(userEnd + 1), passwordEnd - userEnd - 1);
    } else if (userEnd < end && *userEnd == '%') {
        return nullptr;
    }

    // A domain name, a dotted quad, or an IPv6 reference (kept with its brackets).
    const char* hostEnd = run(at, kHostChar);
    std::optional<bool> domain = hostKind(at, hostEnd);
    if (hostEnd == at && at < end && *at == '[') {
        hostEnd = ipv6ReferenceEnd(at, end);
        if (!hostEnd) return nullptr;
        domain = false;
    }
    if (!domain) return nullptr;
    const char* hostBegin = at;
    at = hostEnd;
    std::optional<qint64> port;
    if (at < end && *at == ':') {
        ++at;
        qint64 number = 0;
        int digits = 0;
        for (; digits < 5 && at < end && *at >= '0' && *at <= '9'; ++digits, ++at)
            number = number * 10 + (*at - '0');
        if (at < end && *at >= '0' && *at <= '9') return nullptr;
        port = number;
    }

    // The parameters, on the stack until the whole URI is known to be read.
    QVarLengthArray<std::pair<QString, Value>, 8> params;
    const auto addParam = [&](QString name, Value value) {
        params.append({std::move(name), std::move(value)});
    };
    while (at < end && *at == ';') {
        const char* name = at + 1;
        if (name == end) return nullptr;
        const ParamStart start = t.paramStart[std::uint8_t(*name)];
        const char* next = nullptr;
        if (start == ParamStart::Lr && startsWithIgnoringCase(name, end, "lr")) {
            next = name + 2;
            if (next < end && *next == '=') {
                const char* valueEnd = run(next + 1, kTokenChar);
                if (valueEnd == next + 1) return nullptr;
                next = valueEnd;
            }
            addParam(QStringLiteral("lr"), Value());
        } else if (start == ParamStart::Transport && startsWithIgnoringCase(name, end, "transport=")) {
            const char* value = name + 10;
            next = run(value, kTokenChar);
            if (next == value) return nullptr;
            // A value that begins with one of the literals is that literal only.
            for (const char* known : {"udp", "tcp", "tls", "sctp"})
                if (startsWithIgnoringCase(value, next, known) && next - value != qint64(std::strlen(known)))
                    return nullptr;
            addParam(QStringLiteral("transport"), lowerCased(_latin1Span(offset(value), next - value)));
        } else if (start == ParamStart::Other ||
                   (start == ParamStart::Lr && !startsWithIgnoringCase(name, end, "lr")) ||
                   (start == ParamStart::Transport && !startsWithIgnoringCase(name, end, "transport=") &&
                    !startsWithIgnoringCase(name, end, "ttl="))) {
            const char* nameEnd = runWithEscapes(name, kParamChar);
            if (nameEnd == name) return nullptr;
            Value value;
            next = nameEnd;
            if (next < end && *next == '=') {
                const char* valueEnd = runWithEscapes(next + 1, kParamChar);
                if (valueEnd == next + 1) return nullptr;
                value = _latin1Span(offset(next + 1), valueEnd - next - 1);
                next = valueEnd;
            }
            const QString key = lowerCased(_latin1Span(offset(name), nameEnd - name));
            if (!value.isNone() && key == QLatin1String("transport")) value = lowerCased(value.text());
            addParam(key, std::move(value));
        } else {
            return nullptr;
        }
        // Where the parameter's own run stopped, the rules stop too, unless at a byte
        // of another run: left to them.
        if (has(next, kParamChar | kTokenChar)) return nullptr;
        at = next;
    }
    // The headers: "?" header *( "&" header ), each hname "=" hvalue, the name
    // lower-cased, a repeated name adding its value to the same list.
    OrderedMap<QString, QStringList> headers;
    for (char separator = '?'; at < end && *at == separator; separator = '&') {
        const char* name = at + 1;
        const char* nameEnd = runWithEscapes(name, kHeaderChar);
        if (nameEnd == name || nameEnd == end || *nameEnd != '=') return nullptr;
        const char* valueEnd = runWithEscapes(nameEnd + 1, kHeaderChar);
        headers[lowerCased(_latin1Span(offset(name), nameEnd - name))].append(
            _latin1Span(offset(nameEnd + 1), valueEnd - nameEnd - 1));
        at = valueEnd;
    }
    // An escape that is none, or a byte the rules might read on with.
    if (at < end && (*at == '?' || *at == '%' || *at == '=')) return nullptr;

    // What the rules leave in the record; SIP_URI empties the rest once it stores the URI.
    ParsedData& data = *_parsedData;
    clearUriParts(data);
    data.password = password;
    const QString host = _latin1Span(offset(hostBegin), hostEnd - hostBegin);
    // As buildUri makes it from the record: the parameters in order, a repeated name
    // keeping its first place and its last value.
    auto uri = URI::make(sips ? QStringLiteral("sips") : QStringLiteral("sip"), user,
                         *domain ? lowerCased(host) : host, port);
    for (const auto& [name, value] : params)
        uri->setParam(name, value);
    for (const auto& [name, values] : headers) {
        ValueList list;
        list.reserve(std::size_t(values.size()));
        for (const QString& value : values)
            list.emplace_back(value);
        uri->setHeader(name, Value(std::move(list)));
    }
    _seek(offset(at));
    return uri;
}

// uri_scheme ":" userinfo? hostport uri_parameters headers?
Value GrammarParser::_parse_SIP_URI() {
    return memoised(kMemo_SIP_URI, [&] {
        // As the start rule its value is the URI alone: the lists of its parts,
        // which nobody would read, are not built.
        const bool uriOnly = _startRule && *_startRule == QLatin1String("SIP_URI");
        ListScope lists(*this, keepLists() && !uriOnly);
        Value v = [&]() -> Value {
            Sequence seq(*this);
            Value scheme, colon, userinfo, hostport, params, headers;
            std::shared_ptr<URI> uri;
            if (_fastPaths && !keepLists()) uri = _takeCommonUri();
            if (uri) {
                success = true;
                _fastPathTaken = true;
            } else {
                clearUriParts(*_parsedData);
                scheme = _parse_uri_scheme();
                if (!success) return seq.fail();
                colon = _matchChar(0x3A, ascii(0x3A));
                if (!success) return seq.fail();
                userinfo = optional([&] { return _parse_userinfo(); });
                hostport = _parse_hostport();
                if (!success) return seq.fail();
                params = _parse_uri_parameters();
                if (!success) return seq.fail();
                headers = optional([&] { return _parse_headers(); });
                uri = buildUri(*_parsedData, true);
                if (!uri) return Value::unbuilt();
            }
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
