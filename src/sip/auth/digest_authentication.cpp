/*
 * Turns one Digest challenge and a set of credentials into the value of an authorization header. A
 * Challenge is filled from a map or from a parsed header, and authenticate() then runs every check
 * that can refuse it before it touches a member. Past those checks it stores the challenge's
 * fields, draws a client nonce, raises the count and hashes the response. toString() writes out
 * those stored members, so it needs a successful authenticate() first and shows the latest one.
 * The nonce count runs on from answer to answer, while the other answer fields are replaced.
 */
#include "sip/auth/digest_authentication.h"

#include "base/errors.h"
#include "base/log.h"
#include "base/text.h"
#include "sip/grammar/parsed_data.h"
#include "sip/grammar/whole_match.h"

#include <stdexcept>

namespace calvoro::sip {

namespace {

// The count is written as eight hex digits, so 2^32 is the first value that no longer fits.
constexpr qint64 kNonceCountWrap = qint64(1) << 32;

std::optional<QString> textAt(const ValueMap& map, const QString& key) {
    const Value* value = map.get(key);
    if (!value || !value->isText()) return std::nullopt;
    return value->text();
}

// A value taken from the challenge goes back between quotes: its quotes and
// backslashes are escaped again, since the grammar handed it over unquoted.
QString quoted(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

// CR, LF or NUL in anything written into the header would end its line on the
// wire (or cut it short): such a text is never sent.
bool breaksLine(const QString& text) {
    for (QChar c : text)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0)) return true;
    return false;
}

// Pads to eight lower-case hex digits: 1 gives 00000001 and 26 gives 0000001a. A count too large
// for eight digits would come out longer, not cut.
QString ncToHex(qint64 nc) {
    return QStringLiteral("%1").arg(nc, 8, 16, QLatin1Char('0'));
}

bool refuse(const QString& why) {
    Log::error(logcat::ua(), QStringLiteral("authenticate() | ") + why);
    return false;
}

} // namespace

bool isQuotableText(const QString& text) {
    if (breaksLine(text)) return false;
    // Unless the whole candidate is one quoted string, the quotes do not enclose the
    // text (a bare quote inside ends it early).
    return isWholeMatch(QLatin1Char('"') + text + QLatin1Char('"'), QStringLiteral("quoted_string"));
}

Challenge Challenge::fromMap(const ValueMap& map) {
    Challenge challenge;
    challenge.algorithm = textAt(map, QStringLiteral("algorithm"));
    challenge.realm = textAt(map, QStringLiteral("realm"));
    challenge.nonce = textAt(map, QStringLiteral("nonce"));
    challenge.opaque = textAt(map, QStringLiteral("opaque"));
    if (const Value* stale = map.get(QStringLiteral("stale")); stale && stale->isBool())
        challenge.stale = stale->toBool();
    if (const Value* qop = map.get(QStringLiteral("qop")); qop && qop->isList()) {
        QStringList values;
        // Items that are not text are skipped, so the list can end up present but empty;
        // authenticate() treats that like no qop.
        for (const Value& item : qop->list())
            if (item.isText()) values.append(item.text());
        challenge.qop = values;
    }
    return challenge;
}

Challenge Challenge::fromParsedData(const ParsedData& parsed) {
    Challenge challenge;
    challenge.algorithm = parsed.algorithm;
    challenge.realm = parsed.realm;
    challenge.nonce = parsed.nonce;
    challenge.opaque = parsed.opaque;
    challenge.stale = parsed.stale;
    if (!parsed.qop.isEmpty()) challenge.qop = parsed.qop;
    return challenge;
}

Credentials Credentials::fromMap(const ValueMap& map) {
    Credentials credentials;
    credentials.username = textAt(map, QStringLiteral("username"));
    credentials.password = textAt(map, QStringLiteral("password"));
    credentials.realm = textAt(map, QStringLiteral("realm"));
    credentials.ha1 = textAt(map, QStringLiteral("ha1"));
    return credentials;
}

DigestAuthentication::DigestAuthentication(Credentials credentials, CnonceSource cnonceSource)
    : _credentials(std::move(credentials)), _cnonceSource(std::move(cnonceSource)) {
    // An empty function would throw when called, so the default generator takes its place here and
    // authenticate() can call the source without a check.
    if (!_cnonceSource) _cnonceSource = [] { return createRandomToken(12); };
}

void DigestAuthentication::setNonceCount(qint64 nc) {
    _nc = nc;
    _ncHex = ncToHex(nc);
}

