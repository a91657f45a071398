#pragma once

#include "sip/grammar/decision_table.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <vector>

// The byte sets that the grammar's alternatives begin with, named after the rules
// and classes they come from, so that each decision table reads as the union of the
// start sets of its alternatives. The header grammar composes its tables from the
// same sets.
namespace calvoro::sip::grammar::start_sets {

// ---- set algebra over inclusive ranges ----

// Sorted ascending, with ranges that touch or overlap merged into one.
inline ByteRanges normalized(ByteRanges ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.low < b.low; });
    ByteRanges out;
    for (const ByteRange& r : ranges) {
        if (!out.empty() && r.low <= out.back().high + 1)
            out.back().high = std::max(out.back().high, r.high);
        else
            out.push_back(r);
    }
    return out;
}

inline ByteRanges unionOf(std::initializer_list<ByteRanges> sets) {
    ByteRanges all;
    for (const ByteRanges& s : sets)
        all.insert(all.end(), s.begin(), s.end());
    return normalized(std::move(all));
}

// The bytes of `set` that are not in `removed`.
inline ByteRanges minus(const ByteRanges& set, const ByteRanges& removed) {
    ByteRanges out;
    const ByteRanges cut = normalized(removed);
    for (const ByteRange& r : normalized(set)) {
        std::uint32_t low = r.low;
        bool gone = false;
        for (const ByteRange& c : cut) {
            if (c.high < low || c.low > r.high) continue;
            if (c.low > low) out.push_back({low, c.low - 1});
            if (c.high >= r.high) {
                gone = true;
                break;
            }
            low = c.high + 1;
        }
        if (!gone) out.push_back({low, r.high});
    }
    return out;
}

inline bool contains(const ByteRanges& set, std::uint32_t byte) {
    return std::any_of(set.begin(), set.end(),
                       [byte](const ByteRange& r) { return r.low <= byte && byte <= r.high; });
}

// The set as one flag per byte value, for scans that test every byte.
inline std::array<bool, 256> byteTable(const ByteRanges& set) {
    std::array<bool, 256> table{};
    for (std::uint32_t b = 0; b < 256; ++b)
        table[b] = contains(set, b);
    return table;
}

inline ByteRanges span(std::uint32_t low, std::uint32_t high) {
    return {{low, high}};
}
inline ByteRanges single(std::uint32_t byte) {
    return {{byte, byte}};
}

// Several single characters, e.g. bytes("$&+").
inline ByteRanges bytes(std::string_view chars) {
    ByteRanges out;
    for (char c : chars)
        out.push_back({std::uint8_t(c), std::uint8_t(c)});
    return normalized(std::move(out));
}

