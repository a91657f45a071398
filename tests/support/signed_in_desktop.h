#pragma once

// A desktop for the tests and benchmarks that start the program signed in, as a user finds it
// the morning after a sign-in: a private X server, a session bus with its keyring
// holding the session, PulseAudio, the exchange's REST doubles (exchange and
// provisioning, behind the host map) and Kamailio over WSS with the program's
// account. The doubles answer on this process's event loop: wait with waitUntil().
#include "app/managers/storage/secure_storage_manager.h"
#include "app/models/session/account_data.h"
#include "app/models/session/user_session.h"
#include "base/timer_service.h"
#include "platform/secure_storage/keychain_store.h"
#include "support/dbus_session_fixture.h"
#include "support/exchange_double.h"
#include "support/free_port.h"
#include "support/kamailio_fixture.h"
#include "support/keyring_fixture.h"
#include "support/pulse_fixture.h"
#include "support/task_probe.h"
#include "support/test_pki.h"
#include "support/wait_until.h"
#include "support/xvfb_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

namespace calvoro::testing {

// The memory of another process as the kernel counts it, in kB; -1 where unread.
struct ProcessMemory {
    qint64 rssKb = -1;     // VmRSS of /proc/<pid>/status
    qint64 pssKb = -1;     // Pss of /proc/<pid>/smaps_rollup: each shared page split among its users
    qint64 pssAnonKb = -1; // the heap, stacks and other private memory
    qint64 pssFileKb = -1; // the libraries' code and data and other mapped files
};

inline qint64 kbField(const QByteArray& text, const QByteArray& name) {
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

inline ProcessMemory processMemory(qint64 pid) {
    ProcessMemory m;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) m.rssKb = kbField(status.readAll(), "VmRSS");
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (rollup.open(QIODevice::ReadOnly)) {
        const QByteArray text = rollup.readAll();
        m.pssKb = kbField(text, "Pss");
        m.pssAnonKb = kbField(text, "Pss_Anon");
        m.pssFileKb = kbField(text, "Pss_File");
    }
    return m;
}

class SignedInDesktop {
public:
    // With an X server and a session bus (with its keyring) of the caller's, it uses
    // those: this process's D-Bus clients stay on the first bus they met.
    explicit SignedInDesktop(XvfbFixture* xvfb = nullptr, const QString& sessionBus = {})
        : _sharedXvfb(xvfb), _sessionBus(sessionBus) {}
    SignedInDesktop(const SignedInDesktop&) = delete;
    SignedInDesktop& operator=(const SignedInDesktop&) = delete;

