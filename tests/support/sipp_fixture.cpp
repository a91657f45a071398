#include "support/sipp_fixture.h"

#include "support/free_port.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace calvoro::testing {

SippFixture::SippFixture(QString scenario, int timeoutSeconds)
    : _scenario(std::move(scenario)), _timeoutSeconds(timeoutSeconds) {}

SippFixture::~SippFixture() {
    _process.stop();
}

bool SippFixture::start() {
    _error.clear();
    if (_process.isRunning()) return true;
    const QString scenarioPath = QStringLiteral(CALVORO_FIXTURES_DIR "/sipp/") + _scenario;
    if (!QFileInfo::exists(scenarioPath)) {
        _error = QStringLiteral("no scenario ") + scenarioPath;
        return false;
    }
    _dir = std::make_unique<QTemporaryDir>();
    if (!_dir->isValid()) {
        _error = QStringLiteral("no temporary folder: ") + _dir->errorString();
        return false;
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        bool portTaken = false;
        if (startOnce(&portTaken)) return true;
        if (!portTaken) return false;
    }
    return false;
}

bool SippFixture::startOnce(bool* portTaken) {
    *portTaken = false;
    _port = pickFreeTcpPort();
    // sipp binds its media port and the one two above it.
    const quint16 mediaPort = pickFreeUdpPort(4);
    const quint16 controlPort = pickFreeUdpPort(1);
    if (_port == 0 || mediaPort == 0 || controlPort == 0) {
        _error = QStringLiteral("no free ports");
        return false;
    }
    const QString scenarioPath = QStringLiteral(CALVORO_FIXTURES_DIR "/sipp/") + _scenario;
    const QStringList args = {QStringLiteral("-sf"), scenarioPath,
                              QStringLiteral("-t"), QStringLiteral("t1"),
                              QStringLiteral("-i"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("-p"), QString::number(_port),
                              QStringLiteral("-mi"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("-mp"), QString::number(mediaPort),
                              QStringLiteral("-cp"), QString::number(controlPort),
                              QStringLiteral("-m"), QStringLiteral("1"),
                              QStringLiteral("-timeout"), QString::number(_timeoutSeconds),
                              QStringLiteral("-timeout_error"),
                              QStringLiteral("-nostdin"),
                              QStringLiteral("-trace_err")};
    const QString logPath = QDir(_dir->path()).filePath(QStringLiteral("sipp.log"));
    const qsizetype logBefore = _process.log().size();
    if (!_process.start(QStringLiteral("sipp"), args, _dir->path(), logPath)) {
        _error = QStringLiteral("sipp did not start: ") + _process.errorString();
        return false;
    }
    // Readiness without a probe connection (sipp would take it for a caller).
    const bool listening = waitUntil([&] { return !_process.isRunning() || isTcpPortListening(_port); }, 15000);
    if (listening && _process.isRunning()) return true;
    _process.stop();
    const QString out = _process.log().mid(logBefore);
    if (out.contains(QLatin1String("already in use")) || out.contains(QLatin1String("bind"))) {
        *portTaken = true;
        _error = QStringLiteral("a port was taken");
    } else {
        _error = QStringLiteral("sipp did not come up:\n") + diagnostics();
    }
    return false;
}

QString SippFixture::diagnostics() const {
    QString out = _process.logTail(40);
    if (_dir) {
        const QDir dir(_dir->path());
        for (const QString& name : dir.entryList({QStringLiteral("*_errors.log")}, QDir::Files)) {
            QFile f(dir.filePath(name));
            if (f.open(QIODevice::ReadOnly)) out += QStringLiteral("\n--- ") + name + QStringLiteral("\n") +
                                                   QString::fromLocal8Bit(f.readAll().right(8000));
        }
    }
    return out;
}

} // namespace calvoro::testing
