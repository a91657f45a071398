/*
 * Keeps the state of one SIP dialog and stands between the agent and the session that owns it. The
 * constructor takes the id, URIs, routes and sequence numbers from the first message, then
 * registers with the agent. Incoming requests pass through receiveRequest(), where
 * _checkInDialogRequest() answers or drops those that are out of order or collide with an open
 * offer, and the rest reach the owner. Outgoing ones are built by _createRequest() and sent by a
 * DialogRequestSender. Agent, owner and pending offers are held weakly, so they may vanish while
 * the dialog lives.
 */
#include "sip/dialog/dialog.h"

#include "base/errors.h"
#include "base/log.h"
#include "base/random.h"
#include "sip/dialog/dialog_request_sender.h"
#include "sip/grammar/name_addr_header.h"
#include "sip/grammar/uri.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/client_transaction.h"
#include "sip/transaction/transaction_base.h"
#include "sip/transaction/transaction_events.h"
#include "sip/ua/request_sender.h"
#include "sip/ua/ua.h"

#include <algorithm>
#include <cmath>

namespace calvoro::sip {

namespace {

void logDialog(const QString& text) {
    Log::debug(logcat::ua(), text);
}

// The URI of the message's first Contact; null when it has none (or "*").
std::shared_ptr<URI> firstContactUri(IncomingMessage& message) {
    if (!message.hasHeader(QStringLiteral("contact"))) return nullptr;
    // A Contact that fails to parse counts as none, so callers keep their old target or, in the
    // constructor, refuse to make the dialog.
    try {
        const Value value = message.parseHeader(QStringLiteral("contact"));
        if (value.isNameAddr() && value.nameAddr()->uri()) return value.nameAddr()->uri()->clone();
    } catch (const FormatError&) {
    }
    return nullptr;
}

// Each proxy puts its Record-Route entry on top, so an INVITE through P1 and then P2 lists P2, P1.
// The called side uses that order as it stands, while the calling side reverses it to P1, P2, its
// nearest proxy first.
QStringList recordRoutes(const IncomingMessage& message, bool reversed) {
    QStringList routes;
    for (const HeaderEntry& entry : message.headerEntries(QStringLiteral("record-route")))
        routes << entry.raw;
    if (reversed) std::reverse(routes.begin(), routes.end());
    return routes;
}

std::shared_ptr<URI> uriOf(const std::shared_ptr<NameAddrHeader>& header) {
    return header && header->uri() ? header->uri()->clone() : nullptr;
}

// Whether a transaction in this state still waits for its final answer.
bool unanswered(TransactionState state) {
    return state == TransactionState::TRYING || state == TransactionState::CALLING ||
           state == TransactionState::PROCEEDING;
}

std::shared_ptr<TransactionBase> serverTransactionOf(const IncomingRequest& request) {
    return std::dynamic_pointer_cast<TransactionBase>(request.server_transaction.lock());
}

const char* typeName(Dialog::Type type) {
    return type == Dialog::Type::UAS ? "UAS" : "UAC";
}

} // namespace

Dialog::Dialog(UA& ua, std::weak_ptr<DialogOwner> owner, const std::shared_ptr<IncomingMessage>& message,
               Type type, std::optional<State> state)
    : _ua(&ua, ua.lifeToken()), _owner(std::move(owner)), _state(state.value_or(State::CONFIRMED)) {
    _remote_target = firstContactUri(*message);
    if (!_remote_target)
        throw TypeError(QStringLiteral("unable to create a Dialog without Contact header field"));

    if (const auto* response = dynamic_cast<const IncomingResponse*>(message.get()))
        _state = response->status_code < 200 ? State::EARLY : State::CONFIRMED;

    if (type == Type::UAS) {
        _id =
            Id{message->call_id, message->to_tag.value_or(QString()), message->from_tag.value_or(QString())};
        _remote_cseq = message->cseq;
        _local_uri = uriOf(message->to);
        _remote_uri = uriOf(message->from);
        _route_set = recordRoutes(*message, false);
        // The request that made the dialog is the one whose ACK is awaited, so that ACK still
        // passes after later requests have raised the remote number.
        _ack_cseq = _remote_cseq;
    } else {
        _id =
            Id{message->call_id, message->from_tag.value_or(QString()), message->to_tag.value_or(QString())};
        // The response carries this side's own request number, so the next request counts on from
        // it. The peer's number stays unset until its first request arrives.
        _local_cseq = message->cseq;
        _local_uri = uriOf(message->from);
        _remote_uri = uriOf(message->to);
        _route_set = recordRoutes(*message, true);
    }

    // Registration comes after the Contact check: a constructor that throws runs no destructor, so
    // an entry made earlier would stay behind in the agent.
    ua.newDialog(*this);
    _registered = true;
    logDialog(QString::fromLatin1(typeName(type)) + QStringLiteral(" dialog created with status ") +
              (_state == State::EARLY ? QStringLiteral("EARLY") : QStringLiteral("CONFIRMED")));
}

Dialog::~Dialog() {
    // A session that drops its dialog without terminate() must not leave the agent a
    // pointer to freed memory. Harmless when the entry is another dialog's.
    if (UA* ua = _ua.get()) ua->destroyDialog(*this);
}

// Must build the id just as the constructor does, with an absent tag as empty text, or a lookup by
// this id would miss the dialog made from the same message.
Id Dialog::idFor(const IncomingMessage& message, Type type) {
    const QString to = message.to_tag.value_or(QString());
    const QString from = message.from_tag.value_or(QString());
    return type == Type::UAS ? Id{message.call_id, to, from} : Id{message.call_id, from, to};
}

bool Dialog::isOffer(SipMethod method, bool hasBody) {
    return method == SipMethod::INVITE || (method == SipMethod::UPDATE && hasBody);
}

bool Dialog::uac_pending() const {
    const std::shared_ptr<RequestSender> sender = _uacOffer.lock();
    if (!sender) return false;
    const std::shared_ptr<ClientTransaction> transaction = sender->clientTransaction();
    return transaction && unanswered(transaction->state());
}

bool Dialog::uas_pending() const {
    const std::shared_ptr<TransactionBase> transaction = _uasOffer.lock();
    return transaction && unanswered(transaction->state());
}

void Dialog::update(const std::shared_ptr<IncomingMessage>& message, Type type) {
    _state = State::CONFIRMED;
    logDialog(QStringLiteral("dialog ") + _idText() + QStringLiteral("  changed to CONFIRMED state"));
    if (type != Type::UAC) return;
    // The new list replaces the old one even when the response has no Record-Route, whereas a
    // missing Contact leaves the target alone.
    _route_set = recordRoutes(*message, true);
    if (std::shared_ptr<URI> target = firstContactUri(*message)) _remote_target = std::move(target);
}

void Dialog::terminate() {
    logDialog(QStringLiteral("dialog ") + _idText() + QStringLiteral(" deleted"));
    // The flag keeps a second call from asking the agent again, and it is cleared even when the
    // agent has already gone.
    if (_registered)
        if (UA* ua = _ua.get()) ua->destroyDialog(*this);
    _registered = false;
}

void Dialog::registerAgain() {
    if (UA* ua = _ua.get()) {
        ua->newDialog(*this);
        _registered = true;
    }
}

std::shared_ptr<OutgoingRequest> Dialog::sendRequest(SipMethod method, const DialogRequestOptions& options) {
    if (!_ua) throw InvalidStateError(QStringLiteral("the dialog's agent has ended"));
    std::shared_ptr<EventManager> eventHandlers =
        options.eventHandlers ? options.eventHandlers : std::make_shared<EventManager>();
    std::shared_ptr<OutgoingRequest> request = _createRequest(method, options.extraHeaders, options.body);
    DialogRequestSender(*this, request, std::move(eventHandlers)).send();
    return request;
}

std::shared_ptr<OutgoingRequest> Dialog::_createRequest(SipMethod method, const QStringList& extraHeaders,
                                                        const std::optional<QString>& body) {
    // A dialog made as UAS has sent nothing yet: its numbers start at random.
    if (!_local_cseq) _local_cseq = qint64(std::floor(randomDouble() * 10000));
    // ACK and CANCEL reuse the number of the request they belong to.
    const qint64 cseq =
        method == SipMethod::ACK || method == SipMethod::CANCEL ? *_local_cseq : *_local_cseq + 1;

    OutgoingRequest::Params params;
    params.cseq = cseq;
    params.call_id = _id.call_id;
    params.from_uri = _local_uri;
    params.from_tag = _id.local_tag;
    params.to_uri = _remote_uri;
    params.to_tag = _id.remote_tag;
    params.route_set = _route_set;
    auto request = std::make_shared<OutgoingRequest>(
        method, _remote_target ? _remote_target->clone() : nullptr, _ua.get(), params, extraHeaders, body);
    // Only a request that could be built takes a number.
    _local_cseq = cseq;
    return request;
}

void Dialog::receiveRequest(const std::shared_ptr<IncomingRequest>& request) {
    // The check comes first because it compares a late ACK with _ack_cseq, which the lines below
    // clear. With INVITE 10 and then UPDATE 11 received, ACK 10 passes once; its repeat finds
    // _ack_cseq empty and is dropped.
    if (!_checkInDialogRequest(request)) return;

    const bool isAck = request->method == SipMethod::ACK;
    if (isAck && _ack_cseq)
        _ack_cseq.reset();
    else if (request->method == SipMethod::INVITE)
        _ack_cseq = request->cseq;

    if (const std::shared_ptr<DialogOwner> owner = _owner.lock()) {
        owner->receiveRequest(request);
        return;
    }
    // The session has gone: nobody in this dialog takes requests any more.
    if (!isAck) request->reply(481);
}

bool Dialog::_checkInDialogRequest(const std::shared_ptr<IncomingRequest>& request) {
    const std::optional<SipMethod> method = request->method;
    const bool isAck = method == SipMethod::ACK;
    const qint64 cseq = request->cseq;

    if (!_remote_cseq) {
        _remote_cseq = cseq;
    } else if (cseq < *_remote_cseq) {
        if (isAck) {
            // Only the ACK of the INVITE being answered may come behind later requests.
            if (!_ack_cseq || *_ack_cseq != cseq) return false;
        } else {
            request->reply(500);
            return false;
        }
    } else if (cseq > *_remote_cseq && !isAck) {
        // An ACK carries its INVITE's number and never moves the sequence on: a
        // stray one with a higher number would have every later request refused.
        _remote_cseq = cseq;
    }

    // By now a higher number is already recorded, so an offer refused below has still used it up.
    // A number equal to the last one passes the checks above too.
    if (method && isOffer(*method, !request->body().isEmpty())) {
        if (uac_pending()) {
            request->reply(491);
            return false;
        }
        // Must come before _uasOffer takes the new request's transaction, or the offer would find
        // itself pending and be refused.
        if (uas_pending()) {
            const int seconds = 1 + int(randomDouble() * 10);
            request->reply(500, std::nullopt, {QStringLiteral("Retry-After:") + QString::number(seconds)});
            return false;
        }
        _uasOffer = serverTransactionOf(*request);
        _followContactAt(request, TransactionState::ACCEPTED);
    } else if (method == SipMethod::NOTIFY) {
        _followContactAt(request, TransactionState::COMPLETED);
    }
    return true;
}

void Dialog::_followContactAt(const std::shared_ptr<IncomingRequest>& request, TransactionState state) {
    const std::shared_ptr<TransactionBase> transaction = serverTransactionOf(*request);
    if (!transaction) return;
    // The Contact is copied now and applied later, when the transaction enters the given state;
    // without a usable Contact no listener is made.
    std::shared_ptr<URI> target = firstContactUri(*request);
    if (!target) return;
    // The listener lives on the transaction, so the transaction is alive whenever it
    // runs; the scope takes it away when the dialog goes first.
    TransactionBase* tx = transaction.get();
    // tx is a plain pointer because a shared one inside the transaction's own listener would keep
    // that transaction alive.
    _listeners.on<EventStateChanged>(*transaction, [this, tx, target, state](const EventStateChanged&) {
        if (tx->state() == state) _remote_target = target->clone();
    });
}

bool Dialog::ownerEnded() const {
    const std::shared_ptr<DialogOwner> owner = _owner.lock();
    return !owner || owner->isEnded();
}

// Hands the request over without the sequence and offer checks of receiveRequest(), and leaves the
// dialog's own numbers as they are.
void Dialog::ownerReceiveRequest(const std::shared_ptr<IncomingRequest>& request) {
    if (const std::shared_ptr<DialogOwner> owner = _owner.lock())
        owner->receiveRequest(request);
    else
        request->reply(603); // the session to replace has gone, as one that has ended
}

} // namespace calvoro::sip
