/*
 * Runs a real Kamailio process for a test, from writing its files to judging why a start failed.
 * start() has prepare() fill the temporary folder, checks the options, then calls startOnce()
 * until a try succeeds or fails for a reason that another try would not mend. Tokens and accounts
 * are written into files in that folder, while ports and options travel on the command line, so
 * options can change from one run to the next. The two functions at the end read the log to tell
 * which registrations arrived.
 */
#include "support/kamailio_fixture.h"

#include "support/free_port.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>

namespace calvoro::testing {

namespace {

// Draws from the system's generator, so no seed is needed and texts differ between runs. The bound
// of 62 is the size of the alphabet (26 + 26 + 10) and leaves out the terminating zero of the
// array.
QString randomText(int length) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString out;
    for (int i = 0; i < length; ++i)
        out.append(QLatin1Char(alphabet[QRandomGenerator::system()->bounded(62)]));
    return out;
}

// Only such texts go into Kamailio's configuration, so none can change its meaning.
bool isPlain(const QString& text) {
    // An empty text does not match, nor does one with a space or a quote inside; "tok-a1" does.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]+$"));
    return plain.match(text).hasMatch();
}

// A short write counts as a failure, just like a file that does not open.
bool writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

} // namespace

// All the texts made here pass isPlain(), so prepare() can refuse only values that a test has set.
KamailioFixture::KamailioFixture()
    : _bearerToken(QStringLiteral("tok-") + randomText(24)),
      _appToken(QStringLiteral("app-") + randomText(16)),
      _accounts({{QStringLiteral("alice"), randomText(12)}, {QStringLiteral("bob"), randomText(12)}}) {}

// The process ends before the members are destroyed, because its configuration and log live in the
// folder that _dir removes.
KamailioFixture::~KamailioFixture() {
    stop();
}

QString KamailioFixture::url() const {
    return QStringLiteral("wss://127.0.0.1:%1/ws").arg(_port);
}

sip::WebSocketSettings KamailioFixture::webSocketSettings() const {
    sip::WebSocketSettings settings;
    settings.extraHeaders = {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + _bearerToken},
                             {QStringLiteral("AppToken"), _appToken}};
    return settings;
}

// The CA exists only once start() has prepared the folder; before that, this call does nothing.
void KamailioFixture::trustCa() const {
    if (_pki) _pki->trustInDefaultConfiguration();
}

// Makes the folder and what goes into it. The certificate has to be issued before tls.cfg is put
// together, since that file names the paths of the key and the certificate.
bool KamailioFixture::prepare() {
    if (_dir) return true;
    _dir = std::make_unique<QTemporaryDir>();
    if (!_dir->isValid()) {
        _error = QStringLiteral("no temporary folder: ") + _dir->errorString();
        _dir.reset();
        return false;
    }
    const QDir dir(_dir->path());

    QFile source(QStringLiteral(CALVORO_FIXTURES_DIR "/kamailio/kamailio.cfg"));
    if (!source.open(QIODevice::ReadOnly) ||
        !writeFile(dir.filePath(QStringLiteral("kamailio.cfg")), source.readAll())) {
        _error = QStringLiteral("cannot copy kamailio.cfg");
        return false;
    }

    _pki = std::make_unique<TestPki>();
    if (!_pki->isValid()) {
        _error = _pki->error();
        return false;
    }
    const TestPki::Issued server = _pki->issueServerCertificate(QStringLiteral("server"));
    if (!server.isValid()) {
        _error = _pki->error();
        return false;
    }

    // Clients are asked for no certificate: the upgrade is admitted by its tokens, and the
    // accounts are checked by digest.
    QByteArray tls =
        "[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\nrequire_certificate = no\n";
    tls += "private_key = " + server.keyPath.toUtf8() + "\ncertificate = " + server.certificatePath.toUtf8() +
           "\n";
    tls += "\n[client:default]\nmethod = TLSv1.2+\nverify_certificate = no\nrequire_certificate = no\n";

    // Both tokens end up between double quotes in a define, where a quote of their own would end
    // the text early.
    if (!isPlain(_bearerToken) || !isPlain(_appToken)) {
        _error = QStringLiteral("tokens must be plain texts");
        return false;
    }
    // The define holds the whole header value, "Bearer " included, and so has to match what
    // webSocketSettings() sends.
    QByteArray tokens = "#!define EXPECTED_AUTHORIZATION \"Bearer " + _bearerToken.toUtf8() + "\"\n";
    tokens += "#!define EXPECTED_APPTOKEN \"" + _appToken.toUtf8() + "\"\n";

    QByteArray accounts;
    for (const Account& a : _accounts) {
        if (!isPlain(a.user) || !isPlain(a.password)) {
            _error = QStringLiteral("account names and passwords must be plain texts");
            return false;
        }
        // Each account becomes one assignment, such as $sht(accounts=>alice) = "..."; with the
        // same user listed twice, the later password replaces the earlier.
        accounts += "    $sht(accounts=>" + a.user.toUtf8() + ") = \"" + a.password.toUtf8() + "\";\n";
    }

    if (!writeFile(dir.filePath(QStringLiteral("tls.cfg")), tls) ||
        !writeFile(dir.filePath(QStringLiteral("tokens.cfg")), tokens) ||
        !writeFile(dir.filePath(QStringLiteral("accounts.cfg")), accounts)) {
        _error = QStringLiteral("cannot write Kamailio's files");
        return false;
    }
    return true;
}

