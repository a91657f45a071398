#pragma once

#include "sip/grammar/decision_table.h"
#include "sip/grammar/grammar_tables.h"
#include "sip/grammar/name_addr_header.h"
#include "sip/grammar/parsed_data.h"
#include "sip/grammar/start_rules.h"
#include "sip/grammar/value.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// The helpers that compose elements take rule methods as member pointers, whose type
// all call sites share: forced inline, each site calls its rules directly instead of
// sharing one copy of the helper that calls every rule through a pointer. The second
// form is for the lambdas inside those helpers (GCC and Clang take it after a
// lambda's parameters).
#define CALVORO_GRAMMAR_INLINE [[gnu::always_inline]] inline
#define CALVORO_GRAMMAR_INLINE_LAMBDA __attribute__((always_inline))

namespace calvoro::sip {

// Byte tests the rule files share (one definition, so that they compile together).
// `upper` is an upper-case ASCII letter; the byte matches it in either case.
inline bool isLetter(int ch, char upper) {
    return ch == upper || ch == (upper | 0x20);
}

inline bool isDigit(int ch) {
    return ch >= 0x30 && ch <= 0x39;
}

// Whether the bytes from `at` begin with `lower`, a lower-case ASCII text: letters
// match in either case, every other byte only itself (folding every byte would let
// 0x0F pass for "/" and 0x1A for ":").
inline bool startsWithIgnoringCase(const char* at, const char* end, const char* lower) {
    for (; *lower; ++lower, ++at) {
        if (at == end) return false;
        const char c = *at;
        if ((c >= 'A' && c <= 'Z' ? char(c | 0x20) : c) != *lower) return false;
    }
    return true;
}

// Whether the bytes [begin, end) are `lower`, letters in either case.
inline bool equalsIgnoringCase(const char* begin, const char* end, const char* lower) {
    return startsWithIgnoringCase(begin, end, lower) && end - begin == qint64(std::strlen(lower));
}

// One error of a failed parse.
class GrammarParserError {
public:
    static constexpr int kExpected = 1;
    static constexpr int kUnexpected = 4;

    GrammarParserError(QString message, qint64 position, qint64 start, int kind)
        : message(std::move(message)), position(position), start(start), kind(kind) {}

    QString message;
    qint64 position;
    qint64 start;
    int kind;

    bool operator==(const GrammarParserError& o) const {
        return kind == o.kind && position == o.position && start == o.start && message == o.message;
    }
};

// One rule of a chain that matches a byte alone (GrammarParser::matchByteChain).
struct ChainRule {
    int memo = -1;      // the rule's memo id; -1 for a rule without memo
    bool token = false; // whether a token marker wraps its body
};

// The predictive (PEG) parser of SIP text: one object per parse request. It reads
// the UTF-8 bytes of its input with a cursor, memoises rule outcomes per rule and
// start position, chooses alternatives by the current byte, and records the names
// expected at the furthest failure.
//
// Every grammar rule is a method _parse_<rule>. Rules are written with the
// helpers below so that each reads like its grammar: memoised() and token() wrap
// a rule's body, Sequence holds a sequence's saved position, optional(),
// zeroOrMore() and oneOrMore() follow the repetition conventions, choice() picks
// alternatives through a decision table, and failurePoint() records the rule's
// expectation list when it failed beyond the testing position.
class GrammarParser {
public:
    static constexpr int kRuleCount = grammar::kRuleCount;

    GrammarParser();

    // Runs one parse from cursor 0 and returns the start rule's value whether it
    // matched or not; `success` tells which. Throws ArgumentError for an unknown rule.
    Value parse(const QString& input, const QString& startRule);
    Value parseBytes(QByteArray utf8, const QString& startRule);
    // The same run over bytes that are ASCII and equal to the characters of `wide`
    // from `wideBase` on: matched texts are then slices of `wide` (sharedSlice),
    // not copies. The values are those of parseBytes. The parser keeps the address of
    // `wide` (and of the bytes): both must live until it runs again or is recycled.
    Value parseAscii(QByteArray ascii, const QString& startRule, const QString& wide, qint64 wideBase);

    // After a failed run: the one error at the furthest failure; empty after success.
    std::vector<GrammarParserError> errors() const;

    const std::shared_ptr<ParsedData>& parsedData() const { return _parsedData; }

    bool success = true;

    // Whether the start-rule table knows a name.
    static bool isStartRule(const QString& name);

    // ---- engine state (read by tests and the rules) ----
    qint64 cursor() const { return _cursor; }
    int currentByte() const { return _ch; }
    qint64 failurePos() const { return _failurePos; }
    // Rule bodies run since construction (memo answers excluded): the parser's
    // amount of work, independent of the machine.
    qint64 ruleRuns() const { return _ruleRuns; }

