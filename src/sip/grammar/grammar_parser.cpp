/*
 * Matches input bytes on behalf of the grammar rules, remembers rule outcomes by start position,
 * and tracks the furthest failure so that a failed run reports a single error. The cursor, the
 * current byte and `success` are shared by the matchers: one that matches moves the cursor, one
 * that fails leaves it in place. reset() needs the input and its length set beforehand, and
 * outdates the memo by moving run counters instead of clearing its index. A pooled handle lends a
 * parser out and recycles it on return, so memo storage can outlive the run that filled it.
 */
#include "sip/grammar/grammar_parser.h"

#include "base/errors.h"
#include "base/recycling_allocator.h"
#include "base/text.h"
#include "sip/grammar/text_slice.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace calvoro::sip {

GrammarParser::GrammarParser() : _parsedData(makeRecycled<ParsedData>()) {
    _expected.reserve(16);
    reset();
}

void GrammarParser::reset() {
    _cursor = 0;
    _memoEntries.clear();
    // Visit keys are start plus _runBase, so the new base lies above all stored keys. If the last
    // run's largest key was 41, position 0 now has key 42 and counts as a first visit.
    _runBase = _runTop + 1;
    // A wrapped counter could equal stamps left by much older runs, so the stamps and index slots
    // are wiped. Counting resumes at 1 because 0 is the stamp of a slot never written.
    if (++_run == 0) { // after four billion runs: start the stamps over
        _cacheableRun.fill(0);
        _fullEntriesRun.fill(0);
        for (auto& index : _memoIndex)
            index.clear();
        _run = 1;
    }
    _ch = -1;
    _expected.clear();
    _failurePos = -1;
    _startPos = 0;
    _testing = -1;
    _token = -1;
    _tokenStart = -1;
    _keepLists = true;
    _fastPathTaken = false;
    _listValues.clear();
    _viaHops.clear();
    _tagParams = 0;
    if (_cursor < _inputLen) _ch = int(std::uint8_t(_input.constData()[0]));
    success = true;
}

void GrammarParser::recycle() {
    // Input and records of the last run may be large or point into the caller's
    // bytes: none of them stays. The memo storage stays for the next run, long values
    // included (rebuilding it is most of a long value's heap work), unless it has
    // grown beyond what an idle parser should hold.
    constexpr std::size_t kKeptMemoBytes = std::size_t(1) << 20;
    const std::size_t memoBytes =
        _memoEntries.capacity() * sizeof(MemoEntry) + _memoIndexCapacity * sizeof(MemoSlot);
    // Dropped before _scratch is released below, because after parse() the input can be a raw view
    // of that buffer.
    _input = QByteArray();
    _inputLen = 0;
    _wide = nullptr;
    _ownedWide = QString();
    _wideBase = 0;
    _fastPaths = false;
    _listValuesAside = false;
    _listValues.clear();
    _viaHops.clear();
    constexpr qsizetype kKeptScratchBytes = 4096;
    if (_scratch.capacity() > kKeptScratchBytes) _scratch = QByteArray();
    // The slots of _memoIndex keep the current run's stamp and now number entries that are gone,
    // so no memo lookup may happen before reset().
    _memoEntries.clear(); // the next run's reset() clears the rest
    if (memoBytes > kKeptMemoBytes) {
        // Swapping with an empty vector gives the memory back, which clear() would not do.
        for (auto& index : _memoIndex)
            std::vector<MemoSlot>().swap(index);
        _memoIndexCapacity = 0;
        std::vector<MemoEntry>().swap(_memoEntries);
    }
    // Counted only after the memo values and Via hops are cleared: the first hop shares this
    // record, and its reference would make the record look kept.
    if (_parsedData.use_count() == 1) {
        // Nobody kept the record: it is emptied in place.
        _parsedData->clear();
    } else {
        // Someone still holds the old record, so it is left untouched for them and the next run
        // writes to another.
        _parsedData = makeRecycled<ParsedData>();
    }
    _startRule.reset();
    _ruleRuns = 0;
}

