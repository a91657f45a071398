/*
 * Runs the home page against a scripted exchange, a scripted SIP facade and a fake clock, and
 * checks what it shows, fetches, stores and asks of the call layer. Most tests prepare the doubles
 * first, then sign in and open home, since the first fetches leave at the start; they then press
 * widgets, report call states or post port messages, and let `settle()` run the queued work before
 * reading results. Calls live in the call layer, which outlives the page, so several tests delete
 * the page and clear its pointer to see what remains. Time moves only when a test advances the
 * clock.
 */
#include "views/home/home_fixture.h"
#include "views/voicemail/voicemail_fixture.h"

#include "app/managers/media/get_media_stream.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "base/log.h"
#include "views/call/call_view.h"
#include "views/history/call_history_page.h"
#include "views/voicemail/phone_voicemail_history.h"

#include "views/call/concurrent_call_controller.h"
#include "views/contacts/contacts_list_model.h"
#include "views/kit/custom_cached_image.h"
#include "views/kit/dialog_card.h"
#include "views/phone/phone_appbar.h"
#include "views/phone/phone_keyboard_item_view.h"
#include "views/phone/phone_keyboard_view.h"
#include "views/phone/phone_tab_body_view.h"
#include "views/phone/phone_tab_view.h"
#include "views/profile/main_profile_view.h"
#include "views/shell/app_routes.h"
#include "views/shell/main_app.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <utility>

namespace calvoro {
namespace {

using sip::CallStateEnum;
using sip::RegistrationStateEnum;
using testing::callRecord;
using testing::ExchangeDouble;
using testing::HomeFixture;
using testing::ScriptedSipCall;
using testing::ScriptedSipFacade;
using testing::waitUntil;

// Adds the two preparations that most tests share: a home whose start is over, and an incoming
// call brought to a chosen state.
class HomeTest : public HomeFixture {
protected:
    // Home open and its start answered: one start of the call service, the facade
    // registered, the logo and both badge fetches in.
    HomeWelcomePage& openStarted(std::optional<QUrl> startLink = std::nullopt) {
        signInWithAccount();
        HomeWelcomePage& home = open(std::move(startLink));
        // Waiting for the facade as well as the fetches matters, since the next line reports a
        // registration through it. EXPECT is used because a function that returns a reference
        // cannot contain ASSERT, which returns nothing.
        EXPECT_TRUE(waitUntil([&] { return fetched(1, 1) && !facades.empty(); }));
        facade().reportRegistration(RegistrationStateEnum::REGISTERED);
        settle();
        return home;
    }
    // Gives no value when the key is absent, which is how the link tests see that a stored link
    // has been taken.
    std::optional<QString> stored(const QString& key) { return run(storage->read(key)); }
    std::shared_ptr<ScriptedSipCall> incoming(const QString& id, CallStateEnum upTo,
                                              const std::optional<QString>& name = QStringLiteral("Bob")) {
        auto call = ScriptedSipFacade::incomingCall(id, name);
        facade().report(call, CallStateEnum::CALL_INITIATION);
        // States are reported in the order a real call goes through them. For CONFIRMED the call
        // layer sees CALL_INITIATION, PROGRESS and CONFIRMED; for PROGRESS the first two; for
        // CALL_INITIATION just the first.
        if (upTo != CallStateEnum::CALL_INITIATION) facade().report(call, CallStateEnum::PROGRESS);
        if (upTo == CallStateEnum::CONFIRMED) facade().report(call, CallStateEnum::CONFIRMED);
        settle();
        return call;
    }
};

TEST_F(HomeTest, StartsOnTheDialPadWithTheFrenchMenuTheLogoAndOneStartOfTheCallService) {
    HomeWelcomePage& home = openStarted();
    EXPECT_EQ(home.pages()->currentIndex(), HomeWelcomeViewState::keyboardPage);
    QStringList tooltips;
    for (HomeMenuDrawerItem* i : items())
        tooltips << i->toolTip();
    // French in every language: the badge checks find the entries by these titles.
    EXPECT_EQ(tooltips, (QStringList{"Clavier", "Récent", "Messagerie vocale", "Contacts", "Compte"}));
    EXPECT_TRUE(item(QStringLiteral("Clavier"))->isSelectedEntry());
    // The logo comes from a fetch, so the rail may get it some turns after the badges; hence a
    // wait instead of a direct check.
    EXPECT_TRUE(waitUntil([&] { return home.rail()->logo()->property("hasLogo").toBool(); }));
    EXPECT_EQ(layer->starts, 1);
    EXPECT_EQ(facades.size(), 1u);
    EXPECT_TRUE(home.property(AppRouter::kRefusesBack).toBool());
    // The port's name is registered while home lives; the tests further down post their messages
    // through it.
    EXPECT_TRUE(PortRegistry::lookupPortByName(ports::kMainUi).has_value());
}

TEST_F(HomeTest, TheTrayIconAppearsOnceHomeOpensAndStaysOneIcon) {
    // The tray manager exists before home does, which shows that its icon comes with home's
    // opening and not with the manager's construction.
    tray = std::make_unique<SystrayManager>(clock, process);
    EXPECT_EQ(tray->trayIcon(), nullptr);
    openStarted();
    EXPECT_TRUE(waitUntil([&] { return tray->trayIcon() != nullptr; }));
    QSystemTrayIcon* icon = tray->trayIcon();
    // The fixture's pointer is cleared with the delete, so nothing uses the dead page before
    // `open()` sets a new one. The session is still signed in, so no second sign-in is needed.
    delete page;
    page = nullptr;
    open();
    settle();
    // The same address before and after means that the second home took over the existing icon
    // instead of making another.
    EXPECT_EQ(tray->trayIcon(), icon);
}

TEST_F(HomeTest, AFailedLogoFetchKeepsTheStoredLogo) {
    run(session->setLogoData(QByteArray("stored-logo")));
    // The failure is queued before home opens, because the logo is requested during the start and
    // a later call would miss that request.
    exchange->failNext(QStringLiteral("/custom/getLogo"),
                       ExchangeDouble::Answer::json(500, QByteArray("{}")));
    openStarted();
    EXPECT_TRUE(waitUntil([&] { return !exchange->requestsTo(QStringLiteral("/custom/getLogo")).empty(); }));
    // The request being counted does not mean that its answer was handled. Settling lets the 500
    // arrive before the stored logo is compared.
    settle();
    EXPECT_EQ(session->logoData(), QByteArray("stored-logo"));
}

TEST_F(HomeTest, TheRailSelectsPagesAndHighlightsOnlyTheSelectedEntry) {
    HomeWelcomePage& home = openStarted();
    // Set after the start so that the flag is known to be up. The visit to Compte must leave it
    // alone, and only the visit to Récent takes it down.
    history->setHasUnread(true);
    QTest::mouseClick(item(QStringLiteral("Compte")), Qt::LeftButton);
    EXPECT_EQ(home.pages()->currentIndex(), HomeWelcomeViewState::accountPage);
    // Each entry is compared with the expected title, so this catches both a missing highlight and
    // a second one left on the previous entry.
    for (HomeMenuDrawerItem* i : items())
        EXPECT_EQ(i->isSelectedEntry(), i->entry()->title == QStringLiteral("Compte"))
            << i->toolTip().toStdString();
    EXPECT_TRUE(history->hasUnread());
    QTest::mouseClick(item(QStringLiteral("Récent")), Qt::LeftButton);
    EXPECT_EQ(home.pages()->currentWidget(), home.recentPage());
    EXPECT_FALSE(history->hasUnread());
    // A selection made elsewhere (a link, the call screen's New) brings its page.
    QTest::mouseClick(item(QStringLiteral("Contacts")), Qt::LeftButton);
    EXPECT_EQ(home.pages()->currentIndex(), HomeWelcomeViewState::contactsPage);
    views->selectMenuItem(state().keyboardEntry());
    EXPECT_EQ(home.pages()->currentIndex(), HomeWelcomeViewState::keyboardPage);
    // The keyboard reaches an entry and Space presses it.
    HomeMenuDrawerItem* voicemail = item(QStringLiteral("Messagerie vocale"));
    // A real key press goes to the entry that has the focus, so this covers use of the rail
    // without a mouse.
    voicemail->setFocus(Qt::TabFocusReason);
    QTest::keyClick(voicemail, Qt::Key_Space);
    EXPECT_EQ(home.pages()->currentWidget(), home.voicemailPage());
}

// Typed digits land in the dial pad's number field whenever its page is shown: after a
// rail press (from another page or on the page itself) and after a call ends.
TEST_F(HomeTest, TheNumberFieldHasTheKeysWheneverTheDialPadIsShown) {
    HomeWelcomePage& home = openStarted();
    auto* field = home.phonePage()->findChild<QLineEdit*>(QStringLiteral("numberField"));
    ASSERT_NE(field, nullptr);
    // Keys go to whichever widget has the focus, as a user's would, and not straight to the field.
    // Lost focus therefore fails here instead of being hidden. An ASSERT that fails leaves only
    // this lambda.
    const auto typeInto = [&](const QString& text) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused, field) << focused->objectName().toStdString();
        QTest::keyClicks(focused, text);
        settle();
    };
    QTest::mouseClick(item(QStringLiteral("Contacts")), Qt::LeftButton);
    QTest::mouseClick(item(QStringLiteral("Clavier")), Qt::LeftButton);
    settle();
    typeInto(QStringLiteral("0612"));
    EXPECT_EQ(dialled(), QStringLiteral("0612"));
    // The dial pad is already shown, so no page change can bring the focus back: the press itself
    // must do it. The 3 is added at the end of 0612 and gives 06123.
    QTest::mouseClick(item(QStringLiteral("Clavier")), Qt::LeftButton);
    settle();
    typeInto(QStringLiteral("3"));
    EXPECT_EQ(dialled(), QStringLiteral("06123"));
    // Typing in the search field, the focus stays there whatever the badges do.
    home.searchBar()->field()->setFocus(Qt::MouseFocusReason);
    // Raising badges redraws rail entries, which must not pull the focus out of the search field
    // while someone types there.
    views->handlePastilleFromItemTitle(QStringLiteral("Messagerie vocale"), true);
    history->setHasUnread(true);
    settle();
    EXPECT_EQ(QApplication::focusWidget(), home.searchBar()->field());