    // ---- engine operations (Part of every rule's conventions) ----
    void reset();
    // Makes a used parser as good as a new one (a fresh record, no input, no runs
    // counted) while it keeps its memo storage for the next run.
    void recycle();

    // Memo protocol around a rule body with rule id `id`.
    template <class F> Value memoised(int id, F&& body);
    // A rule body without memo (counts the run).
    template <class F> Value rule(F&& body) {
        ++_ruleRuns;
        return body();
    }
    // Token marker around a token rule's body.
    template <class F> Value token(int index, F&& body);

    // A sequence: saves the cursor, the current byte and _startPos and sets _startPos
    // to the cursor; fail() puts the cursor back; the destructor puts _startPos back.
    class Sequence {
    public:
        explicit Sequence(GrammarParser& p) : _p(p), _ch(p._ch), _cursor(p._cursor), _startPos(p._startPos) {
            p._startPos = p._cursor;
        }
        ~Sequence() { _p._startPos = _startPos; }
        Sequence(const Sequence&) = delete;
        Sequence& operator=(const Sequence&) = delete;
        // Ends the sequence in failure: nothing consumed, value none.
        Value fail() {
            _p._ch = _ch;
            _p._cursor = _cursor;
            _p.success = false;
            return {};
        }
        // Matches the elements in order up to the first that fails and tells whether
        // all matched; their values are dropped. A failed sequence still ends with fail().
        template <class... F> CALVORO_GRAMMAR_INLINE bool match(F&&... elements) {
            return ((static_cast<void>(_p.invoke(elements)), _p.success) && ...);
        }

    private:
        GrammarParser& _p;
        int _ch;
        qint64 _cursor;
        qint64 _startPos;
    };

    // A single element matched on its own (saves and sets _startPos around it).
    template <class F> CALVORO_GRAMMAR_INLINE Value single(F&& element);
    // Optional element; always succeeds. `names` is the optional part's own failure point.
    template <class F>
    CALVORO_GRAMMAR_INLINE Value optional(F&& element, const grammar::ExpectList* names = nullptr);
    // Zero or more; always succeeds with the list of values.
    template <class F>
    CALVORO_GRAMMAR_INLINE Value zeroOrMore(F&& element, const grammar::ExpectList* names = nullptr);
    // One or more; the list of values, or none (success false) when nothing matched.
    template <class F>
    CALVORO_GRAMMAR_INLINE Value oneOrMore(F&& element, const grammar::ExpectList* names = nullptr);
    // The same repetitions for a caller that does not read the list of values (it
    // takes _text() or nothing): no list is built. Success as for the collecting forms.
    template <class F>
    CALVORO_GRAMMAR_INLINE void skipZeroOrMore(F&& element, const grammar::ExpectList* names = nullptr);
    template <class F>
    CALVORO_GRAMMAR_INLINE void skipOneOrMore(F&& element, const grammar::ExpectList* names = nullptr);
    // Tries, for the current byte's state of `table`, its alternatives in order until
    // one succeeds; `alt(i)` runs alternative i. Fails without trying any when the
    // state holds none.
    template <class F> Value choice(const DecisionTable& table, F&& alt);
    // The same choice with its alternatives written out in the table's numbering:
    // alternative i is the i-th element, and the last one also stands for any higher
    // number, as the default of a switch would.
    template <class... F>
    CALVORO_GRAMMAR_INLINE Value choiceOf(const DecisionTable& table, F&&... alternatives) {
        for (int i : table.alternativesFor(_getState(table))) {
            Value v = _alternative(i, alternatives...);
            if (success) return v;
        }
        success = false;
        return {};
    }

    // ---- composing elements ----
    // An element is a callable that returns the element's Value, or a rule method
    // written &GrammarParser::_parse_<rule>. Every helper here and above takes either,
    // and all of them inline: no element is wrapped or copied to the heap.
    template <class F> CALVORO_GRAMMAR_INLINE decltype(auto) invoke(F&& element) {
        if constexpr (std::is_member_function_pointer_v<std::remove_cvref_t<F>>)
            return (this->*element)();
        else
            return std::forward<F>(element)();
    }
    // The elements that match a character, a byte range or a literal, to pass to the helpers.
    auto character(int code) {
        return [this, code] { return _matchChar(code, grammar::ascii(code)); };
    }
    auto range(int low, int high) {
        return [this, low, high] { return _matchRange(low, high); };
    }
    auto literal(const grammar::Literal& text, bool ignoreCase) {
        return [this, &text, ignoreCase] { return _matchString(text, ignoreCase); };
    }

    // Whether the current byte lies in the one state of a first-byte table.
    bool startsIn(const DecisionTable& table) const { return _getState(table) == 0; }
    // The first-byte test of a rule: the body when `test` holds, else a failure that
    // consumes nothing and runs nothing.
    template <class F> CALVORO_GRAMMAR_INLINE Value when(bool test, F&& body) {
        if (test) return invoke(body);
        success = false;
        return {};
    }
    // The body when the current byte lies in the one state of `table`.
    template <class F> CALVORO_GRAMMAR_INLINE Value whenIn(const DecisionTable& table, F&& body) {
        return when(startsIn(table), body);
    }

