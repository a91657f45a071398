/*
 * Finds ports for tests by drawing random candidates and trying to bind them. Both pickers use one
 * search loop and differ in the probe they pass to it. Candidates lie below the kernel's ephemeral
 * range, where automatically assigned ports do not collide with them. A probe closes its socket on
 * return, which leaves the port for the caller to bind.
 */
#include "support/free_port.h"

#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QUdpSocket>

#include <memory>
#include <vector>

namespace calvoro::testing {

namespace {

// The first port of the kernel's ephemeral range (Linux default 32768).
int ephemeralLow() {
    QFile f(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (f.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> parts = f.readAll().simplified().split(' ');
        bool ok = false;
        const int low = parts.value(0).toInt(&ok);
        // Above 2048, half of the value is at least 1024, which keeps pick() out of the privileged
        // ports.
        if (ok && low > 2048) return low;
    }
    return 32768;
}

template <class Bindable> quint16 pick(int span, Bindable bindOne) {
    const int high = ephemeralLow();
    const int low = qMin(10000, high / 2);
    for (int attempt = 0; attempt < 200; ++attempt) {
        // With high 32768, low 10000 and span 4, the draw is 0 to 22763, so a run ends at 32766 at
        // most. The span must be smaller than high - low.
        const int first = low + int(QRandomGenerator::system()->bounded(high - low - span));
        bool free = true;
        for (int i = 0; i < span && free; ++i)
            free = bindOne(quint16(first + i));
        if (free) return quint16(first);
    }
    return 0;
}

} // namespace

quint16 pickFreeTcpPort() {
    return pick(1, [](quint16 port) {
        QTcpServer server;
        return !isTcpPortListening(port) && server.listen(QHostAddress::LocalHost, port);
    });
}

quint16 pickFreeUdpPort(int span) {
    // A span of 0 or less would probe nothing and accept the first draw.
    return pick(qMax(1, span), [](quint16 port) {
        QUdpSocket socket;
        // Without ShareAddress: fails when anyone has the port, on any address.
        return socket.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress);
    });
}

bool isTcpPortListening(quint16 port) {
    // Lines: "sl local_address rem_address st ...", addresses as HEXIP:HEXPORT; st 0A
    // is LISTEN.
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(path));
        if (!f.open(QIODevice::ReadOnly)) continue;
        f.readLine();
        while (!f.atEnd()) {
            const QList<QByteArray> fields = f.readLine().simplified().split(' ');
            if (fields.size() < 4 || fields[3] != "0A") continue;
            const QByteArray& local = fields[1];
            const int colon = local.lastIndexOf(':');
            bool ok = false;
            // For example, 0100007F:1F90 gives port 8080. Checking ok rejects a failed parse,
            // whose result 0 would match port 0.
            if (colon > 0 && local.mid(colon + 1).toUInt(&ok, 16) == port && ok) return true;
        }
    }
    return false;
}

} // namespace calvoro::testing
