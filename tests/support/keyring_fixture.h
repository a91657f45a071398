#pragma once

#include "support/service_process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace calvoro::testing {

// A gnome-keyring of the test's own on the program's session bus:
// `gnome-keyring-daemon --foreground --unlock --components=secrets`, its HOME and
// XDG_RUNTIME_DIR in a temporary folder, a password the fixture draws and gives on
// its standard input (which makes and unlocks the login keyring). Ready once
// org.freedesktop.secrets has an owner on the bus. Stopped by its pid.
class KeyringFixture {
public:
    KeyringFixture() = default;
    ~KeyringFixture();
    KeyringFixture(const KeyringFixture&) = delete;
    KeyringFixture& operator=(const KeyringFixture&) = delete;

    // `busAddress`: the session bus to serve (the program's).
    bool start(const QString& busAddress);
    bool stop();
    bool isRunning() const { return _process.isRunning(); }
    const QString& error() const { return _error; }
    QString logTail(int lines = 40) const { return _process.logTail(lines); }

    // Runs `secret-tool` against this keyring (never through a shell); its output, both
    // channels (a search prints the attributes on its error output), or none (error() set) when it could not
    // run. Exit code 1 of a search that found nothing is an empty answer.
    std::optional<QByteArray> secretTool(const QStringList& arguments);

private:
    std::unique_ptr<QTemporaryDir> _dir;
    ServiceProcess _process;
    QString _busAddress;
    QString _error;
};

} // namespace calvoro::testing
