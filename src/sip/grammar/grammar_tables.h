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

const ExpectList& expect(int n);          // _expect0 .. _expect133
const ExpectList& unnamedExpectation();   // the one-entry list of the unnamed expectation
const Literal& strings(int n);            // _strings0 .. _strings85
const std::vector<bool>& mapping(int n);  // _mapping0 .. _mapping2, unpacked
const std::vector<std::uint32_t>& mappingWords(int n); // packed form
const DecisionTable& transitions(int n);  // _transitions0 .. _transitions87
const std::array<TokenEntry, kTokenCount>& tokenTable();
const QString& ascii(int code);           // the shared one-character texts 0..127

// Whether transitions(n) is built yet (the header grammar's tables come later).
bool transitionsDefined(int n);

// Unpacks 31 membership bits per word, lowest bit first.
std::vector<bool> unmap(const std::vector<std::uint32_t>& packed);

} // namespace calvoro::sip::grammar
