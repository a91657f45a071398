#pragma once

#include "app/models/session/sip_user_profile.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace calvoro {

class CallSession;

// What the shell asks of the call layer to restart the SIP service. In the program it
// is the registry's CallSession with the exchange's profile fetch; tests put a fake
// in its place that counts the starts.
class ShellCallLayer {
public:
    virtual ~ShellCallLayer() = default;

    virtual bool hasLiveCalls() const = 0;
    // A facade exists and its agent's transport is connected.
    virtual bool isConnected() const = 0;
    // The SIP profile from the exchange (which also sets the session's SIP account);
    // none when the fetch failed.
    virtual QCoro::Task<std::optional<SipUserProfile>> fetchSipUserProfile() = 0;
    virtual QCoro::Task<> startWebRTCService(std::optional<SipUserProfile> profile) = 0;
    // Waits for a facade; runs `onNoFacade` when none came.
    virtual QCoro::Task<> setupSipUAListener(std::function<void()> onNoFacade) = 0;

    // The one way the screens (re)start the call service: fetches the profile, starts
    // the service with it and, given `onNoFacade`, waits for a facade. Whoever asks
    // (the shell on a return to the program, home at its start), one start runs at a
    // time: an unforced ask while one runs does nothing and gives false. A forced one
    // (wake, unlock) always runs.
    QCoro::Task<bool> restartService(std::function<void()> onNoFacade = {}, bool force = false);
    bool isStarting() const { return _starting > 0; }

private:
    int _starting = 0;
};

// The program's call layer: the CallSession the registry holds when asked.
class RegistryCallLayer final : public ShellCallLayer {
public:
    // `callSession` finds the call session of the moment (none before start-up).
    explicit RegistryCallLayer(std::function<CallSession*()> callSession) : _find(std::move(callSession)) {}
    bool hasLiveCalls() const override;
    bool isConnected() const override;
    QCoro::Task<std::optional<SipUserProfile>> fetchSipUserProfile() override;
    QCoro::Task<> startWebRTCService(std::optional<SipUserProfile> profile) override;
    QCoro::Task<> setupSipUAListener(std::function<void()> onNoFacade) override;

private:
    CallSession* _callSession() const { return _find ? _find() : nullptr; }

    std::function<CallSession*()> _find;
};

} // namespace calvoro
