#pragma once

#include "base/timer_service.h"
#include "sip/facade/call.h"
#include "sip/facade/sip_facade.h"
#include "sip/rtc_session/call_events.h"
#include "sip/transport/socket_interface.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace calvoro::sip {

class CallLayerHooks;
class RTCPeerConnectionFactory;
class UA;
class UserMedia;

// What the facade hands each agent it builds. Each must outlive the facade.
struct FacadeServices {
    RTCPeerConnectionFactory* peerConnections = nullptr;
    UserMedia* userMedia = nullptr;
    CallLayerHooks* hooks = nullptr;
    // Makes the socket of a WS start; none makes the secure WebSocket of
    // `webSocketUrl`. Tests plug a scripted socket here.
    std::function<std::shared_ptr<SIPUASocketInterface>(const UaSettings&)> makeSocket;
};

// The one object through which the application runs the SIP stack: it builds and
// starts the agent from UaSettings, places calls, and turns the agent's and the
// sessions' events into registration and call states for its listeners.
//
// Ownership: the facade owns its agents: the current one (kept after stop) and those
// a later start stopped, which live on until they have unregistered and closed their
// transport, their events still reaching the listeners. It shares the Call of each
// live session with the application and forgets it after ENDED or FAILED. Listeners
// are not owned; a listener removes itself before it goes.
class SIPUAHelper final : public SipFacade {
public:
    SIPUAHelper(TimerService& timers, FacadeServices services = {});
    ~SIPUAHelper() override;
    SIPUAHelper(const SIPUAHelper&) = delete;
    SIPUAHelper& operator=(const SIPUAHelper&) = delete;

    std::optional<QString> start(const UaSettings& settings) override;
    void stop(std::function<void()> done = {}) override;
    bool connected() const override;
    bool call(const QString& target, const CallRequest& request = {}) override;
    CallOptions buildCallOptions(bool voiceonly = false) override { return _options(voiceonly); }
    // The options of a call placed or answered: the facade's call-state handlers,
    // unified plan with the settings' ICE servers, audio (and video unless voice
    // only), DTLS-SRTP, session timers of 120 s.
    CallOptions _options(bool voiceonly);
    void addSipUaHelperListener(SipUaHelperListener* listener) override;
    void removeSipUaHelperListener(SipUaHelperListener* listener) override;

    // --- read by tests and the call layer ------------------------------------------
    // The agent of the last start; none before one.
    UA* ua() const;
    // Agents that a later start stopped and that have not closed yet.
    std::size_t retiringAgents() const;
    const std::optional<UaSettings>& uaSettings() const { return _uaSettings; }
    // The live calls, in the order announced.
    std::vector<std::shared_ptr<Call>> calls() const;
    std::shared_ptr<Call> findCall(const RTCSession& session) const;
    // Targets of supervised-transfer legs not yet announced.
    const std::map<QString, std::shared_ptr<SipCall>>& callsToTransfer() const { return _callsToTransfer; }

private:
    struct Agent;
    using CallEntry = std::pair<std::weak_ptr<RTCSession>, std::shared_ptr<Call>>;

    void _hookAgent(Agent& agent);
    void _agentClosed(Agent& agent);
    void _failStart(const QString& cause, const QString& error);
    void _newRTCSession(const EventNewRTCSession& event);
    void _addCallHandlers(EventManager& handlers);
    void _notifyCallState(const CallEvent& event, CallState state);
    void _stream(const EventStream& event);
    void _refer(const EventCallRefer& event);
    void _removeCall(const CallEvent& event);
    // An incoming call that replaces a call the user took: answered at once like it,
    // shown from its confirmation on; the replaced call ends then.
    void _takeOver(const std::shared_ptr<RTCSession>& session, const std::shared_ptr<RTCSession>& replaced);
    std::vector<CallEntry>::iterator _find(const std::weak_ptr<RTCSession>& session);
    // Calls `f` on each listener of a snapshot taken now, each in its own guard; one
    // removed meanwhile is skipped (it may be gone).
    void _fanOut(const char* what, const std::function<void(SipUaHelperListener&)>& f);

    TimerService& _timers;
    FacadeServices _services;
    std::optional<UaSettings> _uaSettings;
    std::vector<std::unique_ptr<Agent>> _agents; // the current one last
    Agent* _current = nullptr;
    std::vector<CallEntry> _calls;
    std::map<QString, std::shared_ptr<SipCall>> _callsToTransfer;
    // Calls being taken over, not shown yet, with the call each replaces.
    std::vector<std::pair<std::weak_ptr<RTCSession>, std::weak_ptr<RTCSession>>> _takingOver;
    std::vector<SipUaHelperListener*> _listeners;
    std::set<TimerId> _pendingTimers;
    // Expires with the facade: the handlers a session holds check it first.
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

} // namespace calvoro::sip
