// CallSession's placing and answering of calls (with the wait for the registration),
// its transfers and the transport's reconnect when a network comes back.
#include "app/controllers/permissions/permission_service.h"
#include "app/i18n/l10n.h"
#include "app/managers/devices/devices_manager.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "app/models/call/call_session.h"
#include "app/models/session/user_session.h"
#include "app/service_registry.h"
#include "app/ui_bridge.h"
#include "app/utils/completion.h"
#include "app/utils/run_detached.h"
#include "base/errors.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/random.h"
#include "platform/connectivity/connectivity.h"
#include "sip/facade/sip_ua_helper.h"
#include "sip/rtc_session/refer_events.h"
#include "sip/rtc_session/refer_subscriber.h"
#include "sip/ua/ua.h"

#include <vector>

namespace calvoro {

namespace {

using sip::CallStateEnum;

// A missing session, a session without a SIP account and an account without a label all end as
// nullopt, so the caller can store the result in a record unchecked.
std::optional<QString> accountLabel() {
    const UserSession* session = ServiceRegistry::instance().find<UserSession>();
    return session && session->sipAccount() ? session->sipAccount()->label : std::nullopt;
}

// The call counts as recorded if the map holds this very object or one with the same id. Its state
// is then read from the object passed in, and only CALL_INITIATION and PROGRESS count as ringing.
bool stillRings(const CallSession& calls, const SipCallPtr& call) {
    if (!call || !(calls.calls().contains(call) || calls.getCallByNotifId(call->id()))) return false;
    const CallStateEnum state = call->state().state;
    return state == CallStateEnum::CALL_INITIATION || state == CallStateEnum::PROGRESS;
}

// One round of the registration wait: the first fact after it began, always taken up
// from a 0 ms timer so that the waiter never goes on inside the facade's report.
struct RegistrationRound {
    // Copies share one state: the wakers complete a copy while the coroutine waits on its own.
    // Several signals and the bound may each complete it in the same round.
    Completion<bool> woken;
    std::vector<QMetaObject::Connection> connections;
};

} // namespace

// The locale is resolved on each call, so a change of language shows in the next message.
const L10n& CallSession::_texts() const {
    return lookupL10n(resolveL10nLocale(_services.ui.navigatorLocale()));
}

void CallSession::_tell(const QString& text) {
    if (_services.ui.isNavigatorMounted()) _services.ui.showSnackBar(text);
}

// The callback may run after the session has gone. It then still logs the problem and only leaves
// out the message to the user.
MediaErrorCallback CallSession::_mediaErrorCallback() {
    return [self = QPointer<CallSession>(this)](const QString& text,
                                                const std::optional<sip::MediaError>& error) {
        Log::warning(logcat::call(), QStringLiteral("Error while getting media stream : ") + text +
                                         QStringLiteral(", ") + (error ? error->toString() : QString()));
        if (self) self->_tell(text);
    };
}

// Waits for the registration fact, never polling. A call placed (no `ringing`) gives
// up at the bound; an answer tells the user there and waits on while its call rings.
QCoro::Task<bool> CallSession::_waitForRegistration(QPointer<CallSession> self, SipCallPtr ringing) {
    if (!self) co_return false;
    TimerService& timers = self->_services.timers;
    // Shared rather than local to the frame, because the timer's callback can still run after the
    // coroutine has returned.
    auto expired = std::make_shared<bool>(false);
    auto round = std::make_shared<RegistrationRound>();
    const TimerId bound = timers.setTimeout(kRegistrationWaitMs, [expired, round, &timers] {
        *expired = true;
        // Read when the bound fires, not when it is set, so that it wakes the round being waited
        // on then and not the first one.
        const Completion<bool> woken = round->woken;
        timers.setTimeout(0, [woken] { woken.complete(true); });
    });
    bool told = false;
    for (;;) {
        // The bound is left uncleared here, as the timers may have gone together with the session.
        if (!self) co_return false;
        // Tested before the bound, so a registration that arrives just as the time runs out still
        // wins. An agent already registered passes here without any wait.
        if (self->isRegistered()) {
            timers.clearTimeout(bound);
            co_return true;
        }
        // A call that was hung up, or answered some other way, ends the wait without a message.
        if (ringing && !stillRings(*self, ringing)) {
            timers.clearTimeout(bound);
            co_return false;
        }
        // Say the registration comes after 12 s. A call placed is given up here at 10 s with the
        // message. An answer shows the same message at 10 s, waits on with no further limit, and
        // goes out at 12 s if the call still rings. The flag keeps later rounds from repeating the
        // message.
        if (*expired && !told) {
            told = true;
            self->_tell(self->_texts().anErrorOccurredWhenConnectingToPhoneServer());
            if (!ringing) co_return false;
        }
        *round = RegistrationRound{};
        // Each pass waits on a completion of its own, so a late wake from an earlier pass
        // completes only the old one. Nothing suspends between the checks above and the connects
        // below, so no change is missed in between.
        const Completion<bool> woken = round->woken;
        auto wake = [woken, &timers] { timers.setTimeout(0, [woken] { woken.complete(true); }); };
        round->connections.push_back(connect(self.data(), &CallSession::registrationChanged, wake));
        // Only an answer depends on the state of a call. For a call placed, changes in other calls
        // are no reason to wake.
        if (ringing) round->connections.push_back(connect(self.data(), &CallSession::callsChanged, wake));
        // The session going ends the wait at once: its timers may be gone with it, and a
        // wake left to them would leave this frame suspended for good.
        round->connections.push_back(
            connect(self.data(), &QObject::destroyed, [woken] { woken.complete(true); }));
        co_await woken.wait();
        // Without this each pass would leave its handlers connected, and they would pile up for as
        // long as the wait lasts.
        for (const QMetaObject::Connection& connection : round->connections)
            QObject::disconnect(connection);
    }
}

QCoro::Task<> CallSession::startOutgoingCall(CallDataPtr data, SipCallPtr callToTransfer) {
    _outgoingCallData = data;
    // Told at once: the call view shows before the call leaves (the registration may
    // still be awaited).
    setHasCallStarted(true);
    // The write below suspends, and the session may be destroyed before it resumes; the member
    // call after it needs this check.
    QPointer<CallSession> self(this);
    auto written = _services.storage.write(storage_keys::kCallData,
                                           data ? QString::fromUtf8(data->toJsonText()) : QString());
    co_await std::move(written);
    if (!self) co_return;
    setCallDataAndStartService(data, {.callToTransfer = callToTransfer, .shouldStartCall = true});
}

QCoro::Task<> CallSession::callNumber(QString number, QString name) {
    auto data = std::make_shared<CallData>();
    data->callingDevice = accountLabel();
    data->deviceToCall = number;
    data->remoteName = name;
    data->voiceOnly = true;
    // _placeCall stops without dialling when this flag is not set.
    data->hasInitiateCall = true;
    data->hasAccepted = false;
    data->uuid = newUUID();
    co_await startOutgoingCall(std::move(data));
}

// Static, with a guarded pointer and its own copy of the record, so that the frame stays valid if
// the session goes while it is suspended. It passes through registration, microphone, camera
// (video only), media stream and dialling, and `self` has to be tested again after each wait.
QCoro::Task<> CallSession::_placeCall(QPointer<CallSession> self, CallData data, SipCallPtr callToTransfer) {
    // Nothing is placed later: the call view goes and the pending call is forgotten.
    auto giveUp = [self] {
        if (!self) return;
        self->clearOutgoingCallData();
        self->checkFailedCallInMap();
        // The call view closes only when no call is left: a failed second call must not hide one
        // that is still live.
        if (self->calls().empty()) self->setHasCallStarted(false);
    };
    const bool registered = co_await _waitForRegistration(self, nullptr);
    if (!registered) {
        giveUp();
        co_return;
    }
    // A record that does not say counts as voice only, so the camera is not asked for.
    const bool voiceOnly = data.voiceOnly.value_or(true);
    PermissionHandlerService& permissions = PermissionHandlerService::instance();
    const PermissionStatus microphone = co_await permissions.requestPermissionForMircoActions();
    if (!self) co_return;
    // A refused microphone only raises the dialog and the attempt goes on, whereas a refused
    // camera further down gives the call up.
    if (microphone == PermissionStatus::granted) {
        DevicesManager* devices = ServiceRegistry::instance().find<DevicesManager>();
        // Loaded only while no input is known, and detached, so that placing the call does not
        // wait for the device list.
        if (devices && devices->audioInputs().empty())
            runDetached(devices->loadDevices(), QStringLiteral("the devices' load"));
    } else {
        Q_EMIT self->permissionDialogRequested(QStringLiteral("Enable microphone permission"),
                                               QStringLiteral("Please enable microphone permission!"),
                                               QStringLiteral("Ok"));
    }
    if (!voiceOnly) {
        const PermissionStatus camera = co_await permissions.requestPermissionForCameraActions();
        if (!self) co_return;
        if (camera != PermissionStatus::granted) {
            Q_EMIT self->permissionDialogRequested(QStringLiteral("Enable camera permission"),
                                                   QStringLiteral("Please enable camera permission!"),
                                                   QStringLiteral("Ok"));
            giveUp();
            co_return;
        }
    }
    // No lambda in a co_await expression: GCC 12 destroys such a temporary's captures
    // twice.
    MediaErrorCallback onError = self->_mediaErrorCallback();
    auto opening = self->getMediaStream(voiceOnly, std::move(onError));
    sip::MediaStreamPtr stream = co_await std::move(opening);
    if (!self || !data.hasInitiateCall.value_or(false)) co_return;
    // Fetched after the waits, since the facade may have been replaced or dropped meanwhile. The
    // local pointer keeps it alive during the call below.
    const SipFacadePtr facade = self->sipUAHelper();
    // Stays false when there is no facade, when the facade declines and when it throws, so all
    // three end in the same message and clean-up.
    bool placed = false;
    if (facade) {
        try {
            placed = facade->call(data.deviceToCall.value_or(QString()),
                                  sip::CallRequest{voiceOnly, stream, {}, callToTransfer});
        } catch (const std::exception& error) {
            Log::warning(logcat::call(),
                         QStringLiteral("startCall error : ") + QString::fromUtf8(error.what()));
        }
    }
    if (!self || placed) co_return;
    // No empty call view stays behind a call that never left.
    self->_tell(self->_texts().anErrorOccurredWhenConnectingToPhoneServer());
    giveUp();
}

// Returns before the call is answered; the wait for the registration and the microphone goes on
// detached. A null call is ignored.
void CallSession::answerCall(const SipCallPtr& call) {
    if (call) runDetached(_answerCall(QPointer<CallSession>(this), call), QStringLiteral("answerCall"));
}

QCoro::Task<> CallSession::_answerCall(QPointer<CallSession> self, SipCallPtr call) {
    if (!co_await _waitForRegistration(self, call)) co_return;
    // The call may have stopped ringing while the registration came.
    if (!self || !stillRings(*self, call)) co_return;
    CallDataPtr stored = self->getCallDataByCall(call);
    CallData data;
    if (stored) {
        data = *stored;
    } else {
        const QString name = call->remote_display_name();
        data.callingDevice = accountLabel();
        if (!name.isEmpty()) {
            data.deviceToCall = name;
            data.remoteName = name;
        }
        data.voiceOnly = true;
        data.hasAccepted = true;
        data.uuid = call->id();
    }
    data.hasInitiateCall = false;
    // The stored record is shared, so the flag is cleared on it as well as on the local copy.
    if (stored) stored->hasInitiateCall = false;
    // A stored record without the flag gives false here, so video is requested too. A call without
    // a stored record was set to voice only above.
    const bool voiceOnly = data.voiceOnly.value_or(false);
    MediaErrorCallback onError = self->_mediaErrorCallback();
    auto opening = self->getMediaStream(voiceOnly, std::move(onError));
    sip::MediaStreamPtr stream = co_await std::move(opening);
    // No stream: the error callback has told the user, and the call goes on ringing
    // (answered without one, the session would fetch the microphone again and end the
    // call when that fails too).
    if (!self || !stream) co_return;
    const SipFacadePtr facade = self->sipUAHelper();
    if (!facade) co_return;
    try {
        sip::CallOptions options = facade->buildCallOptions(voiceOnly);
        call->answer(options, stream);
    } catch (const std::exception& error) {
        Log::warning(logcat::call(),
                     QStringLiteral("Error while answering call : ") + QString::fromUtf8(error.what()));
    }
}

// --- transfers -------------------------------------------------------------------------

bool CallSession::transferCall(const SipCallPtr& call, const QString& target) {
    if (!call || target.isEmpty()) return false;
    try {
        // True means only that the REFER was handed over. A failure reported later reaches the
        // user through _watchTransfer.
        _watchTransfer(call->refer(target));
        return true;
    } catch (const TypeError& error) {
        Log::debug(logcat::call(), QStringLiteral("transfer refused: ") + QString::fromUtf8(error.what()));
        _transferFailed();
    } catch (const std::exception& error) {
        // Unlike a refused target, any other failure is only logged; both return false.
        Log::debug(logcat::call(), QStringLiteral("no transfer: ") + QString::fromUtf8(error.what()));
    }
    return false;
}

void CallSession::transferToCall(const SipCallPtr& shown, const SipCallPtr& other) {
    if (!shown || !other) return;
    other->setCallToTransfer(shown);
    guard(logcat::call(), "attendedRefer", [&] {
        // With `shown` outgoing and `other` incoming, the REFER goes through `other` and names
        // `shown`. It also goes through `other` when both are outgoing.
        if (shown->direction() == QLatin1String("INCOMING"))
            _watchTransfer(shown->attendedRefer(*other));
        else
            _watchTransfer(other->attendedRefer(*shown));
    });
}

// The REFER goes through the call linked by setCallToTransfer and names the consultation call as
// its replacement. Without such a link nothing is sent.
void CallSession::completeSupervisedTransfer(const SipCallPtr& shown) {
    const SipCallPtr target = shown ? shown->callToTransfer() : nullptr;
    if (!target) return;
    guard(logcat::call(), "attendedRefer", [&] { _watchTransfer(target->attendedRefer(*shown)); });
}

void CallSession::_watchTransfer(const std::shared_ptr<sip::ReferSubscriber>& subscriber) {
    if (!subscriber) return;
    QPointer<CallSession> self(this);
    // The subscriber's address tags both listeners as belonging to this one transfer.
    const auto tag = reinterpret_cast<std::uintptr_t>(subscriber.get());
    _transferListeners.on<sip::EventReferRequestFailed>(
        *subscriber,
        [self](const sip::EventReferRequestFailed&) {
            if (self) self->_transferFailed();
        },
        tag);
    // The request itself can fail, or the transfer can fail after the request was accepted; the
    // user gets the same message for both.
    _transferListeners.on<sip::EventReferFailed>(
        *subscriber,
        [self](const sip::EventReferFailed&) {
            if (self) self->_transferFailed();
        },
        tag);
}

void CallSession::_transferFailed() {
    _tell(_texts().transferFailed());
}

// --- network -----------------------------------------------------------------------------

void CallSession::onConnectivityChanged(const QList<ConnectionKind>& kinds) {
    // A change to a wired network alone is ignored, as is any change while no call is live.
    const bool wireless = kinds.contains(ConnectionKind::wifi) || kinds.contains(ConnectionKind::mobile);
    if (!wireless || _calls.empty()) return;
    _tell(QStringLiteral("Connexion rétablie !"));
    if (!_displayedCall) return;
    // The displayed call's session runs on the facade's agent: its transport is the
    // one to bring back.
    auto* helper = dynamic_cast<sip::SIPUAHelper*>(_sipUAHelper.get());
    // Only a SIPUAHelper gives access to the agent; with another kind of facade, or none, the
    // reconnect is skipped.
    sip::UA* ua = helper ? helper->ua() : nullptr;
    if (!ua) return;
    sip::SocketTransport& transport = ua->transport();
    // Several network changes in a row must not start a second connection over one that is up or
    // under way.
    if (transport.isConnected() || transport.isConnecting()) return;
    guard(logcat::call(), "reconnect", [&] {
        transport.getSocket();
        transport.connect();
    });
}

} // namespace calvoro
