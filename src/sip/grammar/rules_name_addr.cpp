// Name-address headers (From, To, Refer-To, Contact, Route, Record-Route) and the
// generic parameters that most header rules share. The address rules leave the
// URI, display name and parameters in the parse record; the header rules build a
// NameAddrHeader from them.
#include "base/errors.h"
#include "base/text.h"
#include "sip/grammar/grammar_parser.h"
#include "sip/grammar/name_addr_header.h"
#include "sip/grammar/start_sets.h"

#include <array>
#include <cstring>

namespace calvoro::sip {

using namespace grammar;
using P = GrammarParser;

namespace {

// addr_spec / name_addr: a bare URI keeps no parameters of its own, so what follows
// it belongs to the header; a URI in angle brackets keeps its own.
Value address(GrammarParser& p) {
    Value v = p.choiceOf(transitions(kTable_address), &P::_parse_addr_spec, &P::_parse_name_addr);
    p.failurePoint(expect(kExpect_address));
    return v;
}

// ( addr_spec / name_addr ) *( SEMI param ), the shape of From, To and Refer-To: the
// header that `result` builds from the record.
template <class Param, class Result>
CALVORO_GRAMMAR_INLINE Value addressWithParams(GrammarParser& p, GrammarParser::ParamKind kind, Param param,
                                               Result result) {
    return p.listsDropped([&]() -> Value {
        GrammarParser::Sequence seq(p);
        address(p);
        if (!p.success) return seq.fail();
        if (p._fastPaths) p._takeCommonParams(kind);
        p.skipListTail(&P::_parse_SEMI, param, &expect(kExpect_SEMI));
        return result(*p._parsedData);
    });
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
    if (!header) return Value::unbuilt();
    if (tag) header->setParam(QStringLiteral("tag"), *tag);
    return header;
}

Value headerOrFailure(const ParsedData& data) {
    auto header = buildHeader(data);
    if (!header) return Value::unbuilt();
    return header;
}

// One value of a list header: its header object next to its own text. The fields
// are emptied only once the header is built, so that the next value starts clean.
// A run that keeps its list values aside (GrammarParser::_listValuesAside) builds
// no maps for them.
void appendListValue(GrammarParser& p, const QString& raw) {
    ParsedData& data = *p._parsedData;
    // As buildHeader() makes it, but the URI, which the record gives up anyway, moves
    // into the header instead of being shared and then dropped.
    std::shared_ptr<NameAddrHeader> header;
    if (data.uri) {
        header = NameAddrHeader::make(std::move(data.uri), data.display_name,
                                      data.params ? &*data.params : nullptr);
        data.uri.reset();
        data.display_name.reset();
        data.params.reset();
    }
    if (p._listValuesAside) {
        p._listValues.push_back(GrammarParser::ListValue{raw, std::move(header)});
        return;
    }
    ValueMap entry;
    entry.insert(QStringLiteral("raw"), raw);
    entry.insert(QStringLiteral("parsed"), Value(header));
    data.header_values.push_back(Value(std::move(entry)));
}

// The list of values, or Value::unbuilt() as soon as one of them has no header.
Value listResult(const GrammarParser& p) {
    if (p._listValuesAside) {
        for (const auto& value : p._listValues)
            if (!value.header) return Value::unbuilt();
        return GrammarParser::droppedList();
    }
    const ParsedData& data = *p._parsedData;
    for (const Value& entry : data.header_values)
        if (entry.map().get(QStringLiteral("parsed"))->isNone()) return Value::unbuilt();
    return ValueList(data.header_values);
}

// ---- the common parameter tails in one pass ----
//
// A header's *( SEMI param ) with no white space around the separators and values
// that are tokens or plain quoted strings: takeCommonParams() reads each such
// parameter as the rules would and records it as they would, and leaves the rest of
// the tail, from the first parameter it does not take, to the rules.

constexpr std::uint8_t kToken = 1;  // token characters
constexpr std::uint8_t kQuoted = 2; // what a quoted string holds without escapes

struct ParamTables {
    std::array<std::uint8_t, 256> classes{};
    // Per first byte: 0 a generic parameter alone, 1 a rule of its own first (tag,
    // expires), 2 a rule the pass does not take (q).
    std::array<std::uint8_t, 256> toParam{}, contactParam{};
    bool usable = true; // the decision tables choose as this pass assumes
};

const ParamTables& paramTables() {
    static const ParamTables tables = [] {
        ParamTables t;
        const auto token = start_sets::byteTable(start_sets::tokenChars());
        for (int b = 0; b < 256; ++b) {
            if (token[std::size_t(b)]) t.classes[std::size_t(b)] |= kToken;
            if ((b >= 0x20 && b <= 0x7E && b != '"' && b != '\\') || b == '\t')
                t.classes[std::size_t(b)] |= kQuoted;
        }
        const auto first = [](int table, int b) {
            return GrammarParser::firstAlternativeAt(transitions(table), b);
        };
        for (int b = 0; b < 256; ++b) {
            if (!(t.classes[std::size_t(b)] & kToken)) continue;
            t.usable = t.usable && first(kTable_gen_value, b) == 0;
            const std::vector<int>& to =
                transitions(kTable_to_param)
                    .alternativesFor(GrammarParser::stateOf(transitions(kTable_to_param), b));
            t.toParam[std::size_t(b)] = to == std::vector<int>{1} ? 0 : to == std::vector<int>{0, 1} ? 1 : 2;
            const std::vector<int>& contact =
                transitions(kTable_contact_params)
                    .alternativesFor(GrammarParser::stateOf(transitions(kTable_contact_params), b));
            t.contactParam[std::size_t(b)] = contact == std::vector<int>{2}      ? 0
                                             : contact == std::vector<int>{1, 2} ? 1
                                                                                 : 2;
        }
        t.usable = t.usable && first(kTable_gen_value, '"') == 2;
        return t;
    }();
    return tables;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

void GrammarParser::_takeCommonParams(ParamKind kind) {
    const ParamTables& t = paramTables();
    if (!t.usable) return;
    const char* const input = _input.constData();
    const char* const end = input + _inputLen;
    const auto has = [&](const char* c, std::uint8_t cls) {
        return c < end && (t.classes[std::uint8_t(*c)] & cls);
    };
    const auto offset = [&](const char* c) { return qint64(c - input); };
    for (const char* at = input + _cursor; at < end && *at == ';';) {
        const char* name = at + 1;
        if (!has(name, kToken)) return;
        const char* nameEnd = name;
        while (has(nameEnd, kToken))
            ++nameEnd;
        const char* next = nameEnd;
        if (next < end && isBlank(*next)) return;
        // The value: none, a token, or a quoted string as written.
        const char* value = nullptr;
        const char* valueEnd = nullptr;
        if (next < end && *next == '=') {
            value = next + 1;
            if (has(value, kToken)) {
                valueEnd = value;
                while (has(valueEnd, kToken))
                    ++valueEnd;
            } else if (value < end && *value == '"') {
                valueEnd = value + 1;
                while (has(valueEnd, kQuoted))
                    ++valueEnd;
                if (valueEnd == end || *valueEnd != '"') return;
                ++valueEnd;
            } else {
                return;
            }
            next = valueEnd;
        }
        const std::uint8_t first = std::uint8_t(*name);
        const bool token = value && valueEnd > value && *value != '"';
        ParsedData& data = *_parsedData;
        if (kind == ParamKind::Tag && t.toParam[first] != 0) {
            if (t.toParam[first] != 1 || !equalsIgnoringCase(name, nameEnd, "tag") || !token) return;
            data.tag = _latin1Span(offset(value), valueEnd - value);
            ++_tagParams;
        } else if (kind == ParamKind::Contact && t.contactParam[first] != 0) {
            if (t.contactParam[first] != 1 || !equalsIgnoringCase(name, nameEnd, "expires") || !token) return;
            // delta_seconds: the digits as a number that fits, nothing else.
            if (valueEnd - value > 18) return;
            qint64 seconds = 0;
            for (const char* c = value; c < valueEnd; ++c) {
                if (*c < '0' || *c > '9') return;
                seconds = seconds * 10 + (*c - '0');
            }
            data.paramsMap().insert(QStringLiteral("expires"), seconds);
        } else {
            // generic_param: the name lower-cased, the value as written.
            const QString key = lowerCased(_latin1Span(offset(name), nameEnd - name));
            Value text = value ? Value(_latin1Span(offset(value), valueEnd - value)) : Value();
            if (key == QLatin1String("branch"))
                data.branch = value ? std::optional<QString>(text.text()) : std::nullopt;
            data.paramsMap().insert(key, std::move(text));
        }
        _fastPathTaken = true;
        _seek(offset(next));
        at = next;
    }
}

std::optional<QString> GrammarParser::_takePlainDisplayName() {
    const char* const input = _input.constData();
    const char* const end = input + _inputLen;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const char* at = input + _cursor;
    while (at < end && blank(*at))
        ++at;
    if (at == end || *at != '"') return std::nullopt;
    const char* const open = at++;
    // qdtext without escapes, folds or UTF-8: printable ASCII but the quote and the
    // backslash, and the blanks that LWS matches.
    while (at < end && ((*at >= 0x20 && *at <= 0x7E && *at != '"' && *at != '\\') || *at == '\t'))
        ++at;
    if (at == end || *at != '"') return std::nullopt;
    const char* const close = at++;
    while (at < end && blank(*at))
        ++at;
    if (at < end && (*at == '\r' || *at == '\n')) return std::nullopt; // a fold: the rules decide
    QString name = _latin1Span(qint64(open + 1 - input), close - open - 1);
    _parsedData->display_name = name;
    _fastPathTaken = true;
    _seek(qint64(at - input));
    success = true;
    return name;
}

bool GrammarParser::_takeCommonNameAddr() {
    const ParamTables& t = paramTables();
    const char* const input = _input.constData();
    const char* const end = input + _inputLen;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const auto token = [&](const char* c) { return c < end && (t.classes[std::uint8_t(*c)] & kToken); };
    const auto skipBlanks = [&](const char* c) {
        while (c < end && blank(*c))
            ++c;
        return c;
    };
    // The display name, read without changing anything: what follows it decides
    // whether the shortcut holds.
    const char* at = skipBlanks(input + _cursor);
    std::optional<QString> display;
    if (at < end && *at == '"') {
        const char* const open = at++;
        while (at < end && t.classes[std::uint8_t(*at)] & kQuoted)
            ++at;
        if (at == end || *at != '"') return false;
        display = _latin1Span(qint64(open + 1 - input), at - open - 1);
        ++at;
    } else if (token(at)) {
        // token *(LWS token): the words joined by one space, however they were apart.
        QString joined;
        for (;;) {
            const char* const word = at;
            while (token(at))
                ++at;
            if (joined.isNull())
                joined = _latin1Span(qint64(word - input), at - word);
            else
                joined += QLatin1Char(' ') + QLatin1String(word, at - word);
            const char* const next = skipBlanks(at);
            if (next == at || !token(next)) break;
            at = next;
        }
        display = std::move(joined);
    }
    at = skipBlanks(at);
    // A fold or anything but "<" is the rules' to read, and so is a fold after the
    // ">" (no URI holds a ">", so the first one closes it if anything does).
    if (at == end || *at != '<') return false;
    const char* const close = static_cast<const char*>(std::memchr(at, '>', std::size_t(end - at)));
    if (!close) return false;
    const char* const after = skipBlanks(close + 1);
    if (after < end && (*after == '\r' || *after == '\n')) return false;
    // From here the outcome is the rules' own: the display name is recorded, then the
    // URI decides, and a URI that stops before the ">" fails the value as RAQUOT would.
    if (display) _parsedData->display_name = std::move(display);
    _fastPathTaken = true;
    const qint64 start = _cursor;
    const int startByte = _ch;
    _seek(qint64(at + 1 - input));
    _parse_SIP_URI();
    if (!success || input + _cursor != close) {
        _ch = startByte;
        _cursor = start;
        success = false;
        return true;
    }
    _seek(qint64(after - input));
    success = true;
    return true;
}

// ---- name-address values ----

// display_name? LAQUOT SIP_URI RAQUOT
Value GrammarParser::_parse_name_addr() {
    return memoised(kMemo_name_addr, [&] {
        if (_fastPaths && !keepLists() && _takeCommonNameAddr()) return success ? droppedList() : Value();
        const auto name = [&] { return optional(&P::_parse_display_name, &expect(kExpect_display_name)); };
        Value v = sequence(name, &P::_parse_LAQUOT, &P::_parse_SIP_URI, &P::_parse_RAQUOT);
        failurePoint(expect(kExpect_LAQUOT));
        return v;
    });
}

// *LWS ( token *(LWS token) / quoted_string_clean ) *LWS. Unquoted words come back
// joined by one space each, however they were separated.
Value GrammarParser::_parse_display_name() {
    if (_fastPaths)
        if (std::optional<QString> name = _takePlainDisplayName()) return *name;
    return memoised(kMemo_display_name, [&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            skipZeroOrMore(&P::_parse_LWS);
            Value name = choice(transitions(kTable_display_name), [&](int alt) -> Value {
                if (alt == 1) return _parse_quoted_string_clean();
                Sequence words(*this);
                Value first = _parse_token();
                if (!success) return words.fail();
                QString joined = first.text();
                skipZeroOrMore(
                    [&] {
                        return when(startsIn(transitions(kTable_LWS_body)) || _ch == -1, [&]() -> Value {
                            Sequence pair(*this);
                            _parse_LWS();
                            if (!success) return pair.fail();
                            Value word = _parse_token();
                            if (!success) return pair.fail();
                            joined += QLatin1Char(' ') + word.text();
                            return word;
                        });
                    },
                    &expect(kExpect_WSP));
                return joined;
            });
            failurePoint(expect(kExpect_display_name));
            if (!success) return seq.fail();
            skipZeroOrMore(&P::_parse_LWS);
            _parsedData->display_name = name.text();
            return name;
        }();
        failurePoint(expect(kExpect_display_name));
        return v;
    });
}

// token ( EQUAL gen_value )?, stored under the lower-cased name; a parameter without
// a value is stored as null. A "branch" parameter also sets the branch field.
Value GrammarParser::_parse_generic_param() {
    return memoised(kMemo_generic_param, [&] {
        Value v = whenIn(transitions(kTable_token_body), [&]() -> Value {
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
                &expect(kExpect_EQUAL));
            const QString key = lowerCased(name.text());
            if (key == QLatin1String("branch"))
                _parsedData->branch = value.isNone() ? std::nullopt : std::optional<QString>(value.text());
            _parsedData->paramsMap().insert(key, value);
            return {};
        });
        failurePoint(expect(kExpect_token));
        return v;
    });
}

// token / host / quoted_string, as written: a host keeps its brackets, a quoted
// string its quotes and escapes.
Value GrammarParser::_parse_gen_value() {
    return rule([&] {
        Value v = single([&]() -> Value {
            choiceOf(transitions(kTable_gen_value), &P::_parse_token, &P::_parse_host,
                     &P::_parse_quoted_string);
            return success ? Value(_text()) : Value();
        });
        failurePoint(unnamedExpectation());
        return v;
    });
}

// "tag" EQUAL token, the name in any case.
Value GrammarParser::_parse_tag_param() {
    return memoised(kMemo_tag_param, [&] {
        Value tag = namedValue(strings(kLiteral_tag), true, &P::_parse_token);
        if (success) {
            _parsedData->tag = tag.text();
            ++_tagParams;
        }
        failurePoint(expect(kExpect_tag_param));
        return Value();
    });
}

// tag_param / generic_param
Value GrammarParser::_parse_from_param() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), [&] {
            return choiceOf(transitions(kTable_to_param), &P::_parse_tag_param, &P::_parse_generic_param);
        });
        failurePoint(expect(kExpect_to_param));
        return v;
    });
}

