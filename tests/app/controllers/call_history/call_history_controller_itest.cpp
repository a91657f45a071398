/*
 * Call history pages are fetched from the exchange double and checked from the request's query to
 * the stored text. A page passes through two filters: a wrong answer as a whole counts as a
 * failure, while a single unreadable record is only left out and logged. getCallHistoryResult()
 * carries a failed flag beside its list, and getCallHistory() gives the list alone. The last test
 * hands a page to CallHistoryManager and reads it back through a second manager on the same
 * storage.
 */
#include "app/controllers/call_history/call_history_controller.h"

#include "app/managers/call_history/call_history_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "base/log.h"
#include "support/rest_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using namespace Qt::StringLiterals;
using testing::ExchangeDouble;
using testing::RestFixture;

// Dates without zone mean local time: the test runs two hours east of UTC.
class CallHistoryControllerTest : public RestFixture {
protected:
    void SetUp() override {
        // In a POSIX zone string the sign is reversed, so "UTC-2" is two hours ahead: 10:00 local
        // time is 08:00 UTC. tzset() makes the C library take up the new value.
        qputenv("TZ", "UTC-2");
        tzset();
        RestFixture::SetUp();
    }
    void TearDown() override {
        // The base is torn down while the zone still holds. The zone belongs to the whole process,
        // so it is then removed, or it would reach tests that run later.
        RestFixture::TearDown();
        qunsetenv("TZ");
        tzset();
    }
};

TEST_F(CallHistoryControllerTest, RequestsExactlyTheLimitAndOffsetAndReadsThePage) {
    signIn();
    // The offset lies past the double's records, so the page is empty although the request
    // succeeds.
    const QList<CallHistory> page = run(getCallHistory(10, 20));
    const auto sent = exchange->requestsTo(u"/user/getCdr"_s);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].path, u"/api/v1/user/getCdr"_s);
    EXPECT_EQ(sent[0].query, u"limit=10&offset=20"_s);
    EXPECT_TRUE(page.isEmpty());

    // Limit 2 and offset 1 skip the first record and return the second and third.
    const auto first = run(getCallHistoryResult(2, 1));
    EXPECT_FALSE(first.failed);
    ASSERT_EQ(first.list.size(), 2);
    EXPECT_EQ(first.list[0].status, u"BUSY"_s);
    EXPECT_EQ(first.list[1].callerid, u"1004"_s);
}

