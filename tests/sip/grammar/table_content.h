#pragma once

#include "sip/grammar/grammar_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// The expected contents of one decision table, as the grammar table tests list them,
// and the state a byte selects.
namespace calvoro::sip::testing {

struct StateContent {
    std::vector<std::uint32_t> ranges;
    std::vector<int> alternatives;
};

struct TableContent {
    int n;
    std::vector<StateContent> states;
    std::vector<int> atEnd;
};

// The end of the input, for stateOf.
inline constexpr int kEnd = -1;

// What _getState gives: the first state holding the byte, the count when none
// does, the count + 1 at the end of the input.
inline int stateOf(const DecisionTable& t, int byte) {
    if (byte == kEnd) return t.count() + 1;
    for (int s = 0; s < t.count(); ++s) {
        const auto& r = t.states[std::size_t(s)];
        for (std::size_t i = 0; i + 1 < r.size(); i += 2)
            if (r[i] <= std::uint32_t(byte) && std::uint32_t(byte) <= r[i + 1]) return s;
    }
    return t.count();
}

inline void PrintTo(const TableContent& c, std::ostream* os) {
    *os << "_transitions" << c.n;
}

// Checks that table c.n holds exactly these states, alternatives and end-of-input
// alternatives.
inline void expectTableContent(const TableContent& c) {
    const DecisionTable& t = grammar::transitions(c.n);
    ASSERT_EQ(t.count(), int(c.states.size()));
    for (std::size_t s = 0; s < c.states.size(); ++s) {
        SCOPED_TRACE("state " + std::to_string(s));
        EXPECT_EQ(t.states[s], c.states[s].ranges);
        EXPECT_EQ(t.alternatives[s], c.states[s].alternatives);
    }
    EXPECT_EQ(t.atEnd, c.atEnd);
}

} // namespace calvoro::sip::testing
