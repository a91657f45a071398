#pragma once

#include "base/timer_service.h"
#include "platform/webrtc/webrtc_engine.h"
#include "sip/facade/sip_ua_helper.h"
#include "support/agent_harness.h"
#include "support/kamailio_fixture.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Several facades in one process, as many applications would drive them: each with
// an account of its own on a Kamailio of the test's own over secure WebSocket, all
// sharing one WebRTC engine (a test tone for the microphone, remote audio to a null
// output, ICE on 127.0.0.1). Each facade has a listener that records what it hears
// and, when asked, answers its incoming calls with the facade's voice-only options
// and a microphone stream of its own.
namespace calvoro::testing {

class FacadeAgent;

// One call as an agent's listener heard it: the states in order, as
// RecordingListener-style texts ("CONFIRMED", "HOLD remote", "ENDED local 200 ...").
struct FacadeCallRecord {
    std::shared_ptr<sip::SipCall> call;
    QStringList states;
    // Tones the peer sent, in order, from the session's EventNewDTMF.
    QString tones;
    // The microphone stream the agent opened for the call (stopped at its end).
    sip::MediaStreamPtr stream;
    bool has(const QString& prefix) const {
        for (const QString& s : states)
            if (s.startsWith(prefix)) return true;
        return false;
    }
    bool over() const { return has(QStringLiteral("ENDED")) || has(QStringLiteral("FAILED")); }
};

class FacadeAgent final : public sip::SipUaHelperListener {
public:
    FacadeAgent(QString user, QString password, platform::WebRtcEngine& engine, TimerService& timers);
    ~FacadeAgent() override;
    FacadeAgent(const FacadeAgent&) = delete;
    FacadeAgent& operator=(const FacadeAgent&) = delete;

    const QString& user() const { return _user; }
    sip::SIPUAHelper& facade() { return *_facade; }
    bool registered() const { return _registered; }
    const std::vector<std::shared_ptr<FacadeCallRecord>>& calls() const { return _calls; }
    // The record of `call`; null when it was never heard.
    std::shared_ptr<FacadeCallRecord> recordOf(const std::shared_ptr<sip::SipCall>& call) const;
    std::shared_ptr<FacadeCallRecord> lastCall() const { return _calls.empty() ? nullptr : _calls.back(); }
    // Calls not yet ended or failed.
    std::size_t liveCalls() const;

    // Answers each incoming call once it rings.
    bool autoAnswer = false;
    // Refuses with 603 each INVITE that would take over one of its calls.
    bool declinesTakeOvers = false;
    std::vector<sip::RegistrationState> registrations;

    // Opens a microphone stream and places a voice-only call to the account `user`
    // with it; false when the stream did not come or the facade refused the call.
    bool place(const QString& user, const std::shared_ptr<sip::SipCall>& callToTransfer = {});
    // A microphone stream as the application opens one before a call; none when it
    // did not come. The caller stops its tracks.
    sip::MediaStreamPtr openStream(int timeoutMs = 10000);

    // sip::SipUaHelperListener
    void callStateChanged(const std::shared_ptr<sip::SipCall>& call, const sip::CallState& state) override;
    void registrationStateChanged(const sip::RegistrationState& state) override;
    void connectionStateChanged() override {}
    void onNewMessage(const sip::SIPMessageRequest&) override {}
    void onNewNotify(const sip::Notify&) override {}

private:
    void _answer(const std::shared_ptr<FacadeCallRecord>& record);
    void _openStream(std::function<void(const sip::MediaStreamPtr&)> done);

    QString _user;
    platform::WebRtcEngine& _engine;
    HarnessCallLayer _callLayer;
    std::unique_ptr<sip::SIPUAHelper> _facade;
    bool _registered = false;
    std::vector<std::shared_ptr<FacadeCallRecord>> _calls;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

class FacadeAgents {
public:
    // `count` accounts with fresh random passwords.
    explicit FacadeAgents(int count);
    // An agent for each of `users`, on an exchange that also holds `others`: accounts
    // no agent drives (a program under test signs in with one). Random passwords.
    FacadeAgents(const QStringList& users, const QStringList& others);
    // Stops every facade and waits until each has closed, then stops the exchange.
    ~FacadeAgents();
    FacadeAgents(const FacadeAgents&) = delete;
    FacadeAgents& operator=(const FacadeAgents&) = delete;

    // Starts the exchange and every facade (from a profile record of its account) and
    // waits until all are registered; false with error() otherwise.
    bool start(int timeoutMs = 30000);
    const QString& error() const { return _error; }

    FacadeAgent& agent(int index) { return *_agents.at(std::size_t(index)); }
    std::size_t size() const { return _agents.size(); }
    KamailioFixture& kamailio() { return _kamailio; }
    platform::WebRtcEngine& engine() { return *_engine; }
    TimerService& timers() { return _timers; }

    // Stops every facade and waits for each stop to complete; false on a time-out.
    bool stopAll(int timeoutMs = 20000);

    // The connection's packets received so far; none when no report came.
    static std::optional<sip::RTCStatsReport> stats(const std::shared_ptr<sip::SipCall>& call);

private:
    QtTimerService _timers;
    KamailioFixture _kamailio;
    std::unique_ptr<platform::WebRtcEngine> _engine;
    std::vector<std::unique_ptr<FacadeAgent>> _agents;
    QString _error;
    bool _stopped = false;
    // The first accounts, which have agents; the rest belong to others.
    qsizetype _driven = 0;
};

} // namespace calvoro::testing
