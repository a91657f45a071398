/*
 * Drives the contacts page in a window against a test double of the exchange: a test fills the
 * directory, opens the page, searches or clicks, then reads the proxy, the snack bar and the
 * requests received. The fixture owns the world and the window, and the page is a child of that
 * window. Entries must be published before open(), since its first refresh is what fetches them.
 * Server work is asynchronous, so tests wait on request counts and state, while search results are
 * checked at once.
 */
#include "views/contacts/contacts_view.h"

#include "support/directory_world.h"
#include "support/rest_fixture.h"
#include "views/contacts/contact_card_delegate.h"
#include "views/contacts/contacts_filter_proxy.h"
#include "views/contacts/contacts_list_model.h"
#include "views/contacts/contacts_view_state.h"
#include "views/kit/custom_snack_bar.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::ContactSpec;
using testing::DirectoryWorld;
using testing::ExchangeDouble;
using testing::makeContact;
using testing::waitUntil;

const QString kSyncError = QStringLiteral("An error occurred during contacts sync");

class ContactsViewTest : public testing::RestFixture {
protected:
    // The base fixture goes first because the world is built on its storage. The snack bar host
    // sits on the window, not on the page, so it can still be asked for its state after a test has
    // deleted the page.
    void SetUp() override {
        RestFixture::SetUp();
        signIn();
        world = std::make_unique<DirectoryWorld>(*storage);
        window = std::make_unique<QWidget>();
        window->resize(500, 750);
        SnackBarHost::install(*window);
    }
    // The window takes its child page with it, and the page was constructed on the world's
    // contacts, search and texts, so the world has to outlive the window.
    void TearDown() override {
        window.reset();
        world.reset();
        RestFixture::TearDown();
    }

    // The page, shown, once its first refresh has come back.
    ContactsView& open() {
        view = new ContactsView(world->contacts, world->search, world->texts, window.get());
        view->resize(window->size());
        window->show();
        // The request count is awaited before isRefreshing(), because a page whose refresh has not
        // started could also report that it is not refreshing. EXPECT is used since gtest's ASSERT
        // macros need a function returning void.
        EXPECT_TRUE(
            waitUntil([&] { return exchange->countOf(QStringLiteral("/contact/getAllContact")) == 1; }));
        EXPECT_TRUE(waitUntil([&] { return !view->state().isRefreshing(); }));
        return *view;
    }
    QStringList shownNames() const {
        QStringList names;
        const ContactsFilterProxy& proxy = view->state().proxy();
        for (int row = 0; row < proxy.rowCount(); ++row)
            names.append(proxy.index(row, 0).data(ContactsListModel::DisplayNameRole).toString());
        return names;
    }
    QString snackText() const { return SnackBarHost::of(window.get())->text(); }
    // Presses the sync button of the shown row `row` (mouse, as a user does).
    void pressSync(int row) {
        // The button's place is computed with the painter's own layout call, from the row's
        // rectangle, its contact and the delegate's current options. visualRect() answers in
        // viewport coordinates, which is why the click goes to the viewport; the row has to be in
        // view for it to land.
        QListView* list = view->list();
        const QModelIndex index = view->state().proxy().index(row, 0);
        const QRect rect = list->visualRect(index);
        const ContactCardLayout l = ContactCardPainter::layout(
            rect, index.data(ContactsListModel::ContactRole).value<EntrepriseContact>(),
            view->delegate()->options(), 0, kit_styles::contactRow());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, l.sync.center());
    }
    static QJsonObject entry(qint64 id, const QString& first, const QString& last, const QString& email,
                             const QStringList& phones, const QStringList& mobiles = {}) {
        return {{"id", id},
                {"firstname", first},
                {"name", last},
                {"displayName", first + QLatin1Char(' ') + last},
                {"email", email},
                {"phones", QJsonArray::fromStringList(phones)},
                {"mobiles", QJsonArray::fromStringList(mobiles)}};
    }
    // Without a search text, rows 0, 1 and 2 are Anne, Bob and Chloé; the update test presses row
    // 1 on that basis. The filter table relies on the differing number formats and on "mail"
    // occurring in one address.
    void publishThree() {
        exchange->contacts = QJsonArray{
            entry(1, "Anne", "Martin", "anne@example.test", {"+33 6 12 34"}),
            entry(2, "Bob", "Petit", "bob@example.test", {"01 40 00"}, {"07 99"}),
            entry(3, "Chloé", "Durand", "c.durand@mail.test", {"05 55"}),
        };
    }

    std::unique_ptr<DirectoryWorld> world;
    std::unique_ptr<QWidget> window;
    // Not owned here: the window deletes the page, so a test that deletes it first must set this
    // back to null.
    ContactsView* view = nullptr;
};

