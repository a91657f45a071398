#pragma once

#include "app/models/session/sip_user_profile.h"

#include <QObject>

#include <optional>

// The SIP profile fetched from the exchange, which the call layer turns into the SIP
// agent's settings. It starts empty at each run (the profile is not stored) and
// notifies its watchers (changed()) on every change.
namespace calvoro {

class SipUserProfileSession : public QObject {
    Q_OBJECT

public:
    SipUserProfileSession() = default;

    const std::optional<SipUserProfile>& profile() const { return _profile; }
    // Stores the profile, or none, and notifies.
    void setSipSession(std::optional<SipUserProfile> profile);

Q_SIGNALS:
    void changed();

private:
    std::optional<SipUserProfile> _profile;
};

} // namespace calvoro
