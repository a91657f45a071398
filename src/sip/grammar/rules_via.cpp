// The Via header: sent-protocol, sent-by and the hop's parameters. The stack reads
// only the branch, by which responses find their client transaction; the other
// fields are what the host and port rules leave in the record.
#include "sip/grammar/grammar_parser.h"

namespace calvoro::sip {

using namespace grammar;

namespace {

// Whether a byte is either case of an ASCII letter given in lower case.
bool isLetter(int ch, char lower) {
    return ch == lower || ch == (lower & ~0x20);
}

// name EQUAL value, the shape of every named Via parameter, tried only when the
// current byte can begin the name (matched in any case). Gives the value element's
// value; on failure nothing is consumed.
template <class F> Value nameEqualValue(GrammarParser& p, const Literal& name, F&& value) {
    if (!isLetter(p._ch, char(name.codes[0]))) {
        p.success = false;
        return {};
    }
    GrammarParser::Sequence seq(p);
    p._matchString(name, true);
    if (!p.success) return seq.fail();
    p._parse_EQUAL();
    if (!p.success) return seq.fail();
    Value v = value();
    if (!p.success) return seq.fail();
    return v;
}

// *5DIGIT: greedy, so a sixth digit is left for whatever follows. Always matches.
Value upToFiveDigits(GrammarParser& p) {
    const qint64 savedTesting = p._testing;
    ValueList digits;
    while (digits.size() < 5) {
        p._testing = p._cursor;
        Value digit = p._parse_DIGIT();
        if (!p.success) break;
        digits.push_back(std::move(digit));
    }
    p.success = true;
    p._testing = savedTesting;
    return digits;
}

} // namespace

// via_param *( COMMA via_param ): every hop of the value writes into the one record,
// so each field ends up holding what the last hop that set it gave.
Value GrammarParser::_parse_Via() {
    return rule([&] {
        Value v;
        if (_getState(transitions(14)) == 0) {
            v = [&]() -> Value {
                Sequence seq(*this);
                _parse_via_param();
                if (!success) return seq.fail();
                zeroOrMore(
                    [&]() -> Value {
                        Sequence hop(*this);
                        Value comma = _parse_COMMA();
                        if (!success) return hop.fail();
                        Value param = _parse_via_param();
                        if (!success) return hop.fail();
                        return ValueList{comma, param};
                    },
                    &expect(28));
                return _parsedData;
            }();
        } else {
            success = false;
        }
        failurePoint(expect(110));
        return v;
    });
}

// sent_protocol LWS sent_by *( SEMI via_params ): a parameter that does not parse
// ends the hop at the ";" before it.
Value GrammarParser::_parse_via_param() {
    return memoised(213, [&] {
        Value v;
        if (_getState(transitions(14)) == 0) {
            v = [&]() -> Value {
                Sequence seq(*this);
                Value protocol = _parse_sent_protocol();
                if (!success) return seq.fail();
                Value lws = _parse_LWS();
                if (!success) return seq.fail();
                Value sentBy = _parse_sent_by();
                if (!success) return seq.fail();
                Value params = zeroOrMore(
                    [&]() -> Value {
                        Sequence param(*this);
                        Value semi = _parse_SEMI();
                        if (!success) return param.fail();
                        Value value = _parse_via_params();
                        if (!success) return param.fail();
                        return ValueList{semi, value};
                    },
                    &expect(29));
                return ValueList{protocol, lws, sentBy, params};
            }();
        } else {
            success = false;
        }
        failurePoint(expect(110));
        return v;
    });
}

// via_ttl / via_maddr / via_received / via_branch / response_port / contact_extension.
// A known name whose value its own rule rejects falls through to the generic
// parameter, which still sets the branch for a parameter named branch.
Value GrammarParser::_parse_via_params() {
    return rule([&] {
        Value v = choice(transitions(80), [&](int alt) -> Value {
            switch (alt) {
            case 0:
                return _parse_via_ttl();
            case 1:
                return _parse_via_maddr();
            case 2:
                return _parse_via_received();
            case 3:
                return _parse_via_branch();
            case 4:
                return _parse_response_port();
            default:
                return _parse_contact_extension();
            }
        });
        failurePoint(expect(118));
        return v;
    });
}

// "ttl" EQUAL ttl: checked and dropped.
Value GrammarParser::_parse_via_ttl() {
    return rule([&] {
        nameEqualValue(*this, strings(70), [&] { return _parse_ttl(); });
        failurePoint(expect(119));
        return Value();
    });
}

// "maddr" EQUAL host: the host rules record the maddr host over the sent-by host.
Value GrammarParser::_parse_via_maddr() {
    return rule([&] {
        nameEqualValue(*this, strings(71), [&] { return _parse_host(); });
        failurePoint(expect(120));
        return Value();
    });
}

// "received" EQUAL ( IPv4address / IPv6address ): the address rules record the
// received address over the sent-by host. A bracketed address is not taken here.
Value GrammarParser::_parse_via_received() {
    return rule([&] {
        nameEqualValue(*this, strings(72), [&] {
            Value address = choice(transitions(81), [&](int alt) {
                return alt == 0 ? _parse_IPv4address() : _parse_IPv6address();
            });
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
        Value v = nameEqualValue(*this, strings(73), [&] { return _parse_token(); });
        if (success) _parsedData->branch = v.text();
        failurePoint(expect(122));
        return v;
    });
}

// "rport" EQUAL *5DIGIT: the "=" is required, the digits are not; the port a
// response should go back to is not kept.
Value GrammarParser::_parse_response_port() {
    return rule([&] {
        nameEqualValue(*this, strings(74), [&] {
            Value digits = upToFiveDigits(*this);
            failurePoint(expect(14));
            return digits;
        });
        failurePoint(expect(123));
        return Value();
    });
}

// protocol_name SLASH token SLASH transport; the version is not kept.
Value GrammarParser::_parse_sent_protocol() {
    return rule([&] {
        Value v;
        if (_getState(transitions(14)) == 0) {
            v = [&]() -> Value {
                Sequence seq(*this);
                Value name = _parse_protocol_name();
                if (!success) return seq.fail();
                Value slash = _parse_SLASH();
                if (!success) return seq.fail();
                Value version = _parse_token();
                if (!success) return seq.fail();
                Value slash2 = _parse_SLASH();
                if (!success) return seq.fail();
                Value transport = _parse_transport();
                if (!success) return seq.fail();
                return ValueList{name, slash, version, slash2, transport};
            }();
        } else {
            success = false;
        }
        failurePoint(expect(110));
        return v;
    });
}

// "SIP" / token. The literal wins as soon as it matches, so "SIPX" gives "SIP" and
// leaves the "X" to fail the "/" that must follow.
Value GrammarParser::_parse_protocol_name() {
    return rule([&] {
        Value v;
        if (_getState(transitions(14)) == 0) {
            v = choice(transitions(75),
                       [&](int alt) { return alt == 0 ? _matchString(strings(18), true) : _parse_token(); });
            if (success) _parsedData->protocol = v.text();
        } else {
            success = false;
        }
        failurePoint(expect(110));
        return v;
    });
}

// "UDP" / "TCP" / "TLS" / "SCTP" / other_transport: checked and dropped. WS and WSS
// are other transports.
Value GrammarParser::_parse_transport() {
    return rule([&] {
        if (_getState(transitions(14)) == 0) {
            choice(transitions(82), [&](int alt) -> Value {
                switch (alt) {
                case 0:
                    return _matchString(strings(78), true);
                case 1:
                    return _matchString(strings(76), true);
                case 2:
                    return _matchString(strings(77), true);
                case 3:
                    return _matchString(strings(75), true);
                default:
                    return _parse_other_transport();
                }
            });
        } else {
            success = false;
        }
        failurePoint(expect(124));
        return Value();
    });
}

// via_host [ COLON via_port ]
Value GrammarParser::_parse_sent_by() {
    return rule([&] {
        Value v = choice(transitions(83), [&](int) -> Value {
            Sequence seq(*this);
            Value host = _parse_via_host();
            if (!success) return seq.fail();
            Value port = optional(
                [&]() -> Value {
                    Sequence colonPort(*this);
                    Value colon = _parse_COLON();
                    if (!success) return colonPort.fail();
                    Value number = _parse_via_port();
                    if (!success) return colonPort.fail();
                    return ValueList{colon, number};
                },
                &expect(15));
            return ValueList{host, port};
        });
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
                Value host = choice(transitions(84), [&](int alt) -> Value {
                    switch (alt) {
                    case 0:
                        return _parse_IPv4address();
                    case 1:
                        return _parse_IPv6reference();
                    default:
                        return _parse_hostname();
                    }
                });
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
