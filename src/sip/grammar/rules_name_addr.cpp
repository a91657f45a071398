// Name-address headers (From, To, Refer-To, Contact, Route, Record-Route) and the
// generic parameters that most header rules share. The address rules leave the
// URI, display name and parameters in the parse record; the header rules build a
// NameAddrHeader from them.
#include "sip/exceptions.h"
#include "sip/grammar/grammar_parser.h"
#include "sip/grammar/name_addr_header.h"

namespace calvoro::sip {

using namespace grammar;

namespace {

bool isLetter(int ch, char upper) {
    return ch == upper || ch == (upper | 0x20);
}

// addr_spec / name_addr: a bare URI keeps no parameters of its own, so what follows
// it belongs to the header; a URI in angle brackets keeps its own.
Value address(GrammarParser& p) {
    Value v = p.choice(transitions(59),
                       [&](int alt) { return alt == 0 ? p._parse_addr_spec() : p._parse_name_addr(); });
    p.failurePoint(expect(79));
    return v;
}

// *( separator element ): a separator that no element follows is left unread.
template <class Separator, class Element>
Value listTail(GrammarParser& p, Separator&& separator, Element&& element, const ExpectList& names) {
    return p.zeroOrMore(
        [&]() -> Value {
            GrammarParser::Sequence seq(p);
            Value sep = separator();
            if (!p.success) return seq.fail();
            Value item = element();
            if (!p.success) return seq.fail();
            return ValueList{sep, item};
        },
        &names);
}

template <class Element> Value semiList(GrammarParser& p, Element&& element) {
    return listTail(
        p, [&] { return p._parse_SEMI(); }, element, expect(29));
}

template <class Element> Value commaList(GrammarParser& p, Element&& element) {
    return listTail(
        p, [&] { return p._parse_COMMA(); }, element, expect(28));
}

// The header that the record describes; none when there is no URI (its rule matched
// but could not build it).
std::shared_ptr<NameAddrHeader> buildHeader(const ParsedData& data) {
    try {
        return NameAddrHeader::make(data.uri, data.display_name, data.params ? &*data.params : nullptr);
    } catch (const AssertionError&) {
        return nullptr;
    }
}

// From and To: the tag goes last unless the parameters already named it.
Value headerWithTag(const ParsedData& data) {
    const std::optional<QString> tag = data.tag;
    auto header = buildHeader(data);
    if (!header) return qint64(-1);
    if (tag) header->setParam(QStringLiteral("tag"), *tag);
    return header;
}

Value headerOrFailure(const ParsedData& data) {
    auto header = buildHeader(data);
    if (!header) return qint64(-1);
    return header;
}

// One value of a list header: its header object next to its own text. The fields
// are emptied only once the header is built, so that the next value starts clean.
void appendListValue(ParsedData& data, const QString& raw) {
    auto header = buildHeader(data);
    if (header) {
        data.uri.reset();
        data.display_name.reset();
        data.params.reset();
    }
    ValueMap entry;
    entry.insert(QStringLiteral("raw"), raw);
    entry.insert(QStringLiteral("parsed"), Value(header));
    data.header_values.push_back(Value(std::move(entry)));
}

// The list of values, or -1 as soon as one of them has no header.
Value listResult(const ParsedData& data) {
    for (const Value& entry : data.header_values)
        if (entry.map().get(QStringLiteral("parsed"))->isNone()) return qint64(-1);
    return ValueList(data.header_values);
}

} // namespace

// ---- name-address values ----

// display_name? LAQUOT SIP_URI RAQUOT
Value GrammarParser::_parse_name_addr() {
    return memoised(125, [&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            Value name = optional([&] { return _parse_display_name(); }, &expect(80));
            Value open = _parse_LAQUOT();
            if (!success) return seq.fail();
            Value uri = _parse_SIP_URI();
            if (!success) return seq.fail();
            Value close = _parse_RAQUOT();
            if (!success) return seq.fail();
            return ValueList{name, open, uri, close};
        }();
        failurePoint(expect(27));
        return v;
    });
}

