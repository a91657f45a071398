// The Via header: sent-protocol, sent-by and the hop's parameters. The stack reads
// only the branch, by which responses find their client transaction; the other
// fields are what the host and port rules leave in the record.
#include "sip/grammar/grammar_parser.h"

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

} // namespace

// via_param *( COMMA via_param ): every hop of the value writes into the one record,
// so each field ends up holding what the last hop that set it gave.
Value GrammarParser::_parse_Via() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), [&]() -> Value {
            ListScope dropped(*this, false); // the value is the record
            if (!skipListOf(&P::_parse_via_param, &P::_parse_COMMA, &expect(kExpect_COMMA))) return {};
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
