/*
 * Builds a Qt request from an HttpRequest, waits for the reply in a coroutine and hands back
 * status, headers and body, or throws NetworkError when no HTTP status arrived. The host map and
 * the extra root are read once, in the constructor, and only read after that. send() builds its
 * request through networkRequest(), so a caller with a manager of its own gets the same routing,
 * TLS roots and redirect policy. An HttpResponse holds plain values and does not depend on the Qt
 * reply once send() has returned.
 */
#include "app/api/network_access.h"

#include <QCoro/QCoroSignal>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslError>

#include <QRegularExpression>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <memory>

namespace calvoro {

namespace {

QMap<QString, QPair<QString, quint16>> readHostMap(const QString& text) {
    QMap<QString, QPair<QString, quint16>> map;
    for (const QString& entry : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // Lower case here matches the lower-cased host in the lookups of mappedUrl() and
        // networkRequest().
        const QString host = entry.section(QLatin1Char('='), 0, 0).trimmed().toLower();
        const QString target = entry.section(QLatin1Char('='), 1).trimmed();
        const qsizetype colon = target.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        // Without a colon, or with one at position 0, ok stays false and the entry is dropped
        // below. The port is read into a type wider than 16 bits, so 70000 meets the range check
        // instead of wrapping in the cast.
        const uint port = colon > 0 ? target.mid(colon + 1).toUInt(&ok) : 0;
        if (host.isEmpty() || !ok || port == 0 || port > 65535) continue;
        map.insert(host, {target.left(colon), static_cast<quint16>(port)});
    }
    return map;
}

// What went wrong without the request's URL (a path segment may be a secret).
QString failureReason(QNetworkReply& reply) {
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("the connection was refused");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("the server closed the connection");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("the host was not found");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("the connection timed out");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("the TLS handshake failed");
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return QStringLiteral("the network is down");
    // The number keeps an unlisted failure identifiable without quoting Qt's own text.
    default:
        return QStringLiteral("no answer (network error %1)").arg(int(reply.error()));
    }
}

} // namespace

// An absent header gives a null array, which isEmpty() does not tell from a header sent without a
// value.
QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

