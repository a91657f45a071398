/*
 * Checks, without a window or a server, how a call record becomes what the list shows: local day
 * and time, day header, icon and colour, title and the number to call back. The tests start from
 * the same two-party call and change the fields they are about. The process runs on Paris time
 * during each test, because days and hours are worked out from UTC in the local zone.
 */
#include "views/history/call_history_entry.h"

#include "app/theme/calvoro_themes.h"
#include "views/kit/kit_theme.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace calvoro {
namespace {

using namespace Qt::StringLiterals;

class CallHistoryEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("TZ", "Europe/Paris");
        // Makes the C library read the changed variable; setting it alone need not affect later
        // conversions.
        tzset();
    }
    void TearDown() override {
        qunsetenv("TZ");
        tzset();
    }
    // A call from 1001 (Claire) to 0612 (Anne). The own number given to describeCallHistory() thus
    // decides the direction: 1001 makes the call outgoing.
    static CallHistory record(const QDateTime& start, std::optional<QString> status = u"ANSWERED"_s) {
        CallHistory r;
        r.datetime_call = start;
        r.datetime_answer = start;
        r.callerid = u"1001"_s;
        r.callername = u"Claire"_s;
        r.destid = u"0612"_s;
        r.destname = u"Anne"_s;
        r.status = std::move(status);
        return r;
    }
    static QDateTime utc(int y, int m, int d, int h, int min) {
        return {QDate(y, m, d), QTime(h, min), Qt::UTC};
    }
};

TEST_F(CallHistoryEntryTest, HeadersAndTimesAreThoseOfTheLocalDay) {
    // 23:30 UTC on 15 December is 00:30 on the 16th in Paris.
    const CallHistory late = record(utc(2026, 12, 15, 23, 30));
    EXPECT_EQ(localStart(late).date(), QDate(2026, 12, 16));
    EXPECT_EQ(describeCallHistory(late, {}, applicationTheme()).time, u"00:30"_s);
    const QLocale en(QLocale::English, QLocale::UnitedKingdom);
    const QDate today(2026, 12, 16);
    EXPECT_EQ(callHistoryHeader(localStart(late).date(), today, en, u"Today"_s), u"Today"_s);
    // Today is passed in, so the expected texts do not depend on the clock. Other days show the
    // weekday, the day without a leading zero and the month, but no year.
    EXPECT_EQ(callHistoryHeader(QDate(2026, 11, 16), today, en, u"Today"_s), u"Monday 16 November"_s);
    EXPECT_EQ(callHistoryHeader(QDate(2026, 3, 5), today, en, u"Today"_s), u"Thursday 5 March"_s);
    EXPECT_EQ(callHistoryHeader(QDate(2026, 4, 5), today, QLocale(QLocale::French), u"Aujourd'hui"_s),
              u"dimanche 5 avril"_s);
    EXPECT_EQ(callHistoryHeader(QDate(2026, 4, 5), today, QLocale(QLocale::German), u"Heute"_s),
              u"Sonntag 5 April"_s);
}

struct IconCase {
    const char* name;
    std::optional<QString> status;
    QString ownNumber;
    SVGIcon icon;
    // True when the icon must have the failed colour; otherwise the test just requires a different
    // one.
    bool red;
};

class CallHistoryIconTest : public CallHistoryEntryTest, public ::testing::WithParamInterface<IconCase> {};

TEST_P(CallHistoryIconTest, FollowsTheOutcomeAndTheDirection) {
    const IconCase& c = GetParam();
    const CallHistoryEntry entry =
        describeCallHistory(record(utc(2026, 12, 16, 9, 0), c.status), c.ownNumber, applicationTheme());
    EXPECT_EQ(entry.icon, c.icon);
    const CallHistoryColors colors = CallHistoryColors::of(applicationTheme());
    if (c.red)
        EXPECT_EQ(entry.iconColor, colors.failed);
    else
        EXPECT_NE(entry.iconColor, colors.failed);
}

// Direction counts for answered calls: 1001 is the caller, so outgoing, while 2000 or an own
// number not yet known gives incoming. The other outcomes have their own icons whatever the
// number, and a record with no status looks like a missed call.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CallHistoryIconTest,
    ::testing::Values(IconCase{"AnsweredOutgoing", u"ANSWERED"_s, u"1001"_s, SVGIcon::outgoing_call, false},
                      IconCase{"AnsweredReceived", u"ANSWERED"_s, u"2000"_s, SVGIcon::incoming_call, false},
                      IconCase{"AnsweredBeforeTheProfile", u"ANSWERED"_s, {}, SVGIcon::incoming_call, false},
                      IconCase{"Busy", u"BUSY"_s, u"1001"_s, SVGIcon::busy_computer, true},
                      IconCase{"Congestion", u"CONGESTION"_s, {}, SVGIcon::busy_computer, true},
                      IconCase{"Failed", u"FAILED"_s, {}, SVGIcon::delete_, true},
                      IconCase{"NoAnswer", u"NO ANSWER"_s, {}, SVGIcon::missed_call, true},
                      IconCase{"NoStatus", std::nullopt, {}, SVGIcon::missed_call, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallHistoryEntryTest, AMissingNameShowsTheNumberAndAMissingNumberCallsNobody) {
    // With an empty own number the record counts as received, so the caller's fields are the ones
    // shown and the ones cleared below.
    CallHistory r = record(utc(2026, 12, 16, 9, 0));
    r.callername = std::nullopt;
    CallHistoryEntry entry = describeCallHistory(r, {}, applicationTheme());
    EXPECT_EQ(entry.title, u"1001"_s);
    EXPECT_TRUE(entry.subtitle.isEmpty());
    EXPECT_EQ(entry.callNumber, u"1001"_s);
    EXPECT_TRUE(entry.callName.isEmpty());

    r.callername = u"Claire"_s;
    r.callerid = std::nullopt;
    entry = describeCallHistory(r, {}, applicationTheme());
    EXPECT_EQ(entry.title, u"Claire"_s);
    EXPECT_FALSE(entry.callNumber);

    // callerid is still empty from the step before. A name of one space counts as missing, which
    // leaves neither a title nor a number.
    r.callername = u" "_s;
    entry = describeCallHistory(r, {}, applicationTheme());
    EXPECT_TRUE(entry.title.isEmpty());
    EXPECT_FALSE(entry.callNumber);
    // Searching a record without a party finds nothing and throws nothing.
    EXPECT_FALSE(otherPartyContains(r, {}, u"x"_s));
}

} // namespace
} // namespace calvoro
