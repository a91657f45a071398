#include "sip/grammar/grammar.h"

#include "base/errors.h"
#include "base/log.h"
#include "base/text.h"
#include "sip/grammar/grammar_parser.h"
#include "sip/grammar/parser_error.h"

#include <array>
#include <cstdint>
#include <unordered_map>

namespace calvoro::sip {

namespace {

using RuleMethod = Value (GrammarParser::*)();

const std::unordered_map<QString, RuleMethod>& startRuleTable() {
    static const std::unordered_map<QString, RuleMethod> table = [] {
        std::unordered_map<QString, RuleMethod> t;
#define CALVORO_BIND_RULE(name) t.emplace(QStringLiteral(#name), &GrammarParser::_parse_##name);
        CALVORO_GRAMMAR_START_RULES(CALVORO_BIND_RULE)
#undef CALVORO_BIND_RULE
        return t;
    }();
    return table;
}

// Control characters of a message line (a found NUL, say) written as \xNN.
QString escapeControls(const QString& line) {
    QString out;
    out.reserve(line.size());
    for (QChar c : line) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("\\x%1").arg(int(c.unicode()), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

bool GrammarParser::isStartRule(const QString& name) {
    return startRuleTable().count(name) != 0;
}

Value GrammarParser::parse(const QString& input, const QString& startRule) {
    // An ASCII text (nearly every one) goes in as its Latin-1 bytes, converted into
    // the parser's own buffer, and its matched texts are slices of it.
    if (isAscii(QStringView(input))) {
        _scratch.resize(input.size());
        char* out = _scratch.data();
        const QChar* in = input.constData();
        for (qsizetype i = 0; i < input.size(); ++i)
            out[i] = char(in[i].unicode());
        // The parser's own copy of the text: the caller's may go before the parser
        // is done reading (a test goes on with the rules after the run).
        _ownedWide = input;
        _wide = &_ownedWide;
        _wideBase = 0;
        return _start(QByteArray::fromRawData(_scratch.constData(), _scratch.size()), startRule);
    }
    return parseBytes(input.toUtf8(), startRule);
}

Value GrammarParser::parseAscii(QByteArray ascii, const QString& startRule, const QString& wide,
                                qint64 wideBase) {
    _wide = &wide;
    _wideBase = wideBase;
    return _start(std::move(ascii), startRule);
}

Value GrammarParser::parseBytes(QByteArray utf8, const QString& startRule) {
    _wide = nullptr;
    _ownedWide = QString();
    _wideBase = 0;
    return _start(std::move(utf8), startRule);
}

Value GrammarParser::_start(QByteArray utf8, const QString& startRule) {
    _input = std::move(utf8);
    _inputLen = _input.size();
    reset();
    // The stack names its rules with the same few constant texts over and over: a
    // small cache by the text's address spares hashing it each time. Two ways per
    // set, so that two texts whose addresses meet do not take turns missing.
    struct CachedRule {
        QString name;
        RuleMethod method = nullptr;
        bool is(const QString& rule) const {
            return method && name.size() == rule.size() &&
                   (name.constData() == rule.constData() || name == rule);
        }
    };
    thread_local std::array<CachedRule, 128> cache;
    const auto address = reinterpret_cast<std::uintptr_t>(startRule.constData());
    const std::size_t set = std::size_t((std::uint64_t(address >> 3) * 0x9E3779B97F4A7C15ull) >> 58) * 2;
    RuleMethod method = nullptr;
    if (cache[set].is(startRule)) {
        method = cache[set].method;
    } else if (cache[set + 1].is(startRule)) {
        method = cache[set + 1].method;
    } else {
        const auto& table = startRuleTable();
        auto it = table.find(startRule);
        if (it == table.end())
            throw ArgumentError(QStringLiteral("Invalid rule name: ") + startRule + QLatin1Char('.'));
        method = it->second;
        cache[set + 1] = std::move(cache[set]);
        cache[set] = CachedRule{startRule, method};
    }
    _startRule = startRule;
    return (this->*method)();
}

Value Grammar::parse(const QString& input, const QString& startRule) {
    return parseBytes(input.toUtf8(), startRule);
}

namespace {

// The value of a run that matched; for one that failed, the diagnostic to the debug
// log and FormatError.
Value resultOf(GrammarParser& parser, Value value, const QByteArray& utf8, const QString& startRule) {
    if (parser.success) return value;
    if (parser._fastPathTaken && logcat::grammar().isDebugEnabled()) {
        // The shortcuts keep no failure positions: the rules alone tell where it failed.
        parser._fastPaths = false;
        parser.parseBytes(utf8, startRule);
    }

    std::vector<ParserErrorMessage> messages;
    for (const auto& e : parser.errors())
        messages.emplace_back(e.message, e.start, e.position);
    // The remote text goes to the debug category only, escaped and cut short, so it
    // can neither flood nor forge the lines of a delivered build's console.
    if (logcat::grammar().isDebugEnabled()) {
        Log::debug(logcat::grammar(), QStringLiteral("input => ") + printableForLog(utf8) +
                                          QStringLiteral(", rule => ") + startRule);
        for (const auto& line : ParserErrorFormatter::format(messages))
            Log::debug(logcat::grammar(), escapeControls(line));
    }
    throw FormatError();
}

} // namespace

Value Grammar::parseBytes(const QByteArray& utf8, const QString& startRule) {
    PooledGrammarParser pooled;
    GrammarParser& parser = *pooled;
    parser._fastPaths = true;
    Value value = parser.parseBytes(utf8, startRule);
    return resultOf(parser, std::move(value), utf8, startRule);
}

Value Grammar::parseAscii(const QByteArray& ascii, const QString& startRule, const QString& wide,
                          qsizetype wideBase) {
    PooledGrammarParser pooled;
    GrammarParser& parser = *pooled;
    parser._fastPaths = true;
    Value value = parser.parseAscii(ascii, startRule, wide, wideBase);
    return resultOf(parser, std::move(value), ascii, startRule);
}

} // namespace calvoro::sip
