// The host part of SIP addresses: domain names, dotted IPv4 addresses, bracketed
// IPv6 references and, as a last resort, a run of token characters.
#include "base/text.h"
#include "sip/grammar/grammar_parser.h"

#include <array>
#include <string_view>

namespace calvoro::sip {

using namespace grammar;
using P = GrammarParser;

namespace {

// The value of every host rule: what its action has just stored, kind first.
Value hostDescription(const ParsedData& data) {
    ValueMap description;
    description.insert(QStringLiteral("host_type"), Value(data.host_type));
    description.insert(QStringLiteral("host"), Value(data.host));
    return Value(std::move(description));
}

// The value of the host rules: the description, or, where lists are dropped (no
// rule reads the value there but maddr_param, which takes the host from either),
// the host alone, which costs no map.
Value hostValue(const GrammarParser& p) {
    return p.keepLists() ? hostDescription(*p._parsedData) : Value(p._parsedData->host);
}

// The entry test of a rule that goes on at the end of the input although the class
// its one-state table is named for (ALPHA, HEXDIG, alphanum) does not: there the
// body runs and fails at its first element.
template <class F> Value entryTest(GrammarParser& p, const DecisionTable& table, F&& body) {
    if (p._ch == -1) return body();
    return p.choice(table, [&](int) { return body(); });
}

// The further characters of a label: ( "-" / alphanum / "_" )*
Value labelCharacters(GrammarParser& p) {
    const auto element = [&] {
        return p.choiceOf(transitions(kTable_domainlabel_char), p.character(0x2D), &P::_parse_alphanum,
                          p.character(0x5F));
    };
    if (p.keepLists()) return p.zeroOrMore(element, &expect(kExpect_label_char));
    // The run as zeroOrMore would step through it, the usual bytes without values: "-"
    // and "_" are bare characters, a letter or digit is alphanum alone.
    static const auto steps = [] {
        struct {
            GrammarParser::ByteSet bare{}, alphanum{};
        } s;
        for (int b = 0; b < 256; ++b) {
            const int alt = GrammarParser::firstAlternativeAt(transitions(kTable_domainlabel_char), b);
            s.bare[std::size_t(b)] = (alt == 0 && b == 0x2D) || (alt == 2 && b == 0x5F);
            s.alphanum[std::size_t(b)] = alt == 1;
        }
        const auto alone = GrammarParser::bytesMatchedAlone([](GrammarParser& q) { q._parse_alphanum(); }, 1);
        for (int b = 0; b < 256; ++b)
            s.alphanum[std::size_t(b)] = s.alphanum[std::size_t(b)] && alone[std::size_t(b)];
        return s;
    }();
    const qint64 savedTesting = p._testing;
    for (;;) {
        p._testing = p._cursor;
        if (p._ch >= 0) {
            if (steps.bare[std::size_t(p._ch)]) {
                p._advance();
                p.success = true;
                continue;
            }
            if (steps.alphanum[std::size_t(p._ch)] && p.matchByteChain<ChainRule{9, true}>()) continue;
        }
        element();
        p.failurePoint(expect(kExpect_label_char));
        if (!p.success) break;
    }
    p.success = true;
    p._testing = savedTesting;
    return GrammarParser::droppedList();
}

// The fifteen forms of an IPv6 address, in the order they are tried: "h" is h16,
// "l" ls32, ":" and "::" the literals, "(:h)" an optional group.
constexpr std::array<std::string_view, 15> kIPv6Forms{
    "h:h:h:h:h:h:l",               // 1: eight groups, no compression
    "::h:h:h:h:h:l",               // 2
    "::h:h:h:h:l",                 // 3
    "::h:h:h:l",                   // 4
    "::h:h:l",                     // 5
    "::h:l",                       // 6
    "::l",                         // 7
    "::h",                         // 8
    "h::h:h:h:h:l",                // 9
    "h(:h)::h:h:h:l",              // 10
    "h(:h)(:h)::h:h:l",            // 11
    "h(:h)(:h)(:h)::h:l",          // 12
    "h(:h)(:h)(:h)(:h)::l",        // 13
    "h(:h)(:h)(:h)(:h)(:h)::h",    // 14
    "h(:h)(:h)(:h)(:h)(:h)(:h)::", // 15
};

// (":" h16)? inside a form: a group that does not match gives its input back, and
// the form goes on without it.
void optionalGroup(GrammarParser& p) {
    p.optional(
        [&] { return p.when(p._ch == 0x3A, [&] { return p.sequence(p.character(0x3A), &P::_parse_h16); }); },
        &expect(kExpect_COLON));
}

// One form as a sequence; on the first element that fails the cursor goes back to
// the start of the address.
Value ipv6Form(GrammarParser& p, std::string_view elements) {
    GrammarParser::Sequence seq(p);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        switch (elements[i]) {
        case 'h':
            p._parse_h16();
            break;
        case 'l':
            p._parse_ls32();
            break;
        case '(':
            optionalGroup(p);
            i += 3; // past ":h)"
            break;
        default: // ':'
            if (i + 1 < elements.size() && elements[i + 1] == ':') {
                p._matchString(strings(kLiteral_double_colon), false);
                ++i;
            } else {
                p._matchChar(0x3A, ascii(0x3A));
            }
            break;
        }
        if (!p.success) return seq.fail();
    }
    return {};
}

} // namespace

