#pragma once

#include <QString>

namespace calvoro::sip {

// The origin line ("o=") of the descriptions one call session sends. A strict peer
// holds us to RFC 3264: one username and session id of our own for the whole session
// (section 5), also in an answer, where webrtcbin copies the offer's (section 6); and
// a version that rises by exactly one for each offer we send (section 8), whatever
// the peer connection counted for descriptions that never went out. An answer rises
// by one only when it differs from what we sent last; an unchanged one keeps the
// version.
class LocalOrigin {
public:
    // `sessionId`: decimal digits, kept for the whole session.
    explicit LocalOrigin(QString sessionId);

    // `sdp` with its origin line replaced by ours (the network and address fields
    // stay); a text without an origin line comes back unchanged and counts nothing.
    QString stamp(const QString& sdp, bool offer);

    // A fresh session id: random decimal digits below 2^62.
    static QString newSessionId();

private:
    QString _sessionId;
    quint64 _version = 1;
    bool _sent = false;
    QString _lastWithoutOrigin;
};

} // namespace calvoro::sip
