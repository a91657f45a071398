/*
 * Checks headerize, decodeURIComponent and escapeUser against tables of input and expected text. A
 * row's two strings go through u8 to become QStrings, and the function's result on the first is
 * compared with the second. headerize and escapeUser are then run on their own output, which must
 * come back unchanged. Two plain tests beside the tables cover what string equality alone would
 * miss or a C string would cut short: data shared with the argument, and an escaped zero byte.
 */
#include "sip/grammar/escaping.h"

#include "support/text_case.h"

#include <gtest/gtest.h>

using namespace calvoro::sip;
using calvoro::testing::TextCase;
using calvoro::testing::u8;

class Headerize : public ::testing::TestWithParam<TextCase> {};

TEST_P(Headerize, GivesTheCanonicalNameAndIsIdempotent) {
    const QString result = headerize(u8(GetParam().input));
    EXPECT_EQ(result, u8(GetParam().expected));
    // A second pass must change nothing: "call-id" gives "Call-ID", which must not turn into
    // "Call-Id" when the name is handled again.
    EXPECT_EQ(headerize(result), result);
}

// Parts are split at "-" or "_", capitalised, and joined with "-": "max_forwards" gives "Max" and
// "Forwards", so "Max-Forwards". A first character without a one-character upper case, such as "1"
// or "ß", stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Names, Headerize,
    ::testing::Values(TextCase{"via", "Via"}, TextCase{"Via", "Via"}, TextCase{"VIA", "Via"},
                      TextCase{"max_forwards", "Max-Forwards"}, TextCase{"call-id", "Call-ID"},
                      TextCase{"CALL_ID", "Call-ID"}, TextCase{"Call-ID", "Call-ID"},
                      TextCase{"call-ID", "Call-ID"}, TextCase{"cseq", "CSeq"}, TextCase{"CSEQ", "CSeq"},
                      TextCase{"CSeq", "CSeq"}, TextCase{"www_authenticate", "WWW-Authenticate"},
                      TextCase{"WWW-Authenticate", "WWW-Authenticate"},
                      TextCase{"proxy-authenticate", "Proxy-Authenticate"},
                      TextCase{"CONTENT-TYPE", "Content-Type"}, TextCase{"x-notifuuid", "X-Notifuuid"},
                      // Only the exact three names get a fixed spelling.
                      TextCase{"x-call-id", "X-Call-Id"}, TextCase{"cseqs", "Cseqs"},
                      // Empty parts stay empty rather than failing.
                      TextCase{"x--y", "X--Y"}, TextCase{"x__y", "X--Y"}, TextCase{"", ""},
                      TextCase{"-", "-"}, TextCase{"_a_", "-A-"}, TextCase{"1xx-2", "1xx-2"},
                      // Non-ASCII names use the one-to-one case mappings.
                      TextCase{"straße-é", "Straße-É"}, TextCase{"ÉTÉ", "Été"}, TextCase{"ßx", "ßx"}));

TEST(HeaderizeSharing, ACanonicalNameIsReturnedWithoutACopy) {
    // Every header of every message passes through headerize; names that are
    // already canonical must not allocate.
    for (const char* canonical : {"Via", "Call-ID", "CSeq", "WWW-Authenticate", "Max-Forwards", "X--Y"}) {
        SCOPED_TRACE(canonical);
        const QString name = QString::fromLatin1(canonical); // heap data, as read off the wire
        // Equal text is not enough here: a fresh string with the same characters would have its
        // own data and fail this check.
        EXPECT_TRUE(headerize(name).isSharedWith(name));
    }
}

// ---------------------------------------------------------------------------
// decodeURIComponent

class DecodeURIComponent : public ::testing::TestWithParam<TextCase> {};

TEST_P(DecodeURIComponent, DecodesOrKeepsTheText) {
    EXPECT_EQ(decodeURIComponent(u8(GetParam().input)), u8(GetParam().expected));
}

