#pragma once

#include "platform/audio_endpoints/audio_endpoints.h"

#include <memory>

namespace calvoro {

// AudioEndpoints over libpulse. Each request opens a connection of its own to the
// server that PULSE_SERVER (else the user's session) names, and closes it once
// answered, so a server that restarts in between is simply found again. Everything
// runs on the main thread's GLib context, which Qt's event loop drives on Linux;
// without it every request fails at once. A server that does not answer within
// kTimeoutMs fails the request.
class PulseAudioEndpoints final : public AudioEndpoints {
public:
    static constexpr int kTimeoutMs = 5000;

    PulseAudioEndpoints();
    ~PulseAudioEndpoints() override;
    PulseAudioEndpoints(const PulseAudioEndpoints&) = delete;
    PulseAudioEndpoints& operator=(const PulseAudioEndpoints&) = delete;

    void listOutputs(ListCallback done) override;
    void setDefaultOutput(const QString& id, DoneCallback done) override;

    // Requests still waiting for the server.
    int pendingRequests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace calvoro
