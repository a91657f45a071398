#pragma once

#include "support/service_process.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace calvoro::testing {

// sipp as the far end of a test over TCP, playing one scenario file of
// tests/fixtures/sipp/ for one call and ending (exit code 0 when the call went as the
// scenario says). By default a UAS on 127.0.0.1 that waits for the test to connect;
// with setRemote() a UAC that connects to host:port itself. Its SIP, media and
// control ports are picked free; it runs in a temporary folder of its own (its error
// log and message trace land there), in the foreground, and is stopped by its pid. A
// global timeout ends it if the call never completes.
class SippFixture {
public:
    // One SIP message of sipp's trace.
    struct Message {
        bool received = false; // false: sipp sent it
        QString text;          // start line, headers and body as on the wire
        QString startLine() const { return text.section(QStringLiteral("\r\n"), 0, 0).trimmed(); }
    };

    // `scenario`: a file name under tests/fixtures/sipp/.
    explicit SippFixture(QString scenario, int timeoutSeconds = 60);
    ~SippFixture();
    SippFixture(const SippFixture&) = delete;
    SippFixture& operator=(const SippFixture&) = delete;

    // Set before start(). Plays the scenario as a client of host:port (sipp's own
    // port is then any free one).
    void setRemote(const QString& host, quint16 port);
    // -au/-ap: the credentials of the scenario's [authentication]. The password goes
    // to sipp's command line only, never into a log of the fixture.
    void setAuthentication(const QString& user, const QString& password);
    // -key: the scenario's [name] becomes `value`.
    void setKey(const QString& name, const QString& value);
    // -m: how many calls sipp plays before it ends (1 by default); a scenario for more
    // than one tells each call's part apart by its first message.
    void setCalls(int calls) { _calls = calls; }
    // -d: how long a <pause/> without its own length lasts.
    void setDefaultPauseMs(int milliseconds) { _defaultPauseMs = milliseconds; }

    // As a server: starts sipp and waits until it listens. As a client: starts sipp,
    // which connects and plays the scenario by itself (see waitForExit()). False,
    // with error() set, when it did not start.
    bool start();
    bool stop() { return _process.stop(); }
    // Waits (running the event loop) until sipp ended by itself.
    bool waitForExit(int timeoutMs = 15000) { return _process.waitForExit(timeoutMs); }
    bool isRunning() const { return _process.isRunning(); }
    int exitCode() const { return _process.exitCode(); }

    // The port sipp listens on as a server (0 as a client).
    quint16 port() const { return _port; }
    const QString& error() const { return _error; }
    // sipp's own output and its error log (unexpected messages), for a failure message.
    QString diagnostics() const;
    // Every message sipp sent and received so far, in order.
    QList<Message> messages() const;
    // What the other side sent sipp so far, in order: the method of each request and
    // the status line of each response ("INVITE", "SIP/2.0 603 Decline").
    QStringList receivedStartLines() const;

private:
    bool startOnce(bool* portTaken);
    bool isClient() const { return _remotePort != 0; }

    QString _scenario;
    int _timeoutSeconds;
    QString _remoteHost;
    quint16 _remotePort = 0;
    QString _authUser;
    QString _authPassword;
    QList<QPair<QString, QString>> _keys;
    int _defaultPauseMs = -1;
    int _calls = 1;
    std::unique_ptr<QTemporaryDir> _dir;
    ServiceProcess _process;
    quint16 _port = 0;
    QString _error;
};

} // namespace calvoro::testing
