#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

// Everything the program logs that may hold a credential goes through these
// functions first: SIP texts, URLs, header maps and configuration records.
// Secrets (Authorization values, bearer and refresh tokens, the application
// token, passwords, ha1) come out as <redacted>; everything else is kept, so the
// line stays useful. The functions cost a few regular-expression passes: call
// them only when the log category is enabled.
namespace calvoro {

inline const QString kRedacted = QStringLiteral("<redacted>");

// Whether a header name, query key or record key names a secret. Case, "-", "_"
// and "." do not matter: Authorization, Proxy-Authorization, AppToken, X-Auth-Token,
// access_token, refresh_token, token, password, passwd, pwd, ha1, secret,
// client_secret, api_key, credential_key, authorization_jwt, cookie...
// (authorization_user, a user name, is not a secret.)
bool isSecretKey(QStringView key);

// The value as it may be logged under that key: kRedacted for a secret key.
QString redactValue(QStringView key, const QString& value);

// A SIP message, a header line, a list of header lines joined by line breaks, or
// any free text. Header lines whose name is a secret key (Authorization and
// Proxy-Authorization in any case, with or without blanks before the colon,
// folded continuation lines included) become "Name: <redacted>"; the password in
// sip:user:password@host, secret query values of URLs, "key=value" and
// "key": "value" pairs under secret keys, and "Bearer <token>" are redacted too.
// Line breaks are kept as they were.
QString redactSipText(const QString& text);
QStringList redactHeaderLines(const QStringList& lines);

// A URL: the userinfo password and the query and fragment values under secret
// keys ("wss://h/ws?access_token=x" -> "wss://h/ws?access_token=<redacted>").
QString redactUrl(const QString& url);
QString redactUrl(const QUrl& url);

// A REST route or URL as it may be logged: redactUrl, and the path segment after a
// segment that names a secret carried in the path (the account look-up key after
// "getpbx", the push token after "deleteToken") becomes <redacted>.
QString redactRoute(const QString& route);

// Header maps: the values under secret names are replaced.
QMap<QString, QString> redactHeaders(const QMap<QString, QString>& headers);
QList<QPair<QString, QString>> redactHeaders(const QList<QPair<QString, QString>>& headers);

// Key/value records, nested maps and lists included. Secret keys get kRedacted;
// other texts are passed through redactSipText, which catches URLs with tokens.
QVariantMap redactRecord(const QVariantMap& record);
QJsonObject redactRecord(const QJsonObject& record);

// A JSON text (a REST body, a stored record), written back compact; a text that is
// not JSON is treated as free text (redactSipText).
QString redactJsonText(const QString& text);

} // namespace calvoro