namespace {

// The idle parsers of this thread.
std::vector<std::unique_ptr<GrammarParser>>& parserPool() {
    thread_local std::vector<std::unique_ptr<GrammarParser>> pool;
    return pool;
}

} // namespace

// The parser leaves the pool while in use, so a nested run on the same thread gets a different
// one.
PooledGrammarParser::PooledGrammarParser() {
    auto& pool = parserPool();
    if (pool.empty()) {
        _parser = std::make_unique<GrammarParser>();
    } else {
        _parser = std::move(pool.back());
        pool.pop_back();
    }
}

PooledGrammarParser::~PooledGrammarParser() {
    constexpr std::size_t kKeptParsers = 4; // deeper nesting than this is rare
    auto& pool = parserPool();
    if (pool.size() >= kKeptParsers) return;
    // Recycling and growing the pool can both allocate, and an exception must not leave a
    // destructor.
    try {
        _parser->recycle();
        pool.push_back(std::move(_parser));
    } catch (const std::bad_alloc&) {
        // Out of memory: the parser just goes.
    }
}

// Expects a caller that has already ruled out a first visit. The first revisit of a rule in a run
// only turns storing on: visited three times at position 5, a rule runs its body twice and is
// answered from the memo the third time.
std::optional<Value> GrammarParser::_getFromCache(int id) {
    if (!_isCacheable(std::size_t(id))) {
        _setCacheable(std::size_t(id));
        return std::nullopt;
    }
    const std::int32_t slot = _memoSlot(std::size_t(id), _cursor);
    if (slot == 0) return std::nullopt;
    if (slot == kByteMatched) {
        const int byte = _ch;
        _advance();
        success = true;
        return Value::sharedText(grammar::ascii(byte));
    }
    if (slot == kNoMatch) {
        success = false;
        return Value();
    }
    // Slots hold the entry number plus one, since 0 means that nothing is stored.
    const MemoEntry& entry = _memoEntries[std::size_t(slot - 1)];
    _seek(entry.cursor);
    success = entry.success;
    return entry.value;
}

// Stores the outcome of a body that began at `start`, with the cursor and `success` still as the
// body left them. The two commonest outcomes become bare slot codes; a one-byte match whose value
// is not the shared text of that byte needs a full entry, or its value would be lost.
void GrammarParser::_addToCache(const Value& value, qint64 start, int id) {
    const auto rule = std::size_t(id);
    if (success && _cursor == start + 1) {
        const int byte = int(std::uint8_t(_input.constData()[start]));
        if (byte < 0x80 && value.sharesText(grammar::ascii(byte))) {
            _setMemoSlot(rule, start, kByteMatched);
            return;
        }
    } else if (!success && _cursor == start && value.isNone()) {
        _setMemoSlot(rule, start, kNoMatch);
        return;
    }
    // Tells matchByteChain() that this rule may hold a full entry, which its shortcut cannot
    // replay.
    _fullEntriesRun[rule] = _run;
    // An outcome stored again for the same rule and position overwrites its entry instead of
    // adding another.
    if (const std::int32_t slot = _memoSlot(rule, start); slot > 0) {
        _memoEntries[std::size_t(slot - 1)] = MemoEntry{value, _cursor, success};
        return;
    }
    _memoEntries.push_back(MemoEntry{value, _cursor, success});
    _setMemoSlot(rule, start, std::int32_t(_memoEntries.size()));
}

int GrammarParser::_searchState(const DecisionTable& table) const {
    return stateOf(table, _ch);
}

