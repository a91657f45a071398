// The Via header: sent-protocol, sent-by and the hop's parameters. The stack reads
// only the branch, by which responses find their client transaction; the other
// fields are what the host and port rules leave in the record.
#include "base/text.h"
#include "sip/grammar/grammar_parser.h"
#include "sip/grammar/start_sets.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace calvoro::sip {

using namespace grammar;
using P = GrammarParser;

namespace {

// *5DIGIT: greedy, so a sixth digit is left for whatever follows. Always matches;
// no caller reads the digits but as text.
void upToFiveDigits(GrammarParser& p) {
    const qint64 savedTesting = p._testing;
    for (int digits = 0; digits < 5; ++digits) {
        p._testing = p._cursor;
        p._parse_DIGIT();
        if (!p.success) break;
    }
    p.success = true;
    p._testing = savedTesting;
}

// ---- a common hop in one pass ----
//
// "SIP/2.0/<transport>", blanks, a dotted quad or a domain name, a port, and plain
// parameters (branch, received with a dotted quad, rport, generic ones): what
// takeCommonHop() reads, writing the record as the rules write it. It takes the
// head whole or not at all and the parameters one by one, so the rules go on from
// the first part it does not take.

bool isAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The token bytes as a table: a hop's parameters are mostly token runs.
const std::array<bool, 256> kTokenBytes = start_sets::byteTable(start_sets::tokenChars());

bool isTokenChar(char c) {
    return kTokenBytes[std::uint8_t(c)];
}

// A dotted quad that the octet rule reads whole (no leading zero, at most 255).
bool isWholeQuad(const char* begin, const char* end) {
    int labels = 0;
    const char* label = begin;
    for (const char* c = begin;; ++c) {
        if (c == end || *c == '.') {
            const auto n = c - label;
            if (n < 1 || n > 3 || (n > 1 && *label == '0')) return false;
            int value = 0;
            for (const char* d = label; d < c; ++d) {
                if (*d < '0' || *d > '9') return false;
                value = value * 10 + (*d - '0');
            }
            if (value > 255) return false;
            ++labels;
            if (c == end) break;
            label = c + 1;
        }
    }
    return labels == 4;
}

// A domain name that the hostname rule reads whole: labels of alphanum, "-" and
// "_" that begin with alphanum, the last one with a letter, no final dot.
bool isWholeDomain(const char* begin, const char* end) {
    const char* label = begin;
    for (const char* c = begin;; ++c) {
        if (c == end || *c == '.') {
            if (c == label || !isAlnum(*label)) return false;
            if (c == end) return (*label | 0x20) >= 'a' && (*label | 0x20) <= 'z';
            label = c + 1;
        } else if (!isAlnum(*c) && *c != '-' && *c != '_') {
            return false;
        }
    }
}

const char* tokenEnd(const char* c, const char* end) {
    while (c < end && isTokenChar(*c))
        ++c;
    return c;
}

} // namespace

bool GrammarParser::_takeCommonHopHead() {
    const char* const input = _input.constData();
    const char* const end = input + _inputLen;
    const char* at = input + _cursor;
    // sent_protocol: "SIP" (the literal's own text is recorded), "/", a token, "/",
    // a transport the literals do not cut short.
    if (!startsWithIgnoringCase(at, end, "sip/")) return false;
    const char* version = at + 4;
    const char* versionEnd = tokenEnd(version, end);
    if (versionEnd == version || versionEnd == end || *versionEnd != '/') return false;
    const char* transport = versionEnd + 1;
    const char* transportEnd = tokenEnd(transport, end);
    if (transportEnd == transport) return false;
    for (const char* known : {"udp", "tcp", "tls", "sctp"})
        if (startsWithIgnoringCase(transport, transportEnd, known) &&
            !equalsIgnoringCase(transport, transportEnd, known))
            return false;
    // LWS: blanks only.
    const char* host = transportEnd;
    while (host < end && (*host == ' ' || *host == '\t'))
        ++host;
    if (host == transportEnd || (host < end && (*host == '\r' || *host == '\n'))) return false;
    // sent_by: a host that begins with a digit is tried as an address first.
    const char* hostEnd = host;
    while (hostEnd < end && (isAlnum(*hostEnd) || *hostEnd == '-' || *hostEnd == '_' || *hostEnd == '.'))
        ++hostEnd;
    const bool quad = isWholeQuad(host, hostEnd);
    if (!quad && (host == hostEnd || (*host >= '0' && *host <= '9') || !isWholeDomain(host, hostEnd)))
        return false;
    const char* next = hostEnd;
    std::optional<qint64> port;
    if (next < end && *next == ':') {
        ++next;
        qint64 number = 0;
        int digits = 0;
        for (; digits < 5 && next < end && *next >= '0' && *next <= '9'; ++digits, ++next)
            number = number * 10 + (*next - '0');
        if (next < end && ((*next >= '0' && *next <= '9') || *next == ' ' || *next == '\t')) return false;
        port = number;
    } else if (next < end && (*next == ' ' || *next == '\t')) {
        return false; // white space before a ":" the rules would read
    }
    ParsedData& data = *_parsedData;
    data.protocol = strings(kLiteral_SIP).text;
    data.host = _latin1Span(host - input, hostEnd - host);
    data.host_type = quad ? QStringLiteral("IPv4") : QStringLiteral("domain");
    if (port) data.port = port;
    _fastPathTaken = true;
    _seek(next - input);
    return true;
}

