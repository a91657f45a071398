/*
 * Pins down the exact results of the small helpers that SIP messages are built from: method and
 * header names, user escaping, target normalization, status code checks, hashing, random
 * identifiers and error texts. Most checks run from tables of an input and its expected output,
 * either as value-parameterized suites or as loops whose SCOPED_TRACE names the failing row. The
 * escaping checks build on one another: decoding rules come first, then escaping of a user, then
 * whole URIs whose user part shows the same escapes. The random helpers have no fixed output, so
 * they are held to form, range and statistical bounds instead. The tests share no mutable state
 * and can run in any order.
 */
#include "base/errors.h"
#include "base/random.h"
#include "base/text.h"
#include "sip/grammar/escaping.h"
#include "sip/grammar/sip_method.h"
#include "sip/message/configuration_error.h"
#include "sip/message/message_utils.h"
#include "sip/ua/normalize_target.h"

#include "sip/grammar/uri.h"
#include "sip/grammar/value.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <ostream>
#include <set>

using namespace calvoro;
using namespace calvoro::sip;

namespace {

// Both texts are UTF-8, so a row can hold non-ASCII characters directly. The type serves three
// parameterized suites and the MD5 table.
struct TextCase {
    const char* input;
    const char* expected;
};

// GoogleTest finds this through argument-dependent lookup, which is why it sits in the same
// namespace as TextCase. Without it a failing parameter would be printed as the raw bytes of two
// pointers.
std::ostream& operator<<(std::ostream& os, const TextCase& c) {
    return os << '"' << c.input << '"';
}

// Reads up to the first NUL, so a text with an embedded NUL can't go through here and has to be
// built with an explicit length.
QString u8(const char* s) {
    return QString::fromUtf8(s);
}

} // namespace

// ---------------------------------------------------------------------------
// SipMethodHelper

TEST(SipMethodHelper, NamesFollowTheDeclarationOrderAndReadBack) {
    // A row's position is the expected numeric value of its enumerator: ACK is 0 and SUBSCRIBE is
    // 12. An enumerator inserted in the middle shifts those after it and fails the index check, so
    // rows must stay in declaration order rather than alphabetical order (REGISTER stands before
    // REFER).
    const struct {
        SipMethod method;
        const char* name;
    } methods[] = {
        {SipMethod::ACK, "ACK"},
        {SipMethod::BYE, "BYE"},
        {SipMethod::CANCEL, "CANCEL"},
        {SipMethod::GET, "GET"},
        {SipMethod::INFO, "INFO"},
        {SipMethod::INVITE, "INVITE"},
        {SipMethod::MESSAGE, "MESSAGE"},
        {SipMethod::NOTIFY, "NOTIFY"},
        {SipMethod::OPTIONS, "OPTIONS"},
        {SipMethod::REGISTER, "REGISTER"},
        {SipMethod::REFER, "REFER"},
        {SipMethod::UPDATE, "UPDATE"},
        {SipMethod::SUBSCRIBE, "SUBSCRIBE"},
    };
    for (std::size_t i = 0; i < std::size(methods); ++i) {
        SCOPED_TRACE(methods[i].name);
        // The wire writer switches on the index, so the order is part of the contract.
        EXPECT_EQ(int(methods[i].method), int(i));
        EXPECT_EQ(SipMethodHelper::getName(methods[i].method), QLatin1String(methods[i].name));
        // The lookup yields an optional. Comparing it directly with a method is false when it is
        // empty, so a failed lookup fails the check without being dereferenced.
        EXPECT_EQ(SipMethodHelper::fromString(QString::fromLatin1(methods[i].name)), methods[i].method);
        EXPECT_EQ(SipMethodHelper::fromString(QString::fromLatin1(methods[i].name).toLower()),
                  methods[i].method);
    }
}

TEST(SipMethodHelper, FromStringIgnoresCaseAndRejectsUnknownNames) {
    EXPECT_EQ(SipMethodHelper::fromString(QStringLiteral("Update")), SipMethod::UPDATE);
    EXPECT_EQ(SipMethodHelper::fromString(QStringLiteral("iNvItE")), SipMethod::INVITE);
    // The near misses show that the whole name must match: a prefix ("INV"), a longer word
    // ("INVITEX") and surrounding whitespace are refused, not trimmed or completed. PRACK is a
    // real SIP method, but one without an enumerator in the table above.
    for (const char* unknown : {"PRACK", "", "INVITEX", " INVITE", "INV", "register\n"}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(SipMethodHelper::fromString(QString::fromLatin1(unknown)), std::nullopt);
    }
    // An absent name is legal input and gives the same empty result as an unknown one.
    EXPECT_EQ(SipMethodHelper::fromString(std::nullopt), std::nullopt);
}

