/*
 * Checks the JSON layer from raw text up to typed fields. parseJson and toJsonText are run as a
 * pair and compared as bytes, so key order and the spelling of numbers count. JsonReader and
 * JsonWriter are then tested for how they treat null and absent fields, and the reader also for
 * error messages that locate a field without showing its content.
 */
#include "app/utils/json.h"

#include "support/printers.h"

#include <gtest/gtest.h>

namespace calvoro {
namespace {

// Texts that parse, and the compact text they are written back as.
struct RoundTrip {
    const char* input;
    const char* written;
};

class JsonRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(JsonRoundTrip, ParsesAndWritesBack) {
    EXPECT_EQ(toJsonText(parseJson(GetParam().input)), QByteArray(GetParam().written));
}

INSTANTIATE_TEST_SUITE_P(Texts, JsonRoundTrip,
                         ::testing::Values(
                             // Keys keep their order; blanks go.
                             RoundTrip{R"( {"z": 1, "a": [true, false, null], "m": {"y": "", "b": -0}} )",
                                       R"({"z":1,"a":[true,false,null],"m":{"y":"","b":0}})"},
                             // Integers and reals stay apart, the integral reals included.
                             RoundTrip{R"([2, 2.0, 2e0, -1.5, 9007199254740993, 1E2])",
                                       R"([2,2.0,2.0,-1.5,9007199254740993,100.0])"},
                             // Beyond 64 bits an integer is the closest real.
                             RoundTrip{R"([99999999999999999999])", R"([1e+20])"},
                             // Escapes, a surrogate pair, non-ASCII text as UTF-8.
                             RoundTrip{R"(["a\"b\\c\/d\n\u00e9\ud83d\ude00", "é"])",
                                       "[\"a\\\"b\\\\c/d\\n\xC3\xA9\xF0\x9F\x98\x80\",\"\xC3\xA9\"]"},
                             // A repeated key keeps its first place and its last value.
                             RoundTrip{R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
                             RoundTrip{R"("text")", R"("text")"}));

class JsonRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(JsonRefused, IsAJsonTypeError) {
    EXPECT_THROW(parseJson(GetParam()), JsonTypeError) << GetParam();
}

// Besides plain syntax errors the list holds texts a lenient parser might take: a trailing comma,
// a leading zero, single quotes, a raw tab inside a string. Lone surrogates are refused as escapes
// and as bytes (ED A0 80), and so is a cut-off UTF-8 sequence (C3). 1e999 exceeds the range of a
// double and is an error, unlike the 20-digit integer above, which becomes a real.
INSTANTIATE_TEST_SUITE_P(Texts, JsonRefused,
                         ::testing::Values("", " ", "{", "{\"a\"}", "{\"a\":1,}", "[1,]", "[1 2]", "01", "1.",
                                           ".5", "-", "1e", "+1", "tru", "nul", "\"open", "\"\\x\"",
                                           "\"\\ud800\"", "\"\\udc00x\"", "\"a\tb\"", "{} {}", "[1]x",
                                           "\"\xC3\"", "\"\xED\xA0\x80\"", "1e999", "{'a':1}"));

TEST(Json, RefusesTextsNestedTooDeeply) {
    // Unclosed brackets in this number must end in the ordinary error and not exhaust the stack.
    // Wherever the limit lies, 100 levels have to pass.
    EXPECT_THROW(parseJson(QByteArray(100000, '[')), JsonTypeError);
    EXPECT_NO_THROW(parseJson(QByteArray(100, '[') + QByteArray(100, ']')));
}

TEST(Json, WritesNonFiniteRealsAsNullAndRealsToTheLastDigit) {
    // JSON has no notation for infinity, so null takes its place and the value cannot be read
    // back.
    EXPECT_EQ(toJsonText(sip::Value(std::numeric_limits<double>::infinity())), QByteArray("null"));
    // 17 significant digits are enough to restore any double exactly, at the price of a longer
    // text for 0.1; the next line confirms the way back.
    EXPECT_EQ(toJsonText(sip::Value(0.1)), QByteArray("0.10000000000000001"));
    EXPECT_EQ(parseJson(toJsonText(sip::Value(0.1))).toDouble(), 0.1);
}

TEST(JsonReader, TellsRequiredNullableAndAbsentApart) {
    const JsonReader reader = JsonReader::fromText(
        R"({"text":"t","null":null,"int":7,"real":7.5,"integral":7.0,"flag":true,"object":{"inner":"i"},"list":[]})");
    EXPECT_EQ(reader.text(QStringLiteral("text")), QStringLiteral("t"));
    EXPECT_EQ(reader.nullableText(QStringLiteral("text")), std::optional<QString>(QStringLiteral("t")));
    EXPECT_EQ(reader.nullableText(QStringLiteral("null")), std::nullopt);
    EXPECT_EQ(reader.nullableText(QStringLiteral("missing")), std::nullopt);
    // A key that holds null is present. nullableText gives nullopt for null and for an absent key
    // alike, so a caller who must tell them apart needs has.
    EXPECT_TRUE(reader.has(QStringLiteral("null")));
    EXPECT_TRUE(reader.isNull(QStringLiteral("null")));
    EXPECT_FALSE(reader.has(QStringLiteral("missing")));
    EXPECT_EQ(reader.integer(QStringLiteral("int")), 7);
    // An integer may be read as a real. The reverse is refused even for 7.0, as the RealAsInteger
    // case below shows.
    EXPECT_EQ(reader.real(QStringLiteral("int")), 7.0);
    EXPECT_EQ(reader.real(QStringLiteral("real")), 7.5);
    EXPECT_EQ(reader.nullableInteger(QStringLiteral("null")), std::nullopt);
    EXPECT_TRUE(reader.boolean(QStringLiteral("flag")));
    EXPECT_EQ(reader.object(QStringLiteral("object")).text(QStringLiteral("inner")), QStringLiteral("i"));
    // An empty list yields an empty result, not nullopt, which is kept for the absent key. With no
    // elements the element function is not run.
    const auto list = reader.nullableList<QString>(
        QStringLiteral("list"), [](const JsonReader& r) { return r.text(QStringLiteral("x")); });
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(list->isEmpty());
    EXPECT_EQ(reader.nullableList<QString>(QStringLiteral("missing"),
                                           [](const JsonReader& r) { return r.text(QStringLiteral("x")); }),
              std::nullopt);
}

// A field read as the wrong kind: the error names the field's path and the kinds,
// never the value it found.
struct Misread {
    const char* name;
    std::function<void(const JsonReader&)> read;
    const char* message;
};

class JsonReaderErrors : public ::testing::TestWithParam<Misread> {};

TEST_P(JsonReaderErrors, NameTheFieldAndNotTheValue) {
    // Each text value in this document contains s3cr3t, so a single search of the message tells
    // whether a value got into it, whichever field was read.
    const JsonReader reader = JsonReader::fromText(
        R"({"token":"s3cr3t-token","none":null,"real":7.0,"object":{"inner":"s3cr3t-inner"},"list":[{"x":"s3cr3t-x"},5]})");
    try {
        GetParam().read(reader);
        FAIL() << "no error";
    } catch (const JsonTypeError& error) {
        EXPECT_EQ(error.message(), QString::fromUtf8(GetParam().message));
        EXPECT_FALSE(error.message().contains(QStringLiteral("s3cr3t")));
    }
}

// Paths join object keys with a dot and put list indexes in brackets. A nullable read adds "or
// null" to the expected kind, and a wrong top-level value, which has no path, is called the JSON
// value.
INSTANTIATE_TEST_SUITE_P(
    Fields, JsonReaderErrors,
    ::testing::Values(
        Misread{"Absent", [](const JsonReader& r) { r.text(QStringLiteral("missing")); },
                "\"missing\": a text was expected, the key is absent"},
        Misread{"Null", [](const JsonReader& r) { r.text(QStringLiteral("none")); },
                "\"none\": a text was expected, found null"},
        Misread{"TextAsInteger", [](const JsonReader& r) { r.integer(QStringLiteral("token")); },
                "\"token\": an integer was expected, found a text"},
        Misread{"RealAsInteger", [](const JsonReader& r) { r.nullableInteger(QStringLiteral("real")); },
                "\"real\": an integer or null was expected, found a real"},
        Misread{
            "Nested",
            [](const JsonReader& r) { r.object(QStringLiteral("object")).integer(QStringLiteral("inner")); },
            "\"object.inner\": an integer was expected, found a text"},
        Misread{"Element",
                [](const JsonReader& r) {
                    // The first element is read without error; the 5 after it is no object, so the
                    // path ends in the zero-based index 1.
                    r.nullableList<QString>(QStringLiteral("list"),
                                            [](const JsonReader& e) { return e.text(QStringLiteral("x")); });
                },
                "\"list[1]\": an object was expected, found an integer"},
        Misread{"NotAnObject", [](const JsonReader&) { JsonReader::fromText("[1]"); },
                "the JSON value: an object was expected, found an array"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonWriter, KeepsTheKeysInTheOrderAdded) {
    JsonWriter writer;
    // add writes an empty optional as null, whereas addIfPresent leaves the key out for nullopt.
    // An empty list counts as present. zeta before alpha shows that keys are not sorted.
    writer.add(QStringLiteral("zeta"), std::optional<QString>(QStringLiteral("z")))
        .add(QStringLiteral("alpha"), std::optional<QString>())
        .add(QStringLiteral("count"), std::optional<qint64>(3))
        .addIfPresent(QStringLiteral("absent"), std::nullopt)
        .addIfPresent(QStringLiteral("list"), sip::Value(sip::ValueList{}));
    EXPECT_EQ(writer.text(), QByteArray(R"({"zeta":"z","alpha":null,"count":3,"list":[]})"));
}

} // namespace
} // namespace calvoro
