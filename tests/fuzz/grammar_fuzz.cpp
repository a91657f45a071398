// Runs every start rule on arbitrary bytes. A rule may return a value or raise
// FormatError (or ArgumentError, which no start rule should); anything else
// (another exception, a crash, a sanitizer report, a hang) is a fault. So is a
// text that the one-pass shortcuts of the pooled runs read otherwise than the rules.
#include "base/errors.h"
#include "sip/grammar/grammar.h"
#include "sip/grammar/grammar_parser.h"
#include "sip/grammar/name_addr_header.h"
#include "sip/grammar/uri.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace calvoro;
using namespace calvoro::sip;

namespace {

const std::vector<QString>& startRules() {
    static const std::vector<QString> rules = [] {
        std::vector<QString> out;
        const char* names[] = {
#define CALVORO_NAME(name) #name,
            CALVORO_GRAMMAR_START_RULES(CALVORO_NAME)
#undef CALVORO_NAME
        };
        for (const char* n : names)
            out.push_back(QString::fromLatin1(n));
        return out;
    }();
    return rules;
}

// Writing a value back exercises the text forms on whatever the rules built.
void touch(const Value& v) {
    if (v.isURI())
        (void)v.uri()->toString();
    else if (v.isNameAddr())
        (void)v.nameAddr()->toString();
    else
        (void)v.debugString();
}

std::string optionalText(const std::optional<QString>& text) {
    return text ? "\"" + text->toStdString() + "\"" : "none";
}

// What a run gives and leaves in its record, with or without the shortcuts.
std::string outcome(const QByteArray& input, const QString& rule, bool shortcuts) {
    GrammarParser p;
    p._fastPaths = shortcuts;
    Value value;
    try {
        value = p.parseBytes(input, rule);
    } catch (const FormatError&) {
        return "threw";
    } catch (const ArgumentError&) {
        return "argument";
    }
    const ParsedData& d = *p.parsedData();
    std::string out = std::to_string(p.success) + " " + std::to_string(p.cursor()) + " " +
                      value.debugString().toStdString() + " host=" + optionalText(d.host) +
                      " type=" + optionalText(d.host_type) +
                      " port=" + (d.port ? std::to_string(*d.port) : "none") +
                      " user=" + optionalText(d.user) + " password=" + optionalText(d.password) +
                      " branch=" + optionalText(d.branch) + " tag=" + optionalText(d.tag) +
                      " protocol=" + optionalText(d.protocol) + " name=" + optionalText(d.display_name) +
                      " uri=" + (d.uri ? d.uri->toString().toStdString() : "none") + " params=";
    if (d.params)
        for (const auto& [key, item] : *d.params)
            out += key.toStdString() + ":" + item.debugString().toStdString() + ";";
    out += " tags=" + std::to_string(p._tagParams);
    // Each hop of a Via value with several, in its own record.
    for (const auto& hop : p._viaHops) {
        const ParsedData& h = *hop.record;
        out += " | hop " + std::to_string(hop.begin) + "-" + std::to_string(hop.end) +
               " host=" + optionalText(h.host) + " type=" + optionalText(h.host_type) +
               " port=" + (h.port ? std::to_string(*h.port) : "none") + " branch=" + optionalText(h.branch) +
               " protocol=" + optionalText(h.protocol) + " params=";
        if (h.params)
            for (const auto& [key, item] : *h.params)
                out += key.toStdString() + ":" + item.debugString().toStdString() + ";";
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& rules = startRules();
    if (rules.empty() || size == 0) return 0;
    // The first byte picks the rule, so the corpus can steer each rule on its own.
    const QString& rule = rules[data[0] % rules.size()];
    const QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    try {
        touch(Grammar::parseBytes(input, rule));
    } catch (const FormatError&) {
    } catch (const ArgumentError&) {
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rule %s raised %s\n", qPrintable(rule), e.what());
        std::abort();
    }
    const std::string byRules = outcome(input, rule, false);
    const std::string shortcuts = outcome(input, rule, true);
    if (byRules != shortcuts) {
        std::fprintf(stderr, "rule %s: the rules give\n  %s\nthe shortcuts\n  %s\n", qPrintable(rule),
                     byRules.c_str(), shortcuts.c_str());
        std::abort();
    }
    auto uri = URI::parse(QString::fromUtf8(input));
    if (uri) (void)uri->toString();
    return 0;
}
