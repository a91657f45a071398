/*
 * Runs a private dbus-daemon for the whole test program and ties it to GoogleTest's global set-up
 * and tear-down. start() writes a configuration into a temporary folder, launches the daemon on it
 * and polls the daemon's log until the address appears. The environment then exports that address
 * and, when asked, starts the keyring on it, so the bus has to be up first. Bus and keyring are
 * function-local statics that the environment and the tests share.
 */
#include "support/dbus_session_fixture.h"

#include "support/keyring_fixture.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace calvoro::testing {

namespace {

// A session bus that anyone of this user may use, and that activates nothing: no
// <servicedir>, no <standard_session_servicedirs/>.
const char* const kConfiguration =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

class SessionBusEnvironment final : public ::testing::Environment {
public:
    explicit SessionBusEnvironment(bool withKeyring) : _withKeyring(withKeyring) {}
    void SetUp() override {
        DbusSessionFixture& bus = programSessionBus();
        // A failed ASSERT returns from SetUp at once, so neither the exported address nor the
        // keyring is touched when the bus is missing.
        ASSERT_TRUE(bus.start()) << bus.error().toStdString();
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        qunsetenv("DISPLAY");
        if (_withKeyring) {
            KeyringFixture& keyring = programKeyring();
            ASSERT_TRUE(keyring.start(bus.address())) << keyring.error().toStdString();
        }
    }
    void TearDown() override {
        // The keyring is a client of the bus, so it stops first.
        if (_withKeyring) programKeyring().stop();
        programSessionBus().stop();
    }

private:
    bool _withKeyring;
};

} // namespace

DbusSessionFixture::~DbusSessionFixture() {
    stop();
}

bool DbusSessionFixture::start() {
    _error.clear();
    // A second call keeps the running daemon and its address.
    if (isRunning()) return true;
    _dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/calvoro-dbus-XXXXXX"));
    if (!_dir->isValid()) {
        _error = QStringLiteral("no temporary folder: ") + _dir->errorString();
        return false;
    }
    const QDir root(_dir->path());
    const QString configPath = root.filePath(QStringLiteral("session.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly) ||
        config.write(QString::fromUtf8(kConfiguration).arg(root.filePath(QStringLiteral("bus"))).toUtf8()) <
            0) {
        _error = QStringLiteral("cannot write ") + configPath;
        return false;
    }
    // Closing flushes the configuration before the daemon reads it.
    config.close();
    const QString logPath = root.filePath(QStringLiteral("dbus.log"));
    if (!_process.start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                         QStringLiteral("--config-file=") + configPath},
                        _dir->path(), logPath)) {
        _error = QStringLiteral("dbus-daemon did not start: ") + _process.errorString();
        return false;
    }
    // The address is the first line the daemon prints.
    const bool printed = waitUntil(
        [&] {
            // A dead daemon ends the wait early instead of using up the 10 s; the check after the
            // wait tells this case from success.
            if (!_process.isRunning()) return true;
            const QString first = _process.log().section(QLatin1Char('\n'), 0, 0).trimmed();
            if (!first.startsWith(QLatin1String("unix:"))) return false;
            _address = first;
            return true;
        },
        10000);
    if (!printed || !_process.isRunning() || _address.isEmpty()) {
        _error = QStringLiteral("dbus-daemon printed no address:\n") + _process.logTail(20);
        _process.stop();
        return false;
    }
    return true;
}

bool DbusSessionFixture::stop() {
    return _process.stop();
}

DbusSessionFixture& programSessionBus() {
    // Built on first use and destroyed at program exit, where the destructor calls stop() again.
    static DbusSessionFixture bus;
    return bus;
}

KeyringFixture& programKeyring() {
    static KeyringFixture keyring;
    return keyring;
}

// GoogleTest takes ownership of the environment and deletes it, hence the bare new.
void addSessionBusEnvironment(bool withKeyring) {
    ::testing::AddGlobalTestEnvironment(new SessionBusEnvironment(withKeyring));
}

} // namespace calvoro::testing