// ---------------------------------------------------------------------------
// headerize

class Headerize : public ::testing::TestWithParam<TextCase> {};

TEST_P(Headerize, GivesTheCanonicalNameAndIsIdempotent) {
    const QString result = headerize(u8(GetParam().input));
    EXPECT_EQ(result, u8(GetParam().expected));
    // A name may pass through headerize more than once, so its output must already be in canonical
    // form.
    EXPECT_EQ(headerize(result), result);
}

// Underscores count as hyphens, then each part gets an upper-case first character and a lower-case
// rest: "max_forwards" splits into "max" and "forwards" and becomes "Max-Forwards". The fixed
// spellings apply to the whole name, not to a part, hence "X-Call-Id" beside "Call-ID". "ß" stays
// as it is because its upper-case form "SS" is two characters.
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
        // isSharedWith holds only when both strings use the same data block. Comparing the texts
        // would also pass for an equal copy and so would miss the allocation.
        EXPECT_TRUE(headerize(name).isSharedWith(name));
    }
}

// ---------------------------------------------------------------------------
// decodeURIComponent

class DecodeURIComponent : public ::testing::TestWithParam<TextCase> {};

// Decoding is all or nothing: one bad escape leaves the whole text untouched, so "%20%g0" keeps
// its valid "%20" too.
TEST_P(DecodeURIComponent, DecodesOrKeepsTheText) {
    EXPECT_EQ(decodeURIComponent(u8(GetParam().input)), u8(GetParam().expected));
}

// Decoding makes a single pass: in "%2525" the "%25" becomes "%" and the following "25" is not
// read again, giving "%25". A "+" is not a blank here. Among the refused bytes, C0 AF and E0 80 AF
// are overlong forms of "/", ED A0 80 encodes a surrogate, F4 90 80 80 lies above U+10FFFF, and F0
// 9F 98 is cut short.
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
    // The length of 3 is needed because the literal would otherwise end at its NUL and compare as
    // "a".
    EXPECT_EQ(decodeURIComponent(QStringLiteral("a%00b")), QString(QLatin1String("a\0b", 3)));
}

// ---------------------------------------------------------------------------
// escapeUser

class EscapeUser : public ::testing::TestWithParam<TextCase> {};

TEST_P(EscapeUser, EscapesForWritingAndIsIdempotent) {
    const QString escaped = escapeUser(u8(GetParam().input));
    EXPECT_EQ(escaped, u8(GetParam().expected));
    // A user that is already escaped must not be escaped twice. The text is decoded before it is
    // encoded, so "a%20b" becomes "a b" and then "a%20b" again; encoding alone would give
    // "a%2520b".
    EXPECT_EQ(escapeUser(escaped), escaped);
}

// Escapes of characters that may stand bare are dropped, so "%3a%2b%3f%2f" turns into ":+?/",
// while "%40" decodes to "@" and is written back as "%40". Hex digits come out in upper case.
// "100%" does not decode and becomes "100%25"; a second pass decodes that to "100%" and arrives at
// "100%25" again, so idempotence holds for broken input as well.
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

// ---------------------------------------------------------------------------
// normalizeTarget

struct TargetCase {
    const char* target;
    const char* domain;   // nullptr: no domain
    const char* expected; // nullptr: no URI
};

// A null domain is written as "(none)" because streaming a null char pointer is undefined
// behaviour. It also keeps "no domain" distinct from an empty one in the output.
std::ostream& operator<<(std::ostream& os, const TargetCase& c) {
    return os << '"' << c.target << "\" @ " << (c.domain ? c.domain : "(none)");
}

class NormalizeTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(NormalizeTarget, GivesTheTargetsUriOrNone) {
    const TargetCase& c = GetParam();
    // A null pointer becomes an absent domain, whereas "" becomes a present but empty one. The
    // table has a row for each, and both leave "alice" without a URI.
    const auto domain = c.domain ? std::optional<QString>(u8(c.domain)) : std::nullopt;
    const std::shared_ptr<URI> uri = normalizeTarget(u8(c.target), domain);
    if (!c.expected) {
        // The streamed text is evaluated only when the check fails, and then uri is not null, so
        // the dereference is never reached with a null pointer.
        EXPECT_EQ(uri, nullptr) << uri->toString().toStdString();
        return;
    }
    // ASSERT leaves the test here on null; an EXPECT would carry on into the dereference below.
    ASSERT_NE(uri, nullptr);
    EXPECT_EQ(uri->toString(), u8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, NormalizeTarget,
    ::testing::Values(TargetCase{"alice", "example.com", "sip:alice@example.com"},
                      TargetCase{"alice", nullptr, nullptr},
                      // A target with its own host ignores the given domain.
                      TargetCase{"sip:alice@host.org", "example.com", "sip:alice@host.org"},
                      TargetCase{"SIPS:alice@host.org", nullptr, "sip:alice@host.org"},
                      TargetCase{"tel:01.23.45", "d.com", "sip:012345@d.com"},
                      TargetCase{"(01)23-45", "d.com", "sip:012345@d.com"},
                      TargetCase{"+33-1-23", "d.com", "sip:+33123@d.com"},
                      // A blank is no visual separator: the number keeps it, escaped.
                      TargetCase{"+33 1 23", "d.com", "sip:+33%201%2023@d.com"},
                      // With two "@" the user keeps the first one and the host is the last piece.
                      TargetCase{"a@b@host.org", "d.com", "sip:a%40b@host.org"},
                      TargetCase{"alice", "example.com:5060;transport=ws",
                                 "sip:alice@example.com:5060;transport=ws"},
                      TargetCase{"alice@", "d.com", nullptr}, TargetCase{"alice", "", nullptr},
                      // Nothing from the target can start a new line of a message.
                      TargetCase{"alice", "host.org\r\nVia: x", nullptr},
                      TargetCase{"bob\r\n", "d.com", "sip:bob%0D%0A@d.com"}));

TEST(NormalizeTargetNone, NoTargetGivesNoUri) {
    EXPECT_EQ(normalizeTarget(std::nullopt, QStringLiteral("d.com")), nullptr);
}

// ---------------------------------------------------------------------------
// isDecimal

TEST(IsDecimal, NumbersAndDecimalTextsAreDecimal) {
    // Numbers and texts follow different rules: an infinite number counts as decimal, but the text
    // "inf" does not. In a text, blanks may surround the number but not split it, digits may be
    // absent on one side of the point, and an exponent needs digits. A null value is simply not
    // decimal.
    const struct {
        Value value;
        bool expected;
    } cases[] = {
        {Value(90), true},
        {Value(qint64(-1)), true},
        {Value(1.5), true},
        {Value(std::numeric_limits<double>::infinity()), true},
        {Value(std::nan("")), false},
        {Value(), false},
        {Value("90"), true},
        {Value("-1.5e3"), true},
        {Value(".5"), true},
        {Value("5."), true},
        {Value(" 90 "), true},
        {Value("+7"), true},
        {Value(""), false},
        {Value("abc"), false},
        {Value("90s"), false},
        {Value("1e"), false},
        {Value("NaN"), false},
        {Value("inf"), false},
        {Value("0x10"), false},
        {Value("1 2"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.debugString().toStdString());
        EXPECT_EQ(isDecimal(c.value), c.expected);
    }
}

// A boolean or a list throws instead of giving false, so callers must sort out such kinds before
// asking. Null is the exception and is answered with false.
TEST(IsDecimal, OtherKindsOfValueAreTheCallersMistake) {
    EXPECT_THROW(isDecimal(Value(true)), TypeError);
    EXPECT_THROW(isDecimal(Value(ValueList{Value(1)})), TypeError);
}

// ---------------------------------------------------------------------------
// Status code tests

TEST(StatusCodeTests, MatchTheWholeText) {
    // "100" satisfies both test100 and test1XX, so code that treats 100 specially has to ask for
    // it first. "1800" guards against matching a prefix. "100\n" guards the end of the text: in a
    // regular expression a plain "$" also matches just before a final line break.
    const struct {
        const char* text;
        bool is100, is1xx, is2xx;
    } cases[] = {
        {"100", true, true, false},   {"180", false, true, false},   {"199", false, true, false},
        {"200", false, false, true},  {"299", false, false, true},   {"1800", false, false, false},
        {"10", false, false, false},  {"", false, false, false},     {"1a0", false, false, false},
        {"300", false, false, false}, {" 100", false, false, false}, {"100\n", false, false, false},
        {"2x0", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(test100(text), c.is100);
        EXPECT_EQ(test1XX(text), c.is1xx);
        EXPECT_EQ(test2XX(text), c.is2xx);
    }
    // The integer overloads must agree with the text overloads for the same number. 99 and 1800
    // lie outside the three-digit range, and 199, 200, 299 and 300 stand on the edges between
    // classes.
    for (int code : {99, 100, 101, 180, 199, 200, 250, 299, 300, 1800}) {
        SCOPED_TRACE(code);
        const QString text = QString::number(code);
        EXPECT_EQ(test100(code), test100(text));
        EXPECT_EQ(test1XX(code), test1XX(text));
        EXPECT_EQ(test2XX(code), test2XX(text));
    }
}

// ---------------------------------------------------------------------------
// str_utf8_length, cloneArray, calculateMD5

TEST(StrUtf8Length, CountsTheBytesOfTheUtf8Form) {
    EXPECT_EQ(str_utf8_length(QString()), 0);
    EXPECT_EQ(str_utf8_length(QStringLiteral("v=0\r\n")), 5);
    // QString::size() would not do here: "é" and "€" are one UTF-16 unit each but take 2 and 3
    // bytes, and the emoji is two units but takes 4 bytes.
    EXPECT_EQ(str_utf8_length(u8("é")), 2);
    EXPECT_EQ(str_utf8_length(u8("€")), 3);
    EXPECT_EQ(str_utf8_length(u8("😀")), 4);
    // A lone surrogate counts as what the writer puts on the wire for it.
    const QString lone(QChar(char16_t(0xD800)));
    // The expectation is taken from Qt's own conversion, so it does not depend on which
    // replacement Qt writes for the surrogate.
    EXPECT_EQ(str_utf8_length(lone), lone.toUtf8().size());
}

TEST(CloneArray, GivesANewListWithTheSameElements) {
    const auto inner = std::make_shared<ValueList>(ValueList{Value(1)});
    const Value original(ValueList{Value("a"), Value(inner)});
    const Value copy = cloneArray(original);
    ASSERT_TRUE(copy.isList());
    EXPECT_EQ(copy, original);
    // Equal contents would also be seen if both values shared one list. Different addresses show
    // that the outer list is new, so changing one does not change the other.
    EXPECT_NE(&copy.list(), &original.list());
    // Shallow: a nested list is the same object.
    EXPECT_EQ(std::get<Value::List>(copy.list()[1].storage()), inner);

    // Null is accepted and stands for an empty list, so the result is a list either way. A text is
    // not iterated as characters but refused with a TypeError.
    const Value empty = cloneArray(Value());
    ASSERT_TRUE(empty.isList());
    EXPECT_TRUE(empty.list().empty());
    EXPECT_THROW(cloneArray(Value("x")), TypeError);
}

TEST(CalculateMD5, GivesLowerCaseHexOfTheUtf8Bytes) {
    // The "é" row fixes the encoding: the hash runs over the two UTF-8 bytes C3 A9, and the single
    // Latin-1 byte E9 would give another digest.
    const TextCase cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"é", "66ddcd97cfdeabb2f6fb8a999b4bc76f"},
        // RFC 2617's example HA1.
        {"Mufasa:testrealm@host.com:Circle Of Life", "939e7578ed9e3c518a452acee763bce9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(calculateMD5(u8(c.input)), QLatin1String(c.expected));
    }
}

// ---------------------------------------------------------------------------
// Random values

TEST(CreateRandomToken, HasTheLengthAndAlphabetAndDiffers) {
    static const QRegularExpression alphabet(QStringLiteral("^[a-z0-9]*$"));
    for (int length : {1, 5, 10, 12, 15, 100}) {
        SCOPED_TRACE(length);
        const QString token = createRandomToken(length);
        EXPECT_EQ(token.size(), length);
        EXPECT_TRUE(alphabet.match(token).hasMatch()) << token.toStdString();
    }
    // A length of zero or below gives an empty token rather than an error.
    EXPECT_TRUE(createRandomToken(0).isEmpty());
    EXPECT_TRUE(createRandomToken(-3).isEmpty());
    // Two equal tokens are possible in principle, but with 36 to the power of 15 combinations
    // (about 2.2e23) a match means the generator repeats itself.
    EXPECT_NE(createRandomToken(15), createRandomToken(15));
    EXPECT_EQ(newTag().size(), 10);
    EXPECT_NE(newTag(), newTag());
}

TEST(CreateRandomToken, EveryCharacterIsEquallyLikely) {
    // A byte taken modulo 36 without rejection would make "a" to "d" 8/7 as likely
    // as the rest (chi-square near 200 here); a uniform draw stays near 35. The
    // bound of 100 is exceeded by chance far less than once in a million runs.
    constexpr int kChars = 36 * 3000;
    std::array<int, 36> counts{};
    const QString text = createRandomToken(kChars);
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // Letters take the slots 0 to 25 and digits 26 to 35, so "a" is 0, "0" is 26 and "9" is
        // 35. The two ASSERTs end the test before an index outside the array could be used.
        const int index = u >= u'a' && u <= u'z' ? u - u'a' : u - u'0' + 26;
        ASSERT_GE(index, 0);
        ASSERT_LT(index, 36);
        ++counts[std::size_t(index)];
    }
    // 3000 of each character are expected. With plain modulo, 256 = 7 * 36 + 4 gives the first
    // four characters 8 of 256 byte values each, or 3375 occurrences; each of them alone would add
    // 375 * 375 / 3000, about 47, to the sum.
    const double expected = kChars / 36.0;
    double chiSquare = 0;
    for (int count : counts)
        chiSquare += (count - expected) * (count - expected) / expected;
    EXPECT_LT(chiSquare, 100.0);
}

TEST(RandomNumbers, StayInTheirRanges) {
    std::set<qint32> ints;
    int upperHalf = 0;
    for (int i = 0; i < 2000; ++i) {
        const qint32 n = randomInt31();
        ASSERT_GE(n, 0);
        // The bound is exclusive, so the largest value allowed is 2147483646, one below the
        // largest qint32.
        ASSERT_LT(n, 2147483647);
        ints.insert(n);
        // 1 << 30 is half of the 31-bit range, so this counts the draws whose top bit is set. A
        // generator that filled only 30 bits would leave the count at zero.
        if (n >= (1 << 30)) ++upperHalf;
        const double d = randomDouble();
        ASSERT_GE(d, 0.0);
        ASSERT_LT(d, 1.0);
    }
    // A few repeats are tolerated because the draws are independent, though 2000 draws from about
    // 2^31 values rarely contain even one. A short cycle or a stuck generator falls far below the
    // bound.
    EXPECT_GT(ints.size(), 1990u);
    // All 31 bits are used: about half the draws lie in the upper half.
    EXPECT_GT(upperHalf, 800);
    // The count has a mean of 1000 and a standard deviation of about 22, so limits 200 away on
    // either side are practically never crossed by chance.
    EXPECT_LT(upperHalf, 1200);
}

TEST(NewUUID, IsARandomVersion4UuidInLowerCase) {
    // The fixed "4" is the version digit. The first digit of the fourth group carries the variant,
    // whose top two bits are 10, which leaves 8, 9, a and b.
    static const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    std::set<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString uuid = newUUID();
        EXPECT_TRUE(form.match(uuid).hasMatch()) << uuid.toStdString();
        // insert() reports false in second when the value is already in the set, so a repeated
        // UUID fails here.
        EXPECT_TRUE(seen.insert(uuid).second);
    }
}