void GrammarParser::_takeCommonHopParams() {
    const char* const input = _input.constData();
    const char* const end = input + _inputLen;
    for (const char* at = input + _cursor; at < end && *at == ';';) {
        const char* name = at + 1;
        const char* nameEnd = tokenEnd(name, end);
        if (nameEnd == name) return;
        const char* next = nameEnd;
        const char* value = nullptr;
        const char* valueEnd = nullptr;
        if (next < end && *next == '=') {
            value = next + 1;
            valueEnd = tokenEnd(value, end);
            next = valueEnd;
        }
        // Where the parameter ends the rules must stop too.
        if (next < end && (isTokenChar(*next) || *next == '=' || *next == '"' || *next == '[' ||
                           *next == ' ' || *next == '\t' || *next == '\r' || *next == '\n'))
            return;
        ParsedData& data = *_parsedData;
        const char first = char(*name | 0x20);
        if (equalsIgnoringCase(name, nameEnd, "branch")) {
            if (!value || valueEnd == value) return;
            data.branch = _latin1Span(value - input, valueEnd - value);
        } else if (equalsIgnoringCase(name, nameEnd, "received")) {
            if (!value || !isWholeQuad(value, valueEnd)) return;
            data.host = _latin1Span(value - input, valueEnd - value);
            data.host_type = QStringLiteral("IPv4");
        } else if (equalsIgnoringCase(name, nameEnd, "rport") && value) {
            // The digits are checked and dropped.
            if (valueEnd - value > 5) return;
            for (const char* c = value; c < valueEnd; ++c)
                if (*c < '0' || *c > '9') return;
        } else if (first == 't' || first == 'm' || first == 'b' ||
                   (first == 'r' && (startsWithIgnoringCase(name, nameEnd, "received") ||
                                     (startsWithIgnoringCase(name, nameEnd, "rport") && value)))) {
            return; // a name that a rule of its own may take first
        } else {
            // contact_extension: the generic parameter, its value a token here.
            const QString key = lowerCased(_latin1Span(name - input, nameEnd - name));
            if (value && valueEnd == value) return;
            Value text = value ? Value(_latin1Span(value - input, valueEnd - value)) : Value();
            data.paramsMap().insert(key, std::move(text));
        }
        _seek(next - input);
        at = next;
    }
}

// via_param *( COMMA via_param ): each hop writes a record of its own (_viaHops);
// the first writes the run's record, which is the value, so the value reads as the
// top hop whatever follows it.
Value GrammarParser::_parse_Via() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), [&]() -> Value {
            ListScope dropped(*this, false); // the value is the record
            const std::shared_ptr<ParsedData> top = _parsedData;
            _viaHops.clear();
            const auto hop = [&]() -> Value {
                if (!_viaHops.empty()) _parsedData = std::make_shared<ParsedData>();
                const qint64 begin = _cursor;
                Value parsed = _parse_via_param();
                if (success) _viaHops.push_back(ViaHop{begin, _cursor, _parsedData});
                _parsedData = top;
                return parsed;
            };
            if (!skipListOf(hop, &P::_parse_COMMA, &expect(kExpect_COMMA))) return {};
            return _parsedData;
        });
        failurePoint(expect(kExpect_protocol_name));
        return v;
    });
}

// sent_protocol LWS sent_by *( SEMI via_params ): a parameter that does not parse
// ends the hop at the ";" before it.
Value GrammarParser::_parse_via_param() {
    return memoised(kMemo_via_param, [&] {
        Value v = whenIn(transitions(kTable_token_body), [&] {
            const auto params = [&] {
                return listTail(&P::_parse_SEMI, &P::_parse_via_params, &expect(kExpect_SEMI));
            };
            if (_fastPaths && !keepLists() && _takeCommonHopHead()) {
                _takeCommonHopParams();
                params();
                return droppedList();
            }
            return sequence(&P::_parse_sent_protocol, &P::_parse_LWS, &P::_parse_sent_by, params);
        });
        failurePoint(expect(kExpect_protocol_name));
        return v;
    });
}

// via_ttl / via_maddr / via_received / via_branch / response_port / contact_extension.
// A known name whose value its own rule rejects falls through to the generic
// parameter, which still sets the branch for a parameter named branch.
Value GrammarParser::_parse_via_params() {
    return rule([&] {
        Value v = choiceOf(transitions(kTable_via_params), &P::_parse_via_ttl, &P::_parse_via_maddr,
                           &P::_parse_via_received, &P::_parse_via_branch, &P::_parse_response_port,
                           &P::_parse_contact_extension);
        failurePoint(expect(kExpect_via_params));
        return v;
    });
}