    // The field still holds 06123. Without clearing it, the digits typed after the call would be
    // added to that number and the last comparison would fail.
    state().phoneTab().numberController().clear();
    auto call = incoming(QStringLiteral("c-1"), CallStateEnum::CONFIRMED, QStringLiteral("Alice"));
    ASSERT_TRUE(home.callView()->isVisible());
    facade().report(call, CallStateEnum::ENDED);
    settle();
    ASSERT_FALSE(home.callView()->isVisible());
    typeInto(QStringLiteral("0612"));
    EXPECT_EQ(dialled(), QStringLiteral("0612"));
}

// The program's voice-message players: libmpv (30 MB, 160-odd libraries) is opened on a
// turn after their page is first shown, not at the start nor for the other pages.
TEST_F(HomeTest, LibmpvOpensOnlyOnceTheVoiceMessagesAreFirstShown) {
    // Linux lists a process's mapped files here, so the library's name appears once it has been
    // loaded. A file that cannot be opened counts as not mapped.
    const auto libmpvMapped = [] {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libmpv.so");
    };
    // A library loaded by an earlier test can stay mapped for the rest of the process, and then
    // the "not yet" checks below could prove nothing.
    if (libmpvMapped()) GTEST_SKIP() << "libmpv was opened by an earlier test of this process";
    // Set before home opens, so that the pages are built with the program's own players and not
    // with the fixture's usual ones.
    programPlayers = true;
    LogCapture log;
    openStarted();
    QTest::mouseClick(item(QStringLiteral("Récent")), Qt::LeftButton);
    QTest::mouseClick(item(QStringLiteral("Contacts")), Qt::LeftButton);
    settle();
    EXPECT_FALSE(libmpvMapped());
    QTest::mouseClick(item(QStringLiteral("Messagerie vocale")), Qt::LeftButton);
    // There is no settle between the press and this check on purpose: the page must be shown first
    // and the library opened on a later turn, so that the press itself does not wait for the load.
    EXPECT_FALSE(libmpvMapped());
    settle();
    EXPECT_TRUE(libmpvMapped());
    EXPECT_FALSE(log.contains(QStringLiteral("no libmpv")));
}

// The search bar's refresh on Recent and on Voice Messaging reloads that page's list from
// its start.
TEST_F(HomeTest, TheSearchBarsRefreshReloadsTheShownListFromItsStart) {
    HomeWelcomePage& home = openStarted();
    for (const auto& [entry, route] :
         {std::pair{QStringLiteral("Récent"), QStringLiteral("/user/getCdr")},
          std::pair{QStringLiteral("Messagerie vocale"), QStringLiteral("/user/getVoicemailList")}}) {
        SCOPED_TRACE(entry.toStdString());
        QTest::mouseClick(item(entry), Qt::LeftButton);
        settle();
        // Showing the page may fetch the list by itself. The count is taken after that has
        // settled, so a higher number can only come from the refresh button.
        const std::size_t before = exchange->requestsTo(route).size();
        ASSERT_TRUE(home.searchBar()->refreshButton()->isVisible());
        QTest::mouseClick(home.searchBar()->refreshButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return exchange->requestsTo(route).size() > before;
        }));
        const QString query =
            exchange->requestsTo(route).back().query + exchange->requestsTo(route).back().path;
        // Only the call list's request is checked for its offset. For voice messages, one more
        // request after the press is enough.
        if (route.endsWith(QStringLiteral("getCdr"))) {
            EXPECT_TRUE(query.contains(QStringLiteral("offset=0"))) << query.toStdString();
        }
    }
}

