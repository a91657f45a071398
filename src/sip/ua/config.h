#pragma once

#include "sip/grammar/sip_method.h"
#include "sip/grammar/value.h"
#include "sip/transport/socket_interface.h"
#include "sip/transport/transport_type.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

// The user agent's configuration. The facade fills one Settings record (the
// caller's copy) and hands it to the agent, which loads it into a record of its
// own through the checks below: a missing or invalid mandatory parameter stops the
// agent from being built (ConfigurationError); an invalid optional one is ignored.
namespace calvoro::sip {

class URI;

// How DTMF tones are sent. Kept for the session layer, which sends INFO whatever
// the value.
enum class DtmfMode { INFO, RFC2833 };

// A URI setting: the text the caller gave, or, in the agent's copy, the parsed URI.
using UriSetting = std::variant<std::monostate, QString, std::shared_ptr<URI>>;

// Extra URI parameters of the REGISTER Contact, in order; a none value writes the
// parameter without "=".
using ContactUriParams = QList<QPair<QString, std::optional<QString>>>;

struct Settings {
    // A record with the defaults; via_host is drawn anew for each record.
    Settings();

    std::optional<QString> authorization_user;
    std::optional<QString> password;
    std::optional<QString> realm;
    std::optional<QString> ha1;
    std::optional<QString> display_name;
    UriSetting uri;
    UriSetting contact_uri;
    QString user_agent;
    std::optional<QString> instance_id;
    bool use_preloaded_route = false;
    bool session_timers = true;
    SipMethod session_timers_refresh_method = SipMethod::UPDATE;
    // Seconds in the caller's copy; milliseconds in the agent's once it has loaded.
    qint64 no_answer_timeout = 60;
    // "register" is a C++ keyword.
    std::optional<bool> register_ = true;
    std::optional<qint64> register_expires = 600;
    UriSetting registrar_server;
    std::optional<QStringList> register_extra_headers;
    std::optional<ContactUriParams> register_extra_contact_uri_params;
    // Seconds: after a failed registration the next try waits between this and twice
    // this, doubling with each failure in a row up to 1800 s (RFC 5626 section 4.5).
    qint64 registration_retry_base_time = 30;
    DtmfMode dtmf_mode = DtmfMode::INFO;
    std::optional<TransportType> transport_type;
    std::vector<std::shared_ptr<SIPUASocketInterface>> sockets;
    qint64 connection_recovery_max_interval = 30;
    qint64 connection_recovery_min_interval = 2;
    QString via_host;
    std::optional<QString> ua_id;
    std::optional<QString> target_domain;
    qint64 ice_gathering_timeout = 500;
    // Milliseconds: the transactions' T1, whose 64 times bound their long timers (B, F,
    // H, L, M). Not one of the checked parameters above: the load copies a positive
    // value silently, and the record's text form leaves it out. Tests shorten it.
    int t1_ms = 500;

    // The parsed URI of a URI setting; none when it holds none or only a text.
    static std::shared_ptr<URI> parsedUri(const UriSetting& setting);
    std::shared_ptr<URI> uriValue() const { return parsedUri(uri); }
    std::shared_ptr<URI> contactUriValue() const { return parsedUri(contact_uri); }
    std::shared_ptr<URI> registrarServerValue() const { return parsedUri(registrar_server); }

    // The record as the agent logs it and as an error may carry it: password and
    // ha1 show as <redacted>, the sockets by their sip_uri (never their upgrade
    // headers).
    QString toString() const;
};

// A socket list as the agent logs it and as a ConfigurationError carries it: a JSON
// list of each socket's sip_uri (null for an empty slot); the upgrade headers of a
// socket never appear.
QString socketsToString(const std::vector<std::shared_ptr<SIPUASocketInterface>>& sockets);
// The same list as a value, for a ConfigurationError.
Value socketListValue(const std::vector<std::shared_ptr<SIPUASocketInterface>>& sockets);

// Copies the source's parameters into the destination through the checks:
// mandatory sockets, uri, transport_type, then the optional ones in their order.
// Raises the first ConfigurationError (logged as "Failed to load config: ...").
void load(const Settings& source, Settings& destination);

// What the agent may change while it runs: whether a connection registers.
struct DynamicSettings {
    std::optional<bool> register_;
};

} // namespace calvoro::sip
