/*
 * Runs sipp as a child process and turns its message trace back into SIP messages. A start checks
 * the scenario, makes a new temporary folder and then tries fresh ports until sipp stays up or
 * fails for a reason other than a port clash. The remote port decides the role: zero makes sipp
 * listen, any other value makes it call out. The setters only store values that become
 * command-line arguments, so they must come before the start. The trace and error readers work
 * from files in that folder, also after sipp has ended.
 */
#include "support/sipp_fixture.h"

#include "support/free_port.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace calvoro::testing {

SippFixture::SippFixture(QString scenario, int timeoutSeconds)
    : _scenario(std::move(scenario)), _timeoutSeconds(timeoutSeconds) {}

// Stops sipp before the members go, so the temporary folder is still there while the process ends.
SippFixture::~SippFixture() {
    _process.stop();
}

void SippFixture::setRemote(const QString& host, quint16 port) {
    _remoteHost = host;
    _remotePort = port;
}

void SippFixture::setAuthentication(const QString& user, const QString& password) {
    _authUser = user;
    _authPassword = password;
}

// A name set twice keeps its place and takes the later value, so sipp gets one -key per name.
void SippFixture::setKey(const QString& name, const QString& value) {
    for (auto& key : _keys) {
        if (key.first == name) {
            key.second = value;
            return;
        }
    }
    _keys.append({name, value});
}

bool SippFixture::start() {
    _error.clear();
    // A second call while sipp runs changes nothing: the ports, the folder and the trace stay as
    // they are.
    if (_process.isRunning()) return true;
    const QString scenarioPath = QStringLiteral(CALVORO_FIXTURES_DIR "/sipp/") + _scenario;
    if (!QFileInfo::exists(scenarioPath)) {
        _error = QStringLiteral("no scenario ") + scenarioPath;
        return false;
    }
    // Replacing the folder deletes the former run's, so messages() and diagnostics() never mix two
    // runs.
    _dir = std::make_unique<QTemporaryDir>();
    if (!_dir->isValid()) {
        _error = QStringLiteral("no temporary folder: ") + _dir->errorString();
        return false;
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        bool portTaken = false;
        if (startOnce(&portTaken)) return true;
        // Only a port clash earns another of the five attempts, since each one picks new ports.
        // Other failures would recur, and the error they set stays for the caller.
        if (!portTaken) return false;
    }
    return false;
}

bool SippFixture::startOnce(bool* portTaken) {
    *portTaken = false;
    // As a client sipp takes any free port of its own.
    _port = isClient() ? 0 : pickFreeTcpPort();
    // sipp binds its media port and the one two above it.
    const quint16 mediaPort = pickFreeUdpPort(4);
    const quint16 controlPort = pickFreeUdpPort(1);
    // Zero means that no port was found, except for a client's own port, where it is the normal
    // value.
    if ((!isClient() && _port == 0) || mediaPort == 0 || controlPort == 0) {
        _error = QStringLiteral("no free ports");
        return false;
    }
    const QString scenarioPath = QStringLiteral(CALVORO_FIXTURES_DIR "/sipp/") + _scenario;
    // The message file gets a fixed name because messages() reads it back by that name. With
    // -timeout_error a run cut off by the global timeout ends as a failure.
    QStringList args = {QStringLiteral("-sf"),
                        scenarioPath,
                        QStringLiteral("-t"),
                        QStringLiteral("t1"),
                        QStringLiteral("-i"),
                        QStringLiteral("127.0.0.1"),
                        QStringLiteral("-mi"),
                        QStringLiteral("127.0.0.1"),
                        QStringLiteral("-mp"),
                        QString::number(mediaPort),
                        QStringLiteral("-cp"),
                        QString::number(controlPort),
                        QStringLiteral("-m"),
                        QString::number(_calls),
                        QStringLiteral("-timeout"),
                        QString::number(_timeoutSeconds),
                        QStringLiteral("-timeout_error"),
                        QStringLiteral("-nostdin"),
                        QStringLiteral("-trace_err"),
                        QStringLiteral("-trace_msg"),
                        QStringLiteral("-message_file"),
                        QDir(_dir->path()).filePath(QStringLiteral("messages.log"))};
    if (isClient()) {
        args << _remoteHost + QLatin1Char(':') + QString::number(_remotePort);
    } else {
        args << QStringLiteral("-p") << QString::number(_port);
    }
    if (!_authUser.isEmpty()) args << QStringLiteral("-au") << _authUser;
    if (!_authPassword.isEmpty()) args << QStringLiteral("-ap") << _authPassword;
    for (const auto& key : _keys)
        args << QStringLiteral("-key") << key.first << key.second;
    // The initial -1 leaves sipp's own default in force, while 0 is passed on as a real value.
    if (_defaultPauseMs >= 0) args << QStringLiteral("-d") << QString::number(_defaultPauseMs);

    const QString logPath = QDir(_dir->path()).filePath(QStringLiteral("sipp.log"));
    // Output before this offset belongs to earlier runs; without it, a clash in one attempt could
    // be read as a clash in the next.
    const qsizetype logBefore = _process.log().size();
    if (!_process.start(QStringLiteral("sipp"), args, _dir->path(), logPath)) {
        _error = QStringLiteral("sipp did not start: ") + _process.errorString();
        return false;
    }
    const auto portClash = [&] {
        const QString out = _process.log().mid(logBefore);
        return out.contains(QLatin1String("already in use")) || out.contains(QLatin1String("bind"));
    };
    if (isClient()) {
        // A client needs no readiness; only a clash over its media or control port,
        // which ends it at once, is worth another try.
        waitUntil([&] { return !_process.isRunning(); }, 300);
        // A client that ended within the 300 ms without a clash still counts as started, as a
        // short scenario may already be over; its exit code tells the result.
        if (_process.isRunning() || !portClash()) return true;
    } else {
        // Readiness without a probe connection (sipp would take it for a caller).
        const bool listening =
            waitUntil([&] { return !_process.isRunning() || isTcpPortListening(_port); }, 15000);
        // The wait also ends when sipp exits, so the process is checked again before the start
        // counts as good.
        if (listening && _process.isRunning()) return true;
    }
    _process.stop();
    if (portClash()) {
        *portTaken = true;
        _error = QStringLiteral("a port was taken");
    } else {
        _error = QStringLiteral("sipp did not come up:\n") + diagnostics();
    }
    return false;
}