// ---------------------------------------------------------------------------
// The stack's named errors

TEST(ConfigurationError, NamesTheParameterAndShowsTheValueAsJson) {
    const auto uri = URI::make(QStringLiteral("sip"), QStringLiteral("alice"), QStringLiteral("example.com"));
    ValueMap map;
    map.insert(QStringLiteral("a"), Value(1));
    // The quotation mark inside the value checks that texts are escaped as JSON and not merely
    // wrapped in quotes.
    map.insert(QStringLiteral("b"), Value(QStringLiteral("x\"y")));
    // Only a null value reads as "Missing parameter". Zero, false and an empty list are real
    // values and are reported as invalid, so the test is for null and not for falsiness.
    const struct {
        const char* parameter;
        Value value;
        const char* message;
    } cases[] = {
        {"uri", Value(), "Missing parameter: uri"},
        {"transport type", Value(), "Missing parameter: transport type"},
        {"uri", Value("alice"), "Invalid value \"alice\" for parameter \"uri\""},
        {"register_expires", Value(0), "Invalid value 0 for parameter \"register_expires\""},
        {"x", Value(1.5), "Invalid value 1.5 for parameter \"x\""},
        {"x", Value(false), "Invalid value false for parameter \"x\""},
        {"sockets", Value(ValueList{}), "Invalid value [] for parameter \"sockets\""},
        {"sockets", Value(ValueList{Value("a"), Value(2)}),
         "Invalid value [\"a\",2] for parameter \"sockets\""},
        {"m", Value(map), "Invalid value {\"a\":1,\"b\":\"x\\\"y\"} for parameter \"m\""},
        // A URI has no JSON form: its text form, as a JSON string.
        {"uri", Value(uri), "Invalid value \"sip:alice@example.com\" for parameter \"uri\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(ConfigurationError(QString::fromLatin1(c.parameter), c.value).message(),
                  QLatin1String(c.message));
    }
    // Leaving out the value means the same as passing a null one.
    EXPECT_EQ(ConfigurationError(QStringLiteral("uri")).message(), QStringLiteral("Missing parameter: uri"));
}

