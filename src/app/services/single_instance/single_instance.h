#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

// One instance per user session: the first start listens on 127.0.0.1:44213; a later
// start finds it, pings it ("Ping", answered "Pong", which brings the window forward),
// hands over its "tel:" link on a new connection and ends with 0. Messages are raw
// chunks read as Latin-1 and trimmed; a link only goes into the dial pad, it is never
// dialled. Any local process may connect, so nothing sent here does more than raise
// the window and fill the dial pad.
//
// For tests only, CALVORO_INSTANCE_PORT moves the port.
namespace calvoro {

class ProcessControl;
class TimerService;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kPort = 44213;
    static constexpr int kPongWaitMs = 1000;

    enum class Outcome {
        Skipped,      // an update runs: no server, no hand-over
        MainInstance, // this process listens
        Alone,        // no server here, and no instance answered: a full instance
        HandedOver,   // another instance answered; this process ends with 0
    };

    // Both must outlive the server.
    SingleInstance(TimerService& timers, ProcessControl& process, quint16 port = kPort);
    ~SingleInstance() override;

    // The port: kPort, or CALVORO_INSTANCE_PORT when it holds one.
    static quint16 portFrom(const QProcessEnvironment& environment);

    // Makes this process the main instance, or hands over to the one that answers and
    // ends through ProcessControl with 0 (`mayHandOver` false: a taken port is left
    // alone, as when this process already shows its window). Never throws.
    QCoro::Task<Outcome> setupServerSocket(bool updateRunning, QStringList arguments,
                                           bool mayHandOver = true);

    bool isListening() const { return _server.isListening(); }
    quint16 port() const { return _port; }

Q_SIGNALS:
    // A later start handed over its "tel:" link.
    void linkReceived(const QUrl& link);

private:
    void _accept();
    void _serve(QTcpSocket* socket);

    TimerService& _timers;
    ProcessControl& _process;
    quint16 _port;
    QTcpServer _server;
};

// Connects to the main instance, writes "Ping" and waits up to 1 s (on `timers`) for
// a chunk "Pong". Prints `Timeout en attendant "Pong".` on the standard output when
// none came, and `Erreur lors de l'envoi de "Ping" : ` with the error when connecting
// or writing failed; false then.
QCoro::Task<bool> _sendPingAndWaitForPong(quint16 port, TimerService& timers);

// Writes `text` to the main instance on a new connection, flushes and closes; false
// (logged) on any failure.
QCoro::Task<bool> _sendMessageToMainInstance(quint16 port, QString text, TimerService& timers);

} // namespace calvoro
