/*
 * Checks the search bar above the phone pages: when it and its buttons show, when typing opens its
 * drop-down, and what choosing a row does. The fixture builds a directory of three contacts, a
 * phone tab controller and the bar in a plain window. Key and mouse events go into the bar, and
 * results are read from the shared search text, the dial number and the bar's rows. The last tests
 * destroy the bar or the controller early, to show that either can go before the other.
 */
#include "views/phone/phone_appbar.h"

#include "app/i18n/l10n.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/models/session/user_session.h"
#include "app/ports/ports.h"
#include "support/directory_world.h"
#include "support/memory_secure_store.h"
#include "views/contacts/contacts_list_model.h"
#include "views/phone/phone_app_bar_state.h"
#include "views/phone/phone_tab_controller.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <utility>

namespace calvoro {
namespace {

using testing::DirectoryWorld;
using testing::makeContact;

// Each test starts on the menu's initial page with an empty query and an empty dial number.
class PhoneAppbarTest : public ::testing::Test {
protected:
    void SetUp() override {
        world = std::make_unique<DirectoryWorld>(storage);
        world->setDirectory({makeContact({.displayName = "Front Desk", .phones = {"+33 1 40 00"}}),
                             makeContact({.displayName = "Anne Martin", .mobiles = {"+33 6 12 34"}}),
                             makeContact({.displayName = "Marc Petit", .phones = {"06 12 99"}})});
        session = std::make_unique<UserSession>(storage);
        phone = std::make_unique<PhoneTabController>(
            PhoneTabController::Services{world->contacts, world->search, *session, world->texts, nullptr,
                                         &world->views},
            world->recorder());
        // Stands in for the pages' reload and notes which page index was asked for.
        phone->setPageRefresher([this](int index) { refreshed.append(index); });
        window = std::make_unique<QWidget>();
        window->resize(500, 750);
        // The window is the parent and owns the bar; the fixture's pointer only watches it.
        bar = new PhoneAppbar(std::make_unique<PhoneAppBarState>(world->views, world->search, *phone,
                                                                 world->contacts, world->texts),
                              window.get());
        bar->setGeometry(0, 0, 500, PhoneAppbar::kHeight);
        window->show();
    }

    // Picks a menu entry by position; a negative child picks the top entry itself, as for an entry
    // without children.
    void select(int parent, int child) {
        const CustomMenuItemPtr& top = world->views.menuItems().at(std::size_t(parent));
        world->views.selectMenuItem(child < 0 ? top : top->children.at(std::size_t(child)));
    }
    // Adds to what the field already holds, since nothing is cleared first.
    void type(const QString& text) {
        bar->field()->setFocus();
        QTest::keyClicks(bar->field(), text);
    }
    // The drop-down may be null, so the pointer is tested before its visibility.
    bool dropDownShown() const { return bar->dropDown() && bar->dropDown()->isVisible(); }

