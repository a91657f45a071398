/*
 * Lets the first start listen on a loopback port and later starts reach it there.
 * setupServerSocket tries to listen; when that fails it pings the port, and on a "Pong" it sends
 * the "tel:" link, if there is one, and ends the process. On the listening side _accept ties each
 * connection to _serve, which answers the ping or emits linkReceived. Each client helper races its
 * socket's signals against a timer on one Completion and drops the socket once that is settled.
 */
#include "app/services/single_instance/single_instance.h"

#include "app/managers/services/window_visibility.h"
#include "app/ui_bridge.h"
#include "app/utils/completion.h"
#include "base/log.h"
#include "base/timer_service.h"
#include "platform/window/window_host.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

#include <cstdio>

namespace calvoro {

namespace {

// Flushed at once, because output to a pipe is buffered and could otherwise appear much later.
void printLine(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// The first match wins and is returned as written, prefix included; the receiving side removes
// "tel=".
QString firstLink(const QStringList& arguments) {
    for (const QString& argument : arguments)
        if (argument.startsWith(QLatin1String("tel:")) || argument.startsWith(QLatin1String("tel=")))
            return argument;
    return {};
}

// Gives the socket back to the event loop: it may be inside one of its signals.
void dropSocket(QTcpSocket* socket) {
    // Disconnected first, so that the signals abort() may emit no longer reach the handlers.
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

} // namespace

SingleInstance::SingleInstance(TimerService& timers, ProcessControl& process, quint16 port)
    : _timers(timers), _process(process), _port(port) {
    connect(&_server, &QTcpServer::newConnection, this, &SingleInstance::_accept);
}

SingleInstance::~SingleInstance() = default;

quint16 SingleInstance::portFrom(const QProcessEnvironment& environment) {
    bool ok = false;
    const uint port = environment.value(QStringLiteral("CALVORO_INSTANCE_PORT")).toUInt(&ok);
    // Unset, non-numeric, zero and too large values all fall back to kPort. For example "70000"
    // parses, but the cast would turn it into 4464, so the range is checked first.
    return ok && port > 0 && port <= 65535 ? quint16(port) : kPort;
}

QCoro::Task<SingleInstance::Outcome>
SingleInstance::setupServerSocket(bool updateRunning, QStringList arguments, bool mayHandOver) {
    if (updateRunning) co_return Outcome::Skipped;
    // Listening is itself the test for a first instance. A failure does not tell who holds the
    // port; the ping below finds that out.
    if (_server.listen(QHostAddress::LocalHost, _port)) {
        Log::debug(logcat::ui(), QStringLiteral("Single instance: listening on 127.0.0.1:%1").arg(_port));
        co_return Outcome::MainInstance;
    }
    Log::info(logcat::ui(),
              QStringLiteral("Single instance: cannot listen on 127.0.0.1:%1 (%2); arguments: %3")
                  .arg(_port)
                  .arg(_server.errorString(), arguments.join(QLatin1Char(' '))));
    // Without this return, a process that already shows its window would end itself below as soon
    // as another instance answered.
    if (!mayHandOver) co_return Outcome::Alone;
    auto ping = _sendPingAndWaitForPong(_port, _timers);
    // Another program may hold the port, so only a "Pong" counts as an instance to hand over to.
    if (!co_await std::move(ping)) {
        Log::info(logcat::ui(), QStringLiteral("Single instance: no answer; running without the server"));
        co_return Outcome::Alone;
    }
    // The result is only logged: the other instance has answered the ping, so this process ends
    // whether or not the link got through.
    if (const QString link = firstLink(arguments); !link.isEmpty()) {
        auto sent = _sendMessageToMainInstance(_port, link, _timers);
        const bool delivered = co_await std::move(sent);
        Log::info(logcat::ui(), delivered ? QStringLiteral("Single instance: link handed over")
                                          : QStringLiteral("Single instance: the link was not delivered"));
    }
    _process.exit(0);
    co_return Outcome::HandedOver;
}

void SingleInstance::_accept() {
    // One newConnection signal may stand for several waiting connections, so the queue is emptied
    // each time.
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _serve(socket); });
        // Frees each socket when its peer leaves; otherwise they would pile up until this object
        // is destroyed.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// Treats whatever one readyRead delivers as a whole message; nothing is kept between calls. Text
// that is neither "Ping" nor a link is ignored.
void SingleInstance::_serve(QTcpSocket* socket) {
    try {
        const QString text = QString::fromLatin1(socket->readAll()).trimmed();
        Log::debug(logcat::ui(), QStringLiteral("Single instance: received \"%1\"").arg(text));
        if (text == QLatin1String("Ping")) {
            socket->write("Pong");
            // Sent before the windows are raised, since the pinging side waits only kPongWaitMs
            // for the answer.
            socket->flush();
            showWindowsAndFocus();
            return;
        }
        if (!text.startsWith(QLatin1String("tel:")) && !text.startsWith(QLatin1String("tel="))) return;
        QString uri = text;
        // Removes the first "tel=" wherever it stands: "tel:tel=123" becomes "tel:123", "tel=123"
        // becomes "123", and "tel:123" stays as it is. A bare "tel=" leaves an empty URL, which is
        // not valid and so is not emitted.
        if (const qsizetype at = uri.indexOf(QLatin1String("tel=")); at >= 0) uri.remove(at, 4);
        const QUrl link(uri, QUrl::StrictMode);
        // Home takes it while it is shown; else it is dropped.
        if (link.isValid()) Q_EMIT linkReceived(link);
    } catch (const std::exception& error) {
        Log::error(logcat::ui(), QStringLiteral("Single instance: ") + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<bool> _sendPingAndWaitForPong(quint16 port, TimerService& timers) {
    auto* socket = new QTcpSocket();
    Completion<bool> answered;
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket, answered] {
        // write() returns the number of bytes it accepted, 4 for the whole "Ping".
        if (socket->write("Ping") != 4) {
            printLine(QStringLiteral("Erreur lors de l'envoi de \"Ping\" : ") + socket->errorString());
            answered.complete(false);
        }
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, answered] {
        // Any other chunk is ignored and the wait goes on until the time limit.
        if (QString::fromLatin1(socket->readAll()).trimmed() == QLatin1String("Pong"))
            answered.complete(true);
    });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [socket, answered] {
        if (answered.done()) return;
        // An error that leaves the socket connected does not end the wait; a "Pong" or the time
        // limit still settles it.
        if (socket->state() != QAbstractSocket::ConnectedState) {
            printLine(QStringLiteral("Erreur lors de l'envoi de \"Ping\" : ") + socket->errorString());
            answered.complete(false);
        }
    });
    const TimerId limit = timers.setTimeout(SingleInstance::kPongWaitMs, [answered] {
        // complete() tells whether this call settled the result, so the line is printed only when
        // the time limit really decided.
        if (answered.complete(false)) printLine(QStringLiteral("Timeout en attendant \"Pong\"."));
    });
    // Connecting starts only after the handlers and the limit are in place, so no signal is
    // missed.
    socket->connectToHost(QHostAddress::LocalHost, port);
    const bool pong = co_await answered.wait();
    timers.clearTimeout(limit);
    dropSocket(socket);
    co_return pong;
}

QCoro::Task<bool> _sendMessageToMainInstance(quint16 port, QString text, TimerService& timers) {
    auto* socket = new QTcpSocket();
    Completion<bool> sent;
    // Latin-1, as _serve decodes it.
    const QByteArray bytes = text.toLatin1();
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket, bytes] {
        socket->write(bytes);
        socket->flush();
        // Closes once everything is written.
        socket->disconnectFromHost();
    });
    // A closed connection counts as delivered: disconnectFromHost() first waits for the pending
    // bytes to be written. The other side sends no confirmation.
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [sent] { sent.complete(true); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [socket, sent] {
        // The other side closing is no failure here; the disconnected signal that follows settles
        // the result.
        if (socket->error() == QAbstractSocket::RemoteHostClosedError) return;
        Log::warning(logcat::ui(),
                     QStringLiteral("Single instance: hand-over failed: ") + socket->errorString());
        sent.complete(false);
    });
    const TimerId limit = timers.setTimeout(SingleInstance::kPongWaitMs, [sent] { sent.complete(false); });
    socket->connectToHost(QHostAddress::LocalHost, port);
    const bool delivered = co_await sent.wait();
    timers.clearTimeout(limit);
    dropSocket(socket);
    co_return delivered;
}

} // namespace calvoro