QString HttpResponse::decodedBody() const {
    // The optional quote accepts both charset=utf-8 and charset="utf-8"; the capture ends at the
    // closing quote or a ';'.
    static const QRegularExpression charset(QStringLiteral("charset\\s*=\\s*\"?([A-Za-z0-9._:-]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = charset.match(QString::fromLatin1(header("Content-Type")));
    if (m.hasMatch()) {
        const auto encoding = QStringConverter::encodingForName(m.captured(1).toLatin1().constData());
        // System means the machine's locale encoding, under which the same body could read
        // differently on two computers, so it falls through to Latin-1.
        if (encoding && *encoding != QStringConverter::System) {
            QStringDecoder decoder(*encoding);
            return decoder.decode(body);
        }
    }
    // Latin-1 maps each byte to one character, so this fallback cannot fail.
    return QString::fromLatin1(body);
}

NetworkAccess::NetworkAccess(const QProcessEnvironment& environment) {
    _hostMap = readHostMap(environment.value(QStringLiteral("CALVORO_HOST_MAP")));
    const QString ca = environment.value(QStringLiteral("CALVORO_TEST_CA"));
    // A map whose entries were all rejected counts as no map here, so the root is not loaded
    // either.
    if (!_hostMap.isEmpty() && !ca.isEmpty()) {
        _extraRoots = QSslCertificate::fromPath(ca, QSsl::Pem);
        _extraRootsFile = ca;
    }
}

QUrl NetworkAccess::mappedUrl(const QUrl& url) const {
    const auto it = _hostMap.constFind(url.host().toLower());
    if (it == _hostMap.constEnd()) return url;
    QUrl out = url;
    out.setHost(it->first);
    out.setPort(it->second);
    return out;
}

// Changes the default for the whole process. Connections already set up keep the configuration
// they have, so this has to run before those that need the root.
void NetworkAccess::trustTestRootInProcess() const {
    if (_extraRoots.isEmpty()) return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // From the file, as the shipped roots are added: the system's roots stay looked up
    // on demand.
    configuration.addCaCertificates(_extraRootsFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

NetworkAccess::~NetworkAccess() = default;

QNetworkRequest NetworkAccess::networkRequest(const HttpRequest& request) const {
    QUrl url = request.url;
    QNetworkRequest req;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // Added to a copy of the default configuration, so the root counts for this request alone.
    if (!_extraRoots.isEmpty()) ssl.addCaCertificates(_extraRoots);
    req.setSslConfiguration(ssl);
    // Qt 6 follows redirects unless told otherwise, so the policy is set on each request.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const QString host = url.host().toLower();
    if (const auto it = _hostMap.constFind(host); it != _hostMap.constEnd()) {
        // The certificate check and the Host header keep the name the caller asked for.
        req.setPeerVerifyName(host);
        const QByteArray hostHeader =
            url.port() > 0 ? (host + QLatin1Char(':') + QString::number(url.port())).toUtf8() : host.toUtf8();
        req.setRawHeader("Host", hostHeader);
        url.setHost(it->first);
        url.setPort(it->second);
    }
    req.setUrl(url);
    // setRawHeader replaces an earlier value of the same name, so the last of two equal names
    // wins, and a Host given by the caller replaces the one set above.
    for (const auto& [name, value] : request.headers)
        // A null value would remove the header; an empty one is sent as it is.
        req.setRawHeader(name, value.isNull() ? QByteArray("") : value);
    return req;
}

// The request is taken by value so that the coroutine owns it while it is suspended.
QCoro::Task<HttpResponse> NetworkAccess::send(HttpRequest request) {
    const QNetworkRequest req = networkRequest(request);
    QNetworkReply* reply = request.method == "GET"
                               ? _manager.get(req)
                               : _manager.sendCustomRequest(req, request.method, request.body);
    // Becomes null if the reply is destroyed during the wait, which the check after the wait turns
    // into a NetworkError.
    QPointer<QNetworkReply> guard(reply);
    auto certificateErrors = std::make_shared<QStringList>();
    // The slot only records the texts. It does not call ignoreSslErrors(), so Qt still fails the
    // handshake, and the texts are appended to the error below.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [certificateErrors](const QList<QSslError>& errors) {
                         for (const QSslError& error : errors)
                             certificateErrors->append(error.errorString());
                     });
    // A server that accepts and never answers would hold the caller for good.
    auto timedOut = std::make_shared<bool>(false);
    TimerId bound = kNoTimer;
    if (_timers && !reply->isFinished())
        bound = _timers->setTimeout(_timeBoundMs, [guard, timedOut] {
            *timedOut = true;
            // The flag is set before this because abort() emits finished() from within the call
            // and can resume the coroutine at once. Without the flag, the abort would be reported
            // as a numbered network error instead of a timeout.
            if (guard) guard->abort();
        });
    // A reply that has already finished does not emit the signal again, so waiting for it would
    // never end.
    if (!reply->isFinished()) co_await qCoro(reply, &QNetworkReply::finished);
    if (_timers) _timers->clearTimeout(bound);
    if (!guard) throw NetworkError(QStringLiteral("the request was dropped"));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    HttpResponse out;
    // The status decides, not reply->error(): Qt also sets an error for a 404 or a 500, yet those
    // are answers and go back to the caller.
    if (!status.isValid()) {
        // Qt's text may name the URL, whose path can hold a secret: said by kind.
        QString why = *timedOut ? QStringLiteral("no answer within %1 s").arg(_timeBoundMs / 1000)
                                : failureReason(*reply);
        if (!certificateErrors->isEmpty())
            why += QStringLiteral(": ") + certificateErrors->join(QStringLiteral("; "));
        // Deleted later, not here, because the coroutine may be running inside the reply's own
        // finished() signal.
        reply->deleteLater();
        throw NetworkError(why);
    }
    out.status = status.toInt();
    for (const auto& pair : reply->rawHeaderPairs())
        out.headers.append(pair);
    out.body = reply->readAll();
    reply->deleteLater();
    co_return out;
}

QString pathSegment(const QString& id) {
    // The pattern alone would let "." and ".." through, hence the two extra comparisons. "bob@pbx"
    // passes and comes out as "bob%40pbx".
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._~@-]{1,128}$"));
    if (!allowed.match(id).hasMatch() || id == QLatin1String(".") || id == QLatin1String(".."))
        throw ArgumentError(QStringLiteral("not a valid id for a path segment"));
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

} // namespace calvoro
