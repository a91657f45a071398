#pragma once

#include "app/controllers/account/account_services.h"
#include "app/i18n/l10n.h"
#include "app/managers/call_history/call_history_manager.h"
#include "app/managers/contacts/contacts_manager.h"
#include "app/managers/encryption/encryption_service.h"
#include "app/managers/media/user_media_manager.h"
#include "app/managers/services/systray_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "app/managers/views/views_manager.h"
#include "app/managers/voicemail/voicemails_manager.h"
#include "app/models/call/call_session.h"
#include "app/models/session/sip_user_profile_session.h"
#include "app/ports/ports.h"
#include "app/utils/json.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/fake_peer_connection.h"
#include "support/fake_permission_platform.h"
#include "support/fake_window_host.h"
#include "support/recording_audio_player.h"
#include "support/rest_fixture.h"
#include "support/screenshot.h"
#include "support/scripted_sip_facade.h"
#include "support/wait_until.h"
#include "views/home/home_side_rail.h"
#include "views/home/home_welcome_page.h"
#include "views/kit/custom_snack_bar.h"
#include "views/kit/kit_theme.h"
#include "views/phone/phone_tab_controller.h"
#include "views/shell/shell_call_layer.h"
#include "views/shell/shell_factory.h"
#include "views/shell/shell_services.h"

#include <QApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace calvoro::testing {

// The call layer of the test's registry, counting the starts it is asked for.
class CountingCallLayer final : public ShellCallLayer {
public:
    explicit CountingCallLayer(CallSession& calls) : _calls(calls) {}
    bool hasLiveCalls() const override { return !_calls.calls().empty(); }
    bool isConnected() const override { return _calls.sipUAHelper() && _calls.sipUAHelper()->connected(); }
    QCoro::Task<std::optional<SipUserProfile>> fetchSipUserProfile() override {
        ++fetches;
        co_return co_await getSipUserProfileFromStartApp();
    }
    QCoro::Task<> startWebRTCService(std::optional<SipUserProfile> profile) override {
        ++starts;
        if (makesFacade) co_await _calls.startWebRTCService(std::move(profile));
    }
    QCoro::Task<> setupSipUAListener(std::function<void()> onNoFacade) override {
        ++listenerWaits;
        co_await _calls.setupSipUAListener(std::move(onNoFacade));
    }
    // False: a start that ends without a facade (the exchange unreachable).
    bool makesFacade = true;
    int fetches = 0;
    int starts = 0;
    int listenerWaits = 0;

private:
    CallSession& _calls;
};

// One call record as the exchange lists it.
inline QJsonObject callRecord(const char* caller, const char* dest, const char* when) {
    return QJsonObject{{"callerid", caller},      {"destid", dest}, {"datetime_call", when},
                       {"datetime_answer", when}, {"duration", 12}, {"billsec", 10},
                       {"status", "ANSWERED"}};
}

