/*
 * Rewrites the origin line of outgoing session descriptions so that one session id and one steady
 * version count run through the call. Descriptions must be stamped in the order they are sent,
 * since each is compared with the one before.
 */
#include "sip/rtc_session/local_origin.h"

#include "base/random.h"

#include <QStringList>

namespace calvoro::sip {

LocalOrigin::LocalOrigin(QString sessionId) : _sessionId(std::move(sessionId)) {}

QString LocalOrigin::newSessionId() {
    // Two 31-bit halves joined into a number below 2^62.
    return QString::number((quint64(quint32(randomInt31())) << 31) | quint64(quint32(randomInt31())));
}

QString LocalOrigin::stamp(const QString& sdp, bool offer) {
    // The origin line is the one at the start of the text or right after a line end.
    qsizetype start = sdp.startsWith(QLatin1String("o=")) ? 0 : -1;
    if (start < 0) {
        const qsizetype found = sdp.indexOf(QLatin1String("\no="));
        if (found < 0) return sdp;
        start = found + 1;
    }
    qsizetype end = sdp.indexOf(QLatin1Char('\n'), start);
    if (end < 0) end = sdp.size();
    const bool crlf = end > start && sdp.at(end - 1) == QLatin1Char('\r');
    const QString line = sdp.mid(start, (crlf ? end - 1 : end) - start);
    const QStringList fields = line.mid(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // User name, session id, version, network type, address type and address; the last three are
    // kept.
    if (fields.size() != 6) return sdp;

    const QString withoutOrigin = sdp.left(start) + sdp.mid(end);
    // The first description goes out as version 1, an identical answer stays at 1, and a following
    // offer gets 2 even if unchanged. The origin line is left out of the comparison because its
    // own version may differ while the content does not.
    if (_sent && (offer || withoutOrigin != _lastWithoutOrigin)) ++_version;
    _sent = true;
    _lastWithoutOrigin = withoutOrigin;
    const QString origin = QStringLiteral("o=- ") + _sessionId + QLatin1Char(' ') +
                           QString::number(_version) + QLatin1Char(' ') + fields[3] + QLatin1Char(' ') +
                           fields[4] + QLatin1Char(' ') + fields[5];
    return sdp.left(start) + origin + sdp.mid(crlf ? end - 1 : end);
}

} // namespace calvoro::sip