// Gives the lowest state whose ranges hold the byte, or one of two numbers past the real states.
// With three states, 0 to 2 are matches, 3 is a byte in none of them and 4 is the end of the
// input.
int GrammarParser::stateOf(const DecisionTable& table, int current) {
    const int count = table.count();
    if (current >= 0 && table.indexed) return table.byteState[std::size_t(current)];
    if (current >= 0) {
        const auto ch = std::uint32_t(current);
        for (int s = 0; s < count; ++s) {
            const auto& ranges = table.states[std::size_t(s)];
            const std::size_t n = ranges.size() / 2;
            if (n == 0) continue;
            if (n == 1) {
                if (ranges[0] <= ch && ch <= ranges[1]) return s;
                continue;
            }
            // Needs inclusive pairs in ascending order without overlap. For {48,57, 65,90} and
            // byte 60, the pair 65-90 lies above it and 48-57 below it, so the search ends and the
            // next state is tried.
            std::size_t lo = 0, hi = n;
            while (lo < hi) {
                const std::size_t mid = (lo + hi) / 2;
                if (ranges[mid * 2 + 1] < ch)
                    lo = mid + 1;
                else if (ch >= ranges[mid * 2])
                    return s;
                else
                    hi = mid;
            }
        }
    }
    return current == -1 ? count + 1 : count;
}

QString GrammarParser::_charText(int byte) {
    if (byte < 0x80) return grammar::ascii(byte);
    return QString(QChar(char16_t(byte)));
}

Value GrammarParser::_matchRange(int low, int high) {
    if (_ch >= 0 && low <= _ch && _ch <= high) {
        const int byte = _ch;
        _advance();
        success = true;
        return _byteValue(byte);
    }
    success = false;
    return {};
}

GrammarParser::ByteSet GrammarParser::mappedBytes(const DecisionTable& table, int low, int high,
                                                  const std::vector<bool>& bitmap) {
    ByteSet set{};
    // A parser of its own, so filling the set disturbs no run in progress.
    GrammarParser p;
    for (int byte = 0; byte < 256; ++byte) {
        p._overByte(byte);
        p.choice(table, [&](int) { return p._matchMapping(low, high, bitmap); });
        set[std::size_t(byte)] = p.success;
    }
    return set;
}

int GrammarParser::firstAlternativeAt(const DecisionTable& table, int byte) {
    const auto& alternatives = table.alternativesFor(stateOf(table, byte));
    return alternatives.empty() ? -1 : alternatives.front();
}

Value GrammarParser::_matchMapping(int low, int high, const std::vector<bool>& bitmap) {
    // The range test must come first, as it keeps the bitmap index valid: with low 33, byte 35
    // reads flag 2. The end of the input is -1 and fails at once.
    if (_ch >= 0 && low <= _ch && _ch <= high && bitmap[std::size_t(_ch - low)]) {
        const int byte = _ch;
        _advance();
        success = true;
        return _byteValue(byte);
    }
    success = false;
    return {};
}

static inline std::uint8_t asciiLower(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') ? std::uint8_t(c + 32) : c;
}

bool GrammarParser::_matchCodes(const std::vector<std::uint8_t>& codes, bool ignoreCase) {
    const auto n = qint64(codes.size());
    // Keeps the comparison within the input. The cursor moves only after the whole literal has
    // matched, so a partial match consumes nothing.
    if (_inputLen - _cursor < n) {
        success = false;
        return false;
    }
    const auto* in = reinterpret_cast<const std::uint8_t*>(_input.constData()) + _cursor;
    for (qint64 i = 0; i < n; ++i) {
        const std::uint8_t a = in[i], b = codes[std::size_t(i)];
        if (ignoreCase ? asciiLower(a) != asciiLower(b) : a != b) {
            success = false;
            return false;
        }
    }
    _seek(_cursor + n);
    success = true;
    return true;
}

Value GrammarParser::_matchString(const std::vector<std::uint8_t>& codes, const QString& text,
                                  bool ignoreCase) {
    return _matchCodes(codes, ignoreCase) ? Value(text) : Value();
}

QString GrammarParser::_span(qint64 from, qint64 length) const {
    // Offsets count from the start of this run's bytes, so with _wideBase 120 a span from 5 of
    // length 3 covers characters 125 to 127 of the wide text.
    if (_wide) return sharedSlice(*_wide, qsizetype(_wideBase + from), qsizetype(length));
    const char* begin = _input.constData() + from;
    // Matched texts are nearly always ASCII, which needs no decoding or checking.
    if (isAscii(begin, length)) return QString::fromLatin1(begin, length);
    auto decoded = decodeUtf8Strict(begin, length);
    if (!decoded)
        throw Utf8DecodingError(QStringLiteral("Invalid UTF-8 in matched text at byte %1").arg(from));
    return *decoded;
}