// tag_param / generic_param
Value GrammarParser::_parse_to_param() {
    return rule([&] {
        Value v = choiceOf(transitions(kTable_to_param), &P::_parse_tag_param, &P::_parse_generic_param);
        failurePoint(expect(kExpect_to_param));
        return v;
    });
}

// ( addr_spec / name_addr ) *( SEMI from_param )
Value GrammarParser::_parse_From() {
    return rule([&] {
        Value v = addressWithParams(*this, ParamKind::Tag, &P::_parse_from_param, headerWithTag);
        failurePoint(expect(kExpect_address));
        return v;
    });
}

// ( addr_spec / name_addr ) *( SEMI to_param )
Value GrammarParser::_parse_To() {
    return rule([&] {
        Value v = addressWithParams(*this, ParamKind::Tag, &P::_parse_to_param, headerWithTag);
        failurePoint(expect(kExpect_address));
        return v;
    });
}

// ( addr_spec / name_addr ) *( SEMI generic_param )
Value GrammarParser::_parse_Refer_To() {
    return rule([&] {
        Value v = addressWithParams(*this, ParamKind::Generic, &P::_parse_generic_param, headerOrFailure);
        failurePoint(expect(kExpect_address));
        return v;
    });
}

// *display_name LAQUOT SIP_URI RAQUOT *( SEMI generic_param ): of several display
// names the last one counts.
Value GrammarParser::_parse_Name_Addr_Header() {
    return rule([&] {
        Value v = listsDropped([&]() -> Value {
            Sequence seq(*this);
            skipZeroOrMore(&P::_parse_display_name, &expect(kExpect_display_name));
            if (!seq.match(&P::_parse_LAQUOT, &P::_parse_SIP_URI, &P::_parse_RAQUOT)) return seq.fail();
            skipListTail(&P::_parse_SEMI, &P::_parse_generic_param, &expect(kExpect_SEMI));
            return headerOrFailure(*_parsedData);
        });
        failurePoint(expect(kExpect_LAQUOT));
        return v;
    });
}