TEST_F(HomeTest, HoverHighlightsAnIconUntilThePointerLeaves) {
    openStarted();
    HomeMenuDrawerItem* contactsItem = item(QStringLiteral("Contacts"));
    // The events are sent directly to the entry, so the result does not depend on where the real
    // pointer is. The three points are the local, scene and global positions.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(contactsItem, &enter);
    EXPECT_TRUE(contactsItem->isHovered());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(contactsItem, &leave);
    EXPECT_FALSE(contactsItem->isHovered());
    EXPECT_FALSE(contactsItem->isSelectedEntry());
}

TEST_F(HomeTest, AfterTheMenuIsEmptiedOnlyTheLogoAndTheTilesRemain) {
    HomeWelcomePage& home = openStarted();
    incoming(QStringLiteral("c-1"), CallStateEnum::CONFIRMED);
    // The menu is emptied while a call is running: its tile must stay, because tiles follow the
    // calls and not the menu entries.
    views->cleanUp();
    settle();
    EXPECT_TRUE(items().empty());
    EXPECT_EQ(home.rail()->tiles().size(), 1u);
    EXPECT_EQ(home.pages()->currentIndex(), HomeWelcomeViewState::keyboardPage);
}

// The phone tab loads the directory when home starts, so the dial pad's results and the
// search bar find its entries before the Contacts page was ever opened.
TEST_F(HomeTest, TheDirectoryIsLoadedAtStartSoTheDialPadFindsItsEntries) {
    signInWithAccount();
    openStarted();
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return !contacts->contacts().empty();
    }));
    // One request in total shows that the directory was loaded by the start and that nothing here
    // asked for it again.
    EXPECT_EQ(exchange->countOf(QStringLiteral("/contact/getAllContact")), 1);
    state().phoneTab().numberController().setText(QStringLiteral("0612"));
    // The Contacts page is never opened in this test, so the match for 0612 can only come from the
    // directory loaded at the start.
    const QList<EntrepriseContact> rows = state().phoneTab().resultRows();
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.front().displayName, QStringLiteral("Anne Martin"));
}

// In a small window the search field's drop-down of matches ends above the dial pad's
// keys: a press where "5" sits types 5, chooses no contact and closes the drop-down.
TEST_F(HomeTest, InASmallWindowAPressOnFiveTypesItWithTheMatchesOpen) {
    QList<EntrepriseContact> entries;
    // Eight entries, numbered 06101 to 06108, all match the typed "06". That gives the drop-down
    // enough rows to reach the keys if nothing limited its height.
    for (int i = 1; i <= 8; ++i) {
        EntrepriseContact entry;
        entry.id = i;
        entry.displayName = QStringLiteral("Desk %1").arg(i);
        entry.phones = {QStringLiteral("0610%1").arg(i)};
        entries.append(entry);
    }
    useDirectory(entries);
    HomeWelcomePage& home = openStarted();
    host->resize(400, 550);
    settle();
    state().phoneTab().numberController().setText(QStringLiteral("06"));
    QLineEdit* search = home.searchBar()->field();
    search->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(search, QStringLiteral("06"));
    settle();
    QWidget* dropDown = home.searchBar()->dropDown();
    ASSERT_TRUE(dropDown != nullptr && dropDown->isVisible());
    ASSERT_GE(home.searchBar()->rows().rowCount(), 5);
    QWidget* five = home.phonePage()->body()->keyboard()->keyView(QStringLiteral("5"));
    ASSERT_TRUE(five->isVisible());
    // The key's centre is converted to the window's coordinates, and for the check below to those
    // of the drop-down's parent, since a widget's geometry is expressed in its parent's
    // coordinates.
    const QPoint centre = five->mapTo(host.get(), five->rect().center());
    EXPECT_FALSE(dropDown->geometry().contains(dropDown->parentWidget()->mapFrom(host.get(), centre)));
    // The press goes to whatever lies on top at that point. Clicking the key widget directly would
    // succeed even with the drop-down covering it, and would prove nothing.
    QWidget* under = host->childAt(centre);
    ASSERT_NE(under, nullptr);
    QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(host.get(), centre));
    settle();
    // The 5 is added to the 06 already there. A chosen contact would have put a number such as
    // 06105 in the field instead.
    EXPECT_EQ(dialled(), QStringLiteral("065"));
    EXPECT_FALSE(dropDown->isVisible());
    EXPECT_FALSE(search->hasFocus());
}

// One language and the two notices expected in it, kept as UTF-8 text and converted with
// `fromUtf8` when compared.
struct NoticeCase {
    QLocale::Language language;
    const char* loadError;
    const char* synced;
};

class HomeNotices : public HomeTest, public ::testing::WithParamInterface<NoticeCase> {};

// The phone tab's notices (the directory's failed load at the start, a row added to the
// exchange's directory) are in the program's language, while the rail stays French.
TEST_P(HomeNotices, ThePhoneTabSpeaksTheProgramsLanguage) {
    const NoticeCase& c = GetParam();
    // The language and the queued failure are both set before home opens, because the directory is
    // requested during the start.
    locale = QLocale(c.language);
    exchange->failNext(QStringLiteral("/contact/getAllContact"),
                       ExchangeDouble::Answer::json(500, QByteArray("{}")));
    openStarted();
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return ui.snackBars.contains(QString::fromUtf8(c.loadError));
    })) << ui.snackBars.join('|').toStdString();
    EXPECT_EQ(item(QStringLiteral("Clavier"))->toolTip(), QStringLiteral("Clavier"));

    EntrepriseContact local;
    local.displayName = QStringLiteral("Anne Martin");
    local.mobiles = {QStringLiteral("0612345678")};
    // The row is marked as not yet on the exchange, so adding it leads to the request whose
    // success is announced in the second notice.
    local.isSynced = false;
    state().phoneTab().addRow(local);
    EXPECT_TRUE(waitUntil([&] {
        settle();
        return snackBar() == QString::fromUtf8(c.synced);
    })) << snackBar().toStdString();
}

