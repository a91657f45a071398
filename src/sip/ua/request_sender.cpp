/*
 * Carries one request through one or more client transactions, a new one for each time it is sent.
 * send() wires a transaction's events to this object: time-outs, transport errors and
 * authentication events pass straight to the caller's event manager, while responses go through
 * _receiveResponse() first. There a 401 or 407 may be taken by _answerChallenge(), which replaces
 * _request with a copy holding credentials and calls send() again. The caller's handlers must be
 * registered before create(), which can already report an error.
 */
#include "sip/ua/request_sender.h"

#include "base/errors.h"
#include "base/log.h"
#include "sip/auth/digest_authentication.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/transaction_events.h"
#include "sip/transaction/transactions.h"
#include "sip/ua/config.h"
#include "sip/ua/ua.h"

namespace calvoro::sip {

std::shared_ptr<RequestSender> RequestSender::create(UA& ua, std::shared_ptr<OutgoingRequest> request,
                                                     std::shared_ptr<EventManager> eventHandlers) {
    std::shared_ptr<RequestSender> sender(
        new RequestSender(ua, std::move(request), std::move(eventHandlers)));
    if (ua.status() == UA::STATUS_USER_CLOSED) {
        sender->_closedAtCreation = true;
        sender->_eventHandlers->emit(EventOnTransportError());
    }
    return sender;
}

// Puts the completion in shared storage, so the four listeners call one and the same function
// object and any state in it is common to them.
std::shared_ptr<EventManager> RequestSender::completionHandlers(ListenerScope& scope,
                                                                RequestCompletion completion) {
    using Kind = RequestOutcome::Kind;
    auto handlers = std::make_shared<EventManager>();
    auto shared = std::make_shared<RequestCompletion>(std::move(completion));
    scope.on<EventOnReceiveResponse>(*handlers, [shared](const EventOnReceiveResponse& e) {
        // An event without a response counts as final and hands on a null pointer, so a completion
        // has to test outcome.response before reading it.
        const bool provisional = e.response && e.response->status_code < 200;
        (*shared)({provisional ? Kind::Provisional : Kind::Response, e.response, nullptr});
    });
    scope.on<EventOnRequestTimeout>(*handlers, [shared](const EventOnRequestTimeout&) {
        (*shared)({Kind::Timeout, nullptr, nullptr});
    });
    scope.on<EventOnTransportError>(*handlers, [shared](const EventOnTransportError&) {
        (*shared)({Kind::TransportError, nullptr, nullptr});
    });
    scope.on<EventOnAuthenticated>(*handlers, [shared](const EventOnAuthenticated& e) {
        (*shared)({Kind::Authenticated, nullptr, e.request});
    });
    return handlers;
}

// The handlers are in place before create() runs, so a closed agent's transport error reaches the
// completion while this call is still under way. Callers must set their own state before calling.
std::shared_ptr<RequestSender> RequestSender::send(UA& ua, std::shared_ptr<OutgoingRequest> request,
                                                   ListenerScope& scope, RequestCompletion completion) {
    auto sender = create(ua, std::move(request), completionHandlers(scope, std::move(completion)));
    sender->send();
    return sender;
}

// The method is read from the request before the pointer is moved away. Members are initialised in
// the order of their declaration, so _method has to stay declared ahead of _request.
RequestSender::RequestSender(UA& ua, std::shared_ptr<OutgoingRequest> request,
                             std::shared_ptr<EventManager> eventHandlers)
    : _ua(ua), _eventHandlers(std::move(eventHandlers)), _method(request->method()),
      _request(std::move(request)) {
    // A caller may pass no event manager; an empty one spares each emit a null test.
    if (!_eventHandlers) _eventHandlers = std::make_shared<EventManager>();
}

RequestSender::~RequestSender() = default;

void RequestSender::send() {
    // Made while the agent was closed by its user: the caller has had its transport
    // error, and nothing may leave afterwards.
    if (_closedAtCreation) return;

    // Each transaction gets its own event manager, whose handlers hold `self` and so keep this
    // sender alive for as long as the manager lives.
    auto handlers = std::make_shared<EventManager>();
    std::shared_ptr<RequestSender> self = shared_from_this();
    handlers->on<EventOnRequestTimeout>(
        this, [self](const EventOnRequestTimeout& e) { self->_eventHandlers->emit(e); });
    handlers->on<EventOnTransportError>(
        this, [self](const EventOnTransportError& e) { self->_eventHandlers->emit(e); });
    handlers->on<EventOnAuthenticated>(
        this, [self](const EventOnAuthenticated& e) { self->_eventHandlers->emit(e); });
    handlers->on<EventOnReceiveResponse>(
        this, [self](const EventOnReceiveResponse& e) { self->_receiveResponse(e.response); });

    SocketTransport& transport = _ua.transport();
    TimerService& timers = _ua.timers();
    // The transaction keeps its event manager, and through it this sender, alive.
    auto start = [&](auto transaction) {
        // The transaction is created with a mere reference to the event manager, and the local
        // pointer goes when this function returns, so ownership must be handed over. This and the
        // weak pointer are set before sending, so handlers that run during the send find both.
        transaction->keepAlive(handlers);
        _clientTransaction = transaction;
        transaction->send();
    };
    switch (_method) {
    case SipMethod::INVITE:
        start(InviteClientTransaction::create(_ua, transport, timers, _request, *handlers));
        return;
    case SipMethod::ACK:
        start(AckClientTransaction::create(_ua, transport, timers, _request, *handlers));
        return;
    default:
        start(NonInviteClientTransaction::create(_ua, transport, timers, _request, *handlers));
        return;
    }
}

// When the challenge is not answered, the 401 or 407 goes to the caller like any other response.
void RequestSender::_receiveResponse(const std::shared_ptr<IncomingResponse>& response) {
    if (response && (response->status_code == 401 || response->status_code == 407) &&
        _answerChallenge(response))
        return;
    _eventHandlers->emit(EventOnReceiveResponse(response));
}

// Everything that can fail comes first: credentials, a readable challenge, the limit on repeats
// and the digest itself. Until then the flags and the request are untouched, so a false result
// leaves the sender as it was, ready to report the response.
bool RequestSender::_answerChallenge(const std::shared_ptr<IncomingResponse>& response) {
    const Settings& config = _ua.configuration();
    if (!config.password && !config.ha1) return false;

    const bool proxy = response->status_code == 407;
    const QString challengeHeader =
        proxy ? QStringLiteral("proxy-authenticate") : QStringLiteral("www-authenticate");
    const QString answerHeader =
        proxy ? QStringLiteral("proxy-authorization") : QStringLiteral("authorization");

    std::shared_ptr<ParsedData> parsed;
    try {
        const Value value = response->parseHeader(challengeHeader);
        if (value.isParsedData()) parsed = value.parsedData();
    } catch (const FormatError&) {
        parsed.reset();
    }
    if (!parsed) {
        Log::debug(logcat::transaction(),
                   QString::number(response->status_code) +
                       QStringLiteral(" with wrong or missing challenge, cannot authenticate"));
        return false;
    }

    // The first challenge, and once more a stale one when no earlier challenge said
    // anything about staleness.
    if (_challenged && (_staled || parsed->stale != true)) return false;

    // Built once and kept, so a later stale challenge is answered from the credentials copied
    // here, although the agent's settings are changed further down.
    if (!_auth) {
        Credentials credentials;
        credentials.username = config.authorization_user;
        credentials.password = config.password;
        credentials.realm = config.realm;
        credentials.ha1 = config.ha1;
        _auth = std::make_unique<DigestAuthentication>(credentials);
    }

    const Challenge challenge = Challenge::fromParsedData(*parsed);

    const std::optional<QString> uri =
        _request->ruri() ? std::optional<QString>(_request->ruri()->toString()) : std::nullopt;
    if (!_auth->authenticate(_method, challenge, uri, _request->body())) return false;

    _challenged = true;
    // The agent keeps the realm and HA1 and forgets the plain password, so later
    // senders answer with the HA1.
    if (challenge.realm) _ua.set(QStringLiteral("realm"), *challenge.realm);
    _ua.set(QStringLiteral("ha1"), _auth->ha1());
    // A stale parameter of either value ends the repeats. After a first challenge without one, a
    // second with stale=true is still answered; after a first with stale=false, a second is not.
    if (challenge.stale.has_value()) _staled = true;

    // The previous transaction and the caller still hold the old request, so the new CSeq and
    // credentials go into a copy.
    _request = _request->clone();
    _request->setCseq(_request->cseq() + 1);
    // The number and the header text are kept separately and must agree: CSeq 1 of a REGISTER
    // becomes 2 and "2 REGISTER".
    _request->setHeader(QStringLiteral("cseq"), QString::number(_request->cseq()) + QLatin1Char(' ') +
                                                    SipMethodHelper::getName(_method));
    _request->setHeader(answerHeader, _auth->toString());

    // Emitted before sending, so a caller that counts CSeq numbers has caught up when the answer
    // arrives; the event already carries the new request.
    _eventHandlers->emit(EventOnAuthenticated(_request));
    send();
    return true;
}

} // namespace calvoro::sip
