/*
 * Implements the state, timer and teardown steps shared by the transaction kinds. A timer started
 * through startTimer() has its field recorded, so destroy() and abandon() can clear it later. Both
 * also set _finished, which stops a callback that is already due.
 */
#include "sip/transaction/transaction_base.h"

#include "base/log.h"

#include <algorithm>

namespace calvoro::sip {

QString toString(TransactionState state) {
    static const char* const names[] = {"TRYING",    "PROCEEDING", "CALLING",  "ACCEPTED",
                                        "COMPLETED", "TERMINATED", "CONFIRMED"};
    // The array must follow the enum's order: COMPLETED has value 4 and picks names[4].
    return QStringLiteral("TransactionState.") + QString::fromLatin1(names[static_cast<int>(state)]);
}

// These texts start the bag's keys, so each kind needs its own.
QString kindName(TransactionKind kind) {
    switch (kind) {
    case TransactionKind::InviteClient:
        return QStringLiteral("InviteClientTransaction");
    case TransactionKind::NonInviteClient:
        return QStringLiteral("NonInviteClientTransaction");
    case TransactionKind::AckClient:
        return QStringLiteral("AckClientTransaction");
    case TransactionKind::InviteServer:
        return QStringLiteral("InviteServerTransaction");
    case TransactionKind::NonInviteServer:
        return QStringLiteral("NonInviteServerTransaction");
    }
    return {};
}

// ---------------------------------------------------------------------------

TransactionBase::TransactionBase(TransactionKind kind, TransactionAgent& agent, MessageTransport& transport,
                                 TimerService& timers)
    : _kind(kind), _agent(agent), _transport(transport), _timers(timers) {}

TransactionBase::~TransactionBase() = default;

void TransactionBase::stateChanged(TransactionState state) {
    // Stored before the event, so a listener that reads state() gets the new value. The event also
    // goes out when the state is the same as before.
    _state = state;
    emit(EventStateChanged());
}

void TransactionBase::destroy() {
    _finished = true;
    for (TimerId* field : _timerFields)
        clearTimer(_timers, *field);
    _agent.destroyTransaction(*this);
}

void TransactionBase::abandon() {
    _finished = true;
    for (TimerId* field : _timerFields)
        clearTimer(_timers, *field);
}

void TransactionBase::startTimer(TimerId& field, int milliseconds, const char* letter,
                                 std::function<void()> onExpiry) {
    // A field is listed once however often its timer is restarted.
    if (std::find(_timerFields.begin(), _timerFields.end(), &field) == _timerFields.end())
        _timerFields.push_back(&field);
    clearTimer(_timers, field);
    // The callback holds this reference, so slot stays valid and the object survives onExpiry()
    // even if destroy() makes the agent drop it.
    std::shared_ptr<TransactionBase> self = shared_from_this();
    TimerId* slot = &field;
    const QString name = QString::fromLatin1(letter);
    field = setTimeout(
        _timers,
        [self, slot, name, onExpiry = std::move(onExpiry)]() {
            *slot = kNoTimer;
            if (self->_finished) return;
            if (!name.isEmpty())
                self->logDebug(QStringLiteral("Timer ") + name + QStringLiteral(" expired for transaction ") +
                               self->_id);
            onExpiry();
        },
        milliseconds);
}

void TransactionBase::logDebug(const QString& text) const {
    Log::debug(logcat::transaction(), text);
}

} // namespace calvoro::sip
