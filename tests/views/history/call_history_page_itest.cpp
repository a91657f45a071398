/*
 * Drives the call history page against a test double of the exchange: records are put in the
 * double, the page is opened, and the tests scroll, drag, press keys, search or post port
 * messages, then compare the model's rows, the requests sent and the stored text. Pages of ten
 * come by offset; a full refresh starts again at offset 0 and replaces the list, while a next page
 * adds to it. To look at the page in the middle of a load, a test holds the request and releases
 * it later. Failures must be set before the request they are meant for.
 */
#include "app/managers/storage/storage_keys.h"
#include "support/empty_list_cases.h"
#include "views/history/call_history_delegate.h"
#include "views/history/call_history_model.h"
#include "views/kit/empty_list_note.h"
#include "views/views_ui_bridge.h"

#include "history_fixture.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QListView>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using namespace Qt::StringLiterals;
using testing::cdr;
using testing::cdrs;
using testing::ExchangeDouble;

class CallHistoryPageTest : public testing::HistoryFixture {
protected:
    // Opens the page signed in and waits for its first page.
    CallHistoryPage& openLoaded() {
        signIn();
        CallHistoryPage& shown = open();
        // idle() may already be true before the request goes out, so the count is part of the
        // condition. It asks for at least one, since a list that does not fill its window fetches
        // more by itself.
        EXPECT_TRUE(testing::waitUntil([&] { return cdrRequests() >= 1 && idle(); }));
        settle();
        return shown;
    }
    void scrollToEnd() {
        settle();
        QScrollBar* bar = page->list().verticalScrollBar();
        // Setting a scroll bar to the value it already has emits no signal, so one step back first
        // makes sure the page hears of the move.
        bar->setValue(bar->maximum() - 1);
        bar->setValue(bar->maximum());
    }
    QStringList titles() const {
        QStringList out;
        for (int i = 0; i < page->model().rowCount(); ++i)
            out << page->model().index(i).data(CallHistoryModel::TitleRole).toString();
        return out;
    }
    // Tells a cache that was never written (nullopt) from one holding an empty list, the text
    // "[]".
    std::optional<QString> stored() const {
        if (!store.entries.contains(storage_keys::kCallHistory)) return std::nullopt;
        return store.entries.value(storage_keys::kCallHistory);
    }
};

