#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace calvoro::testing {

// A service a test runs in the foreground (Kamailio, sipp): started with a fixed
// argument list (no shell), its output in a log file, stopped by its pid. The process
// is told to end with SIGTERM when the test program dies, so a crashed test leaves
// no service behind.
class ServiceProcess {
public:
    ServiceProcess() = default;
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Before start(): bytes the process reads on its standard input, which is closed
    // after them (a password on stdin). Without it the input is empty.
    void setStandardInput(const QByteArray& input) { _input = input; }
    // Before start(): the process's environment instead of the test program's.
    void setEnvironment(const QProcessEnvironment& environment) { _environment = environment; }

    // Starts `program` with `arguments` in `workingDirectory`; stdout and stderr go
    // to `logPath` (appended, so a restart keeps the earlier run's lines).
    bool start(const QString& program, const QStringList& arguments, const QString& workingDirectory,
               const QString& logPath);
    // SIGTERM to the pid, then SIGKILL when it has not ended after `graceMs`; waits
    // until it is gone. True when it ended (or was not running).
    bool stop(int graceMs = 10000);
    // Waits (running the event loop) for the process to end by itself.
    bool waitForExit(int timeoutMs);

    bool isRunning() const;
    qint64 pid() const { return _pid; }
    // Valid once the process ended.
    int exitCode() const;
    bool crashed() const;
    QString errorString() const;
    // The log so far.
    QString log() const;
    // The last `lines` lines of the log, for a failure message.
    QString logTail(int lines = 40) const;

private:
    std::unique_ptr<QProcess> _process;
    QString _logPath;
    QByteArray _input;
    std::optional<QProcessEnvironment> _environment;
    qint64 _pid = 0;
};

} // namespace calvoro::testing
