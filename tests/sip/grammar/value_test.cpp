/*
 * Checks how a Value is written as text, how two of them compare, which ones pass for a decimal
 * number and how a list is copied. The larger tests are tables: a row builds its Value from a
 * plain literal or an object, one loop makes the call under test, and SCOPED_TRACE adds the row's
 * label to a failure so that the loop can run on to the end. Rows share at most a URI built before
 * the table, so their order has no effect.
 */
#include "sip/grammar/value.h"

#include "base/errors.h"
#include "sip/grammar/name_addr_header.h"
#include "sip/grammar/parsed_data.h"
#include "sip/grammar/uri.h"
#include "support/text_case.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace calvoro;
using namespace calvoro::sip;

namespace {

using calvoro::testing::u8;

} // namespace

// The plain form leaves a top-level text bare but quotes a text inside a list, as in ["a", 1,
// {"k": none}]. A whole double keeps a fraction, so 1.0 gives "1.0" and not "1", and negative zero
// loses its sign. Notation changes with size: 0.000001 and 1e20 are written out, 1e-7 and 1e21
// take an exponent. The negative int is -(2^53 + 1), which a double cannot hold, so going through
// a double would change its last digit.
TEST(Value, ToTextWritesEachKind) {
    const auto uri = URI::make(u8("sip"), u8("a"), u8("h"));
    const struct {
        const char* what;
        Value value;
        const char* text;
    } cases[] = {
        {"text", u8("abc"), "abc"},
        {"empty text", u8(""), ""},
        {"int", 42, "42"},
        {"negative int", qint64(-9007199254740993), "-9007199254740993"},
        {"true", true, "true"},
        {"false", false, "false"},
        {"half", 0.5, "0.5"},
        {"one", 1.0, "1.0"},
        {"hundred", 100.0, "100.0"},
        {"tenth", 0.1, "0.1"},
        {"negative", -2.5, "-2.5"},
        {"negative zero", -0.0, "0.0"},
        {"fraction", 123456.789, "123456.789"},
        {"small fixed", 0.000001, "0.000001"},
        {"small exponent", 1e-7, "1e-7"},
        {"tiny", 1.5e-9, "1.5e-9"},
        {"large fixed", 1e20, "100000000000000000000.0"},
        {"large exponent", 1e21, "1e+21"},
        {"large with digits", 1.25e30, "1.25e+30"},
        {"nan", std::nan(""), "NaN"},
        {"infinity", -std::numeric_limits<double>::infinity(), "-Infinity"},
        {"uri", uri, "sip:a@h"},
        {"name-address", NameAddrHeader::make(uri, u8("A")), "\"A\" <sip:a@h>"},
        {"list", ValueList{u8("a"), 1, ValueMap{{u8("k"), Value()}}}, "[\"a\", 1, {\"k\": none}]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.value.toText(), u8(c.text));
    }
    // QString counts null and empty as equal, so a table row could not tell this case from the
    // empty text. isNull() can.
    EXPECT_TRUE(Value().toText().isNull());
}

// Unlike toText(), this form quotes and escapes a text at the top level too, and wraps the text of
// a URI or name-address in its type name. The quotes are what tell the text "2" from the number 2
// in a log.
TEST(Value, DebugStringShowsStructure) {
    const auto uri = URI::make(u8("sip"), std::nullopt, u8("h"));
    const struct {
        const char* what;
        Value value;
        const char* text;
    } cases[] = {
        {"none", Value(), "none"},
        {"scalars", ValueList{true, 2, 2.5, u8("x")}, "[true, 2, 2.5, \"x\"]"},
        {"nested", ValueMap{{u8("a"), ValueList{}}, {u8("b"), ValueMap{}}}, "{\"a\": [], \"b\": {}}"},
        {"escapes", u8("q\"\\\r\n"), "\"q\\\"\\\\\\r\\n\""},
        {"objects", ValueList{uri, NameAddrHeader::make(uri, std::nullopt)},
         "[URI(sip:h), NameAddrHeader(<sip:h>)]"},
        {"parsed data", std::make_shared<ParsedData>(), "ParsedData"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.value.debugString(), u8(c.text));
    }
}

// Lists and maps compare by content, maps without regard to insertion order. A URI equals itself
// but not a second one built from the same parts. Numbers compare across int and double, so 1
// equals 1.0, while true does not equal 1 and NaN does not equal itself.
TEST(Value, EqualityIsDeepForContainersAndByIdentityForObjects) {
    const auto uri = URI::make(u8("sip"), u8("a"), u8("h"));
    const auto sameText = URI::make(u8("sip"), u8("a"), u8("h"));
    const struct {
        const char* what;
        Value a;
        Value b;
        bool equal;
    } cases[] = {
        {"none", Value(), Value(), true},
        {"none and empty text", Value(), u8(""), false},
        {"texts", u8("x"), u8("x"), true},
        {"text and number", u8("1"), 1, false},
        {"int and equal double", 1, 1.0, true},
        {"int and other double", 1, 1.5, false},
        {"bool and int", true, 1, false},
        {"nan", std::nan(""), std::nan(""), false},
        {"lists", ValueList{1, u8("a")}, ValueList{1, u8("a")}, true},
        {"lists of other length", ValueList{1}, ValueList{1, 1}, false},
        {"nested lists", ValueList{ValueList{1}}, ValueList{ValueList{2}}, false},
        {"maps in other order", ValueMap{{u8("a"), 1}, {u8("b"), 2}}, ValueMap{{u8("b"), 2}, {u8("a"), 1}},
         true},
        {"maps with other value", ValueMap{{u8("a"), 1}}, ValueMap{{u8("a"), 2}}, false},
        {"maps with other key", ValueMap{{u8("a"), 1}}, ValueMap{{u8("b"), 1}}, false},
        {"same uri", uri, uri, true},
        {"uris with same text", uri, sameText, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a == c.b, c.equal);
        // The sides may hold different kinds, as in 1 and 1.0, so the comparison is run in both
        // directions to show that it is symmetric.
        EXPECT_EQ(c.b == c.a, c.equal);
    }
}

// ---------------------------------------------------------------------------
// isDecimal and cloneArray

TEST(IsDecimal, NumbersAndDecimalTextsAreDecimal) {
    // A text passes when the whole of it, apart from blanks at its ends, is a decimal: "5." and
    // ".5" do, "1e" lacks its exponent digits and "90s" has a rest. Infinity passes as a double,
    // yet the text "inf" does not.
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
        // The rows have no label of their own. The debug form serves as one and keeps the number
        // 90 apart from the text "90".
        SCOPED_TRACE(c.value.debugString().toStdString());
        EXPECT_EQ(isDecimal(c.value), c.expected);
    }
}