    // An ordered choice that no table decides: the alternatives in order until one
    // matches; its value, or the last one's failure.
    template <class... F> CALVORO_GRAMMAR_INLINE Value firstOf(F&&... alternatives) {
        Value v;
        static_cast<void>(((v = invoke(alternatives), success) || ...));
        return v;
    }
    // The elements in order: the list of their values, or, at the first that fails, a
    // failure with the cursor and current byte put back.
    template <class... F> CALVORO_GRAMMAR_INLINE Value sequence(F&&... elements);
    // `count` matches of one element in a row: the list of their values, or a failure
    // with the cursor put back.
    template <class F> CALVORO_GRAMMAR_INLINE Value times(int count, F&& element);
    // *( separator element ): the list of [separator, element] pairs. A separator that
    // no element follows is left unread; `names` is the repetition's failure point.
    template <class S, class E>
    CALVORO_GRAMMAR_INLINE Value listTail(S&& separator, E&& element,
                                          const grammar::ExpectList* names = nullptr);
    // element *( separator element ): [first value, the list of pairs], or a failure
    // with the cursor put back.
    template <class E, class S>
    CALVORO_GRAMMAR_INLINE Value listOf(E&& element, S&& separator,
                                        const grammar::ExpectList* names = nullptr);
    // The same lists for a caller that reads no value: no list is built. skipListOf
    // tells whether the list matched.
    template <class S, class E>
    CALVORO_GRAMMAR_INLINE void skipListTail(S&& separator, E&& element,
                                             const grammar::ExpectList* names = nullptr);
    template <class E, class S>
    CALVORO_GRAMMAR_INLINE bool skipListOf(E&& element, S&& separator,
                                           const grammar::ExpectList* names = nullptr);
    // name EQUAL value, the shape of the named parameters: tried only when the current
    // byte can begin the name (its first byte, or that byte's upper case where the
    // name, written in lower case, ignores case). The value element's value; on any
    // failure, the value element's own included, nothing is consumed.
    template <class F>
    CALVORO_GRAMMAR_INLINE Value namedValue(const grammar::Literal& name, bool ignoreCase, F&& value);
    // The elements in order, their matched text read as a signed 64-bit decimal number:
    // a failure with the cursor put back when an element fails or the number does not
    // fit, so that no caller trusts a wrapped value.
    template <class... F> CALVORO_GRAMMAR_INLINE Value integer(F&&... digits);

    // Whether the values of sequences and repetitions are built. A rule whose value
    // comes from the record or the matched text alone runs its body with them
    // dropped (listsDropped): every sequence, repetition and list below it then gives
    // droppedList() for a match and allocates nothing. A rule that reads the elements
    // of a list runs its body with them kept (a ListScope that keeps them). A start
    // rule begins with them kept, so the value of every start rule stays what the
    // grammar says.
    bool keepLists() const { return _keepLists; }
    template <class F> CALVORO_GRAMMAR_INLINE decltype(auto) listsDropped(F&& body) {
        ListScope scope(*this, false);
        return invoke(body);
    }
    // Lists kept or dropped for the rest of a block.
    class ListScope {
    public:
        ListScope(GrammarParser& p, bool keep) : _p(p), _saved(p._keepLists) { p._keepLists = keep; }
        ~ListScope() { _p._keepLists = _saved; }
        ListScope(const ListScope&) = delete;
        ListScope& operator=(const ListScope&) = delete;

    private:
        GrammarParser& _p;
        bool _saved;
    };
    // The value of a matched sequence or repetition whose elements were not kept.
    static Value droppedList() { return Value(true); }

    // After a body: records `names` when it failed and the cursor lies beyond _testing.
    void failurePoint(const grammar::ExpectList& names) {
        if (!success && _testing < _cursor) _failure(names);
    }

