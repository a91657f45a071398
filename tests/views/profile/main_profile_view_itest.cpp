// The logout against the exchange's REST double (the push token deleted before the
// wipe) and, on the real facade, against the Kamailio fixture (the agent unregistered
// before anything is wiped).
#include "views/profile/main_profile_view.h"

#include "app/i18n/l10n.h"
#include "app/managers/storage/storage_keys.h"
#include "app/managers/views/custom_menu_item.h"
#include "app/managers/views/views_manager.h"
#include "app/models/call/call_session.h"
#include "app/models/session/sip_user_profile_session.h"
#include "app/models/sip/sip_session.h"
#include "support/call_service_steps.h"
#include "support/kamailio_fixture.h"
#include "support/png_picture.h"
#include "support/settings_shell_fixture.h"
#include "support/shell_fixture.h"
#include "views/profile/main_profile_controller.h"
#include "views/welcome/unlogged_home_welcome_view.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

namespace keys = storage_keys;
constexpr int kDeadline = 20000;

// The tests compare this with the whole key list of the store, so a key too many, a key missing or
// another order fails. The entries therefore stand in the order in which keys() returns them.
const QStringList kKeptAfterLogout = {keys::kPasswordCredential, keys::kPreviousCompanyImage,
                                      keys::kUserCredential};

// Writes straight into the store's entries, past the session and its checks. The first three keys
// are exactly those in kKeptAfterLogout; the contacts and the call history are there so that the
// wipe has something to remove.
void storeWhatASignedInUserHas(testing::MemorySecureStore& store) {
    store.entries.insert(keys::kUserCredential, QStringLiteral("enc-user"));
    store.entries.insert(keys::kPasswordCredential, QStringLiteral("enc-password"));
    store.entries.insert(keys::kPreviousCompanyImage,
                         QString::fromLatin1(testing::pngPicture(Qt::red).toBase64()));
    store.entries.insert(keys::kContacts, QStringLiteral("[]"));
    store.entries.insert(keys::kCallHistory, QStringLiteral("[]"));
}

class ProfileLogoutRest : public testing::SettingsRestFixture {};

// The page runs without a router or a host window, and its agent's stop ends at once. What is
// under test is the request to the exchange and what the store holds afterwards.
TEST_F(ProfileLogoutRest, AStoredPushTokenIsDeletedAtTheExchangeAndOnlyTheLogoAndCredentialsStay) {
    // The push token goes only for a session that storage holds whole.
    run(session->setSipAccount(
        SipAccount{QStringLiteral("pw-sip"), QStringLiteral("claire"), QStringLiteral("Desk")}));
    storeWhatASignedInUserHas(store);
    // The colon and the slash are chosen because both must be escaped in a path segment; a plain
    // token would not show a missing encoding.
    store.entries.insert(keys::kUserFcmToken, QStringLiteral("push:tok/1"));
    SipUserProfileSession profiles;
    ViewsManager views;
    // Filled first, so that an empty menu further down means the logout has emptied it.
    views.setMenuItemsList(buildHomeMenu(lookupL10n(QLocale(QLocale::French))));
    shell = std::make_unique<ShellServices>(services());
    int stops = 0;
    ProfileServices s{*shell, profiles, &views};
    // The lambda captures the counter by reference, so the counter is declared before the page and
    // outlives it. The co_return makes the body a coroutine although it has nothing to wait for.
    s.stopSipAgent = [&]() -> QCoro::Task<> {
        ++stops;
        co_return;
    };
    // The services moved in here refer to the shell, the profiles and the menu. Those are declared
    // above the page, so they are destroyed after it.
    auto page = std::make_unique<MainProfileView>(std::move(s));
    page->show();

    QTest::mouseClick(page->logoutButton(), Qt::LeftButton);
    // Emptying the menu is the last step of the logout, so this wait covers the steps before it.
    // The request is counted on the exchange's side and gets its own wait.
    ASSERT_TRUE(testing::waitUntil([&] { return views.menuItems().empty(); }, kDeadline));
    ASSERT_TRUE(testing::waitUntil(
        [&] { return exchange->countOf(QStringLiteral("/softphone/deleteToken/")) == 1; }, kDeadline));
    // Index 0 exists because the wait above has just asserted that exactly one such request
    // arrived.
    const testing::ExchangeDouble::Request deleted =
        exchange->requestsTo(QStringLiteral("/softphone/deleteToken/")).at(0);
    EXPECT_EQ(deleted.method, QByteArray("DELETE"));
    // The token push:tok/1 travels as one segment: the colon becomes %3A and the slash %2F.
    // Unescaped, the slash would split the token into two segments.
    EXPECT_EQ(deleted.rawPath, QStringLiteral("/api/v1/softphone/deleteToken/push%3Atok%2F1"));
    // The session has no token by the end, yet the request carried one, so it was put together
    // before the session was emptied.
    EXPECT_TRUE(deleted.header("authorization").startsWith("Bearer "));
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(store.entries.keys(), kKeptAfterLogout);
    EXPECT_FALSE(session->token());
    // The button is disabled while a logout runs; it must be usable again once the sequence has
    // ended.
    EXPECT_TRUE(page->logoutButton()->isEnabled());
}

