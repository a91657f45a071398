/*
 * Compares pictures of the dial page, the contacts page and the search drop-down with stored
 * baselines, in several languages and two sizes. Each case builds the same directory and session,
 * stacks the search bar over the page in a plain window, brings the page into the wanted state and
 * grabs the window. The session's logo is stored before the page is built, and events are
 * processed before the grab so that pending layout and painting are done.
 */
#include "views/phone/phone_appbar.h"
#include "views/phone/phone_tab_body_view.h"
#include "views/phone/phone_tab_controller.h"
#include "views/phone/phone_tab_view.h"

#include "app/managers/storage/secure_storage_manager.h"
#include "app/models/session/user_session.h"
#include "app/ports/ports.h"
#include "support/directory_world.h"
#include "support/memory_secure_store.h"
#include "support/screenshot.h"
#include "views/contacts/contacts_list_model.h"
#include "views/contacts/contacts_view.h"
#include "views/contacts/contacts_view_state.h"
#include "views/kit/kit_theme.h"
#include "views/phone/phone_app_bar_state.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::DirectoryWorld;
using testing::makeContact;
using testing::waitUntil;

// The two dial cases differ only in the number: with 0612 the page lists matches, without a number
// it shows the logo.
enum class Screen { dialWithRows, dialEmpty, contacts, dropDown };

struct ShotCase {
    const char* name;
    Screen screen;
    QLocale::Language language;
    QSize size;
};

class PhoneScreens : public ::testing::TestWithParam<ShotCase> {
protected:
    static void SetUpTestSuite() { testing::prepareScreenshots(); }
    // Port names are registered for the whole process, so each case starts and ends with an empty
    // registry.
    void SetUp() override { PortRegistry::clear(); }
    void TearDown() override {
        // The widgets go before the registry is cleared and before the controller and the world
        // they use.
        window.reset();
        PortRegistry::clear();
    }

    testing::MemorySecureStore store;
    QtTimerService timers;
    SecureStorageManager storage{store, timers};
    std::unique_ptr<DirectoryWorld> world;
    std::unique_ptr<UserSession> session;
    std::unique_ptr<PhoneTabController> phone;
    std::unique_ptr<QWidget> window;
};

TEST_P(PhoneScreens, LookAsTheyShould) {
    const ShotCase& c = GetParam();
    world = std::make_unique<DirectoryWorld>(storage, QLocale(c.language));
    // The number 0612 fits Anne's "+33 6 12 34 56" and Bernard's "06 12 99 00". Bob's name
    // contains tags and an ampersand, so the pictures also fix how the lists draw such characters.
    world->setDirectory({
        makeContact({.displayName = "Anne Martin",
                     .phones = {"+33 6 12 34 56"},
                     .mobiles = {"07 11 22 33"},
                     .email = "anne@example.test",
                     .id = 1}),
        makeContact(
            {.displayName = "Bernard Petit", .mobiles = {"06 12 99 00"}, .numbersChanged = true, .id = 2}),
        makeContact({.displayName = "Chloé Durand", .phones = {"05 55 00 11"}, .synced = false}),
        makeContact(
            {.displayName = "<b>Bob</b> & co", .phones = {"01 40 00 00"}, .shortNumber = "1004", .id = 4}),
    });
    session = std::make_unique<UserSession>(storage);
    QFile logo(QStringLiteral(CALVORO_FIXTURES_DIR "/exchange/logo.png"));
    ASSERT_TRUE(logo.open(QIODevice::ReadOnly));
    auto setting = testing::probe(session->setLogoData(logo.readAll()));
    // Storing the logo finishes later, so the test waits; otherwise the page could be built
    // without it.
    ASSERT_TRUE(waitUntil([&] { return setting.done(); }));
    phone = std::make_unique<PhoneTabController>(PhoneTabController::Services{world->contacts, world->search,
                                                                              *session, world->texts, nullptr,
                                                                              &world->views},
                                                 world->recorder());
    window = std::make_unique<QWidget>();
    window->resize(c.size);
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new PhoneAppbar(std::make_unique<PhoneAppBarState>(world->views, world->search, *phone,
                                                                   world->contacts, world->texts),
                                window.get());
    column->addWidget(bar);
    if (c.screen == Screen::contacts) {
        // The menu is switched along with the widget, because the bar follows the selected entry
        // and not the page placed below it.
        world->views.selectMenuItem(world->views.menuItems().at(1));
        auto* contacts = new ContactsView(world->contacts, world->search, world->texts, window.get());
        column->addWidget(contacts, 1);
        window->show();
        // Opens the first row, so the shot has both an expanded entry and closed ones.
        contacts->state().model().setExpansion(0, true, 1);
    } else {
        column->addWidget(new PhoneTabView(*phone, window.get()), 1);
        window->show();
        if (c.screen == Screen::dialWithRows) phone->numberController().setText(QStringLiteral("0612"));
        if (c.screen == Screen::dropDown) {
            // The keys are typed after the window is shown, with the keyboard page still selected,
            // which is where typing opens the drop-down.
            bar->field()->setFocus();
            QTest::keyClicks(bar->field(), QStringLiteral("an"));
        }
    }
    QApplication::processEvents();
    // Takes the focus out of the text fields: a blinking caret would otherwise be in some pictures
    // and not in others. The second round of events then repaints the fields.
    window->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(testing::matchesBaseline(testing::grabWidget(*window), QString::fromLatin1(c.name)));
}

// The sizes have to agree with the ones written in the baselines' names below.
constexpr QSize kTall(500, 750);
constexpr QSize kSmall(400, 550);

// The name serves both as the test's suffix and as the baseline's name, so a renamed case looks
// for another picture.
INSTANTIATE_TEST_SUITE_P(
    Shots, PhoneScreens,
    ::testing::Values(ShotCase{"dial_rows_en_500x750", Screen::dialWithRows, QLocale::English, kTall},
                      ShotCase{"dial_logo_en_500x750", Screen::dialEmpty, QLocale::English, kTall},
                      ShotCase{"dial_rows_fr_500x750", Screen::dialWithRows, QLocale::French, kTall},
                      ShotCase{"dial_rows_fr_400x550", Screen::dialWithRows, QLocale::French, kSmall},
                      ShotCase{"dial_logo_de_400x550", Screen::dialEmpty, QLocale::German, kSmall},
                      ShotCase{"contacts_en_500x750", Screen::contacts, QLocale::English, kTall},
                      ShotCase{"contacts_de_400x550", Screen::contacts, QLocale::German, kSmall},
                      ShotCase{"search_dropdown_en_500x750", Screen::dropDown, QLocale::English, kTall},
                      ShotCase{"search_dropdown_fr_400x550", Screen::dropDown, QLocale::French, kSmall}),
    [](const ::testing::TestParamInfo<ShotCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace calvoro
