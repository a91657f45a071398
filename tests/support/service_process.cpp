/*
 * Runs one external program through QProcess and ends it by signalling its pid. `start` wires up
 * input, log file and parent-death signal before launching; `stop` and `waitForExit` then wait for
 * the end, the first blocking and the second running the event loop. The log is read back from
 * disk at each request, so it can be looked at while the process runs.
 */
#include "support/service_process.h"

#include "support/wait_until.h"

#include <QFile>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace calvoro::testing {

ServiceProcess::~ServiceProcess() {
    stop(5000);
}

bool ServiceProcess::start(const QString& program, const QStringList& arguments,
                           const QString& workingDirectory, const QString& logPath) {
    if (isRunning()) return false;
    _logPath = logPath;
    _process = std::make_unique<QProcess>();
    _process->setProgram(program);
    if (_environment) _process->setProcessEnvironment(*_environment);
    _process->setArguments(arguments);
    _process->setWorkingDirectory(workingDirectory);
    // A null `_input` means none was set and gives the null device. An empty but non-null one
    // still opens a pipe, which is closed unwritten below.
    if (_input.isNull()) _process->setStandardInputFile(QProcess::nullDevice());
    _process->setStandardOutputFile(logPath, QIODevice::Append);
    _process->setStandardErrorFile(logPath, QIODevice::Append);
    _process->setChildProcessModifier([] {
        // In the child, before exec: end with the test program.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    _process->start();
    if (!_process->waitForStarted(10000)) return false;
    _pid = _process->processId();
    if (!_input.isNull()) {
        _process->write(_input);
        _process->closeWriteChannel();
    }
    return true;
}

bool ServiceProcess::isRunning() const {
    return _process && _process->state() != QProcess::NotRunning;
}

bool ServiceProcess::stop(int graceMs) {
    // Also keeps the pid of a finished run, which may belong to another process by now, from being
    // signalled.
    if (!isRunning()) return true;
    ::kill(pid_t(_pid), SIGTERM);
    if (!_process->waitForFinished(graceMs)) {
        ::kill(pid_t(_pid), SIGKILL);
        // SIGKILL gets 5 more seconds, so the default grace of 10000 ms can block for about 15
        // seconds in all.
        _process->waitForFinished(5000);
    }
    return !isRunning();
}

bool ServiceProcess::waitForExit(int timeoutMs) {
    if (!_process) return true;
    return waitUntil([this] { return !isRunning(); }, timeoutMs);
}

int ServiceProcess::exitCode() const {
    return _process ? _process->exitCode() : -1;
}

bool ServiceProcess::crashed() const {
    return _process && _process->exitStatus() == QProcess::CrashExit;
}

QString ServiceProcess::errorString() const {
    return _process ? _process->errorString() : QString();
}

QString ServiceProcess::log() const {
    if (_logPath.isEmpty()) return {};
    QFile f(_logPath);
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}

QString ServiceProcess::logTail(int lines) const {
    QStringList all = log().split(QLatin1Char('\n'));
    // With "a\nb\nc" and `lines` 2, three pieces are cut from index 1, giving "b\nc"; a shorter
    // log comes back whole.
    if (all.size() > lines) all = all.mid(all.size() - lines);
    return all.join(QLatin1Char('\n'));
}

} // namespace calvoro::testing
