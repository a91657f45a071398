#pragma once

#include "app/api/api_caller.h"
#include "app/controllers/account/soft_transfer_params.h"
#include "app/models/session/sip_user_profile.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// The signed-in user's requests to the exchange beyond the sign-in. Each gives a plain
// result (none or false) on any failure; the REST client has already shown its snack
// bar for a failure status. A session without a token gives none or false at once.
// They use the registered UserSession, SipUserProfileSession and ApiContext.
namespace calvoro {

// The SIP profile; its first account becomes the session's SIP account (not awaited)
// and the profile the registered profile session's. A profile without accounts
// changes neither.
QCoro::Task<std::optional<SipUserProfile>>
getSipUserProfileFromStartApp(std::optional<QString> errorMessage = std::nullopt,
                              ErrorCallback errorCallback = {});

// The company logo with the single header "authorization": "Bearer " + userToken (or
// the session's token); none without a token or a "domain_name" in the session.
QCoro::Task<std::optional<QByteArray>> getCompanyLogo(std::optional<QString> userToken = std::nullopt);

// Deletes a push token at the exchange; true once it answered 200.
QCoro::Task<bool> deleteFCMToken(QString pushToken);

QCoro::Task<std::optional<SoftTransferParams>> getSoftTransferParams();
// `transferType` is the integer of a DoNotDisturbTransferTypes (another value sends
// no type); true once the exchange answered 200.
QCoro::Task<bool> setSoftTransferParams(bool doNotDisturb, int transferType, std::optional<QString> param);

} // namespace calvoro
