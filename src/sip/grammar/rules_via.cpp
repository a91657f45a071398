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
        Value v = whenIn(transitions(14), [&]() -> Value {
            ListScope dropped(*this, false); // the value is the record
            if (!skipListOf(&P::_parse_via_param, &P::_parse_COMMA, &expect(28))) return {};
            return _parsedData;
        });
        failurePoint(expect(110));
        return v;
    });
}

// sent_protocol LWS sent_by *( SEMI via_params ): a parameter that does not parse
// ends the hop at the ";" before it.
Value GrammarParser::_parse_via_param() {
    return memoised(213, [&] {
        Value v = whenIn(transitions(14), [&] {
            const auto params = [&] { return listTail(&P::_parse_SEMI, &P::_parse_via_params, &expect(29)); };
            return sequence(&P::_parse_sent_protocol, &P::_parse_LWS, &P::_parse_sent_by, params);
        });
        failurePoint(expect(110));
        return v;
    });
}

// via_ttl / via_maddr / via_received / via_branch / response_port / contact_extension.
// A known name whose value its own rule rejects falls through to the generic
// parameter, which still sets the branch for a parameter named branch.
Value GrammarParser::_parse_via_params() {
    return rule([&] {
        Value v = choiceOf(transitions(80), &P::_parse_via_ttl, &P::_parse_via_maddr, &P::_parse_via_received,
                           &P::_parse_via_branch, &P::_parse_response_port, &P::_parse_contact_extension);
        failurePoint(expect(118));
        return v;
    });
}

// "ttl" EQUAL ttl: checked and dropped.
Value GrammarParser::_parse_via_ttl() {
    return rule([&] {
        namedValue(strings(70), true, &P::_parse_ttl);
        failurePoint(expect(119));
        return Value();
    });
}

// "maddr" EQUAL host: the host rules record the maddr host over the sent-by host.
Value GrammarParser::_parse_via_maddr() {
    return rule([&] {
        namedValue(strings(71), true, &P::_parse_host);
        failurePoint(expect(120));
        return Value();
    });
}

// "received" EQUAL ( IPv4address / IPv6address ): the address rules record the
// received address over the sent-by host. A bracketed address is not taken here.
Value GrammarParser::_parse_via_received() {
    return rule([&] {
        namedValue(strings(72), true, [&] {
            Value address = choiceOf(transitions(81), &P::_parse_IPv4address, &P::_parse_IPv6address);
            failurePoint(unnamedExpectation());
            return address;
        });
        failurePoint(expect(121));
        return Value();
    });
}

// "branch" EQUAL token
Value GrammarParser::_parse_via_branch() {
    return rule([&] {
        Value v = namedValue(strings(73), true, &P::_parse_token);
        if (success) _parsedData->branch = v.text();
        failurePoint(expect(122));
        return v;
    });
}

// "rport" EQUAL *5DIGIT: the "=" is required, the digits are not; the port a
// response should go back to is not kept.
Value GrammarParser::_parse_response_port() {
    return rule([&] {
        namedValue(strings(74), true, [&] {
            upToFiveDigits(*this);
            failurePoint(expect(14));
            return Value();
        });
        failurePoint(expect(123));
        return Value();
    });
}

// protocol_name SLASH token SLASH transport; the version is not kept.
Value GrammarParser::_parse_sent_protocol() {
    return rule([&] {
        Value v = whenIn(transitions(14), [&] {
            return sequence(&P::_parse_protocol_name, &P::_parse_SLASH, &P::_parse_token, &P::_parse_SLASH,
                            &P::_parse_transport);
        });
        failurePoint(expect(110));
        return v;
    });
}

// "SIP" / token. The literal wins as soon as it matches, so "SIPX" gives "SIP" and
// leaves the "X" to fail the "/" that must follow.
Value GrammarParser::_parse_protocol_name() {
    return rule([&] {
        Value v = whenIn(transitions(14), [&] {
            Value name = choiceOf(transitions(75), literal(strings(18), true), &P::_parse_token);
            if (success) _parsedData->protocol = name.text();
            return name;
        });
        failurePoint(expect(110));
        return v;
    });
}

// "UDP" / "TCP" / "TLS" / "SCTP" / other_transport: checked and dropped. WS and WSS
// are other transports.
Value GrammarParser::_parse_transport() {
    return rule([&] {
        whenIn(transitions(14), [&] {
            return choiceOf(transitions(82), literal(strings(78), true), literal(strings(76), true),
                            literal(strings(77), true), literal(strings(75), true),
                            &P::_parse_other_transport);
        });
        failurePoint(expect(124));
        return Value();
    });
}

// via_host [ COLON via_port ]
Value GrammarParser::_parse_sent_by() {
    return rule([&] {
        const auto port = [&] {
            return optional([&] { return sequence(&P::_parse_COLON, &P::_parse_via_port); }, &expect(15));
        };
        Value v = choice(transitions(83), [&](int) { return sequence(&P::_parse_via_host, port); });
        failurePoint(unnamedExpectation());
        return v;
    });
}

// IPv4address / IPv6reference / hostname. A digit tries the address first, so
// "10.0.0.1" is an address and "10.example" a name. The host is kept as written:
// a name keeps its case, an IPv6 reference its brackets.
Value GrammarParser::_parse_via_host() {
    return rule([&] {
        Value v = choice(transitions(83), [&](int) {
            return single([&]() -> Value {
                Value host = choiceOf(transitions(84), &P::_parse_IPv4address, &P::_parse_IPv6reference,
                                      &P::_parse_hostname);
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
        failurePoint(expect(14));
        return v;
    });
}

} // namespace calvoro::sip
