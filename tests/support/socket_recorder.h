/*
 * Keeps what a socket's callbacks deliver, in order of arrival, so that a test can look at it
 * afterwards.
 */
#pragma once

#include "sip/transport/socket_interface.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace calvoro::testing {

// What a socket reported through its callbacks.
struct SocketRecorder {
    struct Close {
        int code;
        QString reason;
    };
    int opened = 0;
    std::vector<Close> closes;
    std::vector<QByteArray> data;

    // The callbacks hold this recorder's address, so it must stay in place while the socket can
    // still call them.
    void attach(sip::SIPUASocketInterface& socket) {
        socket.onconnect = [this] { ++opened; };
        socket.ondisconnect = [this](sip::SIPUASocketInterface*, bool, int code, const QString& reason) {
            closes.push_back({code, reason});
        };
        socket.ondata = [this](const QByteArray& bytes) { data.push_back(bytes); };
    }
};

} // namespace calvoro::testing
