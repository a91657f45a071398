/*
 * Checks the menu model of the home screen: a tree of three top entries, the first with three
 * children, whose items the fixture and the manager share by pointer. The tests can therefore call
 * the manager and read flags and badges straight from the items. A selection updates the flags,
 * the selected item and a pair of parent and child indexes, while badges find their entry by
 * title. The last test runs the start-up itself against a scoped service registry.
 */
#include "app/binding/binding_global.h"
#include "app/config/deployment_settings.h"
#include "app/i18n/l10n.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/managers/views/views_manager.h"
#include "app/service_registry.h"
#include "app/theme/responsive_utils.h"

#include "support/memory_secure_store.h"
#include "support/recording_ui_bridge.h"
#include "support/task_probe.h"
#include "support/wait_until.h"

#include "base/random.h"
#include "base/timer_service.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace calvoro;
using namespace Qt::StringLiterals;

namespace {

// The home screen's menu as it builds it: French titles, then Keyboard selected.
class ViewsManagerTest : public ::testing::Test {
protected:
    // The positions must match the order in which buildHomeMenu adds the entries. Setting the list
    // already selects the first top entry; the last line then moves the selection to its first
    // child, so each test begins at indexes 0 and 0.
    void SetUp() override {
        manager.setMenuItemsList(buildHomeMenu(lookupL10n(QLocale(QLocale::French))));
        phone = manager.menuItems().at(0);
        keyboard = phone->children.at(0);
        recent = phone->children.at(1);
        voicemail = phone->children.at(2);
        contacts = manager.menuItems().at(1);
        account = manager.menuItems().at(2);
        manager.selectMenuItem(keyboard);
    }