// "ttl" EQUAL ttl: checked and dropped.
Value GrammarParser::_parse_via_ttl() {
    return rule([&] {
        namedValue(strings(kLiteral_ttl), true, &P::_parse_ttl);
        failurePoint(expect(kExpect_via_ttl));
        return Value();
    });
}

// "maddr" EQUAL host: the host rules record the maddr host over the sent-by host.
Value GrammarParser::_parse_via_maddr() {
    return rule([&] {
        namedValue(strings(kLiteral_maddr), true, &P::_parse_host);
        failurePoint(expect(kExpect_via_maddr));
        return Value();
    });
}

// "received" EQUAL ( IPv4address / IPv6address ): the address rules record the
// received address over the sent-by host. A bracketed address is not taken here.
Value GrammarParser::_parse_via_received() {
    return rule([&] {
        namedValue(strings(kLiteral_received), true, [&] {
            Value address = choiceOf(transitions(kTable_via_received_address), &P::_parse_IPv4address,
                                     &P::_parse_IPv6address);
            failurePoint(unnamedExpectation());
            return address;
        });
        failurePoint(expect(kExpect_via_received));
        return Value();
    });
}

// "branch" EQUAL token
Value GrammarParser::_parse_via_branch() {
    return rule([&] {
        Value v = namedValue(strings(kLiteral_branch), true, &P::_parse_token);
        if (success) _parsedData->branch = v.text();
        failurePoint(expect(kExpect_via_branch));
        return v;
    });
}

// "rport" EQUAL *5DIGIT: the "=" is required, the digits are not; the port a
// response should go back to is not kept.
Value GrammarParser::_parse_response_port() {
    return rule([&] {
        namedValue(strings(kLiteral_rport), true, [&] {
            upToFiveDigits(*this);
            failurePoint(expect(kExpect_empty));
            return Value();
        });
        failurePoint(expect(kExpect_response_port));
        return Value();
    });
}

// protocol_name SLASH token SLASH transport; the version is not kept.
Value GrammarParser::_parse_sent_protocol() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), [&] {
            return sequence(&P::_parse_protocol_name, &P::_parse_SLASH, &P::_parse_token, &P::_parse_SLASH,
                            &P::_parse_transport);
        });
        failurePoint(expect(kExpect_protocol_name));
        return v;
    });
}

// "SIP" / token. The literal wins as soon as it matches, so "SIPX" gives "SIP" and
// leaves the "X" to fail the "/" that must follow.
Value GrammarParser::_parse_protocol_name() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), [&] {
            Value name = choiceOf(transitions(kTable_protocol_name), literal(strings(kLiteral_SIP), true),
                                  &P::_parse_token);
            if (success) _parsedData->protocol = name.text();
            return name;
        });
        failurePoint(expect(kExpect_protocol_name));
        return v;
    });
}

// "UDP" / "TCP" / "TLS" / "SCTP" / other_transport: checked and dropped. WS and WSS
// are other transports.
Value GrammarParser::_parse_transport() {
    return rule([&] {
        whenIn(transitions(kTable_token_body), [&] {
            return choiceOf(transitions(kTable_transport), literal(strings(kLiteral_UDP), true),
                            literal(strings(kLiteral_TCP), true), literal(strings(kLiteral_TLS), true),
                            literal(strings(kLiteral_SCTP), true), &P::_parse_other_transport);
        });
        failurePoint(expect(kExpect_transport));
        return Value();
    });
}

// via_host [ COLON via_port ]
Value GrammarParser::_parse_sent_by() {
    return rule([&] {
        const auto port = [&] {
            return optional([&] { return sequence(&P::_parse_COLON, &P::_parse_via_port); },
                            &expect(kExpect_COLON));
        };
        Value v = choice(transitions(kTable_via_host_body),
                         [&](int) { return sequence(&P::_parse_via_host, port); });
        failurePoint(unnamedExpectation());
        return v;
    });
}

// IPv4address / IPv6reference / hostname. A digit tries the address first, so
// "10.0.0.1" is an address and "10.example" a name. The host is kept as written:
// a name keeps its case, an IPv6 reference its brackets.
Value GrammarParser::_parse_via_host() {
    return rule([&] {
        Value v = choice(transitions(kTable_via_host_body), [&](int) {
            return single([&]() -> Value {
                Value host = choiceOf(transitions(kTable_via_host_choice), &P::_parse_IPv4address,
                                      &P::_parse_IPv6reference, &P::_parse_hostname);
                if (!success) return {};
                _parsedData->host = _text();
                return host;
            });
        });
        failurePoint(unnamedExpectation());
        return v;
    });
}

// *5DIGIT; no digits after the ":" read as port 0. Five digits always fit.
Value GrammarParser::_parse_via_port() {
    return rule([&] {
        Value v = single([&]() -> Value {
            upToFiveDigits(*this);
            const qint64 port = parseInt(_text());
            _parsedData->port = port;
            return port;
        });
        failurePoint(expect(kExpect_empty));
        return v;
    });
}

} // namespace calvoro::sip