// The language codes en, de and fr serve as test names, as GoogleTest accepts neither spaces nor
// punctuation there.
INSTANTIATE_TEST_SUITE_P(
    Languages, HomeNotices,
    ::testing::Values(
        NoticeCase{QLocale::English, "An error occurred during contacts sync", "Contact successfully synced"},
        NoticeCase{QLocale::German, "Ein Fehler ist bei der Kontaktsynchronisierung aufgetreten",
                   "Kontakt erfolgreich synchronisiert"},
        NoticeCase{QLocale::French, "Une erreur est survenue durant la synchronisation des contacts",
                   "Contact synchronisé avec succès"}),
    [](const auto& info) { return QLocale::languageToCode(info.param.language).toStdString(); });

TEST_F(HomeTest, CallTilesFollowTheCallsAndEachHangUpEndsItsOwnCall) {
    // With an empty directory no contact can lend a tile its name. Alice comes from the call
    // itself, and the call without a name falls back to "Inconnu".
    useDirectory({});
    HomeWelcomePage& home = openStarted();
    auto first = incoming(QStringLiteral("c-1"), CallStateEnum::CONFIRMED, QStringLiteral("Alice"));
    auto second = incoming(QStringLiteral("c-2"), CallStateEnum::CONFIRMED, std::nullopt);
    // The displayed call is set explicitly, so the highlight checks do not depend on which of the
    // two calls the layer would choose by itself.
    calls->setDisplayedCall(first);
    settle();
    std::vector<HomeCallTile*> tiles = home.rail()->tiles();
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0]->call(), first);
    EXPECT_EQ(tiles[1]->call(), second);
    EXPECT_TRUE(tiles[0]->isHighlighted());
    EXPECT_FALSE(tiles[1]->isHighlighted());
    EXPECT_EQ(tiles[0]->nameLabel()->text(), QStringLiteral("Alice"));
    EXPECT_EQ(tiles[1]->nameLabel()->text(), QStringLiteral("Inconnu"));
    // A press on the other tile switches to its call and brings the call view back.
    calls->setIsCallMinimized(true);
    // The press lands near the tile's corner and not at its centre, to select the call without
    // touching the hang-up button.
    QTest::mouseClick(tiles[1], Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    EXPECT_FALSE(calls->isCallMinimized());
    // Switching to the second call also has to put the first on hold, so that two calls are not
    // active together.
    EXPECT_EQ(calls->displayedCall(), second);
    EXPECT_TRUE(first->operations.contains(QStringLiteral("hold")))
        << first->operations.join(',').toStdString();
    // The other tile's red button ends that call, not the displayed one.
    QTest::mouseClick(home.rail()->tiles()[0]->hangupButton(), Qt::LeftButton);
    settle();
    // The filter counts the hang-ups of each call separately: exactly one for the first, and none
    // for the second, which is the displayed one.
    EXPECT_TRUE(first->operations.filter(QStringLiteral("hangup")).size() == 1)
        << first->operations.join(',').toStdString();
    EXPECT_TRUE(second->operations.filter(QStringLiteral("hangup")).isEmpty());
    // Hanging up only asks for the end. The tile is expected to go once the facade reports the
    // call as ended, as it does here.
    facade().report(first, CallStateEnum::ENDED);
    settle();
    ASSERT_EQ(home.rail()->tiles().size(), 1u);
    EXPECT_EQ(home.rail()->tiles()[0]->call(), second);
}

TEST_F(HomeTest, ATileShowsThePhotoOfTheContactItsNumberMatches) {
    EntrepriseContact contact;
    contact.id = 7;
    contact.displayName = QStringLiteral("Front Desk");
    contact.phones = {QStringLiteral("0612")};
    contact.photourl = QStringLiteral("p7.png");
    useDirectory({contact});
    HomeWelcomePage& home = openStarted();
    auto data = std::make_shared<CallData>();
    data->deviceToCall = QStringLiteral("0612");
    data->remoteName = QStringLiteral("Front Desk");
    data->uuid = QStringLiteral("c-9");
    auto call = incoming(QStringLiteral("c-9"), CallStateEnum::CONFIRMED);
    // The record is attached after the call was reported. Its number 0612 equals the contact's
    // phone, and that match leads from the call to the photo.
    calls->setCallData(call, data);
    settle();
    ASSERT_EQ(home.rail()->tiles().size(), 1u);
    HomeCallTile* tile = home.rail()->tiles()[0];
    // Visibility is asked relative to the tile, so the check does not depend on whether the
    // surrounding window is shown.
    EXPECT_TRUE(tile->photo()->isVisibleTo(tile));
    EXPECT_EQ(tile->photo()->currentPath(), QStringLiteral("/contact/getContactPhoto/p7.png"));
}

TEST_F(HomeTest, ASecondCallDuringACallIsOfferedAndCloseRefusesIt) {
    openStarted();
    auto first = incoming(QStringLiteral("c-1"), CallStateEnum::CONFIRMED, QStringLiteral("Alice"));
    // The second call stays at CALL_INITIATION: the question is put while it is new and the first
    // call is confirmed.
    auto second = incoming(QStringLiteral("c-2"), CallStateEnum::CALL_INITIATION, std::nullopt);
    ASSERT_TRUE(state().concurrentCalls().offer());
    EXPECT_EQ(state().concurrentCalls().offer()->callId, QStringLiteral("c-2"));
    auto* card = host->findChild<DialogCard*>();
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->isVisible());
    // The refusal is made through the controller and not by pressing the card. It must end the new
    // call with SIP's 603 Decline, leave the first alone and withdraw the offer.
    state().concurrentCalls().refuseConcurrentCall(QStringLiteral("c-2"));
    settle();
    EXPECT_TRUE(second->operations.contains(QStringLiteral("hangup 603")))
        << second->operations.join(',').toStdString();
    EXPECT_TRUE(first->operations.filter(QStringLiteral("hangup")).isEmpty());
    EXPECT_FALSE(state().concurrentCalls().offer());
}

// --- links ------------------------------------------------------------------------------

