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
DecisionTable table0() {
    return buildDecisionTable({{alpha()}});
}

// HEXDIG, a class of its own (also the entry test of h16 and of the pair in ls32,
// both of which go on at the end of the input: h16's further digits are optional).
//   0 the class 0-9 A-F a-f
DecisionTable table1() {
    return buildDecisionTable({{hexdig()}});
}

// WSP: SP / HTAB (also each blank before the colon of HCOLON).
//   0 SP   1 HTAB
DecisionTable table2() {
    return buildDecisionTable({{single(' ')}, {single('\t')}});
}

// alphanum, a class of its own (also the entry test of hostname, domainlabel and
// each label-and-dot of hostname, which go on at the end of the input).
//   0 the class 0-9 A-Z a-z
DecisionTable table3() {
    return buildDecisionTable({{alphanum()}});
}

// reserved: ";" / "/" / "?" / ":" / "@" / "&" / "=" / "+" / "$" / ","
//   0 ";"  1 "/"  2 "?"  3 ":"  4 "@"  5 "&"  6 "="  7 "+"  8 "$"  9 ","
DecisionTable table4() {
    return buildDecisionTable(eachByte(";/?:@&=+$,"));
}

// unreserved: alphanum / mark
//   0 alphanum   1 mark
DecisionTable table5() {
    return buildDecisionTable({{alphanum()}, {mark()}});
}

// mark: "-" / "_" / "." / "!" / "~" / "*" / "'" / "(" / ")"
//   0 "-"  1 "_"  2 "."  3 "!"  4 "~"  5 "*"  6 "'"  7 "("  8 ")"
DecisionTable table6() {
    return buildDecisionTable(eachByte("-_.!~*'()"));
}

// ---- whitespace ----

// The body of LWS: [ *WSP CRLF ] 1*WSP (also read by the header grammar's display_name).
//   0 the sequence (at end: the fold part is optional)
DecisionTable table7() {
    return buildDecisionTable({{lwsStart(), kAtEnd}});
}

// The body of HCOLON: *( SP / HTAB ) ":" SWS
//   0 the sequence (at end: the run of blanks may be empty)
DecisionTable table8() {
    return buildDecisionTable({{unionOf({wsp(), single(':')}), kAtEnd}});
}

// ---- UTF-8 text ----

// The body of TEXT_UTF8_TRIM: 1*TEXT_UTF8char *( *LWS TEXT_UTF8char ) (also the
// header grammar's Subject).
//   0 the sequence (at end: the further groups are zero or more)
DecisionTable table9() {
    return buildDecisionTable({{textUtf8Char(), kAtEnd}});
}

// One further group of TEXT_UTF8_TRIM: *LWS TEXT_UTF8char
//   0 the group (at end: the run of LWS may be empty)
DecisionTable table10() {
    return buildDecisionTable({{unionOf({lwsStart(), textUtf8Char()}), kAtEnd}});
}

// TEXT_UTF8char: %x21-7E / UTF8_NONASCII
//   0 %x21-7E   1 UTF8_NONASCII
DecisionTable table11() {
    return buildDecisionTable({{span(0x21, 0x7E)}, {utf8NonAscii()}});
}

// UTF8_NONASCII, by the lead byte: %xC0-DF 1UTF8_CONT / %xE0-EF 2UTF8_CONT /
// %xF0-F7 3UTF8_CONT / %xF8-FB 4UTF8_CONT / %xFC-FD 5UTF8_CONT
//   0..4 the lead byte with 1..5 continuation bytes
DecisionTable table12() {
    return buildDecisionTable({{utf8Lead(1)}, {utf8Lead(2)}, {utf8Lead(3)}, {utf8Lead(4)}, {utf8Lead(5)}});
}

// LHEX: DIGIT / %x61-66
//   0 DIGIT   1 %x61-66
DecisionTable table13() {
    return buildDecisionTable({{digit()}, {span('a', 'f')}});
}

// The body of token: 1*( the token characters ) (also auth_param_name, other_transport,
// the token value of user_param and the header grammar's single-token rules, some of
// which go on at the end of the input).
//   0 the repetition
DecisionTable table14() {
    return buildDecisionTable({{tokenChars()}});
}

