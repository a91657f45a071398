/*
 * Builds the settings of an agent from a SIP profile and two tokens, and renders settings as one
 * line of text with credentials masked. The builder checks the values it needs first and throws
 * before filling anything, so a caller gets complete settings or none. The text functions nest:
 * the text of the whole settings embeds those of the WebSocket and REGISTER parts, each of which
 * masks its own headers.
 */
#include "sip/facade/ua_settings.h"

#include "base/errors.h"
#include "base/redact.h"
#include "sip/facade/call_state.h"

namespace calvoro::sip {

namespace {

QString quotedOrNull(const std::optional<QString>& text) {
    return text ? QLatin1Char('"') + *text + QLatin1Char('"') : QStringLiteral("null");
}

// Shows only whether a value is set: a set one gives the same marker whatever its content or
// length, an absent one gives null.
QString secret(const std::optional<QString>& text) {
    return text ? kRedacted : QStringLiteral("null");
}

// Turns an absent value into a TypeError that names the field, so later code can use a plain
// QString without checking again.
QString required(const std::optional<QString>& value, const char* what) {
    if (!value)
        throw TypeError(QStringLiteral("Null check operator used on a null value: ") +
                        QString::fromLatin1(what));
    return *value;
}

} // namespace

QString RegisterParams::toString() const {
    QStringList params;
    // A parameter without a value prints as its bare name: "a" with value "1" gives a=1, "b" with
    // none gives b.
    for (const auto& [name, value] : extraContactUriParams)
        params << (value ? name + QLatin1Char('=') + *value : name);
    return QStringLiteral("RegisterParams(extraHeaders: [") +
           redactHeaderLines(extraHeaders).join(QStringLiteral(", ")) +
           QStringLiteral("], extraContactUriParams: [") + params.join(QStringLiteral(", ")) +
           QStringLiteral("])");
}

QString toString(const WebSocketSettings& settings) {
    // Every value is masked whatever the header's name, because AppToken carries a credential just
    // as Authorization does.
    QStringList headers;
    for (const auto& [name, value] : settings.extraHeaders)
        headers << name + QStringLiteral(": ") + kRedacted;
    return QStringLiteral("WebSocketSettings(extraHeaders: [") + headers.join(QStringLiteral(", ")) +
           QStringLiteral("])");
}

QString UaSettings::toString() const {
    QStringList ice;
    // Only the URLs are taken, so a server's username and credential stay out of the text. A
    // single string under the key works too, since toStringList() makes it a one-element list.
    for (const QVariantMap& server : iceServers) {
        QStringList urls = server.value(QStringLiteral("urls")).toStringList();
        if (urls.isEmpty()) urls = server.value(QStringLiteral("url")).toStringList();
        ice << urls.join(QLatin1Char(' '));
    }
    // The sip:: prefix is needed: inside this member, plain toString would find the member and
    // hide the namespace's functions.
    return QStringLiteral("UaSettings(webSocketSettings: ") + sip::toString(webSocketSettings) +
           QStringLiteral(", registerParams: ") + registerParams.toString() +
           QStringLiteral(", userAgent: ") + quotedOrNull(userAgent) + QStringLiteral(", host: ") +
           quotedOrNull(host) + QStringLiteral(", port: ") + quotedOrNull(port) + QStringLiteral(", uri: ") +
           quotedOrNull(uri) + QStringLiteral(", webSocketUrl: ") +
           (webSocketUrl ? QLatin1Char('"') + redactUrl(*webSocketUrl) + QLatin1Char('"')
                         : QStringLiteral("null")) +
           QStringLiteral(", authorizationUser: ") + quotedOrNull(authorizationUser) +
           QStringLiteral(", password: ") + secret(password) + QStringLiteral(", displayName: ") +
           quotedOrNull(displayName) + QStringLiteral(", contactUri: ") + quotedOrNull(contactUri) +
           QStringLiteral(", transportType: ") +
           (transportType ? sip::toString(*transportType) : QStringLiteral("null")) +
           QStringLiteral(", dtmfMode: ") + sip::toString(dtmfMode) + QStringLiteral(", iceServers: [") +
           ice.join(QStringLiteral(", ")) + QStringLiteral("])");
}

UaSettings getUaSettingsFromSipUserProfile(const SipProfileRecord& profile, const QString& bearerToken,
                                           const QString& appToken) {
    const QString domain = required(profile.domaine, "domaine");
    if (!profile.wss_port)
        throw TypeError(QStringLiteral("Null check operator used on a null value: wss_port"));
    // Converted once, so the port field and the WebSocket URL carry the same digits.
    const QString port = QString::number(*profile.wss_port);
    const QString name = required(profile.name, "name");

    UaSettings settings;
    settings.port = port;
    // The token is copied in here, so a renewed token needs newly built settings.
    settings.webSocketSettings.extraHeaders = {
        {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + bearerToken},
        {QStringLiteral("AppToken"), appToken}};
    settings.transportType = TransportType::WS;
    const QString aor = QStringLiteral("sip:") + profile.device + QLatin1Char('@') + domain;
    settings.uri = aor;
    settings.webSocketUrl =
        QStringLiteral("wss://") + domain + QLatin1Char(':') + port + QStringLiteral("/ws");
    settings.host = domain;
    settings.authorizationUser = profile.device;
    settings.password = profile.password;
    settings.displayName = name;
    settings.userAgent = QStringLiteral("ZQ Client");
    settings.dtmfMode = DtmfMode::RFC2833;
    settings.contactUri = aor;
    return settings;
}

} // namespace calvoro::sip