TEST_F(CallHistoryControllerTest, ABadRecordCostsOnlyItselfWithOneLineWithoutItsValues) {
    exchange->callRecords = ExchangeDouble::fixtureArray(u"call_records_mixed.json"_s);
    // Guards the arithmetic below: five records, of which three are read and two left out.
    ASSERT_EQ(exchange->callRecords.size(), 5);
    signIn();
    LogCapture log;
    const auto page = run(getCallHistoryResult(100, 0));
    EXPECT_FALSE(page.failed);
    // The null "datetime_answer" and the hour 25 are left out; the blank, "T", the
    // fraction and the zones are read.
    ASSERT_EQ(page.list.size(), 3);
    EXPECT_EQ(page.list[0].datetime_call, QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC));
    // The fraction of a second is kept, here 250 milliseconds.
    EXPECT_EQ(page.list[1].datetime_call, QDateTime(QDate(2024, 5, 1), QTime(8, 0, 0, 250), Qt::UTC));
    EXPECT_EQ(page.list[1].status, u"NO ANSWER"_s);
    EXPECT_EQ(page.list[2].datetime_call, QDateTime(QDate(2024, 5, 2), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(page.list[2].datetime_answer, QDateTime(QDate(2024, 5, 2), QTime(10, 0, 1), Qt::UTC));
    // Numbers keep their kind.
    EXPECT_EQ(page.list[0].duration, JsonNumber(qint64(64)));
    EXPECT_EQ(page.list[0].rxjitter, JsonNumber(0.5));
    EXPECT_EQ(page.list[0].maxrtt, JsonNumber(20.5));
    EXPECT_EQ(page.list[1].lostpacket, std::nullopt);

    int skipped = 0;
    for (const LogLine& line : log.lines()) {
        if (!line.message.contains(u"left out"_s)) continue;
        ++skipped;
        // Pieces of the records' own content. A line about a skipped record may say that it was
        // left out, but not whom it concerned.
        for (const char* value : {"0612345678", "Claire", "2024-05-0", "Bernard", "25:00"})
            EXPECT_FALSE(line.message.contains(QLatin1String(value))) << line.message.toStdString();
    }
    EXPECT_EQ(skipped, 2);
}

TEST_F(CallHistoryControllerTest, AFailureIsToldApartFromAnEmptyPage) {
    EXPECT_TRUE(run(getCallHistoryResult(10, 0)).failed); // no token: nothing sent
    EXPECT_TRUE(exchange->requests().empty());
    signIn();
    // An empty array is a valid answer, so failed stays false. This is the case a caller must be
    // able to tell from the errors around it.
    exchange->callRecords = QJsonArray();
    const auto empty = run(getCallHistoryResult(10, 0));
    EXPECT_FALSE(empty.failed);
    EXPECT_TRUE(empty.list.isEmpty());
    exchange->failNext(u"/user/getCdr"_s,
                       ExchangeDouble::Answer::json(500, QByteArray(R"({"error":"down"})")));
    const auto refused = run(getCallHistoryResult(10, 0));
    EXPECT_TRUE(refused.failed);
    EXPECT_TRUE(refused.list.isEmpty());
    // The "error" text of the answer is what the user sees, and it is shown once.
    EXPECT_EQ(ui.snackBars, QStringList{u"down"_s});
    // Status 200 is not enough: an object in place of the array, an array of numbers and cut-off
    // JSON each make the page fail. Elements that are no objects at all are thus treated more
    // strictly than a record with a bad date.
    for (const QByteArray& body : {QByteArray(R"({"records":[]})"), QByteArray("[1,2]"), QByteArray("[{")}) {
        exchange->failNext(u"/user/getCdr"_s, ExchangeDouble::Answer::json(200, body));
        EXPECT_TRUE(run(getCallHistoryResult(10, 0)).failed) << body.toStdString();
        EXPECT_TRUE(run(getCallHistory(10, 0)).isEmpty());
    }
}

TEST_F(CallHistoryControllerTest, AFetchedPageIsStoredAndReadBackAfterARestart) {
    exchange->callRecords = ExchangeDouble::fixtureArray(u"call_records_mixed.json"_s);
    signIn();
    const QList<CallHistory> page = run(getCallHistory(100, 0));
    {
        // This manager is gone at the end of the block, so the next one can get the list only from
        // the storage.
        CallHistoryManager manager(*storage);
        run(manager.setCallHistoryList(page));
    }
    const QString stored = store.entries.value(storage_keys::kCallHistory);
    // Fixes the stored form of the first record: key order, times in UTC with milliseconds, an
    // explicit null, and 64 beside 20.5.
    EXPECT_TRUE(stored.startsWith(
        uR"([{"datetime_call":"2024-05-01T08:00:00.000Z","datetime_answer":"2024-05-01T08:00:04.000Z",)"
        uR"("duration":64,"billsec":60,"callerid":"1001","callername":"Claire Dupont","destid":"1003",)"
        uR"("destname":"Anne Martin","status":"ANSWERED","themssrc":null,"lostpacket":0,"rxjitter":0.5,)"
        uR"("rxcount":3000,"txjitter":0.25,"txcount":3000,"rlp":0,"rtt":12,"maxlj":1,"maxrj":1,"maxrtt":20.5,)"
        uR"("phonehangup":"caller","mysda":"0140000001","sdaoutput":"0140000002"},)"_s))
        << stored.toStdString();
    CallHistoryManager restarted(*storage);
    // The list is loaded after the constructor has returned, so the test waits for the three
    // records.
    ASSERT_TRUE(testing::waitUntil([&] { return restarted.callHistoryList().size() == 3; }));
    EXPECT_EQ(restarted.callHistoryList(), page);
}

} // namespace
} // namespace calvoro
