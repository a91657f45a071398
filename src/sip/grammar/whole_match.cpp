/*
 * Runs a pooled parser on one rule and turns exceptions, failures and partial matches into
 * nullopt.
 */
#include "sip/grammar/whole_match.h"

#include "sip/grammar/grammar_parser.h"

#include <exception>

namespace calvoro::sip {

std::optional<Value> wholeMatch(const QString& text, const QString& rule) {
    PooledGrammarParser pooled;
    GrammarParser& parser = *pooled;
    parser._fastPaths = true; // no failure position is read
    Value value;
    try {
        value = parser.parse(text, rule);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Text left after a match keeps the cursor short of _inputLen.
    if (!parser.success || parser.cursor() != parser._inputLen || value.isUnbuilt()) return std::nullopt;
    return value;
}

} // namespace calvoro::sip