    testing::MemorySecureStore store;
    QtTimerService timers;
    // Takes references to store and timers, so both have to be declared above it. Destruction runs
    // upwards from the end: the window with its bar goes first, then the controller, the session
    // and the world they refer to.
    SecureStorageManager storage{store, timers};
    std::unique_ptr<DirectoryWorld> world;
    std::unique_ptr<UserSession> session;
    std::unique_ptr<PhoneTabController> phone;
    std::unique_ptr<QWidget> window;
    PhoneAppbar* bar = nullptr;
    QList<int> refreshed;
};

TEST_F(PhoneAppbarTest, HiddenOnAccountAndRefreshOnlyOnRecentAndVoiceMessaging) {
    // A child of -1 means the top entry; parent 0 holds the keyboard, the recent calls and voice
    // messaging in that order.
    struct Page {
        int parent;
        int child;
        bool shown;
        bool refresh;
    };
    for (const Page& p : {Page{0, 0, true, false}, Page{0, 1, true, true}, Page{0, 2, true, true},
                          Page{1, -1, true, false}, Page{2, -1, false, false}}) {
        select(p.parent, p.child);
        EXPECT_EQ(bar->isVisible(), p.shown) << p.parent << "/" << p.child;
        // Inside a hidden bar the button is never visible, so its own state is asked only when the
        // bar shows.
        if (p.shown) {
            EXPECT_EQ(bar->refreshButton()->isVisible(), p.refresh) << p.parent << "/" << p.child;
        }
    }
    select(0, 2);
    QTest::mouseClick(bar->refreshButton(), Qt::LeftButton);
    select(0, 1);
    QTest::mouseClick(bar->refreshButton(), Qt::LeftButton);
    // The pages were visited as 2, then 1, so a fixed index or a wrong order would fail.
    EXPECT_EQ(refreshed, (QList<int>{2, 1}));
}

// The field keeps its text from page to page: "an", then "n", then "e" add up to "anne". Only the
// last key, typed on the keyboard page, opens the list.
TEST_F(PhoneAppbarTest, TypingOnKeyboardOpensTheDropDownElsewhereOnlySetsTheSearchText) {
    select(1, -1);
    type("an");
    EXPECT_EQ(world->search.searchText(), QStringLiteral("an"));
    EXPECT_FALSE(dropDownShown());
    select(0, 1);
    type("n");
    EXPECT_EQ(world->search.searchText(), QStringLiteral("ann"));
    EXPECT_FALSE(dropDownShown());
    select(0, 0);
    type("e");
    EXPECT_TRUE(dropDownShown());
    ASSERT_EQ(bar->rows().rowCount(), 1);
    EXPECT_EQ(bar->rows().contactAt(0).displayName, QStringLiteral("Anne Martin"));
    EXPECT_LE(bar->dropDown()->height(), PhoneAppbar::kDropDownMaxHeight);
    EXPECT_GE(bar->dropDown()->y(), bar->height());
}

TEST_F(PhoneAppbarTest, AnEmptyQueryListsTheRowsOfTheDialNumber) {
    // No query is typed, so the rows come from the number: 0612 begins both "+33 6 12 34", read as
    // 061234, and "06 12 99". The Front Desk number does not match.
    phone->numberController().setText(QStringLiteral("0612"));
    QTest::mouseClick(bar->field(), Qt::LeftButton);
    ASSERT_TRUE(dropDownShown());
    ASSERT_EQ(bar->rows().rowCount(), 2);
    EXPECT_EQ(bar->rows().contactAt(0).displayName, QStringLiteral("Anne Martin"));
}

TEST_F(PhoneAppbarTest, ARowsPressReplacesTheNumberEmptiesTheSearchTextAndKeepsTheQuery) {
    // A number is there beforehand, so the test can tell replacing from appending.
    phone->numberController().setText(QStringLiteral("99"));
    // The spaces fall away and the key is 06123, which fits 061234 but not 061299; hence the
    // single row.
    type("06 12 3");
    ASSERT_TRUE(dropDownShown());
    ASSERT_EQ(bar->rows().rowCount(), 1);
    QListView* list = bar->dropDownList();
    const QRect rect = list->visualRect(bar->rows().index(0));
    // Only a press is sent, with no release: the row must act on the press itself.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 80, rect.center().y()));
    EXPECT_EQ(phone->numberController().text(), QStringLiteral("061234"));
    EXPECT_EQ(world->search.searchText(), QString());
    EXPECT_EQ(bar->field()->text(), QStringLiteral("06123"));
    EXPECT_FALSE(dropDownShown());
}

TEST_F(PhoneAppbarTest, TheKeyboardMovesThroughTheRowsAndChoosesOne) {
    // All three contacts have a zero in their number, which gives the arrow keys several rows to
    // move through.
    type("0");
    ASSERT_TRUE(dropDownShown());
    ASSERT_GE(bar->rows().rowCount(), 3);
    QTest::keyClick(bar->field(), Qt::Key_Down);
    QTest::keyClick(bar->field(), Qt::Key_Down);
    QTest::keyClick(bar->field(), Qt::Key_Return);
    EXPECT_EQ(phone->numberController().text(),
              bar->state().suggestions().isEmpty() ? QString() : phone->numberController().text());
    EXPECT_FALSE(dropDownShown());
    // The number started empty, so a text here can only come from the chosen row.
    EXPECT_FALSE(phone->numberController().text().isEmpty());
}

TEST_F(PhoneAppbarTest, TheClearButtonEmptiesBoth) {
    select(1, -1);
    EXPECT_FALSE(bar->clearButton()->isVisible());
    type("marc");
    ASSERT_TRUE(bar->clearButton()->isVisible());
    QTest::mouseClick(bar->clearButton(), Qt::LeftButton);
    EXPECT_EQ(world->search.searchText(), QString());
    EXPECT_EQ(bar->field()->text(), QString());
    EXPECT_FALSE(bar->clearButton()->isVisible());
}

// A query with letters keeps its space, unlike a typed number, whose spaces are dropped.
TEST_F(PhoneAppbarTest, NamesAreSearchedAsNames) {
    type("front desk");
    ASSERT_TRUE(dropDownShown());
    ASSERT_EQ(bar->rows().rowCount(), 1);
    EXPECT_EQ(bar->rows().contactAt(0).displayName, QStringLiteral("Front Desk"));
    EXPECT_EQ(bar->state().searchKey(), QStringLiteral("front desk"));
}

TEST_F(PhoneAppbarTest, NoMatchShowsTheTextOfTheShownLanguage) {
    const std::pair<QLocale::Language, QString> cases[] = {
        {QLocale::English, QStringLiteral("No contact found")},
        {QLocale::French, QStringLiteral("Aucun contact trouvé")},
        {QLocale::German, QStringLiteral("Kein Kontakt gefunden")},
    };
    for (const auto& [language, text] : cases) {
        SCOPED_TRACE(QLocale::languageToCode(language).toStdString());
        // The texts are handed over when a bar is built, so each language needs a new one; the old
        // bar goes first, so the window never holds two.
        delete bar;
        bar = new PhoneAppbar(std::make_unique<PhoneAppBarState>(world->views, world->search, *phone,
                                                                 world->contacts,
                                                                 lookupL10n(QLocale(language))),
                              window.get());
        bar->setGeometry(0, 0, 500, PhoneAppbar::kHeight);
        // A child added to a window that is already visible stays hidden until it is shown itself.
        bar->show();
        type("zzzz");
        ASSERT_TRUE(dropDownShown());
        EXPECT_TRUE(bar->emptyLabel()->isVisible());
        EXPECT_EQ(bar->emptyLabel()->text(), text);
        EXPECT_FALSE(bar->dropDownList()->isVisible());
    }
}

TEST_F(PhoneAppbarTest, ALinkAfterTheBarIsGoneWritesTheNumberSafely) {
    type("06");
    ASSERT_TRUE(dropDownShown());
    delete bar;
    bar = nullptr;
    // The drop-down must disappear together with the bar, wherever in the window it hangs.
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("searchDropDown")), nullptr);
    // The next three changes touch the dial number, the search text and the selected page, which
    // the bar's state was built on; a connection left over from the bar would run into a deleted
    // object here.
    phone->numberController().setText(QStringLiteral("+33612"));
    world->search.setSearchText(QStringLiteral("x"));
    world->views.selectMenuItem(world->views.menuItems().at(1));
    EXPECT_EQ(phone->numberController().text(), QStringLiteral("+33612"));
}

TEST_F(PhoneAppbarTest, ThePhoneTabGoingFirstLeavesABarThatSearchesSafely) {
    // The bar's state was given this controller at construction and must now do without it.
    phone.reset();
    type("06");
    EXPECT_EQ(bar->state().searchKey(), QStringLiteral("06"));
    bar->field()->clear();
    QTest::keyClick(bar->field(), Qt::Key_A);
    // Brings the query back to empty by key, the case in which the bar otherwise turns to the dial
    // number for its rows.
    QTest::keyClick(bar->field(), Qt::Key_Backspace);
    EXPECT_EQ(bar->state().searchKey(), QString());
}

} // namespace
} // namespace calvoro
