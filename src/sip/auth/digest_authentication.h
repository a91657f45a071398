#pragma once

#include "base/random.h"
#include "sip/grammar/sip_method.h"
#include "sip/grammar/value.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Answers HTTP Digest challenges (RFC 2617, MD5 only) the way SIP uses them: the
// Authorization or Proxy-Authorization value for one request.
namespace calvoro::sip {

class ParsedData;

// What a WWW-Authenticate or Proxy-Authenticate challenge offers.
struct Challenge {
    std::optional<QString> algorithm;
    std::optional<QString> realm;
    std::optional<QString> nonce;
    std::optional<QString> opaque;
    std::optional<bool> stale;
    // The qop values as the grammar gives them (lower case); none or empty: no qop.
    std::optional<QStringList> qop;

    // From a map with the keys "algorithm", "realm", "nonce", "opaque" (texts),
    // "stale" (a boolean) and "qop" (a list of texts); a missing key, none or a
    // value of another kind leaves the field absent.
    static Challenge fromMap(const ValueMap& map);
    // From the parse result of a challenge header; an empty qop list gives none.
    static Challenge fromParsedData(const ParsedData& parsed);
};

// Who answers: the user name and either the plain password or a stored HA1 (which
// only fits the realm it was computed for).
struct Credentials {
    std::optional<QString> username;
    std::optional<QString> password;
    std::optional<QString> realm;
    std::optional<QString> ha1;

    // From a map with the keys "username", "password", "realm" and "ha1" (texts).
    static Credentials fromMap(const ValueMap& map);
};

// One sender's digest state. The nonce count runs across the challenges it
// answers, so a stale nonce's retry counts on from the first answer.
class DigestAuthentication {
public:
    // Draws the client nonce of each answer; the default is createRandomToken(12).
    // Tests fix it to replay a known exchange.
    using CnonceSource = std::function<QString()>;

    explicit DigestAuthentication(Credentials credentials, CnonceSource cnonceSource = {});

    // Computes the answer to the challenge for a request. False, with an error
    // logged, when the challenge cannot be answered: an algorithm other than MD5, no
    // realm or nonce, neither password nor HA1, an HA1 stored for another realm, a
    // qop offer without auth or auth-int, or a challenge text that cannot be
    // written back into a header. auth-int is chosen when offered, and then the
    // body (the empty text when none) is hashed too. A failed call changes nothing.
    bool authenticate(SipMethod method, const Challenge& challenge, const std::optional<QString>& uri,
                      const std::optional<QString>& body = std::nullopt);

    // The header value: "Digest algorithm=MD5, username=\"...\", realm=..., nonce=...,
    // uri=..., response=..." and then opaque, qop/cnonce/nc and stale when they
    // apply. Calling it before a successful authenticate() is a programming error
    // (std::logic_error): there is no response to write.
    QString toString() const;

    bool hasResponse() const { return _hasResponse; }
    // The HA1 of the last answer. A secret: never log it.
    const QString& ha1() const { return _ha1; }
    const QString& response() const { return _response; }
    const QString& cnonce() const { return _cnonce; }
    qint64 nc() const { return _nc; }
    const QString& ncHex() const { return _ncHex; }
    // The quality of protection of the last answer: "auth", "auth-int" or none.
    const std::optional<QString>& qop() const { return _qop; }
    const QString& realm() const { return _realm; }
    const QString& nonce() const { return _nonce; }
    const QString& uri() const { return _uri; }
    SipMethod method() const { return _method; }

    // Resumes the nonce count at a given value (the next answer uses nc + 1, with the
    // wrap at 2^32). For a count carried over from elsewhere, and for tests.
    void setNonceCount(qint64 nc);

private:
    QString _cnonce;
    qint64 _nc = 0;
    QString _ncHex = QStringLiteral("00000000");
    QString _algorithm;
    QString _realm;
    QString _nonce;
    std::optional<QString> _opaque;
    std::optional<bool> _stale;
    std::optional<QString> _qop;
    SipMethod _method = SipMethod::REGISTER;
    QString _uri;
    QString _ha1;
    QString _response;
    bool _hasResponse = false;
    Credentials _credentials;
    CnonceSource _cnonceSource;
};

// Whether the text, enclosed in a pair of double quotes, is one whole quoted string
// (escapes included) without a line break or NUL: what may be written between the
// quotes of a header parameter as it is.
bool isQuotableText(const QString& text);

} // namespace calvoro::sip
