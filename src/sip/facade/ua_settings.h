#pragma once

#include "sip/transport/transport_type.h"
#include "sip/ua/config.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// What the application hands the facade to start an agent, and how it builds that
// from the user's SIP profile.
namespace calvoro::sip {

// Extra lines of the REGISTER and extra parameters of its Contact URI.
struct RegisterParams {
    QStringList extraHeaders;
    ContactUriParams extraContactUriParams;

    // Credential header values show as <redacted>.
    QString toString() const;
};

struct UaSettings {
    WebSocketSettings webSocketSettings;
    TcpSocketSettings tcpSocketSettings;
    RegisterParams registerParams;
    // None keeps the agent's default User-Agent text.
    std::optional<QString> userAgent;
    // The TCP socket's host and port (TCP transport only; "0.0.0.0" and "5060" when none).
    std::optional<QString> host;
    std::optional<QString> port;
    std::optional<QString> uri;
    // Required with WS transport: there is no fallback server.
    std::optional<QString> webSocketUrl;
    std::optional<QString> authorizationUser;
    std::optional<QString> password;
    std::optional<QString> displayName;
    std::optional<QString> contactUri;
    // Required.
    std::optional<TransportType> transportType;
    DtmfMode dtmfMode = DtmfMode::INFO;
    // The "iceServers" of the calls' peer connections ({"urls": ..., "username", ...});
    // a deployment setting, empty unless the application gives one.
    QList<QVariantMap> iceServers;

    // Every field; the password and the upgrade headers' values as <redacted>.
    QString toString() const;
};

// The WebSocket options as the facade logs them: header names with <redacted> values.
QString toString(const WebSocketSettings& settings);

// What the facade reads of the application's SIP profile and account. The stack knows
// nothing of the application's records: the call layer fills this one.
struct SipProfileRecord {
    std::optional<QString> domaine; // the exchange's domain
    std::optional<int> wss_port;    // its secure WebSocket port
    std::optional<QString> name;    // the user's display name
    QString device;                 // the SIP user and digest user
    QString password;               // the digest password
};

// The settings of the user's exchange: "wss://<domaine>:<port>/ws" with the upgrade
// headers Authorization ("Bearer " + token) and AppToken, in that order, the SIP and
// Contact URI "sip:<device>@<domaine>", WS transport, RFC2833, User-Agent "ZQ Client".
// `appToken` is the deployment setting the REST client sends too. Throws TypeError
// when the domain, the port or the name is missing.
UaSettings getUaSettingsFromSipUserProfile(const SipProfileRecord& profile, const QString& bearerToken,
                                           const QString& appToken);

} // namespace calvoro::sip