    std::optional<Value> _getFromCache(int id);
    void _addToCache(const Value& value, qint64 start, int id);
    int _getState(const DecisionTable& table) const {
        if (_ch >= 0 && table.indexed) return table.byteState[std::size_t(_ch)];
        return _searchState(table);
    }
    // _getState for the end of the input and for tables without a byte index.
    int _searchState(const DecisionTable& table) const;
    // The state of `current` (a byte, or -1 at the end of the input) in `table`.
    static int stateOf(const DecisionTable& table, int current);
    CALVORO_GRAMMAR_INLINE Value _matchChar(int code, const QString& text) {
        if (_ch == code) {
            _advance();
            success = true;
            // The rules pass the character of the code itself; an ASCII one is shared.
            return code < 0x80 && text.size() == 1 && text[0].unicode() == code
                       ? Value::sharedText(grammar::ascii(code))
                       : Value(text);
        }
        success = false;
        return {};
    }
    Value _matchRange(int low, int high);
    Value _matchMapping(int low, int high, const std::vector<bool>& bitmap);
    // A set of bytes, one flag per byte value.
    using ByteSet = std::array<bool, 256>;
    // Matches the current byte when `set` holds it: the byte's text, as _matchRange gives it.
    CALVORO_GRAMMAR_INLINE Value _matchByteIn(const ByteSet& set) {
        if (_ch >= 0 && set[std::size_t(_ch)]) {
            const int byte = _ch;
            _advance();
            success = true;
            return _byteValue(byte);
        }
        success = false;
        return {};
    }
    // The bytes for which choice(table) followed by _matchMapping(low, high, bitmap)
    // matches: the two steps as one lookup.
    static ByteSet mappedBytes(const DecisionTable& table, int low, int high,
                               const std::vector<bool>& bitmap);

    // ---- one-byte matches of a chain of rules ----
    // The character runs (labels, users, parameters, tokens) step through rules that
    // each match one byte by calling the next: paramchar, unreserved, alphanum. A
    // chain lists those rules, outermost first, for the bytes where each of them
    // matches the byte alone. There matchByteChain() has the effect that calling the
    // outermost one has, without running bodies or making values: the memo protocol
    // of each rule (bookkeeping, memo answer, stored entry, run count) and its token
    // marker as the rules would run them, then the cursor past the byte, success
    // set. False, with nothing changed, when the memo holds an entry of another kind
    // for one of them here: the caller then runs the rules themselves.
    template <ChainRule... Rules> CALVORO_GRAMMAR_INLINE bool matchByteChain() {
        const qint64 start = _cursor;
        // Look for such an entry before changing anything.
        if ((_holdsFullEntry<Rules>(start) || ...)) return false;
        _chainStep<Rules...>(start);
        _advance();
        success = true;
        return true;
    }
    template <ChainRule R> CALVORO_GRAMMAR_INLINE bool _holdsFullEntry(qint64 start) const {
        if constexpr (R.memo < 0) {
            return false;
        } else {
            constexpr auto id = std::size_t(R.memo);
            return _fullEntriesRun[id] == _run && _memoSlot(id, start) > 0;
        }
    }
    // Rule R of a chain and, unless the memo answers R, the rules inside it.
    template <ChainRule R, ChainRule... Inner> CALVORO_GRAMMAR_INLINE void _chainStep(qint64 start) {
        if constexpr (R.memo >= 0) {
            constexpr auto id = std::size_t(R.memo);
            if (_firstVisitFurther(id, start)) {
            } else if (!_isCacheable(id)) {
                _setCacheable(id);
            } else if (_memoSlot(id, start) == kByteMatched) {
                return;
            }
        }
        ++_ruleRuns;
        if constexpr (sizeof...(Inner) > 0) _chainStep<Inner...>(start);
        if constexpr (R.token) {
            _token = -1;
            _tokenStart = -1;
        }
        if constexpr (R.memo >= 0) {
            if (_isCacheable(std::size_t(R.memo))) _storeByteMatch(R.memo, start);
        }
    }
    // The bytes at which `element(parser)` matches that byte alone, running `runs`
    // rule bodies on a fresh parser: the bytes for which a chain of that many rules
    // stands for the element.
    template <class F> static ByteSet bytesMatchedAlone(F&& element, qint64 runs) {
        ByteSet set{};
        GrammarParser p;
        for (int byte = 0; byte < 256; ++byte) {
            p._overByte(byte);
            const qint64 before = p._ruleRuns;
            element(p);
            set[std::size_t(byte)] = p.success && p._cursor == 1 && p._ruleRuns - before == runs;
        }
        return set;
    }
    // Starts over on an input of the one byte.
    void _overByte(int byte) {
        _input = QByteArray(1, char(byte));
        _inputLen = 1;
        reset();
    }
    // The alternative that `table` tries first at `byte`; -1 when it tries none.
    static int firstAlternativeAt(const DecisionTable& table, int byte);
    // Stores the one-byte match of rule `id` at `start` in the memo.
    CALVORO_GRAMMAR_INLINE void _storeByteMatch(int id, qint64 start) {
        _setMemoSlot(std::size_t(id), start, kByteMatched);
    }
    // Stores that rule `id` matched nothing at `start`.
    void _storeNoMatch(int id, qint64 start) { _setMemoSlot(std::size_t(id), start, kNoMatch); }
    // The memo index: per rule and start position, the run that wrote the entry and
    // the entry (0 = none, kByteMatched, kNoMatch, else MemoEntry number + 1). An
    // entry of an earlier run reads as none, so a run clears nothing, and only the
    // positions a run stores at are ever written.
    struct MemoSlot {
        std::uint32_t run = 0;
        std::int32_t slot = 0;
    };
    std::int32_t _memoSlot(std::size_t rule, qint64 pos) const {
        const auto& index = _memoIndex[rule];
        if (std::size_t(pos) >= index.size()) return 0;
        const MemoSlot& s = index[std::size_t(pos)];
        return s.run == _run ? s.slot : 0;
    }
    CALVORO_GRAMMAR_INLINE void _setMemoSlot(std::size_t rule, qint64 pos, std::int32_t slot) {
        auto& index = _memoIndex[rule];
        if (std::size_t(pos) >= index.size()) [[unlikely]] {
            const std::size_t before = index.capacity();
            index.resize(std::size_t(std::max(pos, _inputLen)) + 1);
            _memoIndexCapacity += index.capacity() - before;
        }
        index[std::size_t(pos)] = MemoSlot{_run, slot};
    }
    // Per rule, the run in which it stored an entry other than the two kinds of index
    // entry (a MemoEntry).
    std::array<std::uint32_t, kRuleCount> _fullEntriesRun{};
    Value _matchString(const std::vector<std::uint8_t>& codes, const QString& text, bool ignoreCase);
    Value _matchString(const grammar::Literal& literal, bool ignoreCase) {
        return _matchCodes(literal.codes, ignoreCase) ? Value::sharedText(literal.text) : Value();
    }
    // Matches the codes of a literal at the cursor and moves past them; sets success.
    bool _matchCodes(const std::vector<std::uint8_t>& codes, bool ignoreCase);
    QString _text() const { return _span(_startPos, _cursor - _startPos); }
    // The text of the input bytes [from, from + length): a slice of the wide copy
    // when the run has one, else the bytes decoded (Utf8DecodingError for bytes
    // that are no UTF-8).
    QString _span(qint64 from, qint64 length) const;
    // The bytes [from, from + length) read as Latin-1 (the rule let only ASCII through).
    QString _latin1Span(qint64 from, qint64 length) const;
    void _failure(const grammar::ExpectList& names);
    // The decimal value of a run of digits; 0 when it is no integer or does not fit
    // in 64 signed bits.
    // The texts of a list value joined (the pieces a repetition matched).
    static QString joinTexts(const Value& list) {
        QString out;
        for (const Value& piece : list.list())
            out += piece.text();
        return out;
    }
    static qint64 parseInt(const QString& text);
    // The same, but none instead of 0 when the text is no integer or overflows, for
    // rules that must fail on a number they cannot represent.
    static std::optional<qint64> parseInt64(const QString& text);

