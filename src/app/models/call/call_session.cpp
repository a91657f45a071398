/*
 * Keeps the calls of the current SIP agent with their CallData records and decides which one is
 * displayed. The facade reports to this object as its listener, and callStateChanged() turns an
 * event into changes of the map, the display, the tones, the notices and the stored state. Screens
 * learn of changes through _notify(), which compares the present state with the last announced
 * snapshot and emits only the signals whose part moved; a FactBatch delays this until an operation
 * is complete. Agents are replaced through startWebRTCService(), clearSipUA() and
 * setSipUAHelper().
 */
#include "app/models/call/call_session.h"

#include "app/api/network_access.h"
#include "app/controllers/voicemail/voicemail_controller.h"
#include "app/i18n/l10n.h"
#include "app/managers/contacts/contacts_manager.h"
#include "app/managers/media/get_media_stream.h"
#include "app/managers/media/user_media_manager.h"
#include "app/managers/notifications/call_notices.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "app/managers/views/views_manager.h"
#include "app/models/session/sip_user_profile_session.h"
#include "app/models/session/user_session.h"
#include "app/models/sip/sip_session.h"
#include "app/ports/ports.h"
#include "app/service_registry.h"
#include "app/ui_bridge.h"
#include "app/utils/run_detached.h"
#include "app/utils/timer_task.h"
#include "base/errors.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/random.h"
#include "platform/connectivity/connectivity.h"
#include "sip/message/sip_message.h"
#include "sip/ua/message.h"

#include <QDateTime>
#include <QPointer>

#include <coroutine>

