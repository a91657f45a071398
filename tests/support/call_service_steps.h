#pragma once

#include "app/models/call/call_session.h"
#include "sip/facade/sip_ua_helper.h"
#include "sip/transport/tcp_socket.h"
#include "support/task_probe.h"
#include "support/wait_until.h"

namespace calvoro::testing {

// The product's facade services with the tests' peer connections and user media, over
// TCP to sipp on 127.0.0.1:`port` instead of the profile's secure WebSocket.
inline sip::FacadeServices sippFacadeServices(TimerService& timers, sip::RTCPeerConnectionFactory& peers,
                                              sip::UserMedia& media, quint16 port) {
    sip::FacadeServices services;
    services.peerConnections = &peers;
    services.userMedia = &media;
    services.makeSocket = [&timers, port](const sip::UaSettings&) {
        return std::make_shared<sip::SIPUATcpSocket>(timers, QStringLiteral("127.0.0.1"),
                                                     QString::number(port));
    };
    return services;
}

// Whether the call layer's facade last reported REGISTERED.
inline bool isRegistered(const CallSession& calls) {
    return calls.registrationState() &&
           calls.registrationState()->state == sip::RegistrationStateEnum::REGISTERED;
}

// Starts the call service from the registry's session and profile, as the home screen
// does, and waits until its facade has registered; false when the start or the
// registration did not come within `timeoutMs` each.
inline bool startCallServiceAndRegister(CallSession& calls, int timeoutMs) {
    auto started = probe(calls.startWebRTCService());
    if (!waitUntil([&] { return started.done(); }, timeoutMs)) return false;
    return waitUntil([&] { return isRegistered(calls); }, timeoutMs);
}

} // namespace calvoro::testing
