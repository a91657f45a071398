#pragma once

#include "base/timer_service.h"
#include "sip/event_manager/event_manager.h"
#include "sip/message/sip_message.h"
#include "sip/message/ua_context.h"
#include "sip/transaction/transaction_bag_view.h"
#include "sip/transaction/transaction_events.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The transaction layer: client and server transactions with their timers, tuned for
// a reliable transport (no retransmission timers; the completion timers are 0 ms),
// the bag the agent keeps the live ones in, and the check that absorbs retransmitted
// requests before the agent routes them.
namespace calvoro::sip {

// Timer durations in milliseconds.
namespace transaction_timers {
inline constexpr int T1 = 500;
inline constexpr int T2 = 4000;
inline constexpr int T4 = 5000;
inline constexpr int TIMER_B = 64 * T1; // INVITE client: no answer at all
inline constexpr int TIMER_D = 0;       // INVITE client: after the ACK of a non-2xx
inline constexpr int TIMER_F = 64 * T1; // non-INVITE client: no final response
inline constexpr int TIMER_H = 64 * T1; // INVITE server: wait for the ACK of a non-2xx
inline constexpr int TIMER_I = 0;       // INVITE server: absorb ACK retransmissions
inline constexpr int TIMER_J = 0;       // non-INVITE server: absorb retransmissions
inline constexpr int TIMER_K = 0;       // non-INVITE client: absorb response retransmissions
inline constexpr int TIMER_L = 64 * T1; // INVITE server: wait for the ACK of a 2xx
inline constexpr int TIMER_M = 64 * T1; // INVITE client: absorb 2xx retransmissions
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

// ---------------------------------------------------------------------------
// Client transactions. Outcomes are emitted on the owner's event manager, which must
// outlive the transaction.

class ClientTransaction : public TransactionBase {
public:
    const std::shared_ptr<OutgoingRequest>& request() const { return _request; }
    // Keeps an object alive as long as the transaction: a sender hands over the event
    // manager that the transaction reports to, so that it outlives every report.
    void keepAlive(std::shared_ptr<void> object) { _keptAlive.push_back(std::move(object)); }

protected:
    ClientTransaction(TransactionKind kind, TransactionAgent& agent, MessageTransport& transport,
                      TimerService& timers, std::shared_ptr<OutgoingRequest> request,
                      EventManager& eventHandlers, bool bigBranch);
    bool sendRequest(); // the request's wire text through the transport

    std::shared_ptr<OutgoingRequest> _request;
    EventManager& _eventHandlers;
    std::vector<std::shared_ptr<void>> _keptAlive;
};

class NonInviteClientTransaction final : public ClientTransaction {
public:
    // Builds the transaction, sets the request's Via and registers with the agent.
    static std::shared_ptr<NonInviteClientTransaction>
    create(TransactionAgent& agent, MessageTransport& transport, TimerService& timers,
           std::shared_ptr<OutgoingRequest> request, EventManager& eventHandlers);
    void send();
    void receiveResponse(int status_code, const std::shared_ptr<IncomingResponse>& response);
    void onTransportError() override;

    TimerId timerF() const { return F; }
    TimerId timerK() const { return K; }

private:
    using ClientTransaction::ClientTransaction;
    TimerId F = kNoTimer;
    TimerId K = kNoTimer;
};

class InviteClientTransaction final : public ClientTransaction, public InviteClientTransactionHandle {
public:
    // Also records itself in the request's `transaction` when the request is an
    // initial INVITE.
    static std::shared_ptr<InviteClientTransaction> create(TransactionAgent& agent,
                                                           MessageTransport& transport, TimerService& timers,
                                                           std::shared_ptr<OutgoingRequest> request,
                                                           EventManager& eventHandlers);
    void send();
    void receiveResponse(int status_code, const std::shared_ptr<IncomingResponse>& response);
    void sendACK(const std::shared_ptr<IncomingResponse>& response);
    void cancel(const std::optional<QString>& reason) override;
    void onTransportError() override;

