#include "sip/grammar/grammar_tables.h"
#include "sip/grammar/table_content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace calvoro;
using namespace calvoro::sip;
using namespace calvoro::sip::grammar;
using calvoro::sip::testing::expectTableContent;
using calvoro::sip::testing::kEnd;
using calvoro::sip::testing::StateContent;
using calvoro::sip::testing::stateOf;
using calvoro::sip::testing::TableContent;

namespace {

bool isHeaderTable(int n) {
    return (n >= 46 && n <= 56) || (n >= 58 && n <= 87);
}

std::vector<int> headerTables() {
    std::vector<int> out;
    for (int n = 0; n < kTransitionsCount; ++n)
        if (isHeaderTable(n)) out.push_back(n);
    return out;
}

// The alternatives a choice tries at a byte (or at the end of the input).
const std::vector<int>& triedAt(int table, int byte) {
    const DecisionTable& t = transitions(table);
    return t.alternativesFor(stateOf(t, byte));
}

std::string describe(int byte) {
    if (byte == kEnd) return "end of input";
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", byte);
    return std::isprint(byte) ? std::string("'") + char(byte) + "' (" + buf + ")" : std::string(buf);
}

// ---- catalogue ----

TEST(HeaderGrammarTables, HaveTheirStateCounts) {
    const std::vector<std::pair<int, int>> counts{
        {46, 2}, {47, 2}, {48, 2}, {49, 1}, {50, 3}, {51, 11}, {52, 9}, {53, 5}, {54, 1}, {55, 1}, {56, 10},
        {58, 7}, {59, 2}, {60, 2}, {61, 3}, {62, 3}, {63, 5},  {64, 2}, {65, 3}, {66, 6}, {67, 2}, {68, 2},
        {69, 2}, {70, 2}, {71, 8}, {72, 2}, {73, 3}, {74, 2},  {75, 2}, {76, 2}, {77, 4}, {78, 3}, {79, 8},
        {80, 5}, {81, 2}, {82, 4}, {83, 1}, {84, 3}, {85, 2},  {86, 3}, {87, 4}};
    ASSERT_EQ(counts.size(), headerTables().size());
    for (const auto& [n, states] : counts) {
        SCOPED_TRACE("_transitions" + std::to_string(n));
        ASSERT_TRUE(transitionsDefined(n));
        EXPECT_EQ(transitions(n).count(), states);
    }
}

TEST(HeaderGrammarTables, EveryTableIsServedAndOnlyTheRangeThrows) {
    for (int n = 0; n < kTransitionsCount; ++n) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(transitionsDefined(n));
        EXPECT_NO_THROW(transitions(n));
    }
    EXPECT_FALSE(transitionsDefined(-1));
    EXPECT_FALSE(transitionsDefined(kTransitionsCount));
    EXPECT_THROW(transitions(-1), std::out_of_range);
    EXPECT_THROW(transitions(kTransitionsCount), std::out_of_range);
}

// ---- whole contents ----

class HeaderTableContent : public ::testing::TestWithParam<TableContent> {};