    // Starts every service and keeps the session in the keyring; false with error().
    bool start() {
        if (!_sharedXvfb && !_xvfb.start(1280, 1024)) return _fail(QStringLiteral("Xvfb: ") + _xvfb.error());
        if (_sessionBus.isEmpty()) {
            // The keyring fixture and this process's keychain look for the bus here.
            _bus = std::make_unique<DbusSessionFixture>();
            if (!_bus->start()) return _fail(QStringLiteral("session bus: ") + _bus->error());
            _sessionBus = _bus->address();
            qputenv("DBUS_SESSION_BUS_ADDRESS", _sessionBus.toUtf8());
            _keyring = std::make_unique<KeyringFixture>();
            if (!_keyring->start(_sessionBus)) return _fail(QStringLiteral("keyring: ") + _keyring->error());
        }
        if (!_pulse.start()) return _fail(QStringLiteral("PulseAudio: ") + _pulse.error());
        if (!_pki.isValid() || !_home.isValid()) return _fail(QStringLiteral("no test CA or folder"));
        _kamailio.setAppToken(kAppToken);
        if (!_kamailio.start()) return _fail(QStringLiteral("Kamailio: ") + _kamailio.error());
        for (ExchangeDouble* d : {&_exchange, &_provisioning}) {
            d->setApplicationToken(kAppToken.toUtf8());
            if (!d->listen()) return _fail(QStringLiteral("the exchange's double did not listen"));
        }
        const KamailioFixture::Account& own = _kamailio.accounts().at(0);
        _exchange.setTokenPair(_kamailio.bearerToken(), QStringLiteral("refresh-") + _kamailio.bearerToken());
        _exchange.sipProfile[QStringLiteral("domaine")] = QStringLiteral("127.0.0.1");
        _exchange.sipProfile[QStringLiteral("wss_port")] = int(_kamailio.port());
        _exchange.sipProfile[QStringLiteral("accounts")] =
            QJsonArray{QJsonObject{{QStringLiteral("password"), own.password},
                                   {QStringLiteral("device"), own.user},
                                   {QStringLiteral("label"), QStringLiteral("Desk")}}};
        // The program trusts both test CAs through its test-only setting, for the REST
        // client and the secure WebSocket alike.
        QFile cas(QDir(_home.path()).filePath(QStringLiteral("test-cas.pem")));
        QFile rest(_pki.caCertificatePath());
        QFile sip(_kamailio.pki()->caCertificatePath());
        if (!cas.open(QIODevice::WriteOnly) || !rest.open(QIODevice::ReadOnly) ||
            !sip.open(QIODevice::ReadOnly))
            return _fail(QStringLiteral("the test CAs do not read"));
        cas.write(rest.readAll() + '\n' + sip.readAll());
        _caFile = cas.fileName();
        cas.close();
        _runtime = QDir(_home.path()).filePath(QStringLiteral("runtime"));
        if (!QDir().mkpath(_runtime) ||
            !QFile::setPermissions(_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return _fail(QStringLiteral("no runtime folder"));
        return storeSession();
    }

    // Keeps the session in the keyring as a sign-in leaves it.
    bool storeSession() {
        UserSession session(_storage);
        AccountData record;
        record.tokenType = 1;
        record.token = _kamailio.bearerToken();
        record.refreshToken = QStringLiteral("refresh-") + _kamailio.bearerToken();
        record.domainName = _exchange.hostName();
        const KamailioFixture::Account& own = _kamailio.accounts().at(0);
        auto wroteToken = probe(session.setAccountData(record));
        if (!waitUntil([&] { return wroteToken.done(); }, 20000) || wroteToken.failed())
            return _fail(QStringLiteral("the session was not stored"));
        auto wroteAccount =
            probe(session.setSipAccount(SipAccount{own.password, own.user, QStringLiteral("Desk")}));
        if (!waitUntil([&] { return wroteAccount.done(); }, 20000) || wroteAccount.failed())
            return _fail(QStringLiteral("the SIP account was not stored"));
        return true;
    }

    // Empties the keyring of every entry of the program's.
    void forgetSession() {
        auto wiped = probe(_storage.deleteAll());
        waitUntil([&] { return wiped.done(); }, 20000);
    }

    // The program's environment: this desktop, the deployment settings and a
    // single-instance port of its own.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), xvfb().display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("HOME"), _home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtime);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(_home.path()).filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), QDir(_home.path()).filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _sessionBus);
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        env.insert(QStringLiteral("CALVORO_APPLICATION_TOKEN"), kAppToken);
        env.insert(QStringLiteral("CALVORO_CREDENTIAL_KEY"), QStringLiteral("BenchKey0123456789abcde="));
        env.insert(QStringLiteral("CALVORO_PROVISIONING_URL"), _provisioning.baseUrl());
        env.insert(QStringLiteral("CALVORO_WEBSITE_URL"), QStringLiteral("https://www.calvoro.test"));
        env.insert(QStringLiteral("CALVORO_HOST_MAP"),
                   _exchange.hostMapEntry() + QLatin1Char(',') + _provisioning.hostMapEntry());
        env.insert(QStringLiteral("CALVORO_TEST_CA"), _caFile);
        env.insert(QStringLiteral("CALVORO_INSTANCE_PORT"), QString::number(pickFreeTcpPort()));
        return env;
    }

    // The program's REGISTER lines at Kamailio so far.
    QStringList registrations() const {
        return registrationsSeen(_kamailio, _kamailio.accounts().at(0).user);
    }

    XvfbFixture& xvfb() { return _sharedXvfb ? *_sharedXvfb : _xvfb; }
    const XvfbFixture& xvfb() const { return _sharedXvfb ? *_sharedXvfb : _xvfb; }
    ExchangeDouble& exchange() { return _exchange; }
    KamailioFixture& kamailio() { return _kamailio; }
    const QString& error() const { return _error; }

private:
    bool _fail(const QString& error) {
        _error = error;
        return false;
    }

    inline static const QString kAppToken = QStringLiteral("BenchTok0123456789abcdefABCDEF01");
    XvfbFixture* _sharedXvfb = nullptr;
    QString _sessionBus;
    XvfbFixture _xvfb;
    // Only where the caller gave none.
    std::unique_ptr<DbusSessionFixture> _bus;
    std::unique_ptr<KeyringFixture> _keyring;
    PulseFixture _pulse;
    TestPki _pki;
    KamailioFixture _kamailio;
    ExchangeDouble _exchange{ExchangeDouble::Role::Exchange, _pki, QStringLiteral("pbx.test")};
    ExchangeDouble _provisioning{ExchangeDouble::Role::Provisioning, _pki, QStringLiteral("prov.test")};
    QTemporaryDir _home;
    QString _caFile;
    QString _runtime;
    QtTimerService _timers;
    KeychainStore _keychain;
    SecureStorageManager _storage{_keychain, _timers};
    QString _error;
};

} // namespace calvoro::testing
