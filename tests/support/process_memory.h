#pragma once

#include <QByteArray>
#include <QFile>

// This process's resident memory as the kernel counts it, for tests that show a
// stack keeps its memory bounded whatever it is sent.
namespace calvoro::testing {

struct ResidentMemory {
    qint64 residentKb = -1; // VmRSS: resident now
    qint64 peakKb = -1;     // VmHWM: the most resident since the start or the last resetPeak()
};

inline ResidentMemory residentMemory() {
    ResidentMemory m;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return m;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const auto kb = [&line](const char* name) {
            return line.mid(qsizetype(qstrlen(name))).trimmed().split(' ').value(0).toLongLong();
        };
        if (line.startsWith("VmRSS:"))
            m.residentKb = kb("VmRSS:");
        else if (line.startsWith("VmHWM:"))
            m.peakKb = kb("VmHWM:");
    }
    return m;
}

// Starts a new peak from the present resident size; false where the kernel does not
// allow it (the peak then counts from the start of the process).
inline bool resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace calvoro::testing
