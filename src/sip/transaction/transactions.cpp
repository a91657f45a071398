/*
 * Drives SIP requests and responses through their transactions. A client transaction is created,
 * then sent, and reports its outcome on the event manager it was given; a server transaction is
 * created from a received request and sends the responses passed to receiveResponse(). They share
 * stateChanged(), startTimer() and destroy(), and the _finished flag set by destroy() stops late
 * timer callbacks. TransactionBag finds a transaction by kind and branch, and checkTransaction()
 * uses it to absorb retransmissions and to match ACK and CANCEL to their INVITE.
 */
#include "sip/transaction/transactions.h"

#include "base/log.h"
#include "base/random.h"
#include "sip/grammar/sip_method.h"

#include <algorithm>

namespace calvoro::sip {

namespace t = transaction_timers;

QString toString(TransactionState state) {
    // Indexed by the enum's value, so a new state has to be added at the same position in both.
    // ACCEPTED is 3 and gives TransactionState.ACCEPTED.
    static const char* const names[] = {"TRYING",    "PROCEEDING", "CALLING",  "ACCEPTED",
                                        "COMPLETED", "TERMINATED", "CONFIRMED"};
    return QStringLiteral("TransactionState.") + QString::fromLatin1(names[static_cast<int>(state)]);
}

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

// Listeners run inside this call, after the state is stored, and may call back into the
// transaction. Setting the same state again emits the event again, as send() does for a new
// non-INVITE client.
void TransactionBase::stateChanged(TransactionState state) {
    _state = state;
    emit(EventStateChanged());
}

// _finished goes up first, so a timer already due or a call made back from the agent finds the
// transaction ended. The agent is told last, since it may drop its reference to the object there.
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

// Requires that a shared_ptr already owns the transaction, otherwise shared_from_this() throws, so
// it must not be called from a constructor. Calling it again for the same field replaces the
// running timer, as a repeated final response to an INVITE does with D.
void TransactionBase::startTimer(TimerId& field, int milliseconds, const char* letter,
                                 std::function<void()> onExpiry) {
    if (std::find(_timerFields.begin(), _timerFields.end(), &field) == _timerFields.end())
        _timerFields.push_back(&field);
    clearTimer(_timers, field);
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

// ---------------------------------------------------------------------------

ClientTransaction::ClientTransaction(TransactionKind kind, TransactionAgent& agent,
                                     MessageTransport& transport, TimerService& timers,
                                     std::shared_ptr<OutgoingRequest> request, EventManager& eventHandlers,
                                     bool bigBranch)
    : TransactionBase(kind, agent, transport, timers), _request(std::move(request)),
      _eventHandlers(eventHandlers) {
    // Held in 64 bits because a 31-bit value times 10000000 can reach about 2.1e16. A random value
    // of 12345 gives an id ending in 12345, or in 123450000000 with bigBranch.
    const qint64 random = randomInt31();
    _id = QStringLiteral("z9hG4bK") + QString::number(bigBranch ? random * 10000000 : random);
    _request->setHeader(QStringLiteral("via"), QStringLiteral("SIP/2.0/") + _agent.viaTransport() +
                                                   QLatin1Char(' ') + _agent.viaHost() +
                                                   QStringLiteral(";branch=") + _id);
}

bool ClientTransaction::sendRequest() {
    return _transport.sendWire(_request->toBytes());
}

// Non-INVITE client --------------------------------------------------------

std::shared_ptr<NonInviteClientTransaction>
NonInviteClientTransaction::create(TransactionAgent& agent, MessageTransport& transport, TimerService& timers,
                                   std::shared_ptr<OutgoingRequest> request, EventManager& eventHandlers) {
    std::shared_ptr<NonInviteClientTransaction> tx(
        new NonInviteClientTransaction(TransactionKind::NonInviteClient, agent, transport, timers,
                                       std::move(request), eventHandlers, false));
    agent.newTransaction(tx);
    return tx;
}

void NonInviteClientTransaction::send() {
    stateChanged(TransactionState::TRYING);
    startTimer(F, t::TIMER_F, "F", [this] {
        stateChanged(TransactionState::TERMINATED);
        destroy();
        _eventHandlers.emit(EventOnRequestTimeout());
    });
    if (!sendRequest()) onTransportError();
}

void NonInviteClientTransaction::receiveResponse(int status_code,
                                                 const std::shared_ptr<IncomingResponse>& response) {
    if (finished()) return;
    const bool open = _state == TransactionState::TRYING || _state == TransactionState::PROCEEDING;
    if (!open) return;
    if (status_code < 200) {
        stateChanged(TransactionState::PROCEEDING);
        _eventHandlers.emit(EventOnReceiveResponse(response));
        return;
    }
    // From here on further responses are turned away by the check on open. Setting the state first
    // also means that a transport error raised by a listener below is not reported as a second
    // outcome.
    stateChanged(TransactionState::COMPLETED);
    clearTimer(_timers, F);
    // A 408 from the far side is reported with the same event as a local timeout, so the owner
    // handles both in one place; the response itself is not passed on.
    if (status_code == 408)
        _eventHandlers.emit(EventOnRequestTimeout());
    else
        _eventHandlers.emit(EventOnReceiveResponse(response));
    if (finished()) return; // a listener ended the transaction already
    startTimer(K, t::TIMER_K, "", [this] {
        stateChanged(TransactionState::TERMINATED);
        destroy();
    });
}

void NonInviteClientTransaction::onTransportError() {
    logDebug(QStringLiteral("transport error occurred, deleting transaction ") + _id);
    // After the final response the owner has its outcome; a loss while the
    // transaction only absorbs retransmissions is not a second one.
    const bool report = _state != TransactionState::COMPLETED;
    clearTimer(_timers, F);
    clearTimer(_timers, K);
    stateChanged(TransactionState::TERMINATED);
    destroy();
    if (report) _eventHandlers.emit(EventOnTransportError());
}

// INVITE client ------------------------------------------------------------

std::shared_ptr<InviteClientTransaction>
InviteClientTransaction::create(TransactionAgent& agent, MessageTransport& transport, TimerService& timers,
                                std::shared_ptr<OutgoingRequest> request, EventManager& eventHandlers) {
    std::shared_ptr<InviteClientTransaction> tx(new InviteClientTransaction(
        TransactionKind::InviteClient, agent, transport, timers, std::move(request), eventHandlers, true));
    // An InitialOutgoingInviteRequest gets a link to its transaction; for another request the cast
    // gives null and the step is skipped. The link is set before the agent is told, so its
    // listeners can follow it.
    if (auto* initial = dynamic_cast<InitialOutgoingInviteRequest*>(tx->_request.get()))
        initial->transaction = tx;
    agent.newTransaction(tx);
    return tx;
}

void InviteClientTransaction::send() {
    stateChanged(TransactionState::CALLING);
    // B limits only the wait for a first answer. It is left running after a 1xx, but the state
    // check makes it do nothing then, so the far side may ring for longer than B.
    startTimer(B, t::TIMER_B, "B", [this] {
        if (_state != TransactionState::CALLING) return;
        stateChanged(TransactionState::TERMINATED);
        destroy();
        _eventHandlers.emit(EventOnRequestTimeout());
    });
    if (!sendRequest()) onTransportError();
}

// A 1xx is passed on in CALLING and PROCEEDING, and a 2xx also in ACCEPTED, so repeats of it reach
// the owner. A 300 to 699 is passed on once, and repeats are answered by an ACK alone. For example
// 180, 486, 486 emits two responses and sends two ACKs, provided D has not fired before the second
// 486. Codes outside 100 to 699 have no effect.
void InviteClientTransaction::receiveResponse(int status_code,
                                              const std::shared_ptr<IncomingResponse>& response) {
    if (finished()) return;
    const bool open = _state == TransactionState::CALLING || _state == TransactionState::PROCEEDING;
    if (status_code >= 100 && status_code <= 199) {
        if (_state == TransactionState::CALLING)
            stateChanged(TransactionState::PROCEEDING);
        else if (_state != TransactionState::PROCEEDING)
            return;
        _eventHandlers.emit(EventOnReceiveResponse(response));
    } else if (status_code >= 200 && status_code <= 299) {
        if (open) {
            stateChanged(TransactionState::ACCEPTED);
            // M gives repeated 2xx responses time to arrive before the transaction is removed. No
            // ACK is sent here for a 2xx, so acknowledging it is left to the owner.
            startTimer(M, t::TIMER_M, "M", [this] {
                if (_state != TransactionState::ACCEPTED) return;
                clearTimer(_timers, B);
                stateChanged(TransactionState::TERMINATED);
                destroy();
            });
        } else if (_state != TransactionState::ACCEPTED) {
            return;
        }
        _eventHandlers.emit(EventOnReceiveResponse(response));
    } else if (status_code >= 300 && status_code <= 699) {
        if (open) {
            stateChanged(TransactionState::COMPLETED);
            // The ACK goes out before the listener runs, so whatever the listener does cannot hold
            // it back.
            sendACK(response);
            _eventHandlers.emit(EventOnReceiveResponse(response));
        } else if (_state == TransactionState::COMPLETED) {
            sendACK(response);
        }
    }
}

// Builds the ACK or CANCEL that belongs to this INVITE. Call-ID, CSeq number, From, routes and
// above all the Via with its branch are taken over, because the receiver finds the INVITE by that
// branch, as checkTransaction() does on the server side. The caller still has to set To: sendACK()
// takes it from the response, cancel() from the INVITE.
std::shared_ptr<OutgoingRequest> InviteClientTransaction::buildInDialogCopy(SipMethod method) const {
    OutgoingRequest::Params params;
    const QStringList routes = _request->getHeaders(QStringLiteral("route"));
    if (!routes.isEmpty()) params.route_set = routes;
    params.call_id = _request->call_id();
    params.cseq = _request->cseq();
    auto copy = std::make_shared<OutgoingRequest>(method, _request->ruri(), _agent.uaContext(), params);
    copy->setHeader(QStringLiteral("from"), _request->getHeader(QStringLiteral("from")).value_or(QString()));
    copy->setHeader(QStringLiteral("via"), _request->getHeader(QStringLiteral("via")).value_or(QString()));
    return copy;
}

void InviteClientTransaction::sendACK(const std::shared_ptr<IncomingResponse>& response) {
    auto ack = buildInDialogCopy(SipMethod::ACK);
    ack->setHeader(QStringLiteral("to"),
                   response ? response->getHeader(QStringLiteral("to")).value_or(QString()) : QString());
    // D starts again with each ACK, so removal is counted from the latest one. Its callback also
    // clears B, which may still be running from send().
    startTimer(D, t::TIMER_D, "D", [this] {
        clearTimer(_timers, B);
        stateChanged(TransactionState::TERMINATED);
        destroy();
    });
    _transport.sendWire(ack->toBytes()); // the ACK is not retransmitted: its result does not matter
}

// Sends a CANCEL only between the first 1xx and the final response. At other times the call does
// nothing, so a caller that gives up in CALLING has to ask again later. The state is left alone,
// because the transaction still waits for the final response to the INVITE.
void InviteClientTransaction::cancel(const std::optional<QString>& reason) {
    if (finished() || _state != TransactionState::PROCEEDING) return;
    auto cancelRequest = buildInDialogCopy(SipMethod::CANCEL);
    cancelRequest->setHeader(QStringLiteral("to"),
                             _request->getHeader(QStringLiteral("to")).value_or(QString()));
    if (reason) cancelRequest->setHeader(QStringLiteral("reason"), *reason);
    _transport.sendWire(cancelRequest->toBytes());
}

void InviteClientTransaction::onTransportError() {
    clearTimer(_timers, B);
    clearTimer(_timers, D);
    clearTimer(_timers, M);
    // Once the transaction is gone its owner has heard of it already (timeout,
    // final response or an earlier transport error).
    const bool report = !finished() && _state != TransactionState::ACCEPTED;
    if (report) logDebug(QStringLiteral("transport error occurred, deleting transaction ") + _id);
    stateChanged(TransactionState::TERMINATED);
    destroy();
    if (report) _eventHandlers.emit(EventOnTransportError());
}

// ACK -----------------------------------------------------------------------

std::shared_ptr<AckClientTransaction>
AckClientTransaction::create(TransactionAgent& agent, MessageTransport& transport, TimerService& timers,
                             std::shared_ptr<OutgoingRequest> request, EventManager& eventHandlers) {
    // Not registered with the agent, so whoever receives this pointer has to keep the transaction
    // alive. It starts no timer and changes no state: send() either writes the ACK or reports a
    // transport error.
    return std::shared_ptr<AckClientTransaction>(new AckClientTransaction(
        TransactionKind::AckClient, agent, transport, timers, std::move(request), eventHandlers, true));
}

void AckClientTransaction::send() {
    if (!sendRequest()) onTransportError();
}

void AckClientTransaction::onTransportError() {
    logDebug(QStringLiteral("transport error occurred for transaction ") + _id);
    _eventHandlers.emit(EventOnTransportError());
}

// Server transactions ---------------------------------------------------------

ServerTransaction::ServerTransaction(TransactionKind kind, TransactionAgent& agent,
                                     MessageTransport& transport, TimerService& timers,
                                     std::shared_ptr<IncomingRequest> request)
    : TransactionBase(kind, agent, transport, timers), _request(std::move(request)) {
    _id = _request->via_branch.value_or(QString());
}

// Called by create() once the shared_ptr exists. The request gets its link before the agent is
// told of the transaction, so a listener already finds it set.
void ServerTransaction::attach() {
    auto self = std::dynamic_pointer_cast<ServerTransaction>(shared_from_this());
    _request->server_transaction = std::static_pointer_cast<ServerTransactionHandle>(self);
    _agent.newTransaction(self);
}

bool ServerTransaction::sendResponse(const std::shared_ptr<IncomingMessage>& response) {
    return response && _transport.sendWire(response->data);
}

void ServerTransaction::resendLastResponse() {
    // Nothing answered yet: the retransmission is absorbed silently.
    if (finished() || !_lastResponse || _lastResponse->data.isEmpty()) return;
    if (!sendResponse(_lastResponse)) onTransportError();
}

// Non-INVITE server -------------------------------------------------------

std::shared_ptr<NonInviteServerTransaction>
NonInviteServerTransaction::create(TransactionAgent& agent, MessageTransport& transport, TimerService& timers,
                                   std::shared_ptr<IncomingRequest> request) {
    std::shared_ptr<NonInviteServerTransaction> tx(new NonInviteServerTransaction(
        TransactionKind::NonInviteServer, agent, transport, timers, std::move(request)));
    tx->_state = TransactionState::TRYING;
    tx->attach();
    return tx;
}

// A first 100 moves TRYING to PROCEEDING, a status from 101 to 199 is dropped, and the first
// status of 200 or more completes the transaction. After that further responses are ignored, so
// 100, 200, 200 sends two messages.
void NonInviteServerTransaction::receiveResponse(int status_code,
                                                 const std::shared_ptr<IncomingMessage>& response,
                                                 std::function<void()> onSuccess,
                                                 std::function<void()> onFailure) {
    auto reportSent = [&](bool sent) {
        if (sent) {
            if (onSuccess) onSuccess();
        } else {
            onTransportError();
            if (onFailure) onFailure();
        }
    };
    if (finished()) return;
    if (status_code == 100) {
        if (_state == TransactionState::TRYING) {
            stateChanged(TransactionState::PROCEEDING);
            // Kept so that a retransmitted request gets the 100 again, not an empty text.
            _lastResponse = response;
            if (!sendResponse(response)) onTransportError();
        } else if (_state == TransactionState::PROCEEDING) {
            _lastResponse = response;
            reportSent(sendResponse(response));
        }
        return;
    }
    if (status_code < 200) return; // other provisional responses are not sent for a non-INVITE request
    if (_state != TransactionState::TRYING && _state != TransactionState::PROCEEDING) return;
    stateChanged(TransactionState::COMPLETED);
    _lastResponse = response;
    startTimer(J, t::TIMER_J, "J", [this] {
        stateChanged(TransactionState::TERMINATED);
        destroy();
    });
    reportSent(sendResponse(response));
}

void NonInviteServerTransaction::onTransportError() {
    if (_transportError) return;
    _transportError = true;
    logDebug(QStringLiteral("transport error occurred, deleting transaction ") + _id);
    clearTimer(_timers, J);
    stateChanged(TransactionState::TERMINATED);
    destroy();
}

// INVITE server -------------------------------------------------------------

std::shared_ptr<InviteServerTransaction>
InviteServerTransaction::create(TransactionAgent& agent, MessageTransport& transport, TimerService& timers,
                                std::shared_ptr<IncomingRequest> request) {
    std::shared_ptr<InviteServerTransaction> tx(new InviteServerTransaction(
        TransactionKind::InviteServer, agent, transport, timers, std::move(request)));
    // An INVITE starts in PROCEEDING, not TRYING, since the 100 is asked for at once. reply()
    // comes after attach(), when the request holds the link to its transaction.
    tx->_state = TransactionState::PROCEEDING;
    tx->attach();
    tx->_request->reply(100);
    return tx;
}

void InviteServerTransaction::stopProvisionalResend() {
    clearTimer(_timers, _resendProvisional);
}

// Each 1xx given in PROCEEDING is stored and sent, the latest being the one repeated. A 2xx moves
// to ACCEPTED, where later 2xx calls send again; a 300 to 699 is accepted once and moves to
// COMPLETED to wait for the ACK. For example 180, 200, 200 sends three messages, while a 486 after
// the 200 is dropped.
void InviteServerTransaction::receiveResponse(int status_code,
                                              const std::shared_ptr<IncomingMessage>& response,
                                              std::function<void()> onSuccess,
                                              std::function<void()> onFailure) {
    if (finished()) return;
    if (status_code >= 100 && status_code <= 199) {
        if (_state != TransactionState::PROCEEDING) return;
        _lastResponse = response;
        if (!sendResponse(response)) {
            onTransportError();
            return;
        }
        // A plain 100 starts no repeats. The first higher 1xx, such as 180, starts one interval of
        // 60000 ms, and a following 183 only replaces the stored response that it repeats.
        if (status_code > 100 && _resendProvisional == kNoTimer) {
            // A weak pointer, so the repeating timer does not keep the transaction alive; once it
            // is gone, the callback does nothing.
            std::weak_ptr<TransactionBase> weak = shared_from_this();
            _resendProvisional = setInterval(
                _timers,
                [weak] {
                    auto self = std::static_pointer_cast<InviteServerTransaction>(weak.lock());
                    if (self) self->resendLastResponse();
                },
                t::PROVISIONAL_RESPONSE_INTERVAL);
        }
        return;
    }
    if (status_code >= 200 && status_code <= 299) {
        if (_state == TransactionState::PROCEEDING) {
            stateChanged(TransactionState::ACCEPTED);
            _lastResponse = response;
            startTimer(L, t::TIMER_L, "L", [this] {
                if (_state != TransactionState::ACCEPTED) return;
                stateChanged(TransactionState::TERMINATED);
                destroy();
            });
            stopProvisionalResend();
        }
        if (_state != TransactionState::ACCEPTED) return;
        if (sendResponse(response)) {
            if (onSuccess) onSuccess();
        } else {
            onTransportError();
            if (onFailure) onFailure();
        }
        return;
    }
    if (status_code >= 300 && status_code <= 699) {
        if (_state != TransactionState::PROCEEDING) return;
        stopProvisionalResend();
        if (!sendResponse(response)) {
            onTransportError();
            if (onFailure) onFailure();
            return;
        }
        // COMPLETED is entered only after a successful send, so H waits for the ACK of a response
        // that went out.
        stateChanged(TransactionState::COMPLETED);
        startTimer(H, t::TIMER_H, "H", [this] {
            stateChanged(TransactionState::TERMINATED);
            destroy();
        });
        if (onSuccess) onSuccess();
    }
}

// Takes the ACK for a 300 to 699 response; in ACCEPTED or after an earlier ACK it does nothing.
// CONFIRMED is set without emitting EventStateChanged, and the state check means the timer field
// is added to _timerFields just once.
void InviteServerTransaction::receiveAck() {
    if (finished() || _state != TransactionState::COMPLETED) return;
    _state = TransactionState::CONFIRMED;
    // I only ends the state; H still removes the transaction from the bag.
    TimerId* slot = &I;
    std::shared_ptr<TransactionBase> self = shared_from_this();
    I = setTimeout(
        _timers,
        [self, slot, this] {
            *slot = kNoTimer;
            if (finished()) return;
            stateChanged(TransactionState::TERMINATED);
        },
        t::TIMER_I);
    _timerFields.push_back(&I);
}

void InviteServerTransaction::onTransportError() {
    if (_transportError) return;
    _transportError = true;
    logDebug(QStringLiteral("transport error occurred, deleting transaction ") + _id);
    // Stopped separately, as this interval is not started through startTimer() and so is not among
    // the fields destroy() clears.
    stopProvisionalResend();
    clearTimer(_timers, L);
    clearTimer(_timers, H);
    clearTimer(_timers, I);
    stateChanged(TransactionState::TERMINATED);
    destroy();
}

// Bag -----------------------------------------------------------------------

QString TransactionBag::buildKey(TransactionKind kind, const QString& branch) {
    // With branch b1 the two server kinds get the keys InviteServerTransaction:b1 and
    // NonInviteServerTransaction:b1, so they do not replace each other.
    return kindName(kind) + QLatin1Char(':') + branch;
}

// A null pointer is ignored. An entry with the same key is overwritten in place, so the listing
// order stays and a key occurs once.
void TransactionBag::addTransaction(const std::shared_ptr<TransactionBase>& transaction) {
    if (!transaction) return;
    const QString key = buildKey(transaction->kind(), transaction->id());
    for (auto& entry : _entries)
        if (entry.first == key) {
            entry.second = transaction;
            return;
        }
    _entries.emplace_back(key, transaction);
}

std::shared_ptr<TransactionBase> TransactionBag::getTransaction(TransactionKind kind,
                                                                const QString& branch) const {
    const QString key = buildKey(kind, branch);
    for (const auto& entry : _entries)
        if (entry.first == key) return entry.second;
    return nullptr;
}

std::vector<std::shared_ptr<TransactionBase>> TransactionBag::getAll(TransactionKind kind) const {
    std::vector<std::shared_ptr<TransactionBase>> out;
    for (const auto& entry : _entries)
        if (entry.second->kind() == kind) out.push_back(entry.second);
    return out;
}

void TransactionBag::removeTransaction(const TransactionBase& transaction) {
    const QString key = buildKey(transaction.kind(), transaction.id());
    // Only this very transaction: a newer one under the same key stays.
    _entries.erase(
        std::remove_if(_entries.begin(), _entries.end(),
                       [&](const auto& e) { return e.first == key && e.second.get() == &transaction; }),
        _entries.end());
}

std::vector<std::shared_ptr<TransactionBase>> TransactionBag::removeAll() {
    std::vector<std::shared_ptr<TransactionBase>> out;
    out.reserve(_entries.size());
    for (auto& entry : _entries)
        out.push_back(std::move(entry.second));
    _entries.clear();
    return out;
}

static TransactionKind toKind(ServerTransactionKind kind) {
    return kind == ServerTransactionKind::Invite ? TransactionKind::InviteServer
                                                 : TransactionKind::NonInviteServer;
}

bool TransactionBag::hasServerTransaction(ServerTransactionKind kind, const QString& branch) const {
    return getTransaction(toKind(kind), branch) != nullptr;
}

std::vector<std::shared_ptr<const IncomingRequest>>
TransactionBag::serverTransactionRequests(ServerTransactionKind kind) const {
    std::vector<std::shared_ptr<const IncomingRequest>> out;
    for (const auto& tx : getAll(toKind(kind)))
        if (auto* server = dynamic_cast<ServerTransaction*>(tx.get())) out.push_back(server->request());
    return out;
}

// checkTransaction -----------------------------------------------------------

bool checkTransaction(TransactionBag& bag, IncomingRequest& request) {
    // True means the request was dealt with here, false that the caller should go on with it.
    const QString branch = request.via_branch.value_or(QString());
    auto inviteServer = [&] {
        return std::dynamic_pointer_cast<InviteServerTransaction>(
            bag.getTransaction(TransactionKind::InviteServer, branch));
    };
    const std::optional<SipMethod> method = request.method;
    if (method == SipMethod::INVITE) {
        auto tx = inviteServer();
        if (!tx) return false;
        // In PROCEEDING the last 1xx is repeated; in a later state the retransmission is absorbed
        // without an answer.
        if (tx->state() == TransactionState::PROCEEDING) tx->resendLastResponse();
        return true;
    }
    if (method == SipMethod::ACK) {
        auto tx = inviteServer();
        // An ACK matches only while a 300 to 699 response waits for it. In other states, such as
        // ACCEPTED after a 2xx, it is left to the caller.
        if (!tx || tx->state() != TransactionState::COMPLETED) return false;
        tx->receiveAck();
        return true;
    }
    // CANCEL is looked up by the branch of the INVITE it refers to, not as a transaction of its
    // own. Without a match it gets 481 and ends here. Otherwise it gets 200, and false is returned
    // only in PROCEEDING, where the INVITE has no final response yet and the caller can still act
    // on the CANCEL.
    if (method == SipMethod::CANCEL) {
        auto tx = inviteServer();
        if (!tx) {
            request.reply_sl(481);
            return true;
        }
        request.reply_sl(200);
        return tx->state() != TransactionState::PROCEEDING;
    }
    auto tx = std::dynamic_pointer_cast<NonInviteServerTransaction>(
        bag.getTransaction(TransactionKind::NonInviteServer, branch));
    if (!tx) return false;
    // In TRYING there is no response to repeat yet, so the request is absorbed without an answer.
    if (tx->state() == TransactionState::PROCEEDING || tx->state() == TransactionState::COMPLETED)
        tx->resendLastResponse();
    return true;
}

} // namespace calvoro::sip