// Decoding is all or nothing, so "%20%g0" keeps even its valid "%20". It is also done once only,
// as "%2525" gives "%25" and not "%", and "+" is not read as a space. The strict UTF-8 rows
// include overlong forms (%C0%AF), a surrogate (%ED%A0%80), a code above U+10FFFF (%F4%90%80%80)
// and a cut-off sequence (%F0%9F%98).
INSTANTIATE_TEST_SUITE_P(
    Texts, DecodeURIComponent,
    ::testing::Values(TextCase{"alice", "alice"}, TextCase{"a%20b", "a b"}, TextCase{"%3a%3A", "::"},
                      TextCase{"a+b", "a+b"}, TextCase{"jos%C3%A9", "josé"}, TextCase{"jos%c3%a9", "josé"},
                      TextCase{"é%20", "é "}, TextCase{"%F0%9F%98%80", "😀"}, TextCase{"%2525", "%25"},
                      // Broken escapes leave the text as it is.
                      TextCase{"%", "%"}, TextCase{"100%", "100%"}, TextCase{"%2", "%2"},
                      TextCase{"a%zzb", "a%zzb"}, TextCase{"%20%g0", "%20%g0"},
                      // So do escapes whose bytes are not strict UTF-8.
                      TextCase{"%C3", "%C3"}, TextCase{"%FF", "%FF"}, TextCase{"%C3%28", "%C3%28"},
                      TextCase{"%C0%AF", "%C0%AF"}, TextCase{"%E0%80%AF", "%E0%80%AF"},
                      TextCase{"%ED%A0%80", "%ED%A0%80"}, TextCase{"%F4%90%80%80", "%F4%90%80%80"},
                      TextCase{"%F0%9F%98", "%F0%9F%98"}, TextCase{"%20%80", "%20%80"}));

TEST(DecodeURIComponentBytes, DecodesAnEscapedNul) {
    // The length 3 is given because a length taken from the C string would stop at the zero byte
    // and leave just "a".
    EXPECT_EQ(decodeURIComponent(QStringLiteral("a%00b")), QString(QLatin1String("a\0b", 3)));
}

// ---------------------------------------------------------------------------
// escapeUser

class EscapeUser : public ::testing::TestWithParam<TextCase> {};

TEST_P(EscapeUser, EscapesForWritingAndIsIdempotent) {
    const QString escaped = escapeUser(u8(GetParam().input));
    EXPECT_EQ(escaped, u8(GetParam().expected));
    EXPECT_EQ(escapeUser(escaped), escaped);
}

// The results are those of decoding first and encoding afterwards. That is why "a%20b" does not
// become "a%2520b", "%3A" comes out as a plain ":", and "%c3%a9" gets upper-case digits. The order
// also keeps a second pass stable: "100%" becomes "100%25", which decodes to "100%" and is written
// as "100%25" again.
INSTANTIATE_TEST_SUITE_P(
    Users, EscapeUser,
    ::testing::Values(TextCase{"alice", "alice"}, TextCase{"+4930123", "+4930123"},
                      TextCase{"-_.!~*'()", "-_.!~*'()"}, TextCase{"a:b+c?d/e", "a:b+c?d/e"},
                      TextCase{"a b", "a%20b"}, TextCase{"a%20b", "a%20b"}, TextCase{"a;b=c", "a%3Bb%3Dc"},
                      TextCase{"a@b", "a%40b"}, TextCase{"%3a%2b%3f%2f", ":+?/"}, TextCase{"%3A", ":"},
                      TextCase{"%40", "%40"}, TextCase{"%25", "%25"}, TextCase{"josé", "jos%C3%A9"},
                      TextCase{"jos%C3%A9", "jos%C3%A9"}, TextCase{"jos%c3%a9", "jos%C3%A9"},
                      TextCase{"a\"<b>", "a%22%3Cb%3E"},
                      // Text that does not decode is escaped as written, its "%" included.
                      TextCase{"100%", "100%25"}, TextCase{"%FF", "%25FF"}, TextCase{"%zz x", "%25zz%20x"},
                      // Line breaks can never reach the wire.
                      TextCase{"a\r\nb", "a%0D%0Ab"}, TextCase{"a%0d%0Ab", "a%0D%0Ab"}));
