/*
 * Runs SIP agents for the application and turns their events into listener notifications. start()
 * builds an agent from the settings, hooks its events and makes it the current one; a replaced
 * agent stays in the list until it has closed. Each announced session gets a Call in a table, and
 * session events pass through the handlers installed here to a common step that finds the Call,
 * stores the new state and tells the listeners. Because callbacks can outlive or destroy the
 * facade, a life token is checked where that can happen, and pending timers are cleared on
 * destruction.
 */
#include "sip/facade/sip_ua_helper.h"

#include "base/errors.h"
#include "base/guard.h"
#include "base/log.h"
#include "sip/grammar/name_addr_header.h"
#include "sip/grammar/uri.h"
#include "sip/media/media_stream.h"
#include "sip/message/configuration_error.h"
#include "sip/message/sip_message.h"
#include "sip/rtc_session/rtc_session.h"
#include "sip/transport/tcp_socket.h"
#include "sip/transport/web_socket.h"
#include "sip/ua/message.h"
#include "sip/ua/ua.h"
#include "sip/ua/ua_events.h"

#include <QVariantList>

#include <algorithm>

namespace calvoro::sip {

namespace {

void logDebug(const QString& text) {
    Log::debug(logcat::ua(), QStringLiteral("SIPUAHelper: ") + text);
}

// Compares ownership, not the locked pointers, so an entry can still be found by its handle after
// the session has been destroyed. With lock(), any two expired handles would both be null and
// would look equal.
bool sameSession(const std::weak_ptr<RTCSession>& a, const std::weak_ptr<RTCSession>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

QString causeText(const std::optional<ErrorCause>& cause) {
    return cause ? cause->toString() : QStringLiteral("null");
}

// The raw text of the first line of `name`; none without one.
std::optional<QString> firstRaw(const IncomingRequest& request, const QString& name) {
    const HeaderEntries& entries = request.headerEntries(name);
    if (entries.empty()) return std::nullopt;
    return entries.front().raw;
}

} // namespace

// One agent the facade built, and where its stop stands.
struct SIPUAHelper::Agent {
    std::unique_ptr<UA> ua;
    // Set just before the agent is told to stop, so that it is told only once, whether stop() or a
    // new start() asks first.
    bool stopping = false;
    bool closed = false;
    // Completions of the stop() calls made before the agent closed; they run once, in the order
    // they were added.
    std::vector<std::function<void()>> stopDone;
    // The pending removal of a replaced agent. A value other than kNoTimer also keeps a second
    // removal from being scheduled.
    TimerId removal = kNoTimer;
};

SIPUAHelper::SIPUAHelper(TimerService& timers, FacadeServices services)
    : _timers(timers), _services(std::move(services)) {}

SIPUAHelper::~SIPUAHelper() {
    // Expires the life token first: handlers held by sessions test it, so events raised during the
    // teardown below no longer reach this half-destroyed object.
    _life.reset();
    for (TimerId timer : _pendingTimers)
        _timers.clearTimeout(timer);
    for (const auto& agent : _agents) {
        _timers.clearTimeout(agent->removal);
        agent->ua->removeListeners(this);
    }
    // The calls let go of their timers before the agents (and their sessions) go.
    _calls.clear();
    _callsToTransfer.clear();
    _agents.clear();
}

// ---------------------------------------------------------------------------
// Start and stop

void SIPUAHelper::_failStart(const QString& cause, const QString& error) {
    // Listeners hear the failure synchronously, before start() returns the same error text to its
    // caller.
    Log::error(logcat::ua(), QStringLiteral("start() failed: ") + error);
    RegistrationState state;
    state.state = RegistrationStateEnum::REGISTRATION_FAILED;
    state.cause = ErrorCause(std::nullopt, cause, error);
    _fanOut("registrationStateChanged", [&](SipUaHelperListener& l) { l.registrationStateChanged(state); });
}

// A failure at any stage leaves no current agent: a running one has been told to stop before the
// new settings are even examined, so a bad configuration does not bring it back.
std::optional<QString> SIPUAHelper::start(const UaSettings& settings) {
    logDebug(QStringLiteral("start() ") + settings.toString());
    if (_current) {
        // Not waited for: it lives on, heard by the listeners, until it has closed.
        Log::warning(logcat::ua(), QStringLiteral("SIPUAHelper: start() | stopping the running agent"));
        Agent* old = _current;
        // Cleared before the old agent is stopped: if it closes within stop(), _agentClosed must
        // already see it as replaced in order to schedule its removal.
        _current = nullptr;
        if (!old->stopping) {
            old->stopping = true;
            guard(logcat::ua(), QStringLiteral("stopping the running agent"), [&] { old->ua->stop(); });
        }
        // Covers an agent that had closed while still current and was therefore kept. If it closed
        // during the stop just above, its removal is already scheduled and this call adds nothing.
        if (old->closed) _agentClosed(*old);
    }
    _uaSettings = settings;

    Settings s;
    // Drops whatever the defaults hold, so the agent gets just the one socket chosen below.
    s.sockets.clear();
    try {
        if (!settings.transportType) throw TypeError(QStringLiteral("transportType is null"));
        if (*settings.transportType == TransportType::TCP) {
            s.sockets.push_back(std::make_shared<SIPUATcpSocket>(
                _timers, settings.host.value_or(QStringLiteral("0.0.0.0")),
                settings.port.value_or(QStringLiteral("5060")), settings.tcpSocketSettings));
        } else if (_services.makeSocket) {
            s.sockets.push_back(_services.makeSocket(settings));
        } else {
            if (!settings.webSocketUrl) throw ConfigurationError(QStringLiteral("webSocketUrl"));
            s.sockets.push_back(std::make_shared<SIPUAWebSocket>(_timers, *settings.webSocketUrl,
                                                                 settings.webSocketSettings));
        }
    } catch (const StackError& error) {
        _failStart(QStringLiteral("Configuration Error"), error.message());
        return error.message();
    }

    s.transport_type = settings.transportType;
    // Fields guarded by an if keep the default of Settings when the application left them unset;
    // the plain assignments pass an unset value on.
    if (settings.uri) s.uri = *settings.uri;
    s.realm.reset();
    s.password = settings.password;
    s.ha1.reset();
    s.display_name = settings.displayName;
    s.authorization_user = settings.authorizationUser;
    if (settings.userAgent) s.user_agent = *settings.userAgent;
    s.register_extra_headers = settings.registerParams.extraHeaders;
    s.register_extra_contact_uri_params = settings.registerParams.extraContactUriParams;
    s.dtmf_mode = settings.dtmfMode;
    // Session timers, the gathering timeout and the refresh method are fixed here and do not
    // follow the application's settings.
    s.session_timers = true;
    s.ice_gathering_timeout = 500;
    s.session_timers_refresh_method = SipMethod::UPDATE;
    s.instance_id.reset();
    if (settings.contactUri) s.contact_uri = *settings.contactUri;

    auto agent = std::make_unique<Agent>();
    // The agent joins the list only after its UA has been built, so code walking _agents can use
    // ua without a null check.
    try {
        agent->ua = std::make_unique<UA>(
            _timers, s, callServices(_services.peerConnections, _services.userMedia, _services.hooks));
    } catch (const StackError& error) {
        _failStart(QStringLiteral("Configuration Error"), error.message());
        return error.message();
    } catch (const std::exception& error) {
        _failStart(QStringLiteral("Configuration Error"), QString::fromUtf8(error.what()));
        return QString::fromUtf8(error.what());
    }
    // Taken before the move below. It stays valid afterwards because moving the unique_ptr does
    // not move the Agent it owns.
    Agent& made = *agent;
    _agents.push_back(std::move(agent));
    _current = &made;
    // Hooked and made current before start(), so that events emitted during the start already
    // reach the listeners and connected() asks the right agent.
    _hookAgent(made);
    try {
        made.ua->start();
    } catch (const std::exception& error) {
        // The agent that failed to start is not kept: nothing of it may connect later.
        const QString text = QString::fromUtf8(error.what());
        // Listeners are detached and _current is cleared before the erase, so the agent's
        // destruction is not reported and no pointer to it remains.
        made.ua->removeListeners(this);
        _current = nullptr;
        std::erase_if(_agents, [&](const auto& a) { return a.get() == &made; });
        _failStart(QStringLiteral("Start Error"), text);
        return text;
    }
    return std::nullopt;
}

void SIPUAHelper::stop(std::function<void()> done) {
    logDebug(QStringLiteral("stop()"));
    if (!_current) {
        Log::warning(logcat::ua(), QStringLiteral("SIPUAHelper: stop() | no agent to stop"));
        if (done) done();
        return;
    }
    Agent& agent = *_current;
    // A closed agent stays current until the next start(), so a repeated stop() finds it here and
    // completes at once.
    if (agent.closed) {
        if (done) done();
        return;
    }
    // Queued before the agent is told to stop, since a close during that call runs the queue. A
    // stop() made while one is under way only adds its completion and leaves at the next line.
    if (done) agent.stopDone.push_back(std::move(done));
    if (agent.stopping) return;
    agent.stopping = true;
    guard(logcat::ua(), QStringLiteral("stopping the agent"), [&] { agent.ua->stop(); });
}

void SIPUAHelper::_agentClosed(Agent& agent) {
    agent.closed = true;
    std::vector<std::function<void()>> waiting;
    // Emptied by a swap before anything runs: a completion that calls stop() again then cannot
    // change the list being walked. As closed is already set, the nested call completes
    // immediately when this agent is still current.
    waiting.swap(agent.stopDone);
    for (const auto& done : waiting)
        guard(logcat::ua(), QStringLiteral("a stop's completion"), done);
    // The current agent is kept even when closed; the next start() passes through here again to
    // have it removed.
    if (&agent == _current || agent.removal != kNoTimer) return;
    // A replaced agent goes once it has closed, on a later turn: it is emitting now.
    Agent* gone = &agent;
    agent.removal = _timers.setTimeout(0, [this, gone] {
        gone->removal = kNoTimer;
        gone->ua->removeListeners(this);
        std::erase_if(_agents, [&](const auto& a) { return a.get() == gone; });
    });
}

bool SIPUAHelper::connected() const {
    // Only the current agent counts: while a replaced one is still closing, its open transport
    // does not make the facade connected.
    return _current && _current->ua->isConnected();
}

UA* SIPUAHelper::ua() const {
    return _current ? _current->ua.get() : nullptr;
}

std::size_t SIPUAHelper::retiringAgents() const {
    // The current agent is in the list too, so it is subtracted: three agents with one current
    // give 2, and after a failed start all those left are retiring.
    return _agents.size() - (_current ? 1 : 0);
}

// ---------------------------------------------------------------------------
// The agent's events

void SIPUAHelper::_hookAgent(Agent& agent) {
    UA& ua = *agent.ua;
    // One key for all handlers on the agent, so a single removeListeners(this) detaches them
    // together.
    const ListenerKey key(this);
    auto connection = [this](const char* what) {
        logDebug(QString::fromLatin1(what));
        _fanOut("connectionStateChanged", [](SipUaHelperListener& l) { l.connectionStateChanged(); });
    };
    ua.on<EventSocketConnecting>(key,
                                 [connection](const EventSocketConnecting&) { connection("connecting"); });
    ua.on<EventSocketConnected>(key, [connection](const EventSocketConnected&) { connection("connected"); });
    Agent* a = &agent;
    ua.on<EventSocketDisconnected>(key, [this, connection, a](const EventSocketDisconnected&) {
        connection("disconnected");
        // A disconnect completes a stop only if one was asked for, the agent reports itself closed
        // by the user and its close timer is no longer pending. Any other drop is just a
        // connection change. Listeners hear the disconnect before the stop's completions run.
        if (a->stopping && !a->closed && a->ua->status() == UA::STATUS_USER_CLOSED &&
            !a->ua->closeTimerPending())
            _agentClosed(*a);
    });
    auto registration = [this](RegistrationStateEnum value, const std::optional<ErrorCause>& cause) {
        RegistrationState state;
        state.state = value;
        state.cause = cause;
        logDebug(state.toString());
        _fanOut("registrationStateChanged",
                [&](SipUaHelperListener& l) { l.registrationStateChanged(state); });
    };
    ua.on<EventRegistered>(key, [this, registration](const EventRegistered& e) {
        registration(RegistrationStateEnum::REGISTERED, e.cause);
        // Calls may come from now on: the media's one-time costs are paid here, not by
        // the first caller or the first press on answer.
        if (_services.peerConnections)
            guard(logcat::ua(), QStringLiteral("preparing the media"),
                  [&] { _services.peerConnections->prepare(); });
    });
    ua.on<EventUnregister>(key, [registration](const EventUnregister& e) {
        registration(RegistrationStateEnum::UNREGISTERED, e.cause);
    });
    ua.on<EventRegistrationFailed>(key, [registration](const EventRegistrationFailed& e) {
        registration(RegistrationStateEnum::REGISTRATION_FAILED, e.cause);
    });
    ua.on<EventNewRTCSession>(key, [this](const EventNewRTCSession& e) { _newRTCSession(e); });
    ua.on<EventNewMessage>(key, [this](const EventNewMessage& e) {
        logDebug(QStringLiteral("newMessage"));
        // The event holds the message weakly, so it may be gone by now. Messages the application
        // sent itself raise the same event and are left out by the direction test.
        const std::shared_ptr<Message> message = e.message.lock();
        if (!message || message->direction != QLatin1String("incoming")) return;
        const SIPMessageRequest request{e.request, message};
        _fanOut("onNewMessage", [&](SipUaHelperListener& l) { l.onNewMessage(request); });
    });
    ua.on<EventSipEvent>(key, [this](const EventSipEvent& e) {
        logDebug(QStringLiteral("sipEvent"));
        // Listeners are told of NOTIFY alone; events without a request or with another method end
        // here.
        if (!e.request || e.request->method != SipMethod::NOTIFY) return;
        _fanOut("onNewNotify", [&](SipUaHelperListener& l) { l.onNewNotify(Notify{e.request}); });
    });
}

void SIPUAHelper::_newRTCSession(const EventNewRTCSession& event) {
    logDebug(QStringLiteral("newRTCSession"));
    const std::shared_ptr<RTCSession> session = event.session.lock();
    if (!session) return;
    if (session->direction() == QLatin1String("incoming")) {
        // An outgoing session took the handlers of the options it was placed with.
        EventManager handlers;
        _addCallHandlers(handlers);
        session->addAllEventHandlers(handlers);
    }
    // Stays unset for an outgoing call, which has no incoming INVITE. For an incoming one
    // X-Notifuuid wins over Call-ID, and both are taken as raw text.
    std::optional<QString> id;
    if (const std::shared_ptr<IncomingRequest> invite = session->incomingRequest()) {
        id = firstRaw(*invite, QStringLiteral("X-Notifuuid"));
        if (!id) id = firstRaw(*invite, QStringLiteral("Call-ID"));
    }
    auto call = std::make_shared<Call>(_timers, id, session, CallState(CallStateEnum::CALL_INITIATION));
    const std::shared_ptr<NameAddrHeader>& remote = session->remote_identity();
    if (remote && remote->uri() && remote->uri()->user()) {
        // The key is the target text given to call(), compared with the user part of the remote
        // URI: "1001" matches sip:1001@host. The entry is erased once used, so a later call to the
        // same user does not inherit the link.
        const auto it = _callsToTransfer.find(*remote->uri()->user());
        if (it != _callsToTransfer.end()) {
            call->setCallToTransfer(it->second);
            _callsToTransfer.erase(it);
        }
    }
    // Keeps one entry per session: if the same session is announced again, its Call is replaced
    // instead of a second row being added, of which lookups would find only the first.
    const auto found = _find(session);
    if (found != _calls.end())
        found->second = call;
    else
        _calls.emplace_back(session, call);
    // The call is in the table by now but is not announced to the listeners. _takeOver records it,
    // and _notifyCallState keeps it quiet until it is confirmed.
    if (const std::shared_ptr<RTCSession> replaced = session->replacedSession();
        replaced && session->direction() == QLatin1String("incoming")) {
        _takeOver(session, replaced);
        return;
    }
    _notifyCallState(event, CallState(CallStateEnum::CALL_INITIATION));
}

void SIPUAHelper::_takeOver(const std::shared_ptr<RTCSession>& session,
                            const std::shared_ptr<RTCSession>& replaced) {
    // The user accepted the replaced call already: the new one neither rings nor asks,
    // and it carries the same media.
    std::erase_if(_takingOver, [](const auto& entry) { return entry.first.expired(); });
    _takingOver.emplace_back(session, replaced);
    const MediaStreamPtr& stream = replaced->localMediaStream();
    // Follows the local media of the replaced call: no stream, or a stream without video tracks,
    // makes the answer audio only.
    const bool voiceonly = !stream || stream->getVideoTracks().empty();
    const std::weak_ptr<RTCSession> weak = session;
    const std::weak_ptr<int> life = _life;
    // Answered once the agent has sent its 180, outside the announcement.
    auto id = std::make_shared<TimerId>(kNoTimer);
    *id = _timers.setTimeout(0, [this, life, weak, voiceonly, id] {
        if (life.expired()) return;
        _pendingTimers.erase(*id);
        const std::shared_ptr<RTCSession> taking = weak.lock();
        // The caller may have cancelled between the announcement and this turn; the session is
        // answered only if it still exists and still waits for an answer.
        if (!taking || taking->status() != RTCSession::STATUS_WAITING_FOR_ANSWER) return;
        const CallOptions options = _options(voiceonly);
        guard(logcat::ua(), QStringLiteral("answering a call that replaces another"),
              [&] { taking->answer(options); });
    });
    _pendingTimers.insert(*id);
}

// ---------------------------------------------------------------------------
// Calls

CallOptions SIPUAHelper::_options(bool voiceonly) {
    CallOptions options;
    // Every set of options gets an event manager of its own, so the handlers of one call are not
    // shared with another.
    options.eventHandlers = std::make_shared<EventManager>();
    _addCallHandlers(*options.eventHandlers);
    // Stays an empty list when start() has not stored any settings yet.
    QVariantList iceServers;
    if (_uaSettings)
        for (const QVariantMap& server : _uaSettings->iceServers)
            iceServers << server;
    options.pcConfig = QVariantMap{{QStringLiteral("sdpSemantics"), QStringLiteral("unified-plan")},
                                   {QStringLiteral("iceTransportPolicy"), QStringLiteral("all")},
                                   {QStringLiteral("iceServers"), iceServers}};
    if (voiceonly) {
        options.mediaConstraints =
            QVariantMap{{QStringLiteral("audio"), true}, {QStringLiteral("video"), false}};
    } else {
        const QVariantMap mandatory{{QStringLiteral("minWidth"), QStringLiteral("640")},
                                    {QStringLiteral("minHeight"), QStringLiteral("480")},
                                    {QStringLiteral("minFrameRate"), QStringLiteral("30")}};
        options.mediaConstraints = QVariantMap{
            {QStringLiteral("audio"), true},
            {QStringLiteral("video"), QVariantMap{{QStringLiteral("mandatory"), mandatory},
                                                  {QStringLiteral("facingMode"), QStringLiteral("user")},
                                                  {QStringLiteral("optional"), QVariantList{}}}}};
    }
    // Receiving video follows voiceonly, and the same constraints serve offers and answers: with
    // voiceonly true, audio is requested and OfferToReceiveVideo is false.
    const QVariantMap receive{{QStringLiteral("OfferToReceiveAudio"), true},
                              {QStringLiteral("OfferToReceiveVideo"), !voiceonly}};
    options.rtcOfferConstraints =
        QVariantMap{{QStringLiteral("mandatory"), receive}, {QStringLiteral("optional"), QVariantList{}}};
    options.rtcAnswerConstraints = options.rtcOfferConstraints;
    options.rtcConstraints =
        QVariantMap{{QStringLiteral("mandatory"), QVariantMap{}},
                    {QStringLiteral("optional"),
                     QVariantList{QVariantMap{{QStringLiteral("DtlsSrtpKeyAgreement"), true}}}}};
    options.sessionTimersExpires = 120;
    return options;
}

void SIPUAHelper::_addCallHandlers(EventManager& handlers) {
    // The handlers live in the sessions, which may outlive the facade: each checks
    // the facade's life first.
    const std::weak_ptr<int> life = _life;
    const ListenerKey key(this);
    auto alive = [life] { return !life.expired(); };
    // Builds handlers for the states that carry nothing beyond their value. They take the base
    // CallEvent, and the std::function wrappers below give each one the concrete event type it is
    // registered for.
    auto plain = [this, alive](CallStateEnum value) {
        return [this, alive, value](const CallEvent& e) {
            if (alive()) _notifyCallState(e, CallState(value));
        };
    };
    handlers.on<EventCallConnecting>(
        key, std::function<void(const EventCallConnecting&)>(plain(CallStateEnum::CONNECTING)));
    handlers.on<EventCallAccepted>(
        key, std::function<void(const EventCallAccepted&)>(plain(CallStateEnum::ACCEPTED)));
    handlers.on<EventCallConfirmed>(
        key, std::function<void(const EventCallConfirmed&)>(plain(CallStateEnum::CONFIRMED)));
    handlers.on<EventCallUnhold>(key,
                                 std::function<void(const EventCallUnhold&)>(plain(CallStateEnum::UNHOLD)));
    handlers.on<EventCallProgress>(key, [this, alive](const EventCallProgress& e) {
        if (!alive()) return;
        CallState state(CallStateEnum::PROGRESS);
        state.originator = e.originator;
        state.cause = e.cause;
        _notifyCallState(e, state);
    });
    auto outcome = [this, alive](CallStateEnum value, const CallOutcomeEvent& e) {
        if (!alive()) return;
        Log::debug(logcat::ua(),
                   (value == CallStateEnum::ENDED ? QStringLiteral("call ended with cause: ")
                                                  : QStringLiteral("call failed with cause: ")) +
                       causeText(e.cause));
        CallState state(value);
        state.originator = e.originator;
        state.cause = e.cause;
        // Notified before the removal, because _notifyCallState looks the call up in the table;
        // the other way round, listeners would never hear the end. A listener that keeps the Call
        // may go on using it after the row is gone.
        _notifyCallState(e, state);
        // A listener may have dropped the facade.
        if (alive()) _removeCall(e);
    };
    handlers.on<EventCallFailed>(key,
                                 [outcome](const EventCallFailed& e) { outcome(CallStateEnum::FAILED, e); });
    handlers.on<EventCallEnded>(key,
                                [outcome](const EventCallEnded& e) { outcome(CallStateEnum::ENDED, e); });
    handlers.on<EventCallHold>(key, [this, alive](const EventCallHold& e) {
        if (!alive()) return;
        CallState state(CallStateEnum::HOLD);
        state.originator = e.originator;
        _notifyCallState(e, state);
    });
    auto mute = [this, alive](CallStateEnum value, const CallMuteEvent& e) {
        if (!alive()) return;
        CallState state(value);
        // Carries which of audio and video the change concerns, so a listener can tell a muted
        // microphone from a stopped camera.
        state.audio = e.audio;
        state.video = e.video;
        _notifyCallState(e, state);
    };
    handlers.on<EventCallMuted>(key, [mute](const EventCallMuted& e) { mute(CallStateEnum::MUTED, e); });
    handlers.on<EventCallUnmuted>(key,
                                  [mute](const EventCallUnmuted& e) { mute(CallStateEnum::UNMUTED, e); });
    handlers.on<EventStream>(key, [this, alive](const EventStream& e) {
        if (alive()) _stream(e);
    });
    handlers.on<EventCallRefer>(key, [this, alive](const EventCallRefer& e) {
        if (alive()) _refer(e);
    });
}

void SIPUAHelper::_stream(const EventStream& event) {
    // Late by design: the application attaches the stream once the states notified
    // meanwhile (an ACCEPTED or CONFIRMED) have been handled.
    auto copy = std::make_shared<EventStream>(event);
    // The callback needs its own timer id, which is known only once setTimeout has returned; the
    // shared holder is filled by then. The life token is not checked because the destructor clears
    // the timers in _pendingTimers.
    auto id = std::make_shared<TimerId>(kNoTimer);
    *id = _timers.setTimeout(100, [this, copy, id] {
        _pendingTimers.erase(*id);
        CallState state(CallStateEnum::STREAM);
        state.originator = copy->originator;
        state.stream = copy->stream;
        // If the call ended during the delay, its row is gone: the lookup fails, an error is
        // logged and no STREAM is sent.
        _notifyCallState(*copy, state);
    });
    _pendingTimers.insert(*id);
}

void SIPUAHelper::_refer(const EventCallRefer& event) {
    CallState state(CallStateEnum::REFER);
    // Copied to the heap because the state holds it by shared pointer and a listener may keep the
    // state beyond this emission.
    state.refer = std::make_shared<EventCallRefer>(event);
    // Held locally, since a listener may destroy the facade during the notification; reading _life
    // or building the options afterwards would then touch a dead object.
    const std::weak_ptr<int> life = _life;
    _notifyCallState(event, state);
    if (life.expired()) return;
    // Every transfer the peer asks for is taken at once, audio only.
    if (!event.accept) return;
    const bool placed = event.accept(
        [](const std::weak_ptr<RTCSession>&) {
            logDebug(QStringLiteral("refer: the transfer call is placed"));
        },
        _options(true));
    if (!placed)
        Log::warning(logcat::ua(), QStringLiteral("SIPUAHelper: refer | the transfer call was not placed"));
}

std::vector<SIPUAHelper::CallEntry>::iterator SIPUAHelper::_find(const std::weak_ptr<RTCSession>& session) {
    return std::find_if(_calls.begin(), _calls.end(),
                        [&](const CallEntry& entry) { return sameSession(entry.first, session); });
}

// The single way to the listeners for every call state. It requires the session's row in _calls,
// so rows are added before the first notification and removed after the last.
void SIPUAHelper::_notifyCallState(const CallEvent& event, CallState state) {
    const auto it = _find(event.session);
    if (it == _calls.end()) {
        Log::error(logcat::ua(), QStringLiteral("Call ") + event.id() + QStringLiteral(" not found!"));
        return;
    }
    // A copy of the pointer, because a listener may cause rows to be added or erased, which would
    // invalidate the iterator and could free the Call.
    const std::shared_ptr<Call> call = it->second;
    logDebug(QStringLiteral("call ") + event.id() + QStringLiteral(": ") + state.toString());
    // Stored before any listener runs, and also for states withheld below, so call->state() is
    // current even while a replacing call is kept quiet.
    call->setState(state);
    std::shared_ptr<RTCSession> replaced;
    if (const std::shared_ptr<RTCSession> session = event.session.lock()) {
        const auto taking = std::find_if(_takingOver.begin(), _takingOver.end(),
                                         [&](const auto& entry) { return entry.first.lock() == session; });
        if (taking != _takingOver.end()) {
            // Until it is confirmed the new call is not the user's: a failure leaves the
            // replaced call as it was.
            const bool over = state.state == CallStateEnum::ENDED || state.state == CallStateEnum::FAILED;
            // For a replacing call that goes through ACCEPTED and then CONFIRMED, the first is
            // only stored and the second is announced. Once confirmed, its pair is erased and
            // later states such as HOLD pass normally. An ENDED or FAILED before that erases the
            // pair unannounced and leaves the replaced call alone.
            if (state.state != CallStateEnum::CONFIRMED) {
                if (over) _takingOver.erase(taking);
                return;
            }
            replaced = taking->second.lock();
            _takingOver.erase(taking);
        }
    }
    _fanOut("callStateChanged", [&](SipUaHelperListener& l) { l.callStateChanged(call, state); });
    // Ended only after the listeners know the new call, so its ENDED does not come before the
    // successor's CONFIRMED. Nothing here uses a member, so it works even if a listener has
    // destroyed the facade. A replaced session already gone or over is skipped.
    if (replaced && replaced->status() != RTCSession::STATUS_TERMINATED &&
        replaced->status() != RTCSession::STATUS_CANCELED)
        guard(logcat::ua(), QStringLiteral("ending the replaced call"), [&] { replaced->terminate(); });
}

void SIPUAHelper::_removeCall(const CallEvent& event) {
    const auto it = _find(event.session);
    if (it != _calls.end()) _calls.erase(it);
}

bool SIPUAHelper::call(const QString& target, const CallRequest& request) {
    if (!_current || !_current->ua->isConnected()) {
        Log::error(logcat::ua(), QStringLiteral("SIPUAHelper: call() | the agent is not connected"));
        return false;
    }
    CallOptions options = _options(request.voiceonly);
    // The caller's stream is set only when there is one; otherwise the media constraints from
    // _options describe what to capture.
    if (request.mediaStream) options.mediaStream = request.mediaStream;
    options.extraHeaders << request.headers;
    try {
        sip::call(*_current->ua, target, options);
    } catch (const std::exception& error) {
        Log::error(logcat::ua(), QStringLiteral("SIPUAHelper: call() | ") + QString::fromUtf8(error.what()));
        return false;
    }
    // Recorded only for a call that was placed, so a refused target leaves no link behind. A
    // second request for the same target overwrites the first.
    if (request.callToTransfer) _callsToTransfer[target] = request.callToTransfer;
    return true;
}

std::vector<std::shared_ptr<Call>> SIPUAHelper::calls() const {
    std::vector<std::shared_ptr<Call>> out;
    // Gives a snapshot in table order, which also holds replacing calls not yet announced to the
    // listeners.
    for (const auto& [session, call] : _calls)
        out.push_back(call);
    return out;
}

std::shared_ptr<Call> SIPUAHelper::findCall(const RTCSession& session) const {
    // Compares addresses of live sessions. An expired handle locks to null, which cannot equal the
    // address of the session passed in.
    for (const auto& [handle, call] : _calls)
        if (handle.lock().get() == &session) return call;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Listeners

void SIPUAHelper::addSipUaHelperListener(SipUaHelperListener* listener) {
    if (!listener || std::find(_listeners.begin(), _listeners.end(), listener) != _listeners.end()) return;
    // The pointer is not owned: a listener has to be removed before it is destroyed, or the next
    // notification would call into freed memory.
    _listeners.push_back(listener);
}

void SIPUAHelper::removeSipUaHelperListener(SipUaHelperListener* listener) {
    std::erase(_listeners, listener);
}

void SIPUAHelper::_fanOut(const char* what, const std::function<void(SipUaHelperListener&)>& f) {
    // Walks a copy, so listeners may add or remove others while being notified. One added during a
    // round first hears the next notification.
    const std::vector<SipUaHelperListener*> snapshot = _listeners;
    const std::weak_ptr<int> life = _life;
    for (SipUaHelperListener* listener : snapshot) {
        // A listener may have stopped the facade's life or removed another one.
        if (life.expired()) return;
        // The copy may still hold a listener removed earlier in this round, possibly already
        // destroyed, so each is looked up in the live list before it is called.
        if (std::find(_listeners.begin(), _listeners.end(), listener) == _listeners.end()) continue;
        guard(
            logcat::ua(),
            [what] { return QStringLiteral("SIPUAHelper: listener ") + QString::fromLatin1(what); },
            [&] { f(*listener); });
    }
}

} // namespace calvoro::sip
