// The first-byte decision tables of the core grammar (tokens, separators, quoted
// text, hosts, SIP URIs and their parameters, methods). Each table is built from
// the start sets of its choice's alternatives, in grammar order, by
// buildDecisionTable, the first time a rule reads it.
//
// For every table the comment names the choice it decides and, for each
// alternative index, the element it stands for: a rule maps the indexes that
// DecisionTable::alternativesFor gives to its own code with these lists.
//
// An alternative is flagged "at end" when it holds an optional element or a
// zero-or-more repetition somewhere (at any depth of the rules it calls); those
// are the alternatives tried at the end of the input. Where several rules share
// one table, atEnd follows the choice the table is named for below; a reader whose
// own choice differs there (said in the comment) tests the end of the input itself.

#include "sip/grammar/grammar_tables.h"
#include "sip/grammar/grammar_transitions_header.h"
#include "sip/grammar/start_sets.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calvoro::sip::grammar {

namespace {

using namespace start_sets;

// ---- tokens and character classes ----

// ALPHA, a class of its own (also the entry test of toplabel, which, unlike ALPHA,
// goes on at the end of the input; and of the header grammar's absoluteURI, scheme).
//   0 the class A-Z a-z
DecisionTable table_ALPHA() {
    return buildDecisionTable({{alpha()}});
}

// HEXDIG, a class of its own (also the entry test of h16 and of the pair in ls32,
// both of which go on at the end of the input: h16's further digits are optional).
//   0 the class 0-9 A-F a-f
DecisionTable table_HEXDIG() {
    return buildDecisionTable({{hexdig()}});
}

// WSP: SP / HTAB (also each blank before the colon of HCOLON).
//   0 SP   1 HTAB
DecisionTable table_WSP() {
    return buildDecisionTable({{single(' ')}, {single('\t')}});
}

// alphanum, a class of its own (also the entry test of hostname, domainlabel and
// each label-and-dot of hostname, which go on at the end of the input).
//   0 the class 0-9 A-Z a-z
DecisionTable table_alphanum() {
    return buildDecisionTable({{alphanum()}});
}

// reserved: ";" / "/" / "?" / ":" / "@" / "&" / "=" / "+" / "$" / ","
//   0 ";"  1 "/"  2 "?"  3 ":"  4 "@"  5 "&"  6 "="  7 "+"  8 "$"  9 ","
DecisionTable table_reserved() {
    return buildDecisionTable(eachByte(";/?:@&=+$,"));
}

// unreserved: alphanum / mark
//   0 alphanum   1 mark
DecisionTable table_unreserved() {
    return buildDecisionTable({{alphanum()}, {mark()}});
}

// mark: "-" / "_" / "." / "!" / "~" / "*" / "'" / "(" / ")"
//   0 "-"  1 "_"  2 "."  3 "!"  4 "~"  5 "*"  6 "'"  7 "("  8 ")"
DecisionTable table_mark() {
    return buildDecisionTable(eachByte("-_.!~*'()"));
}

// ---- whitespace ----

// The body of LWS: [ *WSP CRLF ] 1*WSP (also read by the header grammar's display_name).
//   0 the sequence (at end: the fold part is optional)
DecisionTable table_LWS_body() {
    return buildDecisionTable({{lwsStart(), kAtEnd}});
}

// The body of HCOLON: *( SP / HTAB ) ":" SWS
//   0 the sequence (at end: the run of blanks may be empty)
DecisionTable table_HCOLON_body() {
    return buildDecisionTable({{unionOf({wsp(), single(':')}), kAtEnd}});
}

// ---- UTF-8 text ----

// The body of TEXT_UTF8_TRIM: 1*TEXT_UTF8char *( *LWS TEXT_UTF8char ) (also the
// header grammar's Subject).
//   0 the sequence (at end: the further groups are zero or more)
DecisionTable table_TEXT_UTF8_TRIM_body() {
    return buildDecisionTable({{textUtf8Char(), kAtEnd}});
}

// One further group of TEXT_UTF8_TRIM: *LWS TEXT_UTF8char
//   0 the group (at end: the run of LWS may be empty)
DecisionTable table_TEXT_UTF8_TRIM_group() {
    return buildDecisionTable({{unionOf({lwsStart(), textUtf8Char()}), kAtEnd}});
}

// TEXT_UTF8char: %x21-7E / UTF8_NONASCII
//   0 %x21-7E   1 UTF8_NONASCII
DecisionTable table_TEXT_UTF8char() {
    return buildDecisionTable({{span(0x21, 0x7E)}, {utf8NonAscii()}});
}

// UTF8_NONASCII, by the lead byte: %xC0-DF 1UTF8_CONT / %xE0-EF 2UTF8_CONT /
// %xF0-F7 3UTF8_CONT / %xF8-FB 4UTF8_CONT / %xFC-FD 5UTF8_CONT
//   0..4 the lead byte with 1..5 continuation bytes
DecisionTable table_UTF8_NONASCII() {
    return buildDecisionTable({{utf8Lead(1)}, {utf8Lead(2)}, {utf8Lead(3)}, {utf8Lead(4)}, {utf8Lead(5)}});
}

// LHEX: DIGIT / %x61-66
//   0 DIGIT   1 %x61-66
DecisionTable table_LHEX() {
    return buildDecisionTable({{digit()}, {span('a', 'f')}});
}

// The body of token: 1*( the token characters ) (also auth_param_name, other_transport,
// the token value of user_param and the header grammar's single-token rules, some of
// which go on at the end of the input).
//   0 the repetition
DecisionTable table_token_body() {
    return buildDecisionTable({{tokenChars()}});
}

// The repeated character of token:
//   alphanum / "-" / "." / "!" / "%" / "*" / "_" / "+" / "`" / "'" / "~"
//   0 alphanum  1 "-"  2 "."  3 "!"  4 "%"  5 "*"  6 "_"  7 "+"  8 "`"  9 "'"  10 "~"
DecisionTable table_token_char() {
    std::vector<ChoiceAlternative> alternatives{{alphanum()}};
    for (ChoiceAlternative& a : eachByte("-.!%*_+`'~"))
        alternatives.push_back(std::move(a));
    return buildDecisionTable(std::move(alternatives));
}

// The body of token_nodot: 1*( the token characters without "." ) (also hosttoken and
// the header grammar's event rules).
//   0 the repetition
DecisionTable table_token_nodot_body() {
    return buildDecisionTable({{tokenNodotChars()}});
}

// The repeated character of token_nodot:
//   alphanum / "-" / "!" / "%" / "*" / "_" / "+" / "`" / "'" / "~"
//   0 alphanum  1 "-"  2 "!"  3 "%"  4 "*"  5 "_"  6 "+"  7 "`"  8 "'"  9 "~"
DecisionTable table_token_nodot_char() {
    std::vector<ChoiceAlternative> alternatives{{alphanum()}};
    for (ChoiceAlternative& a : eachByte("-!%*_+`'~"))
        alternatives.push_back(std::move(a));
    return buildDecisionTable(std::move(alternatives));
}

// separators: "(" / ")" / "<" / ">" / "@" / "," / ";" / ":" / "\" / DQUOTE / "/" /
// "[" / "]" / "?" / "=" / "{" / "}" / SP / HTAB
//   0 "("  1 ")"  2 "<"  3 ">"  4 "@"  5 ","  6 ";"  7 ":"  8 backslash  9 DQUOTE
//   10 "/"  11 "["  12 "]"  13 "?"  14 "="  15 "{"  16 "}"  17 SP  18 HTAB
DecisionTable table_separators() {
    return buildDecisionTable(eachByte("()<>@,;:\\\"/[]?={} \t"));
}

// The body of word: 1*( the word characters ) (also the header grammar's call_id,
// Replaces and Call_ID).
//   0 the repetition
DecisionTable table_word_body() {
    return buildDecisionTable({{wordChars()}});
}

// The repeated character of word: alphanum / "-" / "." / "!" / "%" / "*" / "_" /
// "+" / "`" / "'" / "~" / "(" / ")" / "<" / ">" / ":" / "\" / DQUOTE / "/" / "[" /
// "]" / "?" / "{" / "}"
//   0 alphanum  1 "-"  2 "."  3 "!"  4 "%"  5 "*"  6 "_"  7 "+"  8 "`"  9 "'"  10 "~"
//   11 "("  12 ")"  13 "<"  14 ">"  15 ":"  16 backslash  17 DQUOTE  18 "/"  19 "["
//   20 "]"  21 "?"  22 "{"  23 "}"
DecisionTable table_word_char() {
    std::vector<ChoiceAlternative> alternatives{{alphanum()}};
    for (ChoiceAlternative& a : eachByte("-.!%*_+`'~()<>:\\\"/[]?{}"))
        alternatives.push_back(std::move(a));
    return buildDecisionTable(std::move(alternatives));
}

// ---- quoted strings and comments ----

// The repeated element of comment: ctext / quoted_pair / comment
//   0 ctext (at end: its LWS has an optional fold part)
//   1 quoted_pair
//   2 comment (begins with LPAREN, whose SWS can match nothing: every byte; at end:
//     the SWS and the repeated elements are optional)
DecisionTable table_comment_element() {
    return buildDecisionTable({{ctextStart(), kAtEnd}, {quotedPairStart()}, {anyChar(), kAtEnd}});
}

// ctext: %x21-27 / %x2A-5B / %x5D-7E / UTF8_NONASCII / LWS
//   0 %x21-27  1 %x2A-5B  2 %x5D-7E  3 UTF8_NONASCII  4 LWS (at end)
DecisionTable table_ctext() {
    return buildDecisionTable(
        {{span(0x21, 0x27)}, {span(0x2A, 0x5B)}, {span(0x5D, 0x7E)}, {utf8NonAscii()}, {lwsStart(), kAtEnd}});
}

// The repeated element of quoted_string and quoted_string_clean: qdtext / quoted_pair
//   0 qdtext (at end: its LWS has an optional fold part)   1 quoted_pair
DecisionTable table_quoted_string_element() {
    return buildDecisionTable({{qdtextStart(), kAtEnd}, {quotedPairStart()}});
}

// qdtext: LWS / %x21 / %x23-5B / %x5D-7E / UTF8_NONASCII
//   0 LWS (at end)  1 %x21  2 %x23-5B  3 %x5D-7E  4 UTF8_NONASCII
DecisionTable table_qdtext() {
    return buildDecisionTable(
        {{lwsStart(), kAtEnd}, {single(0x21)}, {span(0x23, 0x5B)}, {span(0x5D, 0x7E)}, {utf8NonAscii()}});
}

// The escaped character of quoted_pair: %x00-09 / %x0B-0C / %x0E-7F
//   0 %x00-09  1 %x0B-0C  2 %x0E-7F
DecisionTable table_quoted_pair_char() {
    return buildDecisionTable({{span(0x00, 0x09)}, {span(0x0B, 0x0C)}, {span(0x0E, 0x7F)}});
}

// ---- user part of a SIP URI ----

// The body of userinfo: "+"? user ( ":" password )? "@" (also the entry test of
// user, which fails at the end of the input, and of the header grammar's srvr).
//   0 the sequence (at end: the "+" and the password are optional)
DecisionTable table_userinfo_body() {
    return buildDecisionTable({{userinfoStart(), kAtEnd}});
}

// A piece of user: unreserved / user_unreserved / escaped
//   0 unreserved  1 user_unreserved  2 escaped
DecisionTable table_user_piece() {
    return buildDecisionTable({{unreserved()}, {userUnreserved()}, {escaped()}});
}

// user_unreserved: "$" / "&" / "+" / "," / "/" / ";" / "=" / "?"
//   0 "$"  1 "&"  2 "+"  3 ","  4 "/"  5 ";"  6 "="  7 "?"
DecisionTable table_user_unreserved() {
    return buildDecisionTable(eachByte("$&+,/;=?"));
}

// A piece of password: unreserved / "$" / escaped / "&" / "+" / "," / "="
//   0 unreserved  1 "$"  2 escaped  3 "&"  4 "+"  5 ","  6 "="
DecisionTable table_password_piece() {
    std::vector<ChoiceAlternative> alternatives{{unreserved()}, {single('$')}, {escaped()}};
    for (ChoiceAlternative& a : eachByte("&+,="))
        alternatives.push_back(std::move(a));
    return buildDecisionTable(std::move(alternatives));
}

// ---- hosts ----

// The body of host, as one: hostname / IPv4address / IPv6reference / hosttoken (also
// the entry test of hostport).
//   0 the choice (at end: hostname's labels are optional)
DecisionTable table_host_body() {
    return buildDecisionTable({{hostStart(), kAtEnd}});
}

// The choice of host: hostname / IPv4address / IPv6reference / hosttoken
//   0 hostname (at end: its labels and final dot are optional)
//   1 IPv4address
//   2 IPv6reference (at end: the address has optional groups and digits)
//   3 hosttoken
DecisionTable table_host_choice() {
    return buildDecisionTable(
        {{alphanum(), kAtEnd}, {ipv4Start()}, {ipv6ReferenceStart(), kAtEnd}, {tokenNodotChars()}});
}

// A further character of domainlabel and toplabel: "-" / alphanum / "_"
//   0 "-"  1 alphanum  2 "_"
DecisionTable table_domainlabel_char() {
    return buildDecisionTable({{single('-')}, {alphanum()}, {single('_')}});
}

// The body of IPv6address, as one: its fifteen forms begin with h16 or "::".
//   0 the choice (at end: every form holds optional digits)
DecisionTable table_IPv6address_body() {
    return buildDecisionTable({{unionOf({hexdig(), single(':')}), kAtEnd}});
}

// The forms of IPv6address, in order (all tried at the end: each holds an h16, whose
// further digits are optional, or an ls32):
//   0 form 1: h16 ":" ... ls32 (six groups, then ls32)
//   1..7 forms 2 to 8: "::" ...
//   8..14 forms 9 to 15: h16 ... "::" ...
DecisionTable table_IPv6address_forms() {
    std::vector<ChoiceAlternative> forms{{hexdig(), kAtEnd}};
    for (int i = 2; i <= 8; ++i)
        forms.push_back({literalStart("::", kExactCase), kAtEnd});
    for (int i = 9; i <= 15; ++i)
        forms.push_back({hexdig(), kAtEnd});
    return buildDecisionTable(std::move(forms));
}

// ls32: ( h16 ":" h16 ) / IPv4address
//   0 the pair (at end: h16's further digits are optional)   1 IPv4address
DecisionTable table_ls32() {
    return buildDecisionTable({{hexdig(), kAtEnd}, {ipv4Start()}});
}

// dec_octet: "25" %x30-35 / "2" %x30-34 DIGIT / "1" DIGIT DIGIT / %x31-39 DIGIT / DIGIT
//   0 "25" %x30-35  1 "2" %x30-34 DIGIT  2 "1" DIGIT DIGIT  3 %x31-39 DIGIT  4 DIGIT
DecisionTable table_dec_octet() {
    return buildDecisionTable(
        {{literalStart("25", kExactCase)}, {single('2')}, {single('1')}, {span('1', '9')}, {digit()}});
}

// ---- URI parameters ----

// uri_parameter: transport_param / user_param / method_param / ttl_param /
// maddr_param / lr_param / other_param; the six names match in any case.
//   0 transport_param  1 user_param  2 method_param
//   3 ttl_param (at end: the second and third digits are optional)
//   4 maddr_param (at end: host's labels are optional)
//   5 lr_param (at end: the "=" token part is optional)
//   6 other_param (at end: the "=" pvalue part is optional)
DecisionTable table_uri_parameter() {
    return buildDecisionTable({{literalStart("transport=", kAnyCase)},
                               {literalStart("user=", kAnyCase)},
                               {literalStart("method=", kAnyCase)},
                               {literalStart("ttl=", kAnyCase), kAtEnd},
                               {literalStart("maddr=", kAnyCase), kAtEnd},
                               {literalStart("lr", kAnyCase), kAtEnd},
                               {paramchar(), kAtEnd}});
}

// The value of transport_param: "udp" / "tcp" / "tls" / "sctp" / other_transport,
// the four names in any case.
//   0 "udp"  1 "tcp"  2 "tls"  3 "sctp"  4 other_transport
DecisionTable table_transport_param_value() {
    return buildDecisionTable({{literalStart("udp", kAnyCase)},
                               {literalStart("tcp", kAnyCase)},
                               {literalStart("tls", kAnyCase)},
                               {literalStart("sctp", kAnyCase)},
                               {tokenChars()}});
}

// The value of user_param: "phone" / "ip" / token, the two names in any case.
//   0 "phone"  1 "ip"  2 token
DecisionTable table_user_param_value() {
    return buildDecisionTable(
        {{literalStart("phone", kAnyCase)}, {literalStart("ip", kAnyCase)}, {tokenChars()}});
}

// The body of other_param: pname ( "=" pvalue )? (also the entry test of pname and
// pvalue, which fail at the end of the input).
//   0 the sequence (at end: the value part is optional)
DecisionTable table_other_param_body() {
    return buildDecisionTable({{paramchar(), kAtEnd}});
}

// paramchar: unreserved / param_unreserved / escaped
//   0 unreserved  1 param_unreserved  2 escaped
DecisionTable table_paramchar() {
    return buildDecisionTable({{unreserved()}, {paramUnreserved()}, {escaped()}});
}

// param_unreserved: "$" / "&" / "+" / "/" / ":" / "[" / "]"
//   0 "$"  1 "&"  2 "+"  3 "/"  4 ":"  5 "["  6 "]"
DecisionTable table_param_unreserved() {
    return buildDecisionTable(eachByte("$&+/:[]"));
}

// ---- URI headers ----

// The body of header: hname "=" hvalue (also the entry test of hname, which fails
// at the end of the input).
//   0 the sequence (at end: hvalue is zero or more)
DecisionTable table_header_body() {
    return buildDecisionTable({{hnvChar(), kAtEnd}});
}

// A piece of hname and hvalue: unreserved / hnv_unreserved / escaped
//   0 unreserved  1 hnv_unreserved  2 escaped
DecisionTable table_hname_piece() {
    return buildDecisionTable({{unreserved()}, {hnvUnreserved()}, {escaped()}});
}

// hnv_unreserved: "$" / "+" / "/" / ":" / "?" / "[" / "]"
//   0 "$"  1 "+"  2 "/"  3 ":"  4 "?"  5 "["  6 "]"
DecisionTable table_hnv_unreserved() {
    return buildDecisionTable(eachByte("$+/:?[]"));
}

// ---- methods ----

// Method: INVITEm / ACKm / OPTIONSm / BYEm / CANCELm / REGISTERm / SUBSCRIBEm /
// NOTIFYm / REFERm / the extension method (auth_param_name, one token); the names
// match exactly.
//   0 INVITEm  1 ACKm  2 OPTIONSm  3 BYEm  4 CANCELm  5 REGISTERm  6 SUBSCRIBEm
//   7 NOTIFYm  8 REFERm  9 the extension method
DecisionTable table_Method() {
    std::vector<ChoiceAlternative> alternatives;
    for (const char* name :
         {"INVITE", "ACK", "OPTIONS", "BYE", "CANCEL", "REGISTER", "SUBSCRIBE", "NOTIFY", "REFER"})
        alternatives.push_back({literalStart(name, kExactCase)});
    alternatives.push_back({tokenChars()});
    return buildDecisionTable(std::move(alternatives));
}

// Each table is built once, when first read.
template <DecisionTable (*Define)()> const DecisionTable& built() {
    static const DecisionTable table = Define();
    return table;
}

using Table = const DecisionTable& (*)();

// The header grammar's tables are built in grammar_transitions_header.cpp.
constexpr std::array<Table, kTransitionsCount> kTables = [] {
    std::array<Table, kTransitionsCount> t{};
    t[kTable_ALPHA] = &built<table_ALPHA>;
    t[kTable_HEXDIG] = &built<table_HEXDIG>;
    t[kTable_WSP] = &built<table_WSP>;
    t[kTable_alphanum] = &built<table_alphanum>;
    t[kTable_reserved] = &built<table_reserved>;
    t[kTable_unreserved] = &built<table_unreserved>;
    t[kTable_mark] = &built<table_mark>;
    t[kTable_LWS_body] = &built<table_LWS_body>;
    t[kTable_HCOLON_body] = &built<table_HCOLON_body>;
    t[kTable_TEXT_UTF8_TRIM_body] = &built<table_TEXT_UTF8_TRIM_body>;
    t[kTable_TEXT_UTF8_TRIM_group] = &built<table_TEXT_UTF8_TRIM_group>;
    t[kTable_TEXT_UTF8char] = &built<table_TEXT_UTF8char>;
    t[kTable_UTF8_NONASCII] = &built<table_UTF8_NONASCII>;
    t[kTable_LHEX] = &built<table_LHEX>;
    t[kTable_token_body] = &built<table_token_body>;
    t[kTable_token_char] = &built<table_token_char>;
    t[kTable_token_nodot_body] = &built<table_token_nodot_body>;
    t[kTable_token_nodot_char] = &built<table_token_nodot_char>;
    t[kTable_separators] = &built<table_separators>;
    t[kTable_word_body] = &built<table_word_body>;
    t[kTable_word_char] = &built<table_word_char>;
    t[kTable_comment_element] = &built<table_comment_element>;
    t[kTable_ctext] = &built<table_ctext>;
    t[kTable_quoted_string_element] = &built<table_quoted_string_element>;
    t[kTable_qdtext] = &built<table_qdtext>;
    t[kTable_quoted_pair_char] = &built<table_quoted_pair_char>;
    t[kTable_userinfo_body] = &built<table_userinfo_body>;
    t[kTable_user_piece] = &built<table_user_piece>;
    t[kTable_user_unreserved] = &built<table_user_unreserved>;
    t[kTable_password_piece] = &built<table_password_piece>;
    t[kTable_host_body] = &built<table_host_body>;
    t[kTable_host_choice] = &built<table_host_choice>;
    t[kTable_domainlabel_char] = &built<table_domainlabel_char>;
    t[kTable_IPv6address_body] = &built<table_IPv6address_body>;
    t[kTable_IPv6address_forms] = &built<table_IPv6address_forms>;
    t[kTable_ls32] = &built<table_ls32>;
    t[kTable_dec_octet] = &built<table_dec_octet>;
    t[kTable_uri_parameter] = &built<table_uri_parameter>;
    t[kTable_transport_param_value] = &built<table_transport_param_value>;
    t[kTable_user_param_value] = &built<table_user_param_value>;
    t[kTable_other_param_body] = &built<table_other_param_body>;
    t[kTable_paramchar] = &built<table_paramchar>;
    t[kTable_param_unreserved] = &built<table_param_unreserved>;
    t[kTable_header_body] = &built<table_header_body>;
    t[kTable_hname_piece] = &built<table_hname_piece>;
    t[kTable_hnv_unreserved] = &built<table_hnv_unreserved>;
    t[kTable_Method] = &built<table_Method>;
#define CALVORO_REGISTER_HEADER_TABLE(name) t[kTable_##name] = &built<header_tables::table_##name>;
    CALVORO_HEADER_TRANSITIONS(CALVORO_REGISTER_HEADER_TABLE)
#undef CALVORO_REGISTER_HEADER_TABLE
    return t;
}();

static_assert(std::ranges::none_of(kTables, [](Table t) { return t == nullptr; }),
              "every decision table has a builder");

} // namespace

bool transitionsDefined(int n) {
    return n >= 0 && n < kTransitionsCount && kTables[std::size_t(n)] != nullptr;
}

const DecisionTable& detail::transitionsBuild(int n) {
    if (n < 0 || n >= kTransitionsCount)
        throw std::out_of_range("_transitions" + std::to_string(n) + " does not exist");
    return kTables[std::size_t(n)]();
}

} // namespace calvoro::sip::grammar