// While Kamailio runs this returns true at once and changes nothing, so new options need a stop()
// first.
bool KamailioFixture::start() {
    _error.clear();
    if (isRunning()) return true;
    if (!prepare()) return false;

    const Options& o = _options;
    // The qMax() keeps defaultExpires at 1 or more even when minExpires is 0.
    // Options::grantingExpiry(5) sets all three to 5 and passes; grantingExpiry(0) is refused.
    if (o.minExpires < 0 || o.defaultExpires < qMax(o.minExpires, 1) || o.maxExpires < o.defaultExpires ||
        o.nonceLifetime < 1) {
        _error = QStringLiteral("options need 0 <= minExpires <= defaultExpires <= maxExpires, "
                                "defaultExpires >= 1 and nonceLifetime >= 1");
        return false;
    }

    // Settled before the loop, because the first round already fills _port and would make the next
    // one look like a restart.
    const bool firstStart = _port == 0;
    // A first start may find a port taken between the check and Kamailio's bind: it
    // takes others. A restart keeps its ports, and waits for them to come free.
    for (int attempt = 0; attempt < (firstStart ? 5 : 20); ++attempt) {
        if (firstStart) {
            _port = pickFreeTcpPort();
            _tcpPort = pickFreeTcpPort();
            if (_port == 0 || _tcpPort == 0 || _port == _tcpPort) {
                // Back to 0, so that a start() after this failure again counts as the first and
                // picks its ports anew.
                _port = _tcpPort = 0;
                if (attempt < 4) continue;
                _error = QStringLiteral("no free port");
                return false;
            }
        }
        bool again = false;
        if (startOnce(&again)) return true;
        if (!again) return false;
        // A restart pauses before it tries the same ports again; a first start goes on at once
        // with new ones.
        if (!firstStart) spinFor(250);
    }
    if (_error.isEmpty()) _error = QStringLiteral("Kamailio could not bind a port");
    return false;
}

