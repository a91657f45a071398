#pragma once

#include "support/service_process.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace calvoro::testing {

// A private D-Bus session bus: `dbus-daemon --nofork --print-address` in a temporary
// folder, with a configuration that lists no service directories, so nothing is
// started behind the test's back (no keyring, no notification server: what a test
// needs it starts itself). Stopped by its pid.
//
// QtDBus and libsecret connect to the session bus once per process, so the bus is
// program-wide: DbusSessionEnvironment starts it before any test runs and points
// DBUS_SESSION_BUS_ADDRESS at it.
class DbusSessionFixture {
public:
    DbusSessionFixture() = default;
    ~DbusSessionFixture();
    DbusSessionFixture(const DbusSessionFixture&) = delete;
    DbusSessionFixture& operator=(const DbusSessionFixture&) = delete;

    // Starts the daemon and waits for its address. False, with error() set, on failure.
    bool start();
    bool stop();
    bool isRunning() const { return _process.isRunning(); }

    // "unix:path=...,guid=..." as the daemon printed it.
    const QString& address() const { return _address; }
    const QString& error() const { return _error; }
    QString logTail(int lines = 40) const { return _process.logTail(lines); }

private:
    std::unique_ptr<QTemporaryDir> _dir;
    ServiceProcess _process;
    QString _address;
    QString _error;
};

class KeyringFixture;

// The program's bus, as a GoogleTest environment: add it before the tests run (from a
// namespace-scope initialiser of the test file). It sets DBUS_SESSION_BUS_ADDRESS and
// unsets DISPLAY, so no D-Bus client of the test finds another bus. With
// `withKeyring`, a keyring is started on it for the whole program too: libsecret keeps
// its connection to the first keyring it met, so a program's tests share one.
DbusSessionFixture& programSessionBus();
KeyringFixture& programKeyring();
void addSessionBusEnvironment(bool withKeyring);

} // namespace calvoro::testing
