#pragma once

#include "sip/transport/transport_type.h"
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
// digest-authenticated registrar, proxy digest for calls and messages). For tools
// that speak no WebSocket (sipp) it also takes plain SIP over TCP on 127.0.0.1:
// tcpPort(); the product only ever uses the secure WebSocket.
//
// Everything lives in a temporary folder of its own: the copied configuration, a
// throw-away CA and server certificate (for IP:127.0.0.1 and DNS:localhost), the
// tokens, the accounts and Kamailio's log. The ports are picked free on the first
// start and kept, so that stop() and start() again bring the exchange back on the
// same address (a client reconnects to it). Kamailio runs in the foreground
// (-DD -E) and is stopped by its pid; the destructor stops it.
class KamailioFixture {
public:
    struct Account {
        QString user;
        QString password;
    };

    // How the registrar and the digest checks behave. The defaults are Kamailio's
    // usual ones; a test shortens them so that expiries and stale nonces come within
    // seconds. Read by each start(), so a test may change them between stop() and
    // start().
    struct Options {
        // What the registrar grants (seconds): the expiry of a REGISTER that names
        // none, and the floor and ceiling of one that does (an expiry above
        // maxExpires is lowered to it). Needs minExpires <= defaultExpires <=
        // maxExpires.
        int defaultExpires = 3600;
        int minExpires = 60;
        int maxExpires = 3600;
        // An expiry below minExpires gets 423 with Min-Expires instead of being
        // raised to the floor.
        bool rejectBriefExpiries = false;
        // How long the nonce of a challenge is good for (seconds). Credentials with
        // an older nonce get a fresh challenge with stale=true.
        int nonceLifetime = 300;
        // Whether the challenges (401 and 407) offer qop="auth"; without it they
        // name no qop.
        bool qopAuth = false;
        // The rtpengine that relays the media of calls between WebSocket clients and
        // plain SIP phones on TCP ("udp:127.0.0.1:<port>", its control socket); empty:
        // no relay, the descriptions pass untouched.
        QString mediaRelay;
        // With the relay: its answers toward WebSocket clients say DTLS=passive while
        // it keeps its default role.
        bool relayDtlsPassive = false;

        // Every REGISTER that names an expiry other than 0, or none, is granted
        // `seconds`: more is lowered to it, less raised to it.
        static Options grantingExpiry(int seconds) {
            Options o;
            o.defaultExpires = o.maxExpires = seconds;
            o.minExpires = qMin(o.minExpires, seconds);
            return o;
        }
    };

    // Fresh random tokens and the accounts "alice" and "bob" with random passwords.
    KamailioFixture();
    ~KamailioFixture();
    KamailioFixture(const KamailioFixture&) = delete;
    KamailioFixture& operator=(const KamailioFixture&) = delete;

    // Starts Kamailio and waits until it completes TLS handshakes and listens on TCP.
    // The first start makes the folder and the PKI and picks the ports (retrying with
    // others when someone else took one); later starts reuse them. False, with
    // error() set, when it did not come up or the options do not hold together.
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
    // The application token the upgrade must carry (a deployment's, which the
    // program's settings check); before the first start, like the accounts.
    void setAppToken(const QString& token) { _appToken = token; }
    // Takes effect at the next start().
    void setOptions(const Options& options) { _options = options; }
    const Options& options() const { return _options; }
    // The plain TCP SIP listener on 127.0.0.1, for tool clients (0 before the first
    // start).
    quint16 tcpPort() const { return _tcpPort; }

    // The test CA; trustCa() adds it to the application's default TLS configuration.
    const TestPki* pki() const { return _pki.get(); }
    void trustCa() const;

    QString log() const { return _process.log(); }
    QString logTail(int lines = 40) const { return _process.logTail(lines); }
    qint64 pid() const { return _process.pid(); }

private:
    bool prepare();
    // False with `again` set when another try may succeed (a port taken, a crash
    // right after the start).
    bool startOnce(bool* again);
    bool waitUntilReady(int timeoutMs);

    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<TestPki> _pki;
    ServiceProcess _process;
    quint16 _port = 0;
    quint16 _tcpPort = 0;
    Options _options;
    QString _realm = QStringLiteral("calvoro.test");
    QString _bearerToken;
    QString _appToken;
    QList<Account> _accounts;
    QString _error;
};

// The fixture's log line of each REGISTER of `user` that reached its registrar, in
// order. Kamailio writes the line before it answers, so after the agent heard the
// answer the line is there.
QStringList registrationsSeen(const KamailioFixture& kamailio, const QString& user);
// Whether a logged REGISTER asks for expires 0, in its header or its contact's parameter.
bool isUnregister(const QString& line);

} // namespace calvoro::testing