    TimerId timerB() const { return B; }
    TimerId timerD() const { return D; }
    TimerId timerM() const { return M; }

private:
    using ClientTransaction::ClientTransaction;
    std::shared_ptr<OutgoingRequest> buildInDialogCopy(SipMethod method) const;
    TimerId B = kNoTimer;
    TimerId D = kNoTimer;
    TimerId M = kNoTimer;
};

// Sends an ACK (for a 2xx, built by the dialog); no states, no timers, never in the bag.
class AckClientTransaction final : public ClientTransaction {
public:
    static std::shared_ptr<AckClientTransaction> create(TransactionAgent& agent, MessageTransport& transport,
                                                        TimerService& timers,
                                                        std::shared_ptr<OutgoingRequest> request,
                                                        EventManager& eventHandlers);
    void send();
    void onTransportError() override;

private:
    using ClientTransaction::ClientTransaction;
};

// ---------------------------------------------------------------------------
// Server transactions. They end silently on a transport error: the owner learns of a
// failed response through onFailure.

class ServerTransaction : public TransactionBase, public ServerTransactionHandle {
public:
    const std::shared_ptr<IncomingRequest>& request() const { return _request; }
    const std::shared_ptr<IncomingMessage>& lastResponse() const { return _lastResponse; }
    // Sends last_response again (a retransmitted request); a refused send is a
    // transport error.
    void resendLastResponse();

protected:
    ServerTransaction(TransactionKind kind, TransactionAgent& agent, MessageTransport& transport,
                      TimerService& timers, std::shared_ptr<IncomingRequest> request);
    void attach(); // request.server_transaction = this; register with the agent
    bool sendResponse(const std::shared_ptr<IncomingMessage>& response);

    std::shared_ptr<IncomingRequest> _request;
    std::shared_ptr<IncomingMessage> _lastResponse = std::make_shared<IncomingMessage>();
    bool _transportError = false;
};

class NonInviteServerTransaction final : public ServerTransaction {
public:
    static std::shared_ptr<NonInviteServerTransaction> create(TransactionAgent& agent,
                                                              MessageTransport& transport,
                                                              TimerService& timers,
                                                              std::shared_ptr<IncomingRequest> request);
    void receiveResponse(int status_code, const std::shared_ptr<IncomingMessage>& response,
                         std::function<void()> onSuccess, std::function<void()> onFailure) override;
    void onTransportError() override;

    TimerId timerJ() const { return J; }

private:
    using ServerTransaction::ServerTransaction;
    TimerId J = kNoTimer;
};

class InviteServerTransaction final : public ServerTransaction {
public:
    // Registers, then answers 100 Trying at once.
    static std::shared_ptr<InviteServerTransaction> create(TransactionAgent& agent,
                                                           MessageTransport& transport, TimerService& timers,
                                                           std::shared_ptr<IncomingRequest> request);
    void receiveResponse(int status_code, const std::shared_ptr<IncomingMessage>& response,
                         std::function<void()> onSuccess, std::function<void()> onFailure) override;
    void onTransportError() override;
    // The ACK of a rejection arrived: CONFIRMED (without an event) and timer I.
    void receiveAck();

    TimerId timerL() const { return L; }
    TimerId timerH() const { return H; }
    TimerId timerI() const { return I; }
    TimerId resendProvisionalTimer() const { return _resendProvisional; }

private:
    using ServerTransaction::ServerTransaction;
    void stopProvisionalResend();
    TimerId L = kNoTimer;
    TimerId H = kNoTimer;
    TimerId I = kNoTimer;
    TimerId _resendProvisional = kNoTimer;
};

// ---------------------------------------------------------------------------

// The agent's live transactions, keyed by kind and branch, in insertion order.
class TransactionBag final : public TransactionBagView {
public:
    void addTransaction(const std::shared_ptr<TransactionBase>& transaction);
    std::shared_ptr<TransactionBase> getTransaction(TransactionKind kind, const QString& branch) const;
    std::vector<std::shared_ptr<TransactionBase>> getAll(TransactionKind kind) const;
    void removeTransaction(const TransactionBase& transaction);
    // Every transaction, in insertion order; the bag is empty afterwards.
    std::vector<std::shared_ptr<TransactionBase>> removeAll();
    std::size_t countTransactions() const { return _entries.size(); }
    static QString buildKey(TransactionKind kind, const QString& branch);

    bool hasServerTransaction(ServerTransactionKind kind, const QString& branch) const override;
    std::vector<std::shared_ptr<const IncomingRequest>>
    serverTransactionRequests(ServerTransactionKind kind) const override;

private:
    std::vector<std::pair<QString, std::shared_ptr<TransactionBase>>> _entries;
};

// True when the received request was handled here (a retransmission absorbed, an ACK
// of a rejection, a CANCEL answered) and the agent must not process it further.
bool checkTransaction(TransactionBag& bag, IncomingRequest& request);

} // namespace calvoro::sip
