/*
 * Checks that parseIsoDateTime reads date texts and toIsoUtcText writes them back in UTC with
 * milliseconds, and that malformed texts are refused. The fixture changes the TZ variable of the
 * whole process before each test and restores it afterwards, which gives the table the same
 * results on any machine.
 */
#include "app/utils/iso_date_time.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace calvoro {
namespace {

using namespace Qt::StringLiterals;

// The test's own time zone, two hours east of UTC all year (no summer time), so that
// a date without zone designator has one known meaning.
class IsoDateTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied at once, since qputenv may invalidate the pointer from getenv. _had
        // tells an unset variable from an empty one, so that TearDown can restore either.
        const char* tz = std::getenv("TZ");
        if (tz) _previous = QByteArray(tz);
        _had = tz != nullptr;
        // POSIX counts zones westwards, so UTC-2 lies two hours ahead of UTC. tzset then makes the
        // C library read the variable again.
        qputenv("TZ", "UTC-2");
        tzset();
    }
    void TearDown() override {
        if (_had)
            qputenv("TZ", _previous);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray _previous;
    bool _had = false;
};

struct DateCase {
    const char* name;
    QString text;
    std::optional<QString> utc; // the UTC text written back; none when refused
};

void PrintTo(const DateCase& c, std::ostream* os) {
    *os << c.name;
}

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class IsoDateTimeTableTest : public IsoDateTimeTest, public ::testing::WithParamInterface<DateCase> {};

TEST_P(IsoDateTimeTableTest, ReadsAndWritesBackInUtc) {
    const auto read = parseIsoDateTime(GetParam().text);
    if (!GetParam().utc) {
        EXPECT_FALSE(read.has_value());
        return;
    }
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(toIsoUtcText(*read), *GetParam().utc);
}

// Texts without a zone lose two hours, so 10:00 becomes 08:00Z. A given offset replaces the local
// zone: 10:00 at +05:30 is 04:30Z, and at -0100 it is 11:00Z. Fractions come out with three
// digits, .5 as .500 and ,123456 as .123.
INSTANTIATE_TEST_SUITE_P(
    Table, IsoDateTimeTableTest,
    ::testing::Values(
        DateCase{"BlankWithoutZoneIsLocal", u"2024-05-01 10:00:00"_s, u"2024-05-01T08:00:00.000Z"_s},
        DateCase{"TWithFractionIsLocal", u"2024-05-01T10:00:00.250"_s, u"2024-05-01T08:00:00.250Z"_s},
        DateCase{"LongFractionKeepsMilliseconds", u"2024-05-01T10:00:00,123456"_s,
                 u"2024-05-01T08:00:00.123Z"_s},
        DateCase{"ShortFraction", u"2024-05-01T10:00:00.5"_s, u"2024-05-01T08:00:00.500Z"_s},
        DateCase{"WithoutSeconds", u"2024-05-01T10:00"_s, u"2024-05-01T08:00:00.000Z"_s},
        DateCase{"Zulu", u"2024-05-01T10:00:00Z"_s, u"2024-05-01T10:00:00.000Z"_s},
        DateCase{"OffsetWithColon", u"2024-05-01 10:00:00+05:30"_s, u"2024-05-01T04:30:00.000Z"_s},
        DateCase{"OffsetWithoutColon", u"2024-05-01T10:00:00-0100"_s, u"2024-05-01T11:00:00.000Z"_s},
        DateCase{"OffsetHoursOnly", u"2024-05-01T10:00:00+02"_s, u"2024-05-01T08:00:00.000Z"_s},
        DateCase{"AcrossMidnight", u"2024-01-01 01:00:00"_s, u"2023-12-31T23:00:00.000Z"_s},
        DateCase{"DateOnly", u"2024-05-01"_s, std::nullopt},
        DateCase{"HourOutOfRange", u"2024-05-02 25:00:00"_s, std::nullopt},
        DateCase{"NoSuchDay", u"2024-02-30T10:00:00"_s, std::nullopt},
        DateCase{"OtherSeparator", u"2024-05-01/10:00:00"_s, std::nullopt},
        DateCase{"TrailingText", u"2024-05-01T10:00:00Zx"_s, std::nullopt},
        DateCase{"FractionWithoutDigits", u"2024-05-01T10:00:00."_s, std::nullopt},
        DateCase{"BadZone", u"2024-05-01T10:00:00+2"_s, std::nullopt},
        DateCase{"Empty", QString(), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Guards the table: if the TZ setting had no effect on Qt, this test would point to the cause.
TEST_F(IsoDateTimeTest, TheTestsZoneIsTwoHoursEast) {
    const QDateTime local(QDate(2024, 5, 1), QTime(10, 0), Qt::LocalTime);
    EXPECT_EQ(local.offsetFromUtc(), 7200);
}

} // namespace
} // namespace calvoro
