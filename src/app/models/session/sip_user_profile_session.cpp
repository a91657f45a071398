/*
 * Replaces the held profile and notifies even when the new one is equal.
 */
#include "app/models/session/sip_user_profile_session.h"

namespace calvoro {

void SipUserProfileSession::setSipSession(std::optional<SipUserProfile> profile) {
    _profile = std::move(profile);
    Q_EMIT changed();
}

} // namespace calvoro