Value GrammarParser::_parse_contact_extension() {
    return rule([&] {
        Value v = whenIn(transitions(kTable_token_body), &P::_parse_generic_param);
        failurePoint(expect(kExpect_token));
        return v;
    });
}

// 1*DIGIT as an integer. A number beyond 64 signed bits does not match, so that a
// parameter carrying one is kept as the text it was.
Value GrammarParser::_parse_delta_seconds() {
    return memoised(kMemo_delta_seconds, [&] {
        Value v = when(_ch >= 0x30 && _ch <= 0x39,
                       [&] { return integer([&] { skipOneOrMore(&P::_parse_DIGIT); }); });
        failurePoint(expect(kExpect_DIGIT));
        return v;
    });
}

// ---- Contact, Route and Record-Route ----

// STAR / contact_param *( COMMA contact_param ): "*" gives the empty list.
Value GrammarParser::_parse_Contact() {
    return rule([&] {
        Value v = _parse_STAR();
        if (!success) {
            listsDropped(
                [&] { skipListOf(&P::_parse_contact_param, &P::_parse_COMMA, &expect(kExpect_COMMA)); });
            failurePoint(expect(kExpect_address));
        }
        if (success) v = listResult(*this);
        failurePoint(expect(kExpect_Contact));
        return v;
    });
}