// ---- the IPv6 reference rules over plain bytes ----
//
// The same ordered choices as the rules above (the tables decide which alternatives
// each byte tries, the fifteen forms come from kIPv6Forms), without values, memo or
// record: where IPv6reference would end, for the one-pass URI.

namespace {

class Ipv6Scan {
public:
    Ipv6Scan(const char* begin, const char* end) : _c(begin), _end(end) {}
    const char* at() const { return _c; }

    int byte() const { return _c < _end ? int(std::uint8_t(*_c)) : -1; }
    const std::vector<int>& alternatives(int table) const {
        const DecisionTable& t = transitions(table);
        return t.alternativesFor(GrammarParser::stateOf(t, byte()));
    }
    static const GrammarParser::ByteSet& hex() {
        static const GrammarParser::ByteSet set =
            GrammarParser::mappedBytes(transitions(kTable_HEXDIG), 0x30, 0x66, mapping(kMapping_HEXDIG));
        return set;
    }
    bool isHex() const { return byte() >= 0 && hex()[std::size_t(byte())]; }
    bool isDigit() const { return byte() >= '0' && byte() <= '9'; }
    bool take(char c) {
        if (byte() != std::uint8_t(c)) return false;
        ++_c;
        return true;
    }
    bool range(char low, char high) {
        if (byte() < std::uint8_t(low) || byte() > std::uint8_t(high)) return false;
        ++_c;
        return true;
    }

    // Every element restores the position when it fails.
    bool h16() {
        if (!isHex()) return false;
        for (int i = 0; i < 4 && isHex(); ++i)
            ++_c;
        return true;
    }
    bool decOctet() {
        const char* start = _c;
        for (int alt : alternatives(kTable_dec_octet)) {
            _c = start;
            bool ok = false;
            switch (alt) {
            case 0:
                ok = take('2') && take('5') && range('0', '5');
                break;
            case 1:
                ok = take('2') && range('0', '4') && range('0', '9');
                break;
            case 2:
                ok = take('1') && range('0', '9') && range('0', '9');
                break;
            case 4:
                ok = range('0', '9');
                break;
            default:
                ok = range('1', '9') && range('0', '9');
                break;
            }
            if (ok) return true;
        }
        _c = start;
        return false;
    }
    bool ipv4() {
        const char* start = _c;
        if (!(byte() >= 0 && byte() <= '9')) return false;
        if (decOctet() && take('.') && decOctet() && take('.') && decOctet() && take('.') && decOctet())
            return true;
        _c = start;
        return false;
    }
    bool ls32() {
        const char* start = _c;
        for (int alt : alternatives(kTable_ls32)) {
            _c = start;
            if (alt == 1 ? ipv4() : (isHex() && h16() && take(':') && h16())) return true;
        }
        _c = start;
        return false;
    }
    bool form(std::string_view elements) {
        const char* start = _c;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            bool ok = true;
            switch (elements[i]) {
            case 'h':
                ok = h16();
                break;
            case 'l':
                ok = ls32();
                break;
            case '(': {
                const char* group = _c;
                if (!(take(':') && h16())) _c = group;
                i += 3;
                break;
            }
            default:
                if (i + 1 < elements.size() && elements[i + 1] == ':') {
                    ok = take(':') && take(':');
                    ++i;
                } else {
                    ok = take(':');
                }
                break;
            }
            if (!ok) {
                _c = start;
                return false;
            }
        }
        return true;
    }
    bool ipv6() {
        if (alternatives(kTable_IPv6address_body).empty()) return false;
        for (int f : alternatives(kTable_IPv6address_forms))
            if (form(kIPv6Forms[std::size_t(f)])) return true;
        return false;
    }

private:
    const char* _c;
    const char* _end;
};

} // namespace

