/*
 * Runs user agents against a local Kamailio and turns their events into plain records that a test
 * can read. start() must succeed before addAgent(), which takes its account, URL and socket
 * settings from the running exchange. addAgent() wires the listeners and starts the UA; the wait
 * methods then poll what those listeners have stored, so progress depends on the event loop
 * turning inside waitUntil. Teardown goes the other way: agents are stopped while the exchange
 * still runs, and each UA is destroyed before its media engine.
 */
#include "support/agent_harness.h"

#include "sip/grammar/uri.h"
#include "sip/message/sip_message.h"
#include "sip/transport/web_socket.h"
#include "sip/ua/registrator.h"
#include "sip/ua/ua_events.h"
#include "support/wait_until.h"

namespace calvoro::testing {

using namespace calvoro::sip;

sip::CallOptions HarnessAgent::callOptions() {
    CallOptions options;
    // With echo cancellation and noise suppression off, no processing step can alter or mute the
    // test tone on its way to the peer.
    const QVariantMap tone{{QStringLiteral("echoCancellation"), false},
                           {QStringLiteral("noiseSuppression"), false}};
    options.mediaConstraints = QVariantMap{{QStringLiteral("audio"), tone}, {QStringLiteral("video"), false}};
    return options;
}

std::shared_ptr<RTCSession> HarnessAgent::call(const QString& user, const QString& realm) {
    // The sip:: qualifier is needed: inside this member, a bare call would find HarnessAgent::call
    // and hide the free function. The UA must exist.
    return sip::call(*_ua, QStringLiteral("sip:") + user + QLatin1Char('@') + realm, callOptions());
}

namespace {

// Records what `session` reports into `record`, for as long as the agent lives.
void watchCall(ListenerScope& scope, RTCSession& session, HarnessCall* record) {
    // The record is captured as a raw pointer. The agent's calls vector owns it and outlives the
    // listener scope, so entries must not be removed from calls while the agent lives.
    auto add = [record](const QString& event) { record->events << event; };
    scope.on<EventCallConnecting>(session,
                                  [add](const EventCallConnecting&) { add(QStringLiteral("connecting")); });
    scope.on<EventCallProgress>(session, [add](const EventCallProgress& e) {
        // A provisional answer with code 180 is logged as "progress180"; with no cause or no code
        // it is plain "progress".
        add(QStringLiteral("progress") +
            (e.cause && e.cause->status_code ? QString::number(*e.cause->status_code) : QString()));
    });
    scope.on<EventCallAccepted>(session,
                                [add](const EventCallAccepted&) { add(QStringLiteral("accepted")); });
    scope.on<EventCallConfirmed>(session,
                                 [add](const EventCallConfirmed&) { add(QStringLiteral("confirmed")); });
    // Shared by failed and ended, which both derive from CallOutcomeEvent. Should both arrive,
    // events keeps the two while originator and cause hold the later one.
    auto end = [record](const QString& event, const CallOutcomeEvent& e) {
        record->events << event;
        record->originator = e.originator;
        record->cause = e.cause;
    };
    scope.on<EventCallFailed>(session, [end](const EventCallFailed& e) { end(QStringLiteral("failed"), e); });
    scope.on<EventCallEnded>(session, [end](const EventCallEnded& e) { end(QStringLiteral("ended"), e); });
}

} // namespace

HarnessAgent::~HarnessAgent() {
    // The agent before its engine: a session still holding a peer connection lets go
    // of it while the engine that made it exists.
    _ua.reset();
    _engine.reset();
}

namespace {

// An agent without a UA counts as stopped too, so the waits skip it instead of dereferencing a
// null pointer.
bool stopped(HarnessAgent& agent) {
    return !agent.hasUa() || agent.ua().status() == UA::STATUS_USER_CLOSED;
}

} // namespace

platform::WebRtcOptions AgentHarness::mediaOptions() {
    platform::WebRtcOptions options;
    options.testTone = true;
    options.nullAudioOutput = true;
    options.loopbackIceOnly = true;
    return options;
}

AgentHarness::AgentHarness(KamailioFixture::Options options) {
    _kamailio.setOptions(options);
}

AgentHarness::~AgentHarness() {
    // Stopping comes first so that the exchange is still there to answer the agents' last
    // requests. The result is ignored: after a timeout the teardown goes on regardless.
    stopAgents();
    _listeners.clear();
    _agents.clear();
    _kamailio.stop();
}

bool AgentHarness::start() {
    if (!_kamailio.start()) {
        _error = _kamailio.error();
        return false;
    }
    _kamailio.trustCa();
    return true;
}

HarnessAgent& AgentHarness::addAgent(int index, const std::function<void(Settings&)>& adjust) {
    const KamailioFixture::Account& account = _kamailio.accounts().at(index);
    auto agent = std::make_unique<HarnessAgent>(account.user, account.password);
    // The listeners below keep this raw pointer. It stays valid when the agent moves into _agents,
    // because only the unique_ptr moves and the object stays where it is.
    HarnessAgent* a = agent.get();

    Settings s;
    s.uri = a->aor(realm());
    s.password = account.password;
    s.display_name = account.user;
    s.transport_type = TransportType::WS;
    s.user_agent = QStringLiteral("Calvoro e2e");
    s.sockets = {std::make_shared<SIPUAWebSocket>(_timers, _kamailio.url(), _kamailio.webSocketSettings())};
    // Runs after the defaults are filled in and before the UA is built, so it can override any of
    // them, the sockets included.
    if (adjust) adjust(s);

    // The engine must exist before the UA, which receives it twice: as peer-connection factory and
    // as user media.
    a->_engine = std::make_unique<platform::WebRtcEngine>(mediaOptions());
    a->_ua =
        std::make_unique<UA>(_timers, s, callServices(a->_engine.get(), a->_engine.get(), &a->callLayer));
    UA& ua = *a->_ua;
    a->_listeners.on<EventNewRTCSession>(ua, [a](const EventNewRTCSession& e) {
        const std::shared_ptr<RTCSession> session = e.session.lock();
        if (!session) return;
        auto record = std::make_shared<HarnessCall>();
        record->session = session;
        // The record gets its owner here, before watchCall() hands its bare pointer to the
        // session's listeners.
        a->calls.push_back(record);
        watchCall(a->_listeners, *session, record.get());
    });
    ua.on<EventRegistered>(a, [a](const EventRegistered& e) {
        // registered() needs this count above zero as well as the registrator's own flag, so it
        // turns true only once the event has been delivered here.
        ++a->_registered;
        a->registrations.push_back(*e.cause);
    });
    ua.on<EventRegistrationFailed>(
        a, [a](const EventRegistrationFailed& e) { a->registrationFailures.push_back(*e.cause); });
    ua.on<EventUnregister>(a, [a](const EventUnregister& e) { a->unregistrations.push_back(*e.cause); });
    ua.on<EventSocketDisconnected>(a, [a](const EventSocketDisconnected&) { ++a->disconnects; });
    ua.on<EventNewMessage>(a, [a](const EventNewMessage& e) { a->messages.push_back(e.request); });
    ua.on<EventNewOptions>(a, [a](const EventNewOptions& e) { a->options.push_back(e.request); });
    ua.start();

    _agents.push_back(std::move(agent));
    return *a;
}

bool AgentHarness::waitRegistered(int timeoutMs) {
    const bool settled = waitUntil(
        [&] {
            // A recorded failure also ends the wait, so a refused agent is reported at once
            // instead of using up the timeout. The loop after the wait tells the two cases apart.
            for (const auto& agent : _agents)
                if (!stopped(*agent) && !agent->registered() && agent->registrationFailures.empty())
                    return false;
            return true;
        },
        timeoutMs);
    for (const auto& agent : _agents) {
        if (stopped(*agent) || agent->registered()) continue;
        // Only the first unregistered agent is named, for example "alice is not registered (timed
        // out)", or with its earliest failure in place of the timeout, followed by the tail of
        // Kamailio's log.
        _error = agent->user() + QStringLiteral(" is not registered") +
                 (agent->registrationFailures.empty()
                      ? QStringLiteral(" (timed out)")
                      : QStringLiteral(": ") + agent->registrationFailures.front().toString()) +
                 QStringLiteral("\n") + _kamailio.logTail();
        return false;
    }
    return settled;
}

void AgentHarness::sendRequest(HarnessAgent& from, SipMethod method, const QString& toUser,
                               const std::optional<QString>& body, RequestCompletion completion) {
    UA& ua = from.ua();
    const std::shared_ptr<URI> target =
        URI::parse(QStringLiteral("sip:") + toUser + QLatin1Char('@') + realm());
    QStringList extraHeaders{QStringLiteral("Contact: ") + ua.contact().toString()};
    // The test is for presence, not content: an empty but given body still gets its Content-Type.
    if (body) extraHeaders << QStringLiteral("Content-Type: text/plain");
    auto request =
        std::make_shared<OutgoingRequest>(method, target, &ua, OutgoingRequest::Params{}, extraHeaders, body);
    RequestSender::send(ua, request, _listeners, std::move(completion));
}

std::optional<RTCStatsReport> AgentHarness::stats(const RTCPeerConnection& connection, int timeoutMs) {
    auto report = std::make_shared<std::optional<RTCStatsReport>>();
    // The report may come after the wait has given up: it then lands in the shared box.
    connection.getStats([report](const RTCStatsReport& r) { *report = r; });
    // The wait's result is not needed, since a box that is still empty already says that the time
    // ran out.
    waitUntil([&] { return report->has_value(); }, timeoutMs);
    return *report;
}

bool AgentHarness::stopAgents(int timeoutMs) {
    std::vector<HarnessAgent*> running;
    for (const auto& agent : _agents) {
        // Agents already closed are left out, so the destructor's call does not wait again for
        // those a test has stopped itself.
        if (stopped(*agent)) continue;
        running.push_back(agent.get());
    }
    // What each agent had seen of its connection before it was told to stop.
    std::vector<int> disconnectsBefore;
    for (HarnessAgent* agent : running) {
        // Comparing with the earlier count keeps an old drop from passing for the new one: an
        // agent that had lost its connection once starts at 1 and is done at 2.
        disconnectsBefore.push_back(agent->disconnects);
        agent->ua().stop();
    }
    const bool closed = waitUntil(
        [&] {
            // An agent is also done when it is simply not connected, which covers one that never
            // reached the exchange and would raise no disconnect.
            for (std::size_t i = 0; i < running.size(); ++i)
                if (running[i]->disconnects == disconnectsBefore[i] && running[i]->ua().isConnected())
                    return false;
            return true;
        },
        timeoutMs);
    if (!closed) _error = QStringLiteral("an agent did not close its connection");
    return closed;
}

} // namespace calvoro::testing
