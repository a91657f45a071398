/*
 * Runs gnome-keyring-daemon as a child process and lets a test query it with secret-tool. A start
 * makes a private folder once, refuses a bus whose secrets name is already taken, launches the
 * daemon and waits for that name to appear; a stop ends the daemon and waits for the name to go.
 * The folder and the bus address outlive a stop, so a later start meets the same keyring files,
 * and secretTool builds its environment from the same two values.
 */
#include "support/keyring_fixture.h"

#include "base/random.h"
#include "support/wait_until.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

namespace calvoro::testing {

namespace {

// Asks the session bus of the test process itself, so the address given to start must name that
// same bus, or the wait there cannot see the daemon. Without a bus connection interface() is null
// and the answer is "no owner".
bool secretsHaveAnOwner() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
}

} // namespace

KeyringFixture::~KeyringFixture() {
    stop();
}

bool KeyringFixture::start(const QString& busAddress) {
    _error.clear();
    // A daemon already running is kept and busAddress goes unread: to serve another bus, stop
    // first.
    if (isRunning()) return true;
    _busAddress = busAddress;
    if (!_dir) {
        _dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/calvoro-keyring-XXXXXX"));
        if (!_dir->isValid()) {
            _error = QStringLiteral("no temporary folder: ") + _dir->errorString();
            return false;
        }
        const QDir root(_dir->path());
        for (const char* sub : {"home", "runtime"}) {
            // The mode is set explicitly because mkpath leaves it to the umask, while the XDG
            // rules want a runtime folder open to its owner only (0700).
            if (!root.mkpath(QLatin1String(sub)) ||
                !QFile::setPermissions(root.filePath(QLatin1String(sub)),
                                       QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
                _error = QStringLiteral("cannot make ") + root.filePath(QLatin1String(sub));
                return false;
            }
        }
    }
    // This has to precede the launch: readiness is judged below by the name having an owner, so a
    // foreign keyring would pass for this one.
    if (secretsHaveAnOwner()) {
        _error = QStringLiteral("another keyring already serves this bus");
        return false;
    }
    const QDir root(_dir->path());
    // env sets the daemon's environment without a shell; the daemon then runs under its pid.
    const QStringList arguments{QStringLiteral("-u"),
                                QStringLiteral("DISPLAY"),
                                QStringLiteral("HOME=") + root.filePath(QStringLiteral("home")),
                                QStringLiteral("XDG_RUNTIME_DIR=") + root.filePath(QStringLiteral("runtime")),
                                QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + busAddress,
                                QStringLiteral("gnome-keyring-daemon"),
                                QStringLiteral("--foreground"),
                                QStringLiteral("--unlock"),
                                QStringLiteral("--components=secrets")};
    // The password stays the same across restarts of the one fixture: the keyring on
    // disk opens again with it.
    static const QByteArray password = createRandomToken(24).toLatin1();
    // Handed over before the start, as --unlock reads it from standard input. Being a function
    // static, it is drawn once per process and shared by its fixtures.
    _process.setStandardInput(password);
    if (!_process.start(QStringLiteral("env"), arguments, _dir->path(),
                        root.filePath(QStringLiteral("keyring.log")))) {
        _error = QStringLiteral("gnome-keyring-daemon did not start: ") + _process.errorString();
        return false;
    }
    // A daemon that dies ends the wait at once instead of using up the 15 seconds; the second
    // isRunning() then tells that case from a real start.
    const bool ready = waitUntil([&] { return !_process.isRunning() || secretsHaveAnOwner(); }, 15000);
    if (!ready || !_process.isRunning()) {
        _error = QStringLiteral("the keyring did not come up:\n") + _process.logTail(20);
        _process.stop();
        return false;
    }
    return true;
}

bool KeyringFixture::stop() {
    if (!_process.stop()) return false;
    // Gone from the bus too, so the next start does not meet the old owner.
    return waitUntil([] { return !secretsHaveAnOwner(); }, 10000);
}

std::optional<QByteArray> KeyringFixture::secretTool(const QStringList& arguments) {
    if (!_dir) {
        _error = QStringLiteral("the keyring was not started");
        return std::nullopt;
    }
    const QDir root(_dir->path());
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _busAddress);
    environment.remove(QStringLiteral("DISPLAY"));
    process.setProcessEnvironment(environment);
    // A search prints the attributes on its error output, the rest on its standard one.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("secret-tool"), arguments);
    // Exit codes 0 and 1 both pass. A success leaves _error as it was, so callers judge by the
    // returned optional.
    if (!process.waitForFinished(15000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() > 1) {
        _error =
            QStringLiteral("secret-tool failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
        process.kill();
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

} // namespace calvoro::testing