QString GrammarParser::_latin1Span(qint64 from, qint64 length) const {
    if (_wide) return sharedSlice(*_wide, qsizetype(_wideBase + from), qsizetype(length));
    return QString::fromLatin1(_input.constData() + from, length);
}

// Keeps the names of the furthest position only. Failures at 4, 9, 7 and 9 leave those of both
// failures at 9.
void GrammarParser::_failure(const grammar::ExpectList& names) {
    if (_cursor < _failurePos) return;
    if (_cursor > _failurePos) {
        _expected.clear();
        _failurePos = _cursor;
    }
    // Inside a token rule the token's alias stands in for the names of its parts.
    if (_token >= 0) {
        _expected.push_back(grammar::tokenTable()[std::size_t(_token)].alias);
        return;
    }
    _expected.insert(_expected.end(), names.begin(), names.end());
}

std::vector<GrammarParserError> GrammarParser::errors() const {
    // Also empty for a failed run that recorded no failure at or beyond the cursor.
    if (success || _failurePos < _cursor) return {};
    // Distinct entries in recording order; nullptr is the unnamed expectation.
    std::vector<const char*> distinct;
    bool unnamed = false;
    for (const char* name : _expected) {
        if (!name) {
            unnamed = true;
            continue;
        }
        // Compared by content, because equal names may sit at different addresses.
        if (std::none_of(distinct.begin(), distinct.end(),
                         [&](const char* d) { return std::strcmp(d, name) == 0; }))
            distinct.push_back(name);
    }
    QString found;
    if (_failurePos < _inputLen) {
        const int byte = int(std::uint8_t(_input[_failurePos]));
        found = QStringLiteral("'");
        if (byte == 0x09)
            found += QLatin1String("\\t");
        else if (byte == 0x0A)
            found += QLatin1String("\\n");
        else if (byte == 0x0D)
            found += QLatin1String("\\r");
        else
            found += QChar(char16_t(byte));
        found += QLatin1Char('\'');
    } else {
        found = QStringLiteral("end of file");
    }
    // A single unnamed expectation replaces the whole list of names.
    if (unnamed)
        return {GrammarParserError(QStringLiteral("Unexpected ") + found, _failurePos, _failurePos,
                                   GrammarParserError::kUnexpected)};
    // Ascending order of character codes; the names are ASCII, so bytes order them alike.
    std::sort(distinct.begin(), distinct.end(),
              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    QString joined;
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        if (i) joined += QLatin1String(", ");
        joined += QLatin1String(distinct[i]);
    }
    return {GrammarParserError(QStringLiteral("Expected ") + joined + QStringLiteral(" but found ") + found,
                               _failurePos, _failurePos, GrammarParserError::kExpected)};
}

// A result of 0 can mean the number zero or unreadable text; parseInt64() tells them apart.
qint64 GrammarParser::parseInt(const QString& text) {
    return parseInt64(text).value_or(0);
}

std::optional<qint64> GrammarParser::parseInt64(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    qint64 value = 0;
    qsizetype i = 0;
    bool negative = false;
    if (text[0] == QLatin1Char('-') || text[0] == QLatin1Char('+')) {
        negative = text[0] == QLatin1Char('-');
        i = 1;
        // A sign without digits is no number.
        if (text.size() == 1) return std::nullopt;
    }
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int d = c - u'0';
        // Accumulate negatively so that the most negative value still fits.
        if (value < (std::numeric_limits<qint64>::min() + d) / 10) return std::nullopt;
        // The text "12" goes through -1 to -12. At the limit, -922337203685477580 may still take
        // the digit 8, which gives the minimum exactly, but a 9 is refused by the check above.
        value = value * 10 - d;
    }
    if (negative) return value;
    // The minimum has no positive counterpart in 64 bits: "-9223372036854775808" was returned
    // above, while the same digits without the minus do not fit.
    if (value == std::numeric_limits<qint64>::min()) return std::nullopt;
    return -value;
}

} // namespace calvoro::sip
