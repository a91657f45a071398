#pragma once

#include "sip/grammar/decision_table.h"

// The builders of the header grammar's decision tables, defined in
// grammar_transitions_header.cpp and registered by transitions() beside the core
// grammar's own. Internal to the grammar's table code.

// X(n) for every table number of the header grammar.
// clang-format off
#define CALVORO_HEADER_TRANSITIONS(X)                                                             \
    X(46) X(47) X(48) X(49) X(50) X(51) X(52) X(53) X(54) X(55) X(56)                             \
    X(58) X(59) X(60) X(61) X(62) X(63) X(64) X(65) X(66) X(67) X(68) X(69) X(70) X(71) X(72)     \
    X(73) X(74) X(75) X(76) X(77) X(78) X(79) X(80) X(81) X(82) X(83) X(84) X(85) X(86) X(87)
// clang-format on

namespace calvoro::sip::grammar::header_tables {

#define CALVORO_DECLARE_HEADER_TABLE(n) DecisionTable table##n();
CALVORO_HEADER_TRANSITIONS(CALVORO_DECLARE_HEADER_TABLE)
#undef CALVORO_DECLARE_HEADER_TABLE

} // namespace calvoro::sip::grammar::header_tables
