// The first-byte decision tables of the header grammar (start lines, absolute URIs,
// Via, the name-address headers and their parameters, Replaces, Session-Expires,
// Reason, challenges, content headers, events and subscriptions). As in the core
// grammar's tables, each is built from the start sets of its choice's alternatives,
// in grammar order, by buildDecisionTable, the first time a rule reads it.
//
// For every table the comment names the choice it decides and, for each
// alternative index, the element it stands for: a rule maps the indexes that
// DecisionTable::alternativesFor gives to its own code with these lists.
//
// An alternative is flagged "at end" when it holds an optional element or a
// zero-or-more repetition somewhere, at any depth of the rules it calls; those are
// the alternatives tried at the end of the input. Every separator rule (EQUAL,
// SEMI, COMMA, SLASH, LAQUOT, LDQUOT...) begins with SWS, an optional LWS, and LWS
// itself has an optional fold part, so an alternative that reaches any of them is
// flagged. Where several rules share one table, atEnd follows the choice the table
// is named for; a reader whose own choice differs there (said in the comment)
// tests the end of the input itself.
//
// Literals marked "any case" begin with either case of their first letter; the
// exact literals ("to-tag", "from-tag", "early-only", "q" of c_p_q) with the one
// byte they are written with.

#include "sip/grammar/grammar_transitions_header.h"
#include "sip/grammar/start_sets.h"

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace calvoro::sip::grammar::header_tables {

namespace {

using namespace start_sets;

// The alternatives of `first`, then those of `then`.
std::vector<ChoiceAlternative> concat(std::vector<ChoiceAlternative> first,
                                      std::vector<ChoiceAlternative> then) {
    for (ChoiceAlternative& alternative : then)
        first.push_back(std::move(alternative));
    return first;
}

// Names matched in any case, in that order, then a token: the shape of most value
// choices of the header grammar. None of them is tried at the end of the input.
std::vector<ChoiceAlternative> namesThenToken(std::initializer_list<std::string_view> names) {
    std::vector<ChoiceAlternative> out;
    for (std::string_view name : names)
        out.push_back({literalStart(name, kAnyCase)});
    out.push_back({tokenChars()});
    return out;
}

} // namespace

// ---- start lines ----

// Request_Response: Status_Line / Request_Line. A status line begins with the
// version "SIP" (any case), a request line with Method, a token.
//   0 Status_Line (at end: Reason_Phrase is zero or more)
//   1 Request_Line (at end: the SIP URI of Request_URI has optional parts)
DecisionTable table_Request_Response() {
    return buildDecisionTable({{literalStart("SIP", kAnyCase), kAtEnd}, {tokenChars(), kAtEnd}});
}

// Request_URI: SIP_URI / absoluteURI
//   0 SIP_URI, "sip" or "sips" in any case (at end: userinfo is optional)
//   1 absoluteURI, beginning with the ALPHA of scheme (at end: the further scheme
//     characters are zero or more)
DecisionTable table_Request_URI() {
    return buildDecisionTable({{sipUriStart(), kAtEnd}, {absoluteUriStart(), kAtEnd}});
}

// ---- absolute URIs ----

// The part of absoluteURI after the colon: hier_part / opaque_part
//   0 hier_part, beginning with "/" (at end: the query part is optional)
//   1 opaque_part (at end: its further uric are zero or more)
DecisionTable table_absoluteURI_rest() {
    return buildDecisionTable({{absPathStart(), kAtEnd}, {uricNoSlash(), kAtEnd}});
}

// The body of opaque_part: uric_no_slash *uric
//   0 the sequence (at end: the uric are zero or more)
DecisionTable table_opaque_part_body() {
    return buildDecisionTable({{uricNoSlash(), kAtEnd}});
}

// uric: reserved / unreserved / escaped
//   0 reserved  1 unreserved  2 escaped
DecisionTable table_uric() {
    return buildDecisionTable({{reserved()}, {unreserved()}, {escaped()}});
}

// uric_no_slash: unreserved / escaped / ";" / "?" / ":" / "@" / "&" / "=" / "+" / "$" / ","
//   0 unreserved  1 escaped  2 ";"  3 "?"  4 ":"  5 "@"  6 "&"  7 "="  8 "+"  9 "$"  10 ","
DecisionTable table_uric_no_slash() {
    return buildDecisionTable(concat({{unreserved()}, {escaped()}}, eachByte(";?:@&=+$,")));
}

// pchar: unreserved / escaped / ":" / "@" / "&" / "=" / "+" / "$" / ","
//   0 unreserved  1 escaped  2 ":"  3 "@"  4 "&"  5 "="  6 "+"  7 "$"  8 ","
DecisionTable table_pchar() {
    return buildDecisionTable(concat({{unreserved()}, {escaped()}}, eachByte(":@&=+$,")));
}

// The repeated character of scheme: ALPHA / DIGIT / "+" / "-" / "."
//   0 ALPHA  1 DIGIT  2 "+"  3 "-"  4 "."
DecisionTable table_scheme_char() {
    return buildDecisionTable(concat({{alpha()}, {digit()}}, eachByte("+-.")));
}

// The optional body of srvr: [userinfo "@"] hostport. The user part may be absent,
// so a host begins it too.
//   0 the sequence (at end: the user part is optional, and so are hostname's labels)
DecisionTable table_srvr_body() {
    return buildDecisionTable({{srvrStart(), kAtEnd}});
}

// The body of reg_name: 1*( the reg_name characters )
//   0 the repetition
DecisionTable table_reg_name_body() {
    return buildDecisionTable({{regNameChar()}});
}

// The repeated character of reg_name:
//   unreserved / escaped / "$" / "," / ";" / ":" / "@" / "&" / "=" / "+"
//   0 unreserved  1 escaped  2 "$"  3 ","  4 ";"  5 ":"  6 "@"  7 "&"  8 "="  9 "+"
DecisionTable table_reg_name_char() {
    return buildDecisionTable(concat({{unreserved()}, {escaped()}}, eachByte("$,;:@&=+")));
}

// ---- status line ----

// The repeated character of Reason_Phrase:
//   HTAB / SP / unreserved / reserved / escaped / UTF8_CONT / UTF8_NONASCII
//   0 HTAB  1 SP  2 unreserved  3 reserved  4 escaped  5 UTF8_CONT  6 UTF8_NONASCII
DecisionTable table_Reason_Phrase_char() {
    return buildDecisionTable({{single('\t')},
                               {single(' ')},
                               {unreserved()},
                               {reserved()},
                               {escaped()},
                               {utf8Cont()},
                               {utf8NonAscii()}});
}

// ---- name-address headers and generic parameters ----

// The address of From, To, Refer_To and contact_param: addr_spec / name_addr.
// name_addr may begin with LAQUOT, whose SWS can match nothing: every byte.
//   0 addr_spec, "sip" or "sips" in any case (at end: userinfo is optional)
//   1 name_addr (at end: the display name and the SWS of LAQUOT are optional)
DecisionTable table_address() {
    return buildDecisionTable({{sipUriStart(), kAtEnd}, {nameAddrStart(), kAtEnd}});
}

// The name of display_name: token *(LWS token) / quoted_string_clean (also the
// value of auth_param, token / quoted_string_clean, and m_value, token /
// quoted_string, whose token alternative is not tried at the end of the input; a
// token fails there at once, so either reading gives the same outcome).
//   0 the token form (at end: the further tokens are zero or more)
//   1 the quoted form (at end: its leading SWS is optional)
DecisionTable table_display_name() {
    return buildDecisionTable({{tokenChars(), kAtEnd}, {quotedStringStart(), kAtEnd}});
}

// contact_params: c_p_q / c_p_expires / contact_extension. The "q" of c_p_q is a
// lower-case q only; "expires" in any case.
//   0 c_p_q (at end: the fraction of qvalue is optional)
//   1 c_p_expires (at end: EQUAL's SWS)
//   2 contact_extension, a generic_param (at end: the "=" value part is optional)
DecisionTable table_contact_params() {
    return buildDecisionTable(
        {{single('q'), kAtEnd}, {literalStart("expires", kAnyCase), kAtEnd}, {tokenChars(), kAtEnd}});
}

// gen_value: token / host / quoted_string
//   0 token
//   1 host (at end: hostname's labels are optional)
//   2 quoted_string (begins with SWS, so with every byte; at end: the SWS is optional)
DecisionTable table_gen_value() {
    return buildDecisionTable({{tokenChars()}, {hostStart(), kAtEnd}, {quotedStringStart(), kAtEnd}});
}

// ---- content headers ----

// disp_type: "render" / "session" / "icon" / "alert" / token, the names in any case.
//   0 "render"  1 "session"  2 "icon"  3 "alert"  4 token
DecisionTable table_disp_type() {
    return buildDecisionTable(namesThenToken({"render", "session", "icon", "alert"}));
}

// disp_param: handling_param / generic_param
//   0 handling_param, "handling" in any case (at end: EQUAL's SWS)
//   1 generic_param (at end: the "=" value part is optional)
DecisionTable table_disp_param() {
    return buildDecisionTable({{literalStart("handling", kAnyCase), kAtEnd}, {tokenChars(), kAtEnd}});
}

// The value of handling_param: "optional" / "required" / token, the names in any case.
//   0 "optional"  1 "required"  2 token
DecisionTable table_handling_param_value() {
    return buildDecisionTable(namesThenToken({"optional", "required"}));
}

// discrete_type: "text" / "image" / "audio" / "video" / "application" / "message" /
// extension_token, the names in any case. extension_token (token / x_token) begins
// with a token character, "x-" included.
//   0 "text"  1 "image"  2 "audio"  3 "video"  4 "application"  5 "message"
//   6 extension_token
DecisionTable table_discrete_type() {
    return buildDecisionTable(namesThenToken({"text", "image", "audio", "video", "application", "message"}));
}

// composite_type: "message" / "multipart" / extension_token, the names in any case.
//   0 "message"  1 "multipart"  2 extension_token
DecisionTable table_composite_type() {
    return buildDecisionTable(namesThenToken({"message", "multipart"}));
}

// extension_token: token / x_token, x_token beginning with "x-" in any case.
//   0 token  1 x_token
DecisionTable table_extension_token() {
    return buildDecisionTable({{tokenChars()}, {literalStart("x-", kAnyCase)}});
}

// to_param and from_param: tag_param / generic_param
//   0 tag_param, "tag" in any case (at end: EQUAL's SWS)
//   1 generic_param (at end: the "=" value part is optional)
DecisionTable table_to_param() {
    return buildDecisionTable({{literalStart("tag", kAnyCase), kAtEnd}, {tokenChars(), kAtEnd}});
}

// ---- authentication challenges ----

// challenge: ( "Digest" LWS digest_cln *( COMMA digest_cln ) ) / other_challenge,
// "Digest" in any case.
//   0 the Digest challenge (at end: LWS's fold part is optional)
//   1 other_challenge (at end: the same)
DecisionTable table_challenge() {
    return buildDecisionTable({{literalStart("Digest", kAnyCase), kAtEnd}, {tokenChars(), kAtEnd}});
}

// digest_cln: realm / domain / nonce / opaque / stale / algorithm / qop_options /
// auth_param; the directive names in any case.
//   0 realm  1 domain  2 nonce  3 opaque  4 stale  5 algorithm  6 qop_options
//   7 auth_param
// All at end: each reaches EQUAL, whose SWS is optional.
DecisionTable table_digest_cln() {
    std::vector<ChoiceAlternative> alternatives;
    for (std::string_view name : {"realm", "domain", "nonce", "opaque", "stale", "algorithm", "qop"})
        alternatives.push_back({literalStart(name, kAnyCase), kAtEnd});
    alternatives.push_back({tokenChars(), kAtEnd});
    return buildDecisionTable(std::move(alternatives));
}

// URI (of the domain directive): absoluteURI / abs_path
//   0 absoluteURI (at end: the further scheme characters are zero or more)
//   1 abs_path (at end: path_segments can be empty)
DecisionTable table_URI() {
    return buildDecisionTable({{absoluteUriStart(), kAtEnd}, {absPathStart(), kAtEnd}});
}

// The value of algorithm: "MD5-sess" / "MD5" / token / quoted_string_clean, the
// names in any case.
//   0 "MD5-sess"  1 "MD5"  2 token
//   3 quoted_string_clean (begins with SWS, so with every byte; at end: the SWS)
DecisionTable table_algorithm_value() {
    std::vector<ChoiceAlternative> alternatives = namesThenToken({"MD5-sess", "MD5"});
    alternatives.push_back({quotedStringStart(), kAtEnd});
    return buildDecisionTable(std::move(alternatives));
}

// qop_value: "auth-int" / "auth" / token, the names in any case.
//   0 "auth-int"  1 "auth"  2 token
DecisionTable table_qop_value() {
    return buildDecisionTable(namesThenToken({"auth-int", "auth"}));
}

// ---- Via, Reason ----

// protocol_name: "SIP" / token, "SIP" in any case (also the protocol of Reason,
// the same choice).
//   0 "SIP"  1 token
DecisionTable table_protocol_name() {
    return buildDecisionTable({{literalStart("SIP", kAnyCase)}, {tokenChars()}});
}

// reason_param: reason_cause / generic_param
//   0 reason_cause, "cause" in any case (at end: EQUAL's SWS)
//   1 generic_param (at end: the "=" value part is optional)
DecisionTable table_reason_param() {
    return buildDecisionTable({{literalStart("cause", kAnyCase), kAtEnd}, {tokenChars(), kAtEnd}});
}

// ---- subscriptions ----

// substate_value: "active" / "pending" / "terminated" / token, the names in any case.
//   0 "active"  1 "pending"  2 "terminated"  3 token
DecisionTable table_substate_value() {
    return buildDecisionTable(namesThenToken({"active", "pending", "terminated"}));
}

// subexp_params: ( "reason" EQUAL event_reason_value ) / ( "expires" EQUAL
// delta_seconds ) / ( "retry_after" EQUAL delta_seconds ) / generic_param, the
// names in any case.
//   0 the reason sequence  1 the expires sequence  2 the retry_after sequence
//   3 generic_param
// All at end: the three sequences reach EQUAL, whose SWS is optional; generic_param's
// "=" value part is optional.
DecisionTable table_subexp_params() {
    return buildDecisionTable({{literalStart("reason", kAnyCase), kAtEnd},
                               {literalStart("expires", kAnyCase), kAtEnd},
                               {literalStart("retry_after", kAnyCase), kAtEnd},
                               {tokenChars(), kAtEnd}});
}

// event_reason_value: "deactivated" / "probation" / "rejected" / "timeout" /
// "giveup" / "noresource" / "invariant" / token, the names in any case.
//   0 "deactivated"  1 "probation"  2 "rejected"  3 "timeout"  4 "giveup"
//   5 "noresource"  6 "invariant"  7 token
DecisionTable table_event_reason_value() {
    return buildDecisionTable(namesThenToken(
        {"deactivated", "probation", "rejected", "timeout", "giveup", "noresource", "invariant"}));
}

// ---- Via ----

// via_params: via_ttl / via_maddr / via_received / via_branch / response_port /
// contact_extension; the names ttl, maddr, received, branch and rport in any case.
//   0 via_ttl  1 via_maddr  2 via_received  3 via_branch  4 response_port
//   5 contact_extension
// All at end: the five named forms reach EQUAL, whose SWS is optional;
// contact_extension's "=" value part is optional.
DecisionTable table_via_params() {
    std::vector<ChoiceAlternative> alternatives;
    for (std::string_view name : {"ttl", "maddr", "received", "branch", "rport"})
        alternatives.push_back({literalStart(name, kAnyCase), kAtEnd});
    alternatives.push_back({tokenChars(), kAtEnd});
    return buildDecisionTable(std::move(alternatives));
}

// The address of via_received: IPv4address / IPv6address
//   0 IPv4address
//   1 IPv6address (at end: every form holds optional digits)
DecisionTable table_via_received_address() {
    return buildDecisionTable({{ipv4Start()}, {ipv6AddressStart(), kAtEnd}});
}

// transport: "UDP" / "TCP" / "TLS" / "SCTP" / other_transport, the names in any case.
//   0 "UDP"  1 "TCP"  2 "TLS"  3 "SCTP"  4 other_transport
DecisionTable table_transport() {
    return buildDecisionTable(namesThenToken({"UDP", "TCP", "TLS", "SCTP"}));
}

// The body of via_host, as one: IPv4address / IPv6reference / hostname (also the
// entry test of sent_by).
//   0 the choice (at end: hostname's labels are optional)
DecisionTable table_via_host_body() {
    return buildDecisionTable({{viaHostStart(), kAtEnd}});
}

// The choice of via_host: IPv4address / IPv6reference / hostname
//   0 IPv4address
//   1 IPv6reference (at end: the address has optional groups and digits)
//   2 hostname (at end: its labels and final dot are optional)
DecisionTable table_via_host_choice() {
    return buildDecisionTable({{ipv4Start()}, {ipv6ReferenceStart(), kAtEnd}, {alphanum(), kAtEnd}});
}

// ---- Session-Expires ----

// s_e_params: s_e_refresher / contact_extension
//   0 s_e_refresher, "refresher" in any case (at end: EQUAL's SWS)
//   1 contact_extension (at end: the "=" value part is optional)
DecisionTable table_s_e_params() {
    return buildDecisionTable({{literalStart("refresher", kAnyCase), kAtEnd}, {tokenChars(), kAtEnd}});
}

// ---- extension headers ----

// The repeated element of header_value: TEXT_UTF8char / UTF8_CONT / LWS
//   0 TEXT_UTF8char  1 UTF8_CONT  2 LWS (at end: the fold part is optional)
DecisionTable table_header_value_element() {
    return buildDecisionTable({{textUtf8Char()}, {utf8Cont()}, {lwsStart(), kAtEnd}});
}

// ---- Replaces ----

// replaces_param: to_tag / from_tag / early_flag / generic_param; "to-tag",
// "from-tag" and "early-only" match exactly, so only their lower-case first letter
// leads to them.
//   0 to_tag (at end: EQUAL's SWS)
//   1 from_tag (at end: EQUAL's SWS)
//   2 early_flag
//   3 generic_param (at end: the "=" value part is optional)
DecisionTable table_replaces_param() {
    return buildDecisionTable({{literalStart("to-tag", kExactCase), kAtEnd},
                               {literalStart("from-tag", kExactCase), kAtEnd},
                               {literalStart("early-only", kExactCase)},
                               {tokenChars(), kAtEnd}});
}

} // namespace calvoro::sip::grammar::header_tables
