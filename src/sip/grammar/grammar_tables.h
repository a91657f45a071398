#pragma once

#include "sip/grammar/decision_table.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

// The grammar's constant tables. Each is built the first time a rule reads it and
// shared, unchanged, by every parser for the rest of the process.
namespace calvoro::sip::grammar {

// Expected names reported by a failure point; a nullptr entry is the unnamed
// expectation, which turns the error into its "Unexpected" form.
using ExpectList = std::vector<const char*>;

struct Literal {
    std::vector<std::uint8_t> codes;
    QString text; // the literal as the grammar spells it
};

struct TokenEntry {
    const char* name;
    const char* alias;
    int flags;
};

inline constexpr int kExpectCount = 134;
inline constexpr int kStringsCount = 86;
inline constexpr int kMappingCount = 3;
inline constexpr int kTransitionsCount = 88;
inline constexpr int kTokenCount = 29;

namespace detail {
// Each builds its table on first use; the inline readers below remember the
// result, so that a rule's read of a table costs one load once it exists.
const ExpectList& expectBuild(int n);
const Literal& stringsBuild(int n);
const QString& asciiBuild(int code);
inline const ExpectList* expectCache[kExpectCount] = {};
inline const Literal* stringsCache[kStringsCount] = {};
inline const QString* asciiCache[128] = {};

template <class T, int N, class Build> inline const T& cached(const T* (&cache)[N], int n, Build build) {
    if (unsigned(n) < unsigned(N)) {
        if (const T* p = cache[n]) return *p;
        const T& built = build(n);
        cache[n] = &built;
        return built;
    }
    return build(n); // throws std::out_of_range
}
} // namespace detail

inline const ExpectList& expect(int n) {
    return detail::cached(detail::expectCache, n, detail::expectBuild);
} // _expect0 .. _expect133
const ExpectList& unnamedExpectation(); // the one-entry list of the unnamed expectation
inline const Literal& strings(int n) {
    return detail::cached(detail::stringsCache, n, detail::stringsBuild);
} // _strings0 .. _strings85
const std::vector<bool>& mapping(int n);               // _mapping0 .. _mapping2, unpacked
const std::vector<std::uint32_t>& mappingWords(int n); // packed form
namespace detail {
const DecisionTable& transitionsBuild(int n);
inline const DecisionTable* transitionsCache[kTransitionsCount] = {};
} // namespace detail
// _transitions0 .. _transitions87
inline const DecisionTable& transitions(int n) {
    return detail::cached(detail::transitionsCache, n, detail::transitionsBuild);
}
const std::array<TokenEntry, kTokenCount>& tokenTable();
// The shared one-character texts 0..127.
inline const QString& ascii(int code) {
    return detail::cached(detail::asciiCache, code, detail::asciiBuild);
}

// Whether transitions(n) has a definition (every table of the grammar has one).
bool transitionsDefined(int n);

// Unpacks 31 membership bits per word, lowest bit first.
std::vector<bool> unmap(const std::vector<std::uint32_t>& packed);

} // namespace calvoro::sip::grammar
