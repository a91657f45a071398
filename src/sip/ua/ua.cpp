/*
 * Runs a SIP user agent over one socket transport: it loads the settings, follows the connection
 * and routes what arrives. Received bytes are parsed and checked; a response then goes to the
 * client transaction that shares its method and Via branch, while a request passes through
 * receiveRequest to a handler, a dialog, a session or an immediate reply. start(), stop() and the
 * transport callbacks share one status, and a user-closed agent drops requests but still takes
 * responses, so that closing exchanges can finish. Callbacks and timers hold the bare agent
 * pointer, so the destructor has to detach them before the members go.
 */
#include "sip/ua/ua.h"

#include "base/errors.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/random.h"
#include "sip/grammar/parsed_data.h"
#include "sip/grammar/sip_method.h"
#include "sip/grammar/uri.h"
#include "sip/message/configuration_error.h"
#include "sip/message/constants.h"
#include "sip/message/parser.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/transaction_events.h"
#include "sip/ua/message.h"
#include "sip/ua/normalize_target.h"
#include "sip/ua/registrator.h"
#include "sip/ua/sanity_check.h"
#include "sip/ua/ua_events.h"

#include <QRegularExpression>

#include <algorithm>

namespace calvoro::sip {

namespace {

// The RFC 3323 anonymous URI that an anonymous call without a temporary GRUU shows.
const QString kAnonymousUri = QStringLiteral("sip:anonymous@anonymous.invalid;transport=ws");

void logUa(const QString& text) {
    Log::debug(logcat::ua(), text);
}

} // namespace

// ---------------------------------------------------------------------------
// Contact

QString Contact::toString() const {
    // An anonymous contact looks at temp_gruu alone, so a known pub_gruu is not revealed through
    // it; any other contact looks at pub_gruu alone.
    const std::optional<QString>& gruu = anonymous ? temp_gruu : pub_gruu;
    QString text = QStringLiteral("<");
    if (gruu)
        text += *gruu;
    else if (anonymous)
        text += kAnonymousUri;
    else if (uri)
        text += uri->toString();
    // Added before the closing bracket, so it is a parameter of the URI and not of the header: an
    // outbound "sip:a@host" gives "<sip:a@host;ob>". A GRUU is written as it stands.
    if (outbound && !gruu) text += QStringLiteral(";ob");
    text += QLatin1Char('>');
    return text;
}

// ---------------------------------------------------------------------------
// Construction

UA::UA(TimerService& timers, const Settings& settings, CallServices calls) : _timers(timers), _calls(calls) {
    // The test spares building the settings text when debug logging is off.
    if (logcat::ua().isDebugEnabled())
        logUa(QStringLiteral("new() [configuration:") + settings.toString() + QLatin1Char(']'));
    try {
        loadConfig(settings);
    } catch (...) {
        _status = STATUS_NOT_READY;
        // The exception leaves the constructor, so a failed load yields no agent and ~UA does not
        // run; only the members already built are destroyed.
        throw;
    }
    // Made last, because it is handed the agent itself and by now the configuration, transport and
    // contact are filled in.
    _registrator = std::make_unique<Registrator>(*this);
}

// Fills the agent's record and derives what the settings left out. The order counts: the transport
// needs the socket list before it is cleared, and the default contact needs the transport's name.
void UA::loadConfig(const Settings& settings) {
    // The steps below dereference uriValue() without a test, so they rely on load() to set a URI
    // or throw.
    load(settings, _configuration);

    if (!_configuration.instance_id) _configuration.instance_id = newUUID();
    // Drawn anew for each agent, whatever the settings hold. The loop check in sanityCheck
    // recognises the agent's own requests by this prefix of the Call-ID.
    _configuration.ua_id = createRandomToken(5);

    {
        std::shared_ptr<URI> domain = _configuration.uriValue()->clone();
        domain->setUser(std::nullopt);
        static const QRegularExpression scheme(QStringLiteral("sip:"),
                                               QRegularExpression::CaseInsensitiveOption);
        _configuration.target_domain = domain->toString().remove(scheme);
    }

    try {
        SocketTransport::RecoveryOptions recovery;
        recovery.max_interval = int(_configuration.connection_recovery_max_interval);
        recovery.min_interval = int(_configuration.connection_recovery_min_interval);
        _transport = std::make_unique<SocketTransport>(_timers, _configuration.sockets, recovery);
    } catch (const std::exception& error) {
        // The transport's own message survives only in the log; the caller gets a
        // ConfigurationError that names "sockets", the same type as for other settings that do not
        // load.
        Log::error(logcat::ua(), QStringLiteral("Failed to _loadConfig: ") + QString::fromUtf8(error.what()));
        throw ConfigurationError(QStringLiteral("sockets"), socketListValue(_configuration.sockets));
    }
    // The four handlers capture the bare agent pointer, which is why ~UA sets them to null before
    // the transport is destroyed.
    _transport->onconnecting = [this](const SocketTransport::SocketPtr& socket, int attempts) {
        onTransportConnecting(socket, attempts);
    };
    _transport->onconnect = [this](SocketTransport& transport) { onTransportConnect(transport); };
    _transport->ondisconnect = [this](const SocketTransport::SocketPtr& socket, const ErrorCause& cause) {
        onTransportDisconnect(socket, cause);
    };
    _transport->ondata = [this](SocketTransport& transport, const QByteArray& data) {
        onTransportData(transport, data);
    };
    // The transport has been built from the list by now, and the catch above was its last reader
    // here. From this point configuration().sockets is empty.
    _configuration.sockets.clear();

    if (!_configuration.authorization_user)
        _configuration.authorization_user = _configuration.uriValue()->user();

    if (!_configuration.registrarServerValue()) {
        std::shared_ptr<URI> registrar = _configuration.uriValue()->clone();
        registrar->setUser(std::nullopt);
        registrar->clearParams();
        registrar->clearHeaders();
        _configuration.registrar_server = registrar;
    }

    // Scaled in place in the agent's own copy, so 60 in the caller's settings reads 60000 in
    // configuration(). It must run just once per load.
    _configuration.no_answer_timeout *= 1000;

    QString transportName =
        _configuration.transport_type == TransportType::TCP ? QStringLiteral("TCP") : QStringLiteral("WS");
    // The socket knows its Via transport better than the setting does; "WS" stays only when there
    // is no socket yet.
    if (_configuration.transport_type == TransportType::WS && _transport->socket())
        transportName = _transport->socket()->via_transport();

    // The default contact gets a random user of 8 characters at via_host, with the transport in
    // lower case, as in ";transport=wss". receiveRequest accepts requests addressed to that user.
    if (!_configuration.contactUriValue()) {
        URI::ParamArgs params;
        params.insert(QStringLiteral("transport"), Value(transportName.toLower()));
        _configuration.contact_uri = URI::make(QStringLiteral("sip"), createRandomToken(8),
                                               _configuration.via_host, std::nullopt, &params);
    } else {
        // A configured contact decides the host instead, so that Via and Contact name the same
        // one.
        _configuration.via_host = _configuration.contactUriValue()->host();
    }
    _contact.uri = _configuration.contactUriValue();
}

UA::~UA() {
    // Requests still held outside now see the agent and its transport gone.
    _life.reset();
    // The timer's callback uses the agent and its transport, so it must not fire once destruction
    // has begun.
    clearTimer(_timers, _closeTimer);
    // Ends while the transport, configuration and transactions it can reach through the agent
    // still exist.
    _registrator.reset();
    // Transactions still live stop their timers here, so none of them calls back
    // into an agent that is gone.
    for (const auto& transaction : _transactions.removeAll())
        transaction->abandon();
    // The transport member is destroyed after this body, later than the registries declared below
    // it; with the handlers gone, its teardown cannot call into a half-destroyed agent.
    if (_transport) {
        _transport->onconnecting = nullptr;
        _transport->onconnect = nullptr;
        _transport->ondisconnect = nullptr;
        _transport->ondata = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Control

void UA::start() {
    logUa(QStringLiteral("start()"));
    // Transactions left from before a stop end here with their timers: a timer of
    // the old session firing later would report into the new one.
    for (const auto& transaction : _transactions.removeAll())
        transaction->abandon();
    switch (_status) {
    case STATUS_INIT:
        _transport->connect();
        break;
    case STATUS_USER_CLOSED:
        logUa(QStringLiteral("restarting UA"));
        // A pending close timer means stop() is still in its grace period with the old connection
        // open. The timer is cancelled so that it cannot cut the new connection, and the old one
        // is closed first.
        if (_closeTimer != kNoTimer) {
            clearTimer(_timers, _closeTimer);
            _transport->disconnect();
        }
        // Has to precede connect(): onTransportConnect ignores a connection while the status is
        // STATUS_USER_CLOSED.
        _status = STATUS_INIT;
        _transport->connect();
        break;
    case STATUS_READY:
    case STATUS_NOT_READY:
        logUa(QStringLiteral("UA is in READY or NOT_READY status, not restarted"));
        break;
    }
    // stop() removed these settings, so a restart makes them again. The register flag is what
    // onTransportConnect reads to decide whether to register.
    if (!_dynamicSettings) _dynamicSettings = DynamicSettings{};
    _dynamicSettings->register_ = _configuration.register_;
}

void UA::stop() {
    logUa(QStringLiteral("stop()"));
    _dynamicSettings.reset();
    // A second stop() ends here, so the sessions are not closed twice and no second close timer is
    // set.
    if (_status == STATUS_USER_CLOSED) {
        logUa(QStringLiteral("UA already closed"));
        return;
    }
    // Comes first, while the connection is still up to carry the unregistration.
    _registrator->close();

    // Ending a session removes it from the registry (on a later turn), so the walk
    // goes over a snapshot of the keys and skips those already gone.
    const std::size_t sessions = _sessions.size();
    std::vector<SessionKey> keys;
    for (const auto& [key, session] : _sessions)
        keys.push_back(key);
    for (const SessionKey& key : keys) {
        auto it = _sessions.find(key);
        if (it == _sessions.end()) continue;
        // This copy keeps the session alive through terminate(), even if its registry entry goes
        // meanwhile.
        std::shared_ptr<UaSession> session = it->second;
        logUa(QStringLiteral("closing session ") + key.call_id + key.from_tag);
        if (!session->ended())
            guard(logcat::ua(), QStringLiteral("terminating a session"), [&] { session->terminate(); });
    }

    // Set before the handlers close: from here destroyMessage leaves the list alone and newMessage
    // and newOptions add nothing to it.
    _closing = true;
    for (const auto& applicant : std::vector<std::shared_ptr<Applicant>>(_applicants))
        guard(logcat::ua(), QStringLiteral("closing a MESSAGE or OPTIONS handler"),
              [&] { applicant->close(); });
    // Set before any disconnect, because onTransportDisconnect would otherwise turn the status
    // into STATUS_NOT_READY.
    _status = STATUS_USER_CLOSED;

    // The session count was taken before the sessions were ended. One session that has just ended,
    // with no transaction left, therefore still gets the grace period for its last messages.
    if (_transactions.countTransactions() == 0 && sessions == 0) {
        _transport->disconnect();
        return;
    }
    _closeTimer = setTimeout(
        _timers,
        [this] {
            Log::info(logcat::ua(), QStringLiteral("Closing connection"));
            // Cleared before the disconnect, so that closeTimerPending() and a later start() do
            // not take the fired timer for a pending one.
            _closeTimer = kNoTimer;
            _transport->disconnect();
        },
        2000);
}

bool UA::set(const QString& parameter, const QString& value) {
    if (parameter == QLatin1String("password")) {
        _configuration.password = value;
    } else if (parameter == QLatin1String("realm")) {
        _configuration.realm = value;
    } else if (parameter == QLatin1String("ha1")) {
        _configuration.ha1 = value;
        _configuration.password.reset();
    } else if (parameter == QLatin1String("display_name")) {
        _configuration.display_name = value;
    } else {
        // Names are compared exactly, case included; an unknown one is logged and leaves the
        // configuration unchanged.
        Log::error(logcat::ua(), QStringLiteral("set() | cannot set \"") + parameter +
                                     QStringLiteral("\" parameter in runtime"));
        return false;
    }
    return true;
}

bool UA::isConnected() const {
    return _transport->isConnected();
}

std::shared_ptr<URI> UA::normalizeTarget(const std::optional<QString>& target) const {
    return sip::normalizeTarget(target, _configuration.target_domain);
}

// ---------------------------------------------------------------------------
// Registries

void UA::newTransaction(const std::shared_ptr<TransactionBase>& transaction) {
    // Added before the event, so a listener already finds the transaction in the bag;
    // destroyTransaction likewise removes it before telling anyone.
    _transactions.addTransaction(transaction);
    emit(EventNewTransaction());
}

void UA::destroyTransaction(TransactionBase& transaction) {
    _transactions.removeTransaction(transaction);
    emit(EventTransactionDestroyed());
}

void UA::newMessage(const std::shared_ptr<Message>& message, const QString& originator,
                    const std::shared_ptr<IncomingRequest>& request) {
    if (_closing) return;
    // The list shares ownership. receiveRequest makes its handler as a temporary, so this entry is
    // what keeps it alive until destroyMessage.
    _applicants.push_back(message);
    emit(EventNewMessage(request, originator, message));
}

void UA::newOptions(const std::shared_ptr<Options>& options,
                    const std::shared_ptr<IncomingRequest>& request) {
    if (_closing) return;
    _applicants.push_back(options);
    emit(EventNewOptions(request));
}

void UA::destroyMessage(const Applicant& applicant) {
    if (_closing) return;
    // Compares addresses, so only this very handler leaves. Dropping the entry may destroy the
    // handler, so a caller must not count on it living on afterwards.
    std::erase_if(_applicants, [&](const auto& live) { return live.get() == &applicant; });
}

void UA::newDialog(DialogHandle& dialog) {
    // Holds a plain pointer, so a dialog has to call destroyDialog before it dies. A dialog
    // registered under an id already in use takes over the entry.
    _dialogs[dialog.id()] = &dialog;
}

void UA::destroyDialog(const DialogHandle& dialog) {
    const auto it = _dialogs.find(dialog.id());
    // The identity test protects a successor: if dialog B took over A's id, A's late removal
    // leaves B in place.
    if (it != _dialogs.end() && it->second == &dialog) _dialogs.erase(it);
}

// The tags swap places with the direction of a request. A dialog stored as (c1, a, b) is found at
// once for from-tag a and to-tag b, and by the second look-up for from-tag b and to-tag a.
DialogHandle* UA::_findDialog(const QString& call_id, const QString& from_tag, const QString& to_tag) const {
    auto it = _dialogs.find(Id{call_id, from_tag, to_tag});
    if (it == _dialogs.end()) it = _dialogs.find(Id{call_id, to_tag, from_tag});
    return it == _dialogs.end() ? nullptr : it->second;
}

void UA::newRTCSession(const SessionKey& key, const std::shared_ptr<UaSession>& session) {
    _sessions[key] = session;
}

void UA::destroyRTCSession(const SessionKey& key, const UaSession& session) {
    auto it = _sessions.find(key);
    // As with dialogs, a session that closes late cannot remove another one that now holds its
    // key.
    if (it != _sessions.end() && it->second.get() == &session) _sessions.erase(it);
}

std::shared_ptr<UaSession> UA::_findSession(const QString& call_id, const std::optional<QString>& from_tag,
                                            const std::optional<QString>& to_tag) const {
    // An absent tag is looked up as an empty one, so a request without a To tag is in practice
    // matched by its From tag.
    auto it = _sessions.find(SessionKey{call_id, from_tag.value_or(QString())});
    if (it != _sessions.end()) return it->second;
    it = _sessions.find(SessionKey{call_id, to_tag.value_or(QString())});
    if (it != _sessions.end()) return it->second;
    return nullptr;
}

void UA::registered(int status_code, const QString& reason_phrase) {
    emit(EventRegistered(ErrorCause(status_code, QStringLiteral("registered"), reason_phrase)));
}

void UA::unregistered(std::optional<int> status_code, std::optional<QString> reason_phrase,
                      std::optional<QString> cause) {
    // Without arguments this reports status 0, the cause "unregistered" and an empty reason.
    emit(EventUnregister(ErrorCause(status_code.value_or(0), cause.value_or(QStringLiteral("unregistered")),
                                    reason_phrase.value_or(QString()))));
}

void UA::registrationFailed(int status_code, const QString& reason_phrase,
                            const std::optional<QString>& cause) {
    emit(EventRegistrationFailed(
        ErrorCause(status_code, cause.value_or(sipErrorCause(status_code)), reason_phrase)));
}

// ---------------------------------------------------------------------------
// What messages and transactions read of the agent

std::shared_ptr<URI> UA::configuredUri() const {
    return _configuration.uriValue();
}
std::optional<QString> UA::configuredDisplayName() const {
    return _configuration.display_name;
}
QString UA::uaId() const {
    return _configuration.ua_id.value_or(QString());
}
QString UA::userAgentText() const {
    return _configuration.user_agent;
}
bool UA::contactHasGruu() const {
    return _contact.pub_gruu || _contact.temp_gruu;
}

QString UA::viaTransport() const {
    // Without a transport or a current socket the answer is "WSS", so a caller gets a usable Via
    // transport in either case.
    return _transport && _transport->socket() ? _transport->socket()->via_transport() : QStringLiteral("WSS");
}

QString UA::viaHost() const {
    return _configuration.via_host;
}

// ---------------------------------------------------------------------------
// Transport callbacks

void UA::onTransportConnecting(const SocketTransport::SocketPtr& socket, int attempts) {
    logUa(QStringLiteral("transport connecting, attempt ") + QString::number(attempts));
    emit(EventSocketConnecting());
}

void UA::onTransportConnect(SocketTransport&) {
    logUa(QStringLiteral("transport connected"));
    // A connection that completes after stop() must not make the agent ready or register it again.
    if (_status == STATUS_USER_CLOSED) return;
    _status = STATUS_READY;
    emit(EventSocketConnected());
    // Read after the event on purpose: a listener may have called stop(), which removes the
    // settings, and then no registration starts.
    if (_dynamicSettings && _dynamicSettings->register_ == true) _registrator->register_();
}

void UA::onTransportDisconnect(const SocketTransport::SocketPtr&, const ErrorCause& cause) {
    logUa(QStringLiteral("transport disconnected: ") + cause.toString());
    // removeAll() hands over the transactions and the loop owns them, so one that calls
    // destroyTransaction while it fails does not disturb the walk.
    for (const auto& transaction : _transactions.removeAll())
        transaction->onTransportError();
    emit(EventSocketDisconnected(cause));
    _registrator->onTransportClosed();
    // A user-closed agent stays closed, whichever side ended the connection; only start() reopens
    // it.
    if (_status != STATUS_USER_CLOSED) _status = STATUS_NOT_READY;
}

void UA::onTransportData(SocketTransport& transport, const QByteArray& data) {
    std::shared_ptr<IncomingMessage> message = parseMessage(data, this);
    if (!message) return;

    auto request = std::dynamic_pointer_cast<IncomingRequest>(message);
    // Stands before the sanity check, which may send an error reply: a closed agent does not
    // answer new requests at all. Responses go on, for the exchanges stop() is waiting for.
    if (request && _status == STATUS_USER_CLOSED) return;
    if (!sanityCheck(*message, *this, transport, _transactions)) return;

    if (request) {
        // The application may keep the request after the agent has ended.
        request->ua = WeakRef<UaContext>(this, _life);
        // Both handles must be set before receiveRequest, which dereferences the transport to
        // create a server transaction. They expire with _life, not with the request.
        request->transport = WeakRef<MessageTransport>(&transport, _life);
        receiveRequest(request);
        return;
    }
    if (auto response = std::dynamic_pointer_cast<IncomingResponse>(message)) receiveResponse(response);
}

// A response that matches no live client transaction is dropped silently, as is one without a
// known method or a Via branch.
void UA::receiveResponse(const std::shared_ptr<IncomingResponse>& response) {
    if (!response->method || !response->via_branch) return;
    switch (*response->method) {
    case SipMethod::INVITE:
        if (auto tx = std::dynamic_pointer_cast<InviteClientTransaction>(
                _transactions.getTransaction(TransactionKind::InviteClient, *response->via_branch)))
            tx->receiveResponse(response->status_code, response);
        return;
    case SipMethod::ACK:
        return;
    default:
        // The kind is part of the look-up because a CANCEL carries the branch of the INVITE it
        // cancels; its response must reach the non-INVITE transaction and not the INVITE one.
        if (auto tx = std::dynamic_pointer_cast<NonInviteClientTransaction>(
                _transactions.getTransaction(TransactionKind::NonInviteClient, *response->via_branch)))
            tx->receiveResponse(response->status_code, response);
        return;
    }
}

// ---------------------------------------------------------------------------
// Requests

void UA::receiveRequest(const std::shared_ptr<IncomingRequest>& request) {
    // The checks below run from general to specific: address, scheme, known transactions, methods
    // answered anywhere, dialogs, then requests outside a dialog. Each step relies on the earlier
    // ones having returned.
    const std::optional<SipMethod> method = request->method;
    const bool isAck = method == SipMethod::ACK;

    const std::optional<QString> user = request->ruri ? request->ruri->user() : std::nullopt;
    const std::shared_ptr<URI> ownUri = _configuration.uriValue();
    const bool forUs =
        user && ((ownUri && user == ownUri->user()) || (_contact.uri && user == _contact.uri->user()));
    if (!forUs) {
        logUa(QStringLiteral("Request-URI does not point to us"));
        // Sent statelessly, since no transaction exists yet. An ACK gets no answer in SIP.
        if (!isAck) request->reply_sl(404);
        return;
    }
    if (request->ruri->scheme().compare(QLatin1String("sips"), Qt::CaseInsensitive) == 0) {
        request->reply_sl(416);
        return;
    }
    // Searches the transactions that live already, so it has to run before one is made for this
    // request.
    if (checkTransaction(_transactions, *request)) return;

    MessageTransport& transport = *request->transport;
    // An ACK or CANCEL gets no server transaction of its own here. A request with an unknown
    // method does get one, through which the 405 further down is sent.
    if (method == SipMethod::INVITE)
        InviteServerTransaction::create(*this, transport, _timers, request);
    else if (!isAck && method != SipMethod::CANCEL)
        NonInviteServerTransaction::create(*this, transport, _timers, request);

    // An empty tag counts as none, so "To: <sip:a@b>;tag=" is routed as a request outside a
    // dialog.
    const bool hasToTag = request->to_tag.has_value() && !request->to_tag->isEmpty();

    // OPTIONS, and MESSAGE below, are handled before the dialog look-up, so they take this path
    // with or without a To tag. Without a listener the agent answers by itself.
    if (method == SipMethod::OPTIONS) {
        if (hasListeners<EventNewOptions>())
            std::make_shared<Options>(*this)->init_incoming(request);
        else
            request->reply(200);
        return;
    }
    if (method == SipMethod::MESSAGE) {
        if (hasListeners<EventNewMessage>())
            std::make_shared<Message>(*this)->init_incoming(request);
        else
            request->reply(405);
        return;
    }
    // With a call layer that nobody listens to, an in-dialog INVITE is refused; an
    // agent without one still hands it to its dialog.
    const bool takesCalls = _calls.sessions && _calls.sessions->hasSessionListeners(*this);
    if (method == SipMethod::INVITE && hasToTag && _calls.sessions && !takesCalls) {
        request->reply(405);
        return;
    }
    if (method == SipMethod::SUBSCRIBE) {
        request->reply(405);
        return;
    }

    if (hasToTag) {
        // A To tag claims an existing dialog, so a request with one either reaches that dialog or
        // ends here; it cannot start a new call.
        if (DialogHandle* dialog = _findDialog(request->call_id, request->from_tag.value_or(QString()),
                                               request->to_tag.value_or(QString()))) {
            dialog->receiveRequest(request);
            return;
        }
        if (method == SipMethod::NOTIFY)
            request->reply(481, QStringLiteral("Subscription does not exist"));
        else if (!isAck)
            request->reply(481);
        return;
    }

    if (!method) {
        request->reply(405);
        return;
    }
    switch (*method) {
    case SipMethod::INVITE:
        if (request->hasHeader(QStringLiteral("replaces"))) {
            // A Replaces header that did not parse, or that lacks a Call-ID, is treated like one
            // naming an unknown dialog and gets 481.
            const std::shared_ptr<ParsedData>& replaces = request->replaces;
            DialogHandle* replaced =
                replaces && replaces->hasCall_id()
                    ? _findDialog(replaces->call_id(), replaces->from_tag.value_or(QString()),
                                  replaces->to_tag.value_or(QString()))
                    : nullptr;
            if (!replaced)
                request->reply(481);
            else if (replaced->ownerEnded())
                request->reply(603);
            else
                replaced->ownerReceiveRequest(request);
        } else if (!takesCalls)
            // Nobody would ever answer: refuse the call rather than leave the caller
            // ringing.
            request->reply(480);
        else
            _calls.sessions->takeInvite(*this, request);
        return;
    // Without a To tag a BYE cannot name a dialog, so there is no call for it to end.
    case SipMethod::BYE:
        request->reply(481);
        return;
    case SipMethod::CANCEL:
        // Cancels an INVITE that had no To tag either, so the session is found by Call-ID and From
        // tag. With no such session the request is only logged.
        if (auto session = _findSession(request->call_id, request->from_tag, request->to_tag))
            session->receiveRequest(request);
        else
            logUa(QStringLiteral("received CANCEL request for a non existent session"));
        return;
    case SipMethod::ACK:
        return;
    case SipMethod::NOTIFY:
        // Listeners see the request before the 200 goes out; it is sent whether or not anybody
        // listens.
        emit(EventSipEvent(request));
        request->reply(200);
        return;
    default:
        request->reply(405);
        return;
    }
}

} // namespace calvoro::sip