    // Alternative `alt` of a choiceOf(), the last for any higher number.
    template <class F, class... Rest>
    CALVORO_GRAMMAR_INLINE Value _alternative(int alt, F&& first, Rest&&... rest) {
        if constexpr (sizeof...(Rest) == 0) {
            return invoke(first);
        } else {
            if (alt == 0) return invoke(first);
            return _alternative(alt - 1, rest...);
        }
    }

    // Whether `value` is the shared text of the (ASCII) byte at `pos`.
    bool _isByteText(const Value& value, qint64 pos) const {
        const int byte = int(std::uint8_t(_input[pos]));
        return byte < 0x80 && value.sharesText(grammar::ascii(byte));
    }
    // Moves the cursor to `pos` and refreshes the current byte. (Read through
    // constData: a non-const index would copy input that borrows the caller's bytes.)
    void _seek(qint64 pos) {
        _cursor = pos;
        _ch = pos < _inputLen ? int(std::uint8_t(_input.constData()[pos])) : -1;
    }
    // Consumes one byte (the current one must exist).
    void _advance() { _seek(_cursor + 1); }
    // The one-character text of a byte: the shared ASCII entry, or U+0080..U+00FF.
    static QString _charText(int byte);
    static Value _byteValue(int byte) {
        return byte < 0x80 ? Value::sharedText(grammar::ascii(byte)) : Value(_charText(byte));
    }

    // ---- rules ----
#define CALVORO_DECLARE_RULE(name) Value _parse_##name();
    CALVORO_GRAMMAR_START_RULES(CALVORO_DECLARE_RULE)
#undef CALVORO_DECLARE_RULE

    // Rules that cannot be started by name.
    // -- lexical and separator rules
    Value _parse_auth_param_name();
    // -- quoted text rules
    Value _parse_comment_level(int level); // a comment nested `level` deep, 1 outermost
    // -- host rules
    Value _parse_hosttoken();
    // -- SIP-URI, parameter, header and method rules
    Value _parse_addr_spec();
    Value _parse_other_transport();
    // -- header grammar rules
    Value _parse_contact_extension();
    Value _parse_content_coding();
    Value _parse_event_package();
    Value _parse_CSeq_method();
    Value _parse_rr_param();
    Value _parse_option_tag();