bool DigestAuthentication::authenticate(SipMethod method, const Challenge& challenge,
                                        const std::optional<QString>& uri,
                                        const std::optional<QString>& body) {
    // A challenge that names no algorithm counts as MD5, and toString() writes that name even
    // then.
    const QString algorithm = challenge.algorithm.value_or(QStringLiteral("MD5"));
    if (algorithm != QLatin1String("MD5"))
        return refuse(QStringLiteral("challenge with Digest algorithm other than \"MD5\" (") + algorithm +
                      QStringLiteral("), authentication aborted"));
    if (!challenge.nonce || !challenge.realm)
        return refuse(QStringLiteral("challenge without Digest nonce or realm, authentication aborted"));
    const QString& realm = *challenge.realm;

    // A plain password fits whatever realm the server names, so the stored realm matters only for
    // an HA1, which has the realm hashed into it. An absent stored realm also differs from the
    // challenge's and is refused.
    if (!_credentials.password) {
        if (!_credentials.ha1)
            return refuse(QStringLiteral("neither a SIP password nor an ha1 is set, authentication aborted"));
        if (_credentials.realm != realm)
            return refuse(QStringLiteral("no plain SIP password, and the stored realm \"") +
                          _credentials.realm.value_or(QString()) +
                          QStringLiteral("\" does not match the given realm \"") + realm +
                          QStringLiteral("\", cannot authenticate"));
    }

    std::optional<QString> qop;
    // auth-int wins over auth whatever their order in the offer. With no offer qop stays empty,
    // which selects the shorter response formula below and leaves cnonce and nc out of the header.
    if (challenge.qop && !challenge.qop->isEmpty()) {
        if (challenge.qop->contains(QLatin1String("auth-int")))
            qop = QStringLiteral("auth-int");
        else if (challenge.qop->contains(QLatin1String("auth")))
            qop = QStringLiteral("auth");
        else
            return refuse(QStringLiteral("challenge without Digest qop \"auth\" or \"auth-int\", "
                                         "authentication aborted"));
    }

    const QString username = _credentials.username.value_or(QString());
    const QString uriText = uri.value_or(QString());
    // The user name goes between the quotes as it is (it was checked as the
    // content of a quoted string when the configuration loaded); what the server
    // sent is re-escaped. A line break in either would forge the next header line.
    if (!isQuotableText(username) || breaksLine(realm) || breaksLine(*challenge.nonce) ||
        breaksLine(challenge.opaque.value_or(QString())) || breaksLine(uriText))
        return refuse(QStringLiteral("the user name or the challenge cannot be written into a header, "
                                     "authentication aborted"));

    // No refusal follows from here on, so an earlier answer is overwritten only once the new
    // challenge has been accepted.
    _algorithm = algorithm;
    _realm = realm;
    _nonce = *challenge.nonce;
    _opaque = challenge.opaque;
    _stale = challenge.stale;
    _qop = qop;
    _method = method;
    _uri = uriText;

    _cnonce = _cnonceSource();
    // The count rises before it is used, so a new object answers with 00000001. After 4294967295
    // comes 1, not 0: the increment gives 4294967296, which reaches the wrap.
    ++_nc;
    if (_nc >= kNonceCountWrap) _nc = 1;
    _ncHex = ncToHex(_nc);

    if (_credentials.password)
        _ha1 = calculateMD5(username + QLatin1Char(':') + _realm + QLatin1Char(':') + *_credentials.password);
    else
        _ha1 = *_credentials.ha1;

    const QString methodName = SipMethodHelper::getName(method);
    QString a2 = methodName + QLatin1Char(':') + _uri;
    // auth-int binds the body to the response by hashing method:uri:MD5(body); an absent body
    // hashes like an empty one.
    if (qop == QLatin1String("auth-int")) a2 += QLatin1Char(':') + calculateMD5(body.value_or(QString()));
    Log::debug(logcat::ua(), QStringLiteral("authenticate() | using qop=") +
                                 qop.value_or(QStringLiteral("none")) + QStringLiteral(" [a2:") + a2 +
                                 QLatin1Char(']'));
    const QString ha2 = calculateMD5(a2);

    // The hashed text must use the same nc and cnonce texts that toString() writes, since the
    // server repeats this calculation from the header.
    if (qop)
        _response =
            calculateMD5(_ha1 + QLatin1Char(':') + _nonce + QLatin1Char(':') + _ncHex + QLatin1Char(':') +
                         _cnonce + QLatin1Char(':') + *qop + QLatin1Char(':') + ha2);
    else
        _response = calculateMD5(_ha1 + QLatin1Char(':') + _nonce + QLatin1Char(':') + ha2);
    _hasResponse = true;
    return true;
}

QString DigestAuthentication::toString() const {
    if (!_hasResponse)
        throw std::logic_error("DigestAuthentication::toString() called before a successful authenticate()");
    QStringList parts;
    parts << QStringLiteral("algorithm=") + _algorithm;
    // The user name skips quoted(): it was checked and hashed in its already escaped form, and
    // escaping it again would double its backslashes.
    parts << QStringLiteral("username=\"") + _credentials.username.value_or(QString()) + QLatin1Char('"');
    parts << QStringLiteral("realm=") + quoted(_realm);
    parts << QStringLiteral("nonce=") + quoted(_nonce);
    parts << QStringLiteral("uri=") + quoted(_uri);
    parts << QStringLiteral("response=") + quoted(_response);
    if (_opaque) parts << QStringLiteral("opaque=") + quoted(*_opaque);
    // qop and nc stand without quotes. cnonce is sent only here because the response without qop
    // does not include it.
    if (_qop) {
        parts << QStringLiteral("qop=") + *_qop;
        parts << QStringLiteral("cnonce=") + quoted(_cnonce);
        parts << QStringLiteral("nc=") + _ncHex;
    }
    if (_stale)
        parts << QStringLiteral("stale=") + (*_stale ? QStringLiteral("true") : QStringLiteral("false"));
    return QStringLiteral("Digest ") + parts.join(QStringLiteral(", "));
}

} // namespace calvoro::sip