const char* GrammarParser::ipv6ReferenceEnd(const char* begin, const char* end) {
    Ipv6Scan scan(begin, end);
    if (!(scan.take('[') && scan.ipv6() && scan.take(']'))) return nullptr;
    return scan.at();
}

// hostname / IPv4address / IPv6reference / hosttoken. A text that begins with a
// digit is tried as a domain name first: "1.2.3.4" only becomes an address because
// its last label is no top label.
Value GrammarParser::_parse_host() {
    return memoised(kMemo_host, [&] {
        Value v = choice(transitions(kTable_host_body), [&](int) {
            return choiceOf(transitions(kTable_host_choice), &P::_parse_hostname, &P::_parse_IPv4address,
                            &P::_parse_IPv6reference, &P::_parse_hosttoken);
        });
        failurePoint(unnamedExpectation());
        return v;
    });
}

// ( domainlabel "." )* toplabel "."?
Value GrammarParser::_parse_hostname() {
    return memoised(kMemo_hostname, [&] {
        Value v = entryTest(*this, transitions(kTable_alphanum), [&]() -> Value {
            Sequence seq(*this);
            qint64 lastPairStart = -1;
            skipZeroOrMore(
                [&] {
                    return entryTest(*this, transitions(kTable_alphanum), [&] {
                        const qint64 pairStart = _cursor;
                        Value pair = sequence(&P::_parse_domainlabel, character(0x2E));
                        if (success) lastPairStart = pairStart;
                        return pair;
                    });
                },
                &expect(kExpect_alphanum));
            _parse_toplabel();
            // The repetition takes every label and dot it meets, so a name written
            // with its final dot ("example.com.") has used its top label up as a
            // pair. When no label follows that dot, give the last pair back and read
            // it as the top label and the final dot.
            if (!success && lastPairStart >= 0 && _getState(transitions(kTable_alphanum)) != 0) {
                _seek(lastPairStart);
                _parse_toplabel();
            }
            if (!success) return seq.fail();
            optional([&] { return _matchChar(0x2E, ascii(0x2E)); });
            _parsedData->host = lowerCased(_text());
            _parsedData->host_type = QStringLiteral("domain");
            return hostValue(*this);
        });
        failurePoint(expect(kExpect_ALPHA));
        return v;
    });
}

// alphanum ( "-" / alphanum / "_" )*
Value GrammarParser::_parse_domainlabel() {
    return rule([&] {
        Value v = entryTest(*this, transitions(kTable_alphanum), [&] {
            return sequence(&P::_parse_alphanum, [&] { return labelCharacters(*this); });
        });
        failurePoint(expect(kExpect_alphanum));
        return v;
    });
}

// ALPHA ( "-" / alphanum / "_" )*
Value GrammarParser::_parse_toplabel() {
    return rule([&] {
        Value v = entryTest(*this, transitions(kTable_ALPHA), [&] {
            return sequence(&P::_parse_ALPHA, [&] { return labelCharacters(*this); });
        });
        failurePoint(expect(kExpect_ALPHA));
        return v;
    });
}

// dec_octet "." dec_octet "." dec_octet "." dec_octet
Value GrammarParser::_parse_IPv4address() {
    return memoised(kMemo_IPv4address, [&] {
        // The digits and every byte below them go on; the octet's own choice sorts them.
        Value v = when(_ch >= 0 && _ch <= 0x39, [&]() -> Value {
            Sequence seq(*this);
            const auto octet = &P::_parse_dec_octet;
            const auto dot = character(0x2E);
            if (!seq.match(octet, dot, octet, dot, octet, dot, octet)) return seq.fail();
            _parsedData->host = _text();
            _parsedData->host_type = QStringLiteral("IPv4");
            return hostValue(*this);
        });
        failurePoint(unnamedExpectation());
        return v;
    });
}

