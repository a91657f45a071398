/*
 * Queues incoming calls that arrive beside live ones and carries out the user's answer to the
 * front one. CallSession's signals fill and empty the queue, and `changed` tells the dialog to
 * read `offer()` and `busy()` again. `_busy` belongs to the front offer and blocks a second answer
 * until `_remove` takes that offer away or the accept gives up. Accepting runs as a coroutine:
 * hold, mute or end the others, reload the devices, then hand the call to CallSession to be
 * answered.
 */
#include "views/call/concurrent_call_controller.h"

#include "app/i18n/l10n.h"
#include "app/managers/devices/devices_manager.h"
#include "app/models/call/call_session.h"
#include "app/models/session/user_session.h"
#include "base/log.h"

#include <algorithm>

namespace calvoro {

using sip::CallStateEnum;

ConcurrentCallController::ConcurrentCallController(CallSession& calls, DevicesManager* devices,
                                                   UserSession& user, const L10n& texts, QObject* parent)
    : QObject(parent), _calls(calls), _devices(devices), _user(user), _texts(texts) {
    connect(&calls, &CallSession::concurrentCallOffered, this, &ConcurrentCallController::offerCall);
    connect(&calls, &CallSession::concurrentCallWithdrawn, this,
            &ConcurrentCallController::cancelConcurrentCall);
}

std::optional<ConcurrentCallController::Offer> ConcurrentCallController::offer() const {
    if (_offers.empty()) return std::nullopt;
    return _offers.front();
}

QString ConcurrentCallController::_nameOrUnknown(const QString& name) const {
    return name.isEmpty() ? _texts.unknownDevice() : name;
}

QString ConcurrentCallController::_callerName(const sip::SipCall& call) const {
    return _nameOrUnknown(call.remote_display_name());
}

// A repeated id is dropped without a signal, so the first name stays. With A asked about, a new B
// goes to the back and is asked about once A is removed.
void ConcurrentCallController::offerCall(const QString& callId, const QString& name) {
    const bool known =
        std::any_of(_offers.cbegin(), _offers.cend(), [&](const Offer& o) { return o.callId == callId; });
    if (known) return;
    _offers.push_back(Offer{callId, _nameOrUnknown(name)});
    Q_EMIT changed();
}

// Returns false for an unknown id, so that callers can skip their signal. Removing an offer that
// waits behind the front leaves `_busy` alone.
bool ConcurrentCallController::_remove(const QString& callId) {
    const auto at =
        std::find_if(_offers.begin(), _offers.end(), [&](const Offer& o) { return o.callId == callId; });
    if (at == _offers.end()) return false;
    // The answer under way belongs to the front offer.
    if (at == _offers.begin()) _busy = false;
    // The comparison with the front has to come first, because erasing invalidates `at`.
    _offers.erase(at);
    if (_offers.empty()) _calls.setConcurrentCallModalShowing(false);
    return true;
}

void ConcurrentCallController::refuseConcurrentCall(const QString& callId) {
    if (_busy || !offer() || offer()->callId != callId) return;
    _busy = true;
    Q_EMIT changed();
    // Refused on the wire first: a late event of the call then finds it gone and
    // cannot ask again.
    if (SipCallPtr call = _calls.getCallByNotifId(callId)) _calls.hangupCall(call);
    cancelConcurrentCall(callId);
}

void ConcurrentCallController::cancelConcurrentCall(const QString& callId) {
    // If the hang-up in refuseConcurrentCall has already led to a withdrawal, the second pass
    // stops here and the call is not dropped or announced twice.
    if (!_remove(callId)) return;
    _calls.removeByNotifId(callId);
    Q_EMIT changed();
}

QCoro::Task<> ConcurrentCallController::acceptConcurrentCall(QString callId, bool holdOthers) {
    return _accept(QPointer<ConcurrentCallController>(this), std::move(callId), holdOthers);
}

// Static, with `self` and `callId` kept in the coroutine's frame, because the controller may be
// destroyed during a wait. `self` is checked again after each co_await.
QCoro::Task<> ConcurrentCallController::_accept(QPointer<ConcurrentCallController> self, QString callId,
                                                bool holdOthers) {
    if (!self || self->_busy || !self->offer() || self->offer()->callId != callId) co_return;
    CallSession& calls = self->_calls;
    std::vector<SipCallPtr> others;
    SipCallPtr accepted;
    // The calls are copied out first, since ending or holding one below may change the list being
    // walked.
    for (const auto& [call, record] : calls.calls()) {
        if (call->id() == callId) {
            if (!accepted) accepted = call;
        } else {
            others.push_back(call);
        }
    }
    // Gone meanwhile: the question stays, and so does its Close.
    if (!accepted) co_return;
    self->_busy = true;
    Q_EMIT self->changed();
    const QString name = self->_callerName(*accepted);

    for (const SipCallPtr& other : others) {
        if (!holdOthers) {
            calls.hangupCall(other);
        } else if (!calls.hold(other)) {
            // Not held (not confirmed yet): muted at least, so its party never hears
            // the new conversation.
            Log::debug(logcat::ui(), QStringLiteral("a call that could not be held is muted"));
            co_await calls.mute(other, true, false);
            if (!self) co_return;
        }
    }

    if (self->_devices) {
        co_await self->_devices->loadDevices();
        if (!self) co_return;
    }
    // The call may have ended, or its question been closed, while the devices loaded.
    if (!self->offer() || self->offer()->callId != callId || !calls.getCallByNotifId(callId)) {
        // Busy is released only while this call is still in front. If its offer was removed,
        // `_remove` has cleared the flag already, and it may now stand for the next offer's
        // answer.
        if (self->offer() && self->offer()->callId == callId) {
            self->_busy = false;
            Q_EMIT self->changed();
        }
        co_return;
    }

    auto data = std::make_shared<CallData>();
    if (const auto& account = self->_user.sipAccount()) data->callingDevice = account->label;
    data->deviceToCall = name;
    data->remoteName = name;
    data->voiceOnly = true;
    data->hasInitiateCall = false;
    data->hasAccepted = true;
    data->uuid = callId;
    calls.setCallData(accepted, data);
    calls.setCallDataAndStartService(data, {.concurrentCall = accepted, .shouldAnswerCall = true});
    if (!self) co_return;
    // Unlike cancelConcurrentCall, this leaves the call in CallSession's list; just the question
    // goes.
    if (self->_remove(callId)) Q_EMIT self->changed();
}

} // namespace calvoro
