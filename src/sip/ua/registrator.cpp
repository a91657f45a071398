/*
 * Runs the agent's registration as a loop. register_() builds a REGISTER and sends it, and its
 * completion passes an answer to _receiveRegisterResponse(). That arms the refresh timer on
 * success, sends again at once after a 423 worth following, or goes through _registrationFailure()
 * to the retry timer; both timers lead back to register_(). _registering must be cleared before
 * the next register_(), which otherwise returns without sending. _cseq must follow the request
 * last sent, the repeat with credentials included, because answers are matched by it.
 */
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
#include "sip/ua/request_sender.h"
#include "sip/ua/ua.h"
#include "sip/ua/ua_events.h"

namespace calvoro::sip {

namespace {

// A whole number of seconds from a parameter or header text; 0 for anything else.
qint64 secondsOf(const std::optional<QString>& text) {
    // " 3600 " gives 3600, while "abc" or "3600s" gives 0. A negative number passes through
    // unchanged, so callers apply their own lower bound.
    if (!text) return 0;
    bool ok = false;
    const qint64 value = text->trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

// A 2xx that binds none of our Contacts.
const QString kCauseContactMissing = QStringLiteral("Contact Not Registered");

UnHandledResponse summaryOf(const IncomingResponse& response) {
    return {response.status_code, response.reason_phrase};
}

} // namespace

// Reads the settings once; a later change of the configuration does not reach this object. The
// Call-ID is made here and serves every REGISTER it sends, so the registrar can order them by
// their rising CSeq.
Registrator::Registrator(UA& ua) : _ua(ua) {
    const Settings& config = ua.configuration();
    _registrar = config.registrarServerValue();
    _expires = config.register_expires.value_or(600);
    _to_uri = config.uriValue();
    _extraHeaders = config.register_extra_headers;
    _retryBaseTime = config.registration_retry_base_time;
    _call_id = createRandomToken(22);

    // The order matters: setExtraContactUriParams() parses and rewrites the whole text, so reg-id
    // and +sip.instance are appended after it and keep exactly the form written here, the instance
    // being a URN in angle brackets within quotes.
    _contact = ua.contact().toString() + QStringLiteral(";+sip.ice");
    setExtraContactUriParams(config.register_extra_contact_uri_params);
    _contact += QStringLiteral(";reg-id=1");
    _contact += QStringLiteral(";+sip.instance=\"<urn:uuid:") + config.instance_id.value_or(QString()) +
                QStringLiteral(">\"");
}

// Both timer callbacks hold a bare pointer to this object, so neither may still be pending once it
// is gone.
Registrator::~Registrator() {
    clearTimer(_ua.timers(), _registrationTimer);
    clearTimer(_ua.timers(), _retryTimer);
}

// Works by parsing _contact, setting the parameters on its URI and writing it back as text. They
// therefore end up inside the URI, not beside header parameters such as +sip.ice. A parameter
// without a value is set with an empty Value. With no parameters at all the text is still parsed
// and written anew.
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
        // _contact stays as it was, so REGISTER can still be sent, only without the extra
        // parameters.
        return;
    }
    for (const auto& [name, value] : params.value_or(ContactUriParams{}))
        nameAddr->uri()->setParam(name, value ? Value(*value) : Value());
    _contact = nameAddr->toString();
}

// Counts _cseq up before the request takes it, so the first REGISTER carries 1 and _cseq names the
// latest one afterwards. The expiry goes both into the Contact, where it concerns this binding,
// and into an Expires header; 0 in both asks the registrar to remove the binding.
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

void Registrator::register_() {
    if (_registering) {
        Log::debug(logcat::ua(), QStringLiteral("Register in progress..."));
        return;
    }
    // A call made while a retry is waiting replaces that retry; otherwise the timer would later
    // send a second REGISTER.
    clearTimer(_ua.timers(), _retryTimer);
    Log::debug(logcat::ua(), QStringLiteral("Registering with expires ") + QString::number(_expires));
    auto request = buildRegister(_expires);

    // Set before the send, because a sender made while the agent is closed reports its transport
    // error before send() returns. Set afterwards, the flag would undo the reset in
    // _registrationFailure() and block each later register_().
    _registering = true;
    RequestSender::send(_ua, request, _listeners, [this](const RequestOutcome& outcome) {
        using Kind = RequestOutcome::Kind;
        switch (outcome.kind) {
        // This step comes before the repeat is sent, so _cseq is right when its answer arrives.
        // For example, REGISTER 1 is challenged, _cseq becomes 2, and the 200 with CSeq 2 passes
        // the comparison in _receiveRegisterResponse().
        case Kind::Authenticated:
            ++_cseq; // the sender sent it again with the next CSeq
            return;
        // No response exists here, so a status and reason are made up to let the failure path
        // treat it like an answer.
        case Kind::Timeout:
            _registrationFailure({408, QStringLiteral("Request Timeout")}, QStringLiteral("Request Timeout"));
            return;
        case Kind::TransportError:
            _registrationFailure({500, QStringLiteral("Connection Error")},
                                 QStringLiteral("Connection Error"));
            return;
        case Kind::Provisional:
        case Kind::Response:
            if (outcome.response) _receiveRegisterResponse(outcome.response);
            return;
        }
    });
}