// Launches Kamailio once and waits for it to serve. On failure the process is stopped and the log
// of this run decides whether another try makes sense; a bad relay address or a program that
// cannot be launched leaves again false, which ends the loop in start().
bool KamailioFixture::startOnce(bool* again) {
    *again = false;
    const QDir dir(_dir->path());
    const QString logPath = dir.filePath(QStringLiteral("kamailio.log"));
    // Each -A hands the configuration a define, which lets one kamailio.cfg serve any ports and
    // options.
    const QStringList args = {QStringLiteral("-DD"), QStringLiteral("-E"), QStringLiteral("-f"),
                              dir.filePath(QStringLiteral("kamailio.cfg")), QStringLiteral("-A"),
                              QStringLiteral("WSS_PORT=%1").arg(_port), QStringLiteral("-A"),
                              QStringLiteral("TCP_PORT=%1").arg(_tcpPort), QStringLiteral("-A"),
                              QStringLiteral("DEFAULT_EXPIRES=%1").arg(_options.defaultExpires),
                              QStringLiteral("-A"), QStringLiteral("MIN_EXPIRES=%1").arg(_options.minExpires),
                              QStringLiteral("-A"), QStringLiteral("MAX_EXPIRES=%1").arg(_options.maxExpires),
                              QStringLiteral("-A"),
                              QStringLiteral("NONCE_EXPIRE=%1").arg(_options.nonceLifetime),
                              // a private runtime folder: nothing shared with another instance
                              QStringLiteral("-Y"), _dir->path(), QStringLiteral("-m"), QStringLiteral("32"),
                              QStringLiteral("-M"), QStringLiteral("8")};
    QStringList switches;
    if (_options.rejectBriefExpiries)
        switches << QStringLiteral("-A") << QStringLiteral("MIN_EXPIRES_REJECTS");
    if (_options.qopAuth) switches << QStringLiteral("-A") << QStringLiteral("QOP_AUTH");
    if (!_options.mediaRelay.isEmpty()) {
        static const QRegularExpression socket(QStringLiteral("^udp:127\\.0\\.0\\.1:[0-9]{1,5}$"));
        if (!socket.match(_options.mediaRelay).hasMatch()) {
            _error = QStringLiteral("the media relay must be udp:127.0.0.1:<port>");
            return false;
        }
        switches << QStringLiteral("-A") << QStringLiteral("WITH_RTPENGINE") << QStringLiteral("-A")
                 << QStringLiteral("RTPENGINE_SOCK=\"%1\"").arg(_options.mediaRelay);
        // Looked at only with a relay set; without one the option has no effect.
        if (_options.relayDtlsPassive)
            switches << QStringLiteral("-A") << QStringLiteral("RELAY_DTLS_PASSIVE");
    }
    // Marks where this run's log begins, so that a bind error of an earlier try is not taken for
    // one of this try.
    const qsizetype logBefore = _process.log().size();
    if (!_process.start(QStringLiteral("kamailio"), args + switches, _dir->path(), logPath)) {
        _error = QStringLiteral("kamailio did not start: ") + _process.errorString();
        return false;
    }
    if (waitUntilReady(15000)) {
        // Kamailio 5.6's TLS module now and then frees a connection's memory twice just
        // after the first handshakes, and the server ends: such a start is tried again.
        spinFor(200);
        if (_process.isRunning()) return true;
    }

    // Taken before stop(), so that messages of the shutdown do not count as the cause.
    const QString runLog = _process.log().mid(logBefore);
    _process.stop();
    if (runLog.contains(QLatin1String("freeing already freed pointer"))) {
        *again = true;
        _error = QStringLiteral("Kamailio ended after its start:\n") + _process.logTail(30);
    } else if (runLog.contains(QLatin1String("Address already in use")) ||
               runLog.contains(QLatin1String("bind("))) {
        *again = true;
        _error = QStringLiteral("port %1 or %2 is taken").arg(_port).arg(_tcpPort);
    } else {
        _error = QStringLiteral("Kamailio did not come up on ports %1 and %2:\n").arg(_port).arg(_tcpPort) +
                 _process.logTail(30);
    }
    return false;
}

// The wait also ends early when the process dies, and the last check of isRunning() turns that
// case into false.
bool KamailioFixture::waitUntilReady(int timeoutMs) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // The CA goes into a copy of the default configuration, so the probe verifies the server
    // without trustCa() and leaves the application's own settings as they are.
    config.addCaCertificate(_pki->caCertificate());
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return waitUntil(
               [&] {
                   if (!_process.isRunning()) return true; // ended: no use waiting
                   // The listener comes first; a TLS handshake shows the workers serve it.
                   if (!isTcpPortListening(_port) || !isTcpPortListening(_tcpPort)) return false;
                   QSslSocket probe;
                   probe.setSslConfiguration(config);
                   probe.connectToHostEncrypted(QStringLiteral("127.0.0.1"), _port);
                   const bool ok = probe.waitForEncrypted(2000);
                   probe.abort();
                   return ok;
               },
               timeoutMs) &&
           _process.isRunning();
}

bool KamailioFixture::stop() {
    return _process.stop();
}

QStringList registrationsSeen(const KamailioFixture& kamailio, const QString& user) {
    QStringList out;
    // The brackets belong to the searched text: "bob" does not find the lines of "bobby".
    const QString head = QStringLiteral("REGISTER of [%1] to save:").arg(user);
    for (const QString& line : kamailio.log().split(QLatin1Char('\n')))
        if (line.contains(head)) out.append(line);
    return out;
}

bool isUnregister(const QString& line) {
    // The header form needs a 0 alone in its brackets, so "Expires [600]" does not match. In the
    // contact form the lookahead refuses a further digit: ";expires=0" matches, ";expires=05" does
    // not, and ";expires=60" fails at the 6.
    static const QRegularExpression zero(QStringLiteral("Expires \\[0\\]|;expires=0(?![0-9])"),
                                         QRegularExpression::CaseInsensitiveOption);
    return zero.match(line).hasMatch();
}

} // namespace calvoro::testing
