#pragma once

#include "app/models/session/account_data.h"
#include "app/models/session/sip_account.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

// The signed-in session: the token record, the SIP account in use and the company
// logo. It keeps itself in secure storage and notifies its watchers (changed()) on
// every change; each setter notifies only once its storage write has completed, so a
// watcher that reads storage then finds the new value.
namespace calvoro {

class SecureStorageManager;

class UserSession : public QObject {
    Q_OBJECT

public:
    // Starts loading the stored logo (getCompanyImageBase64); when it arrives,
    // logoData takes it and the watchers are notified. `storage` outlives the session.
    UserSession(SecureStorageManager& storage, std::optional<AccountData> token = std::nullopt,
                std::optional<SipAccount> sipAccount = std::nullopt);
    ~UserSession() override;

    const std::optional<AccountData>& token() const { return _token; }
    const std::optional<SipAccount>& sipAccount() const { return _sipAccount; }
    const std::optional<QByteArray>& logoData() const { return _logoData; }
    bool isSignedIn() const { return _token.has_value(); }

    // The token becomes the record; writes "user_data".
    QCoro::Task<> setAccountData(AccountData record);
    // Replaces the bearer and refresh tokens inside the current record; writes
    // "user_data" (deletes it when the session holds no record).
    QCoro::Task<> setToken(QString token, QString refreshToken);
    // Takes only the other session's token (not its account or logo): writes
    // "user_data", or deletes it for none, in which case the logo is dropped too.
    // Sign-out and a failed token refresh pass an empty session.
    QCoro::Task<> setUserSession(const UserSession& other);
    // Writes "user_sip_account".
    QCoro::Task<> setSipAccount(SipAccount account);
    // Writes "previous_company_image" with the bytes' base64 text, or deletes it for none.
    QCoro::Task<> setLogoData(std::optional<QByteArray> bytes);

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> _loadLogo(QPointer<UserSession> self, SecureStorageManager& storage);
    QCoro::Task<> _writeToken();

    SecureStorageManager& _storage;
    std::optional<AccountData> _token;
    std::optional<SipAccount> _sipAccount;
    std::optional<QByteArray> _logoData;
    // The account last handed to storage (whether or not the store took it).
    std::optional<SipAccount> _writtenSipAccount;
    // A setter changed the logo before the stored one was loaded: the load's result is
    // older and is dropped.
    bool _logoSet = false;
};

// The session kept in storage: with both "user_data" and "user_sip_account" the
// stored token and account, else an empty session. A stored record that does not read
// (not JSON, a wrong type, a null token) counts as signed out: both keys are deleted,
// so the next start does not meet it again.
QCoro::Task<std::unique_ptr<UserSession>> getUserSessionFromStorage(SecureStorageManager& storage);

// The stored logo: the bytes of a non-empty base64 text under "previous_company_image";
// none for an absent or empty text, or one that is not base64.
QCoro::Task<std::optional<QByteArray>> getCompanyImageBase64(SecureStorageManager& storage);

} // namespace calvoro
