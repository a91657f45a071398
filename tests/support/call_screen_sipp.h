#pragma once

#include "app/models/sip/sip_session.h"
#include "sip/facade/sip_ua_helper.h"
#include "sip/transport/tcp_socket.h"
#include "support/call_service_steps.h"
#include "support/clock_waits.h"
#include "support/fake_peer_connection.h"
#include "support/sipp_fixture.h"
#include "support/task_probe.h"
#include "support/wait_until.h"
#include "views/call/call_screen_widget.h"
#include "views/call/call_view.h"
#include "views/home/home_fixture.h"
#include "views/kit/action_button.h"

#include <QLabel>
#include <QStringList>

#include <memory>
#include <utility>

namespace calvoro::testing {

// The panel's buttons a screen shows now, by short names in the panel's order
// ("accept", "hangup", "resume", ...).
inline QStringList shownCallButtons(const CallScreenWidget& screen) {
    static const std::pair<CallButton, const char*> kNames[] = {
        {CallButton::newCall, "new"},
        {CallButton::mute, "mute"},
        {CallButton::keypad, "keypad"},
        {CallButton::bluetooth, "bluetooth"},
        {CallButton::speaker, "speaker"},
        {CallButton::video, "video"},
        {CallButton::accept, "accept"},
        {CallButton::hold, "hold"},
        {CallButton::resume, "resume"},
        {CallButton::hangup, "hangup"},
        {CallButton::greyHangup, "greyHangup"},
        {CallButton::transfer, "transfer"},
        {CallButton::back, "back"},
    };
    QStringList names;
    for (const auto& [kind, name] : kNames)
        if (ActionButton* button = screen.button(kind); button && button->isVisibleTo(&screen))
            names << QLatin1String(name);
    return names;
}

// The seconds of a call time as the screen writes it ("MM:SS" or "H:MM:SS"); -1 when
// it reads otherwise.
inline int callTimeSeconds(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.size() > 3) return -1;
    int seconds = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const int n = part.toInt(&ok);
        if (!ok) return -1;
        seconds = seconds * 60 + n;
    }
    return seconds;
}

// Home with its call view (as home_fixture.h builds it) over the product's SIP stack,
// which registers over TCP at sipp playing the exchange: registrar and far end of
// the calls. The peer connections and the microphone are the scripted ones (sipp
// moves no WebRTC media). Every timer, the stack's included, runs on the fake clock,
// so a test says when time passes and measures it there.
class CallScreenSippFixture : public HomeFixture {
protected:
    static constexpr int kDeadline = 20000;

    void SetUp() override {
        peers.gatherMode = sip::testing::FakePeerConnection::GatherMode::Auto;
        HomeFixture::SetUp();
    }
    void TearDown() override {
        if (calls && calls->sipUAHelper()) {
            auto cleared = probe(calls->clearSipUA(true));
            advanceUntil([&] { return cleared.done(); }, 100);
        }
        if (sipp) sipp->stop();
        HomeFixture::TearDown();
    }

    SipFacadeFactory facadeFactory() override {
        return [this](sip::CallLayerHooks& hooks) {
            sip::FacadeServices services =
                sippFacadeServices(clock, peers, microphone, sipp ? sipp->port() : 0);
            // Each text is written at the next turn of the event loop instead of 1 ms
            // later, which on the fake clock would wait for the test to move it.
            services.makeSocket = [make = services.makeSocket](const sip::UaSettings& settings) {
                std::shared_ptr<sip::SIPUASocketInterface> socket = make(settings);
                static_cast<sip::SIPUATcpSocket&>(*socket).messageDelay = 0;
                return socket;
            };
            return sipUaHelperFactory(clock, services)(hooks);
        };
    }

    // Starts sipp as the exchange, playing `scenario` for `sippCalls` calls.
    void startExchange(const QString& scenario, int sippCalls = 1) {
        sipp = std::make_unique<SippFixture>(scenario, 60);
        sipp->setCalls(sippCalls);
        ASSERT_TRUE(sipp->start()) << sipp->error().toStdString();
    }
    // Signs in and opens home, which starts the call service; `settled` as open() takes it.
    void openHome(bool settled = true) {
        signInWithAccount();
        open(std::nullopt, settled);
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

    // Stops the call service (the un-REGISTER ends sipp's scenario) and checks that
    // sipp played all of its scenario.
    void expectScenarioDone() {
        auto cleared = probe(calls->clearSipUA(true));
        ASSERT_TRUE(advanceUntil([&] { return cleared.done(); }, 100)) << sipp->diagnostics().toStdString();
        ASSERT_TRUE(sipp->waitForExit(kDeadline)) << sipp->diagnostics().toStdString();
        EXPECT_EQ(sipp->exitCode(), 0) << sipp->diagnostics().toStdString();
    }
    // What the agent sent sipp: request methods and response status lines.
    QStringList agentSent() const { return sipp->receivedStartLines(); }
    qsizetype agentSentCount(const QString& startLine) const { return agentSent().count(startLine); }
    // Whether sipp has sent a message whose text holds `marker`.
    bool sippSent(const QString& marker) const {
        for (const SippFixture::Message& m : sipp->messages())
            if (!m.received && m.text.contains(marker)) return true;
        return false;
    }

    HomeCallView* callView() const { return page ? page->callView() : nullptr; }
    CallScreenWidget* screen() const { return callView() ? callView()->screen() : nullptr; }
    bool viewShown() const { return callView() && callView()->isActive(); }
    QStringList buttons() const { return screen() ? shownCallButtons(*screen()) : QStringList(); }
    QString shownTime() const { return screen() ? screen()->timeLabel()->text() : QString(); }
    // The state of the call the screen shows; none without one.
    std::optional<sip::CallStateEnum> shownState() const {
        if (!screen()) return std::nullopt;
        const auto call = screen()->state().displayedCall();
        return call ? std::optional(call->state().state) : std::nullopt;
    }
    // Records, at every change of the screen's state, the displayed call's state, the
    // name shown and the buttons shown then ("PROGRESS Bob: accept hangup"), once the
    // screen exists.
    // Records what each call screen shows: its first look, then each of its refreshes.
    void recordScreen() {
        ASSERT_TRUE(callView());
        QObject::connect(callView(), &HomeCallView::screenMade, callView(),
                         [this](CallScreenWidget* made) { _record(*made); });
        if (screen()) _record(*screen());
    }
    void _record(CallScreenWidget& shown) {
        auto log = [this] {
            const auto state = shownState();
            const QString name =
                state ? sip::toString(*state).section(QLatin1Char('.'), -1) : QStringLiteral("none");
            const QString line = name + QLatin1Char(' ') + screen()->nameLabel()->text() +
                                 QStringLiteral(": ") + buttons().join(QLatin1Char(' '));
            if (screenLog.isEmpty() || screenLog.last() != line) screenLog << line;
        };
        QObject::connect(&shown.state(), &CallScreenState::changed, &shown, log);
        log();
    }

    sip::testing::FakePeerConnectionFactory peers{clock};
    std::unique_ptr<SippFixture> sipp;
    // What recordScreen() saw, each line once in a row.
    QStringList screenLog;
};

} // namespace calvoro::testing