// ( addr_spec / name_addr ) *( SEMI contact_params ), recorded as one list value.
Value GrammarParser::_parse_contact_param() {
    return memoised(kMemo_contact_param, [&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            Value addr = address(*this);
            if (!success) return seq.fail();
            if (_fastPaths && !keepLists()) _takeCommonParams(ParamKind::Contact);
            Value params = listTail(&P::_parse_SEMI, &P::_parse_contact_params, &expect(kExpect_SEMI));
            appendListValue(*this, _text());
            if (!keepLists()) return droppedList();
            return ValueList{addr, params};
        }();
        failurePoint(expect(kExpect_address));
        return v;
    });
}

// c_p_q / c_p_expires / contact_extension
Value GrammarParser::_parse_contact_params() {
    return rule([&] {
        Value v = choiceOf(transitions(kTable_contact_params), &P::_parse_c_p_q, &P::_parse_c_p_expires,
                           &P::_parse_contact_extension);
        failurePoint(expect(kExpect_contact_params));
        return v;
    });
}

// "q" EQUAL qvalue, the "q" in lower case only; stored as a number.
Value GrammarParser::_parse_c_p_q() {
    return rule([&] {
        Value v = when(_ch == 0x71, [&]() -> Value {
            Sequence seq(*this);
            Value q;
            if (!seq.match(character(0x71), &P::_parse_EQUAL, [&] { q = _parse_qvalue(); }))
                return seq.fail();
            _parsedData->paramsMap().insert(QStringLiteral("q"), q);
            return {};
        });
        failurePoint(expect(kExpect_c_p_q));
        return v;
    });
}

