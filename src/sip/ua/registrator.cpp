#include "sip/ua/registrator.h"

#include "base/errors.h"
#include "base/log.h"
#include "base/random.h"
#include "sip/grammar/grammar.h"
#include "sip/grammar/name_addr_header.h"
#include "sip/grammar/parsed_data.h"
#include "sip/grammar/sip_method.h"
#include "sip/grammar/uri.h"
#include "sip/message/constants.h"
#include "sip/message/message_utils.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/transaction_events.h"
#include "sip/ua/request_sender.h"
#include "sip/ua/ua.h"
#include "sip/ua/ua_events.h"

namespace calvoro::sip {

namespace {

// A whole number of seconds from a parameter or header text; 0 for anything else.
qint64 secondsOf(const std::optional<QString>& text) {
    if (!text) return 0;
    bool ok = false;
    const qint64 value = text->trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

UnHandledResponse summaryOf(const IncomingResponse& response) {
    return {response.status_code, response.reason_phrase};
}

} // namespace

Registrator::Registrator(UA& ua) : _ua(ua) {
    const Settings& config = ua.configuration();
    _registrar = config.registrarServerValue();
    _expires = config.register_expires.value_or(600);
    _to_uri = config.uriValue();
    _extraHeaders = config.register_extra_headers;
    _call_id = createRandomToken(22);

    _contact = ua.contact().toString() + QStringLiteral(";+sip.ice");
    setExtraContactUriParams(config.register_extra_contact_uri_params);
    _contact += QStringLiteral(";reg-id=1");
    _contact += QStringLiteral(";+sip.instance=\"<urn:uuid:") + config.instance_id.value_or(QString()) +
                QStringLiteral(">\"");
}

Registrator::~Registrator() {
    clearTimer(_ua.timers(), _registrationTimer);
}

void Registrator::setExtraContactUriParams(const std::optional<ContactUriParams>& params) {
    std::shared_ptr<NameAddrHeader> nameAddr;
    try {
        const Value parsed = Grammar::parse(_contact, QStringLiteral("Contact"));
        // A list with one {"raw", "parsed"} map per Contact value.
        if (parsed.isList() && !parsed.list().empty()) {
            const Value& first = parsed.list().front();
            if (first.isMap())
                if (const Value* value = first.map().get(QStringLiteral("parsed"));
                    value && value->isNameAddr())
                    nameAddr = value->nameAddr();
        }
    } catch (const FormatError&) {
        nameAddr.reset();
    }
    if (!nameAddr) {
        Log::error(logcat::ua(),
                   QStringLiteral("Contact of REGISTER does not parse; extra URI parameters ignored"));
        return;
    }
    for (const auto& [name, value] : params.value_or(ContactUriParams{}))
        nameAddr->uri()->setParam(name, value ? Value(*value) : Value());
    _contact = nameAddr->toString();
}

std::shared_ptr<OutgoingRequest> Registrator::buildRegister(qint64 expires) {
    QStringList extraHeaders = _extraHeaders.value_or(QStringList{});
    extraHeaders << QStringLiteral("Contact: ") + _contact + QStringLiteral(";expires=") +
                        QString::number(expires)
                 << QStringLiteral("Expires: ") + QString::number(expires);
    ++_cseq;
    OutgoingRequest::Params params;
    params.to_uri = _to_uri;
    params.call_id = _call_id;
    params.cseq = _cseq;
    return std::make_shared<OutgoingRequest>(SipMethod::REGISTER, _registrar, &_ua, params, extraHeaders);
}

std::shared_ptr<EventManager> Registrator::makeHandlers() {
    auto handlers = std::make_shared<EventManager>();
    _listeners.on<EventOnAuthenticated>(*handlers, [this](const EventOnAuthenticated&) { ++_cseq; });
    return handlers;
}

void Registrator::register_() {
    if (_registering) {
        Log::debug(logcat::ua(), QStringLiteral("Register in progress..."));
        return;
    }
    Log::warning(logcat::ua(), QStringLiteral("Registering with expires ") + QString::number(_expires));
    auto request = buildRegister(_expires);

    auto handlers = makeHandlers();
    _listeners.on<EventOnRequestTimeout>(*handlers, [this](const EventOnRequestTimeout&) {
        _registrationFailure({408, QStringLiteral("Request Timeout")}, QStringLiteral("Request Timeout"));
    });
    _listeners.on<EventOnTransportError>(*handlers, [this](const EventOnTransportError&) {
        _registrationFailure({500, QStringLiteral("Connection Error")}, QStringLiteral("Connection Error"));
    });
    _listeners.on<EventOnReceiveResponse>(*handlers, [this](const EventOnReceiveResponse& e) {
        if (e.response) _receiveRegisterResponse(e.response);
    });

    _registering = true;
    RequestSender::create(_ua, request, handlers)->send();
}

void Registrator::_receiveRegisterResponse(const std::shared_ptr<IncomingResponse>& response) {
    // An answer to an earlier REGISTER of this registrator.
    if (response->cseq != _cseq) return;
    clearTimer(_ua.timers(), _registrationTimer);

    const int code = response->status_code;
    if (test1XX(code)) return;

    if (test2XX(code)) {
        _registering = false;
        if (!response->hasHeader(QStringLiteral("contact"))) {
            Log::debug(logcat::ua(),
                       QStringLiteral("no Contact header in response to REGISTER, response ignored"));
            return;
        }
        const auto& entries = response->headerEntries(QStringLiteral("contact"));
        const std::shared_ptr<URI> ownUri = _ua.contact().uri;
        std::shared_ptr<NameAddrHeader> mine;
        for (std::size_t i = 0; i < entries.size() && !mine; ++i) {
            Value value;
            try {
                value = response->parseHeader(QStringLiteral("contact"), i);
            } catch (const FormatError&) {
                continue;
            }
            if (!value.isNameAddr() || !value.nameAddr()->uri()) continue;
            if (ownUri && value.nameAddr()->uri()->user() == ownUri->user()) mine = value.nameAddr();
        }
        if (!mine) {
            Log::debug(logcat::ua(), QStringLiteral("no Contact header pointing to us, response ignored"));
            return;
        }

        qint64 expiry = _expires;
        if (mine->hasParam(QStringLiteral("expires")))
            expiry = secondsOf(mine->getParam(QStringLiteral("expires")));
        else if (response->hasHeader(QStringLiteral("expires")))
            expiry = secondsOf(response->getHeader(QStringLiteral("expires")));
        if (expiry < 10) expiry = 10;
        _startRefresh(expiry);

        if (auto gruu = mine->getParam(QStringLiteral("temp-gruu")))
            _ua.contact().temp_gruu = QString(*gruu).remove(QLatin1Char('"'));
        if (auto gruu = mine->getParam(QStringLiteral("pub-gruu")))
            _ua.contact().pub_gruu = QString(*gruu).remove(QLatin1Char('"'));

        if (!_registered) {
            _registered = true;
            _ua.registered(code, response->reason_phrase);
        }
        return;
    }

    if (code == 423) {
        if (response->hasHeader(QStringLiteral("min-expires"))) {
            _expires = std::max<qint64>(secondsOf(response->getHeader(QStringLiteral("min-expires"))), 10);
            _registering = false;
            register_();
        } else {
            Log::debug(logcat::ua(),
                       QStringLiteral("423 response received for REGISTER without Min-Expires"));
            _registrationFailure(summaryOf(*response), QStringLiteral("SIP Failure Code"));
        }
        return;
    }

    _registrationFailure(summaryOf(*response), sipErrorCause(code));
}

void Registrator::_startRefresh(qint64 expirySeconds) {
    const qint64 delay = expirySeconds * 1000 - 5000;
    _registrationTimer = setTimeout(
        _ua.timers(),
        [this] {
            _registrationTimer = kNoTimer;
            if (_ua.hasListeners<EventRegistrationExpiring>())
                _ua.emit(EventRegistrationExpiring());
            else
                register_();
        },
        int(std::min<qint64>(delay, std::numeric_limits<int>::max())));
}

void Registrator::_registrationFailure(const UnHandledResponse& response, const QString& cause) {
    _registering = false;
    _ua.registrationFailed(response.status_code, response.reason_phrase);
    if (_registered) {
        _registered = false;
        _ua.unregistered(response.status_code, response.reason_phrase, cause);
    }
}

void Registrator::unregister() {
    if (!_registered) {
        Log::debug(logcat::ua(), QStringLiteral("already unregistered"));
        return;
    }
    _registered = false;
    clearTimer(_ua.timers(), _registrationTimer);

    auto request = buildRegister(0);

    auto handlers = makeHandlers();
    _listeners.on<EventOnRequestTimeout>(*handlers, [this](const EventOnRequestTimeout&) {
        _unregistered(std::nullopt, QStringLiteral("Request Timeout"));
    });
    _listeners.on<EventOnTransportError>(*handlers, [this](const EventOnTransportError&) {
        _unregistered(std::nullopt, QStringLiteral("Connection Error"));
    });
    _listeners.on<EventOnReceiveResponse>(*handlers, [this](const EventOnReceiveResponse& e) {
        if (!e.response) return;
        const int code = e.response->status_code;
        if (test2XX(code))
            _unregistered(summaryOf(*e.response), std::nullopt);
        else if (!test1XX(code))
            _unregistered(summaryOf(*e.response), sipErrorCause(code));
    });
    RequestSender::create(_ua, request, handlers)->send();
}

void Registrator::_unregistered(const std::optional<UnHandledResponse>& response,
                                const std::optional<QString>& cause) {
    _registering = false;
    _registered = false;
    if (response)
        _ua.unregistered(response->status_code, response->reason_phrase, cause);
    else
        _ua.unregistered(std::nullopt, std::nullopt, cause);
}

void Registrator::close() {
    if (_registered) unregister();
}

void Registrator::onTransportClosed() {
    _registering = false;
    clearTimer(_ua.timers(), _registrationTimer);
    if (_registered) {
        _registered = false;
        _ua.unregistered();
    }
}

} // namespace calvoro::sip
