#pragma once

#include "sip/grammar/decision_table.h"

// The builders of the header grammar's decision tables, defined in
// grammar_transitions_header.cpp and registered by transitions() beside the core
// grammar's own. Internal to the grammar's table code.

// X(name) for every table of the header grammar (kTable_<name>).
// clang-format off
#define CALVORO_HEADER_TRANSITIONS(X)                                                               \
    X(Request_Response) X(Request_URI) X(absoluteURI_rest) X(opaque_part_body) X(uric)              \
    X(uric_no_slash) X(pchar) X(scheme_char) X(srvr_body) X(reg_name_body) X(reg_name_char)         \
    X(Reason_Phrase_char) X(address) X(display_name) X(contact_params) X(gen_value) X(disp_type)    \
    X(disp_param) X(handling_param_value) X(discrete_type) X(composite_type) X(extension_token)     \
    X(to_param) X(challenge) X(digest_cln) X(URI) X(algorithm_value) X(qop_value) X(protocol_name)  \
    X(reason_param) X(substate_value) X(subexp_params) X(event_reason_value) X(via_params)          \
    X(via_received_address) X(transport) X(via_host_body) X(via_host_choice) X(s_e_params)          \
    X(header_value_element) X(replaces_param)
// clang-format on

namespace calvoro::sip::grammar::header_tables {

#define CALVORO_DECLARE_HEADER_TABLE(name) DecisionTable table_##name();
CALVORO_HEADER_TRANSITIONS(CALVORO_DECLARE_HEADER_TABLE)
#undef CALVORO_DECLARE_HEADER_TABLE

} // namespace calvoro::sip::grammar::header_tables