// "expires" EQUAL delta_seconds, the name in any case; stored as an integer.
Value GrammarParser::_parse_c_p_expires() {
    return rule([&] {
        Value seconds = namedValue(strings(kLiteral_expires), true, &P::_parse_delta_seconds);
        if (success) _parsedData->paramsMap().insert(QStringLiteral("expires"), seconds);
        failurePoint(expect(kExpect_c_p_expires));
        return Value();
    });
}

// "0" [ "." [DIGIT] [DIGIT] [DIGIT] ] as a real number: only values below 1 match.
Value GrammarParser::_parse_qvalue() {
    return rule([&] {
        Value v = when(_ch == 0x30, [&]() -> Value {
            Sequence seq(*this);
            _matchChar(0x30, ascii(0x30));
            if (!success) return seq.fail();
            optional(
                [&]() -> Value {
                    Sequence fraction(*this);
                    const auto maybeDigit = [&] { return optional(&P::_parse_DIGIT); };
                    if (!fraction.match(character(0x2E), maybeDigit, maybeDigit, maybeDigit))
                        return fraction.fail();
                    return {};
                },
                &expect(kExpect_dot));
            QString text = _text();
            if (text.endsWith(QLatin1Char('.'))) text += QLatin1Char('0');
            return text.toDouble();
        });
        failurePoint(expect(kExpect_qvalue));
        return v;
    });
}