TEST(IsDecimal, OtherKindsOfValueAreTheCallersMistake) {
    // These throw instead of giving false, so a caller that may hold a bool or a list has to check
    // the kind first. A list with a single number is not unwrapped.
    EXPECT_THROW(isDecimal(Value(true)), TypeError);
    EXPECT_THROW(isDecimal(Value(ValueList{Value(1)})), TypeError);
}

TEST(CloneArray, GivesANewListWithTheSameElements) {
    // The inner list is held by a shared pointer here so that the copy's element can be compared
    // with it by address further down.
    const auto inner = std::make_shared<ValueList>(ValueList{Value(1)});
    const Value original(ValueList{Value("a"), Value(inner)});
    const Value copy = cloneArray(original);
    ASSERT_TRUE(copy.isList());
    EXPECT_EQ(copy, original);
    // The equality above would hold for a shared list as well. Different addresses show that the
    // outer list is a new one.
    EXPECT_NE(&copy.list(), &original.list());
    // Shallow: a nested list is the same object.
    EXPECT_EQ(std::get<Value::List>(copy.list()[1].storage()), inner);

    // A Value that holds nothing is taken as an empty list, while a text is refused with a
    // TypeError.
    const Value empty = cloneArray(Value());
    ASSERT_TRUE(empty.isList());
    EXPECT_TRUE(empty.list().empty());
    EXPECT_THROW(cloneArray(Value("x")), TypeError);
}