    // The public entry rules keep the grammar's public names.
    Value parse_comment() {
        return _parse_comment();
    }
    Value parse_separators() {
        return _parse_separators();
    }
    Value parse_LHEX() {
        return _parse_LHEX();
    }

private:
    friend class Sequence;
    bool _keepLists = true;
    // The values of a sequence's elements, each built in place on the stack as it is
    // matched: a sequence that fails allocates nothing, one that matches moves each
    // value once into its list.
    template <std::size_t N> class SequenceValues {
    public:
        SequenceValues() {}
        ~SequenceValues() {
            for (std::size_t i = 0; i < _count; ++i)
                _slots[i].~Value();
        }
        SequenceValues(const SequenceValues&) = delete;
        SequenceValues& operator=(const SequenceValues&) = delete;
        template <class F> CALVORO_GRAMMAR_INLINE void add(GrammarParser& p, F& element) {
            ::new (static_cast<void*>(&_slots[_count])) Value(p.invoke(element));
            ++_count;
        }
        Value list() {
            return Value(
                ValueList(std::make_move_iterator(_slots), std::make_move_iterator(_slots + _count)));
        }

    private:
        union {
            Value _slots[N];
        };
        std::size_t _count = 0;
    };
    struct MemoEntry {
        Value value;
        qint64 cursor;
        bool success;
    };
    // Index entries that stand for the two commonest outcomes without a MemoEntry:
    // the current byte matched as its shared one-character text, or nothing matched
    // and nothing was consumed.
    static constexpr std::int32_t kByteMatched = -1;
    static constexpr std::int32_t kNoMatch = -2;

public:
    // Parser state; public to the rule files and tests, not to the stack.
    QByteArray _input;
    qint64 _inputLen = 0;
    qint64 _cursor = 0;
    int _ch = -1;
    qint64 _startPos = 0;
    qint64 _testing = -1;
    qint64 _failurePos = -1;
    std::vector<const char*> _expected;
    int _token = -1; // -1: no token rule running
    qint64 _tokenStart = -1;
    std::optional<QString> _startRule;
    std::shared_ptr<ParsedData> _parsedData;
    // The input's characters as UTF-16 (ASCII input only), from _wideBase on; null
    // when the run has none. Held by address, so that a run takes no reference on
    // the caller's text: parseAscii's caller keeps that text alive until the parser
    // runs again or is recycled, and parse() points it at _ownedWide, the parser's own
    // copy. Matched texts are slices that take their own reference (sharedSlice), so
    // no value or record points into the text.
    const QString* _wide = nullptr;
    qint64 _wideBase = 0;
    // Whether the rules may read the commonest shapes in one pass (a plain SIP URI)
    // instead of rule by rule. The values and records are the same; what differs
    // is the failure bookkeeping inside the shortcut, so the pooled runs that log
    // no error position turn it on, and a run that failed after taking one can be
    // run again without to report where (_fastPathTaken).
    bool _fastPaths = false;
    bool _fastPathTaken = false;
    // A list header's values (Contact, Record-Route) for a caller that reads them
    // one by one: with _listValuesAside the rules collect them here, and the start
    // rule's value is only whether all were built (a match, or Value::unbuilt()),
    // instead of the list of maps.
    struct ListValue {
        QString raw;
        std::shared_ptr<NameAddrHeader> header;
    };
    bool _listValuesAside = false;
    std::vector<ListValue> _listValues;
    // The hops of the last Via value, in order, each with the bytes it spans and a
    // record of its own: the first hop's record is the run's record (the value of the
    // start rule), so that a value of several hops reads as its top hop.
    struct ViaHop {
        qint64 begin;
        qint64 end;
        std::shared_ptr<ParsedData> record;
    };
    std::vector<ViaHop> _viaHops;
    // The tag parameters the run read: a second one in a From or To makes the header
    // ambiguous, which the message parser refuses.
    int _tagParams = 0;
    // The SIP URI at the cursor in one pass, when it is one of the common shape:
    // the URI, with the record as the rules leave it and the cursor past it; else
    // null with nothing changed.
    std::shared_ptr<URI> _takeCommonUri();
    // The parameters of a header's *( SEMI param ) tail at the cursor, as many of
    // them as have the common shape, read in one pass with the record written as
    // the rules write it; the rules go on from where it stops. The kind names the
    // tail's param rule: from_param / to_param, generic_param (rr_param, Refer-To),
    // contact_params.
    enum class ParamKind { Tag, Generic, Contact };
    void _takeCommonParams(ParamKind kind);
    // A display name that is a quoted string without escapes or folds, with the
    // blanks around it, at the cursor: its text, recorded and consumed as the rule
    // would; else none with nothing changed.
    std::optional<QString> _takePlainDisplayName();
    // A name-address at the cursor (display_name? LAQUOT SIP_URI RAQUOT) whose display
    // name is a plain quoted string or words and whose separators hold no fold: read in
    // one pass, the URI by its own rule, the record written as the rules write it, and
    // true with success set as the rules would; else false with nothing changed (the
    // rules then read it).
    bool _takeCommonNameAddr();
    // A Via hop at the cursor: its head (sent-protocol, blanks, sent-by) whole or
    // not at all, then as many of its parameters as have the common shape, the
    // record written as the rules write it.
    bool _takeCommonHopHead();
    // Where IPv6reference, run at `begin`, ends its match; null when it does not
    // match. The rules' choices over the bytes, without values, memo or record.
    static const char* ipv6ReferenceEnd(const char* begin, const char* end);
    void _takeCommonHopParams();

private:
    Value _start(QByteArray utf8, const QString& startRule);
    // The text that parse() was given, which _wide points to while the parser may read it.
    QString _ownedWide;
    // The buffer that parse() converts an ASCII text into, kept from run to run.
    QByteArray _scratch;
    // The memo: the entries of this run and, per rule, the index (MemoSlot).
    std::vector<MemoEntry> _memoEntries;
    std::array<std::vector<MemoSlot>, kRuleCount> _memoIndex;
    std::size_t _memoIndexCapacity = 0; // the slots that _memoIndex holds, all rules together
    // Per rule, the furthest start of this run plus _runBase, and the run in which
    // its outcomes began to be stored: reset() moves _runBase past every earlier key
    // and counts the run, so that it touches neither array.
    std::array<qint64, kRuleCount> _cachePos{};
    std::array<std::uint32_t, kRuleCount> _cacheableRun{};
    qint64 _runBase = 1;
    qint64 _runTop = 0; // the largest key stored
    std::uint32_t _run = 1;
    // Whether `start` lies beyond every start of the rule in this run (then recorded).
    bool _firstVisitFurther(std::size_t rule, qint64 start) {
        const qint64 key = start + _runBase;
        if (_cachePos[rule] >= key) return false;
        _cachePos[rule] = key;
        _runTop = std::max(_runTop, key);
        return true;
    }
    bool _isCacheable(std::size_t rule) const {
        return _cacheableRun[rule] == _run;
    }
    void _setCacheable(std::size_t rule) {
        _cacheableRun[rule] = _run;
    }
    qint64 _ruleRuns = 0;
};

// A parser for one run, taken from a per-thread pool and given back, recycled, when
// this goes: the headers of a message share one parser's memo storage instead of
// each allocating its own. Runs may nest (a rule's action may parse on its own).
class PooledGrammarParser {
public:
    PooledGrammarParser();
    ~PooledGrammarParser();
    PooledGrammarParser(const PooledGrammarParser&) = delete;
    PooledGrammarParser& operator=(const PooledGrammarParser&) = delete;
    GrammarParser& operator*() const { return *_parser; }
    GrammarParser* operator->() const { return _parser.get(); }

private:
    std::unique_ptr<GrammarParser> _parser;
};

// ---- template implementations ----

template <class F> Value GrammarParser::memoised(int id, F&& body) {
    // _getFromCache and _addToCache written out, so that the common outcomes (a
    // first visit, a one-byte match, nothing matched) cost no call.
    const qint64 start = _cursor;
    const auto rule = std::size_t(id);
    if (_firstVisitFurther(rule, start)) {
    } else if (!_isCacheable(rule)) {
        _setCacheable(rule);
    } else if (const std::int32_t slot = _memoSlot(rule, start); slot != 0) {
        if (slot == kByteMatched) {
            const int byte = _ch;
            _advance();
            success = true;
            return Value::sharedText(grammar::ascii(byte));
        }
        if (slot == kNoMatch) {
            success = false;
            return {};
        }
        return *_getFromCache(id);
    }
    ++_ruleRuns;
    Value value = body();
    if (_isCacheable(rule)) {
        if (success ? _cursor == start + 1 && _isByteText(value, start)
                    : _cursor == start && value.isNone()) {
            _setMemoSlot(rule, start, success ? kByteMatched : kNoMatch);
            return value;
        }
        _addToCache(value, start, id);
    }
    return value;
}

template <class F> Value GrammarParser::token(int index, F&& body) {
    _token = index;
    _tokenStart = _cursor;
    Value value = body();
    _token = -1;
    _tokenStart = -1;
    return value;
}

template <class F> Value GrammarParser::single(F&& element) {
    const qint64 savedStart = _startPos;
    _startPos = _cursor;
    Value value = invoke(element);
    _startPos = savedStart;
    return value;
}

template <class F> Value GrammarParser::optional(F&& element, const grammar::ExpectList* names) {
    const qint64 savedTesting = _testing;
    _testing = _cursor;
    Value value = invoke(element);
    if (names) failurePoint(*names);
    success = true;
    _testing = savedTesting;
    return value;
}

template <class F> Value GrammarParser::zeroOrMore(F&& element, const grammar::ExpectList* names) {
    if (!_keepLists) {
        skipZeroOrMore(element, names);
        return droppedList();
    }
    const qint64 savedTesting = _testing;
    ValueList values;
    for (;;) {
        _testing = _cursor;
        Value v = invoke(element);
        if (names) failurePoint(*names);
        if (!success) break;
        if (values.empty()) values.reserve(8); // one allocation for the usual short runs
        values.push_back(std::move(v));
    }
    success = true;
    _testing = savedTesting;
    return Value(std::move(values));
}

template <class F> Value GrammarParser::oneOrMore(F&& element, const grammar::ExpectList* names) {
    if (!_keepLists) {
        skipOneOrMore(element, names);
        return success ? droppedList() : Value();
    }
    const qint64 savedTesting = _testing;
    ValueList values;
    for (;;) {
        Value v = invoke(element);
        if (names) failurePoint(*names);
        if (!success) break;
        if (values.empty()) values.reserve(8);
        values.push_back(std::move(v));
        _testing = _cursor;
    }
    _testing = savedTesting;
    if (values.empty()) {
        success = false;
        return {};
    }
    success = true;
    return Value(std::move(values));
}

template <class F> void GrammarParser::skipZeroOrMore(F&& element, const grammar::ExpectList* names) {
    const qint64 savedTesting = _testing;
    for (;;) {
        _testing = _cursor;
        invoke(element);
        if (names) failurePoint(*names);
        if (!success) break;
    }
    success = true;
    _testing = savedTesting;
}

template <class F> void GrammarParser::skipOneOrMore(F&& element, const grammar::ExpectList* names) {
    const qint64 savedTesting = _testing;
    bool any = false;
    for (;;) {
        invoke(element);
        if (names) failurePoint(*names);
        if (!success) break;
        any = true;
        _testing = _cursor;
    }
    _testing = savedTesting;
    success = any;
}

template <class F> Value GrammarParser::choice(const DecisionTable& table, F&& alt) {
    for (int i : table.alternativesFor(_getState(table))) {
        Value v = alt(i);
        if (success) return v;
    }
    success = false;
    return {};
}

template <class... F> Value GrammarParser::sequence(F&&... elements) {
    Sequence seq(*this);
    if (!_keepLists) return seq.match(elements...) ? droppedList() : seq.fail();
    SequenceValues<sizeof...(F)> values;
    if (!((values.add(*this, elements), success) && ...)) return seq.fail();
    return values.list();
}

template <class F> Value GrammarParser::times(int count, F&& element) {
    Sequence seq(*this);
    if (!_keepLists) {
        for (int i = 0; i < count; ++i) {
            invoke(element);
            if (!success) return seq.fail();
        }
        return droppedList();
    }
    ValueList values;
    values.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        values.push_back(invoke(element));
        if (!success) return seq.fail();
    }
    return Value(std::move(values));
}

