#pragma once

#include "base/timer_service.h"
#include "platform/webrtc/webrtc_engine.h"
#include "sip/event_manager/error_cause.h"
#include "sip/event_manager/event_manager.h"
#include "sip/grammar/sip_method.h"
#include "sip/media/peer_connection.h"
#include "sip/rtc_session/call_layer_hooks.h"
#include "sip/rtc_session/call_options.h"
#include "sip/rtc_session/rtc_session.h"
#include "sip/ua/config.h"
#include "sip/ua/registrator.h"
#include "sip/ua/request_sender.h"
#include "sip/ua/ua.h"
#include "support/kamailio_fixture.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Several user agents in one process, registered on a Kamailio of the test's own over
// secure WebSocket, each with a real WebRTC engine of its own (a test tone for the
// microphone, remote audio to a null output, ICE on 127.0.0.1) as its peer-connection
// factory and user media. Every call session an agent announces is recorded with
// the events it raised; the harness holds the sessions only weakly.
namespace calvoro::testing {

// The application's side of an agent's calls: no call is listed, and the ring-backs
// are counted.
class HarnessCallLayer final : public sip::CallLayerHooks {
public:
    bool hasLiveCalls() const override { return false; }
    void playRingBack() override { ++ringBacks; }
    int ringBacks = 0;
};

// One call session of an agent and what it reported, in order: "connecting",
// "progress<code>", "accepted", "confirmed", "failed", "ended".
struct HarnessCall {
    std::weak_ptr<sip::RTCSession> session;
    QStringList events;
    QString originator;                   // of the end
    std::optional<sip::ErrorCause> cause; // of the end
    bool has(const QString& event) const { return events.contains(event); }
    bool over() const { return has(QStringLiteral("failed")) || has(QStringLiteral("ended")); }
};

class HarnessAgent {
public:
    HarnessAgent(QString user, QString password) : _user(std::move(user)), _password(std::move(password)) {}
    HarnessAgent(const HarnessAgent&) = delete;
    HarnessAgent& operator=(const HarnessAgent&) = delete;
    ~HarnessAgent();

    const QString& user() const { return _user; }
    // "sip:<user>@<realm>"
    QString aor(const QString& realm) const {
        return QStringLiteral("sip:") + _user + QLatin1Char('@') + realm;
    }
    sip::UA& ua() { return *_ua; }
    const sip::UA& ua() const { return *_ua; }
    bool hasUa() const { return _ua != nullptr; }
    platform::WebRtcEngine& engine() { return *_engine; }
    bool registered() const { return _registered > 0 && _ua && _ua->registrator().registered(); }

    // What the agent heard, in order.
    std::vector<sip::ErrorCause> registrations, registrationFailures, unregistrations;
    int disconnects = 0;
    // Incoming MESSAGEs (the agent answers 200) and OPTIONS (answered 200 as well).
    std::vector<std::shared_ptr<sip::IncomingRequest>> messages, options;
    // Every call session, in the order announced.
    std::vector<std::shared_ptr<HarnessCall>> calls;
    HarnessCallLayer callLayer;

    // Places a call to the account `user` with the harness's media constraints.
    std::shared_ptr<sip::RTCSession> call(const QString& user, const QString& realm);
    // The media options of calls placed and answered in the harness: audio only, the
    // tone unprocessed.
    static sip::CallOptions callOptions();

private:
    friend class AgentHarness;

    QString _user;
    QString _password;
    std::unique_ptr<platform::WebRtcEngine> _engine;
    std::unique_ptr<sip::UA> _ua;
    int _registered = 0;
    sip::ListenerScope _listeners{this};
};

class AgentHarness {
public:
    // The media options of every agent: test tone, null output, loopback ICE.
    static platform::WebRtcOptions mediaOptions();

    explicit AgentHarness(KamailioFixture::Options options = {});
    // Stops every agent (each unregisters) and waits until their connections are
    // closed, then stops the exchange.
    ~AgentHarness();
    AgentHarness(const AgentHarness&) = delete;
    AgentHarness& operator=(const AgentHarness&) = delete;

    // Starts the exchange and trusts its CA. False with error() set when it did not
    // come up.
    bool start();
    const QString& error() const { return _error; }

    KamailioFixture& kamailio() { return _kamailio; }
    TimerService& timers() { return _timers; }
    const QString& realm() const { return _kamailio.realm(); }

    // Makes the agent of the fixture's account `index` (0 alice, 1 bob) and starts
    // it; `adjust` may change its settings first. The agent stays the harness's.
    HarnessAgent& addAgent(int index, const std::function<void(sip::Settings&)>& adjust = {});
    // Waits until every running agent is registered (or one failed); false with
    // error() naming the agent otherwise.
    bool waitRegistered(int timeoutMs = 20000);
    const std::vector<std::unique_ptr<HarnessAgent>>& agents() const { return _agents; }

    // An out-of-dialog request (MESSAGE, OPTIONS) from `from` to the account `toUser`
    // through the exchange; `completion` hears every step of its end, digest
    // challenges already answered by the sender.
    void sendRequest(HarnessAgent& from, sip::SipMethod method, const QString& toUser,
                     const std::optional<QString>& body, sip::RequestCompletion completion);

    // The connection's media counters, waited for on the event loop; none when the
    // report did not come in time.
    static std::optional<sip::RTCStatsReport> stats(const sip::RTCPeerConnection& connection,
                                                    int timeoutMs = 5000);

    // Stops every running agent and waits until each has closed its connection
    // (after its unregistration, when it was registered); false with error()
    // otherwise. The agents stay, stopped, until the harness goes.
    bool stopAgents(int timeoutMs = 20000);

private:
    QtTimerService _timers;
    KamailioFixture _kamailio;
    std::vector<std::unique_ptr<HarnessAgent>> _agents;
    QString _error;
    sip::ListenerScope _listeners{this};
};

} // namespace calvoro::testing