// Home over the REST double (logo, mailbox, call records), the registry's call layer
// on the scripted facade, the managers, the fake clock, the fake network and the
// fake permissions, in a window 500 by 750 with its snack-bar host.
class HomeFixture : public RestFixture {
protected:
    void SetUp() override {
        prepareScreenshots();
        applyApplicationTheme(*qApp);
        setKitTimers(&clock);
        picturesFromTheRegistry();
        RestFixture::SetUp();
        PortRegistry::clear();
        UserMediaManager::instance().setBackend(audio.factory(), [](const QString& asset) { return asset; });
        ServiceRegistry& registry = scope->registry();
        contacts = &registry.put(std::make_unique<ContactsManager>(*storage));
        history = &registry.put(std::make_unique<CallHistoryManager>(*storage));
        voicemails = &registry.put(std::make_unique<VoicemailsManager>(*storage));
        views = &registry.put(std::make_unique<ViewsManager>());
        profiles = &registry.put(std::make_unique<SipUserProfileSession>());
        calls = &registry.put(std::make_unique<CallSession>(CallSessionServices{
            *storage, clock, ui, nullptr, facadeFactory(), kTestAppToken, callMedia(), &connectivity}));
        layer = std::make_unique<CountingCallLayer>(*calls);
        exchange->voicemails = QJsonArray();
        exchange->callRecords = QJsonArray();
        host = std::make_unique<QWidget>();
        host->setObjectName(QStringLiteral("calvoroMainWindow"));
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        SnackBarHost::install(*host);
        host->resize(500, 750);
        // The program is active before home exists, as it is when the router builds it.
        host->show();
        EXPECT_TRUE(waitUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
    }
    void TearDown() override {
        page = nullptr;
        host.reset();
        shell.reset();
        tray.reset();
        QCoro::waitFor(UserMediaManager::instance().stopRingingTone());
        UserMediaManager::instance().setBackend({}, {});
        PortRegistry::clear();
        layer.reset();
        RestFixture::TearDown();
        setKitTimers(nullptr);
    }

    // The call layer's facades: scripted ones by default; a fixture over a real
    // exchange gives the product's.
    virtual SipFacadeFactory facadeFactory() {
        return [this](sip::CallLayerHooks& hooks) {
            auto facade = std::make_shared<ScriptedSipFacade>(clock);
            facade->hooks = &hooks;
            facades.push_back(facade);
            return facade;
        };
    }
    // The microphone the call layer opens for a call.
    virtual sip::UserMedia* callMedia() { return &microphone; }

    // The directory as the exchange serves it and as the contacts manager holds it:
    // home loads it again when it starts.
    void useDirectory(const QList<EntrepriseContact>& entries) {
        QJsonArray served;
        for (const EntrepriseContact& entry : entries)
            served.append(QJsonDocument::fromJson(toJsonText(entry.toJson())).object());
        exchange->contacts = served;
        run(contacts->setContacts(entries));
    }

    // Signs in with a SIP account stored: the requests and the call service need both.
    void signInWithAccount() {
        signIn();
        run(session->setSipAccount(
            SipAccount{QStringLiteral("pw"), QStringLiteral("1001"), QStringLiteral("Desk")}));
    }
    ShellServices& shellServices() {
        shell = std::make_unique<ShellServices>(ShellServices{
            window, clock, *storage, *session, *layer, encryption, QUrl(QStringLiteral("https://prov.test")),
            QUrl(QStringLiteral("https://maker.test")), locale, QStringLiteral("fr_FR")});
        shell->permissions = &permissions;
        shell->permissionList = permissionList;
        // The navigator's language is the shell's, as in the program.
        ui.locale = locale;
        shell->contacts = contacts;
        return *shell;
    }
    // `settled`: false leaves what the opening started (the call service's start)
    // to the test's own pace.
    HomeWelcomePage& open(std::optional<QUrl> startLink = std::nullopt, bool settled = true) {
        HomeServices services{shellServices(), *calls, *views, *history, *voicemails, *profiles, *contacts};
        services.takeStartLink = [startLink] { return startLink; };
        if (!programPlayers) services.makePlayer = player.factory();
        services.tray = tray.get();
        page = new HomeWelcomePage(std::move(services), profilePageFactory(), host.get());
        host->layout()->addWidget(page);
        QObject::connect(&page->state(), &HomeWelcomeViewState::message, page,
                         [this](const QString& text) { messages << text; });
        if (SnackBarHost* bars = SnackBarHost::of(host.get())) bars->raise();
        if (settled) settle();
        return *page;
    }
    // Runs what is due on the fake clock and the event loop, a few rounds.
    void settle() {
        for (int i = 0; i < 20; ++i) {
            clock.runDue();
            QCoreApplication::processEvents();
        }
    }
    // The badge fetches answered so far: the call records asked 1000 at a time (the
    // Recent page asks 10), and the mailbox beside the Voice Messaging page's own
    // first fetch.
    std::size_t badgeRecordFetches() const {
        std::size_t n = 0;
        for (const auto& r : exchange->requestsTo(QStringLiteral("/user/getCdr")))
            n += r.query.contains(QLatin1String("limit=1000"));
        return n;
    }
    bool fetched(std::size_t records, std::size_t mailbox) {
        settle();
        return badgeRecordFetches() >= records &&
               exchange->requestsTo(QStringLiteral("/user/getVoicemailList")).size() >= mailbox + 1;
    }
    HomeWelcomeViewState& state() { return page->state(); }
    ScriptedSipFacade& facade() { return *facades.back(); }
    std::vector<HomeMenuDrawerItem*> items() { return page->rail()->items(); }
    HomeMenuDrawerItem* item(const QString& title) {
        for (HomeMenuDrawerItem* i : items())
            if (i->entry()->title == title) return i;
        return nullptr;
    }
    bool badge() {
        HomeMenuDrawerItem* i = item(QStringLiteral("Messagerie vocale"));
        return i && i->hasPastille();
    }
    QString dialled() { return state().phoneTab().numberController().text(); }
    // The snack bar's text now.
    QString snackBar() {
        SnackBarHost* bars = SnackBarHost::of(host.get());
        return bars && bars->isShowing() ? bars->text() : QString();
    }

    sip::testing::FakeClock clock;
    sip::testing::FakeUserMedia microphone{clock};
    RecordingAudioBackend audio;
    RecordingAudioBackend player;
    // Before open(): home makes the program's voice-message players (libmpv), not `player`.
    bool programPlayers = false;
    FakeWindowHost window;
    FakeProcessControl process;
    // Made by a test that looks at the tray; none: home starts no tray.
    std::unique_ptr<SystrayManager> tray;
    EncryptionService encryption;
    FakePermissionPlatform permissions;
    QList<Permission> permissionList;
    FakeConnectivity connectivity;
    QLocale locale = QLocale(QLocale::English, QLocale::UnitedKingdom);
    ContactsManager* contacts = nullptr;
    CallHistoryManager* history = nullptr;
    VoicemailsManager* voicemails = nullptr;
    ViewsManager* views = nullptr;
    SipUserProfileSession* profiles = nullptr;
    CallSession* calls = nullptr;
    std::vector<std::shared_ptr<ScriptedSipFacade>> facades;
    std::unique_ptr<CountingCallLayer> layer;
    std::unique_ptr<ShellServices> shell;
    std::unique_ptr<QWidget> host;
    HomeWelcomePage* page = nullptr;
    // What home gave the snack bar, in order.
    QStringList messages;
    // What the user was told: home's messages, then the call layer's.
    QStringList told() const { return messages + ui.snackBars; }
    void forgetTold() {
        messages.clear();
        ui.snackBars.clear();
    }
};

} // namespace calvoro::testing