struct FilterCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold no spaces.
    const char* name;
    QString text;
    QStringList shown;
};

class ContactsViewFilter : public ContactsViewTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(ContactsViewFilter, KeepsTheEntriesTheTextFinds) {
    publishThree();
    open();
    ASSERT_EQ(shownNames().size(), 3);
    world->search.setSearchText(GetParam().text);
    EXPECT_EQ(shownNames(), GetParam().shown);
    // Clearing the text must bring back the whole list: the filter hides rows and drops no
    // contact.
    world->search.setSearchText(QString());
    EXPECT_EQ(shownNames().size(), 3);
}

INSTANTIATE_TEST_SUITE_P(Table, ContactsViewFilter,
                         ::testing::Values(FilterCase{"ByEmail", "mail", {"Chloé Durand"}},
                                           FilterCase{"ByReformattedPhone", "0612", {"Anne Martin"}},
                                           FilterCase{"ByMobile", "0799", {"Bob Petit"}},
                                           FilterCase{"UpperCaseQuery", "PETIT", {"Bob Petit"}},
                                           FilterCase{"ByFirstName", "chlo", {"Chloé Durand"}},
                                           FilterCase{"NothingMatches", "zzz", {}}),
                         [](const ::testing::TestParamInfo<FilterCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ContactsViewTest, TheModelsHoldTogetherThroughFiltersAndNewLists) {
    publishThree();
    open();
    // In Fatal mode a broken model contract, such as a wrong row signal, aborts the run when it
    // happens, so the steps below need few checks of their own.
    QAbstractItemModelTester source(&view->state().model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester proxy(&view->state().proxy(),
                                   QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Narrows, widens and empties the list: "an" is stricter than "a", "" restores every row and
    // "zz" leaves none. It ends on the empty text, so the list set next shows at once.
    for (const char* text : {"a", "an", "", "0", "zz", ""})
        world->search.setSearchText(QString::fromLatin1(text));
    world->setDirectory({makeContact({.displayName = "Solo", .phones = {"01"}})});
    view->state().model().setExpansion(0, true, 0.5);
    view->state().model().setExpansion(0, true, 1);
    EXPECT_EQ(shownNames(), QStringList{"Solo"});
}

TEST_F(ContactsViewTest, WithATextSetANewListShowsAtTheNextChangeOfTheText) {
    publishThree();
    open();
    // "a" matches all three entries, Bob through his address at example.test, so before holds
    // three names.
    world->search.setSearchText(QStringLiteral("a"));
    const QStringList before = shownNames();
    world->setDirectory({makeContact({.displayName = "Zoé Arnaud", .phones = {"02"}}),
                         makeContact({.displayName = "Anne Martin", .phones = {"+33 6 12 34"}})});
    EXPECT_EQ(view->state().allContacts().size(), 2);
    // The state already has the two new contacts while the list still shows the three old names:
    // rows are filtered again when the text changes, not when the directory does.
    EXPECT_EQ(shownNames(), before);
    // "ar" finds Arnaud and Martin, and the result keeps the directory's order, not an
    // alphabetical one.
    world->search.setSearchText(QStringLiteral("ar"));
    EXPECT_EQ(shownNames(), (QStringList{"Zoé Arnaud", "Anne Martin"}));
}

TEST_F(ContactsViewTest, AddSendsTheEntryAndTheCardTurnsToABlueCheck) {
    publishThree();
    open();
    EntrepriseContact local = makeContact({.displayName = "New Person", .phones = {"0611"}, .synced = false});
    QList<EntrepriseContact> list = world->contacts.contacts();
    list.append(local);
    world->setDirectory(list);
    const int row = int(shownNames().indexOf("New Person"));
    // indexOf() gives -1 for a name that is not shown; stopping here keeps the click from going to
    // an invalid row.
    ASSERT_GE(row, 0);
    EXPECT_EQ(view->state().proxy().index(row, 0).data(ContactsListModel::SyncStateRole).toInt(),
              int(ContactSyncState::notSynced));
    pressSync(row);
    ASSERT_TRUE(waitUntil([&] { return snackText() == QStringLiteral("Contact successfully synced"); }));
    const auto sent = exchange->requestsTo(QStringLiteral("/contact/createContact"));
    ASSERT_EQ(sent.size(), 1u);
    const QJsonObject body = QJsonDocument::fromJson(sent[0].body).object();
    EXPECT_EQ(body.value("displayName").toString(), QStringLiteral("New Person"));
    EXPECT_EQ(body.value("phones").toArray(), QJsonArray{"0611"});
    // Pins the number of fields in the create body, so one added or dropped fails here; the raw
    // body is printed to show which.
    EXPECT_EQ(body.size(), 17) << sent[0].body.toStdString();
    // Looked up again by name, so the check does not depend on the card keeping its row after the
    // sync.
    const int now = int(shownNames().indexOf("New Person"));
    const EntrepriseContact synced =
        view->state().proxy().index(now, 0).data(ContactsListModel::ContactRole).value<EntrepriseContact>();
    EXPECT_TRUE(synced.isSynced);
    EXPECT_EQ(synced.id, 1000);
    EXPECT_EQ(syncIconOf(syncStateOf(synced)), SVGIcon::cloud_check);
}

TEST_F(ContactsViewTest, UpdateSendsTheChangedNumbersAndClearsTheFlag) {
    publishThree();
    open();
    QList<EntrepriseContact> list = world->contacts.contacts();
    // The flag on an entry the exchange already knows leads to updateContact, where an unsynced
    // new entry goes to createContact.
    list[1].numbersChanged = true;
    list[1].phones = {"01 40 01"};
    world->setDirectory(list);
    pressSync(1);
    ASSERT_TRUE(waitUntil([&] { return snackText() == QStringLiteral("Contact successfully synced"); }));
    const auto sent = exchange->requestsTo(QStringLiteral("/contact/updateContact"));
    ASSERT_EQ(sent.size(), 1u);
    const QJsonObject body = QJsonDocument::fromJson(sent[0].body).object();
    EXPECT_EQ(body.value("id").toInteger(), list[1].id.value());
    // The number goes out as it was entered, spaces included; the matching across formats done for
    // searches must not reach the request.
    EXPECT_EQ(body.value("phones").toArray(), QJsonArray{"01 40 01"});
    EXPECT_EQ(view->state().proxy().index(1, 0).data(ContactsListModel::SyncStateRole).toInt(),
              int(ContactSyncState::synced));
}

TEST_F(ContactsViewTest, ARefusedAddShowsTheErrorTextAndTheCardStaysOrange) {
    publishThree();
    open();
    QList<EntrepriseContact> list = world->contacts.contacts();
    list.append(makeContact({.displayName = "New Person", .phones = {"0611"}, .synced = false}));
    world->setDirectory(list);
    exchange->failNext(QStringLiteral("/contact/createContact"),
                       ExchangeDouble::Answer::json(500, QByteArray(R"({"error":"refused"})")));
    const int row = int(shownNames().indexOf("New Person"));
    pressSync(row);
    ASSERT_TRUE(waitUntil([&] { return ui.snackBars.contains(kSyncError); }));
    // Leaves time for a late success text, which the next check would then catch.
    QTest::qWait(50);
    EXPECT_NE(snackText(), QStringLiteral("Contact successfully synced"));
    EXPECT_EQ(view->state().proxy().index(row, 0).data(ContactsListModel::SyncStateRole).toInt(),
              int(ContactSyncState::notSynced));
}

TEST_F(ContactsViewTest, ADirectoryAnswerThatIsNotJsonKeepsTheCachedList) {
    publishThree();
    open();
    ASSERT_EQ(shownNames().size(), 3);
    ui.snackBars.clear();
    // The status is 200, so the body is what tells that the answer cannot be used.
    exchange->failNext(QStringLiteral("/contact/getAllContact"),
                       ExchangeDouble::Answer::text(200, "<html>maintenance</html>", "text/html"));
    QTest::keyClick(view->list(), Qt::Key_F5);
    // open() accounts for the first request and F5 for the second. Waiting for the count first
    // keeps isRefreshing() from being read before the refresh starts.
    ASSERT_TRUE(waitUntil([&] { return exchange->countOf(QStringLiteral("/contact/getAllContact")) == 2; }));
    ASSERT_TRUE(waitUntil([&] { return !view->state().isRefreshing(); }));
    EXPECT_EQ(shownNames().size(), 3);
    EXPECT_TRUE(ui.snackBars.isEmpty());
}

TEST_F(ContactsViewTest, ResultsAfterThePageIsGoneChangeNothing) {
    publishThree();
    open();
    QList<EntrepriseContact> list = world->contacts.contacts();
    list.append(makeContact({.displayName = "New Person", .phones = {"0611"}, .synced = false}));
    world->setDirectory(list);
    exchange->hold(QStringLiteral("/contact/createContact"));
    pressSync(int(shownNames().indexOf("New Person")));
    // The request has to be at the exchange before the page goes, or the test would cover a click
    // that sent nothing.
    ASSERT_TRUE(waitUntil([&] { return exchange->heldCount() == 1; }));
    // Deleting a child widget also removes it from its parent, so TearDown does not delete it a
    // second time.
    delete view;
    view = nullptr;
    exchange->release();
    // Three published entries and the added one make four: the exchange has carried out the create
    // although the page is gone.
    ASSERT_TRUE(waitUntil([&] { return !exchange->contacts.isEmpty() && exchange->contacts.size() == 4; }));
    // Gives the answer time to come back to the client, where a handler still tied to the page
    // would act.
    QTest::qWait(100);
    EXPECT_FALSE(SnackBarHost::of(window.get())->isShowing());
}

TEST_F(ContactsViewTest, APullPastTheTopRefreshes) {
    publishThree();
    open();
    QWidget* viewport = view->list()->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(100, 10));
    // Ends 5 pixels beyond the pull distance, so the result does not hang on how the exact limit
    // is compared. The freshly opened list is at its top.
    QTest::mouseMove(viewport, QPoint(100, 10 + ContactsView::kPullDistance + 5));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(100, 10 + ContactsView::kPullDistance + 5));
    ASSERT_TRUE(waitUntil([&] { return exchange->countOf(QStringLiteral("/contact/getAllContact")) == 2; }));
}

TEST_F(ContactsViewTest, ThirtyThousandEntriesScrollWithFewWidgets) {
    QJsonArray big;
    for (int i = 0; i < 30000; ++i)
        big.append(entry(i + 1, QStringLiteral("First%1").arg(i), QStringLiteral("Last%1").arg(i),
                         QStringLiteral("p%1@example.test").arg(i),
                         {QStringLiteral("01 %1").arg(i, 6, 10, QChar('0'))},
                         {QStringLiteral("+33 6 %1").arg(i, 6, 10, QChar('0'))}));
    exchange->contacts = big;
    open();
    ASSERT_EQ(view->state().proxy().rowCount(), 30000);
    QScrollBar* bar = view->list()->verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; }));
    int steps = 0;
    for (int value = bar->minimum(); value < bar->maximum(); value += bar->pageStep()) {
        bar->setValue(value);
        // repaint() paints immediately, where update() would merge many positions into a few
        // paints.
        view->list()->viewport()->repaint();
        ++steps;
    }
    // The loop stops short of the maximum, so the end of the list is painted here.
    bar->setValue(bar->maximum());
    view->list()->viewport()->repaint();
    EXPECT_GT(steps, 100);
    // Counts descendants at every depth; one widget per row would put this in the tens of
    // thousands.
    const int widgets = int(view->findChildren<QWidget*>().size());
    EXPECT_LT(widgets, 100) << widgets;
    world->search.setSearchText(QStringLiteral("last2999"));
    // Last2999 itself and Last29990 to Last29999: 1 + 10 = 11.
    EXPECT_EQ(view->state().proxy().rowCount(), 11);
}

} // namespace
} // namespace calvoro