void Registrator::_receiveRegisterResponse(const std::shared_ptr<IncomingResponse>& response) {
    // An answer to an earlier REGISTER of this registrator.
    if (response->cseq != _cseq) return;
    // The answer decides anew when to refresh: a 2xx arms a fresh timer, and a failure leaves the
    // next attempt to the retry timer.
    clearTimer(_ua.timers(), _registrationTimer);

    const int code = response->status_code;
    if (test1XX(code)) return;

    if (test2XX(code)) {
        _registering = false;
        _intervalTooBriefInARow = 0;
        if (!response->hasHeader(QStringLiteral("contact"))) {
            // The registrar holds no binding of ours: reported, so that the caller
            // does not wait for a registration that never comes.
            Log::warning(logcat::ua(), QStringLiteral("no Contact header in the 2xx to REGISTER"));
            _registrationFailure(summaryOf(*response), kCauseContactMissing, kCauseContactMissing);
            return;
        }
        // A 2xx lists the bindings of the address, which may include those of other devices. Ours
        // is the first whose URI has the same user part as the agent's contact; host and
        // parameters are not compared. An entry that does not parse is skipped, so it cannot hide
        // a good one after it.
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
            Log::warning(logcat::ua(), QStringLiteral("no Contact of ours in the 2xx to REGISTER"));
            _registrationFailure(summaryOf(*response), kCauseContactMissing, kCauseContactMissing);
            return;
        }

        // The expiry of our own Contact wins over the Expires header, and the requested value
        // stands when the answer has neither. With expires=120 in the Contact and Expires: 3600,
        // the result is 120.
        qint64 expiry = _expires;
        if (mine->hasParam(QStringLiteral("expires")))
            expiry = secondsOf(mine->getParam(QStringLiteral("expires")));
        else if (response->hasHeader(QStringLiteral("expires")))
            expiry = secondsOf(response->getHeader(QStringLiteral("expires")));
        // _startRefresh() subtracts 5 s, so an expiry of 5 or less would fire at once or give a
        // negative delay. The floor of 10 leaves at least 5 s between refreshes, also when the
        // text was unreadable and became 0.
        if (expiry < 10) expiry = 10;
        _consecutiveFailures = 0;
        _startRefresh(expiry);

        // Stored in the agent's shared contact before registered() is called, so its listeners
        // already find them there. A GRUU the answer does not carry leaves the earlier one in
        // place.
        if (auto gruu = mine->getParam(QStringLiteral("temp-gruu")))
            _ua.contact().temp_gruu = QString(*gruu).remove(QLatin1Char('"'));
        if (auto gruu = mine->getParam(QStringLiteral("pub-gruu")))
            _ua.contact().pub_gruu = QString(*gruu).remove(QLatin1Char('"'));

        // Only the change to registered is announced; a successful refresh passes silently.
        if (!_registered) {
            _registered = true;
            _ua.registered(code, response->reason_phrase);
        }
        return;
    }

    if (code == 423) {
        // Only a larger expiry can satisfy the registrar, and only a few raises in a
        // row: a registrar that refuses every REGISTER would otherwise get one back at
        // once, for ever.
        const qint64 refused = _expires;
        // A missing Min-Expires gives 0 and leads to the failure below; a present but unreadable
        // one counts as 10.
        const qint64 minimum =
            response->hasHeader(QStringLiteral("min-expires"))
                ? std::max<qint64>(secondsOf(response->getHeader(QStringLiteral("min-expires"))), 10)
                : 0;
        if (minimum > refused && _intervalTooBriefInARow < kMaxIntervalTooBriefInARow) {
            ++_intervalTooBriefInARow;
            // With 600 refused and Min-Expires 3600, _expires becomes 3600 and stays so for later
            // refreshes and retries. _registering has to be cleared first, or register_() would
            // return without sending.
            _expires = minimum;
            _registering = false;
            register_();
            return;
        }
        Log::warning(logcat::ua(),
                     minimum == 0 ? QStringLiteral("423 response received for REGISTER without Min-Expires")
                                  : QStringLiteral("423 response received for REGISTER with Min-Expires ") +
                                        QString::number(minimum) + QStringLiteral(" after expires ") +
                                        QString::number(refused) + QStringLiteral(", giving up"));
        // Starts the count again, so the REGISTER sent by the retry timer may have its expiry
        // raised three times as well.
        _intervalTooBriefInARow = 0;
        _registrationFailure(summaryOf(*response), QStringLiteral("SIP Failure Code"));
        return;
    }

    // Final answers other than 2xx and 423 arrive here, including a 401 or 407 that the sender
    // could not answer.
    _intervalTooBriefInARow = 0;
    _registrationFailure(summaryOf(*response), sipErrorCause(code));
}

