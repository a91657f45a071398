/*
 * Checks the lookup data behind the core rules of the SIP grammar: decision tables, expectation
 * lists, literals, character bitmaps, one-character texts, the token table and the start sets.
 * Structure is checked for each table number below kTransitionsCount, while exact contents are
 * written out by hand for chosen tables. A lookup takes two steps: stateOf turns a byte into a
 * state number, and that number indexes the table's alternatives; a byte in no state gives
 * count(), one past the last valid index. Several tests compare addresses instead of values, so
 * the accessors have to return the same object on repeated calls.
 */
#include "sip/grammar/grammar_tables.h"
#include "sip/grammar/start_sets.h"
#include "sip/grammar/table_content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace calvoro;
using namespace calvoro::sip;
using namespace calvoro::sip::grammar;
using calvoro::sip::testing::expectTableContent;
using calvoro::sip::testing::StateContent;
using calvoro::sip::testing::stateOf;
using calvoro::sip::testing::TableContent;

namespace {

// Sorting lets two lists be compared without regard to the order of their entries; repeats are
// kept, so a name listed twice still shows. A null entry becomes "<unnamed>" because a std::string
// cannot be built from a null pointer.
std::vector<std::string> sortedNames(const ExpectList& list) {
    std::vector<std::string> out;
    for (const char* n : list)
        out.push_back(n ? n : "<unnamed>");
    std::sort(out.begin(), out.end());
    return out;
}

// The ten single characters carry no quotes here, so "%" is a different name from the quoted "'%'"
// that lists 12, 41 and 59 hold.
const std::vector<std::string> kTokenNames{"!", "%", "'", "*", "+", "-", ".", "_", "`", "alphanum", "~"};

// Takes the extra names by value and appends the token names to that copy. The result is not
// sorted, so the caller has to sort it before comparing. With withDot false the "." is dropped:
// tokenNamesAnd({}, false) gives ten names, the content of list 18.
std::vector<std::string> tokenNamesAnd(std::vector<std::string> more, bool withDot = true) {
    for (const std::string& n : kTokenNames)
        if (withDot || n != ".") more.push_back(n);
    return more;
}

// ---- decision tables ----

TEST(GrammarTables, CoreTablesHaveTheirStateCounts) {
    // Each pair is a table number and its count of states. The numbers run from 0 to 45, then 57;
    // the gaps, 46 to 56 and 58 to 87, are counted by the header table tests. A table added to
    // neither list would have its structure checked but not its count.
    const std::vector<std::pair<int, int>> counts{
        {0, 1},   {1, 1},  {2, 2},  {3, 1},  {4, 10}, {5, 2},   {6, 9},  {7, 1},   {8, 1},   {9, 1},
        {10, 1},  {11, 2}, {12, 5}, {13, 2}, {14, 1}, {15, 11}, {16, 1}, {17, 10}, {18, 19}, {19, 1},
        {20, 24}, {21, 3}, {22, 5}, {23, 2}, {24, 5}, {25, 3},  {26, 1}, {27, 3},  {28, 8},  {29, 7},
        {30, 1},  {31, 4}, {32, 3}, {33, 1}, {34, 2}, {35, 2},  {36, 4}, {37, 5},  {38, 4},  {39, 3},
        {40, 1},  {41, 3}, {42, 7}, {43, 1}, {44, 3}, {45, 7},  {57, 9}};
    for (const auto& [n, states] : counts) {
        SCOPED_TRACE("_transitions" + std::to_string(n));
        // Fatal, so transitions is not called with an undefined number; it throws for a number out
        // of range. The failure also ends the test, leaving the later pairs unchecked.
        ASSERT_TRUE(transitionsDefined(n));
        EXPECT_EQ(transitions(n).count(), states);
    }
}

// What the choice and the lookup rely on in every table: ranges ascending, merged
// and inside the character space; states by lowest byte; each byte in one state at
// most; alternatives ascending, without repeats and within the choice; nothing in the
// none list; the table built once.
void expectWellFormed(int n) {
    // A failed ASSERT leaves only this function, so the loop in EveryTableIsWellFormed still goes
    // on to the next table.
    const DecisionTable& t = transitions(n);
    EXPECT_EQ(&t, &transitions(n)) << "built once";
    // The two vectors run in parallel: alternatives[s] belongs to states[s]. The loop below
    // indexes both with s, so unequal sizes have to stop the check here.
    ASSERT_EQ(t.alternatives.size(), t.states.size());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> all;
    int highestAlternative = -1;
    for (std::size_t s = 0; s < t.states.size(); ++s) {
        const auto& r = t.states[s];
        // A state is a flat list of inclusive pairs, low then high: {0x30, 0x39, 0x41, 0x46} is
        // two ranges. Both conditions are fatal because the code below reads r[0] and r[i + 1]
        // without further checks.
        ASSERT_FALSE(r.empty());
        ASSERT_EQ(r.size() % 2, 0u);
        if (s > 0) {
            // Strictly ascending first bytes fix the numbering of the states. In table 35 the
            // state starting at 0x30 has to be number 0 and the one starting at 0x41 number 1.
            EXPECT_LT(t.states[s - 1][0], r[0]);
        }
        for (std::size_t i = 0; i < r.size(); i += 2) {
            EXPECT_LE(r[i], r[i + 1]);
            EXPECT_LE(r[i + 1], kMaxChar);
            if (i > 0) {
                // The + 1 also rejects ranges that merely touch. After 0x30-0x39, a range starting
                // at 0x3A fails, since 0x3A is not greater than 0x39 + 1; the pair has to be
                // written as 0x30-0x3A, as table 33 does.
                EXPECT_GT(r[i], r[i - 1] + 1) << "ranges must ascend, apart";
            }
            // Gathers the ranges of all states together, because an overlap between two different
            // states cannot be seen while looking at one state.
            all.push_back({r[i], r[i + 1]});
        }
        const auto& alts = t.alternatives[s];
        ASSERT_FALSE(alts.empty());
        EXPECT_TRUE(std::is_sorted(alts.begin(), alts.end()));
        // is_sorted accepts equal neighbours, so {1, 1, 2} would pass the check above;
        // adjacent_find catches the repeat.
        EXPECT_EQ(std::adjacent_find(alts.begin(), alts.end()), alts.end());
        // back() is the largest entry only because the list is ascending. The starting value of -1
        // means that a table without states may not have end-of-input alternatives either.
        highestAlternative = std::max(highestAlternative, alts.back());
    }
    // Once the ranges are ordered by their low byte, comparing neighbours is enough to rule out
    // any overlap. The comparison is strict but allows touching ranges, since different states may
    // meet: in table 12, 0xC0-0xDF is followed directly by 0xE0-0xEF.
    std::sort(all.begin(), all.end());
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_LT(all[i - 1].second, all[i].first) << "a byte in two states";
    EXPECT_TRUE(std::is_sorted(t.atEnd.begin(), t.atEnd.end()));
    for (int a : t.atEnd)
        EXPECT_LE(a, highestAlternative) << "an end-of-input alternative the choice does not have";
    EXPECT_TRUE(t.none.empty());
}

TEST(GrammarTables, EveryTableIsWellFormed) {
    for (int n = 0; n < kTransitionsCount; ++n) {
        SCOPED_TRACE("_transitions" + std::to_string(n));
        expectWellFormed(n);
    }
}

// Each TableContent runs as a test of its own and gives a table number, the expected states in
// order, and the alternatives tried at the end of the input. The fixture itself holds no data.
class CoreTableContent : public ::testing::TestWithParam<TableContent> {};

TEST_P(CoreTableContent, HoldsTheStatesItsRulesTry) {
    expectTableContent(GetParam());
}

// Low and high bytes in pairs. The last but one, 0x5F-0x7A, joins the underscore, the grave accent
// and the lower-case letters in one run. Table 16 repeats these ranges by hand because its 0x2D
// stands alone, without the "." at 0x2E.
const std::vector<std::uint32_t> kTokenRanges{0x21, 0x21, 0x25, 0x25, 0x27, 0x27, 0x2A, 0x2B, 0x2D,
                                              0x2E, 0x30, 0x39, 0x41, 0x5A, 0x5F, 0x7A, 0x7E, 0x7E};
// Unlike in kTokenRanges, 0x60 is left out, which is why 0x5F and 0x61-0x7A are separate pairs.
// Tables 27, 29, 41 and 44 use the set as their first state, as 0x21 lies below the lowest byte of
// their other states.
const std::vector<std::uint32_t> kUnreservedRanges{0x21, 0x21, 0x27, 0x2A, 0x2D, 0x2E, 0x30, 0x39,
                                                   0x41, 0x5A, 0x5F, 0x5F, 0x61, 0x7A, 0x7E, 0x7E};

// Pairs the two lists by position: {0x24, 0x26} with {0, 1} gives a state for 0x24 that tries 0
// and a state for 0x26 that tries 1. alts needs at least as many entries as bytes, and the bytes
// have to be ascending to match the order of states in a table.
std::vector<StateContent> oneBytePerState(std::initializer_list<std::uint32_t> bytes, std::vector<int> alts) {
    std::vector<StateContent> out;
    std::size_t i = 0;
    for (std::uint32_t b : bytes)
        out.push_back({{b, b}, {alts[i++]}});
    return out;
}

// GoogleTest numbers these cases by their position in the list, so inserting one in the middle
// changes the test names of those after it. In a state the ranges come first and the alternatives
// second: in table 36 the byte 0x32 tries 0, 1, 3 and 4, while 0x33-0x39 try only 3 and 4.
INSTANTIATE_TEST_SUITE_P(
    GrammarTables, CoreTableContent,
    ::testing::Values(
        // The first bytes of token, token_nodot (no ".") and word.
        TableContent{14, {{kTokenRanges, {0}}}, {}},
        TableContent{16,
                     {{{0x21, 0x21, 0x25, 0x25, 0x27, 0x27, 0x2A, 0x2B, 0x2D, 0x2D, 0x30, 0x39, 0x41, 0x5A,
                        0x5F, 0x7A, 0x7E, 0x7E},
                       {0}}},
                     {}},
        TableContent{19,
                     {{{0x21, 0x22, 0x25, 0x25, 0x27, 0x2B, 0x2D, 0x3A, 0x3C, 0x3C, 0x3E, 0x3F, 0x41, 0x5D,
                        0x5F, 0x7B, 0x7D, 0x7E},
                       {0}}},
                     {}},
        // separators: nineteen single bytes; HTAB, SP and DQUOTE are the last three
        // alternatives of the grammar but the lowest bytes.
        TableContent{18,
                     oneBytePerState({0x09, 0x20, 0x22, 0x28, 0x29, 0x2C, 0x2F, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E,
                                      0x3F, 0x40, 0x5B, 0x5C, 0x5D, 0x7B, 0x7D},
                                     {18, 17, 9, 0, 1, 5, 10, 7, 6, 2, 14, 3, 13, 4, 11, 8, 12, 15, 16}),
                     {}},
        TableContent{5,
                     {{{0x21, 0x21, 0x27, 0x2A, 0x2D, 0x2E, 0x5F, 0x5F, 0x7E, 0x7E}, {1}},
                      {{0x30, 0x39, 0x41, 0x5A, 0x61, 0x7A}, {0}}},
                     {}},
        TableContent{13, {{{0x30, 0x39}, {0}}, {{0x61, 0x66}, {1}}}, {}},
        // Whitespace and UTF-8 text.
        TableContent{2, {{{0x09, 0x09}, {1}}, {{0x20, 0x20}, {0}}}, {}},
        TableContent{7, {{{0x09, 0x09, 0x0D, 0x0D, 0x20, 0x20}, {0}}}, {0}},
        TableContent{8, {{{0x09, 0x09, 0x20, 0x20, 0x3A, 0x3A}, {0}}}, {0}},
        TableContent{10, {{{0x09, 0x09, 0x0D, 0x0D, 0x20, 0x7E, 0xC0, 0xFD}, {0}}}, {0}},
        TableContent{12,
                     {{{0xC0, 0xDF}, {0}},
                      {{0xE0, 0xEF}, {1}},
                      {{0xF0, 0xF7}, {2}},
                      {{0xF8, 0xFB}, {3}},
                      {{0xFC, 0xFD}, {4}}},
                     {}},
        // A quoted string's element: qdtext (also at the end of the input), or at
        // the backslash quoted_pair.
        TableContent{23,
                     {{{0x09, 0x09, 0x0D, 0x0D, 0x20, 0x21, 0x23, 0x5B, 0x5D, 0x7E, 0xC0, 0xFD}, {0}},
                      {{0x5C, 0x5C}, {1}}},
                     {0}},
        TableContent{25, {{{0x00, 0x09}, {0}}, {{0x0B, 0x0C}, {1}}, {{0x0E, 0x7F}, {2}}}, {}},
        // The user part of a SIP URI.
        TableContent{26,
                     {{{0x21, 0x21, 0x24, 0x39, 0x3B, 0x3B, 0x3D, 0x3D, 0x3F, 0x3F, 0x41, 0x5A, 0x5F, 0x5F,
                        0x61, 0x7A, 0x7E, 0x7E},
                       {0}}},
                     {0}},
        TableContent{
            27,
            {{kUnreservedRanges, {0}},
             {{0x24, 0x24, 0x26, 0x26, 0x2B, 0x2C, 0x2F, 0x2F, 0x3B, 0x3B, 0x3D, 0x3D, 0x3F, 0x3F}, {1}},
             {{0x25, 0x25}, {2}}},
            {}},
        TableContent{29,
                     {{kUnreservedRanges, {0}},
                      {{0x24, 0x24}, {1}},
                      {{0x25, 0x25}, {2}},
                      {{0x26, 0x26}, {3}},
                      {{0x2B, 0x2B}, {4}},
                      {{0x2C, 0x2C}, {5}},
                      {{0x3D, 0x3D}, {6}}},
                     {}},
        // host: a digit tries hostname, IPv4address, hosttoken; a letter hostname,
        // hosttoken; "[" IPv6reference; the end hostname, IPv6reference.
        TableContent{30,
                     {{{0x21, 0x21, 0x25, 0x25, 0x27, 0x27, 0x2A, 0x2B, 0x2D, 0x2D, 0x30, 0x39, 0x41, 0x5B,
                        0x5F, 0x7A, 0x7E, 0x7E},
                       {0}}},
                     {0}},
        TableContent{
            31,
            {{{0x21, 0x21, 0x25, 0x25, 0x27, 0x27, 0x2A, 0x2B, 0x2D, 0x2D, 0x5F, 0x60, 0x7E, 0x7E}, {3}},
             {{0x30, 0x39}, {0, 1, 3}},
             {{0x41, 0x5A, 0x61, 0x7A}, {0, 3}},
             {{0x5B, 0x5B}, {2}}},
            {0, 2}},
        TableContent{
            32, {{{0x2D, 0x2D}, {0}}, {{0x30, 0x39, 0x41, 0x5A, 0x61, 0x7A}, {1}}, {{0x5F, 0x5F}, {2}}}, {}},
        // IPv6address: a hex digit tries forms 1 and 9-15, ":" forms 2-8, the end all.
        TableContent{33, {{{0x30, 0x3A, 0x41, 0x46, 0x61, 0x66}, {0}}}, {0}},
        TableContent{34,
                     {{{0x30, 0x39, 0x41, 0x46, 0x61, 0x66}, {0, 8, 9, 10, 11, 12, 13, 14}},
                      {{0x3A, 0x3A}, {1, 2, 3, 4, 5, 6, 7}}},
                     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        // ls32: a digit tries the pair, then IPv4address; A-F the pair; the end the pair.
        TableContent{35, {{{0x30, 0x39}, {0, 1}}, {{0x41, 0x46, 0x61, 0x66}, {0}}}, {0}},
        // dec_octet by its first digit.
        TableContent{36,
                     {{{0x30, 0x30}, {4}},
                      {{0x31, 0x31}, {2, 3, 4}},
                      {{0x32, 0x32}, {0, 1, 3, 4}},
                      {{0x33, 0x39}, {3, 4}}},
                     {}},
        // The values of transport and user parameters.
        TableContent{38,
                     {{{0x21, 0x21, 0x25, 0x25, 0x27, 0x27, 0x2A, 0x2B, 0x2D, 0x2E, 0x30,
                        0x39, 0x41, 0x52, 0x56, 0x5A, 0x5F, 0x72, 0x76, 0x7A, 0x7E, 0x7E},
                       {4}},
                      {{0x53, 0x53, 0x73, 0x73}, {3, 4}},
                      {{0x54, 0x54, 0x74, 0x74}, {1, 2, 4}},
                      {{0x55, 0x55, 0x75, 0x75}, {0, 4}}},
                     {}},
        TableContent{39,
                     {{{0x21, 0x21, 0x25, 0x25, 0x27, 0x27, 0x2A, 0x2B, 0x2D, 0x2E, 0x30, 0x39, 0x41,
                        0x48, 0x4A, 0x4F, 0x51, 0x5A, 0x5F, 0x68, 0x6A, 0x6F, 0x71, 0x7A, 0x7E, 0x7E},
                       {2}},
                      {{0x49, 0x49, 0x69, 0x69}, {1, 2}},
                      {{0x50, 0x50, 0x70, 0x70}, {0, 2}}},
                     {}},
        // Parameter and header characters.
        TableContent{40,
                     {{{0x21, 0x21, 0x24, 0x2B, 0x2D, 0x3A, 0x41, 0x5B, 0x5D, 0x5D, 0x5F, 0x5F, 0x61, 0x7A,
                        0x7E, 0x7E},
                       {0}}},
                     {0}},
        TableContent{
            41,
            {{kUnreservedRanges, {0}},
             {{0x24, 0x24, 0x26, 0x26, 0x2B, 0x2B, 0x2F, 0x2F, 0x3A, 0x3A, 0x5B, 0x5B, 0x5D, 0x5D}, {1}},
             {{0x25, 0x25}, {2}}},
            {}},
        TableContent{
            42, oneBytePerState({0x24, 0x26, 0x2B, 0x2F, 0x3A, 0x5B, 0x5D}, {0, 1, 2, 3, 4, 5, 6}), {}},
        TableContent{43,
                     {{{0x21, 0x21, 0x24, 0x25, 0x27, 0x2B, 0x2D, 0x3A, 0x3F, 0x3F,
                        0x41, 0x5B, 0x5D, 0x5D, 0x5F, 0x5F, 0x61, 0x7A, 0x7E, 0x7E},
                       {0}}},
                     {0}},
        TableContent{
            44,
            {{kUnreservedRanges, {0}},
             {{0x24, 0x24, 0x2B, 0x2B, 0x2F, 0x2F, 0x3A, 0x3A, 0x3F, 0x3F, 0x5B, 0x5B, 0x5D, 0x5D}, {1}},
             {{0x25, 0x25}, {2}}},
            {}},
        TableContent{
            45, oneBytePerState({0x24, 0x2B, 0x2F, 0x3A, 0x3F, 0x5B, 0x5D}, {0, 1, 2, 3, 4, 5, 6}), {}}));

// Choices whose order of trial the rules depend on, looked up byte by byte.
TEST(GrammarTables, UriParameterMethodAndCommentTryTheirAlternativesInOrder) {
    // Alternative 6 comes last for 'T', 'm' and 'l' and stands alone for 'x', so the more specific
    // alternatives get their turn first. Indexing with stateOf is valid only for a byte that is in
    // some state; ';' is in none, which is why it is compared with count() instead.
    const DecisionTable& p = transitions(37);
    EXPECT_EQ(p.alternatives[std::size_t(stateOf(p, 'T'))], (std::vector<int>{0, 3, 6}));
    EXPECT_EQ(p.alternatives[std::size_t(stateOf(p, 'm'))], (std::vector<int>{2, 4, 6}));
    EXPECT_EQ(p.alternatives[std::size_t(stateOf(p, 'l'))], (std::vector<int>{5, 6}));
    EXPECT_EQ(p.alternatives[std::size_t(stateOf(p, 'x'))], (std::vector<int>{6}));
    EXPECT_EQ(stateOf(p, ';'), p.count());
    EXPECT_EQ(p.atEnd, (std::vector<int>{3, 4, 5, 6}));

    const DecisionTable& m = transitions(57);
    EXPECT_EQ(m.alternatives[std::size_t(stateOf(m, 'R'))], (std::vector<int>{5, 8, 9})); // REGISTER, REFER
    EXPECT_EQ(m.alternatives[std::size_t(stateOf(m, 'i'))], (std::vector<int>{9})); // lower case: extension
    EXPECT_EQ(stateOf(m, '<'), m.count());
    EXPECT_TRUE(m.atEnd.empty());

    // The repeated part of a comment: every byte reaches a nested comment.
    const DecisionTable& c = transitions(21);
    // binary_search needs ascending alternatives, which expectWellFormed checks for each table.
    // The index also relies on each of the 256 byte values being in some state of this table.
    for (std::uint32_t b = 0; b <= 0xFF; ++b)
        EXPECT_TRUE(std::ranges::binary_search(c.alternatives[std::size_t(stateOf(c, b))], 2)) << b;
    EXPECT_EQ(c.atEnd, (std::vector<int>{0, 2}));
}

// Above 0x7F only whole UTF-8 lead bytes 0xC0-0xFD begin text; continuation bytes
// and 0xFE, 0xFF begin nothing, except where a table holds every character.
TEST(GrammarTables, Utf8LeadBytesAreTheOnlyHighBytesOfText) {
    const DecisionTable& lead = transitions(12);
    // Takes both end bytes of each lead range, plus the bytes just outside. Table 12 has five
    // states, so 5 equals its count() and means no state: 0xBF gives 5 where 0xC0 gives 0.
    const std::vector<std::pair<std::uint32_t, int>> expected{
        {0x80, 5}, {0xBF, 5}, {0xC0, 0}, {0xDF, 0}, {0xE0, 1}, {0xEF, 1}, {0xF0, 2},
        {0xF7, 2}, {0xF8, 3}, {0xFB, 3}, {0xFC, 4}, {0xFD, 4}, {0xFE, 5}, {0xFF, 5}};
    for (const auto& [byte, state] : expected)
        EXPECT_EQ(stateOf(lead, byte), state) << std::hex << byte;

    // The four bytes are the ends of the two excluded blocks, 0x80-0xBF and 0xFE-0xFF. For the
    // lead byte 0xC3 only membership is checked, because the number of its state can differ from
    // table to table.
    for (int n : {9, 10, 11, 12, 22, 23, 24}) {
        SCOPED_TRACE("_transitions" + std::to_string(n));
        const DecisionTable& t = transitions(n);
        for (std::uint32_t b : {0x80u, 0xBFu, 0xFEu, 0xFFu})
            EXPECT_EQ(stateOf(t, b), t.count()) << std::hex << b;
        EXPECT_LT(stateOf(t, 0xC3), t.count());
    }
    // The counterexample: table 21 takes in bytes that begin no text, so 0xFE is in its first
    // state.
    EXPECT_EQ(stateOf(transitions(21), 0xFE), 0);
}

// ---- expectation lists, literals, bitmaps ----

TEST(GrammarTables, ExpectationListsHoldTheirNames) {
    // Names within a case may stand in any order, as both sides are sorted before they are
    // compared.
    const std::vector<std::pair<int, std::vector<std::string>>> cases{
        {0, {"'\\r\\n'"}},
        {3, {"'\\t'", "' '"}},
        {12, {"'%'"}},
        {13, {"%"}},
        {14, {}},
        {17, tokenNamesAnd({})},
        {18, tokenNamesAnd({}, false)},
        {19,
         {"'\\t'", "' '", "(", ")", ",", "/", ":", ";", "<", "=", ">", "?", "@", "DQUOTE", "[", "\\", "]",
          "{", "}"}},
        {20, tokenNamesAnd({"(", ")", "/", ":", "<", ">", "?", "DQUOTE", "[", "\\", "]", "{", "}"})},
        {30, {"'\\'"}},
        {39, {"::", "h16"}},
        {41,
         {"'%'", "alphanum", "lr", "maddr=", "mark", "method=", "param_unreserved",
          "transport=", "ttl=", "user="}},
        {43, tokenNamesAnd({"sctp", "tcp", "tls", "udp"})},
        {57, tokenNamesAnd({"'ACK'", "'BYE'", "'CANCEL'", "'INVITE'", "'NOTIFY'", "'OPTIONS'", "'REFER'",
                            "'REGISTER'", "'SUBSCRIBE'"})},
        {59, {"$", "&", "'%'", "+", ",", "/", "//", ":", ";", "=", "?", "@", "alphanum", "mark"}},
        {107, tokenNamesAnd({"DQUOTE", "MD5", "MD5-sess"})},
        {130, tokenNamesAnd({"'early-only'", "from-tag", "to-tag"})},
        {133, {"'early-only'"}},
    };
    // The binding is a copy on purpose: names is sorted in place, which the const list of cases
    // would not allow.
    for (auto [n, names] : cases) {
        SCOPED_TRACE("_expect" + std::to_string(n));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(sortedNames(expect(n)), names);
    }
    // Names are written character for character: no control characters.
    EXPECT_EQ(std::string(expect(0)[0]).size(), 6u);
    EXPECT_THROW(expect(kExpectCount), std::out_of_range);
}

TEST(GrammarTables, ExpectationListsAreDistinctAndNeverHoldTheUnnamedExpectation) {
    // Keyed by the sorted names, so two lists with the same names in a different order count as a
    // repeat.
    std::set<std::vector<std::string>> seen;
    for (int n = 0; n < kExpectCount; ++n) {
        const ExpectList& list = expect(n);
        EXPECT_EQ(std::count(list.begin(), list.end(), nullptr), 0) << n;
        EXPECT_TRUE(seen.insert(sortedNames(list)).second) << "_expect" << n << " repeats a list";
        EXPECT_EQ(&list, &expect(n));
    }
    // Fatal because the next line reads entry 0. This list is where the null expectation belongs;
    // the loop above requires that no numbered list contains it.
    ASSERT_EQ(unnamedExpectation().size(), 1u);
    EXPECT_EQ(unnamedExpectation()[0], nullptr);
}

TEST(GrammarTables, LiteralsHoldTheirCodesAndText) {
    const std::vector<std::pair<int, QString>> cases{
        {0, QStringLiteral("\r\n")},         {1, QStringLiteral("sips")},
        {3, QStringLiteral("::")},           {4, QStringLiteral("25")},
        {17, QStringLiteral("//")},          {18, QStringLiteral("SIP")},
        {45, QStringLiteral("Digest")},      {53, QStringLiteral("MD5-sess")},
        {62, QStringLiteral("retry_after")}, {82, QStringLiteral("uuid:")},
        {85, QStringLiteral("early-only")}};
    for (const auto& [n, text] : cases) {
        SCOPED_TRACE("_strings" + std::to_string(n));
        EXPECT_EQ(strings(n).text, text);
    }
    EXPECT_EQ(strings(0).codes, (std::vector<std::uint8_t>{0x0D, 0x0A}));

    // Every list is the codes of its text, two or more characters, and no two are equal.
    std::set<QString> seen;
    for (int n = 0; n < kStringsCount; ++n) {
        SCOPED_TRACE("_strings" + std::to_string(n));
        const Literal& l = strings(n);
        ASSERT_GE(l.codes.size(), 2u);
        // Has to hold before the loop, which uses one index for both codes and text and would
        // otherwise read past the end of the shorter one.
        ASSERT_EQ(int(l.codes.size()), l.text.size());
        for (std::size_t i = 0; i < l.codes.size(); ++i)
            EXPECT_EQ(l.codes[i], l.text[qsizetype(i)].unicode());
        EXPECT_TRUE(seen.insert(l.text).second);
    }
    EXPECT_THROW(strings(kStringsCount), std::out_of_range);
}

TEST(GrammarTables, BitmapsHoldExactlyTheirClasses) {
    // base is the byte that bit 0 stands for and top the last byte that may belong to the class.
    // member is a plain function pointer, which the lambdas without captures below convert to.
    struct Case {
        int n;
        std::uint32_t base, top;
        int (*member)(int);
        std::vector<std::uint32_t> words;
    };
    // Worked through for mapping 1, base 0x30: the first word 0x7E03FF has bits 0-9 set, bytes
    // 0x30-0x39, and bits 17-22, bytes 0x41-0x46. The second word starts at bit 31, so its bits
    // 18-23 are positions 49-54, bytes 0x61-0x66.
    const std::vector<Case> cases{
        {0, 0x41, 0x7A, [](int c) { return std::isalpha(c); }, {0x3FFFFFF, 0x7FFFFFE}},
        {1, 0x30, 0x66, [](int c) { return std::isxdigit(c); }, {0x7E03FF, 0xFC0000}},
        {2, 0x30, 0x7A, [](int c) { return std::isalnum(c); }, {0x7FFE03FF, 0x7FFC0FFF, 0x1FFF}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("_mapping" + std::to_string(c.n));
        EXPECT_EQ(mappingWords(c.n), c.words);
        const std::vector<bool>& bits = mapping(c.n);
        EXPECT_EQ(bits.size(), c.words.size() * 31);
        for (std::size_t i = 0; i < bits.size(); ++i) {
            const std::uint32_t byte = c.base + std::uint32_t(i);
            // Whole words reach beyond top, and those spare bits have to be clear. Mapping 2
            // unpacks to 93 bits, bytes 0x30 to 0x8C, although its class ends at 0x7A; testing top
            // first keeps the locale-dependent isalnum from deciding about the bytes above it.
            EXPECT_EQ(bits[i], byte <= c.top && c.member(int(byte)) != 0) << std::hex << byte;
        }
        EXPECT_EQ(&bits, &mapping(c.n)) << "unpacked once";
    }
}

TEST(GrammarTables, UnmapTakesThirtyOneBitsPerWordLowestFirst) {
    // 0x40000001 has bits 0 and 30 set. The second word begins at position 31, so its bit 1 lands
    // at 31 + 1 = 32.
    const std::vector<bool> bits = unmap({0x40000001, 0x2});
    ASSERT_EQ(bits.size(), 62u);
    for (std::size_t i = 0; i < bits.size(); ++i)
        EXPECT_EQ(bits[i], i == 0 || i == 30 || i == 32) << i;
    // Only bit 31 is set here, and it is dropped instead of spilling into a 32nd position, so the
    // result is 31 clear bits.
    EXPECT_EQ(unmap({0x80000000}), std::vector<bool>(31, false)) << "bit 31 is not a member";
    EXPECT_TRUE(unmap({}).empty());
}

TEST(GrammarTables, AsciiTextsAreSharedOneCharacterTexts) {
    for (int c = 0; c < 128; ++c) {
        ASSERT_EQ(ascii(c), QString(QChar(c))) << c;
        // Compares addresses: a second call has to give the same QString object, not an equal new
        // one.
        EXPECT_EQ(&ascii(c), &ascii(c));
    }
    EXPECT_THROW(ascii(128), std::out_of_range);
}

// ---- token table ----

TEST(GrammarTables, TokenAliasesAreWrittenCharacterForCharacter) {
    // Tokens are found by position, so inserting an entry in the token table shifts the indices
    // used here. The alias can differ from the name, as "SP" and "' '" do, or repeat it, as for
    // uri_scheme.
    const auto& tokens = tokenTable();
    const std::vector<std::tuple<int, std::string, std::string>> cases{
        {0, "CRLF", "'\\r\\n'"},     {5, "SP", "' '"},
        {6, "HTAB", "'\\t'"},        {10, "escaped", "'%'"},
        {12, "quoted_pair", "'\\'"}, {13, "uri_scheme", "uri_scheme"},
        {18, "INVITEm", "'INVITE'"}, {28, "early_flag", "'early-only'"}};
    for (const auto& [index, name, alias] : cases) {
        SCOPED_TRACE(index);
        EXPECT_EQ(tokens[std::size_t(index)].name, name);
        EXPECT_EQ(tokens[std::size_t(index)].alias, alias);
    }
    // The escapes are spelled out: quote, backslash, r, backslash, n, quote make six characters,
    // where a real carriage return and line feed between quotes would make four.
    EXPECT_EQ(std::string(tokens[0].alias).size(), 6u);
    EXPECT_EQ(std::string(tokens[6].alias).size(), 4u);
    EXPECT_EQ(std::string(tokens[12].alias).size(), 3u);
    for (const TokenEntry& t : tokens)
        EXPECT_EQ(t.flags, 0) << t.name;
}

// ---- the named start sets the tables are composed from ----

TEST(StartSets, SetAlgebra) {
    using namespace start_sets;
    // The input is out of order on purpose. 0x20-0x2F touches 0x30-0x39, and 0x35-0x40 overlaps
    // it, so the three merge into 0x20-0x40, while 0x50 stays apart.
    EXPECT_EQ(normalized({{0x30, 0x39}, {0x20, 0x2F}, {0x35, 0x40}, {0x50, 0x50}}),
              (ByteRanges{{0x20, 0x40}, {0x50, 0x50}}));
    // Removes 0x20, 0x30 and 0x40: the outer two shorten the span at its ends and the middle one
    // splits it.
    EXPECT_EQ(minus(span(0x20, 0x40), bytes(" 0@")), (ByteRanges{{0x21, 0x2F}, {0x31, 0x3F}}));
    EXPECT_EQ(minus(span(0x20, 0x22), span(0x00, 0xFF)), ByteRanges{});
    // In any case a letter gives two ranges, upper case first; in exact case it gives one. A digit
    // has no case, so "25" yields a single range even with kAnyCase.
    EXPECT_EQ(literalStart("transport=", kAnyCase), (ByteRanges{{'T', 'T'}, {'t', 't'}}));
    EXPECT_EQ(literalStart("INVITE", kExactCase), single('I'));
    EXPECT_EQ(literalStart("25", kAnyCase), single('2'));
    EXPECT_EQ(tokenNodotChars(), minus(tokenChars(), single('.')));
    EXPECT_TRUE(contains(wordChars(), '"'));
    EXPECT_FALSE(contains(wordChars(), ';'));
    EXPECT_THROW(utf8Lead(6), std::out_of_range);
}

} // namespace
