#include "sip/grammar/decision_table.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace calvoro;
using namespace calvoro::sip;

namespace {

ByteRanges bytesOf(std::initializer_list<std::uint32_t> singles) {
    ByteRanges out;
    for (std::uint32_t b : singles)
        out.push_back({b, b});
    return out;
}

ByteRanges join(std::initializer_list<ByteRanges> parts) {
    ByteRanges out;
    for (const ByteRanges& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Written out here rather than taken from the grammar's named sets, so that the
// examples test the builder alone.
const ByteRanges kAlphanum{{0x30, 0x39}, {0x41, 0x5A}, {0x61, 0x7A}};
const ByteRanges kToken =
    join({kAlphanum, bytesOf({0x2D, 0x2E, 0x21, 0x25, 0x2A, 0x5F, 0x2B, 0x60, 0x27, 0x7E})});
const ByteRanges kEvery{{0x00, kMaxChar}};

ByteRanges eitherCase(char c) {
    const auto lower = std::uint32_t(c | 0x20);
    return {{lower & ~0x20u, lower & ~0x20u}, {lower, lower}};
}

struct State {
    std::vector<std::uint32_t> ranges;
    std::vector<int> alternatives;
};

struct Example {
    std::string name;
    std::vector<ChoiceAlternative> alternatives;
    std::vector<State> states;
    std::vector<int> atEnd;
};

void PrintTo(const Example& e, std::ostream* os) {
    *os << e.name;
}

std::vector<Example> examples() {
    std::vector<Example> out;

    // The repeated character of token: alphanum / "-" / "." / "!" / "%" / "*" / "_" /
    // "+" / "`" / "'" / "~", one state per alternative.
    {
        std::vector<ChoiceAlternative> alts{{kAlphanum}};
        for (std::uint32_t b : {0x2D, 0x2E, 0x21, 0x25, 0x2A, 0x5F, 0x2B, 0x60, 0x27, 0x7E})
            alts.push_back({bytesOf({b})});
        out.push_back({"token_character",
                       alts,
                       {{{0x21, 0x21}, {3}},
                        {{0x25, 0x25}, {4}},
                        {{0x27, 0x27}, {9}},
                        {{0x2A, 0x2A}, {5}},
                        {{0x2B, 0x2B}, {7}},
                        {{0x2D, 0x2D}, {1}},
                        {{0x2E, 0x2E}, {2}},
                        {{0x30, 0x39, 0x41, 0x5A, 0x61, 0x7A}, {0}},
                        {{0x5F, 0x5F}, {6}},
                        {{0x60, 0x60}, {8}},
                        {{0x7E, 0x7E}, {10}}},
                       {}});
    }

    // gen_value: token / host / quoted_string. host's 0x2D touches token's group
    // 0x2D-0x2E, which joins whole, so "." is offered to host too.
    {
        const ByteRanges host = join({bytesOf({0x21, 0x25, 0x27, 0x2D, 0x7E}),
                                      {{0x2A, 0x2B}, {0x30, 0x39}, {0x41, 0x5B}, {0x5F, 0x7A}}});
        out.push_back({"gen_value",
                       {{kToken, false}, {host, true}, {kEvery, true}},
                       {{{0x00, 0x20, 0x22, 0x24, 0x26, 0x26, 0x28, 0x29, 0x2C, 0x2C,
                          0x2F, 0x2F, 0x3A, 0x40, 0x5C, 0x5E, 0x7B, 0x7D, 0x7F, kMaxChar},
                         {2}},
                        {{0x21, 0x21, 0x25, 0x25, 0x27, 0x27, 0x2A, 0x2B, 0x2D, 0x2E, 0x30, 0x39, 0x41, 0x5A,
                          0x5F, 0x7A, 0x7E, 0x7E},
                         {0, 1, 2}},
                        {{0x5B, 0x5B}, {1, 2}}},
                       {1, 2}});
    }

    // The repeated part of comment: ctext / quoted_pair / comment (comment begins
    // with optional whitespace, so with every character).
    {
        const ByteRanges ctext =
            join({bytesOf({0x09, 0x0D, 0x20}), {{0x21, 0x27}, {0x2A, 0x5B}, {0x5D, 0x7E}, {0xC0, 0xFD}}});
        out.push_back({"comment_element",
                       {{ctext, true}, {bytesOf({0x5C}), false}, {kEvery, true}},
                       {{{0x00, 0x08, 0x0A, 0x0C, 0x0E, 0x1F, 0x28, 0x29, 0x7F, 0xBF, 0xFE, kMaxChar}, {2}},
                        {{0x09, 0x09, 0x0D, 0x0D, 0x20, 0x27, 0x2A, 0x5B, 0x5D, 0x7E, 0xC0, 0xFD}, {0, 2}},
                        {{0x5C, 0x5C}, {1, 2}}},
                       {0, 2}});
    }

    // Method: the nine exact names (REGISTER and REFER share "R"), then a token.
    {
        std::vector<ChoiceAlternative> alts;
        for (char c : std::string("IAOBCRSNR"))
            alts.push_back({bytesOf({std::uint32_t(c)})});
        alts.push_back({kToken});
        out.push_back({"Method",
                       alts,
                       {{{0x21, 0x21, 0x25, 0x25, 0x27, 0x27, 0x2A, 0x2B, 0x2D, 0x2E, 0x30, 0x39,
                          0x44, 0x48, 0x4A, 0x4D, 0x50, 0x51, 0x54, 0x5A, 0x5F, 0x7A, 0x7E, 0x7E},
                         {9}},
                        {{0x41, 0x41}, {1, 9}},
                        {{0x42, 0x42}, {3, 9}},
                        {{0x43, 0x43}, {4, 9}},
                        {{0x49, 0x49}, {0, 9}},
                        {{0x4E, 0x4E}, {7, 9}},
                        {{0x4F, 0x4F}, {2, 9}},
                        {{0x52, 0x52}, {5, 8, 9}},
                        {{0x53, 0x53}, {6, 9}}},
                       {}});
    }

    // The Via transport: "UDP" / "TCP" / "TLS" / "SCTP" in any case, then a token.
    out.push_back({"via_transport",
                   {{eitherCase('u')}, {eitherCase('t')}, {eitherCase('t')}, {eitherCase('s')}, {kToken}},
                   {{{0x21, 0x21, 0x25, 0x25, 0x27, 0x27, 0x2A, 0x2B, 0x2D, 0x2E, 0x30,
                      0x39, 0x41, 0x52, 0x56, 0x5A, 0x5F, 0x72, 0x76, 0x7A, 0x7E, 0x7E},
                     {4}},
                    {{0x53, 0x53, 0x73, 0x73}, {3, 4}},
                    {{0x54, 0x54, 0x74, 0x74}, {1, 2, 4}},
                    {{0x55, 0x55, 0x75, 0x75}, {0, 4}}},
                   {}});

    // uri_parameter: six names in any case, then other_param; ttl, maddr, lr and
    // other parameters hold optional parts.
    {
        const ByteRanges paramchar = join(
            {bytesOf({0x21, 0x5D, 0x5F, 0x7E}), {{0x24, 0x2B}, {0x2D, 0x3A}, {0x41, 0x5B}, {0x61, 0x7A}}});
        out.push_back({"uri_parameter",
                       {{eitherCase('t'), false},
                        {eitherCase('u'), false},
                        {eitherCase('m'), false},
                        {eitherCase('t'), true},
                        {eitherCase('m'), true},
                        {eitherCase('l'), true},
                        {paramchar, true}},
                       {{{0x21, 0x21, 0x24, 0x2B, 0x2D, 0x3A, 0x41, 0x4B, 0x4E, 0x53, 0x56, 0x5B,
                          0x5D, 0x5D, 0x5F, 0x5F, 0x61, 0x6B, 0x6E, 0x73, 0x76, 0x7A, 0x7E, 0x7E},
                         {6}},
                        {{0x4C, 0x4C, 0x6C, 0x6C}, {5, 6}},
                        {{0x4D, 0x4D, 0x6D, 0x6D}, {2, 4, 6}},
                        {{0x54, 0x54, 0x74, 0x74}, {0, 3, 6}},
                        {{0x55, 0x55, 0x75, 0x75}, {1, 6}}},
                       {3, 4, 5, 6}});
    }
    return out;
}

class ChoiceExample : public ::testing::TestWithParam<Example> {};

TEST_P(ChoiceExample, BuildsTheStatesAndEndOfInputAlternatives) {
    const Example& e = GetParam();
    const DecisionTable t = buildDecisionTable(e.alternatives);
    ASSERT_EQ(t.count(), int(e.states.size()));
    ASSERT_EQ(t.alternatives.size(), e.states.size());
    for (std::size_t i = 0; i < e.states.size(); ++i) {
        SCOPED_TRACE("state " + std::to_string(i));
        EXPECT_EQ(t.states[i], e.states[i].ranges);
        EXPECT_EQ(t.alternatives[i], e.states[i].alternatives);
    }
    EXPECT_EQ(t.atEnd, e.atEnd);
    EXPECT_TRUE(t.none.empty());
}

INSTANTIATE_TEST_SUITE_P(DecisionTableBuilder, ChoiceExample, ::testing::ValuesIn(examples()),
                         [](const auto& info) { return info.param.name; });

// The grouping rule on small inputs where splitting, or not joining whole, would
// give a different table.
struct GroupingCase {
    std::string name;
    std::vector<ChoiceAlternative> alternatives;
    std::vector<State> states;
};

void PrintTo(const GroupingCase& c, std::ostream* os) {
    *os << c.name;
}

class Grouping : public ::testing::TestWithParam<GroupingCase> {};

TEST_P(Grouping, FollowsTheNeverSplitRule) {
    const GroupingCase& c = GetParam();
    const DecisionTable t = buildDecisionTable(c.alternatives);
    ASSERT_EQ(t.count(), int(c.states.size()));
    for (std::size_t i = 0; i < c.states.size(); ++i) {
        SCOPED_TRACE("state " + std::to_string(i));
        EXPECT_EQ(t.states[i], c.states[i].ranges);
        EXPECT_EQ(t.alternatives[i], c.states[i].alternatives);
    }
    EXPECT_TRUE(t.atEnd.empty());
    EXPECT_TRUE(t.none.empty());
}

INSTANTIATE_TEST_SUITE_P(
    DecisionTableBuilder, Grouping,
    ::testing::Values(
        // A later range inside a group takes the whole group, not just its bytes.
        GroupingCase{
            "partial_touch_joins_whole", {{{{0x20, 0x30}}}, {{{0x25, 0x25}}}}, {{{0x20, 0x30}, {0, 1}}}},
        // The stretches a later range covers alone become groups of their own.
        GroupingCase{"uncovered_stretches",
                     {{{{0x30, 0x39}}}, {{{0x20, 0x7F}}}},
                     {{{0x20, 0x2F, 0x3A, 0x7F}, {1}}, {{0x30, 0x39}, {0, 1}}}},
        // One group met by two ranges of one alternative lists it once.
        GroupingCase{"two_ranges_one_group",
                     {{{{0x20, 0x30}}}, {{{0x21, 0x21}, {0x25, 0x25}}}},
                     {{{0x20, 0x30}, {0, 1}}}},
        // An alternative's start set is a set: unsorted, adjacent ranges are one group.
        GroupingCase{"start_set_merged_first",
                     {{{{0x2E, 0x2E}, {0x2D, 0x2D}}}, {{{0x2D, 0x2D}}}},
                     {{{0x2D, 0x2E}, {0, 1}}}},
        // A group keeps the alternatives it had when a later range spans it and more.
        GroupingCase{"later_range_spans_groups",
                     {{{{0x41, 0x41}}}, {{{0x42, 0x42}}}, {{{0x40, 0x43}}}},
                     {{{0x40, 0x40, 0x43, 0x43}, {2}}, {{0x41, 0x41}, {0, 2}}, {{0x42, 0x42}, {1, 2}}}},
        // States go by their lowest byte, not by the order their groups were made.
        GroupingCase{"states_by_lowest_byte",
                     {{{{0x70, 0x70}}}, {{{0x10, 0x10}}}, {{{0x40, 0x40}}}},
                     {{{0x10, 0x10}, {1}}, {{0x40, 0x40}, {2}}, {{0x70, 0x70}, {0}}}},
        // An alternative that cannot begin anywhere adds no group.
        GroupingCase{"empty_start_set", {{{}}, {{{0x61, 0x61}}}}, {{{0x61, 0x61}, {1}}}}),
    [](const auto& info) { return info.param.name; });

TEST(DecisionTableBuilder, NoAlternativesGiveAnEmptyTable) {
    const DecisionTable t = buildDecisionTable({});
    EXPECT_EQ(t.count(), 0);
    EXPECT_TRUE(t.atEnd.empty());
    EXPECT_TRUE(t.none.empty());
}

TEST(DecisionTableBuilder, AtEndListsTheFlaggedAlternativesInOrder) {
    // Flags are independent of where the alternatives begin; an alternative that
    // shares no state with the others is still tried at the end when flagged.
    const DecisionTable t = buildDecisionTable(
        {{{{0x61, 0x61}}, true}, {{{0x62, 0x62}}, false}, {{{0x61, 0x63}}, true}, {{}, true}});
    EXPECT_EQ(t.atEnd, (std::vector<int>{0, 2, 3}));
}

} // namespace