TEST(ConfigurationError, NeverShowsASecretValue) {
    ValueMap nested;
    nested.insert(QStringLiteral("user"), Value("bob"));
    nested.insert(QStringLiteral("password"), Value("hunter2-nested"));
    // Redaction works at two levels. A secret parameter name replaces the whole value with a bare
    // <redacted>; inside a map the key decides, the placeholder becomes a JSON string, and
    // neighbours such as "user" stay readable. For the token row the forbidden text is just its
    // beginning, so showing part of the value fails as well.
    const struct {
        const char* parameter;
        Value value;
        const char* secret;
        const char* message;
    } cases[] = {
        {"password", Value("hunter2"), "hunter2", "Invalid value <redacted> for parameter \"password\""},
        {"ha1", Value("0123abcd"), "0123abcd", "Invalid value <redacted> for parameter \"ha1\""},
        {"authorization_jwt", Value("eyJ.x.y"), "eyJ",
         "Invalid value <redacted> for parameter \"authorization_jwt\""},
        {"account", Value(nested), "hunter2-nested",
         "Invalid value {\"user\":\"bob\",\"password\":\"<redacted>\"} for parameter \"account\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameter);
        const ConfigurationError error(QString::fromLatin1(c.parameter), c.value);
        EXPECT_EQ(error.message(), QLatin1String(c.message));
        // what() is checked separately because handlers that know only std::exception read that
        // text, not message().
        EXPECT_FALSE(QString::fromUtf8(error.what()).contains(QLatin1String(c.secret)));
    }
}

TEST(StackErrors, CarryTheirMessagesAndBases) {
    // Catching through the base class checks both the inheritance and that the message survives
    // it. An exception outside this base would escape the handler and be reported by GoogleTest as
    // a failure.
    try {
        throw InvalidStateError(QStringLiteral("Invalid status: 8"));
    } catch (const ErrorImpl& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid status: 8"));
    }
    try {
        throw TypeError(QStringLiteral("Invalid target: x"));
    } catch (const AssertionError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid target: x"));
    }
    EXPECT_THROW(throw NotSupportedError(), ErrorImpl);
    EXPECT_THROW(throw NotReadyError(), ErrorImpl);
    EXPECT_THROW(throw ConfigurationError(QStringLiteral("uri")), std::runtime_error);
    // A TypeError is a caller's mistake, not a state error.
    static_assert(!std::is_base_of_v<ErrorImpl, TypeError>);
    // Checked at compile time, so a change to the hierarchy stops the build. Handlers for
    // ErrorImpl must not swallow a TypeError, which is caught as an AssertionError.
    static_assert(std::is_base_of_v<AssertionError, TypeError>);
}

// A handler for StackError alone is enough to catch a configuration error and read its composed
// message, without knowing the concrete type.
TEST(StackErrors, AConfigurationErrorIsCaughtAtTheRoot) {
    try {
        throw ConfigurationError(QStringLiteral("uri"));
    } catch (const StackError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Missing parameter: uri"));
    }
}