// An expiry of 600 gives a delay of 595000 ms. The cap at the largest int, about 24 days, keeps a
// huge expiry from overflowing in the conversion.
void Registrator::_startRefresh(qint64 expirySeconds) {
    const qint64 delay = expirySeconds * 1000 - 5000;
    _registrationTimer = setTimeout(
        _ua.timers(),
        [this] {
            // The timer has fired, so refreshPending() must turn false before listeners run. When
            // somebody listens for the expiring event, the refresh is left to them and no REGISTER
            // is sent from here.
            _registrationTimer = kNoTimer;
            if (_ua.hasListeners<EventRegistrationExpiring>())
                _ua.emit(EventRegistrationExpiring());
            else
                register_();
        },
        int(std::min<qint64>(delay, std::numeric_limits<int>::max())));
}

// The flag is cleared and the retry armed before the events go out, so a listener may call
// register_(), which replaces the retry, or unregister(), which cancels it. `cause` goes only into
// the unregistered event, sent when a registration was held until now.
void Registrator::_registrationFailure(const UnHandledResponse& response, const QString& cause,
                                       const std::optional<QString>& failureCause) {
    _registering = false;
    ++_consecutiveFailures;
    _scheduleRetry();
    _ua.registrationFailed(response.status_code, response.reason_phrase, failureCause);
    if (_registered) {
        _registered = false;
        _ua.unregistered(response.status_code, response.reason_phrase, cause);
    }
}

void Registrator::_scheduleRetry() {
    clearTimer(_ua.timers(), _retryTimer);
    // A transport that is down registers anew when it is back; a stopped agent not at all.
    if (_ua.status() == UA::STATUS_USER_CLOSED || !_ua.isConnected()) return;
    // RFC 5626 section 4.5: min(max-time, base-time * 2^failures), of which a random
    // 50 to 100 %, so that agents cut off together do not come back together.
    constexpr qint64 kMaxTimeMs = 1800 * 1000;
    // The limit keeps the shift small enough for 64 bits. With a base of 30 s the first failure
    // gives 60 s, so a delay between 30 and 60 s; from the sixth on, 1920 s is cut to 1800 s and
    // the delay lies between 900 and 1800 s.
    const int doublings = std::min(_consecutiveFailures, 20);
    const qint64 wait = std::min<qint64>(kMaxTimeMs, _retryBaseTime * 1000 * (qint64(1) << doublings));
    const qint64 delay = wait / 2 + qint64(randomDouble() * double(wait / 2));
    Log::warning(logcat::ua(), QStringLiteral("registration failed, trying again in ") +
                                   QString::number(delay) + QStringLiteral(" ms"));
    _retryTimer = setTimeout(
        _ua.timers(),
        [this] {
            _retryTimer = kNoTimer;
            register_();
        },
        int(std::min<qint64>(delay, std::numeric_limits<int>::max())));
}

// The retry is cancelled even when nothing is registered, which is how a caller ends the attempts
// after a failure.
void Registrator::unregister() {
    clearTimer(_ua.timers(), _retryTimer);
    if (!_registered) {
        Log::debug(logcat::ua(), QStringLiteral("already unregistered"));
        return;
    }
    // Cleared before the answer comes, so a second call, or a transport that closes meanwhile,
    // does not announce the end twice.
    _registered = false;
    clearTimer(_ua.timers(), _registrationTimer);
    clearTimer(_ua.timers(), _retryTimer);

    // This raises _cseq, so a late answer to an earlier REGISTER no longer matches and cannot mark
    // the agent registered again.
    auto request = buildRegister(0);

    RequestSender::send(_ua, request, _listeners, [this](const RequestOutcome& outcome) {
        using Kind = RequestOutcome::Kind;
        switch (outcome.kind) {
        case Kind::Authenticated:
            // Answers are not matched by CSeq here, but the next REGISTER under the same Call-ID
            // must still carry a higher number than the repeat.
            ++_cseq;
            return;
        case Kind::Timeout:
            _unregistered(std::nullopt, QStringLiteral("Request Timeout"));
            return;
        case Kind::TransportError:
            _unregistered(std::nullopt, QStringLiteral("Connection Error"));
            return;
        case Kind::Provisional:
            return;
        // Any final response ends the registration on this side; one outside 2xx only adds a cause
        // to the event.
        case Kind::Response:
            if (!outcome.response) return;
            const int code = outcome.response->status_code;
            _unregistered(summaryOf(*outcome.response),
                          test2XX(code) ? std::nullopt : std::optional<QString>(sipErrorCause(code)));
            return;
        }
    });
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

// unregister() is skipped when nothing is registered, so the retry has to be cancelled here.
void Registrator::close() {
    clearTimer(_ua.timers(), _retryTimer);
    if (_registered) unregister();
}

// With the connection gone no REGISTER with expiry 0 is sent; the state is only dropped locally
// and announced without a status. Clearing _registering lets register_() work again when the
// transport returns.
void Registrator::onTransportClosed() {
    _registering = false;
    clearTimer(_ua.timers(), _registrationTimer);
    clearTimer(_ua.timers(), _retryTimer);
    if (_registered) {
        _registered = false;
        _ua.unregistered();
    }
}

} // namespace calvoro::sip
