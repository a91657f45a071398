#pragma once

#include "app/i18n/l10n.h"
#include "app/managers/storage/storage_keys.h"
#include "app/managers/views/views_manager.h"
#include "app/managers/voicemail/voicemails_manager.h"
#include "app/ports/ports.h"
#include "support/fake_clock.h"
#include "support/recording_audio_player.h"
#include "support/rest_fixture.h"
#include "support/screenshot.h"
#include "views/kit/custom_snack_bar.h"
#include "views/kit/kit_theme.h"
#include "views/voicemail/phone_voicemail_history.h"
#include "views/voicemail/voicemail_model.h"

#include <QApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <memory>
#include <utility>
#include <vector>

namespace calvoro::testing {

// One voice message as the exchange lists it.
inline QJsonObject voicemail(const QString& msgid, const QString& name, qint64 duration = 3,
                             bool listened = false, const QString& title = QStringLiteral("Rappel"),
                             const QString& transcription = QStringLiteral("Bonjour, rappelez-moi."),
                             const QString& mood = QStringLiteral("2")) {
    return QJsonObject{{"msgid", msgid},
                       {"msgtype", 1},
                       {"date", QStringLiteral("2026-12-16T09:30:15Z")},
                       {"msgnum", 1},
                       {"user", QStringLiteral("1001")},
                       {"islistened", listened},
                       {"title", title},
                       {"mood", mood},
                       {"duration", duration},
                       {"calleridnumber", QStringLiteral("06") + msgid.right(2)},
                       {"calleridname", name},
                       {"transcription", transcription}};
}

// The Voice Messaging page over the REST doubles, with recording players on the fake
// clock, the registry's managers and a menu whose voice-message entry takes the badge.
class VoicemailFixture : public RestFixture {
protected:
    void SetUp() override {
        qputenv("TZ", "Europe/Paris");
        tzset();
        prepareScreenshots();
        applyApplicationTheme(*qApp);
        setKitTimers(&clock);
        RestFixture::SetUp();
        PortRegistry::clear();
        voicemails = &scope->registry().put(std::make_unique<VoicemailsManager>(*storage));
        menu.setMenuItemsList(buildHomeMenu(lookupL10n(QLocale(QLocale::French))));
    }
    void TearDown() override {
        page.reset();
        window.reset();
        PortRegistry::clear();
        RestFixture::TearDown();
        setKitTimers(nullptr);
        qunsetenv("TZ");
        tzset();
    }

    VoicemailHistoryServices services(const QLocale& locale) {
        const L10n& texts = lookupL10n(locale);
        VoicemailPlayerServices players{*session,
                                        *voicemails,
                                        clock,
                                        backend.factory(),
                                        [this] { return inCall; },
                                        [this](const QString& text) { snacks << text; },
                                        texts.impossibleToStartAudioDuringACall(),
                                        texts.unableToPlayTheVoiceMessage()};
        return VoicemailHistoryServices{
            std::move(players), &menu,
            [this](const QString& number, const QString& name) { calls.emplace_back(number, name); }};
    }
    // Builds and shows the page in a window of its own; it fetches the mailbox at once.
    PhoneVoicemailHistory& open(const QLocale& locale = QLocale(QLocale::French, QLocale::France),
                                QSize size = {500, 750}) {
        window = std::make_unique<QWidget>();
        window->resize(size);
        // The program is active before the page exists, as it is when home builds it:
        // the first window shown in a process makes it so, and the page would take that
        // change for a return to the program and refresh a second time.
        window->show();
        EXPECT_TRUE(waitUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
        page = std::make_unique<PhoneVoicemailHistory>(services(locale), locale, window.get());
        page->resize(size);
        page->show();
        return *page;
    }
    PhoneVoicemailHistory& openLoaded(const QLocale& locale = QLocale(QLocale::French, QLocale::France),
                                      QSize size = {500, 750}) {
        signInStored();
        PhoneVoicemailHistory& shown = open(locale, size);
        EXPECT_TRUE(waitUntil([&] { return listRequests() >= 1 && !shown.state().isRefreshing(); }));
        return shown;
    }
    // Signs in with the SIP account stored too: the message requests need the stored
    // session's token.
    void signInStored() {
        signIn();
        run(session->setSipAccount(
            SipAccount{QStringLiteral("pw"), QStringLiteral("1001"), QStringLiteral("Desk")}));
    }
    int listRequests() const {
        return int(exchange->requestsTo(QStringLiteral("/user/getVoicemailList")).size());
    }
    bool refreshed(int count) const {
        return listRequests() == count && page && !page->state().isRefreshing();
    }
    QStringList shownIds() const {
        QStringList out;
        for (const auto& message : page->state().shownList())
            out << message.msgid;
        return out;
    }
    VoicemailPlayerState& player(const QString& msgid) { return *page->state().player(msgid); }
    // The recording player behind a message's player: the n-th made.
    RecordingAudioPlayer& audio(std::size_t n) { return *backend.players.at(n); }
    bool badge() const {
        for (const auto& item : menu.menuItems())
            for (const auto& child : item->children)
                if (child->title == PhoneVoicemailHistoryState::kMenuTitle) return child->pastille;
        return false;
    }

    sip::testing::FakeClock clock;
    RecordingAudioBackend backend;
    ViewsManager menu;
    VoicemailsManager* voicemails = nullptr;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<PhoneVoicemailHistory> page;
    bool inCall = false;
    QStringList snacks;
    std::vector<std::pair<QString, QString>> calls;
};

} // namespace calvoro::testing
