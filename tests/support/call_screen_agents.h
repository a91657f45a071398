#pragma once

#include "app/models/sip/sip_session.h"
#include "support/call_service_steps.h"
#include "support/clock_waits.h"
#include "support/facade_agents.h"
#include "views/call/call_screen_widget.h"
#include "views/call/call_view.h"
#include "views/home/home_fixture.h"
#include "views/kit/action_button.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

namespace calvoro::testing {

// Home with its call view (as home_fixture.h builds it) over the product's SIP stack
// with real media: the program's call service registers over secure WebSocket at a
// Kamailio of the test's own, as the account "1001" beside the agents' accounts
// (facade_agents.h), and opens its microphone and its peer connections on the
// agents' WebRTC engine. The exchange's REST double serves the SIP profile that
// points at that Kamailio, and takes the bearer Kamailio expects. The stack runs on
// the real clock (media and the secure socket's timers), home on the fake one.
class CallScreenAgentsFixture : public HomeFixture {
protected:
    static constexpr int kDeadline = 30000;
    static constexpr const char* kProgramUser = "1001";

    // The agents' accounts come first, the program's last.
    explicit CallScreenAgentsFixture(const QStringList& agentUsers)
        : agents(agentUsers, QStringList{QLatin1String(kProgramUser)}) {}

    void SetUp() override {
        HomeFixture::SetUp();
        agents.kamailio().setAppToken(kTestAppToken);
        ASSERT_TRUE(agents.start(kDeadline)) << agents.error().toStdString();
        KamailioFixture& kamailio = agents.kamailio();
        exchange->setTokenPair(kamailio.bearerToken(), QStringLiteral("refresh-") + kamailio.bearerToken());
        exchange->sipProfile[QStringLiteral("domaine")] = QStringLiteral("127.0.0.1");
        exchange->sipProfile[QStringLiteral("wss_port")] = int(kamailio.port());
        // The program's account as the exchange lists it, with Kamailio's password.
        exchange->sipProfile[QStringLiteral("accounts")] =
            QJsonArray{QJsonObject{{QStringLiteral("password"), kamailio.accounts().last().password},
                                   {QStringLiteral("device"), QLatin1String(kProgramUser)},
                                   {QStringLiteral("label"), QStringLiteral("Desk")}}};
    }
    void TearDown() override {
        if (calls && calls->sipUAHelper()) {
            auto cleared = probe(calls->clearSipUA(true));
            pumpUntil([&] { return cleared.done(); });
        }
        HomeFixture::TearDown();
        agents.stopAll();
    }

    SipFacadeFactory facadeFactory() override {
        return [this](sip::CallLayerHooks& hooks) {
            sip::FacadeServices services;
            services.peerConnections = &agents.engine();
            services.userMedia = &agents.engine();
            return sipUaHelperFactory(stackTimers, services)(hooks);
        };
    }
    sip::UserMedia* callMedia() override { return &agents.engine(); }

    // Signs in with Kamailio's bearer and the program's SIP account, and opens home,
    // which starts the call service.
    void openHome() {
        AccountData token;
        token.tokenType = 1;
        token.token = agents.kamailio().bearerToken();
        token.refreshToken = QStringLiteral("refresh-") + token.token;
        token.domainName = QStringLiteral("pbx.test");
        run(session->setAccountData(token));
        const QString password = agents.kamailio().accounts().last().password;
        run(session->setSipAccount(
            SipAccount{password, QLatin1String(kProgramUser), QStringLiteral("Desk")}));
        open();
    }
    // Runs the event loop and what is due on the fake clock, without moving it, until
    // `predicate` holds.
    bool pumpUntil(const std::function<bool()>& predicate, int timeoutMs = kDeadline) {
        return waitUntilOnClock(clock, predicate, 0, timeoutMs);
    }
    // As pumpUntil, moving the fake clock `stepMs` before each look.
    bool advanceUntil(const std::function<bool()>& predicate, int stepMs, int timeoutMs = kDeadline) {
        return waitUntilOnClock(clock, predicate, stepMs, timeoutMs);
    }
    bool registered() const { return calls && isRegistered(*calls); }

    HomeCallView* callView() const { return page ? page->callView() : nullptr; }
    CallScreenWidget* screen() const { return callView() ? callView()->screen() : nullptr; }
    std::shared_ptr<sip::SipCall> shownCall() const {
        return screen() ? screen()->state().displayedCall() : nullptr;
    }

    QtTimerService stackTimers;
    FacadeAgents agents;
};

} // namespace calvoro::testing
