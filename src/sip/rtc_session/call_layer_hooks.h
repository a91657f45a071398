#pragma once

// The call session's two up-calls into the application's call layer, injected into
// the agent (CallServices) instead of a registry look-up, so the stack runs alone.
namespace calvoro::sip {

class CallLayerHooks {
public:
    virtual ~CallLayerHooks() = default;
    // Whether the call layer lists live calls: a session that loses its transport
    // then waits for the reconnection instead of ending.
    virtual bool hasLiveCalls() const = 0;
    // Starts the outgoing ring-back tone (a 180 arrived).
    virtual void playRingBack() = 0;
};

} // namespace calvoro::sip