// The repeated character of token:
//   alphanum / "-" / "." / "!" / "%" / "*" / "_" / "+" / "`" / "'" / "~"
//   0 alphanum  1 "-"  2 "."  3 "!"  4 "%"  5 "*"  6 "_"  7 "+"  8 "`"  9 "'"  10 "~"
DecisionTable table15() {
    std::vector<ChoiceAlternative> alternatives{{alphanum()}};
    for (ChoiceAlternative& a : eachByte("-.!%*_+`'~"))
        alternatives.push_back(std::move(a));
    return buildDecisionTable(std::move(alternatives));
}

// The body of token_nodot: 1*( the token characters without "." ) (also hosttoken and
// the header grammar's event rules).
//   0 the repetition
DecisionTable table16() {
    return buildDecisionTable({{tokenNodotChars()}});
}

// The repeated character of token_nodot:
//   alphanum / "-" / "!" / "%" / "*" / "_" / "+" / "`" / "'" / "~"
//   0 alphanum  1 "-"  2 "!"  3 "%"  4 "*"  5 "_"  6 "+"  7 "`"  8 "'"  9 "~"
DecisionTable table17() {
    std::vector<ChoiceAlternative> alternatives{{alphanum()}};
    for (ChoiceAlternative& a : eachByte("-!%*_+`'~"))
        alternatives.push_back(std::move(a));
    return buildDecisionTable(std::move(alternatives));
}

// separators: "(" / ")" / "<" / ">" / "@" / "," / ";" / ":" / "\" / DQUOTE / "/" /
// "[" / "]" / "?" / "=" / "{" / "}" / SP / HTAB
//   0 "("  1 ")"  2 "<"  3 ">"  4 "@"  5 ","  6 ";"  7 ":"  8 backslash  9 DQUOTE
//   10 "/"  11 "["  12 "]"  13 "?"  14 "="  15 "{"  16 "}"  17 SP  18 HTAB
DecisionTable table18() {
    return buildDecisionTable(eachByte("()<>@,;:\\\"/[]?={} \t"));
}

// The body of word: 1*( the word characters ) (also the header grammar's call_id,
// Replaces and Call_ID).
//   0 the repetition
DecisionTable table19() {
    return buildDecisionTable({{wordChars()}});
}