namespace calvoro {

using sip::CallState;
using sip::CallStateEnum;

namespace {

// Two absent ids count as equal, so a look-up without an id finds a call that has not been given
// one yet.
bool sameId(const std::optional<QString>& a, const std::optional<QString>& b) {
    return a == b;
}

QString idText(const std::optional<QString>& id) {
    return id ? *id : QStringLiteral("null");
}

// NONE counts as over too, so a map holding nothing but FAILED, ENDED and NONE calls is emptied by
// checkFailedCallInMap().
bool isOver(CallStateEnum state) {
    return state == CallStateEnum::FAILED || state == CallStateEnum::ENDED || state == CallStateEnum::NONE;
}

// Neither description carries a token or a password.
QString describe(const UserSession* session) {
    if (!session) return QStringLiteral("null");
    return QStringLiteral("UserSession(token: %1, sipAccount: %2)")
        .arg(session->token() ? QStringLiteral("present") : QStringLiteral("null"),
             session->sipAccount() ? QStringLiteral("present") : QStringLiteral("null"));
}

QString describe(const std::optional<SipUserProfile>& profile) {
    if (!profile) return QStringLiteral("null");
    return QStringLiteral("SipUserProfile(domaine: %1, wss_port: %2)")
        .arg(profile->domaine.value_or(QStringLiteral("null")),
             profile->wss_port ? QString::number(*profile->wss_port) : QStringLiteral("null"));
}

// The text form of a MESSAGE's data map: "{key: value, ...}".
QString mapText(const QVariantMap& map) {
    // Keys come out in the map's sorted order: a = 1 and b = x give "{a: 1, b: x}", and an empty
    // map gives "{}". A value without a string form, such as a nested map, shows as empty text.
    QStringList parts;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        parts << it.key() + QStringLiteral(": ") + it.value().toString();
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// Resumes the coroutine once a facade's stop has been carried out. The resumption
// goes through a 0 ms timer, so the facade is never dropped inside its own callback.
// The state sits behind a pointer: the coroutine may copy the awaiter.
class StopAwaiter {
public:
    StopAwaiter(TimerService& timers, SipFacadePtr facade)
        : _state(std::make_shared<State>(State{timers, std::move(facade), false, {}})) {}
    // Never ready at once: the stop is requested in await_suspend(), so the coroutine has to
    // suspend first.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        _state->waiting = waiting;
        // The callback holds the state weakly because the state owns the facade: a strong
        // reference kept by the facade would close a cycle. If the waiting coroutine is destroyed
        // first, its state goes with it and the callback does nothing.
        std::weak_ptr<State> weak = _state;
        _state->facade->stop([weak] {
            const std::shared_ptr<State> state = weak.lock();
            // The finished flag lets the first report through and drops a repeated one, since the
            // coroutine may be resumed only once for this wait.
            if (!state || state->finished) return;
            state->finished = true;
            const std::coroutine_handle<> handle = state->waiting;
            state->timers.setTimeout(0, [handle] { handle.resume(); });
        });
    }
    void await_resume() const noexcept {}

private:
    struct State {
        TimerService& timers;
        SipFacadePtr facade;
        bool finished;
        std::coroutine_handle<> waiting;
    };
    std::shared_ptr<State> _state;
};

} // namespace

// Answers the call layer from the session's own map. hasLiveCalls() is true while anything is
// recorded, even a call that is over but not yet removed. The reference stays valid because the
// session owns this object.
class CallSession::Hooks final : public sip::CallLayerHooks {
public:
    explicit Hooks(CallSession& owner) : _owner(owner) {}
    bool hasLiveCalls() const override { return !_owner._calls.empty(); }
    void playRingBack() override { UserMediaManager::instance().startRingingOutgoingTone(); }

private:
    CallSession& _owner;
};

CallSession::CallSession(CallSessionServices services)
    : _services(std::move(services)), _hooks(std::make_unique<Hooks>(*this)) {
    if (_services.connectivity)
        connect(_services.connectivity, &Connectivity::changed, this, &CallSession::onConnectivityChanged);
}

// The timers' callbacks capture this, so pending ones are cancelled. The facade is shared and may
// live on elsewhere, so it must not keep a destroyed listener.
CallSession::~CallSession() {
    for (TimerId id : _timers)
        _services.timers.clearTimeout(id);
    if (_sipUAHelper) _sipUAHelper->removeSipUaHelperListener(this);
}

sip::CallLayerHooks& CallSession::hooks() {
    return *_hooks;
}

// Copies the values the screens depend on into a plain snapshot. A null call leaves its fields at
// their defaults, and null data leaves the record empty. The call's address only tells one call
// object from another.
CallSession::CallFact CallSession::_factOf(const SipCallPtr& call, const CallDataPtr& data) {
    CallFact fact;
    if (call) {
        fact.call = call.get();
        fact.state = call->state().state;
        fact.audio = call->state().audio;
        fact.video = call->state().video;
        fact.startTime = call->startTime();
    }
    if (data) fact.data = *data;
    return fact;
}

// Merges the announcements of one operation into one. Batches nest by a counter:
// handleHangupButton() raises it to 1, hangupCall() to 2, and the inner end brings it back to 1,
// so nothing is announced until the outer batch ends. If no _notify() came in between, nothing is
// announced at all.
class CallSession::FactBatch {
public:
    explicit FactBatch(CallSession& owner) : _owner(&owner) { ++owner._factBatch; }
    ~FactBatch() {
        // The session may have been destroyed while the batch was open, for instance by a slot.
        // The QPointer is then null and the counter must not be touched.
        if (!_owner || --_owner->_factBatch > 0 || !_owner->_factsPending) return;
        _owner->_announceFacts();
    }
    FactBatch(const FactBatch&) = delete;
    FactBatch& operator=(const FactBatch&) = delete;

private:
    QPointer<CallSession> _owner;
};

// The screens redraw on the typed facts, which one call event changes once, rather
// than on each of the several field changes it makes.
void CallSession::_notify() {
    if (_factBatch > 0)
        _factsPending = true;
    else
        _announceFacts();
}

bool CallSession::_factHolds(const CallFact& fact, const SipCallPtr& call, const CallDataPtr& data) {
    // The record is left out of this temporary snapshot and compared in place below, which spares
    // a copy. It is compared by content because records are edited through their shared pointers:
    // an unchanged pointer does not mean an unchanged record.
    const CallFact now = _factOf(call, nullptr);
    if (fact.call != now.call || fact.state != now.state || fact.audio != now.audio ||
        fact.video != now.video || fact.startTime != now.startTime)
        return false;
    return data ? fact.data && *fact.data == *data : !fact.data;
}

// Most field changes leave the calls as announced: they are compared in place, and
// their records copied only when one moved.
void CallSession::_announceFacts() {
    _factsPending = false;
    // A different size settles the question and skips the loop, which keeps the index within
    // _announcedCalls. Calls are compared position by position, so a new order counts as a change
    // as well.
    bool callsMoved = _calls.size() != _announcedCalls.size();
    std::size_t index = 0;
    for (auto it = _calls.begin(); !callsMoved && it != _calls.end(); ++it, ++index)
        callsMoved = !_factHolds(_announcedCalls[index], it->first, it->second);
    if (callsMoved) {
        _announcedCalls.clear();
        _announcedCalls.reserve(_calls.size());
        for (const auto& [call, data] : _calls)
            _announcedCalls.push_back(_factOf(call, data));
    }
    const bool displayedMoved = !_factHolds(_announcedDisplayed, _displayedCall, _displayedCallData);
    if (displayedMoved) _announcedDisplayed = _factOf(_displayedCall, _displayedCallData);
    const QString registration = _registrationState ? _registrationState->toString() : QString();
    const bool registrationMoved = registration != _announcedRegistration;
    _announcedRegistration = registration;
    const bool facadeMoved = _sipUAHelper.get() != _announcedFacade;
    _announcedFacade = _sipUAHelper.get();
    const std::pair<bool, bool> callView{_hasCallStarted, _isCallMinimized};
    const bool callViewMoved = callView != _announcedCallView;
    _announcedCallView = callView;
    // The snapshots are all updated before the first signal, so a slot that changes the session
    // and comes back through _notify() is compared with the new state. A slot may also delete the
    // session, hence the test of self before each later signal.
    QPointer<CallSession> self(this);
    if (facadeMoved) Q_EMIT facadeChanged();
    if (self && callsMoved) Q_EMIT callsChanged();
    if (self && displayedMoved) Q_EMIT displayedCallChanged();
    if (self && callViewMoved) Q_EMIT callViewChanged();
    if (self && registrationMoved) Q_EMIT registrationChanged();
}

bool CallSession::isRegistered() const {
    return _registrationState && _registrationState->state == sip::RegistrationStateEnum::REGISTERED;
}

void CallSession::setConcurrentCallModalShowing(bool value) {
    _concurrentCallModalShowing = value;
    _notify();
}

void CallSession::setIsCallMinimized(bool value) {
    _isCallMinimized = value;
    _notify();
}

void CallSession::setHasCallStarted(bool value) {
    _hasCallStarted = value;
    _notify();
}

// --- call service ---------------------------------------------------------------

QCoro::Task<> CallSession::startWebRTCService(std::optional<SipUserProfile> profile) {
    ServiceRegistry& registry = ServiceRegistry::instance();
    const UserSession* session = registry.find<UserSession>();
    // A profile passed in wins over the registered one. Without a profile, a session and its
    // token, the start is given up with a log entry.
    if (!profile)
        if (const auto* profiles = registry.find<SipUserProfileSession>()) profile = profiles->profile();
    if (!profile || !session || !session->token()) {
        Log::info(logcat::call(), QStringLiteral("Can't connect to WebRTC, UserSession  = ") +
                                      describe(session) + QStringLiteral(", sipUserProfile : ") +
                                      describe(profile));
        co_return;
    }
    if (!session->sipAccount()) {
        Log::warning(logcat::call(), QStringLiteral("the call service needs a SIP account: none is held"));
        co_return;
    }
    QPointer<CallSession> self(this);
    // The old agent's stop is awaited before a successor is built, so the two do not overlap. The
    // session pointer obtained above may dangle after this wait and has to be fetched again.
    if (_sipUAHelper) {
        auto cleared = clearSipUA(true);
        co_await std::move(cleared);
        if (!self) co_return;
    }
    // The session may have changed during the wait.
    session = registry.find<UserSession>();
    if (!session || !session->token() || !session->sipAccount()) co_return;
    // If building the facade throws, the error is logged and setSipUAHelper() is not reached, so
    // no partly built agent is installed.
    try {
        SipFacadePtr facade = createSIPUAHelperInstance(
            _services.facadeFactory, *_hooks, *profile, *session->sipAccount(), session->token()->token,
            _services.applicationToken, registry.find<NetworkAccess>());
        setSipUAHelper(std::move(facade));
    } catch (const std::exception& e) {
        Log::error(logcat::call(),
                   QStringLiteral("the call service did not start: ") + QString::fromUtf8(e.what()));
    }
}

void CallSession::setSipUAHelper(SipFacadePtr facade) {
    // Null is accepted and detaches the current facade without stopping it; stopping is the work
    // of clearSipUA(). Passing the facade already in place keeps its registration state.
    if (_sipUAHelper && _sipUAHelper != facade) _sipUAHelper->removeSipUaHelperListener(this);
    // Another agent has registered nothing yet: a call placed now waits for it.
    if (_sipUAHelper != facade) _registrationState.reset();
    _sipUAHelper = std::move(facade);
    if (_sipUAHelper) _sipUAHelper->addSipUaHelperListener(this);
    _notify();
}

QCoro::Task<> CallSession::setupSipUAListener(std::function<void()> onNoFacade) {
    QPointer<CallSession> self(this);
    TimerService& timers = _services.timers;
    int waits = 0;
    // The wait comes before the test, so even a ready facade costs one second. A facade that
    // arrives after 2.5 s is noticed at the third wake-up, at about 3 s. If none arrives, the loop
    // ends after four waits, and onNoFacade runs provided the navigator is mounted.
    do {
        co_await delay(timers, 1000);
        if (!self) co_return;
        ++waits;
    } while (!_sipUAHelper && waits < 4);
    if (_services.ui.isNavigatorMounted() && !_sipUAHelper && onNoFacade)
        guard(logcat::call(), "the missing call service's report", onNoFacade);
}

QCoro::Task<> CallSession::clearSipUA(bool wait) {
    // The local copy keeps the facade alive through its stop, even if _sipUAHelper is replaced
    // meanwhile. With no facade in place, the method only notifies.
    if (SipFacadePtr facade = _sipUAHelper) {
        facade->removeSipUaHelperListener(this);
        // Its registration is no longer heard (not even its un-REGISTER): a call
        // placed from now on waits for the next agent's.
        _registrationState.reset();
        _notify();
        if (wait) {
            QPointer<CallSession> self(this);
            co_await StopAwaiter(_services.timers, facade);
            if (!self) co_return;
        } else {
            _retire(facade);
        }
        // A start during the wait may have put another facade in place.
        if (_sipUAHelper == facade) _sipUAHelper = nullptr;
    }
    _notify();
}

// Stops a facade without making the caller wait. _retiring holds it until the stop has been
// reported, because the callbacks refer to it only weakly and the caller may drop its own
// reference straight away.
void CallSession::_retire(SipFacadePtr facade) {
    _retiring.push_back(facade);
    std::weak_ptr<int> life = _life;
    std::weak_ptr<sip::SipFacade> weak = facade;
    facade->stop([this, life, weak] {
        // The facade can report after the session is gone, so _life is tested before a member is
        // used. The timer callback repeats the test because it runs later still.
        if (life.expired()) return;
        // Dropped later: never inside the facade's own callback.
        const TimerId id = _services.timers.setTimeout(0, [this, life, weak] {
            if (life.expired()) return;
            const SipFacadePtr done = weak.lock();
            std::erase(_retiring, done);
        });
        _timers.insert(id);
    });
}

void CallSession::removeSipUaHelperListener() {
    if (_sipUAHelper) _sipUAHelper->removeSipUaHelperListener(this);
}

// --- placing, answering, concurrent calls ----------------------------------------

void CallSession::setCallDataAndStartService(CallDataPtr data, StartServiceOptions options) {
    // Looks for a recorded call whose id equals the record's uuid. A concurrent call given in the
    // options takes the display ahead of that match; with neither, the display is not switched
    // here.
    SipCallPtr match;
    if (data)
        for (const auto& [call, record] : _calls)
            if (sameId(call->id(), data->uuid)) {
                match = call;
                break;
            }
    if (match) setCallData(match, data);
    if (options.concurrentCall) {
        // The record has to be stored first, because setDisplayedCall() reads it back from the
        // map.
        setCallData(options.concurrentCall, data);
        setDisplayedCall(options.concurrentCall);
    } else if (match) {
        setDisplayedCall(match);
    }
    _writeCallData(data);
    // Placing the call runs detached, so this method can return before the outcome is known.
    // Answering needs a recorded match and is skipped without one.
    if (options.shouldStartCall && data)
        runDetached(_placeCall(QPointer<CallSession>(this), *data, options.callToTransfer),
                    QStringLiteral("startCall"));
    if (options.shouldAnswerCall && match) answerCall(match);
}

QCoro::Task<> CallSession::answerCallById(QString callId) {
    if (SipCallPtr call = getCallByNotifId(callId)) answerCall(call);
    co_return;
}

void CallSession::cancelConcurrentCall(const QString& callId) {
    Q_EMIT concurrentCallWithdrawn(callId);
}

void CallSession::handleSupervisedTransfer(const QString& number) {
    // The displayed call is the one to be transferred, so without it there is nothing to do. The
    // new call is handed to startOutgoingCall() together with it.
    if (!_displayedCall) return;
    const UserSession* session = ServiceRegistry::instance().find<UserSession>();
    auto data = std::make_shared<CallData>();
    if (session && session->sipAccount()) data->callingDevice = session->sipAccount()->label;
    std::optional<EntrepriseContact> contact;
    if (const auto* contacts = ServiceRegistry::instance().find<ContactsManager>())
        contact = contacts->getExactContactFromInput(number);
    data->deviceToCall = number;
    // The number itself stands in as the name when the contacts are not available, hold no exact
    // match, or hold one without a display name.
    data->remoteName = contact && contact->displayName ? *contact->displayName : number;
    data->voiceOnly = true;
    // With hasInitiateCall true and hasAccepted false, _autoAnswer() leaves this call alone.
    data->hasInitiateCall = true;
    data->hasAccepted = false;
    data->uuid = newUUID();
    startOutgoingCall(data, _displayedCall);
}

// --- look-ups and display ----------------------------------------------------------

SipCallPtr CallSession::getCallByNotifId(const std::optional<QString>& callId) const {
    for (const auto& [call, record] : _calls)
        if (sameId(call->id(), callId)) return call;
    return nullptr;
}

CallDataPtr CallSession::getCallDataByCall(const SipCallPtr& call) const {
    const CallDataPtr* found = _calls.get(call);
    return found ? *found : nullptr;
}

void CallSession::setCallData(const SipCallPtr& call, CallDataPtr data) {
    if (!call) return;
    // A call takes the display only if nothing is displayed or if it carries the displayed id.
    // With A displayed, recording B leaves A on screen until setDisplayedCall() is called for B.
    if (!_displayedCall || sameId(_displayedCall->id(), call->id())) {
        _displayedCall = call;
        _displayedCallData = data;
    }
    _calls.insert(call, std::move(data));
    _notify();
}

void CallSession::setDisplayedCall(const SipCallPtr& call) {
    _displayedCall = call;
    // The record is null for a call that is not in the map, so a new call must be recorded before
    // it is displayed.
    _displayedCallData = getCallDataByCall(call);
    _notify();
}

void CallSession::displayCall(const SipCallPtr& call) {
    if (CallSession* session = ServiceRegistry::instance().find<CallSession>())
        session->setDisplayedCall(call);
}

void CallSession::updateCall(const SipCallPtr& call, CallDataPtr data) {
    // The match goes by id, not by object. If another object carries a recorded id, the recorded
    // one takes over its state and remains the key. A call that is not in the map is not added,
    // which matters for calls that have just ended.
    SipCallPtr recorded = call ? getCallByNotifId(call->id()) : nullptr;
    if (recorded) {
        if (recorded != call) recorded->setState(call->state());
        _calls.insert(recorded, data);
        if (_displayedCall && sameId(recorded->id(), _displayedCall->id())) {
            _displayedCall = recorded;
            _displayedCallData = data;
        }
    }
    _notify();
}

QString CallSession::getDisplayName(const SipCallPtr& call) const {
    // A given call answers for itself: without a remote identity or a name it is the unknown
    // caller, even if the displayed record has a name. That record is consulted only for a null
    // call.
    if (call) {
        const QString name = call->remote_display_name();
        return call->hasRemoteIdentity() && !name.isEmpty() ? name : kUnknownCaller;
    }
    if (_displayedCallData && _displayedCallData->remoteName) return *_displayedCallData->remoteName;
    return kUnknownCaller;
}

// --- removal and end of calls --------------------------------------------------------

void CallSession::removeByNotifId(const std::optional<QString>& callId) {
    // Whether the displayed call is affected is settled before anything is removed. The matching
    // calls are gathered first and removed in a second loop, so the map is not changed while it is
    // being walked.
    const bool wasDisplayed = _displayedCall && sameId(_displayedCall->id(), callId);
    std::vector<SipCallPtr> doomed;
    for (const auto& [call, record] : _calls)
        if (sameId(call->id(), callId)) doomed.push_back(call);
    for (const SipCallPtr& call : doomed)
        _calls.remove(call);
    if (wasDisplayed) {
        _displayedCall = nullptr;
        _displayedCallData = nullptr;
        // The first remaining call takes the free display, or none if the map is empty. With A and
        // B recorded and A displayed, removing A shows B.
        for (const auto& [call, record] : _calls)
            if (!sameId(call->id(), callId)) {
                _displayedCall = call;
                _displayedCallData = record;
                break;
            }
    }
    _notify();
}

void CallSession::removeCall(const SipCallPtr& call) {
    if (!call) return;
    if (call->hasTimer()) call->cancelTimer();
    removeByNotifId(call->id());
}

void CallSession::clear() {
    _calls.clear();
    _notify();
}

QCoro::Task<> CallSession::cleanUp() {
    // The tone stops at once, while the coroutine finishes only when the stored call data has been
    // removed. The removal of the latest state is started but not awaited.
    UserMediaManager::instance().stopRingingTone();
    _services.storage.remove(storage_keys::kLatestCallState);
    auto removed = _services.storage.remove(storage_keys::kCallData);
    co_await std::move(removed);
}

void CallSession::hangupCall(const SipCallPtr& call) {
    if (!call) return;
    // A normal hang-up removes the call. InvalidStateError, which stands for a call already ended,
    // still takes it out of the map and the display. Another failure leaves it recorded, unless
    // all the recorded calls turn out to be over. The batch announces the result once in each
    // case.
    FactBatch batch(*this);
    try {
        if (call->hasTimer()) call->cancelTimer();
        sip::RTCSession::TerminateOptions options;
        // 603 is SIP's Decline status.
        options.status_code = 603;
        call->hangup(options);
        // Tested before the removal: a size of 1 means that no other call is recorded, so the
        // stored data and the view flags can be reset.
        if (_calls.size() == 1) {
            cleanUp();
            _hasCallStarted = false;
            _isCallMinimized = false;
        }
        // If all the recorded calls are over, the map is emptied here. removeCall() then finds no
        // entry but still takes this call off the display, and checkHoldCalls() displays a
        // remaining call or resets the view flags.
        checkFailedCallInMap();
        removeCall(call);
        checkHoldCalls();
    } catch (const InvalidStateError& e) {
        guard(logcat::call(), "the end of an ended call", [&] {
            if (_displayedCall && sameId(_displayedCall->id(), call->id())) {
                _displayedCall = nullptr;
                _displayedCallData = nullptr;
            }
            removeCall(call);
            checkFailedCallInMap();
        });
        Log::debug(logcat::call(), QStringLiteral("hangupCall: ") + QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        guard(logcat::call(), "the check of the calls", [&] { checkFailedCallInMap(); });
        Log::error(logcat::call(), QStringLiteral("hangupCall: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        guard(logcat::call(), "the check of the calls", [&] { checkFailedCallInMap(); });
        Log::error(logcat::call(), QStringLiteral("hangupCall failed with an unknown error"));
    }
    _notify();
}

void CallSession::handleHangupButton(const SipCallPtr& call) {
    FactBatch batch(*this);
    // Calls that are all over are purged first, so a press on a stale screen closes the call view
    // instead of hanging up. Otherwise a given call is hung up, or the only one if none is given.
    // With two or more and none given, the choice is open, so the view is just brought back.
    checkFailedCallInMap();
    if (!_calls.empty() && call) {
        hangupCall(call);
        return;
    }
    if (_calls.empty()) {
        setHasCallStarted(false);
        return;
    }
    if (_calls.size() == 1)
        hangupCall(_calls.begin()->first);
    else
        setIsCallMinimized(false);
}

void CallSession::clearOutgoingCallData() {
    if (!_outgoingCallData) return;
    _outgoingCallData.reset();
    _notify();
}

void CallSession::checkFailedCallInMap() {
    // One call that is not over keeps the whole map, finished entries included. An empty map
    // passes the loop as well, and then only the view flags are reset.
    for (const auto& [call, record] : _calls)
        if (!isOver(call->state().state)) return;
    _calls.clear();
    _hasCallStarted = false;
    _isCallMinimized = false;
    _notify();
}

void CallSession::checkHoldCalls() {
    if (_calls.empty()) {
        _hasCallStarted = false;
        _isCallMinimized = false;
        _notify();
        return;
    }
    // The first call that has neither failed nor ended takes the display, whether it is on hold or
    // not; it is not resumed here. If there is none, the display stays as it is.
    for (const auto& [call, record] : _calls) {
        const CallStateEnum state = call->state().state;
        if (state != CallStateEnum::FAILED && state != CallStateEnum::ENDED) {
            setDisplayedCall(call);
            return;
        }
    }
}

// --- in-call operations ---------------------------------------------------------------

bool CallSession::hold(const SipCallPtr& call) {
    // Stays false for a null call and when call->hold() throws, so true means that the call itself
    // reported success.
    bool held = false;
    if (call) guard(logcat::call(), "hold", [&] { held = call->hold(); });
    _notify();
    return held;
}

void CallSession::unhold(const SipCallPtr& call) {
    if (call) guard(logcat::call(), "unhold", [&] { call->unhold(); });
    _notify();
}

QCoro::Task<> CallSession::mute(SipCallPtr call, bool audio, bool video) {
    if (call) guard(logcat::call(), "mute", [&] { call->mute(audio, video); });
    _notify();
    co_return;
}

QCoro::Task<> CallSession::unmute(SipCallPtr call, bool audio, bool video) {
    if (call) guard(logcat::call(), "unmute", [&] { call->unmute(audio, video); });
    _notify();
    co_return;
}

void CallSession::handleDtmf(const SipCallPtr& call, const QString& tone) {
    // The tone is what the user keys in (a PIN, a card number): it stays out of the log.
    Log::debug(logcat::call(), QStringLiteral("a DTMF tone is sent"));
    if (call) guard(logcat::call(), "sendDTMF", [&] { call->sendDTMF(tone); });
    _notify();
}

void CallSession::_holdOthers(const SipCallPtr& call) {
    // The calls to hold are copied out first: hold() may lead to a state event that changes the
    // map, which would disturb a loop running over it. Each hold has its own guard, so one failure
    // does not spare the calls after it.
    std::vector<SipCallPtr> others;
    for (const auto& [other, record] : _calls)
        if (!sameId(other->id(), call->id())) others.push_back(other);
    for (const SipCallPtr& other : others) {
        guard(logcat::call(), "hold", [&] { other->hold(); });
        _notify();
    }
}

void CallSession::resumeCallAndHoldOthers(const SipCallPtr& call) {
    if (!call) return;
    // The resume, the holds and the new display belong together; the batch keeps the screens from
    // redrawing on the steps between them.
    FactBatch batch(*this);
    unhold(call);
    _holdOthers(call);
    setDisplayedCall(call);
}

QCoro::Task<sip::MediaStreamPtr> CallSession::getMediaStream(bool voiceOnly, MediaErrorCallback onError) {
    // Without a media source the error goes to onError, if one is given, and the result is a null
    // stream, so callers have to test it.
    if (!_services.userMedia) {
        if (onError) onError(media_texts::kNoFinalStream, std::nullopt);
        co_return sip::MediaStreamPtr();
    }
    auto captured = calvoro::getMediaStream(*_services.userMedia, voiceOnly, std::move(onError));
    co_return co_await std::move(captured);
}

// --- the facade's listener ---------------------------------------------------------------

void CallSession::callStateChanged(const SipCallPtr& call, const CallState& state) {
    FactBatch batch(*this);
    // The guard sits inside the batch, so if the handling throws halfway, the changes made up to
    // then are still announced when the batch ends.
    guard(logcat::call(), "callStateChanged", [&] { _callStateChanged(call, state); });
}

void CallSession::_stopRingingTone() {
    UserMediaManager::instance().stopRingingTone();
}

void CallSession::_writeCallData(const CallDataPtr& data) {
    // Null data is written as an empty string, which keeps the key in place; cleanUp() is what
    // removes it.
    _services.storage.write(storage_keys::kCallData,
                            data ? QString::fromUtf8(data->toJsonText()) : QString());
}

void CallSession::_autoAnswer(const SipCallPtr& call, const CallDataPtr& data) {
    // Answers only a call that was not placed from here and was accepted beforehand. It is tried
    // at CALL_INITIATION and again at PROGRESS, so an acceptance recorded between the two still
    // takes effect.
    if (data && data->hasInitiateCall == false && data->hasAccepted == true) answerCall(call);
}

void CallSession::_scheduleHistoryRefresh() {
    std::weak_ptr<int> life = _life;
    // The callback has to take its own id out of _timers, but the id is known only once
    // setTimeout() has returned. The shared box is captured first and filled afterwards.
    auto id = std::make_shared<TimerId>(kNoTimer);
    *id = _services.timers.setTimeout(1000, [this, life, id] {
        if (life.expired()) return;
        _timers.erase(*id);
        Q_EMIT historyRefreshDue();
    });
    _timers.insert(*id);
}

void CallSession::_callStateChanged(const SipCallPtr& call, const CallState& state) {
    if (!call) return;
    Log::debug(logcat::call(), QStringLiteral("Call data : ") + idText(call->id()));

    // An outgoing call takes the id of the record being placed, and a name to show.
    if (!call->id()) {
        // The id is set before the look-ups below, which go by it. Without a record being placed
        // it stays null.
        call->setId(_outgoingCallData ? _outgoingCallData->uuid : std::nullopt);
        if (call->hasRemoteIdentity() && call->remote_display_name().isEmpty()) {
            if (_outgoingCallData && _outgoingCallData->deviceToCall)
                call->setRemoteDisplayName(*_outgoingCallData->deviceToCall);
            else if (_services.ui.isNavigatorMounted())
                call->setRemoteDisplayName(
                    lookupL10n(resolveL10nLocale(_services.ui.navigatorLocale())).unknownDevice());
        }
    }

    const bool incoming = call->direction() == QLatin1String("INCOMING");
    const CallStateEnum value = state.state;

    // A new call beside live ones is recorded and offered, nothing more.
    if (!call->sessionId().isEmpty() && !_calls.empty() && !_calls.contains(call) &&
        (value == CallStateEnum::CALL_INITIATION || value == CallStateEnum::PROGRESS)) {
        const UserSession* session = ServiceRegistry::instance().find<UserSession>();
        auto data = std::make_shared<CallData>(CallData::fromCall(session, *call));
        // Recorded before onConcurrentCall(), which may display the call and then needs its record
        // in the map.
        setCallData(call, data);
        Log::debug(logcat::call(), QStringLiteral("a concurrent call: ") + idText(call->id()));
        onConcurrentCall(call, state);
        if (incoming && _services.notices)
            _services.notices->createCallDesktopNotification(data->remoteName.value_or(kUnknownCaller),
                                                             data->uuid.value_or(QString()), false);
        return;
    }

    // A concurrent call that fails while its dialog is up: the dialog closes, and the
    // end handling below still runs (the held calls are checked, the history refreshed).
    if (value == CallStateEnum::FAILED && _concurrentCallModalShowing && call->id() &&
        getCallByNotifId(call->id())) {
        _stopRingingTone();
        cancelConcurrentCall(*call->id());
    }

    // An existing record is reused so that what earlier events set, such as hold or audioMuted,
    // survives. A new one is built only for a call without a record.
    CallDataPtr data = getCallDataByCall(call);
    if (!data) {
        const UserSession* session = ServiceRegistry::instance().find<UserSession>();
        data = std::make_shared<CallData>(CallData::fromCall(session, *call));
    }
    // The map and the local pointer share one record, so the edits in the switch show in the map
    // without another insert. A call first heard of at its end is recorded here as well and
    // removed again below.
    setCallData(call, data);
    setIsCallMinimized(false);
    if (!_calls.empty()) setHasCallStarted(true);
    _services.storage.write(storage_keys::kLatestCallState, sip::nameOf(value));

    switch (value) {
    case CallStateEnum::CALL_INITIATION:
        if (incoming) {
            UserMediaManager::instance().startRingingIncomingTone();
            if (data->uuid && _services.notices)
                _services.notices->createCallDesktopNotification(data->remoteName.value_or(kUnknownCaller),
                                                                 *data->uuid);
        }
        if (!call->remote_display_name().isEmpty()) data->deviceToCall = call->remote_display_name();
        data->voiceOnly = true;
        _autoAnswer(call, data);
        break;
    case CallStateEnum::PROGRESS:
        Log::debug(logcat::call(), QStringLiteral("Progress message with state : ") + state.toString());
        _autoAnswer(call, data);
        // 183 is SIP's Session Progress, which can come with audio from the remote side; a local
        // tone would play over it.
        if (state.cause && state.cause->status_code == 183) _stopRingingTone();
        break;
    case CallStateEnum::CONFIRMED:
        data->hasAccepted = true;
        // Voice message playback is told to stop, as it would be heard over the call. If no port
        // is registered under this name, the step is skipped.
        if (const std::optional<SendPort> port = PortRegistry::lookupPortByName(ports::kVoicemailEvents))
            port->send({{QStringLiteral("type"), QStringLiteral("stop_audio")}});
        _stopRingingTone();
        // The start time is taken on confirmation, so a duration counted from it leaves out the
        // ringing.
        call->setStartTime(QDateTime::currentDateTime());
        if (call->id() && _services.notices) _services.notices->removeCallNotification(*call->id());
        break;
    case CallStateEnum::HOLD:
    case CallStateEnum::UNHOLD:
        data->hold = value == CallStateEnum::HOLD;
        break;
    case CallStateEnum::MUTED:
    case CallStateEnum::UNMUTED:
        // The event names the media it concerns, and the other flag is left alone: MUTED with
        // audio true and video unset sets audioMuted and keeps videoMuted.
        if (state.audio.value_or(false)) data->audioMuted = value == CallStateEnum::MUTED;
        if (state.video.value_or(false)) data->videoMuted = value == CallStateEnum::MUTED;
        break;
    case CallStateEnum::ENDED:
    case CallStateEnum::FAILED:
    case CallStateEnum::NONE:
        _stopRingingTone();
        // Only ENDED gets the hang-up tone. FAILED and NONE just silence the ringing.
        if (value == CallStateEnum::ENDED) UserMediaManager::instance().startHangupTone();
        if (call->id() && _services.notices) _services.notices->removeCallNotification(*call->id());
        // The call has to leave the map before checkHoldCalls(), which then either displays one of
        // the remaining calls or, with none left, resets the view flags.
        removeCall(call);
        checkHoldCalls();
        _scheduleHistoryRefresh();
        break;
    default:
        break;
    }

    // After an end this finds no recorded call with the id, so the removed call is not put back.
    updateCall(call, data);
}

void CallSession::onConcurrentCall(const SipCallPtr& call, const CallState& state) {
    FactBatch batch(*this);
    // A concurrent call first heard of at PROGRESS is recorded by the caller but neither offered
    // nor displayed here. An incoming one waits for the user's decision, while an outgoing one is
    // already wanted, so the others are held and it takes the display.
    if (!call || state.state != CallStateEnum::CALL_INITIATION) return;
    if (call->direction() == QLatin1String("INCOMING")) {
        setConcurrentCallModalShowing(true);
        if (call->id()) Q_EMIT concurrentCallOffered(*call->id(), call->remote_display_name());
        return;
    }
    _holdOthers(call);
    setDisplayedCall(call);
}

void CallSession::registrationStateChanged(const sip::RegistrationState& state) {
    // Stored without changed(); only its own fact is announced.
    _registrationState = state;
    // The same deferral as in _notify(): inside a batch, a new registration state is announced
    // with the rest at its end.
    if (_factBatch > 0)
        _factsPending = true;
    else
        _announceFacts();
}

void CallSession::onNewMessage(const sip::SIPMessageRequest& message) {
    guard(logcat::call(), "onNewMessage", [&] {
        const QString text =
            QStringLiteral("New message : ") + (message.message ? mapText(message.message->data) : QString());
        Log::debug(logcat::call(), text);
        if (_services.ui.isNavigatorMounted()) _services.ui.showSnackBar(text);
    });
}

void CallSession::onNewNotify(const sip::Notify& notify) {
    guard(logcat::call(), "onNewNotify", [&] { _onNewNotify(notify); });
}

void CallSession::_onNewNotify(const sip::Notify& notify) {
    const std::shared_ptr<sip::IncomingRequest>& request = notify.request;
    Log::debug(logcat::call(), QStringLiteral("New notify, data : ") +
                                   (request ? request->toLogString() : QStringLiteral("null")) +
                                   QStringLiteral(", body ") +
                                   (request ? request->body() : QStringLiteral("null")));
    // Without a body there are no lines to read, and without an Event header there is no way to
    // tell what they are about.
    if (!request || request->body().isEmpty()) return;
    const QStringList events = request->getHeaders(QStringLiteral("Event"));
    if (events.isEmpty()) return;
    const QString event = events.first();
    const bool newVoicemail = event == QLatin1String("Event_New_PbxVoicemail");
    const bool refreshVoicemail = event == QLatin1String("Event_Refresh_PbxVoicemail");
    const bool refreshCdr = event == QLatin1String("Event_Refresh_CDR");

    // Each line whose key contains msg_id is handled on its own, so a body with two such lines
    // posts its messages twice. Other lines are passed over.
    for (const QString& line : request->body().split(QStringLiteral("\r\n"))) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        const QString key = colon < 0 ? line : line.left(colon);
        if (!key.contains(QLatin1String("msg_id"))) continue;
        if (newVoicemail || refreshVoicemail) {
            if (colon < 0) continue;
            // The id is what stands between the first colon and the second, or the end of the
            // line: "msg_id: 12:3" leaves " 12:3", which is cut to " 12" and trimmed to "12".
            const QString rest = line.mid(colon + 1);
            const qsizetype second = rest.indexOf(QLatin1Char(':'));
            const QString messageId = (second < 0 ? rest : rest.left(second)).trimmed();
            // Only a new message is fetched and shown to the user. A refresh posts the same port
            // message without a notice.
            if (newVoicemail) _newVoicemail(messageId);
            postToPort(ports::kVoicemailEvents, {{QStringLiteral("type"), QStringLiteral("new_voicemail")},
                                                 {QStringLiteral("new_voicemail"), true}});
        } else if (refreshCdr) {
            postToPort(ports::kCallHistoryEvents, {{QStringLiteral("type"), QStringLiteral("refresh_cdr")}});
            postToPort(ports::kMainUi, {{QStringLiteral("event"), QStringLiteral("refreshCdr")}});
        }
    }
}

void CallSession::_newVoicemail(const QString& messageId) {
    // The id comes from the exchange's peer: one that is no plain path segment could
    // reach another route, so it asks for nothing.
    try {
        // Called only for the exception it throws on an unsuitable id; its result is not needed.
        pathSegment(messageId);
    } catch (const std::exception&) {
        Log::warning(logcat::call(),
                     QStringLiteral("a new voice message whose id is no path segment: not fetched"));
        return;
    }
    _showNewVoicemail(QPointer<CallSession>(this), messageId);
}

QCoro::Task<> CallSession::_showNewVoicemail(QPointer<CallSession> self, QString messageId) {
    auto fetched = getVoicemailInfo(messageId);
    // The session may be destroyed during this wait, so its services are reached only after the
    // test of self. A fetch without a result ends the coroutine with no notice.
    const std::optional<Voicemail> voicemail = co_await std::move(fetched);
    if (!self || !voicemail) co_return;
    UiBridge& ui = self->_services.ui;
    if (!ui.isNavigatorMounted()) co_return;
    const L10n& texts = lookupL10n(resolveL10nLocale(ui.navigatorLocale()));
    const QString title = texts.newVocalMessageFrom(voicemail->calleridname);
    // The click can come much later, so the callback captures nothing from here and looks the
    // views up again at that moment.
    if (self->_services.notices)
        self->_services.notices->createNotification(title, texts.clickToAccessToTheVocalMessage(), [] {
            // Phone's third child: Voice Messaging.
            auto* views = ServiceRegistry::instance().find<ViewsManager>();
            if (!views || views->menuItems().empty()) return;
            const auto& phone = views->menuItems().front();
            if (phone && phone->children.size() > 2) views->selectMenuItem(phone->children[2]);
        });
    ui.showSnackBar(title);
}

} // namespace calvoro