// *LWS ( token *(LWS token) / quoted_string_clean ) *LWS. Unquoted words come back
// joined by one space each, however they were separated.
Value GrammarParser::_parse_display_name() {
    return memoised(127, [&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            zeroOrMore([&] { return _parse_LWS(); });
            Value name = choice(transitions(60), [&](int alt) -> Value {
                if (alt == 1) return _parse_quoted_string_clean();
                Sequence words(*this);
                Value first = _parse_token();
                if (!success) return words.fail();
                QString joined = first.text();
                zeroOrMore(
                    [&]() -> Value {
                        if (_getState(transitions(7)) != 0 && _ch != -1) {
                            success = false;
                            return {};
                        }
                        Sequence pair(*this);
                        _parse_LWS();
                        if (!success) return pair.fail();
                        Value word = _parse_token();
                        if (!success) return pair.fail();
                        joined += QLatin1Char(' ') + word.text();
                        return word;
                    },
                    &expect(3));
                return joined;
            });
            failurePoint(expect(80));
            if (!success) return seq.fail();
            zeroOrMore([&] { return _parse_LWS(); });
            _parsedData->display_name = name.text();
            return name;
        }();
        failurePoint(expect(80));
        return v;
    });
}

// token ( EQUAL gen_value )?, stored under the lower-cased name; a parameter without
// a value is stored as null. A "branch" parameter also sets the branch field.
Value GrammarParser::_parse_generic_param() {
    return memoised(134, [&] {
        Value v;
        if (_getState(transitions(14)) == 0) {
            v = [&]() -> Value {
                Sequence seq(*this);
                Value name = _parse_token();
                if (!success) return seq.fail();
                Value value = optional(
                    [&]() -> Value {
                        Sequence pair(*this);
                        _parse_EQUAL();
                        if (!success) return pair.fail();
                        Value text = _parse_gen_value();
                        if (!success) return pair.fail();
                        return text;
                    },
                    &expect(23));
                const QString key = name.text().toLower();
                if (key == QLatin1String("branch"))
                    _parsedData->branch =
                        value.isNone() ? std::nullopt : std::optional<QString>(value.text());
                _parsedData->paramsMap().insert(key, value);
                return {};
            }();
        } else {
            success = false;
        }
        failurePoint(expect(17));
        return v;
    });
}

// token / host / quoted_string, as written: a host keeps its brackets, a quoted
// string its quotes and escapes.
Value GrammarParser::_parse_gen_value() {
    return rule([&] {
        Value v = single([&]() -> Value {
            choice(transitions(62), [&](int alt) -> Value {
                switch (alt) {
                case 0:
                    return _parse_token();
                case 1:
                    return _parse_host();
                default:
                    return _parse_quoted_string();
                }
            });
            return success ? Value(_text()) : Value();
        });
        failurePoint(unnamedExpectation());
        return v;
    });
}

// "tag" EQUAL token, the name in any case.
Value GrammarParser::_parse_tag_param() {
    return memoised(169, [&] {
        Value v;
        if (isLetter(_ch, 'T')) {
            v = [&]() -> Value {
                Sequence seq(*this);
                _matchString(strings(44), true);
                if (!success) return seq.fail();
                _parse_EQUAL();
                if (!success) return seq.fail();
                Value tag = _parse_token();
                if (!success) return seq.fail();
                _parsedData->tag = tag.text();
                return {};
            }();
        } else {
            success = false;
        }
        failurePoint(expect(96));
        return v;
    });
}

// tag_param / generic_param
Value GrammarParser::_parse_from_param() {
    return rule([&] {
        Value v;
        if (_getState(transitions(14)) == 0)
            v = choice(transitions(69),
                       [&](int alt) { return alt == 0 ? _parse_tag_param() : _parse_generic_param(); });
        else
            success = false;
        failurePoint(expect(95));
        return v;
    });
}

// tag_param / generic_param
Value GrammarParser::_parse_to_param() {
    return rule([&] {
        Value v = choice(transitions(69),
                         [&](int alt) { return alt == 0 ? _parse_tag_param() : _parse_generic_param(); });
        failurePoint(expect(95));
        return v;
    });
}