    ViewsManager manager;
    // Shared ownership keeps these entries alive after cleanUp has emptied the manager's list, so
    // their flags can still be checked.
    CustomMenuItemPtr phone, keyboard, recent, voicemail, contacts, account;
};

TEST_F(ViewsManagerTest, MenuIsBuiltFromTheFrenchTexts) {
    ASSERT_EQ(manager.menuItems().size(), 3u);
    EXPECT_EQ(phone->title, u"Téléphone"_s);
    EXPECT_EQ(keyboard->title, u"Clavier"_s);
    EXPECT_EQ(recent->title, u"Récent"_s);
    EXPECT_EQ(voicemail->title, u"Messagerie vocale"_s);
    EXPECT_EQ(contacts->title, u"Contacts"_s);
    EXPECT_EQ(account->title, u"Compte"_s);
    // The link to the parent is weak, so parent and child do not keep each other alive. A top
    // entry has none.
    EXPECT_EQ(keyboard->parent.lock(), phone);
    EXPECT_TRUE(contacts->parent.expired());
    EXPECT_EQ(voicemail->icon, SVGIcon::recording_tape_bubble_circle);
}

TEST_F(ViewsManagerTest, SettingTheListSelectsItsFirstEntryWithoutFlags) {
    ViewsManager fresh;
    QSignalSpy spy(&fresh, &ViewsManager::changed);
    auto items = buildHomeMenu(lookupL10n(QLocale(QLocale::English)));
    items[1]->isSelected = false;
    fresh.setMenuItemsList(items);
    EXPECT_EQ(fresh.selectedItem(), items[0]);
    EXPECT_FALSE(items[1]->isSelected);
    EXPECT_EQ(fresh.parentIndex(), 0);
    // The child index is 0 although the selected item is the top entry itself. Choosing contacts,
    // a top entry, through selectMenuItem gives -1 instead.
    EXPECT_EQ(fresh.childIndex(), 0);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(ViewsManagerTest, SelectingRecentAfterKeyboard) {
    QSignalSpy spy(&manager, &ViewsManager::changed);
    manager.selectMenuItem(recent);
    EXPECT_TRUE(recent->isSelected);
    EXPECT_TRUE(phone->isSelected);
    EXPECT_FALSE(keyboard->isSelected);
    EXPECT_EQ(manager.selectedItem(), recent);
    EXPECT_EQ(manager.parentIndex(), 0);
    EXPECT_EQ(manager.childIndex(), 1);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(ViewsManagerTest, SelectingContactsAfterRecentLeavesRecentsOwnFlag) {
    manager.selectMenuItem(recent);
    manager.selectMenuItem(contacts);
    EXPECT_TRUE(contacts->isSelected);
    EXPECT_FALSE(phone->isSelected);
    EXPECT_TRUE(recent->isSelected); // a child's flag goes only when a sibling is selected
    EXPECT_EQ(manager.parentIndex(), 1);
    EXPECT_EQ(manager.childIndex(), -1);

    // Selecting a sibling of recent at last clears the flag left over above, and contacts loses
    // its own because the selection moves back under phone.
    manager.selectMenuItem(voicemail);
    EXPECT_FALSE(recent->isSelected);
    EXPECT_TRUE(voicemail->isSelected);
    EXPECT_FALSE(contacts->isSelected);
    EXPECT_EQ(manager.childIndex(), 2);
}

TEST_F(ViewsManagerTest, BadgeOnTheVoiceMessagingTitle) {
    QSignalSpy spy(&manager, &ViewsManager::changed);
    manager.handlePastilleFromItemTitle(u"Messagerie vocale"_s, true);
    EXPECT_TRUE(voicemail->pastille);
    EXPECT_FALSE(phone->pastille);
    EXPECT_EQ(spy.count(), 1);
    manager.handlePastilleFromItemTitle(u"Messagerie vocale"_s, false);
    EXPECT_FALSE(voicemail->pastille);
}

TEST_F(ViewsManagerTest, BadgeTitleThatMatchesNothingChangesNothingButNotifies) {
    QSignalSpy spy(&manager, &ViewsManager::changed);
    // The English title is not the menu's: the menu is French in every language.
    manager.handlePastilleFromItemTitle(u"Voice Messaging"_s, true);
    for (const CustomMenuItemPtr& top : manager.menuItems()) {
        EXPECT_FALSE(top->pastille);
        for (const CustomMenuItemPtr& child : top->children)
            EXPECT_FALSE(child->pastille);
    }
    EXPECT_EQ(manager.selectedItem(), keyboard);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(ViewsManagerTest, BadgeOnATopEntryStopsTheWalk) {
    // Two top entries share a title: only the first gets the badge.
    auto twin = CustomMenuItem::create(SVGIcon::user, u"Compte"_s);
    // The list is copied but its pointers lead to the same items, so account is still the entry
    // the manager marks.
    auto items = manager.menuItems();
    items.push_back(twin);
    manager.setMenuItemsList(items);
    manager.handlePastilleFromItemTitle(u"Compte"_s, true);
    EXPECT_TRUE(account->pastille);
    EXPECT_FALSE(twin->pastille);
}

TEST_F(ViewsManagerTest, CleanUpThenSelectingAFormerEntrySetsOnlyTheSelection) {
    manager.selectMenuItem(recent);
    QSignalSpy spy(&manager, &ViewsManager::changed);
    manager.cleanUp();
    EXPECT_TRUE(manager.menuItems().empty());
    EXPECT_EQ(manager.selectedItem(), nullptr);
    // cleanUp drops the list and the selected item but keeps the indexes of the last selection,
    // here recent at 0 and 1. They must not be used to look into the emptied list.
    EXPECT_EQ(manager.parentIndex(), 0);
    EXPECT_EQ(manager.childIndex(), 1);

    contacts->isSelected = false;
    manager.selectMenuItem(contacts);
    EXPECT_EQ(manager.selectedItem(), contacts);
    EXPECT_FALSE(contacts->isSelected);
    EXPECT_TRUE(recent->isSelected); // the emptied menu's flags are not touched
    EXPECT_EQ(manager.parentIndex(), 0);
    EXPECT_EQ(manager.childIndex(), 1);
    // One signal comes from cleanUp and one from the selection, which notifies even though
    // contacts is no longer in the list.
    EXPECT_EQ(spy.count(), 2);
}

TEST(CustomMenuItem, AnEmptyTitleComesFromTheIconInTheGivenLanguage) {
    const L10n& de = lookupL10n(QLocale(QLocale::German));
    EXPECT_EQ(CustomMenuItem::create(SVGIcon::phone, de)->title, u"Phone"_s);
    EXPECT_EQ(CustomMenuItem::create(SVGIcon::contact_phonebook, de)->title, u"Kontakte"_s);
    EXPECT_EQ(CustomMenuItem::create(SVGIcon::fastforward_clock, de)->title, u"Zuletzt"_s);
    EXPECT_EQ(CustomMenuItem::create(SVGIcon::recording_tape_bubble_circle, de)->title, u"Voice Messaging"_s);
    EXPECT_EQ(CustomMenuItem::create(SVGIcon::user_circle_single, de)->title, u"Konto"_s);
    // An icon without a title of its own gives an empty title, not an error.
    EXPECT_TRUE(CustomMenuItem::create(SVGIcon::cog, de)->title.isEmpty());
}

// The start-up registers the layout helpers first and the menu manager fourth, empty.
TEST(ViewsManagerSlot, StartUpRegistersTheMenuManagerAndTheLayoutHelpers) {
    QTemporaryDir config;
    // A default QProcessEnvironment is empty, so the settings are loaded from just the entries
    // inserted here, with none of the machine's own variables among them.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    environment.insert(QStringLiteral("CALVORO_APPLICATION_TOKEN"), createRandomToken(32));
    environment.insert(QStringLiteral("CALVORO_CREDENTIAL_KEY"), createRandomToken(24));
    // Names under the reserved top-level domain "invalid" do not resolve, so no request can reach
    // a real server.
    environment.insert(QStringLiteral("CALVORO_PROVISIONING_URL"),
                       QStringLiteral("https://provisioning.invalid"));
    environment.insert(QStringLiteral("CALVORO_WEBSITE_URL"), QStringLiteral("https://www.invalid"));
    const DeploymentSettings settings = DeploymentSettings::load(environment);
    calvoro::testing::MemorySecureStore store;
    QtTimerService timers;
    SecureStorageManager storage(store, timers);
    calvoro::testing::RecordingUiBridge ui;

    // Declared after the objects handed to bindingGlobal, so it is destroyed before them. While it
    // lives, ServiceRegistry::instance() finds what was registered through it.
    ScopedServiceRegistry scope;
    calvoro::testing::TaskProbe<> start(bindingGlobal(scope.registry(), {storage, timers, ui, settings}));
    ASSERT_TRUE(calvoro::testing::waitUntil([&] { return start.done(); }));
    ASSERT_FALSE(start.failed());

    EXPECT_TRUE(ServiceRegistry::instance().contains<ResponsiveUtils>());
    ViewsManager& views = ServiceRegistry::instance().get<ViewsManager>();
    EXPECT_TRUE(views.menuItems().empty());
    EXPECT_EQ(views.selectedItem(), nullptr);
}

} // namespace