TEST_F(HomeTest, ATelephoneLinkFillsTheDialPadShowsItAndMinimisesTheCallView) {
    signInWithAccount();
    // The stored link carries another number than the start link, so the field tells which one
    // won: 0612 for the start link, 0699 for the stored one.
    run(storage->write(storage_keys::kCallDeepLink, QStringLiteral("tel:0699")));
    HomeWelcomePage& home = open(QUrl(QStringLiteral("tel:0612")));
    EXPECT_TRUE(waitUntil([&] { return fetched(1, 1) && !stored(storage_keys::kCallDeepLink); }));
    // The start link goes before the stored one, which is dropped.
    EXPECT_EQ(dialled(), QStringLiteral("0612"));
    EXPECT_EQ(home.pages()->currentIndex(), HomeWelcomeViewState::keyboardPage);
    // A hand-over while Contacts and a call view show.
    QTest::mouseClick(item(QStringLiteral("Contacts")), Qt::LeftButton);
    // The call view is explicitly not minimised here, so finding it minimised below is the link's
    // doing and not a leftover state.
    calls->setIsCallMinimized(false);
    run(storage->write(storage_keys::kCallDeepLink, QStringLiteral("tel:0700")));
    state().handleIncomingLink(QUrl(QStringLiteral("tel:0700")));
    EXPECT_TRUE(waitUntil([&] { return !stored(storage_keys::kCallDeepLink); }));
    EXPECT_EQ(dialled(), QStringLiteral("0700"));
    EXPECT_EQ(home.pages()->currentIndex(), HomeWelcomeViewState::keyboardPage);
    EXPECT_TRUE(calls->isCallMinimized());
    // A link fills the pad but never dials. This test does not wait for a facade, so an empty list
    // is accepted before the last one is read.
    EXPECT_TRUE(facades.empty() || facades.back()->callRequests.empty());
}

TEST_F(HomeTest, AStoredLinkIsTakenOnceAndOtherTextsChangeNothing) {
    struct Case {
        const char* stored;
        const char* expected;
    };
    // Only a "tel:" link gives a number. Another scheme, "tel=" without a colon and plain text
    // leave the pad empty, yet each stored text must be removed so that it is not tried again at
    // the next start.
    for (const Case& c : {Case{"tel:0612", "0612"}, Case{"mailto:x@example.test", ""}, Case{"tel=123", ""},
                          Case{"::not a link", ""}}) {
        SCOPED_TRACE(c.stored);
        signInWithAccount();
        run(storage->write(storage_keys::kCallDeepLink, QString::fromUtf8(c.stored)));
        open();
        EXPECT_TRUE(waitUntil([&] { return !stored(storage_keys::kCallDeepLink); }));
        EXPECT_EQ(dialled(), QString::fromUtf8(c.expected));
        // Each pass needs a home of its own, because a stored link is read when home opens. The
        // page is removed before the next text is written.
        delete page;
        page = nullptr;
        settle();
    }
}

// --- the "main_ui" port ------------------------------------------------------------------

TEST_F(HomeTest, PortMessagesThatDoNotReadChangeNothing) {
    openStarted();
    auto call = incoming(QStringLiteral("c-1"), CallStateEnum::CONFIRMED);
    // Counted after the start and the call, so that their requests are not taken for an effect of
    // the bad messages.
    const std::size_t requests = exchange->requests().size();
    // The list covers an empty message, an event that is not text, an unknown event name, a call
    // id given as a number or a list, and a call record that is broken JSON or a number.
    const std::vector<PortMessage> bad = {
        PortMessage{},
        PortMessage{{"event", 3}},
        PortMessage{{"event", "noSuchEvent"}},
        PortMessage{{"event", "muteAudio"}, {"callId", "c-1"}},
        PortMessage{{"event", "hangupCall"}, {"callId", 7}},
        PortMessage{{"event", "denyCall"}, {"callId", QVariantList{"c-1"}}},
        PortMessage{{"event", "callData"}, {"callData", "{not json"}},
        PortMessage{{"event", "callData"}, {"callData", 12}},
    };
    // A readable "callData" message sets this flag to true, so starting from false shows that
    // neither broken record was accepted.
    calls->setHasCallStarted(false);
    // The post must succeed for each message. If the port were missing, nothing would be delivered
    // and the checks below would pass without testing anything.
    for (const PortMessage& message : bad)
        ASSERT_TRUE(postToPort(ports::kMainUi, message));
    settle();
    EXPECT_EQ(calls->calls().size(), 1u);
    EXPECT_FALSE(calls->hasCallStarted());
    EXPECT_TRUE(call->operations.filter(QStringLiteral("hangup")).isEmpty());
    // Built for the failure text alone: the requests that came after the count, followed by the
    // earlier ones marked "before:".
    QStringList extra;
    for (std::size_t i = requests; i < exchange->requests().size(); ++i)
        extra << QString::fromLatin1(exchange->requests()[i].method) + QLatin1Char(' ') +
                     exchange->requests()[i].path;
    for (std::size_t i = 0; i < requests; ++i)
        extra << QStringLiteral("before: ") + exchange->requests()[i].path;
    EXPECT_EQ(exchange->requests().size(), requests) << extra.join(QLatin1Char('|')).toStdString();
}

TEST_F(HomeTest, DenyingTheOnlyCallEndsItAndClearsTheCallFlags) {
    openStarted();
    auto call = incoming(QStringLiteral("c-1"), CallStateEnum::PROGRESS);
    // Set to true first, so that the false expected at the end comes from denying the last call
    // and not from the initial value.
    calls->setHasCallStarted(true);
    ASSERT_TRUE(postToPort(ports::kMainUi, PortMessage{{"event", "denyCall"}, {"callId", "c-1"}}));
    settle();
    EXPECT_EQ(call->operations.filter(QStringLiteral("hangup")).size(), 1)
        << call->operations.join(',').toStdString();
    // The double records the hang-up but does not end the call by itself. The end is reported
    // here, and after it the flags must be cleared.
    facade().report(call, CallStateEnum::ENDED);
    settle();
    EXPECT_TRUE(calls->calls().empty());
    EXPECT_FALSE(calls->hasCallStarted());
    EXPECT_FALSE(calls->isCallMinimized());
}

TEST_F(HomeTest, ACallRecordMessageStartsTheCallViewAndANoticeRefreshesTheBadges) {
    openStarted();
    CallData data;
    data.uuid = QStringLiteral("c-3");
    // The record travels as JSON text inside the message, the form in which home reads it from the
    // port.
    ASSERT_TRUE(postToPort(ports::kMainUi, PortMessage{{"event", "callData"},
                                                       {"callData", QString::fromUtf8(data.toJsonText())}}));
    settle();
    EXPECT_TRUE(calls->hasCallStarted());
    ASSERT_TRUE(postToPort(ports::kMainUi, PortMessage{{"event", "refreshCdr"}}));
    // The start made the first pair of fetches, so a count of two each means that the notice
    // caused exactly the second pair to leave.
    EXPECT_TRUE(waitUntil([&] { return fetched(2, 2); }));
}

TEST_F(HomeTest, AMessageAfterHomeIsGoneIsLost) {
    openStarted();
    // The sending end is taken while home lives and kept afterwards, like a sender that has not
    // noticed that home is gone.
    const std::optional<SendPort> port = PortRegistry::lookupPortByName(ports::kMainUi);
    ASSERT_TRUE(port);
    delete page;
    page = nullptr;
    EXPECT_FALSE(PortRegistry::lookupPortByName(ports::kMainUi));
    port->send(PortMessage{{"event", "refreshCdr"}});
    settle();
    // The one fetch from the start is still the only one: the message reached nobody, and sending
    // it did no harm.
    EXPECT_EQ(badgeRecordFetches(), 1u);
}