// ( addr_spec / name_addr ) *( SEMI from_param )
Value GrammarParser::_parse_From() {
    return rule([&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            address(*this);
            if (!success) return seq.fail();
            semiList(*this, [&] { return _parse_from_param(); });
            return headerWithTag(*_parsedData);
        }();
        failurePoint(expect(79));
        return v;
    });
}

// ( addr_spec / name_addr ) *( SEMI to_param )
Value GrammarParser::_parse_To() {
    return rule([&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            address(*this);
            if (!success) return seq.fail();
            semiList(*this, [&] { return _parse_to_param(); });
            return headerWithTag(*_parsedData);
        }();
        failurePoint(expect(79));
        return v;
    });
}

// ( addr_spec / name_addr ) *( SEMI generic_param )
Value GrammarParser::_parse_Refer_To() {
    return rule([&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            address(*this);
            if (!success) return seq.fail();
            semiList(*this, [&] { return _parse_generic_param(); });
            return headerOrFailure(*_parsedData);
        }();
        failurePoint(expect(79));
        return v;
    });
}

// *display_name LAQUOT SIP_URI RAQUOT *( SEMI generic_param ): of several display
// names the last one counts.
Value GrammarParser::_parse_Name_Addr_Header() {
    return rule([&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            zeroOrMore([&] { return _parse_display_name(); }, &expect(80));
            _parse_LAQUOT();
            if (!success) return seq.fail();
            _parse_SIP_URI();
            if (!success) return seq.fail();
            _parse_RAQUOT();
            if (!success) return seq.fail();
            semiList(*this, [&] { return _parse_generic_param(); });
            return headerOrFailure(*_parsedData);
        }();
        failurePoint(expect(27));
        return v;
    });
}

Value GrammarParser::_parse_contact_extension() {
    return rule([&] {
        Value v;
        if (_getState(transitions(14)) == 0)
            v = _parse_generic_param();
        else
            success = false;
        failurePoint(expect(17));
        return v;
    });
}

// 1*DIGIT as an integer. A number beyond 64 signed bits does not match, so that a
// parameter carrying one is kept as the text it was.
Value GrammarParser::_parse_delta_seconds() {
    return memoised(132, [&] {
        Value v;
        if (_ch >= 0x30 && _ch <= 0x39) {
            v = [&]() -> Value {
                Sequence seq(*this);
                oneOrMore([&] { return _parse_DIGIT(); });
                if (!success) return seq.fail();
                const std::optional<qint64> number = parseInt64(_text());
                if (!number) return seq.fail();
                return *number;
            }();
        } else {
            success = false;
        }
        failurePoint(expect(1));
        return v;
    });
}

// ---- Contact, Route and Record-Route ----

// STAR / contact_param *( COMMA contact_param ): "*" gives the empty list.
Value GrammarParser::_parse_Contact() {
    return rule([&] {
        Value v = _parse_STAR();
        if (!success) {
            v = [&]() -> Value {
                Sequence seq(*this);
                Value first = _parse_contact_param();
                if (!success) return seq.fail();
                Value rest = commaList(*this, [&] { return _parse_contact_param(); });
                return ValueList{first, rest};
            }();
            failurePoint(expect(79));
        }
        if (success) v = listResult(*_parsedData);
        failurePoint(expect(78));
        return v;
    });
}

// ( addr_spec / name_addr ) *( SEMI contact_params ), recorded as one list value.
Value GrammarParser::_parse_contact_param() {
    return memoised(124, [&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            Value addr = address(*this);
            if (!success) return seq.fail();
            Value params = semiList(*this, [&] { return _parse_contact_params(); });
            appendListValue(*_parsedData, _text());
            return ValueList{addr, params};
        }();
        failurePoint(expect(79));
        return v;
    });
}

// c_p_q / c_p_expires / contact_extension
Value GrammarParser::_parse_contact_params() {
    return rule([&] {
        Value v = choice(transitions(61), [&](int alt) -> Value {
            switch (alt) {
            case 0:
                return _parse_c_p_q();
            case 1:
                return _parse_c_p_expires();
            default:
                return _parse_contact_extension();
            }
        });
        failurePoint(expect(81));
        return v;
    });
}