// The first character of a literal; a literal matched without regard to case that
// begins with a letter begins with either case of it.
inline ByteRanges literalStart(std::string_view literal, bool ignoreCase) {
    const auto c = std::uint8_t(literal.front());
    if (ignoreCase && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
        return normalized({{std::uint32_t(c | 0x20), std::uint32_t(c | 0x20)},
                           {std::uint32_t(c & ~0x20), std::uint32_t(c & ~0x20)}});
    return single(c);
}
// For the table builders: an alternative that is tried at the end of the input.
inline constexpr bool kAtEnd = true;

// One alternative per byte of `chars`, in that order.
inline std::vector<ChoiceAlternative> eachByte(std::string_view chars) {
    std::vector<ChoiceAlternative> out;
    for (char c : chars)
        out.push_back({single(std::uint8_t(c))});
    return out;
}

inline constexpr bool kAnyCase = true;
inline constexpr bool kExactCase = false;

// ---- named sets (each built once) ----

// An element that can match nothing may succeed at any byte.
inline const ByteRanges& anyChar() {
    static const ByteRanges s = span(0x00, kMaxChar);
    return s;
}
// One byte of any value (OCTET).
inline const ByteRanges& octet() {
    static const ByteRanges s = span(0x00, 0xFF);
    return s;
}
inline const ByteRanges& digit() {
    static const ByteRanges s = span('0', '9');
    return s;
}
inline const ByteRanges& alpha() {
    static const ByteRanges s = unionOf({span('A', 'Z'), span('a', 'z')});
    return s;
}
inline const ByteRanges& alphanum() {
    static const ByteRanges s = unionOf({digit(), alpha()});
    return s;
}
inline const ByteRanges& hexdig() {
    static const ByteRanges s = unionOf({digit(), span('A', 'F'), span('a', 'f')});
    return s;
}
inline const ByteRanges& mark() {
    static const ByteRanges s = bytes("-_.!~*'()");
    return s;
}
inline const ByteRanges& unreserved() {
    static const ByteRanges s = unionOf({alphanum(), mark()});
    return s;
}
inline const ByteRanges& reserved() {
    static const ByteRanges s = bytes(";/?:@&=+$,");
    return s;
}
// The characters of token besides alphanum.
inline const ByteRanges& tokenPunctuation() {
    static const ByteRanges s = bytes("-.!%*_+`'~");
    return s;
}
inline const ByteRanges& tokenChars() {
    static const ByteRanges s = unionOf({alphanum(), tokenPunctuation()});
    return s;
}
inline const ByteRanges& tokenNodotChars() {
    static const ByteRanges s = minus(tokenChars(), single('.'));
    return s;
}
// The characters word adds to token: the double quote and twelve separators.
inline const ByteRanges& wordExtras() {
    static const ByteRanges s = bytes("\"()/:<>?[\\]{}");
    return s;
}
inline const ByteRanges& wordChars() {
    static const ByteRanges s = unionOf({tokenChars(), wordExtras()});
    return s;
}
inline const ByteRanges& userUnreserved() {
    static const ByteRanges s = bytes("&=+$,;?/");
    return s;
}
inline const ByteRanges& paramUnreserved() {
    static const ByteRanges s = bytes("[]/:&+$");
    return s;
}
inline const ByteRanges& hnvUnreserved() {
    static const ByteRanges s = bytes("[]/?:+$");
    return s;
}
// escaped: "%" HEXDIG HEXDIG.
inline const ByteRanges& escaped() {
    static const ByteRanges s = single('%');
    return s;
}

// ---- whitespace ----

// WSP: SP or HTAB.
inline const ByteRanges& wsp() {
    static const ByteRanges s = bytes(" \t");
    return s;
}
// LWS: an optional run of WSP ended by CRLF, then WSP; so a blank, a tab or a CR.
inline const ByteRanges& lwsStart() {
    static const ByteRanges s = unionOf({wsp(), single('\r')});
    return s;
}

// ---- UTF-8 ----

inline const ByteRanges& utf8Cont() {
    static const ByteRanges s = span(0x80, 0xBF);
    return s;
}
// The lead bytes of UTF8_NONASCII, by the number of continuation bytes (1 to 5).
inline const ByteRanges& utf8Lead(int continuationBytes) {
    static const ByteRanges leads[5] = {span(0xC0, 0xDF), span(0xE0, 0xEF), span(0xF0, 0xF7),
                                        span(0xF8, 0xFB), span(0xFC, 0xFD)};
    if (continuationBytes < 1 || continuationBytes > 5)
        throw std::out_of_range("a UTF-8 lead byte has 1 to 5 continuation bytes");
    return leads[continuationBytes - 1];
}
inline const ByteRanges& utf8NonAscii() {
    static const ByteRanges s = unionOf({utf8Lead(1), utf8Lead(2), utf8Lead(3), utf8Lead(4), utf8Lead(5)});
    return s;
}
// TEXT_UTF8char: a visible ASCII character or a UTF-8 sequence.
inline const ByteRanges& textUtf8Char() {
    static const ByteRanges s = unionOf({span(0x21, 0x7E), utf8NonAscii()});
    return s;
}

// ---- quoted text ----

// quoted_pair: a backslash and the character it escapes.
inline const ByteRanges& quotedPairStart() {
    static const ByteRanges s = single('\\');
    return s;
}
// qdtext: LWS / "!" / %x23-5B / %x5D-7E / UTF8_NONASCII (no double quote, no backslash)
inline const ByteRanges& qdtextStart() {
    static const ByteRanges s =
        unionOf({lwsStart(), single(0x21), span(0x23, 0x5B), span(0x5D, 0x7E), utf8NonAscii()});
    return s;
}
// ctext: %x21-27 / %x2A-5B / %x5D-7E / UTF8_NONASCII / LWS (no parentheses, no backslash)
inline const ByteRanges& ctextStart() {
    static const ByteRanges s =
        unionOf({span(0x21, 0x27), span(0x2A, 0x5B), span(0x5D, 0x7E), utf8NonAscii(), lwsStart()});
    return s;
}

// ---- composite rules of the core grammar ----

// user: ( unreserved / user_unreserved / escaped )+
inline const ByteRanges& userStart() {
    static const ByteRanges s = unionOf({unreserved(), userUnreserved(), escaped()});
    return s;
}
// userinfo: "+"? user ...
inline const ByteRanges& userinfoStart() {
    static const ByteRanges s = unionOf({single('+'), userStart()});
    return s;
}
// IPv4address: every form of dec_octet begins with a digit.
inline const ByteRanges& ipv4Start() {
    return digit();
}
// IPv6reference: "[" IPv6address "]"
inline const ByteRanges& ipv6ReferenceStart() {
    static const ByteRanges s = single('[');
    return s;
}
// host: hostname / IPv4address / IPv6reference / hosttoken
inline const ByteRanges& hostStart() {
    static const ByteRanges s = unionOf({alphanum(), ipv4Start(), ipv6ReferenceStart(), tokenNodotChars()});
    return s;
}
// paramchar: unreserved / param_unreserved / escaped (the start of pname and pvalue)
inline const ByteRanges& paramchar() {
    static const ByteRanges s = unionOf({unreserved(), paramUnreserved(), escaped()});
    return s;
}
// A piece of hname or hvalue: unreserved / hnv_unreserved / escaped
inline const ByteRanges& hnvChar() {
    static const ByteRanges s = unionOf({unreserved(), hnvUnreserved(), escaped()});
    return s;
}

// ---- composite rules of the header grammar ----

// A rule that begins with SWS (an optional LWS) may begin with nothing: so
// quoted_string, quoted_string_clean, LAQUOT and every separator rule like EQUAL.
inline const ByteRanges& swsStart() {
    return anyChar();
}
// quoted_string and quoted_string_clean: SWS DQUOTE ...
inline const ByteRanges& quotedStringStart() {
    return swsStart();
}
// name_addr: [display_name] LAQUOT ...; LAQUOT begins with SWS.
inline const ByteRanges& nameAddrStart() {
    return swsStart();
}
// SIP_URI, SIP_URI_noparams and addr_spec begin with uri_scheme: "sip" or "sips" in any case.
inline const ByteRanges& sipUriStart() {
    static const ByteRanges s = literalStart("sip", kAnyCase);
    return s;
}
// absoluteURI: scheme ":" ...; scheme begins with ALPHA.
inline const ByteRanges& absoluteUriStart() {
    return alpha();
}
// abs_path: "/" path_segments (also net_path's "//" and so hier_part).
inline const ByteRanges& absPathStart() {
    static const ByteRanges s = single('/');
    return s;
}
// IPv6address: its fifteen forms begin with h16 or "::".
inline const ByteRanges& ipv6AddressStart() {
    static const ByteRanges s = unionOf({hexdig(), single(':')});
    return s;
}
// uric_no_slash: unreserved / escaped / ";" / "?" / ":" / "@" / "&" / "=" / "+" / "$" / ","
inline const ByteRanges& uricNoSlash() {
    static const ByteRanges s = unionOf({unreserved(), escaped(), bytes(";?:@&=+$,")});
    return s;
}
// A character of reg_name: unreserved / escaped / "$" / "," / ";" / ":" / "@" / "&" / "=" / "+"
inline const ByteRanges& regNameChar() {
    static const ByteRanges s = unionOf({unreserved(), escaped(), bytes("$,;:@&=+")});
    return s;
}
// The optional body of srvr: [userinfo "@"] hostport; the user part may be absent,
// so a host may begin it as well.
inline const ByteRanges& srvrStart() {
    static const ByteRanges s = unionOf({userinfoStart(), hostStart()});
    return s;
}
// via_host: IPv4address / IPv6reference / hostname
inline const ByteRanges& viaHostStart() {
    static const ByteRanges s = unionOf({ipv4Start(), ipv6ReferenceStart(), alphanum()});
    return s;
}

} // namespace calvoro::sip::grammar::start_sets