// The repeated character of word: alphanum / "-" / "." / "!" / "%" / "*" / "_" /
// "+" / "`" / "'" / "~" / "(" / ")" / "<" / ">" / ":" / "\" / DQUOTE / "/" / "[" /
// "]" / "?" / "{" / "}"
//   0 alphanum  1 "-"  2 "."  3 "!"  4 "%"  5 "*"  6 "_"  7 "+"  8 "`"  9 "'"  10 "~"
//   11 "("  12 ")"  13 "<"  14 ">"  15 ":"  16 backslash  17 DQUOTE  18 "/"  19 "["
//   20 "]"  21 "?"  22 "{"  23 "}"
DecisionTable table20() {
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
DecisionTable table21() {
    return buildDecisionTable({{ctextStart(), kAtEnd}, {quotedPairStart()}, {anyChar(), kAtEnd}});
}

// ctext: %x21-27 / %x2A-5B / %x5D-7E / UTF8_NONASCII / LWS
//   0 %x21-27  1 %x2A-5B  2 %x5D-7E  3 UTF8_NONASCII  4 LWS (at end)
DecisionTable table22() {
    return buildDecisionTable(
        {{span(0x21, 0x27)}, {span(0x2A, 0x5B)}, {span(0x5D, 0x7E)}, {utf8NonAscii()}, {lwsStart(), kAtEnd}});
}

// The repeated element of quoted_string and quoted_string_clean: qdtext / quoted_pair
//   0 qdtext (at end: its LWS has an optional fold part)   1 quoted_pair
DecisionTable table23() {
    return buildDecisionTable({{qdtextStart(), kAtEnd}, {quotedPairStart()}});
}

// qdtext: LWS / %x21 / %x23-5B / %x5D-7E / UTF8_NONASCII
//   0 LWS (at end)  1 %x21  2 %x23-5B  3 %x5D-7E  4 UTF8_NONASCII
DecisionTable table24() {
    return buildDecisionTable(
        {{lwsStart(), kAtEnd}, {single(0x21)}, {span(0x23, 0x5B)}, {span(0x5D, 0x7E)}, {utf8NonAscii()}});
}

// The escaped character of quoted_pair: %x00-09 / %x0B-0C / %x0E-7F
//   0 %x00-09  1 %x0B-0C  2 %x0E-7F
DecisionTable table25() {
    return buildDecisionTable({{span(0x00, 0x09)}, {span(0x0B, 0x0C)}, {span(0x0E, 0x7F)}});
}

// ---- user part of a SIP URI ----

// The body of userinfo: "+"? user ( ":" password )? "@" (also the entry test of
// user, which fails at the end of the input, and of the header grammar's srvr).
//   0 the sequence (at end: the "+" and the password are optional)
DecisionTable table26() {
    return buildDecisionTable({{userinfoStart(), kAtEnd}});
}

// A piece of user: unreserved / user_unreserved / escaped
//   0 unreserved  1 user_unreserved  2 escaped
DecisionTable table27() {
    return buildDecisionTable({{unreserved()}, {userUnreserved()}, {escaped()}});
}

// user_unreserved: "$" / "&" / "+" / "," / "/" / ";" / "=" / "?"
//   0 "$"  1 "&"  2 "+"  3 ","  4 "/"  5 ";"  6 "="  7 "?"
DecisionTable table28() {
    return buildDecisionTable(eachByte("$&+,/;=?"));
}

// A piece of password: unreserved / "$" / escaped / "&" / "+" / "," / "="
//   0 unreserved  1 "$"  2 escaped  3 "&"  4 "+"  5 ","  6 "="
DecisionTable table29() {
    std::vector<ChoiceAlternative> alternatives{{unreserved()}, {single('$')}, {escaped()}};
    for (ChoiceAlternative& a : eachByte("&+,="))
        alternatives.push_back(std::move(a));
    return buildDecisionTable(std::move(alternatives));
}

// ---- hosts ----

// The body of host, as one: hostname / IPv4address / IPv6reference / hosttoken (also
// the entry test of hostport).
//   0 the choice (at end: hostname's labels are optional)
DecisionTable table30() {
    return buildDecisionTable({{hostStart(), kAtEnd}});
}

// The choice of host: hostname / IPv4address / IPv6reference / hosttoken
//   0 hostname (at end: its labels and final dot are optional)
//   1 IPv4address
//   2 IPv6reference (at end: the address has optional groups and digits)
//   3 hosttoken
DecisionTable table31() {
    return buildDecisionTable(
        {{alphanum(), kAtEnd}, {ipv4Start()}, {ipv6ReferenceStart(), kAtEnd}, {tokenNodotChars()}});
}

// A further character of domainlabel and toplabel: "-" / alphanum / "_"
//   0 "-"  1 alphanum  2 "_"
DecisionTable table32() {
    return buildDecisionTable({{single('-')}, {alphanum()}, {single('_')}});
}

// The body of IPv6address, as one: its fifteen forms begin with h16 or "::".
//   0 the choice (at end: every form holds optional digits)
DecisionTable table33() {
    return buildDecisionTable({{unionOf({hexdig(), single(':')}), kAtEnd}});
}

// The forms of IPv6address, in order (all tried at the end: each holds an h16, whose
// further digits are optional, or an ls32):
//   0 form 1: h16 ":" ... ls32 (six groups, then ls32)
//   1..7 forms 2 to 8: "::" ...
//   8..14 forms 9 to 15: h16 ... "::" ...
DecisionTable table34() {
    std::vector<ChoiceAlternative> forms{{hexdig(), kAtEnd}};
    for (int i = 2; i <= 8; ++i)
        forms.push_back({literalStart("::", kExactCase), kAtEnd});
    for (int i = 9; i <= 15; ++i)
        forms.push_back({hexdig(), kAtEnd});
    return buildDecisionTable(std::move(forms));
}

// ls32: ( h16 ":" h16 ) / IPv4address
//   0 the pair (at end: h16's further digits are optional)   1 IPv4address
DecisionTable table35() {
    return buildDecisionTable({{hexdig(), kAtEnd}, {ipv4Start()}});
}

// dec_octet: "25" %x30-35 / "2" %x30-34 DIGIT / "1" DIGIT DIGIT / %x31-39 DIGIT / DIGIT
//   0 "25" %x30-35  1 "2" %x30-34 DIGIT  2 "1" DIGIT DIGIT  3 %x31-39 DIGIT  4 DIGIT
DecisionTable table36() {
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
DecisionTable table37() {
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
DecisionTable table38() {
    return buildDecisionTable({{literalStart("udp", kAnyCase)},
                               {literalStart("tcp", kAnyCase)},
                               {literalStart("tls", kAnyCase)},
                               {literalStart("sctp", kAnyCase)},
                               {tokenChars()}});
}

// The value of user_param: "phone" / "ip" / token, the two names in any case.
//   0 "phone"  1 "ip"  2 token
DecisionTable table39() {
    return buildDecisionTable(
        {{literalStart("phone", kAnyCase)}, {literalStart("ip", kAnyCase)}, {tokenChars()}});
}

// The body of other_param: pname ( "=" pvalue )? (also the entry test of pname and
// pvalue, which fail at the end of the input).
//   0 the sequence (at end: the value part is optional)
DecisionTable table40() {
    return buildDecisionTable({{paramchar(), kAtEnd}});
}

// paramchar: unreserved / param_unreserved / escaped
//   0 unreserved  1 param_unreserved  2 escaped
DecisionTable table41() {
    return buildDecisionTable({{unreserved()}, {paramUnreserved()}, {escaped()}});
}

// param_unreserved: "$" / "&" / "+" / "/" / ":" / "[" / "]"
//   0 "$"  1 "&"  2 "+"  3 "/"  4 ":"  5 "["  6 "]"
DecisionTable table42() {
    return buildDecisionTable(eachByte("$&+/:[]"));
}

// ---- URI headers ----

// The body of header: hname "=" hvalue (also the entry test of hname, which fails
// at the end of the input).
//   0 the sequence (at end: hvalue is zero or more)
DecisionTable table43() {
    return buildDecisionTable({{hnvChar(), kAtEnd}});
}

// A piece of hname and hvalue: unreserved / hnv_unreserved / escaped
//   0 unreserved  1 hnv_unreserved  2 escaped
DecisionTable table44() {
    return buildDecisionTable({{unreserved()}, {hnvUnreserved()}, {escaped()}});
}

// hnv_unreserved: "$" / "+" / "/" / ":" / "?" / "[" / "]"
//   0 "$"  1 "+"  2 "/"  3 ":"  4 "?"  5 "["  6 "]"
DecisionTable table45() {
    return buildDecisionTable(eachByte("$+/:?[]"));
}

// ---- methods ----

// Method: INVITEm / ACKm / OPTIONSm / BYEm / CANCELm / REGISTERm / SUBSCRIBEm /
// NOTIFYm / REFERm / the extension method (auth_param_name, one token); the names
// match exactly.
//   0 INVITEm  1 ACKm  2 OPTIONSm  3 BYEm  4 CANCELm  5 REGISTERm  6 SUBSCRIBEm
//   7 NOTIFYm  8 REFERm  9 the extension method
DecisionTable table57() {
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

// The header grammar's tables (46-56, 58-87) are built in grammar_transitions_header.cpp.
constexpr std::array<Table, kTransitionsCount> kTables = [] {
    std::array<Table, kTransitionsCount> t{};
    t[0] = &built<table0>;
    t[1] = &built<table1>;
    t[2] = &built<table2>;
    t[3] = &built<table3>;
    t[4] = &built<table4>;
    t[5] = &built<table5>;
    t[6] = &built<table6>;
    t[7] = &built<table7>;
    t[8] = &built<table8>;
    t[9] = &built<table9>;
    t[10] = &built<table10>;
    t[11] = &built<table11>;
    t[12] = &built<table12>;
    t[13] = &built<table13>;
    t[14] = &built<table14>;
    t[15] = &built<table15>;
    t[16] = &built<table16>;
    t[17] = &built<table17>;
    t[18] = &built<table18>;
    t[19] = &built<table19>;
    t[20] = &built<table20>;
    t[21] = &built<table21>;
    t[22] = &built<table22>;
    t[23] = &built<table23>;
    t[24] = &built<table24>;
    t[25] = &built<table25>;
    t[26] = &built<table26>;
    t[27] = &built<table27>;
    t[28] = &built<table28>;
    t[29] = &built<table29>;
    t[30] = &built<table30>;
    t[31] = &built<table31>;
    t[32] = &built<table32>;
    t[33] = &built<table33>;
    t[34] = &built<table34>;
    t[35] = &built<table35>;
    t[36] = &built<table36>;
    t[37] = &built<table37>;
    t[38] = &built<table38>;
    t[39] = &built<table39>;
    t[40] = &built<table40>;
    t[41] = &built<table41>;
    t[42] = &built<table42>;
    t[43] = &built<table43>;
    t[44] = &built<table44>;
    t[45] = &built<table45>;
    t[57] = &built<table57>;
#define CALVORO_REGISTER_HEADER_TABLE(n) t[n] = &built<header_tables::table##n>;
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