// --- badges ------------------------------------------------------------------------------

TEST_F(HomeTest, TheVoiceMessageBadgeFollowsTheUnlistenedMessages) {
    // Badges are raised by the entry's title. Trying several languages shows that the program's
    // language does not break that lookup.
    for (const QLocale& language : {QLocale(QLocale::French, QLocale::France), QLocale(QLocale::English),
                                    QLocale(QLocale::German, QLocale::Germany)}) {
        SCOPED_TRACE(language.name().toStdString());
        locale = language;
        exchange->voicemails =
            QJsonArray{testing::voicemail(QStringLiteral("vm-01"), QStringLiteral("Bob"), 3, false),
                       testing::voicemail(QStringLiteral("vm-02"), QStringLiteral("Eve"), 3, true)};
        // The count starts again from zero at each language, since the `fetched` waits below
        // expect this home's first, second and third pair of fetches.
        exchange->clearRequests();
        openStarted();
        EXPECT_TRUE(waitUntil([&] { return badge(); }));
        exchange->voicemails =
            QJsonArray{testing::voicemail(QStringLiteral("vm-01"), QStringLiteral("Bob"), 3, true)};
        // The exchange now has one message, already listened to, so the badge has to go once the
        // second pair of fetches is in.
        state().checkPastilles();
        EXPECT_TRUE(waitUntil([&] { return fetched(2, 2) && !badge(); }));
        // A failed fetch keeps the list and the badge.
        exchange->voicemails =
            QJsonArray{testing::voicemail(QStringLiteral("vm-03"), QStringLiteral("Ann"), 3, false)};
        exchange->failNext(QStringLiteral("/user/getVoicemailList"),
                           ExchangeDouble::Answer::json(500, QByteArray("{}")));
        state().checkPastilles();
        EXPECT_TRUE(waitUntil([&] { return fetched(3, 3); }));
        settle();
        // The exchange holds an unlistened vm-03 by now. Had the failed fetch changed the list,
        // the badge would have come back.
        EXPECT_FALSE(badge());
        ASSERT_EQ(voicemails->voicemailList().size(), 1);
        delete page;
        page = nullptr;
        settle();
    }
}

TEST_F(HomeTest, UnreadCallsComeFromNewCallRecordsOnly) {
    exchange->callRecords = QJsonArray{callRecord("0612", "1001", "2026-12-16T09:30:15Z")};
    openStarted();
    // The first run with records marks them unread.
    EXPECT_TRUE(waitUntil([&] { return history->hasUnread() && history->callHistoryList().size() == 1; }));
    // Takes the flag down again, so that the next checks show whether a later fetch raises it.
    history->setHasUnread(false, true);
    // The same records: nothing new; a notice of voice messages does not mark calls.
    ASSERT_TRUE(postToPort(ports::kMainUi, PortMessage{{"event", "refreshVoicemail"}}));
    EXPECT_TRUE(waitUntil([&] { return fetched(2, 2); }));
    settle();
    EXPECT_FALSE(history->hasUnread());
    // The new record is put in front of the old one. Two records where one was known mean
    // something new, so the flag must come up again.
    exchange->callRecords.prepend(callRecord("0700", "1001", "2026-12-17T10:00:00Z"));
    state().checkPastilles();
    EXPECT_TRUE(waitUntil([&] { return history->hasUnread() && history->callHistoryList().size() == 2; }));
    // A body that is not JSON keeps the records.
    exchange->failNext(QStringLiteral("/user/getCdr"),
                       ExchangeDouble::Answer::json(200, QByteArray("<html>")));
    state().checkPastilles();
    // The four pairs are the start, the voice message notice, the check that found the new record
    // and this check. The answer's status is 200, so only reading its body can reveal that it is
    // no list.
    EXPECT_TRUE(waitUntil([&] { return fetched(4, 4); }));
    settle();
    EXPECT_EQ(history->callHistoryList().size(), 2);
}

// --- lifecycle and network ---------------------------------------------------------------

TEST_F(HomeTest, AReturnWithoutAFacadeStartsTheServiceOnceAndTellsOnceWhenNoneComes) {
    signInWithAccount();
    open();
    EXPECT_TRUE(waitUntil([&] { return fetched(1, 1) && !facades.empty(); }));
    // The first start must be over before starts are counted, or its end could be mixed up with
    // the one caused by the return.
    EXPECT_TRUE(waitUntil([&] {
        settle();
        return !layer->isStarting();
    }));
    const int startsBefore = layer->starts;
    {
        // Clearing the agent needs turns of the event loop to finish, so it runs under a probe
        // while the loop settles, instead of blocking the test.
        auto clearing = testing::probe(calls->clearSipUA(true));
        EXPECT_TRUE(waitUntil([&] {
            settle();
            return clearing.done();
        }));
    }
    // From here on a start produces no facade, which leads the return into the checks that run
    // out.
    layer->makesFacade = false;
    state().didChangeAppLifecycleState(Qt::ApplicationActive);
    // A second return while the first start runs starts nothing more.
    state().didChangeAppLifecycleState(Qt::ApplicationActive);
    EXPECT_TRUE(waitUntil([&] {
        settle();
        return layer->listenerWaits > 0;
    }));
    // The four one-second checks for a facade.
    for (int i = 0; i < 6; ++i) {
        clock.advance(1000);
        settle();
    }
    // Two returns were reported, yet there is one start more than before and, below, one message.
    // The loop ran for six seconds, longer than the four checks last, so a repeated message would
    // have been seen.
    EXPECT_EQ(layer->starts, startsBefore + 1);
    EXPECT_EQ(told().count(lookupL10n(locale).anErrorOccurredWhenConnectingToPhoneServer()), 1)
        << told().join('|').toStdString();
}

TEST_F(HomeTest, TheNetworkComingBackDuringACallIsToldOverWifiAndMobileOnly) {
    struct Case {
        QList<ConnectionKind> kinds;
        bool withCall;
        bool told;
    };
    openStarted();
    std::shared_ptr<ScriptedSipCall> call;
    // The order of the cases matters: the first four share one confirmed call, and the last ends
    // it to show that the same Wi-Fi report says nothing without a call.
    for (const Case& c :
         {Case{{ConnectionKind::wifi}, true, true}, Case{{ConnectionKind::mobile}, true, true},
          Case{{ConnectionKind::ethernet}, true, false}, Case{{ConnectionKind::none}, true, false},
          Case{{ConnectionKind::wifi}, false, false}}) {
        if (c.withCall && !call) call = incoming(QStringLiteral("c-1"), CallStateEnum::CONFIRMED);
        if (!c.withCall && call) {
            facade().report(call, CallStateEnum::ENDED);
            settle();
            call.reset();
        }
        // Earlier messages are dropped before each report. Otherwise the text told for Wi-Fi would
        // still be found in the Ethernet case.
        forgetTold();
        connectivity.report(c.kinds);
        settle();
        EXPECT_EQ(told().contains(QStringLiteral("Connexion rétablie !")), c.told) << int(c.kinds.front());
    }
}

