#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace calvoro::sip {

// An inclusive range of characters; the grammar's tables use the whole space up to
// 0x10FFFF although the input only ever holds bytes.
struct ByteRange {
    std::uint32_t low;
    std::uint32_t high;
    bool operator==(const ByteRange&) const = default;
};
using ByteRanges = std::vector<ByteRange>;

inline constexpr std::uint32_t kMaxChar = 0x10FFFF;

// One alternative of a choice, as the table builder sees it: the bytes that can
// begin it, and whether it contains an optional element or a zero-or-more
// repetition anywhere within it (so it is tried at the end of the input).
struct ChoiceAlternative {
    ByteRanges start;
    bool atEnd = false;
};

// A first-byte decision table: states in ascending order of their lowest byte, each
// with its merged ranges and the alternatives (indexes, ascending) tried there, plus
// the alternatives tried at the end of the input.
struct DecisionTable {
    std::vector<std::vector<std::uint32_t>> states; // each state: low, high, low, high, ...
    std::vector<std::vector<int>> alternatives;     // per state
    std::vector<int> atEnd;
    std::vector<int> none; // nothing to try: a byte in no state

    // The state of every byte value, so that a decision is one index instead of a
    // search; filled by indexBytes() (the builder calls it).
    std::array<std::uint8_t, 256> byteState{};
    bool indexed = false;

    int count() const { return int(states.size()); }

    // Fills byteState: for each byte the first state whose ranges hold it, else count().
    void indexBytes() {
        for (int b = 0; b < 256; ++b) {
            int found = count();
            for (int s = 0; s < count() && found == count(); ++s) {
                const auto& r = states[std::size_t(s)];
                for (std::size_t i = 0; i + 1 < r.size(); i += 2)
                    if (r[i] <= std::uint32_t(b) && std::uint32_t(b) <= r[i + 1]) {
                        found = s;
                        break;
                    }
            }
            byteState[std::size_t(b)] = std::uint8_t(found);
        }
        indexed = count() < 255;
    }

    // The alternatives to try for a result of GrammarParser::_getState.
    const std::vector<int>& alternativesFor(int state) const {
        if (state < count()) return alternatives[std::size_t(state)];
        return state == count() ? none : atEnd;
    }
};

// Builds the table of a choice by the grouping rule: ranges of later alternatives
// join every existing group they touch, as a whole, and only the uncovered
// stretches form new groups; groups with the same alternatives merge into a state.
DecisionTable buildDecisionTable(const std::vector<ChoiceAlternative>& alternatives);

} // namespace calvoro::sip