template <class S, class E>
Value GrammarParser::listTail(S&& separator, E&& element, const grammar::ExpectList* names) {
    return zeroOrMore([&]() CALVORO_GRAMMAR_INLINE_LAMBDA { return sequence(separator, element); }, names);
}

template <class E, class S>
Value GrammarParser::listOf(E&& element, S&& separator, const grammar::ExpectList* names) {
    return sequence(element,
                    [&]() CALVORO_GRAMMAR_INLINE_LAMBDA { return listTail(separator, element, names); });
}

template <class S, class E>
void GrammarParser::skipListTail(S&& separator, E&& element, const grammar::ExpectList* names) {
    skipZeroOrMore(
        [&]() CALVORO_GRAMMAR_INLINE_LAMBDA {
            Sequence pair(*this);
            if (!pair.match(separator, element)) pair.fail();
        },
        names);
}

template <class E, class S>
bool GrammarParser::skipListOf(E&& element, S&& separator, const grammar::ExpectList* names) {
    Sequence seq(*this);
    if (!seq.match(element)) {
        seq.fail();
        return false;
    }
    skipListTail(separator, element, names);
    return true;
}

template <class... F> Value GrammarParser::integer(F&&... digits) {
    Sequence seq(*this);
    if (!seq.match(digits...)) return seq.fail();
    const std::optional<qint64> number = parseInt64(_text());
    if (!number) return seq.fail();
    return *number;
}

template <class F> Value GrammarParser::namedValue(const grammar::Literal& name, bool ignoreCase, F&& value) {
    const int first = name.codes[0];
    if (_ch != first && !(ignoreCase && _ch == (first & ~0x20))) {
        success = false;
        return {};
    }
    Sequence seq(*this);
    if (!seq.match(literal(name, ignoreCase), &GrammarParser::_parse_EQUAL)) return seq.fail();
    Value v = invoke(value);
    if (!success) return seq.fail();
    return v;
}

} // namespace calvoro::sip