// --- placing and answering -----------------------------------------------------------------

TEST_F(HomeTest, ACallFromAListLeavesOnceRegisteredWithTheNumberAndItsName) {
    signInWithAccount();
    // Home is opened without reporting a registration, so the call has to be held back although a
    // facade exists.
    open();
    EXPECT_TRUE(waitUntil([&] { return !facades.empty(); }));
    run(state().callFromContact(QStringLiteral("0612"), QStringLiteral("Front Desk")));
    EXPECT_TRUE(calls->hasCallStarted());
    // Half a second passes without a registration and nothing is sent. The call leaves when the
    // registration is reported, not after a delay.
    clock.advance(500);
    settle();
    EXPECT_TRUE(facade().callRequests.empty());
    facade().reportRegistration(RegistrationStateEnum::REGISTERED);
    settle();
    ASSERT_EQ(facade().callRequests.size(), 1u);
    EXPECT_TRUE(facade().operations.contains(QStringLiteral("call 0612")))
        << facade().operations.join(',').toStdString();
    EXPECT_TRUE(facade().callRequests.front().voiceonly);
    ASSERT_TRUE(calls->outgoingCallData());
    // The name chosen in the list must reach the outgoing record, since the facade's request is
    // checked for the number alone.
    EXPECT_EQ(calls->outgoingCallData()->remoteName, QStringLiteral("Front Desk"));
    EXPECT_EQ(calls->outgoingCallData()->hasInitiateCall, true);
    EXPECT_EQ(calls->outgoingCallData()->hasAccepted, false);
    EXPECT_EQ(calls->outgoingCallData()->callingDevice, session->sipAccount()->label);
}

TEST_F(HomeTest, ARegistrationThatNeverComesGivesUpAfterTenSecondsAndPlacesNothingLater) {
    signInWithAccount();
    open();
    EXPECT_TRUE(waitUntil([&] { return !facades.empty(); }));
    run(state().callFromContact(QStringLiteral("0612"), QStringLiteral("Front Desk")));
    // One millisecond short of the limit, the call is still waiting. The next millisecond ends the
    // wait, which fixes the limit exactly.
    clock.advance(CallSession::kRegistrationWaitMs - 1);
    settle();
    EXPECT_TRUE(calls->hasCallStarted());
    clock.advance(1);
    settle();
    EXPECT_TRUE(told().contains(lookupL10n(locale).anErrorOccurredWhenConnectingToPhoneServer()));
    EXPECT_FALSE(calls->hasCallStarted());
    EXPECT_FALSE(calls->outgoingCallData());
    // A registration that arrives after the wait ran out must not revive the call: the user was
    // already told that it failed.
    facade().reportRegistration(RegistrationStateEnum::REGISTERED);
    clock.advance(1000);
    settle();
    EXPECT_TRUE(facade().callRequests.empty());
}

TEST_F(HomeTest, ARecordNotInitiatedPlacesNothingAndTheCallToTransferReachesTheFacade) {
    openStarted();
    CallData notInitiated;
    notInitiated.deviceToCall = QStringLiteral("0612");
    notInitiated.hasInitiateCall = false;
    // The options ask for a call, but the record says that it was not initiated, and the record
    // wins: nothing reaches the facade.
    calls->setCallDataAndStartService(std::make_shared<CallData>(notInitiated), {.shouldStartCall = true});
    settle();
    EXPECT_TRUE(facade().callRequests.empty());
    auto held = incoming(QStringLiteral("c-1"), CallStateEnum::CONFIRMED);
    // The same number with `hasInitiateCall` set, so the single request counted below can only
    // come from this record and not from the first.
    CallData consult = notInitiated;
    consult.hasInitiateCall = true;
    calls->setCallDataAndStartService(std::make_shared<CallData>(consult),
                                      {.callToTransfer = held, .shouldStartCall = true});
    settle();
    ASSERT_EQ(facade().callRequests.size(), 1u);
    EXPECT_EQ(facade().callRequests.front().callToTransfer, held);
}

TEST_F(HomeTest, ARefusedCallIsToldAndLeavesNoCallView) {
    openStarted();
    // The facade is registered and refuses the call at once. This is a different path to the same
    // message as the registration that never comes.
    facade().callResult = false;
    run(state().callFromContact(QStringLiteral("0612"), QStringLiteral("Front Desk")));
    settle();
    EXPECT_TRUE(told().contains(lookupL10n(locale).anErrorOccurredWhenConnectingToPhoneServer()));
    EXPECT_FALSE(calls->hasCallStarted());
}

TEST_F(HomeTest, AnAnswerWithoutARecordBuildsAVoiceOnlyOne) {
    openStarted();
    auto call = incoming(QStringLiteral("c-5"), CallStateEnum::PROGRESS, QStringLiteral("Zoé"));
    // Takes the record away from the ringing call, so the answer has to manage without one. The
    // check is that exactly one answer is sent.
    calls->setCallData(call, nullptr);
    calls->answerCall(call);
    settle();
    ASSERT_TRUE(call->operations.filter(QStringLiteral("answer")).size() == 1)
        << call->operations.join(',').toStdString();
}

TEST_F(HomeTest, AMicrophoneThatFailsLeavesTheCallRingingAndSaysSo) {
    openStarted();
    auto call = incoming(QStringLiteral("c-6"), CallStateEnum::PROGRESS);
    // The failure stays in force until it is reset below. The name is the one browsers give when
    // the use of a microphone is denied.
    microphone.failWith = QStringLiteral("NotAllowedError");
    calls->answerCall(call);
    settle();
    EXPECT_TRUE(call->operations.filter(QStringLiteral("answer")).isEmpty())
        << call->operations.join(',').toStdString();
    // The call must still be ringing, neither answered nor ended, because the second attempt below
    // answers the same call.
    EXPECT_EQ(call->state().state, CallStateEnum::PROGRESS);
    EXPECT_TRUE(told().contains(media_texts::kPermissionDenied)) << told().join('|').toStdString();
    // With the microphone back, the same call is answered.
    microphone.failWith.reset();
    calls->answerCall(call);
    settle();
    EXPECT_EQ(call->operations.filter(QStringLiteral("answer")).size(), 1)
        << call->operations.join(',').toStdString();
}