// The page on home's stop of the call service, the real facade registered at Kamailio.
class ProfileLogoutKamailio : public testing::ShellFixture {
protected:
    // Outlives the call service, which the fixture's registry holds.
    testing::RecordingUiBridge ui;
};

// Registers a real account first, then logs out from a page that the router created. What the
// server and the store hold is recorded inside the agent's stop, because afterwards the wipe has
// removed the evidence of the order.
TEST_F(ProfileLogoutKamailio, TheAgentUnregistersBeforeTheWipeAndTheWelcomeScreenComesBack) {
    testing::KamailioFixture kamailio;
    ASSERT_TRUE(kamailio.start()) << kamailio.error().toStdString();
    kamailio.trustCa();
    const testing::KamailioFixture::Account& alice = kamailio.accounts().at(0);
    signIn(kamailio.bearerToken());
    run(session->setSipAccount(SipAccount{alice.password, alice.user, QStringLiteral("Desk")}));
    storeWhatASignedInUserHas(store);
    run(session->setLogoData(testing::pngPicture(Qt::red)));
    SipUserProfile profile;
    profile.domaine = QStringLiteral("127.0.0.1");
    // The port comes from the running fixture, so the profile leads to the server just started on
    // the loopback address.
    profile.wss_port = kamailio.port();
    profile.name = QStringLiteral("Martin");
    profile.firstname = QStringLiteral("Alice");
    // The registry takes ownership; the test keeps references to the profiles, the menu and the
    // call service for its checks after the page is gone.
    auto& profiles = scope->registry().put(std::make_unique<SipUserProfileSession>());
    profiles.setSipSession(profile);
    auto& views = scope->registry().put(std::make_unique<ViewsManager>());
    views.setMenuItemsList(buildHomeMenu(lookupL10n(QLocale(QLocale::French))));
    CallSession& calls = scope->registry().put(std::make_unique<CallSession>(CallSessionServices{
        *storage, timers, ui, nullptr, sipUaHelperFactory(timers, {}), kamailio.appToken(), nullptr}));
    // Without a completed registration there would be nothing to take back, and the check for the
    // unregister would have no meaning.
    ASSERT_TRUE(testing::startCallServiceAndRegister(calls, kDeadline)) << kamailio.logTail().toStdString();

    // Home: the profile page in the shell's router at "/home", its stop the call
    // service's clear with a wait, as home hands it in.
    QStringList seenWhenStopped;
    // Set between the end of the agent's stop and the return to the logout sequence. It stays
    // false if the stop is not reached or if the wipe came first.
    bool storedWhenStopped = false;
    // The factory and the stop inside it capture locals of this test by reference, so the logout
    // has to end before the test returns; the waits below see to that. The page belongs to the
    // parent passed in.
    homeFactory = [&](const ShellServices& s, QWidget* parent) -> QWidget* {
        ProfileServices p{s, profiles, &views};
        p.stopSipAgent = [&]() -> QCoro::Task<> {
            // The clear is awaited before the registrations are read. Otherwise the list could be
            // taken while the unregister is still on its way.
            co_await calls.clearSipUA(true);
            seenWhenStopped = testing::registrationsSeen(kamailio, alice.user);
            storedWhenStopped =
                store.entries.contains(keys::kUserData) && store.entries.contains(keys::kContacts);
        };
        return new MainProfileView(std::move(p), parent);
    };
    makeApp();
    router().go(QStringLiteral("/home"));
    settle();
    // The cast gives null if the router shows another page, which the assertion turns into a
    // readable failure before the pointer is used.
    auto* page = qobject_cast<MainProfileView*>(router().currentPage());
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->greetingLabel()->text(), QStringLiteral("Bienvenue sur Calvoro, Martin Alice"));

    QTest::mouseClick(page->logoutButton(), Qt::LeftButton);
    // Waits on the menu and not on the page, because the page is destroyed when the welcome screen
    // replaces home. The page pointer must not be used from here on.
    ASSERT_TRUE(testing::waitUntil([&] { return views.menuItems().empty(); }, kDeadline));
    settle();
    // Two entries are the least that can show a register followed by an unregister. The assertion
    // also keeps last() from being called on an empty list when the stop did not run.
    ASSERT_GE(seenWhenStopped.size(), 2) << kamailio.logTail().toStdString();
    EXPECT_TRUE(testing::isUnregister(seenWhenStopped.last())) << seenWhenStopped.last().toStdString();
    EXPECT_TRUE(storedWhenStopped);
    EXPECT_EQ(calls.sipUAHelper(), nullptr);
    EXPECT_EQ(store.entries.keys(), kKeptAfterLogout);
    EXPECT_FALSE(session->token());
    EXPECT_FALSE(profiles.profile());
    // The emptied session brings the welcome screen back; home and the page are gone.
    EXPECT_TRUE(testing::waitUntil([&] { return router().location() == QStringLiteral("/unlogged_menu"); },
                                   kDeadline))
        << router().location().toStdString();
    EXPECT_TRUE(host->findChildren<MainProfileView*>().isEmpty());
}

} // namespace
} // namespace calvoro
