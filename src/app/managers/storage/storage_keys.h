#pragma once

#include <QString>

#include <array>

// Every key the application reads, writes or deletes in secure storage.
namespace calvoro::storage_keys {

// The signed-in user's token record (AccountData's JSON).
inline const QString kUserData = QStringLiteral("user_data");
// The SIP account in use (SipAccount's JSON).
inline const QString kUserSipAccount = QStringLiteral("user_sip_account");
// The saved user name and password, each encrypted: base64(IV) ":" base64(ciphertext).
inline const QString kUserCredential = QStringLiteral("user_credential");
inline const QString kPasswordCredential = QStringLiteral("password_credential");
// The company logo as base64; the empty text after a wipe without a logo.
inline const QString kPreviousCompanyImage = QStringLiteral("previous_company_image");
// A telephone link from the start arguments, for the home screen.
inline const QString kCallDeepLink = QStringLiteral("call_deep_link");
// The call being placed or started (CallData's JSON).
inline const QString kCallData = QStringLiteral("call_data");
// The name of the last call state received.
inline const QString kLatestCallState = QStringLiteral("latest_call_state");
// The caches of the directory, the call records and the voice messages (JSON arrays).
inline const QString kContacts = QStringLiteral("contacts");
inline const QString kCallHistory = QStringLiteral("call_history");
inline const QString kVoicemailHistory = QStringLiteral("voicemail_history");
// The labels of the chosen microphone and speaker.
inline const QString kLatestInputDevice = QStringLiteral("latest_input_device");
inline const QString kLatestOutputDevice = QStringLiteral("latest_output_device");
// A push-notification token of the exchange (read at sign-out, never written here).
inline const QString kUserFcmToken = QStringLiteral("user_fcm_token");
// Keys only the push handlers touch, which this platform never runs.
inline const QString kRingingNotification = QStringLiteral("ringing_notification");
inline const QString kTest = QStringLiteral("test");

// Every key of the table. The keychain cannot list its entries, so the sign-out wipe
// deletes these.
inline const std::array<QString, 16> kAll = {
    kUserData,
    kUserSipAccount,
    kUserCredential,
    kPasswordCredential,
    kPreviousCompanyImage,
    kCallDeepLink,
    kCallData,
    kLatestCallState,
    kContacts,
    kCallHistory,
    kVoicemailHistory,
    kLatestInputDevice,
    kLatestOutputDevice,
    kUserFcmToken,
    kRingingNotification,
    kTest,
};

} // namespace calvoro::storage_keys