QStringList SippFixture::receivedStartLines() const {
    QStringList out;
    for (const Message& message : messages()) {
        if (!message.received) continue;
        const QString line = message.startLine();
        // "INVITE sip:a@b SIP/2.0" is cut to "INVITE", while a response such as "SIP/2.0 200 OK"
        // stays whole.
        out << (line.startsWith(QLatin1String("SIP/2.0")) ? line : line.section(QLatin1Char(' '), 0, 0));
    }
    return out;
}

QList<SippFixture::Message> SippFixture::messages() const {
    QList<Message> out;
    // Before the first start there is no folder, and the result is an empty list, as it is when
    // the trace cannot be opened.
    if (!_dir) return out;
    QFile f(QDir(_dir->path()).filePath(QStringLiteral("messages.log")));
    if (!f.open(QIODevice::ReadOnly)) return out;
    const QByteArray log = f.readAll();
    // Each entry: a line of dashes and a time, then "TCP message received [N] bytes :"
    // or "TCP message sent (N bytes):", a blank line and exactly N bytes of message.
    static const QRegularExpression entry(
        QStringLiteral("^\\w+ message (?:received \\[(\\d+)\\] bytes :|sent \\((\\d+) bytes\\):)\n\n"),
        QRegularExpression::MultilineOption);
    const QString text = QString::fromLatin1(log); // one character per byte, so offsets are byte counts
    qsizetype at = 0;
    for (;;) {
        const QRegularExpressionMatch m = entry.match(text, at);
        if (!m.hasMatch()) break;
        Message message;
        // Only one branch of the pattern matches, so a filled first group marks a received message
        // and the second group then holds nothing.
        message.received = m.capturedLength(1) > 0;
        const int length = (message.received ? m.captured(1) : m.captured(2)).toInt();
        // The cut is made in the raw bytes and decoded afterwards, so characters of several bytes
        // do not upset the count. With an entry ending at offset 100 and a length of 400, the next
        // search starts at 500.
        message.text = QString::fromUtf8(log.mid(m.capturedEnd(), length));
        out.append(message);
        // past the message, so that nothing inside a body is taken for an entry
        at = m.capturedEnd() + length;
    }
    return out;
}

QString SippFixture::diagnostics() const {
    QString out = _process.logTail(40);
    if (_dir) {
        const QDir dir(_dir->path());
        // sipp is given no name for its error log, so the file is found by its suffix; only its
        // last 8000 bytes are added.
        for (const QString& name : dir.entryList({QStringLiteral("*_errors.log")}, QDir::Files)) {
            QFile f(dir.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                out += QStringLiteral("\n--- ") + name + QStringLiteral("\n") +
                       QString::fromLocal8Bit(f.readAll().right(8000));
        }
    }
    return out;
}

} // namespace calvoro::testing
