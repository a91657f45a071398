#pragma once

#include "base/errors.h"
#include "base/timer_service.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPair>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

// The application's one way to HTTP: every request and answer of the REST client,
// the downloads and the update check pass NetworkAccess::send. One
// QNetworkAccessManager serves them all (connection reuse only saves handshakes).
// Redirects are never followed: a 3xx comes back as the answer, so a bearer or the
// application token never reaches another host.
//
// For tests only, two environment variables:
//   CALVORO_HOST_MAP=pbx.test=127.0.0.1:40123,prov.test=127.0.0.1:40124
//     a request to a mapped host goes to that address and port, while the TLS peer
//     name checked and the Host header stay the original name;
//   CALVORO_TEST_CA=/path/ca.pem
//     one more trusted root, honoured only together with a host map.
// The SIP agent's WebSocket follows the same map (mappedUrl) and, through the
// process's default TLS configuration, the same root (trustTestRootInProcess).
namespace calvoro {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// No answer came: no connection, a TLS failure, a reset, a timeout.
class NetworkError : public StackErrorOf<std::runtime_error> {
public:
    explicit NetworkError(const QString& message) : StackErrorOf(message) {}
};

struct HttpRequest {
    QByteArray method; // GET, POST, DELETE, ...
    QUrl url;
    HttpHeaders headers; // sent in this order; an empty value is sent as an empty header
    QByteArray body;     // sent for every method but GET
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
    // The first header of that name (any case).
    QByteArray header(const QByteArray& name) const;
    // The body decoded by the charset its Content-Type declares; Latin-1 when none is
    // declared or the charset is not one Qt decodes.
    QString decodedBody() const;
};

class NetworkAccess {
public:
    // The longest a request waits for its answer, connection and TLS included.
    static constexpr int kTimeBoundMs = 20000;

    explicit NetworkAccess(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    ~NetworkAccess();
    NetworkAccess(const NetworkAccess&) = delete;
    NetworkAccess& operator=(const NetworkAccess&) = delete;

    // Sends the request and gives the answer, whatever its status; throws NetworkError
    // when no answer came: refused, a TLS failure, or nothing within the time bound.
    // The manager must outlive the task.
    QCoro::Task<HttpResponse> send(HttpRequest request);

    // The clock of the time bound; without one a request waits as long as Qt lets it.
    // The clock must outlive the requests.
    void setTimeBound(TimerService* timers, int milliseconds = kTimeBoundMs) {
        _timers = timers;
        _timeBoundMs = milliseconds;
    }

    // The Qt request that send() makes of `request` (the host map and the test root
    // applied, redirects not followed), for a caller with a manager of its own (the
    // screens' cached images).
    QNetworkRequest networkRequest(const HttpRequest& request) const;

    // Where a connection to `url` goes: a mapped host's address and port, `url` itself
    // when its host is not mapped. For the SIP agent's WebSocket, which cannot keep the
    // name for the certificate check: that is made against the address.
    QUrl mappedUrl(const QUrl& url) const;
    // With a host map and a test root, adds the root to the process's default TLS
    // configuration, which the SIP agent's WebSocket and the voice-message player use;
    // nothing otherwise.
    void trustTestRootInProcess() const;

    // host -> (address, port) of the test-only host map.
    const QMap<QString, QPair<QString, quint16>>& hostMap() const { return _hostMap; }

private:
    QNetworkAccessManager _manager;
    QMap<QString, QPair<QString, quint16>> _hostMap;
    QList<QSslCertificate> _extraRoots;
    QString _extraRootsFile;
    TimerService* _timers = nullptr;
    int _timeBoundMs = kTimeBoundMs;
};

// An id put into a route as one path segment: 1 to 128 characters of
// [A-Za-z0-9._~@-], percent-encoded ("@" as %40). Anything else, and "." and ".."
// (which a URL would read as a move up the path), throws ArgumentError: ids come
// from SIP messages and NOTIFY bodies, which the exchange's peer writes.
QString pathSegment(const QString& id);

} // namespace calvoro
