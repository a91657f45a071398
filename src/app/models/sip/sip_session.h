#pragma once

#include "app/api/network_access.h"
#include "app/models/call/call_session.h"
#include "app/models/session/sip_account.h"
#include "app/models/session/sip_user_profile.h"
#include "sip/facade/sip_ua_helper.h"
#include "sip/facade/ua_settings.h"

#include <QString>

namespace calvoro {

// The facade's settings from the user's SIP profile and account, the bearer and the
// application token. Throws TypeError when the profile lacks the domain, the WSS port
// or the name.
sip::UaSettings uaSettingsOf(const SipUserProfile& profile, const SipAccount& account, const QString& bearer,
                             const QString& applicationToken);

// A new facade from `factory`, started with the settings of the profile, the account
// and the bearer; returned while its start runs on. Throws what uaSettingsOf throws
// (before a facade is built) and when the factory gives none. With `network`, the
// WebSocket goes where its test-only host map sends the profile's host.
SipFacadePtr createSIPUAHelperInstance(const SipFacadeFactory& factory, sip::CallLayerHooks& hooks,
                                       const SipUserProfile& profile, const SipAccount& account,
                                       const QString& bearer, const QString& applicationToken,
                                       const NetworkAccess* network = nullptr);

// The product's factory: a sip::SIPUAHelper on `timers` with the platform's peer
// connections and capture in `services`, its up-calls going to the hooks it is given.
SipFacadeFactory sipUaHelperFactory(TimerService& timers, sip::FacadeServices services);

} // namespace calvoro