// rec_route *( COMMA rec_route )
Value GrammarParser::_parse_Record_Route() {
    return rule([&] {
        Value v;
        if (listsDropped(
                [&] { return skipListOf(&P::_parse_rec_route, &P::_parse_COMMA, &expect(kExpect_COMMA)); }))
            v = listResult(*this);
        failurePoint(expect(kExpect_LAQUOT));
        return v;
    });
}

// name_addr *( SEMI rr_param ), recorded as one list value: a bare URI is no
// Record-Route value.
Value GrammarParser::_parse_rec_route() {
    return memoised(kMemo_rec_route, [&] {
        Value v = [&]() -> Value {
            Sequence seq(*this);
            Value addr = _parse_name_addr();
            if (!success) return seq.fail();
            if (_fastPaths && !keepLists()) _takeCommonParams(ParamKind::Generic);
            Value params = listTail(&P::_parse_SEMI, &P::_parse_rr_param, &expect(kExpect_SEMI));
            appendListValue(*this, _text());
            if (!keepLists()) return droppedList();
            return ValueList{addr, params};
        }();
        failurePoint(expect(kExpect_LAQUOT));
        return v;
    });
}

Value GrammarParser::_parse_rr_param() {
    return memoised(kMemo_rr_param, [&] {
        Value v = whenIn(transitions(kTable_token_body), &P::_parse_generic_param);
        failurePoint(expect(kExpect_token));
        return v;
    });
}

// route_param *( COMMA route_param ); builds no header objects.
Value GrammarParser::_parse_Route() {
    return rule([&] {
        Value v = listOf(&P::_parse_route_param, &P::_parse_COMMA, &expect(kExpect_COMMA));
        failurePoint(expect(kExpect_LAQUOT));
        return v;
    });
}

// name_addr *( SEMI rr_param )
Value GrammarParser::_parse_route_param() {
    return memoised(kMemo_route_param, [&] {
        const auto params = [&] {
            return listTail(&P::_parse_SEMI, &P::_parse_rr_param, &expect(kExpect_SEMI));
        };
        Value v = sequence(&P::_parse_name_addr, params);
        failurePoint(expect(kExpect_LAQUOT));
        return v;
    });
}

} // namespace calvoro::sip
