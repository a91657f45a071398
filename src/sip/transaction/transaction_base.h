#pragma once

#include "base/timer_service.h"
#include "sip/event_manager/event_manager.h"
#include "sip/message/sip_message.h"
#include "sip/message/ua_context.h"
#include "sip/transaction/transaction_events.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

// The transaction layer: client and server transactions with their timers, tuned for
// a reliable transport (no retransmission timers; the completion timers are 0 ms),
// the bag the agent keeps the live ones in, and the check that absorbs retransmitted
// requests before the agent routes them. This file holds what every kind shares.
namespace calvoro::sip {

// Timer durations in milliseconds. T1 is the agent's (TransactionAgent::t1Ms(), 500 by
// default); the long timers run 64 * T1 of it:
//   B  INVITE client: no answer at all
//   F  non-INVITE client: no final response
//   H  INVITE server: wait for the ACK of a non-2xx
//   L  INVITE server: wait for the ACK of a 2xx
//   M  INVITE client: absorb 2xx retransmissions
namespace transaction_timers {
inline constexpr int T2 = 4000;
inline constexpr int T4 = 5000;
// B, F, H, L and M for an agent whose T1 is `t1Ms`.
inline constexpr int longTimer(int t1Ms) {
    return 64 * t1Ms;
}
inline constexpr int TIMER_D = 0; // INVITE client: after the ACK of a non-2xx
inline constexpr int TIMER_I = 0; // INVITE server: absorb ACK retransmissions
inline constexpr int TIMER_J = 0; // non-INVITE server: absorb retransmissions
inline constexpr int TIMER_K = 0; // non-INVITE client: absorb response retransmissions
inline constexpr int PROVISIONAL_RESPONSE_INTERVAL = 60000;
} // namespace transaction_timers

enum class TransactionState { TRYING, PROCEEDING, CALLING, ACCEPTED, COMPLETED, TERMINATED, CONFIRMED };
// "TransactionState." + the name.
QString toString(TransactionState state);

enum class TransactionKind {
    InviteClient,
    NonInviteClient,
    AckClient,
    InviteServer,
    NonInviteServer,
};
QString kindName(TransactionKind kind);

class TransactionBase;

// What a transaction needs of the user agent. The agent implements it; tests fake it.
class TransactionAgent {
public:
    virtual ~TransactionAgent() = default;
    // The agent as the messages see it (requests built by a transaction: ACK, CANCEL).
    virtual UaContext* uaContext() = 0;
    // The current socket's transport token ("WSS", "TCP", ...) and the configured
    // host for the Via of every request the agent sends.
    virtual QString viaTransport() const = 0;
    virtual QString viaHost() const = 0;
    // T1 in milliseconds, the base of the long timers (transaction_timers::longTimer).
    virtual int t1Ms() const = 0;
    // Adds the transaction to the bag (and tells the agent's listeners).
    virtual void newTransaction(const std::shared_ptr<TransactionBase>& transaction) = 0;
    // Removes it from the bag (and tells the agent's listeners). Harmless when absent.
    virtual void destroyTransaction(TransactionBase& transaction) = 0;
};

class TransactionBase : public EventManager, public std::enable_shared_from_this<TransactionBase> {
public:
    ~TransactionBase() override;

    const QString& id() const { return _id; }
    TransactionKind kind() const { return _kind; }
    TransactionState state() const { return _state; }
    // Sets the state and emits EventStateChanged on the transaction.
    void stateChanged(TransactionState state);

    virtual void onTransportError() = 0;
    // The agent is going away with the transaction still live: stops every timer and
    // reports nothing, so nothing reaches the agent afterwards.
    void abandon();

protected:
    TransactionBase(TransactionKind kind, TransactionAgent& agent, MessageTransport& transport,
                    TimerService& timers);
    // Removes the transaction from the agent's bag and stops every timer: a timer
    // that was already due when this ran then finds the transaction finished and
    // does nothing.
    void destroy();
    bool finished() const { return _finished; }
    // Starts a one-shot timer whose callback runs only while the transaction has not
    // been destroyed; the callback keeps the transaction alive until it fires.
    void startTimer(TimerId& field, int milliseconds, const char* letter, std::function<void()> onExpiry);
    // B, F, H, L and M: 64 * the agent's T1.
    int longTimer() const { return transaction_timers::longTimer(_agent.t1Ms()); }
    void logDebug(const QString& text) const;

    QString _id;
    TransactionKind _kind;
    TransactionAgent& _agent;
    MessageTransport& _transport;
    TimerService& _timers;
    TransactionState _state = TransactionState::TRYING;
    bool _finished = false;
    std::vector<TimerId*> _timerFields;
};

} // namespace calvoro::sip
