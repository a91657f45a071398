#include "sip/grammar/grammar_parser.h"

#include "sip/exceptions.h"
#include "sip/utf8.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace calvoro::sip {

GrammarParser::GrammarParser() : _parsedData(std::make_shared<ParsedData>()) {
    _expected.reserve(16);
    reset();
}

void GrammarParser::reset() {
    _cursor = 0;
    for (int id : _memoRules)
        _memoIndex[std::size_t(id)].clear();
    _memoRules.clear();
    _memoEntries.clear();
    _cachePos.fill(-1);
    _cacheable.fill(false);
    _ch = -1;
    _expected.clear();
    _failurePos = -1;
    _startPos = 0;
    _testing = -1;
    _token = -1;
    _tokenStart = -1;
    if (_cursor < _inputLen)
        _ch = int(std::uint8_t(_input[0]));
    success = true;
}

std::optional<Value> GrammarParser::_getFromCache(int id) {
    if (!_cacheable[std::size_t(id)]) {
        _cacheable[std::size_t(id)] = true;
        return std::nullopt;
    }
    const auto& index = _memoIndex[std::size_t(id)];
    if (index.empty() || index[std::size_t(_cursor)] == 0)
        return std::nullopt;
    const MemoEntry& entry = _memoEntries[std::size_t(index[std::size_t(_cursor)] - 1)];
    _seek(entry.cursor);
    success = entry.success;
    return entry.value;
}

void GrammarParser::_addToCache(const Value& value, qint64 start, int id) {
    auto& index = _memoIndex[std::size_t(id)];
    if (index.empty()) {
        index.assign(std::size_t(_inputLen + 1), 0);
        _memoRules.push_back(id);
    }
    auto& slot = index[std::size_t(start)];
    if (slot != 0) {
        _memoEntries[std::size_t(slot - 1)] = MemoEntry{value, _cursor, success};
        return;
    }
    _memoEntries.push_back(MemoEntry{value, _cursor, success});
    slot = std::int32_t(_memoEntries.size());
}

int GrammarParser::_getState(const DecisionTable& table) const {
    const int count = table.count();
    if (_ch >= 0 && table.indexed)
        return table.byteState[std::size_t(_ch)];
    if (_ch >= 0) {
        const auto ch = std::uint32_t(_ch);
        for (int s = 0; s < count; ++s) {
            const auto& ranges = table.states[std::size_t(s)];
            const std::size_t n = ranges.size() / 2;
            if (n == 0)
                continue;
            if (n == 1) {
                if (ranges[0] <= ch && ch <= ranges[1])
                    return s;
                continue;
            }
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
    return _ch == -1 ? count + 1 : count;
}

QString GrammarParser::_charText(int byte) {
    if (byte < 0x80)
        return grammar::ascii(byte);
    return QString(QChar(char16_t(byte)));
}

Value GrammarParser::_matchChar(int code, const QString& text) {
    if (_ch == code) {
        _advance();
        success = true;
        // The rules pass the character of the code itself; an ASCII one is shared.
        return code < 0x80 && text.size() == 1 && text[0].unicode() == code ? Value::sharedText(grammar::ascii(code))
                                                                           : Value(text);
    }
    success = false;
    return {};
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

Value GrammarParser::_matchMapping(int low, int high, const std::vector<bool>& bitmap) {
    if (_ch >= 0 && low <= _ch && _ch <= high && bitmap[std::size_t(_ch - low)]) {
        const int byte = _ch;
        _advance();
        success = true;
        return _byteValue(byte);
    }
    success = false;
    return {};
}

static inline std::uint8_t asciiLower(std::uint8_t c) { return (c >= 'A' && c <= 'Z') ? std::uint8_t(c + 32) : c; }

bool GrammarParser::_matchCodes(const std::vector<std::uint8_t>& codes, bool ignoreCase) {
    const auto n = qint64(codes.size());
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

Value GrammarParser::_matchString(const std::vector<std::uint8_t>& codes, const QString& text, bool ignoreCase) {
    return _matchCodes(codes, ignoreCase) ? Value(text) : Value();
}

QString GrammarParser::_text() const {
    auto decoded = decodeUtf8Strict(_input.constData() + _startPos, _cursor - _startPos);
    if (!decoded)
        throw Utf8DecodingError(QStringLiteral("Invalid UTF-8 in matched text at byte %1").arg(_startPos));
    return *decoded;
}

void GrammarParser::_failure(const grammar::ExpectList& names) {
    if (_cursor < _failurePos)
        return;
    if (_cursor > _failurePos) {
        _expected.clear();
        _failurePos = _cursor;
    }
    if (_token >= 0) {
        _expected.push_back(grammar::tokenTable()[std::size_t(_token)].alias);
        return;
    }
    _expected.insert(_expected.end(), names.begin(), names.end());
}

std::vector<GrammarParserError> GrammarParser::errors() const {
    if (success || _failurePos < _cursor)
        return {};
    // Distinct entries in recording order; nullptr is the unnamed expectation.
    std::vector<const char*> distinct;
    bool unnamed = false;
    for (const char* name : _expected) {
        if (!name) {
            unnamed = true;
            continue;
        }
        if (std::none_of(distinct.begin(), distinct.end(), [&](const char* d) { return std::strcmp(d, name) == 0; }))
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
    if (unnamed)
        return {GrammarParserError(QStringLiteral("Unexpected ") + found, _failurePos, _failurePos,
                                   GrammarParserError::kUnexpected)};
    // Ascending order of character codes; the names are ASCII, so bytes order them alike.
    std::sort(distinct.begin(), distinct.end(), [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    QString joined;
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        if (i)
            joined += QLatin1String(", ");
        joined += QLatin1String(distinct[i]);
    }
    return {GrammarParserError(QStringLiteral("Expected ") + joined + QStringLiteral(" but found ") + found,
                               _failurePos, _failurePos, GrammarParserError::kExpected)};
}

qint64 GrammarParser::parseInt(const QString& text) { return parseInt64(text).value_or(0); }

std::optional<qint64> GrammarParser::parseInt64(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    qsizetype i = 0;
    bool negative = false;
    if (text[0] == QLatin1Char('-') || text[0] == QLatin1Char('+')) {
        negative = text[0] == QLatin1Char('-');
        i = 1;
        if (text.size() == 1)
            return std::nullopt;
    }
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int d = c - u'0';
        // Accumulate negatively so that the most negative value still fits.
        if (value < (std::numeric_limits<qint64>::min() + d) / 10)
            return std::nullopt;
        value = value * 10 - d;
    }
    if (negative)
        return value;
    if (value == std::numeric_limits<qint64>::min())
        return std::nullopt;
    return -value;
}

} // namespace calvoro::sip
