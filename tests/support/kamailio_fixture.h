#pragma once

#include "sip/transports/transport_type.h"
#include "support/service_process.h"
#include "support/test_pki.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace calvoro::testing {

// A Kamailio of the test's own: SIP over secure WebSocket on 127.0.0.1, configured by
// tests/fixtures/kamailio/kamailio.cfg (WebSocket upgrade refused with 401 without
// the expected bearer token and AppToken, OPTIONS to the server answered 200, a
// digest-authenticated registrar, proxy digest for calls and messages).
//
// Everything lives in a temporary folder of its own: the copied configuration, a
// throw-away CA and server certificate (for IP:127.0.0.1 and DNS:localhost), the
// tokens, the accounts and Kamailio's log. The port is picked free on the first
// start and kept, so that stop() and start() again bring the exchange back on the
// same address (a client reconnects to it). Kamailio runs in the foreground
// (-DD -E) and is stopped by its pid; the destructor stops it.
class KamailioFixture {
public:
    struct Account {
        QString user;
        QString password;
    };

    // Fresh random tokens and the accounts "alice" and "bob" with random passwords.
    KamailioFixture();
    ~KamailioFixture();
    KamailioFixture(const KamailioFixture&) = delete;
    KamailioFixture& operator=(const KamailioFixture&) = delete;

    // Starts Kamailio and waits until it completes TLS handshakes. The first start
    // makes the folder and the PKI and picks the port (retrying with another port when
    // someone else took it); later starts reuse them. False, with error() set, when it
    // did not come up.
    bool start();
    // Stops it by pid and waits until it has gone.
    bool stop();
    bool isRunning() const { return _process.isRunning(); }

    const QString& error() const { return _error; }
    quint16 port() const { return _port; }
    // "wss://127.0.0.1:<port>/ws"
    QString url() const;
    const QString& realm() const { return _realm; }
    const QString& bearerToken() const { return _bearerToken; }
    const QString& appToken() const { return _appToken; }
    // {"Authorization": "Bearer <token>", "AppToken": <app token>}, as the facade
    // builds them.
    sip::WebSocketSettings webSocketSettings() const;
    const QList<Account>& accounts() const { return _accounts; }
    // Must be called before the first start to take effect.
    void setAccounts(const QList<Account>& accounts) { _accounts = accounts; }

    // The test CA; trustCa() adds it to the application's default TLS configuration.
    const TestPki* pki() const { return _pki.get(); }
    void trustCa() const;

    QString log() const { return _process.log(); }
    QString logTail(int lines = 40) const { return _process.logTail(lines); }
    qint64 pid() const { return _process.pid(); }

private:
    bool prepare();
    bool startOnce(bool* portTaken);
    bool waitUntilReady(int timeoutMs);

    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<TestPki> _pki;
    ServiceProcess _process;
    quint16 _port = 0;
    QString _realm = QStringLiteral("calvoro.test");
    QString _bearerToken;
    QString _appToken;
    QList<Account> _accounts;
    QString _error;
};

} // namespace calvoro::testing
