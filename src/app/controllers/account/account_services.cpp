#include "app/controllers/account/account_services.h"

#include "app/api/api_context.h"
#include "app/controllers/session_token.h"
#include "app/models/session/sip_user_profile_session.h"
#include "app/models/session/user_session.h"
#include "app/service_registry.h"
#include "base/log.h"

#include <QUrl>

namespace calvoro {

namespace {

QCoro::Task<bool> hasToken(bool registeredToo) {
    return hasSessionToken(registeredToo ? TokenSources::StoredThenRegistered : TokenSources::StoredOnly);
}

} // namespace

QCoro::Task<std::optional<SipUserProfile>> getSipUserProfileFromStartApp(std::optional<QString> errorMessage,
                                                                         ErrorCallback errorCallback) {
    if (!co_await hasToken(true)) co_return std::nullopt;
    std::optional<SipUserProfile> profile;
    try {
        auto fetched = APICaller<SipUserProfile>(QStringLiteral("/softphone/getSipAccounts/desktop"),
                                                 std::move(errorMessage), true, std::move(errorCallback))
                           .executeGet(&SipUserProfile::fromJson);
        profile = co_await std::move(fetched);
    } catch (const std::exception&) {
        Log::debug(logcat::api(), QStringLiteral("the SIP profile could not be fetched"));
    }
    if (!profile) co_return std::nullopt;
    if (profile->accounts && !profile->accounts->isEmpty()) {
        ServiceRegistry& registry = ServiceRegistry::instance();
        if (UserSession* session = registry.find<UserSession>())
            session->setSipAccount(profile->accounts->first());
        if (auto* profiles = registry.find<SipUserProfileSession>()) profiles->setSipSession(profile);
    }
    co_return profile;
}

QCoro::Task<std::optional<QByteArray>> getCompanyLogo(std::optional<QString> userToken) {
    const UserSession* session = ServiceRegistry::instance().find<UserSession>();
    if (!session || !session->token() || !session->token()->domainName) co_return std::nullopt;
    const QString bearer = userToken.value_or(session->token()->token);
    HttpHeaders headers;
    headers.append({QByteArray("authorization"), ("Bearer " + bearer).toUtf8()});
    auto downloaded = ApiCallerBase::downloadFile(std::move(headers));
    co_return co_await std::move(downloaded);
}

QCoro::Task<bool> deleteFCMToken(QString pushToken) {
    if (!co_await hasToken(false)) co_return false;
    // A push token is longer than an id and holds ':', so it is encoded, not checked.
    const QString route =
        QStringLiteral("/softphone/deleteToken/") + QString::fromLatin1(QUrl::toPercentEncoding(pushToken));
    try {
        auto deleted = APICaller<VoidAPI>(route).executeDelete(sip::Value(sip::ValueMap{}));
        co_await std::move(deleted);
    } catch (const std::exception&) {
        co_return false;
    }
    co_return true;
}

QCoro::Task<std::optional<SoftTransferParams>> getSoftTransferParams() {
    if (!co_await hasToken(true)) co_return std::nullopt;
    try {
        auto read = APICaller<SoftTransferParams>(QStringLiteral("/user/getSoftTransfertParams"))
                        .executeGet(&SoftTransferParams::fromJson);
        co_return co_await std::move(read);
    } catch (const std::exception&) {
        Log::error(logcat::api(), QStringLiteral("the forwarding settings could not be read"));
    }
    co_return std::nullopt;
}

QCoro::Task<bool> setSoftTransferParams(bool doNotDisturb, int transferType, std::optional<QString> param) {
    if (!co_await hasToken(true)) co_return false;
    SoftTransferParams body;
    body.activate_dnd = doNotDisturb;
    body.param = std::move(param);
    body.transfert_type = transferTypeFrom(transferType);
    try {
        auto written = APICaller<VoidAPI>(QStringLiteral("/user/setSoftTransfertParams"), std::nullopt, true,
                                          [](const std::optional<QString>&) {})
                           .executePost(&VoidAPI::fromJson, body.toJson());
        co_await std::move(written);
    } catch (const std::exception&) {
        Log::error(logcat::api(), QStringLiteral("the forwarding settings could not be written"));
        co_return false;
    }
    co_return true;
}

} // namespace calvoro