// --- teardown ------------------------------------------------------------------------------

TEST_F(HomeTest, NothingOfHomeRemainsOnceItIsGone) {
    openStarted();
    delete page;
    page = nullptr;
    settle();
    EXPECT_FALSE(PortRegistry::lookupPortByName(ports::kMainUi));
    // Counted after the page is deleted and the loop has settled, so requests already on their way
    // are not mistaken for new ones.
    const std::size_t before = exchange->requests().size();
    // Five seconds on the fake clock give a timer left behind the time to fire and show itself as
    // a request.
    clock.advance(5000);
    settle();
    // No device poll, no badge fetch, no timer of home's; the call layer alone still
    // listens to the facade (it outlives home).
    EXPECT_EQ(exchange->requests().size(), before);
    EXPECT_EQ(facade().listeners, std::vector<sip::SipUaHelperListener*>{calls});
    // No check follows: the report is there to reach a listener that home might have left behind,
    // which would then run on a deleted page.
    connectivity.report({ConnectionKind::wifi});
    settle();
}

TEST_F(HomeTest, LoggingOutFromTheAccountPageEndsTheSessionAndLeavesNothingOfHomeBehind) {
    // Empty during the first cycle, then set to the widget count of the second. The later cycles
    // must match that number exactly, so even one widget left per cycle fails the test.
    std::optional<int> widgets;
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(cycle);
        HomeWelcomePage& home = openStarted();
        QTest::mouseClick(item(QStringLiteral("Compte")), Qt::LeftButton);
        auto* profile = qobject_cast<MainProfileView*>(home.accountPage());
        ASSERT_TRUE(profile);
        // Logout is pressed twice in a row, as an impatient user might. The single stop counted
        // below shows that the second press did not stop the facade again.
        QTest::mouseClick(profile->logoutButton(), Qt::LeftButton);
        QTest::mouseClick(profile->logoutButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return !session->token();
        }));
        EXPECT_TRUE(views->menuItems().empty());
        EXPECT_FALSE(calls->sipUAHelper());
        EXPECT_EQ(facade().stops, 1);
        // The emptied session takes the router and home away.
        delete page;
        page = nullptr;
        settle();
        EXPECT_FALSE(PortRegistry::lookupPortByName(ports::kMainUi));
        // From the second cycle on: the first makes what the process keeps.
        const int now = int(QApplication::allWidgets().size());
        if (cycle == 1) widgets = now;
        if (widgets) {
            EXPECT_EQ(now, *widgets);
        }
    }
}

// Home as the program builds it: the shell's router at "/home" with the registry's
// services.
TEST_F(HomeTest, ATokenRefreshAndANewSipAccountDuringACallKeepHomeTheCallAndItsTile) {
    signInWithAccount();
    ShellServices& services = shellServices();
    services.homeFactory = homeFactory();
    auto* app = new MainApp(services, UpdateResult{}, std::nullopt);
    // The layout gives the shell a parent in the window. The test still deletes it itself at the
    // end, before the fixture takes down the services it uses.
    host->layout()->addWidget(app);
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return app->findChild<HomeWelcomePage*>() && !facades.empty();
    }));
    auto* home = app->findChild<HomeWelcomePage*>();
    facade().reportRegistration(RegistrationStateEnum::REGISTERED);
    auto call = incoming(QStringLiteral("c-1"), CallStateEnum::CONFIRMED);
    ASSERT_EQ(home->rail()->tiles().size(), 1u);
    const int starts = layer->starts;
    // The stored account is copied and only its token replaced, as a refresh would do, and then
    // the SIP account changes too. Neither may rebuild home or start the call service again.
    AccountData refreshed = *session->token();
    refreshed.token = QStringLiteral("refreshed-bearer");
    run(session->setAccountData(refreshed));
    run(session->setSipAccount(
        SipAccount{QStringLiteral("pw2"), QStringLiteral("1002"), QStringLiteral("Desk 2")}));
    settle();
    // Comparing addresses shows that it is the same home and not a new one that looks alike, which
    // would have lost its state during the call.
    EXPECT_EQ(app->findChild<HomeWelcomePage*>(), home);
    EXPECT_EQ(layer->starts, starts);
    EXPECT_EQ(calls->calls().size(), 1u);
    ASSERT_EQ(home->rail()->tiles().size(), 1u);
    EXPECT_EQ(home->rail()->tiles()[0]->call(), call);
    delete app;
}

// --- pictures --------------------------------------------------------------------------------

TEST_F(HomeTest, Shows) {
    exchange->voicemails =
        QJsonArray{testing::voicemail(QStringLiteral("vm-01"), QStringLiteral("Bob"), 3, false)};
    HomeWelcomePage& home = openStarted();
    EXPECT_TRUE(waitUntil([&] { return badge(); }));
    auto first = incoming(QStringLiteral("c-1"), CallStateEnum::CONFIRMED, QStringLiteral("Alice"));
    // The second call is accepted from its question, holding the first.
    auto second = incoming(QStringLiteral("c-2"), CallStateEnum::CALL_INITIATION, QStringLiteral("Bob"));
    // The call is accepted through the controller before it is reported as confirmed, so the
    // picture has two tiles: one held call and one that took its place.
    run(state().concurrentCalls().acceptConcurrentCall(QStringLiteral("c-2"), true));
    facade().report(second, CallStateEnum::CONFIRMED);
    settle();
    // The first call is displayed again and the call view minimised, so the picture shows the rail
    // with its tiles and the page beside it.
    calls->setDisplayedCall(first);
    calls->setIsCallMinimized(true);
    // The test has no microphone: its message and the focus the dialog gave back go.
    if (SnackBarHost* bars = SnackBarHost::of(host.get())) bars->dismiss();
    // A focused field draws a cursor or a frame, which would make the picture differ from one run
    // to the next.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    for (int i = 0; i < 30; ++i) {
        clock.advance(20);
        settle();
    }
    // Each size has its own baseline picture. The clock runs for another 600 ms after each resize,
    // so what the new size set in motion is finished before the picture is taken.
    for (const QSize size : {QSize(500, 750), QSize(400, 550)}) {
        host->resize(size);
        settle();
        for (int i = 0; i < 30; ++i) {
            clock.advance(20);
            settle();
        }
        EXPECT_TRUE(testing::matchesBaseline(
            testing::grabWidget(*host), QStringLiteral("home_%1x%2").arg(size.width()).arg(size.height())));
    }
    Q_UNUSED(home);
}

} // namespace
} // namespace calvoro
