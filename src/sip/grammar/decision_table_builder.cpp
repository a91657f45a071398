#include "sip/grammar/decision_table.h"
#include "sip/grammar/start_sets.h"

#include <algorithm>
#include <map>

namespace calvoro::sip {

namespace {

// A contiguous stretch of bytes and the alternatives tried there. A group is
// created once, from a stretch no earlier group covered, and never split: a later
// alternative that touches any byte of it joins it whole.
struct Group {
    ByteRange range;
    std::vector<int> alternatives;
};

void addRange(std::vector<Group>& groups, const ByteRange& r, int alternative) {
    std::vector<ByteRange> covered;
    for (Group& g : groups) {
        if (g.range.high < r.low || g.range.low > r.high) continue;
        // One group can touch several ranges of the same alternative.
        if (g.alternatives.back() != alternative) g.alternatives.push_back(alternative);
        covered.push_back(g.range);
    }
    std::sort(covered.begin(), covered.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.low < b.low; });

    // Groups never overlap, so the stretches between the covered ones are free.
    std::uint32_t next = r.low;
    for (const ByteRange& c : covered) {
        if (c.low > next) groups.push_back({{next, c.low - 1}, {alternative}});
        if (c.high >= r.high) return;
        next = std::max(next, c.high + 1);
    }
    groups.push_back({{next, r.high}, {alternative}});
}

} // namespace

DecisionTable buildDecisionTable(const std::vector<ChoiceAlternative>& alternatives) {
    std::vector<Group> groups;
    for (std::size_t i = 0; i < alternatives.size(); ++i)
        for (const ByteRange& r : grammar::start_sets::normalized(alternatives[i].start))
            addRange(groups, r, int(i));

    // Groups with the same alternatives are one state.
    std::map<std::vector<int>, ByteRanges> bySet;
    for (const Group& g : groups)
        bySet[g.alternatives].push_back(g.range);

    struct State {
        ByteRanges ranges;
        std::vector<int> alternatives;
    };
    std::vector<State> states;
    for (auto& [set, ranges] : bySet)
        states.push_back({grammar::start_sets::normalized(std::move(ranges)), set});
    std::sort(states.begin(), states.end(),
              [](const State& a, const State& b) { return a.ranges.front().low < b.ranges.front().low; });

    DecisionTable table;
    for (const State& s : states) {
        std::vector<std::uint32_t> flat;
        for (const ByteRange& r : s.ranges) {
            flat.push_back(r.low);
            flat.push_back(r.high);
        }
        table.states.push_back(std::move(flat));
        table.alternatives.push_back(s.alternatives);
    }
    for (std::size_t i = 0; i < alternatives.size(); ++i)
        if (alternatives[i].atEnd) table.atEnd.push_back(int(i));
    table.indexBytes();
    return table;
}

} // namespace calvoro::sip
