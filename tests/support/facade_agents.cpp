/*
 * Runs several SIP accounts in one process for tests, each through its own facade, against a local
 * Kamailio and over one shared media engine. The group starts the server first, then creates and
 * starts an agent per driven account, and waits in the event loop until all have registered. From
 * then on each agent learns of its calls through listener callbacks, which create a record per
 * call, append each state as text and trigger automatic answers. Teardown runs the other way:
 * facades stop, agents go, then the engine, and the server last.
 */
#include "support/facade_agents.h"

#include "base/random.h"
#include "sip/message/sip_message.h"
#include "sip/rtc_session/session_events.h"
#include "support/wait_until.h"

namespace calvoro::testing {

using namespace calvoro::sip;

namespace {

// Builds the text that tests match and that the automatic answer compares, so its format matters.
// The status code appears for any state that has one, the cause text only for FAILED and ENDED:
// originator "local", code 200 and cause "Terminated" give "ENDED local 200 Terminated".
QString describe(const CallState& state) {
    QString text = nameOf(state.state);
    if (state.originator) text += QLatin1Char(' ') + *state.originator;
    if (state.cause && state.cause->status_code)
        text += QLatin1Char(' ') + QString::number(*state.cause->status_code);
    if ((state.state == CallStateEnum::FAILED || state.state == CallStateEnum::ENDED) && state.cause &&
        state.cause->cause)
        text += QLatin1Char(' ') + *state.cause->cause;
    return text;
}

void stopTracks(const MediaStreamPtr& stream) {
    if (!stream) return;
    for (const auto& track : stream->getTracks())
        track->stop();
}

} // namespace

FacadeAgent::FacadeAgent(QString user, QString password, platform::WebRtcEngine& engine, TimerService& timers)
    : _user(std::move(user)), _engine(engine) {
    // The facade gets the password from the profile settings that FacadeAgents::start passes to
    // it, so nothing is kept here.
    Q_UNUSED(password);
    // The facade receives the address of _callLayer, which is declared before _facade and
    // therefore outlives it.
    _facade = std::make_unique<SIPUAHelper>(timers, FacadeServices{&engine, &engine, &_callLayer, {}});
    _facade->addSipUaHelperListener(this);
}

FacadeAgent::~FacadeAgent() {
    // The listener goes first, so that closing the facade cannot call back into an agent that is
    // being destroyed.
    _facade->removeSipUaHelperListener(this);
    for (const auto& record : _calls)
        stopTracks(record->stream);
    _facade.reset();
}

std::shared_ptr<FacadeCallRecord> FacadeAgent::recordOf(const std::shared_ptr<SipCall>& call) const {
    for (const auto& record : _calls)
        if (record->call == call) return record;
    return nullptr;
}

std::size_t FacadeAgent::liveCalls() const {
    std::size_t n = 0;
    for (const auto& record : _calls)
        if (!record->over()) ++n;
    return n;
}

void FacadeAgent::_openStream(std::function<void(const MediaStreamPtr&)> done) {
    // The engine may deliver the stream after the agent has gone. The weak pointer expires with
    // the agent; the late stream is then stopped and `done`, which may hold a dangling `this`, is
    // not called.
    const std::weak_ptr<int> life = _life;
    _engine.getUserMedia(toMediaStreamConstraints(*HarnessAgent::callOptions().mediaConstraints),
                         [life, done](const MediaStreamPtr& stream, const std::optional<MediaError>&) {
                             if (life.expired()) {
                                 stopTracks(stream);
                                 return;
                             }
                             done(stream);
                         });
}

MediaStreamPtr FacadeAgent::openStream(int timeoutMs) {
    // Shared with the result, which may come after a wait that gave up.
    auto box = std::make_shared<std::optional<MediaStreamPtr>>();
    // The outer optional says that the engine has replied, the pointer inside whether it gave a
    // stream. A refusal thus ends the wait at once and returns null instead of running to the
    // time-out.
    _openStream([box](const MediaStreamPtr& s) { *box = s; });
    if (!waitUntil([&] { return box->has_value(); }, timeoutMs)) return nullptr;
    return **box;
}

bool FacadeAgent::place(const QString& user, const std::shared_ptr<SipCall>& callToTransfer) {
    const MediaStreamPtr stream = openStream();
    if (!stream) return false;
    CallRequest request;
    request.voiceonly = true;
    request.mediaStream = stream;
    request.callToTransfer = callToTransfer;
    // callStateChanged adds the record, so growth of _calls past this size is the sign that the
    // call was announced.
    const std::size_t before = _calls.size();
    if (!_facade->call(user, request)) {
        stopTracks(stream);
        return false;
    }
    // The call is announced once its peer connection exists.
    if (!waitUntil([&] { return _calls.size() > before; }, 10000)) {
        stopTracks(stream);
        return false;
    }
    _calls.back()->stream = stream;
    return true;
}

void FacadeAgent::_answer(const std::shared_ptr<FacadeCallRecord>& record) {
    const std::weak_ptr<FacadeCallRecord> weak = record;
    _openStream([this, weak](const MediaStreamPtr& stream) {
        // The call can end while the microphone is opening. The stream then has no call to serve
        // and is stopped here, because the end of the call has already been handled.
        const std::shared_ptr<FacadeCallRecord> r = weak.lock();
        if (!r || r->over()) {
            stopTracks(stream);
            return;
        }
        r->stream = stream;
        CallOptions options = _facade->_options(true);
        r->call->answer(options, stream);
    });
}

void FacadeAgent::callStateChanged(const std::shared_ptr<SipCall>& call, const CallState& state) {
    // The first state heard for a call creates its record and attaches the session listeners;
    // later states find the same record by pointer identity.
    std::shared_ptr<FacadeCallRecord> record = recordOf(call);
    if (!record) {
        record = std::make_shared<FacadeCallRecord>();
        record->call = call;
        _calls.push_back(record);
        // The peer's tones, as the session raises them.
        if (const std::shared_ptr<RTCSession> session = call->session()) {
            // A raw pointer is enough: records are never removed from _calls while the agent
            // lives, and the listeners are dropped when the call ends.
            FacadeCallRecord* r = record.get();
            session->on<EventNewDTMF>(ListenerKey(this, reinterpret_cast<std::uintptr_t>(r)),
                                      [r](const EventNewDTMF& e) {
                                          if (!e.request) return;
                                          const QString body = e.request->body();
                                          // A body "Signal=5\r\nDuration=160" splits into two
                                          // lines; trimming removes the carriage return, and
                                          // skipping the 7 characters of "Signal=" leaves "5".
                                          for (const QString& line : body.split(QLatin1Char('\n')))
                                              if (line.trimmed().startsWith(QLatin1String("Signal=")))
                                                  r->tones += line.trimmed().mid(7).trimmed();
                                      });
            // A target that will not let this call be taken over says so.
            session->on<EventReplaces>(ListenerKey(this, reinterpret_cast<std::uintptr_t>(r)),
                                       [this](const EventReplaces& e) {
                                           if (declinesTakeOvers && e.request) e.request->reply(603);
                                       });
        }
    }
    record->states << describe(state);
    // The current state is already in the list, so a count of 1 means the first local PROGRESS. A
    // repeated one does not open a second stream or answer twice.
    if (state.state == CallStateEnum::PROGRESS && call->direction() == QLatin1String("INCOMING") &&
        autoAnswer && record->states.count(QStringLiteral("PROGRESS local")) == 1)
        _answer(record);
    if (state.state == CallStateEnum::ENDED || state.state == CallStateEnum::FAILED) {
        stopTracks(record->stream);
        if (const std::shared_ptr<RTCSession> session = call->session()) session->removeListeners(this);
    }
}

void FacadeAgent::registrationStateChanged(const RegistrationState& state) {
    registrations.push_back(state);
    // Other registration states are recorded but leave the flag as it was.
    if (state.state == RegistrationStateEnum::REGISTERED) _registered = true;
    if (state.state == RegistrationStateEnum::UNREGISTERED) _registered = false;
}

namespace {

QStringList agentNames(int count) {
    const QStringList names{QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("carol"),
                            QStringLiteral("dave")};
    QStringList out;
    // Indexes past the four names fall back to a number: the fifth agent, index 4, is "user4".
    for (int i = 0; i < count; ++i)
        out << names.value(i, QStringLiteral("user%1").arg(i));
    return out;
}

} // namespace

FacadeAgents::FacadeAgents(int count) : FacadeAgents(agentNames(count), {}) {}

// The engine exists from the start, so that a program under test can take it for its
// microphone before the exchange is up.
FacadeAgents::FacadeAgents(const QStringList& users, const QStringList& others)
    : _engine(std::make_unique<platform::WebRtcEngine>(AgentHarness::mediaOptions())), _driven(users.size()) {
    QList<KamailioFixture::Account> accounts;
    // Driven users come first, because start() takes the first _driven accounts. With users alice
    // and bob and others carol, _driven is 2 and carol has an account but no agent.
    for (const QString& user : users + others)
        accounts << KamailioFixture::Account{user, QStringLiteral("pw-") + createRandomToken(16)};
    _kamailio.setAccounts(accounts);
}

FacadeAgents::~FacadeAgents() {
    // Facades close while the server still runs; the agents must then go before the engine, to
    // which they hold a reference.
    stopAll();
    _agents.clear();
    _engine.reset();
    _kamailio.stop();
}

bool FacadeAgents::start(int timeoutMs) {
    if (!_kamailio.start()) {
        _error = _kamailio.error();
        return false;
    }
    _kamailio.trustCa();
    for (const KamailioFixture::Account& account : _kamailio.accounts().mid(0, _driven)) {
        auto agent = std::make_unique<FacadeAgent>(account.user, account.password, *_engine, _timers);
        SipProfileRecord profile;
        profile.domaine = QStringLiteral("127.0.0.1");
        profile.wss_port = _kamailio.port();
        profile.name = account.user;
        profile.device = account.user;
        profile.password = account.password;
        const std::optional<QString> failed = agent->facade().start(
            getUaSettingsFromSipUserProfile(profile, _kamailio.bearerToken(), _kamailio.appToken()));
        if (failed) {
            _error = account.user + QStringLiteral(" did not start: ") + *failed;
            return false;
        }
        _agents.push_back(std::move(agent));
    }
    // All facades are already starting, so one time-out covers the whole group.
    const bool all = waitUntil(
        [&] {
            for (const auto& agent : _agents)
                if (!agent->registered()) return false;
            return true;
        },
        timeoutMs);
    if (!all) _error = QStringLiteral("not every agent registered\n") + _kamailio.logTail();
    return all;
}

bool FacadeAgents::stopAll(int timeoutMs) {
    // A later call, such as the destructor's after a test's own, stops nothing again and returns
    // true at once.
    if (_stopped) return true;
    _stopped = true;
    // Shared with the completions, which may come after a wait that gave up.
    auto pending = std::make_shared<int>(0);
    for (const auto& agent : _agents) {
        // Counted before stop(), so a completion that runs inside the call brings the count back
        // to 0.
        ++*pending;
        agent->facade().stop([pending] { --*pending; });
    }
    return waitUntil([&] { return *pending == 0; }, timeoutMs);
}

std::optional<RTCStatsReport> FacadeAgents::stats(const std::shared_ptr<SipCall>& call) {
    const RTCPeerConnectionPtr connection = call ? call->peerConnection() : nullptr;
    if (!connection) return std::nullopt;
    return AgentHarness::stats(*connection);
}

} // namespace calvoro::testing