TEST_F(CallHistoryPageTest, LoadsPagesOfTenAsTheListScrollsAndNothingMoreWhileOneLoads) {
    exchange->callRecords = cdrs(25);
    CallHistoryPage& shown = openLoaded();
    // In Fatal mode the tester aborts on a wrong row signal, so adding the second and third pages
    // is checked as it happens.
    QAbstractItemModelTester tester(&shown.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(shown.state().shownList().size(), 10);
    EXPECT_EQ(shown.state().offset(), 10);

    // Holding the answer keeps the page in its loading state for as long as the test needs.
    exchange->hold(u"/user/getCdr"_s);
    scrollToEnd();
    ASSERT_TRUE(testing::waitUntil([&] { return exchange->heldCount() == 1; }));
    // Near the end again while the page loads: no second request.
    shown.list().verticalScrollBar()->setValue(0);
    scrollToEnd();
    // A wrong second request might go out later from the event loop, so it gets time to appear
    // before the count is read.
    testing::spinFor(50);
    EXPECT_EQ(exchange->heldCount(), 1);
    exchange->release();
    ASSERT_TRUE(testing::waitUntil([&] { return idle() && shown.state().shownList().size() == 20; }));

    // The request at offset 20 finds the last five of the 25 records, a page that is not full.
    scrollToEnd();
    ASSERT_TRUE(testing::waitUntil([&] { return idle() && shown.state().shownList().size() == 25; }));
    EXPECT_EQ(cdrQueries(),
              (QStringList{u"limit=10&offset=0"_s, u"limit=10&offset=10"_s, u"limit=10&offset=20"_s}));
    EXPECT_EQ(history->callHistoryList().size(), 25);
    EXPECT_EQ(shown.model().rowCount(), 25);
    EXPECT_EQ(titles().first(), u"Caller 0"_s);
    EXPECT_EQ(titles().last(), u"Caller 24"_s);
}

// A first page that fits the window has no scroll bar to move: the next pages come by
// themselves until the list fills the window or the exchange has no more.
TEST_F(CallHistoryPageTest, PagesThatFitTheWindowBringTheNextUntilTheLastOne) {
    exchange->callRecords = cdrs(25);
    signIn();
    CallHistoryPage& shown = open(QLocale(QLocale::French, QLocale::France), {500, 4000});
    ASSERT_TRUE(testing::waitUntil([&] { return idle() && shown.state().shownList().size() == 25; }));
    settle();
    // Even 25 cards leave the 4000 pixels unfilled, so no scroll can have asked for the later
    // pages.
    EXPECT_EQ(shown.list().verticalScrollBar()->maximum(), 0);
    // A fourth request, at offset 25, would show here.
    EXPECT_EQ(cdrQueries(),
              (QStringList{u"limit=10&offset=0"_s, u"limit=10&offset=10"_s, u"limit=10&offset=20"_s}));
}

TEST_F(CallHistoryPageTest, AFirstPageThatFillsTheWindowWaitsForAScroll) {
    exchange->callRecords = cdrs(25);
    CallHistoryPage& shown = openLoaded();
    // The test has a meaning only if ten rows overflow the window that open() gives by default.
    ASSERT_GT(shown.list().verticalScrollBar()->maximum(), 0);
    settle();
    EXPECT_FALSE(shown.state().isLoading());
    EXPECT_EQ(cdrRequests(), 1);
    // Grown past its rows, the list asks for the next page.
    shown.resize(500, 4000);
    // The loading goes on to all 25 records, since 20 cards still leave the tall window unfilled.
    ASSERT_TRUE(testing::waitUntil([&] { return idle() && shown.state().shownList().size() == 25; }));
}

TEST_F(CallHistoryPageTest, AFullRefreshAskedDuringALoadRunsOnceAfterIt) {
    exchange->callRecords = cdrs(25);
    CallHistoryPage& shown = openLoaded();
    exchange->hold(u"/user/getCdr"_s);
    scrollToEnd();
    ASSERT_TRUE(testing::waitUntil([&] { return exchange->heldCount() == 1; }));
    // Three full refreshes are asked for while the second page is held: two by port message and
    // one by direct call. They must merge into one request, sent when the load has ended.
    postToPort(ports::kCallHistoryEvents, {{u"type"_s, u"refresh_cdr"_s}});
    postToPort(ports::kCallHistoryEvents, {{u"type"_s, u"refresh_cdr"_s}});
    shown.state().refreshOrGetNextCallHistory(true);
    testing::spinFor(50);
    EXPECT_EQ(exchange->heldCount(), 1);
    exchange->release();
    // First page, held second page and merged refresh make three requests; the short wait that
    // follows would let a fourth one show.
    ASSERT_TRUE(testing::waitUntil([&] { return idle() && cdrRequests() == 3; }));
    testing::spinFor(50);
    EXPECT_EQ(cdrQueries(),
              (QStringList{u"limit=10&offset=0"_s, u"limit=10&offset=10"_s, u"limit=10&offset=0"_s}));
    // The refresh replaces the records loaded so far with the first ten and sets the offset back,
    // so the next page starts at 10 again.
    EXPECT_EQ(shown.state().shownList().size(), 10);
    EXPECT_EQ(shown.state().offset(), 10);
}

TEST_F(CallHistoryPageTest, AResumeLoadsTheNextPageAndTheSearchBarsRefreshTheFirst) {
    exchange->callRecords = cdrs(25);
    CallHistoryPage& shown = openLoaded();
    // Coming to the foreground asks for the next page, so the list grows from 10 to 20 instead of
    // starting again.
    shown.state().didChangeAppLifecycleState(Qt::ApplicationActive);
    ASSERT_TRUE(testing::waitUntil([&] { return idle() && cdrRequests() == 2; }));
    EXPECT_EQ(shown.state().shownList().size(), 20);
    // The search bar's refresh.
    shown.state().refreshOrGetNextCallHistory(true);
    ASSERT_TRUE(testing::waitUntil([&] { return idle() && cdrRequests() == 3; }));
    EXPECT_EQ(cdrQueries().last(), u"limit=10&offset=0"_s);
    EXPECT_EQ(shown.state().shownList().size(), 10);
}

TEST_F(CallHistoryPageTest, AClosedPageGivesUpItsPortsName) {
    openLoaded();
    // Shows that the name is registered while the page lives, without which the check after the
    // reset would prove nothing.
    EXPECT_TRUE(PortRegistry::lookupPortByName(ports::kCallHistoryEvents));
    page.reset();
    // Nothing is posted to a port nobody reads any more.
    EXPECT_FALSE(PortRegistry::lookupPortByName(ports::kCallHistoryEvents));
    EXPECT_FALSE(postToPort(ports::kCallHistoryEvents, {{u"type"_s, u"refresh_cdr"_s}}));
}

// A failed page changes nothing: the shown list, the manager's list, the cache.
struct FailedFetch {
    const char* name;
    ExchangeDouble::Answer answer;
    bool snack; // the REST client's snack bar for a refused request
};

class CallHistoryFailedFetchTest : public CallHistoryPageTest,
                                   public ::testing::WithParamInterface<FailedFetch> {};

TEST_P(CallHistoryFailedFetchTest, KeepsTheListTheManagerAndTheCache) {
    exchange->callRecords = cdrs(5);
    CallHistoryPage& shown = openLoaded();
    ASSERT_EQ(shown.state().shownList().size(), 5);
    const auto cache = stored();
    // The cache has to exist at this point, or the comparison after the failure would pass on two
    // missing values.
    ASSERT_TRUE(cache);
    // Set once the page has loaded, so the failure meets the refresh and not the first page.
    exchange->failNext(u"/user/getCdr"_s, GetParam().answer);
    ui.snackBars.clear();
    shown.state().refreshOrGetNextCallHistory(true);
    ASSERT_TRUE(testing::waitUntil([&] { return idle() && cdrRequests() == 2; }));
    EXPECT_EQ(shown.state().shownList().size(), 5);
    EXPECT_EQ(history->callHistoryList().size(), 5);
    EXPECT_EQ(stored(), cache);
    EXPECT_EQ(shown.model().rowCount(), 5);
    // The refused request raises one snack bar; a 200 answer that is not JSON raises none.
    EXPECT_EQ(ui.snackBars.size(), GetParam().snack ? 1 : 0);
}

TEST_P(CallHistoryFailedFetchTest, KeepsAnEmptyListAndAnEmptyCache) {
    // Here the very first page fails. Nothing may be written to the cache, not even an empty list,
    // and the offset stays at 0 so that the next attempt asks for the first page.
    exchange->failNext(u"/user/getCdr"_s, GetParam().answer);
    CallHistoryPage& shown = openLoaded();
    EXPECT_TRUE(shown.state().shownList().isEmpty());
    EXPECT_FALSE(stored());
    EXPECT_EQ(shown.state().offset(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CallHistoryFailedFetchTest,
    ::testing::Values(
        FailedFetch{"ServerError", ExchangeDouble::Answer::json(500, QByteArray(R"({"message":"boom"})")),
                    true},
        FailedFetch{"NotJson", ExchangeDouble::Answer::text(200, "<html>", "text/html"), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallHistoryPageTest, AnEmptyFullPageEmptiesTheListAndAnEmptyNextPageKeepsIt) {
    exchange->callRecords = cdrs(3);
    CallHistoryPage& shown = openLoaded();
    // false asks for the next page. All three records are already in, so the answer is empty and
    // must leave the list as it is.
    shown.state().refreshOrGetNextCallHistory(false);
    ASSERT_TRUE(testing::waitUntil([&] { return idle() && cdrRequests() == 2; }));
    EXPECT_EQ(shown.state().shownList().size(), 3);
    exchange->callRecords = {};
    // true asks for the first page anew. An empty answer now means an empty history, so the list
    // and the cache are both emptied, unlike after a failed fetch.
    shown.state().refreshOrGetNextCallHistory(true);
    ASSERT_TRUE(testing::waitUntil([&] { return idle() && cdrRequests() == 3; }));
    EXPECT_TRUE(shown.state().shownList().isEmpty());
    EXPECT_EQ(shown.model().rowCount(), 0);
    EXPECT_EQ(stored(), u"[]"_s);
}

TEST_F(CallHistoryPageTest, ARecordRepeatedAcrossPagesShowsOnce) {
    QJsonArray records = cdrs(12);
    // The exchange's list moved by two between the pages: records 8 and 9 come again.
    records.insert(10, records.at(8));
    records.insert(11, records.at(9));
    // The exchange now lists 14 entries: 0 to 9, then 8 and 9 again, then 10 and 11. The first
    // page takes ten and the second the other four, two of them already shown.
    exchange->callRecords = records;
    CallHistoryPage& shown = openLoaded();
    scrollToEnd();
    ASSERT_TRUE(testing::waitUntil([&] { return idle() && cdrRequests() == 2; }));
    EXPECT_EQ(shown.state().shownList().size(), 12);
    EXPECT_EQ(titles().count(u"Caller 8"_s), 1);
    // The offset counts the 12 records kept, not the 14 received.
    EXPECT_EQ(shown.state().offset(), 12);
}

TEST_F(CallHistoryPageTest, TheOtherPartyFollowsTheOwnNumberOnceKnownAndTheSearchIgnoresCase) {
    exchange->callRecords = QJsonArray{
        cdr(u"2026-12-16T09:00:00Z"_s, u"1001"_s, u"Claire"_s, u"0612"_s, u"Anne Martin"_s),
        cdr(u"2026-12-16T08:00:00Z"_s, u"0699"_s, u"Bernard"_s, u"1001"_s, u"Claire"_s),
    };
    CallHistoryPage& shown = openLoaded();
    // Before the profile is known every record is a received one.
    EXPECT_EQ(titles(), (QStringList{u"Claire"_s, u"Bernard"_s}));
    // 1001 is the caller in the first record and the called party in the second. Once it is known
    // as the own number, the first becomes a call to Anne and the second stays Bernard's. The
    // titles are read straight after the call, so the page has to follow at once.
    SipUserProfile known;
    known.callerid = u"1001"_s;
    profile->setSipSession(known);
    EXPECT_EQ(titles(), (QStringList{u"Anne Martin"_s, u"Bernard"_s}));
    // Set once: a later profile changes nothing.
    known.callerid = u"0699"_s;
    profile->setSipSession(known);
    EXPECT_EQ(shown.state().ownNumber(), u"1001"_s);

    shown.state().setSearchText(u"MARTIN"_s);
    EXPECT_EQ(titles(), QStringList{u"Anne Martin"_s});
    // Numbers are searched as well: "069" starts 0699 and does not occur in 0612.
    shown.state().setSearchText(u"069"_s);
    EXPECT_EQ(titles(), QStringList{u"Bernard"_s});
    shown.state().setSearchText(u"claire"_s); // the user's own name is not the other party's
    EXPECT_TRUE(titles().isEmpty());
    shown.state().setSearchText({});
    EXPECT_EQ(titles().size(), 2);
}

TEST_F(CallHistoryPageTest, TheButtonTheSwipeAndEnterCallBackWithTheRawNumberAndName) {
    // No profile is set, so both records count as received and the caller is the one to call back.
    // The second has a name but an empty number.
    exchange->callRecords = QJsonArray{
        cdr(u"2026-12-16T09:00:00Z"_s, u"+33 6 12"_s, u"Anne"_s, u"1001"_s, u"Claire"_s),
        cdr(u"2026-12-16T08:00:00Z"_s, QString(), u"Hidden"_s, u"1001"_s, u"Claire"_s),
    };
    CallHistoryPage& shown = openLoaded();
    QListView& list = shown.list();
    auto* delegate = static_cast<CallHistoryDelegate*>(list.itemDelegate());
    const QModelIndex first = shown.model().index(0);
    // The delegate is asked where the button lies within the row's rectangle, so the click follows
    // any change of its layout.
    const QPoint phone = delegate->phoneRect(list.visualRect(first), first).center();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, phone);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(u"+33 6 12"_s, u"Anne"_s));

    // A press on the card beside the button calls nobody.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(first).center());
    EXPECT_EQ(calls.size(), 1u);

    // Drags a card sideways from a point near its lower left corner in four equal steps: a
    // distance of 80 moves it by 20, 40, 60 and 80.
    auto swipe = [&](int row, int distance) {
        const QRect rect = list.visualRect(shown.model().index(row));
        const QPoint from(rect.left() + 20, rect.bottom() - 20);
        QTest::mousePress(list.viewport(), Qt::LeftButton, {}, from);
        for (int step = 1; step <= 4; ++step) {
            // Built by hand so that the move carries the left button as held. The local position
            // advances while the global one stays at the start of the drag.
            QMouseEvent move(QEvent::MouseMove, from + QPoint(distance * step / 4, 0),
                             list.viewport()->mapToGlobal(from), Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(list.viewport(), &move);
        }
        QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, from + QPoint(distance, 0));
    };
    swipe(0, CallHistoryPage::kSwipeThreshold / 2); // short: springs back, calls nobody
    EXPECT_EQ(calls.size(), 1u);
    swipe(0, CallHistoryPage::kSwipeThreshold + 10);
    ASSERT_EQ(calls.size(), 2u);
    // The swipe must give the same raw number and name as the button did.
    EXPECT_EQ(calls[1], calls[0]);
    // No row is marked as swiped any more once the button is released.
    EXPECT_EQ(delegate->swipeRow(), -1);
    // Without a number: no button, and its swipe calls nobody.
    EXPECT_FALSE(shown.model().index(1).data(CallHistoryModel::CanCallRole).toBool());
    swipe(1, CallHistoryPage::kSwipeThreshold + 10);
    EXPECT_EQ(calls.size(), 2u);

    // The key acts on the current row, so both the focus and the current index are set first.
    list.setFocus();
    list.setCurrentIndex(first);
    QTest::keyClick(&list, Qt::Key_Return);
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(CallHistoryPageTest, ADragPastTheTopAndF5ReloadTheFirstPage) {
    exchange->callRecords = cdrs(25);
    CallHistoryPage& shown = openLoaded();
    // With a second page loaded the two kinds of request can be told apart: a reload asks for
    // offset 0, a next page would ask for offset 20.
    scrollToEnd();
    ASSERT_TRUE(testing::waitUntil([&] { return idle() && cdrRequests() == 2; }));
    // The pull needs the list at its top, which scrollToEnd() left.
    shown.list().verticalScrollBar()->setValue(0);
    QWidget* viewport = shown.list().viewport();
    const QPoint from(200, 40);
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    // The pointer goes 20, 50 and then 90 pixels below the press, each event carrying the left
    // button as held.
    for (int y : {20, 50, 90}) {
        QMouseEvent move(QEvent::MouseMove, from + QPoint(0, y), viewport->mapToGlobal(from), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &move);
    }
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, from + QPoint(0, 90));
    ASSERT_TRUE(testing::waitUntil([&] { return idle() && cdrRequests() == 3; }));
    EXPECT_EQ(cdrQueries().last(), u"limit=10&offset=0"_s);

    shown.list().setFocus();
    QTest::keyClick(&shown.list(), Qt::Key_F5);
    ASSERT_TRUE(testing::waitUntil([&] { return idle() && cdrRequests() == 4; }));
    EXPECT_EQ(cdrQueries().last(), u"limit=10&offset=0"_s);
}

TEST_F(CallHistoryPageTest, AStoredListThatDoesNotDecodeShowsNothingAndTheRefreshGoesOn) {
    // Put in the store before the page opens, so the page meets the unreadable text at its start.
    store.entries.insert(storage_keys::kCallHistory, u"{not json"_s);
    exchange->callRecords = cdrs(2);
    ui.snackBars.clear();
    CallHistoryPage& shown = openLoaded();
    // Both records come from the exchange, so the unreadable text did not stop the first request.
    EXPECT_EQ(shown.state().shownList().size(), 2);
    EXPECT_TRUE(ui.snackBars.isEmpty());
}

TEST_F(CallHistoryPageTest, TheStoredListShowsBeforeTheFirstPage) {
    // The record goes through callHistoryFromText() and callHistoryText(), so the store holds the
    // text form the application's own functions produce, not the exchange's JSON.
    store.entries.insert(
        storage_keys::kCallHistory,
        callHistoryText(callHistoryFromText(
            QJsonDocument(QJsonArray{cdr(u"2026-12-01T10:00:00Z"_s, u"07"_s, u"Stored"_s, u"1001"_s, u"C"_s)})
                .toJson())));
    signIn();
    exchange->hold(u"/user/getCdr"_s);
    open();
    ASSERT_TRUE(testing::waitUntil([&] { return exchange->heldCount() == 1; }));
    // The answer is still held, so this title can come from the store alone.
    EXPECT_EQ(titles(), QStringList{u"Stored"_s});
    exchange->release();
    // Lets the load finish before the fixture is torn down.
    ASSERT_TRUE(testing::waitUntil([&] { return idle(); }));
}

TEST_F(CallHistoryPageTest, PortMessagesThatAreNotARefreshAreIgnored) {
    exchange->callRecords = cdrs(2);
    openLoaded();
    // Four messages that are no refresh: another type, a type that is a number, the right word
    // under the wrong key, and an empty message.
    postToPort(ports::kCallHistoryEvents, {{u"type"_s, u"new_voicemail"_s}});
    postToPort(ports::kCallHistoryEvents, {{u"type"_s, 7}});
    postToPort(ports::kCallHistoryEvents, {{u"event"_s, u"refresh_cdr"_s}});
    postToPort(ports::kCallHistoryEvents, {});
    testing::spinFor(100);
    EXPECT_EQ(cdrRequests(), 1);
    // A valid message at the end proves that the port was still being read, so the earlier ones
    // were ignored and not lost.
    postToPort(ports::kCallHistoryEvents, {{u"type"_s, u"refresh_cdr"_s}});
    ASSERT_TRUE(testing::waitUntil([&] { return idle() && cdrRequests() == 2; }));
}

TEST_F(CallHistoryPageTest, TwoThousandRecordsScrollWithoutAWidgetPerRecord) {
    exchange->callRecords = cdrs(2000);
    signIn();
    CallHistoryPage& shown = open();
    ASSERT_TRUE(testing::waitUntil([&] { return idle() && cdrRequests() == 1; }));
    // The manager's list as the home screen's badge check leaves it, shown on a search.
    QList<CallHistory> all = callHistoryFromText(QJsonDocument(exchange->callRecords).toJson());
    run(history->setCallHistoryList(all));
    // The exchange would hand these records out ten at a time. The search reads the manager's list
    // instead of the ten loaded, and each title holds "Caller", so all 2000 rows match whatever
    // the case.
    shown.state().setSearchText(u"caller"_s);
    ASSERT_EQ(shown.model().rowCount(), 2000);
    QScrollBar* bar = shown.list().verticalScrollBar();
    // Walks the range in about twenty steps. The maximum must be at least 20, or the step would be
    // 0 and the loop would not end; 2000 rows keep it far above that.
    for (int value = 0; value <= bar->maximum(); value += bar->maximum() / 20) {
        bar->setValue(value);
        // Lets the list lay out and paint at each position, when any widgets made for its rows
        // would appear.
        QApplication::processEvents();
    }
    EXPECT_LT(shown.findChildren<QWidget*>().size(), 30);
}

// Records of every outcome over three local days, the user being 1001.
QJsonArray screenRecords() {
    // Newest first. In Paris time the first two records fall on 16 December, since 23:30 UTC is
    // 00:30 the next day, the next two on 15 December and the others on days of their own. Tests
    // read row 2 as the first of 15 December, so a record added above it changes what they check.
    return QJsonArray{
        cdr(u"2026-12-16T08:00:00Z"_s, u"1001"_s, u"Claire"_s, u"0612345678"_s, u"Anne Martin"_s),
        cdr(u"2026-12-15T23:30:00Z"_s, u"0698765432"_s, u"Bernard Petit"_s, u"1001"_s, u"Claire"_s),
        cdr(u"2026-12-15T10:00:00Z"_s, u"0140000004"_s, QString(), u"1001"_s, u"Claire"_s, u"BUSY"_s),
        cdr(u"2026-12-15T09:12:00Z"_s, u"0612000000"_s, u"Zoé Laurent"_s, u"1001"_s, u"Claire"_s,
            u"NO ANSWER"_s),
        cdr(u"2026-11-16T10:00:00Z"_s, u"1001"_s, u"Claire"_s, u"1004"_s, u"Support"_s, u"FAILED"_s),
        cdr(u"2026-04-05T10:00:00Z"_s, u"0611"_s, u"Luc"_s, u"1001"_s, u"Claire"_s),
        cdr(u"2026-03-05T10:00:00Z"_s, u"0622"_s, u"Marc"_s, u"1001"_s, u"Claire"_s),
    };
}

TEST_F(CallHistoryPageTest, HeadersFollowTheLocalDayAndTheFirstEntryAlwaysHasOne) {
    exchange->callRecords = screenRecords();
    CallHistoryPage& shown = openLoaded();
    QStringList headers;
    for (int i = 0; i < shown.model().rowCount(); ++i)
        headers << shown.model().index(i).data(CallHistoryModel::HeaderRole).toString();
    // The first row of each day has the header and the rows after it on the same day have an empty
    // one. "Aujourd'hui" needs the page's current day to be 16 December 2026.
    EXPECT_EQ(headers, (QStringList{u"Aujourd'hui"_s, QString(), u"mardi 15 décembre"_s, QString(),
                                    u"lundi 16 novembre"_s, u"dimanche 5 avril"_s, u"jeudi 5 mars"_s}));
    EXPECT_EQ(shown.model().index(1).data(CallHistoryModel::TimeRole).toString(), u"00:30"_s);
    // Filtered, the first row shown gets its header whatever was above it before.
    shown.state().setSearchText(u"zoé"_s);
    // In the full list this record is row 3, with an empty header because it is the second of 15
    // December.
    ASSERT_EQ(shown.model().rowCount(), 1);
    EXPECT_EQ(shown.model().index(0).data(CallHistoryModel::HeaderRole).toString(), u"mardi 15 décembre"_s);
}

struct HeaderLanguage {
    QLocale locale;
    QString header;
};

class CallHistoryHeaderLanguage : public CallHistoryPageTest,
                                  public ::testing::WithParamInterface<HeaderLanguage> {};

// Dates read in the texts' language, whatever the system's locale says.
TEST_P(CallHistoryHeaderLanguage, DatesFollowTheTextsLanguageNotTheSystemLocale) {
    // A default-made QLocale copies the current default, so this object must exist before
    // setDefault() runs. Its destructor puts the locale back even when an ASSERT leaves the test
    // early; otherwise later tests would run in the C locale.
    struct Restore {
        QLocale system;
        ~Restore() { QLocale::setDefault(system); }
    } restore;
    QLocale::setDefault(QLocale::c());
    exchange->callRecords = screenRecords();
    signIn();
    CallHistoryPage& shown = open(GetParam().locale);
    ASSERT_TRUE(testing::waitUntil([&] { return cdrRequests() >= 1 && idle(); }));
    settle();
    ASSERT_GT(shown.model().rowCount(), 2);
    // Row 2 is the first record of 15 December, whose header is a full date and not the word for
    // today.
    EXPECT_EQ(shown.model().index(2).data(CallHistoryModel::HeaderRole).toString(), GetParam().header);
}

// The test names are the language codes fr, en and de, so a second country with the same language
// would give a duplicate name.
INSTANTIATE_TEST_SUITE_P(
    Languages, CallHistoryHeaderLanguage,
    ::testing::Values(HeaderLanguage{QLocale(QLocale::French, QLocale::France), u"mardi 15 décembre"_s},
                      HeaderLanguage{QLocale(QLocale::English, QLocale::UnitedKingdom),
                                     u"Tuesday 15 December"_s},
                      HeaderLanguage{QLocale(QLocale::German, QLocale::Germany), u"Dienstag 15 Dezember"_s}),
    [](const auto& info) { return QLocale::languageToCode(info.param.locale.language()).toStdString(); });

class CallHistoryEmpty : public CallHistoryPageTest,
                         public ::testing::WithParamInterface<testing::EmptyListCase> {};

// An empty list says why: loading, nothing there, nothing found, or not loaded.
TEST_P(CallHistoryEmpty, SaysWhyItIsEmpty) {
    const testing::EmptyListCase& c = GetParam();
    exchange->callRecords = {};
    // Keeps the page in its first load, so that the loading text can be read.
    exchange->hold(u"/user/getCdr"_s);
    signIn();
    CallHistoryPage& shown = open(c.locale);
    ASSERT_TRUE(testing::waitUntil([&] { return exchange->heldCount() == 1; }));
    EXPECT_TRUE(shown.emptyNote().isVisible());
    EXPECT_EQ(shown.emptyNote().text(), c.loading);
    exchange->release();
    ASSERT_TRUE(testing::waitUntil([&] { return idle(); }));
    EXPECT_TRUE(shown.emptyNote().isVisible());
    EXPECT_EQ(shown.emptyNote().text(), c.none);
    // No request is needed for this change: the search text alone turns "nothing there" into
    // "nothing found".
    shown.state().setSearchText(u"zz"_s);
    EXPECT_EQ(shown.emptyNote().text(), c.noMatch);
    // Cleared before the failure, so that the note is not the one for a search without results.
    shown.state().setSearchText(QString());
    exchange->failNext(u"/user/getCdr"_s, ExchangeDouble::Answer::json(500, QByteArray("{}")));
    shown.state().refreshOrGetNextCallHistory(true);
    ASSERT_TRUE(testing::waitUntil([&] { return cdrRequests() == 2 && idle(); }));
    EXPECT_EQ(shown.emptyNote().text(), c.failed);
    // Records in: the note goes.
    exchange->callRecords = cdrs(3);
    shown.state().refreshOrGetNextCallHistory(true);
    ASSERT_TRUE(testing::waitUntil([&] { return cdrRequests() == 3 && idle(); }));
    EXPECT_FALSE(shown.emptyNote().isVisible());
}

// Each triple is in the order French, English, German: first the text for an empty history, then
// the one for a search without results. The loading and failure texts come with the shared cases.
INSTANTIATE_TEST_SUITE_P(Languages, CallHistoryEmpty,
                         ::testing::ValuesIn(testing::emptyListCases(
                             {u"Aucun appel"_s, u"No calls"_s, u"Keine Anrufe"_s},
                             {u"Aucun résultat"_s, u"No results"_s, u"Keine Ergebnisse"_s})),
                         testing::emptyListCaseName);

struct Shot {
    // Serves both as the end of the test's name and as the name of the baseline image, so renaming
    // a case makes it look for another image.
    const char* name;
    QLocale locale;
    QSize size;
    bool empty = false;
};
class CallHistoryScreenTest : public CallHistoryPageTest, public ::testing::WithParamInterface<Shot> {};

TEST_P(CallHistoryScreenTest, Looks) {
    exchange->callRecords = GetParam().empty ? QJsonArray() : screenRecords();
    signIn();
    // The own number is known before the page opens, so the calls made by 1001 are drawn as
    // outgoing, with the called party's name.
    SipUserProfile known;
    known.callerid = u"1001"_s;
    profile->setSipSession(known);
    CallHistoryPage& shown = open(GetParam().locale, GetParam().size);
    ASSERT_TRUE(testing::waitUntil([&] { return cdrRequests() == 1 && idle(); }));
    settle();
    EXPECT_TRUE(testing::matchesBaseline(testing::grabWidget(shown), QString::fromLatin1(GetParam().name)));
}

// The size within a name is plain text that nothing compares with the size field, so the two have
// to be changed together.
INSTANTIATE_TEST_SUITE_P(
    Screens, CallHistoryScreenTest,
    ::testing::Values(
        Shot{"recent_fr_500x750", QLocale(QLocale::French, QLocale::France), {500, 750}},
        Shot{"recent_en_500x750", QLocale(QLocale::English, QLocale::UnitedKingdom), {500, 750}},
        Shot{"recent_de_500x750", QLocale(QLocale::German, QLocale::Germany), {500, 750}},
        Shot{"recent_fr_400x550", QLocale(QLocale::French, QLocale::France), {400, 550}},
        Shot{"recent_de_400x550", QLocale(QLocale::German, QLocale::Germany), {400, 550}},
        Shot{"recent_empty_fr_500x750", QLocale(QLocale::French, QLocale::France), {500, 750}, true},
        Shot{"recent_empty_en_400x550", QLocale(QLocale::English, QLocale::UnitedKingdom), {400, 550}, true},
        Shot{"recent_empty_de_500x750", QLocale(QLocale::German, QLocale::Germany), {500, 750}, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace calvoro