// "q" EQUAL qvalue, the "q" in lower case only; stored as a number.
Value GrammarParser::_parse_c_p_q() {
    return rule([&] {
        Value v;
        if (_ch == 0x71) {
            v = [&]() -> Value {
                Sequence seq(*this);
                _matchChar(0x71, ascii(0x71));
                if (!success) return seq.fail();
                _parse_EQUAL();
                if (!success) return seq.fail();
                Value q = _parse_qvalue();
                if (!success) return seq.fail();
                _parsedData->paramsMap().insert(QStringLiteral("q"), q);
                return {};
            }();
        } else {
            success = false;
        }
        failurePoint(expect(82));
        return v;
    });
}

// "expires" EQUAL delta_seconds, the name in any case; stored as an integer.
Value GrammarParser::_parse_c_p_expires() {
    return rule([&] {
        Value v;
        if (isLetter(_ch, 'E')) {
            v = [&]() -> Value {
                Sequence seq(*this);
                _matchString(strings(28), true);
                if (!success) return seq.fail();
                _parse_EQUAL();
                if (!success) return seq.fail();
                Value seconds = _parse_delta_seconds();
                if (!success) return seq.fail();
                _parsedData->paramsMap().insert(QStringLiteral("expires"), seconds);
                return {};
            }();
        } else {
            success = false;
        }
        failurePoint(expect(83));
        return v;
    });
}

// "0" [ "." [DIGIT] [DIGIT] [DIGIT] ] as a real number: only values below 1 match.
Value GrammarParser::_parse_qvalue() {
    return rule([&] {
        Value v;
        if (_ch == 0x30) {
            v = [&]() -> Value {
                Sequence seq(*this);
                _matchChar(0x30, ascii(0x30));
                if (!success) return seq.fail();
                optional(
                    [&]() -> Value {
                        Sequence fraction(*this);
                        _matchChar(0x2E, ascii(0x2E));
                        if (!success) return fraction.fail();
                        for (int i = 0; i < 3; ++i)
                            optional([&] { return _parse_DIGIT(); });
                        return {};
                    },
                    &expect(85));
                QString text = _text();
                if (text.endsWith(QLatin1Char('.'))) text += QLatin1Char('0');
                return text.toDouble();
            }();
        } else {
            success = false;
        }
        failurePoint(expect(84));
        return v;
    });
}

// rec_route *( COMMA rec_route )
Value GrammarParser::_parse_Record_Route() {
    return rule([&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            _parse_rec_route();
            if (!success) return seq.fail();
            commaList(*this, [&] { return _parse_rec_route(); });
            return listResult(*_parsedData);
        }();
        failurePoint(expect(27));
        return v;
    });
}

// name_addr *( SEMI rr_param ), recorded as one list value: a bare URI is no
// Record-Route value.
Value GrammarParser::_parse_rec_route() {
    return memoised(194, [&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            Value addr = _parse_name_addr();
            if (!success) return seq.fail();
            Value params = semiList(*this, [&] { return _parse_rr_param(); });
            appendListValue(*_parsedData, _text());
            return ValueList{addr, params};
        }();
        failurePoint(expect(27));
        return v;
    });
}

Value GrammarParser::_parse_rr_param() {
    return memoised(195, [&] {
        Value v;
        if (_getState(transitions(14)) == 0)
            v = _parse_generic_param();
        else
            success = false;
        failurePoint(expect(17));
        return v;
    });
}

// route_param *( COMMA route_param ); builds no header objects.
Value GrammarParser::_parse_Route() {
    return rule([&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            Value first = _parse_route_param();
            if (!success) return seq.fail();
            Value rest = commaList(*this, [&] { return _parse_route_param(); });
            return ValueList{first, rest};
        }();
        failurePoint(expect(27));
        return v;
    });
}

// name_addr *( SEMI rr_param )
Value GrammarParser::_parse_route_param() {
    return memoised(201, [&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            Value addr = _parse_name_addr();
            if (!success) return seq.fail();
            Value params = semiList(*this, [&] { return _parse_rr_param(); });
            return ValueList{addr, params};
        }();
        failurePoint(expect(27));
        return v;
    });
}

} // namespace calvoro::sip