TEST_P(HeaderTableContent, HoldsTheStatesItsRulesTry) {
    expectTableContent(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    HeaderGrammarTables, HeaderTableContent,
    ::testing::Values(
        // gen_value: token / host / quoted_string. "." is offered to host as well,
        // since host's "-" joined token's group 0x2D-0x2E whole.
        TableContent{62,
                     {{{0x00, 0x20, 0x22, 0x24, 0x26, 0x26, 0x28, 0x29, 0x2C, 0x2C,
                        0x2F, 0x2F, 0x3A, 0x40, 0x5C, 0x5E, 0x7B, 0x7D, 0x7F, kMaxChar},
                       {2}},
                      {{0x21, 0x21, 0x25, 0x25, 0x27, 0x27, 0x2A, 0x2B, 0x2D, 0x2E, 0x30, 0x39, 0x41, 0x5A,
                        0x5F, 0x7A, 0x7E, 0x7E},
                       {0, 1, 2}},
                      {{0x5B, 0x5B}, {1, 2}}},
                     {1, 2}},
        // The Via transport: four names in any case, then other_transport.
        TableContent{82,
                     {{{0x21, 0x21, 0x25, 0x25, 0x27, 0x27, 0x2A, 0x2B, 0x2D, 0x2E, 0x30,
                        0x39, 0x41, 0x52, 0x56, 0x5A, 0x5F, 0x72, 0x76, 0x7A, 0x7E, 0x7E},
                       {4}},
                      {{0x53, 0x53, 0x73, 0x73}, {3, 4}},
                      {{0x54, 0x54, 0x74, 0x74}, {1, 2, 4}},
                      {{0x55, 0x55, 0x75, 0x75}, {0, 4}}},
                     {}},
        // The received address: a digit tries IPv4 then IPv6, ":" and the hex
        // letters IPv6 alone; "[" is in no state.
        TableContent{81, {{{0x30, 0x39}, {0, 1}}, {{0x3A, 0x3A, 0x41, 0x46, 0x61, 0x66}, {1}}}, {1}},
        // via_host: a digit tries IPv4address then hostname, a letter hostname, "["
        // IPv6reference.
        TableContent{
            84, {{{0x30, 0x39}, {0, 2}}, {{0x41, 0x5A, 0x61, 0x7A}, {2}}, {{0x5B, 0x5B}, {1}}}, {1, 2}},
        // After the scheme's colon: "/" leads to hier_part, the bytes of
        // uric_no_slash to opaque_part.
        TableContent{48,
                     {{{0x21, 0x21, 0x24, 0x2E, 0x30, 0x3B, 0x3D, 0x3D, 0x3F, 0x5A, 0x5F, 0x5F, 0x61, 0x7A,
                        0x7E, 0x7E},
                       {1}},
                      {{0x2F, 0x2F}, {0}}},
                     {0, 1}},
        // addr_spec on s and S; name_addr, which may begin with SWS, everywhere.
        TableContent{59,
                     {{{0x00, 0x52, 0x54, 0x72, 0x74, kMaxChar}, {1}}, {{0x53, 0x53, 0x73, 0x73}, {0, 1}}},
                     {0, 1}},
        // header_value: TEXT_UTF8char / UTF8_CONT / LWS.
        TableContent{86,
                     {{{0x09, 0x09, 0x0D, 0x0D, 0x20, 0x20}, {2}},
                      {{0x21, 0x7E, 0xC0, 0xFD}, {0}},
                      {{0x80, 0xBF}, {1}}},
                     {2}},
        // replaces_param: the three exact literals on their lower-case letters only.
        TableContent{87,
                     {{{0x21, 0x21, 0x25, 0x25, 0x27, 0x27, 0x2A, 0x2B, 0x2D, 0x2E, 0x30,
                        0x39, 0x41, 0x5A, 0x5F, 0x64, 0x67, 0x73, 0x75, 0x7A, 0x7E, 0x7E},
                       {3}},
                      {{0x65, 0x65}, {2, 3}},
                      {{0x66, 0x66}, {1, 3}},
                      {{0x74, 0x74}, {0, 3}}},
                     {0, 1, 3}}));

// ---- single decisions the header rules depend on ----

struct Lookup {
    int table;
    int byte; // kEnd for the end of the input
    std::vector<int> tried;
};

TEST(HeaderGrammarTables, ChoicesTryTheAlternativesTheirRulesExpect) {
    const std::vector<Lookup> cases{
        // A status line with "sip" in lower case is tried as a status line first; a
        // line that begins with a blank tries nothing.
        {46, 's', {0, 1}},
        {46, 'I', {1}},
        {46, ' ', {}},
        // Request-URI "SIP:" is a SIP URI first; "tel:" an absolute URI only.
        {47, 'S', {0, 1}},
        {47, 't', {1}},
        {48, '+', {1}},
        // Name-address values.
        {59, 's', {0, 1}},
        {59, '<', {1}},
        {59, '"', {1}},
        {69, 'T', {0, 1}},
        {69, 'x', {1}},
        // Contact parameters: only a lower-case q is c_p_q; expires in any case.
        {61, 'q', {0, 2}},
        {61, 'Q', {2}},
        {61, 'E', {1, 2}},
        {62, '.', {0, 1, 2}},
        {62, '[', {1, 2}},
        {62, '"', {2}},
        {62, kEnd, {1, 2}},
        // Challenges: the scheme and the directive names in any case.
        {70, 'D', {0, 1}},
        {70, 'd', {0, 1}},
        {70, 'B', {1}},
        {71, 'R', {0, 7}},
        {71, 'n', {2, 7}},
        {71, 'x', {7}},
        {72, '/', {1}},
        {72, 'h', {0}},
        {73, 'm', {0, 1, 2, 3}},
        {73, '"', {3}},
        {74, 'A', {0, 1, 2}},
        // Via: named parameters in any case, rport after received on "r".
        {75, 's', {0, 1}},
        {80, 'B', {3, 5}},
        {80, 'r', {2, 4, 5}},
        {80, 'T', {0, 5}},
        {81, '[', {}},
        {83, ',', {}},
        {84, '-', {}},
        // Reason, Session-Expires, subscriptions, content headers.
        {76, 'C', {0, 1}},
        {85, 'R', {0, 1}},
        {77, 'T', {2, 3}},
        {78, 'r', {0, 2, 3}},
        {78, 'E', {1, 3}},
        {79, 'G', {4, 7}},
        {79, kEnd, {}},
        {63, 'S', {1, 4}},
        {64, 'H', {0, 1}},
        {65, 'R', {1, 2}},
        {66, 'a', {2, 4, 6}},
        {66, 'x', {6}},
        {67, 'm', {0, 1, 2}},
        {68, 'X', {0, 1}},
        // Replaces: To-Tag is a generic parameter.
        {87, 'T', {3}},
        {87, 'E', {3}},
        {87, 'f', {1, 3}},
    };
    for (const Lookup& c : cases) {
        SCOPED_TRACE("_transitions" + std::to_string(c.table) + " at " + describe(c.byte));
        EXPECT_EQ(triedAt(c.table, c.byte), c.tried);
    }
}

// A literal matched in any case is selected by both cases of its first letter; only
// the exact literals of contact_params ("q") and replaces_param tell them apart.
TEST(HeaderGrammarTables, BothCasesOfALetterTryTheSameAlternatives) {
    for (int n : headerTables()) {
        if (n == 61 || n == 87) continue;
        SCOPED_TRACE("_transitions" + std::to_string(n));
        for (int lower = 'a'; lower <= 'z'; ++lower)
            EXPECT_EQ(triedAt(n, lower), triedAt(n, std::toupper(lower))) << char(lower);
    }
    EXPECT_NE(triedAt(61, 'q'), triedAt(61, 'Q'));
    for (int c : {'t', 'f', 'e'})
        EXPECT_NE(triedAt(87, c), triedAt(87, std::toupper(c))) << char(c);
}

// Reason_Phrase stops before a control byte other than HTAB, the double quote, "#",
// "<", ">", "[", "\", "]", "^", the grave accent, "{", "|", "}", 254 and 255;
// every other byte continues it, "%" through escaped.
TEST(HeaderGrammarTables, ReasonPhraseTakesEveryByteButItsStopBytes) {
    const std::string stops = "\"#<>[\\]^`{|}";
    for (int b = 0; b <= 0xFF; ++b) {
        const bool stop =
            (b < 0x20 && b != '\t') || b == 0x7F || b >= 0xFE || stops.find(char(b)) != std::string::npos;
        EXPECT_EQ(triedAt(58, b).empty(), stop) << describe(b);
    }
    EXPECT_EQ(triedAt(58, '%'), std::vector<int>{4});
    EXPECT_EQ(triedAt(58, 0x80), std::vector<int>{5});
    EXPECT_EQ(triedAt(58, 0xC3), std::vector<int>{6});
    EXPECT_TRUE(triedAt(58, kEnd).empty());
}

} // namespace