// "25" 0x30-0x35 / "2" 0x30-0x34 DIGIT / "1" DIGIT DIGIT / 0x31-0x39 DIGIT / DIGIT.
// The first alternative that matches wins: of "256" the octet is "25", and "0" is
// the only octet with a leading zero.
Value GrammarParser::_parse_dec_octet() {
    return memoised(kMemo_dec_octet, [&] {
        Value v = choice(transitions(kTable_dec_octet), [&](int alt) -> Value {
            const auto digit = &P::_parse_DIGIT;
            switch (alt) {
            case 0:
                return sequence(literal(strings(kLiteral_25), false), range(0x30, 0x35));
            case 1:
                return sequence(character(0x32), range(0x30, 0x34), digit);
            case 2:
                return sequence(character(0x31), digit, digit);
            case 4:
                return _parse_DIGIT();
            default:
                return sequence(range(0x31, 0x39), digit);
            }
        });
        failurePoint(unnamedExpectation());
        return v;
    });
}

// token_nodot: the fallback for what is neither a domain name nor an IPv4
// address. It keeps the case as written and stops at the first ".".
Value GrammarParser::_parse_hosttoken() {
    return rule([&] {
        Value v = choice(transitions(kTable_token_nodot_body), [&](int) {
            return single([&]() -> Value {
                _parse_token_nodot();
                if (!success) return {};
                _parsedData->host = _text();
                _parsedData->host_type = QStringLiteral("domain");
                return hostValue(*this);
            });
        });
        failurePoint(expect(kExpect_token_nodot));
        return v;
    });
}

// ---- IPv6 ----

// HEXDIG HEXDIG? HEXDIG? HEXDIG?; a fifth digit is left for what follows.
Value GrammarParser::_parse_h16() {
    return memoised(kMemo_h16, [&] {
        return token(kToken_h16, [&] {
            Value v = entryTest(*this, transitions(kTable_HEXDIG), [&] {
                const auto maybeDigit = [&] { return optional(&P::_parse_HEXDIG); };
                return sequence(&P::_parse_HEXDIG, maybeDigit, maybeDigit, maybeDigit);
            });
            failurePoint(expect(kExpect_h16));
            return v;
        });
    });
}

// h16 ":" h16 / IPv4address. The pair is tried first: of "1.2.3.4" h16 takes "1",
// ":" fails on "." and the address takes the whole quad.
Value GrammarParser::_parse_ls32() {
    return memoised(kMemo_ls32, [&] {
        Value v = choice(transitions(kTable_ls32), [&](int alt) -> Value {
            if (alt == 1) return _parse_IPv4address();
            Value pair = entryTest(*this, transitions(kTable_HEXDIG),
                                   [&] { return sequence(&P::_parse_h16, character(0x3A), &P::_parse_h16); });
            failurePoint(expect(kExpect_h16));
            return pair;
        });
        failurePoint(unnamedExpectation());
        return v;
    });
}

// An ordered choice of the fifteen forms; the first that matches wins, even where a
// later one would match more ("1::2:3:4:5:6:7:8" stops before ":8").
Value GrammarParser::_parse_IPv6address() {
    return memoised(kMemo_IPv6address, [&] {
        Value v = choice(transitions(kTable_IPv6address_body), [&](int) {
            return single([&]() -> Value {
                choice(transitions(kTable_IPv6address_forms),
                       [&](int form) { return ipv6Form(*this, kIPv6Forms[std::size_t(form)]); });
                if (!success) return {};
                _parsedData->setHost(_text());
                _parsedData->host_type = QStringLiteral("IPv6");
                return hostValue(*this);
            });
        });
        failurePoint(expect(kExpect_IPv6address));
        return v;
    });
}

// "[" IPv6address "]"; the host stored keeps its brackets.
Value GrammarParser::_parse_IPv6reference() {
    return memoised(kMemo_IPv6reference, [&] {
        Value v = when(_ch == 0x5B, [&]() -> Value {
            Sequence seq(*this);
            if (!seq.match(character(0x5B), &P::_parse_IPv6address, character(0x5D))) return seq.fail();
            _parsedData->setHost(_text());
            _parsedData->host_type = QStringLiteral("IPv6");
            return hostValue(*this);
        });
        failurePoint(expect(kExpect_IPv6reference));
        return v;
    });
}

} // namespace calvoro::sip
