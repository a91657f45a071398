/*
 * Fills the agent's record from the caller's by running two tables of small check functions, which
 * write to the destination only what they accept. load walks the mandatory table first, where a
 * refusal throws ConfigurationError, then the optional one, where a refused value leaves what the
 * destination already held, so the defaults of a fresh record act as fallbacks. URI settings may
 * arrive as text or already parsed and are stored parsed. The rest turns a record or a socket list
 * into redacted text or values for logs and errors.
 */
#include "sip/ua/config.h"

#include "base/errors.h"
#include "base/log.h"
#include "base/redact.h"
#include "sip/auth/digest_authentication.h"
#include "sip/grammar/uri.h"
#include "sip/grammar/value_json.h"
#include "sip/grammar/whole_match.h"
#include "sip/message/configuration_error.h"

#include <array>
#include <exception>
#include <limits>

namespace calvoro::sip {

namespace {

const QString kDefaultUserAgent = QStringLiteral("Calvoro SIP stack 5.05");

// The text a URI setting holds: the caller's text, or the text form of a URI that
// a caller handed over already parsed (it goes through the same checks).
std::optional<QString> uriText(const UriSetting& setting) {
    if (const auto* text = std::get_if<QString>(&setting)) return *text;
    if (const auto* uri = std::get_if<std::shared_ptr<URI>>(&setting); uri && *uri) return (*uri)->toString();
    return std::nullopt;
}

QString withSipScheme(const QString& text) {
    return text.startsWith(QLatin1String("sip:"), Qt::CaseInsensitive) ? text : QStringLiteral("sip:") + text;
}

// An unset setting or a null URI pointer gives a none value, which the record shows as null. Text
// and parsed URIs both come out as text, so a record can be printed before and after load.
Value uriSettingValue(const UriSetting& setting) {
    const std::optional<QString> text = uriText(setting);
    return text ? Value(*text) : Value();
}

// Every mode other than RFC2833 reads as INFO, so a value added to DtmfMode needs its own branch
// here or the log will misname it.
QString dtmfModeName(DtmfMode mode) {
    return mode == DtmfMode::RFC2833 ? QStringLiteral("RFC2833") : QStringLiteral("INFO");
}

// ---------------------------------------------------------------------------
// The checks. Each copies one parameter from the source into the destination.

using Check = void (*)(const Settings& source, Settings& destination);
// The name serves the debug log alone; the check decides which parameter is handled. Both members
// are plain pointers, which lets the tables below be constexpr.
struct NamedCheck {
    const char* name;
    Check check;
};

// An empty list is refused, and so is a list with a single null slot, even if the other sockets
// are usable. The error carries the whole list, in which a null slot shows as null and so can be
// located.
void checkSockets(const Settings& source, Settings& destination) {
    bool valid = !source.sockets.empty();
    for (const auto& socket : source.sockets)
        if (!socket) valid = false;
    if (!valid) throw ConfigurationError(QStringLiteral("sockets"), socketListValue(source.sockets));
    destination.sockets = source.sockets;
}

// Absent text and text that does not parse raise the same error, without a value. Only a URI that
// parsed but has no user part, such as "sip:example.com", is shown in the error.
void checkUri(const Settings& source, Settings& destination) {
    const std::optional<QString> text = uriText(source.uri);
    if (!text) throw ConfigurationError(QStringLiteral("uri"));
    std::shared_ptr<URI> parsed = URI::parse(withSipScheme(*text));
    if (!parsed) throw ConfigurationError(QStringLiteral("uri"));
    // The error gets logged: a parameter or header of the URI named like a secret
    // is shown redacted.
    if (!parsed->user())
        throw ConfigurationError(QStringLiteral("uri"), Value(redactSipText(parsed->toString())));
    // Storing the pointer form is what makes uriValue() work on the loaded record; with a text in
    // the setting it would return null.
    destination.uri = parsed;
}

void checkTransportType(const Settings& source, Settings& destination) {
    if (!source.transport_type) throw ConfigurationError(QStringLiteral("transport type"));
    destination.transport_type = source.transport_type;
}

void checkAuthorizationUser(const Settings& source, Settings& destination) {
    // Written between the quotes of the digest answer's username: it must be the
    // content of one quoted string, with no bare quote or line break in it.
    if (source.authorization_user && isQuotableText(*source.authorization_user))
        destination.authorization_user = source.authorization_user;
}

// Copied whatever it holds, even an empty text. The default comes from the constructor of the
// source record, not from a fallback here.
void checkUserAgent(const Settings& source, Settings& destination) {
    destination.user_agent = source.user_agent;
}

void checkConnectionRecoveryMaxInterval(const Settings& source, Settings& destination) {
    destination.connection_recovery_max_interval = source.connection_recovery_max_interval;
}

void checkConnectionRecoveryMinInterval(const Settings& source, Settings& destination) {
    destination.connection_recovery_min_interval = source.connection_recovery_min_interval;
}

// Zero or a negative number leaves the destination's value, which is 30 in a fresh record.
void checkRegistrationRetryBaseTime(const Settings& source, Settings& destination) {
    if (source.registration_retry_base_time > 0)
        destination.registration_retry_base_time = source.registration_retry_base_time;
}

// The text is parsed as given, with no "sip:" put in front, unlike uri and registrar_server. A
// text that does not parse is dropped without an error.
void checkContactUri(const Settings& source, Settings& destination) {
    const std::optional<QString> text = uriText(source.contact_uri);
    if (!text) return;
    // URI::parse reads the whole text with the SIP_URI rule.
    if (std::shared_ptr<URI> parsed = URI::parse(*text)) destination.contact_uri = parsed;
}

void checkDisplayName(const Settings& source, Settings& destination) {
    if (source.display_name) destination.display_name = source.display_name;
}

void checkInstanceId(const Settings& source, Settings& destination) {
    if (!source.instance_id) return;
    QString id = *source.instance_id;
    // The prefix is five characters long and is matched in any case, so "UUID:" followed by an id
    // is stored as the bare id. Code that writes the id out has to add any prefix it needs.
    if (id.startsWith(QLatin1String("uuid:"), Qt::CaseInsensitive)) id = id.mid(5);
    // The id goes into every REGISTER: a match of its beginning only would carry
    // whatever followed it (a line break, a second header) along.
    if (isWholeMatch(id, QStringLiteral("uuid"))) destination.instance_id = id;
}

void checkNoAnswerTimeout(const Settings& source, Settings& destination) {
    if (source.no_answer_timeout > 0) destination.no_answer_timeout = source.no_answer_timeout;
}

void checkSessionTimers(const Settings& source, Settings& destination) {
    destination.session_timers = source.session_timers;
}

// Any method but these two is ignored, which leaves UPDATE in a fresh destination.
void checkSessionTimersRefreshMethod(const Settings& source, Settings& destination) {
    const SipMethod method = source.session_timers_refresh_method;
    if (method == SipMethod::INVITE || method == SipMethod::UPDATE)
        destination.session_timers_refresh_method = method;
}

// An absent password does not clear the destination: loading into a record that already has one
// keeps the old one. The realm and ha1 checks work the same way.
void checkPassword(const Settings& source, Settings& destination) {
    if (source.password) destination.password = source.password;
}

void checkRealm(const Settings& source, Settings& destination) {
    if (source.realm) destination.realm = source.realm;
}

void checkHa1(const Settings& source, Settings& destination) {
    if (source.ha1) destination.ha1 = source.ha1;
}

// Absent is not the same as false. A source without a value keeps the destination's, which is true
// in a fresh record, so registration is switched off only by an explicit false.
void checkRegister(const Settings& source, Settings& destination) {
    if (source.register_) destination.register_ = source.register_;
}

void checkRegisterExpires(const Settings& source, Settings& destination) {
    if (source.register_expires && *source.register_expires > 0)
        destination.register_expires = source.register_expires;
}

void checkRegistrarServer(const Settings& source, Settings& destination) {
    const std::optional<QString> text = uriText(source.registrar_server);
    if (!text) return;
    std::shared_ptr<URI> parsed = URI::parse(withSipScheme(*text));
    if (parsed && !parsed->user()) destination.registrar_server = parsed;
}

void checkRegisterExtraHeaders(const Settings& source, Settings& destination) {
    if (source.register_extra_headers) destination.register_extra_headers = source.register_extra_headers;
}

void checkRegisterExtraContactUriParams(const Settings& source, Settings& destination) {
    if (source.register_extra_contact_uri_params)
        destination.register_extra_contact_uri_params = source.register_extra_contact_uri_params;
}

void checkUsePreloadedRoute(const Settings& source, Settings& destination) {
    destination.use_preloaded_route = source.use_preloaded_route;
}

void checkDtmfMode(const Settings& source, Settings& destination) {
    destination.dtmf_mode = source.dtmf_mode;
}

void checkIceGatheringTimeout(const Settings& source, Settings& destination) {
    destination.ice_gathering_timeout = source.ice_gathering_timeout;
}

// The order decides which error the caller sees when several parameters are bad, since the first
// one thrown ends the load. The array size must equal the number of rows: too small does not
// compile, too large leaves null entries that load would call.
constexpr std::array<NamedCheck, 3> kMandatoryChecks{{
    {"sockets", checkSockets},
    {"uri", checkUri},
    {"transport_type", checkTransportType},
}};

// A new optional parameter needs a row here besides its field and check, or load will not copy it.
// The size must grow with it, for the reason given at the mandatory table. via_host, ua_id and
// target_domain have no row, so the destination keeps its own values for them.
constexpr std::array<NamedCheck, 22> kOptionalChecks{{
    {"authorization_user", checkAuthorizationUser},
    {"user_agent", checkUserAgent},
    {"connection_recovery_max_interval", checkConnectionRecoveryMaxInterval},
    {"connection_recovery_min_interval", checkConnectionRecoveryMinInterval},
    {"registration_retry_base_time", checkRegistrationRetryBaseTime},
    {"contact_uri", checkContactUri},
    {"display_name", checkDisplayName},
    {"instance_id", checkInstanceId},
    {"no_answer_timeout", checkNoAnswerTimeout},
    {"session_timers", checkSessionTimers},
    {"session_timers_refresh_method", checkSessionTimersRefreshMethod},
    {"password", checkPassword},
    {"realm", checkRealm},
    {"ha1", checkHa1},
    {"register", checkRegister},
    {"register_expires", checkRegisterExpires},
    {"registrar_server", checkRegistrarServer},
    {"register_extra_headers", checkRegisterExtraHeaders},
    {"register_extra_contact_uri_params", checkRegisterExtraContactUriParams},
    {"use_preloaded_route", checkUsePreloadedRoute},
    {"dtmf_mode", checkDtmfMode},
    {"ice_gathering_timeout", checkIceGatheringTimeout},
}};

} // namespace

// The host is twelve random characters followed by ".invalid", a top-level domain reserved so that
// it never resolves. As load does not copy it, source and destination keep different hosts.
Settings::Settings()
    : user_agent(kDefaultUserAgent), via_host(createRandomToken(12) + QStringLiteral(".invalid")) {}

std::shared_ptr<URI> Settings::parsedUri(const UriSetting& setting) {
    if (const auto* uri = std::get_if<std::shared_ptr<URI>>(&setting)) return *uri;
    return nullptr;
}

// Each slot keeps its position, a null socket becoming a none value. checkSockets calls this with
// the very lists it refuses, so null slots must be accepted here.
Value socketListValue(const std::vector<std::shared_ptr<SIPUASocketInterface>>& sockets) {
    ValueList list;
    list.reserve(sockets.size());
    for (const auto& socket : sockets)
        list.emplace_back(socket ? Value(redactSipText(socket->sip_uri())) : Value());
    return Value(std::move(list));
}

QString socketsToString(const std::vector<std::shared_ptr<SIPUASocketInterface>>& sockets) {
    QString out;
    appendRedactedJson(out, socketListValue(sockets));
    return out;
}

// Collects the fields into one map first and redacts it as a whole at the end, so a field added
// here passes the same redaction as the others. With a password set and no ha1, the text shows
// password as <redacted> and ha1 as null.
QString Settings::toString() const {
    ValueMap record;
    record.insert(QStringLiteral("authorization_user"), Value(authorization_user));
    record.insert(QStringLiteral("password"), Value(password));
    record.insert(QStringLiteral("realm"), Value(realm));
    record.insert(QStringLiteral("ha1"), Value(ha1));
    record.insert(QStringLiteral("display_name"), Value(display_name));
    record.insert(QStringLiteral("uri"), uriSettingValue(uri));
    record.insert(QStringLiteral("contact_uri"), uriSettingValue(contact_uri));
    record.insert(QStringLiteral("user_agent"), Value(user_agent));
    record.insert(QStringLiteral("instance_id"), Value(instance_id));
    record.insert(QStringLiteral("use_preloaded_route"), Value(use_preloaded_route));
    record.insert(QStringLiteral("session_timers"), Value(session_timers));
    record.insert(QStringLiteral("session_timers_refresh_method"),
                  Value(SipMethodHelper::getName(session_timers_refresh_method)));
    record.insert(QStringLiteral("no_answer_timeout"), Value(no_answer_timeout));
    record.insert(QStringLiteral("register"), Value(register_));
    record.insert(QStringLiteral("register_expires"), Value(register_expires));
    record.insert(QStringLiteral("registrar_server"), uriSettingValue(registrar_server));
    // Null means that no list was set, while an empty list is written as an empty list.
    if (register_extra_headers) {
        ValueList lines;
        for (const QString& line : *register_extra_headers)
            lines.emplace_back(line);
        record.insert(QStringLiteral("register_extra_headers"), Value(std::move(lines)));
    } else {
        record.insert(QStringLiteral("register_extra_headers"), Value());
    }
    if (register_extra_contact_uri_params) {
        ValueMap params;
        for (const auto& [name, value] : *register_extra_contact_uri_params)
            params.insert(name, Value(value));
        record.insert(QStringLiteral("register_extra_contact_uri_params"), Value(std::move(params)));
    } else {
        record.insert(QStringLiteral("register_extra_contact_uri_params"), Value());
    }
    record.insert(QStringLiteral("dtmf_mode"), Value(dtmfModeName(dtmf_mode)));
    // The namespace qualifier is needed: inside this member function a plain toString would find
    // Settings::toString and hide the free function for TransportType.
    record.insert(QStringLiteral("transport_type"),
                  transport_type ? Value(sip::toString(*transport_type)) : Value());
    record.insert(QStringLiteral("sockets"), socketListValue(sockets));
    record.insert(QStringLiteral("connection_recovery_max_interval"),
                  Value(connection_recovery_max_interval));
    record.insert(QStringLiteral("connection_recovery_min_interval"),
                  Value(connection_recovery_min_interval));
    record.insert(QStringLiteral("registration_retry_base_time"), Value(registration_retry_base_time));
    record.insert(QStringLiteral("via_host"), Value(via_host));
    record.insert(QStringLiteral("ua_id"), Value(ua_id));
    record.insert(QStringLiteral("target_domain"), Value(target_domain));
    record.insert(QStringLiteral("ice_gathering_timeout"), Value(ice_gathering_timeout));

    // Secret fields become <redacted> (an absent one stays null, so the line still
    // tells whether it was set); every text passes the SIP-text redaction, which
    // catches a password inside a URI or an Authorization line among the headers.
    ValueMap redacted = redactRecord(record);
    for (const auto& [key, value] : record)
        if (value.isNone()) redacted.insert(key, Value());
    QString out;
    appendRedactedJson(out, Value(std::move(redacted)));
    return out;
}

// The checks write straight into the destination and nothing is rolled back: if uri is refused,
// the sockets are already copied, so a record whose load threw is only partly filled. For t1_ms
// the highest value accepted is 2147483647 / 64 = 33554431, and 64 times that is 2147483584, which
// still fits; one more would overflow. Values outside the range are ignored.
void load(const Settings& source, Settings& destination) {
    try {
        for (const NamedCheck& entry : kMandatoryChecks) {
            // Logged before the check runs, so after a failure the last name in the debug log is
            // the parameter that was refused.
            Log::debug(logcat::ua(),
                       QStringLiteral("Check mandatory parameter => %1.").arg(QLatin1String(entry.name)));
            entry.check(source, destination);
        }
        for (const NamedCheck& entry : kOptionalChecks) {
            Log::debug(logcat::ua(),
                       QStringLiteral("Check optional parameter => %1.").arg(QLatin1String(entry.name)));
            entry.check(source, destination);
        }
        // Bounded so that 64 * T1 stays an int.
        if (source.t1_ms > 0 && source.t1_ms <= std::numeric_limits<int>::max() / 64)
            destination.t1_ms = source.t1_ms;
    } catch (const ErrorImpl& error) {
        Log::error(logcat::ua(), QStringLiteral("Failed to load config: ") + error.message());
        // A bare throw passes on the same exception object with its full type, so callers can
        // still catch ConfigurationError. The handlers here only add the log line.
        throw;
    } catch (const std::exception& error) {
        Log::error(logcat::ua(), QStringLiteral("Failed to load config: ") + QString::fromUtf8(error.what()));
        throw;
    }
}

} // namespace calvoro::sip
