#pragma once

#include "support/service_process.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace calvoro::testing {

// sipp as the far end of a test over TCP: a UAS on 127.0.0.1 that plays one scenario
// file of tests/fixtures/sipp/ for one call and ends (exit code 0 when the call went
// as the scenario says). Its SIP, media and control ports are picked free; it runs
// in a temporary folder of its own (its error log lands there), in the foreground,
// and is stopped by its pid. A global timeout ends it if the test never calls.
class SippFixture {
public:
    // `scenario`: a file name under tests/fixtures/sipp/.
    explicit SippFixture(QString scenario, int timeoutSeconds = 60);
    ~SippFixture();
    SippFixture(const SippFixture&) = delete;
    SippFixture& operator=(const SippFixture&) = delete;

    // Starts sipp and waits until it listens. False, with error() set, when it did not.
    bool start();
    bool stop() { return _process.stop(); }
    // Waits (running the event loop) until sipp ended by itself.
    bool waitForExit(int timeoutMs = 15000) { return _process.waitForExit(timeoutMs); }
    bool isRunning() const { return _process.isRunning(); }
    int exitCode() const { return _process.exitCode(); }

    quint16 port() const { return _port; }
    const QString& error() const { return _error; }
    // sipp's own output and its error log (unexpected messages), for a failure message.
    QString diagnostics() const;

private:
    bool startOnce(bool* portTaken);

    QString _scenario;
    int _timeoutSeconds;
    std::unique_ptr<QTemporaryDir> _dir;
    ServiceProcess _process;
    quint16 _port = 0;
    QString _error;
};

} // namespace calvoro::testing
