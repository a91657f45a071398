/*
 * Derives the user-agent settings from the profile, the account and the two tokens, then starts a
 * facade obtained from a factory with them. The factory is a parameter, so the start sequence is
 * the same whichever facade it returns.
 */
#include "app/models/sip/sip_session.h"

#include "base/errors.h"

namespace calvoro {

sip::UaSettings uaSettingsOf(const SipUserProfile& profile, const SipAccount& account, const QString& bearer,
                             const QString& applicationToken) {
    sip::SipProfileRecord record;
    record.domaine = profile.domaine;
    // Without a port the record keeps its own initial value.
    if (profile.wss_port) record.wss_port = int(*profile.wss_port);
    record.name = profile.name;
    record.device = account.device.value_or(QString());
    record.password = account.password.value_or(QString());
    return sip::getUaSettingsFromSipUserProfile(record, bearer, applicationToken);
}

SipFacadePtr createSIPUAHelperInstance(const SipFacadeFactory& factory, sip::CallLayerHooks& hooks,
                                       const SipUserProfile& profile, const SipAccount& account,
                                       const QString& bearer, const QString& applicationToken,
                                       const NetworkAccess* network) {
    sip::UaSettings settings = uaSettingsOf(profile, account, bearer, applicationToken);
    // The address has to be remapped before start, which receives these settings.
    if (network && settings.webSocketUrl)
        settings.webSocketUrl = network->mappedUrl(QUrl(*settings.webSocketUrl)).toString();
    // An empty factory and one that returns null end alike, in the exception below.
    SipFacadePtr facade = factory ? factory(hooks) : nullptr;
    if (!facade) throw InvalidStateError(QStringLiteral("no SIP facade can be built"));
    // The start's outcome reaches the listeners as registration states.
    facade->start(settings);
    return facade;
}

SipFacadeFactory sipUaHelperFactory(TimerService& timers, sip::FacadeServices services) {
    // timers is captured by reference and must outlive the factory; services is copied on each
    // call, so setting the hooks leaves the captured set unchanged.
    return [&timers, services](sip::CallLayerHooks& hooks) -> SipFacadePtr {
        sip::FacadeServices withHooks = services;
        withHooks.hooks = &hooks;
        return std::make_shared<sip::SIPUAHelper>(timers, std::move(withHooks));
    };
}

} // namespace calvoro
