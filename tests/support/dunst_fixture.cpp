/*
 * Runs a real dunst on a chosen display and bus, and drives it through dunstctl. Both public start
 * methods settle the bus address and the menu script, then hand over to _start(), which writes the
 * files, launches dunst and polls it until it answers. The menu script saves the lines dunst
 * offers it in menu.txt, where menuOffered() reads them back. grabScreen() stands apart and needs
 * just a display.
 */
#include "support/dunst_fixture.h"

#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

namespace calvoro::testing {

namespace {

// A small window in the top right corner, in a font every machine of ours has; no
// icons, so nothing is looked up outside the test.
const char* const kDunstrc = R"([global]
    font = DejaVu Sans 11
    width = 420
    origin = top-right
    offset = 10x10
    markup = full
    format = "<b>%s</b>\n%b"
    icon_position = off
    show_indicators = no
    dmenu = %1
    mouse_left_click = context
    mouse_right_click = close_current
)";

// The stand-in for dmenu: keeps what it was offered, answers with the chosen line.
const char* const kMenu = R"(#!/bin/sh
tee "%1" | grep -m1 -e '%2'
)";

// A short write counts as failure. Empty `permissions` leave the file's mode as it was created.
bool writeFile(const QString& path, const QByteArray& content, QFile::Permissions permissions = {}) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) return false;
    file.close();
    return !permissions || file.setPermissions(permissions);
}

} // namespace

DunstFixture::~DunstFixture() {
    stop();
}

// The script is filled in twice: the pattern replaces %2 here, and _start() puts the path of
// menu.txt in place of %1. With the pick ",accept\]$" the last command becomes grep -m1 -e
// ',accept\]$'.
bool DunstFixture::start(const QString& display, const QString& menuPick) {
    _error.clear();
    if (isRunning()) return true;
    if (!_bus.start()) {
        _error = _bus.error();
        return false;
    }
    _busAddress = _bus.address();
    return _start(display, QByteArray(kMenu).replace("%2", menuPick.toUtf8()));
}

bool DunstFixture::startOn(const QString& display, const QString& busAddress, const QByteArray& menuProgram) {
    _error.clear();
    if (isRunning()) return true;
    _busAddress = busAddress;
    return _start(display, menuProgram);
}

bool DunstFixture::_start(const QString& display, const QByteArray& menuProgram) {
    // Kept because dunstctl() has to name the same display and bus as the running dunst.
    _display = display;
    _dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/calvoro-dunst-XXXXXX"));
    if (!_dir->isValid()) {
        _error = QStringLiteral("no temporary folder");
        return false;
    }
    const QDir root(_dir->path());
    const QString menu = root.filePath(QStringLiteral("menu.sh"));
    const QString config = root.filePath(QStringLiteral("dunstrc"));
    // The owner's execute bit is needed because dunst runs the script as its dmenu program. In the
    // dunstrc, %1 is the path of that script.
    if (!writeFile(menu,
                   QByteArray(menuProgram).replace("%1", root.filePath(QStringLiteral("menu.txt")).toUtf8()),
                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
        !writeFile(config, QString::fromUtf8(kDunstrc).arg(menu).toUtf8())) {
        _error = QStringLiteral("cannot write dunst's files");
        return false;
    }
    // env gives dunst its display and bus without a shell; dunst runs under its pid.
    const QStringList arguments{QStringLiteral("DISPLAY=") + display,
                                QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + _busAddress,
                                QStringLiteral("HOME=") + _dir->path(),
                                QStringLiteral("XDG_CONFIG_HOME=") + root.filePath(QStringLiteral("config")),
                                QStringLiteral("dunst"),
                                QStringLiteral("-config"),
                                config};
    // HOME and XDG_CONFIG_HOME lead into the temporary folder, which keeps the user's own dunst
    // settings out of the test.
    if (!_process.start(QStringLiteral("env"), arguments, _dir->path(),
                        root.filePath(QStringLiteral("dunst.log")))) {
        _error = QStringLiteral("dunst did not start: ") + _process.errorString();
        return false;
    }
    // Ready once it answers on the bus.
    const bool ready = waitUntil(
        [&] {
            // A dunst that exited ends the wait at once; the check below then reports it with its
            // log.
            if (!_process.isRunning()) return true;
            const auto count = dunstctl({QStringLiteral("count")});
            return count.has_value();
        },
        15000);
    if (!ready || !_process.isRunning()) {
        _error = QStringLiteral("dunst is not serving:\n") + _process.logTail(20);
        stop();
        return false;
    }
    // Polls made before dunst was ready have left their failures in _error.
    _error.clear();
    return true;
}

// dunst goes before the bus it is connected to. The result speaks for dunst alone.
bool DunstFixture::stop() {
    const bool stopped = _process.stop();
    _bus.stop();
    return stopped;
}

// The program's environment is passed on with the bus and display replaced, so the command reaches
// this dunst and not one on the desktop. Merged channels put error output into the returned text
// and into error().
std::optional<QByteArray> DunstFixture::dunstctl(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _busAddress);
    environment.insert(QStringLiteral("DISPLAY"), _display);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("dunstctl"), arguments);
    // dunstctl's context waits for the menu program, which answers at once.
    if (!process.waitForFinished(15000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        _error = QStringLiteral("dunstctl %1 failed: %2")
                     .arg(arguments.join(u' '), QString::fromUtf8(process.readAll()));
        // After a timeout the tool is still running; it is killed and waited for, so that no
        // QProcess is destroyed with a live child.
        if (process.state() != QProcess::NotRunning) process.kill(), process.waitForFinished();
        return std::nullopt;
    }
    return process.readAll();
}

// Needs an earlier start, since the path comes from _dir. Empty until the menu script has run.
QString DunstFixture::menuOffered() const {
    QFile file(QDir(_dir->path()).filePath(QStringLiteral("menu.txt")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// num-buffers=1 ends the pipeline after one frame, so the tool exits by itself, and
// use-damage=false asks for whole frames rather than changed regions.
bool grabScreen(const QString& display, const QString& path, QString* error) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("gst-launch-1.0"),
                  {QStringLiteral("-q"), QStringLiteral("ximagesrc"), QStringLiteral("num-buffers=1"),
                   QStringLiteral("use-damage=false"), QStringLiteral("!"), QStringLiteral("videoconvert"),
                   QStringLiteral("!"), QStringLiteral("pngenc"), QStringLiteral("!"),
                   QStringLiteral("filesink"), QStringLiteral("location=") + path});
    const bool finished = process.waitForFinished(30000);
    // The file must exist as well, since an exit code of 0 alone does not prove that a picture was
    // written.
    if (!finished || process.exitCode() != 0 || !QFile::exists(path)) {
        if (error) *error = QString::fromUtf8(process.readAll());
        if (process.state() != QProcess::NotRunning) process.kill(), process.waitForFinished();
        return false;
    }
    return true;
}

} // namespace calvoro::testing
