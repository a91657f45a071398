/*
 * Holds the sign-in state in memory and mirrors it to secure storage through coroutines. Start-up
 * reads two stored records and restores a session from them only if both parse; the logo loads
 * separately, started by the constructor and finished at some later point. After a suspension the
 * members are therefore reached only behind a QPointer check, and a flag shared by the load and
 * the setters settles which logo stays.
 */
#include "app/models/session/user_session.h"

#include "app/managers/storage/secure_storage_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "base/log.h"

namespace calvoro {

namespace {

QString jsonText(const sip::Value& value) {
    return QString::fromUtf8(toJsonText(value));
}

} // namespace

UserSession::UserSession(SecureStorageManager& storage, std::optional<AccountData> token,
                         std::optional<SipAccount> sipAccount)
    : _storage(storage), _token(std::move(token)), _sipAccount(std::move(sipAccount)) {
    _loadLogo(QPointer<UserSession>(this), storage);
}

UserSession::~UserSession() = default;

// Static, with a guarded pointer instead of this, because the constructor does not wait for it and
// the session may be destroyed before the read completes.
QCoro::Task<> UserSession::_loadLogo(QPointer<UserSession> self, SecureStorageManager& storage) {
    std::optional<QByteArray> logo = co_await getCompanyImageBase64(storage);
    if (!self || self->_logoSet) co_return;
    self->_logoData = std::move(logo);
    Q_EMIT self->changed();
}

// The text is built before the suspension and no member is used after it, so the session may be
// destroyed while the write is pending.
QCoro::Task<> UserSession::_writeToken() {
    const std::optional<QString> text =
        _token ? std::optional<QString>(jsonText(_token->toJson())) : std::nullopt;
    co_await _storage.write(storage_keys::kUserData, text);
}

// Each setter changes the session at once, writes, and notifies once the write has
// completed; the session may have gone meanwhile.
QCoro::Task<> UserSession::setAccountData(AccountData record) {
    QPointer<UserSession> self(this);
    _token = std::move(record);
    co_await _writeToken();
    if (self) Q_EMIT self->changed();
}

QCoro::Task<> UserSession::setToken(QString token, QString refreshToken) {
    QPointer<UserSession> self(this);
    if (_token) {
        _token->token = std::move(token);
        _token->refreshToken = std::move(refreshToken);
    }
    co_await _writeToken();
    if (self) Q_EMIT self->changed();
}

QCoro::Task<> UserSession::setUserSession(const UserSession& other) {
    QPointer<UserSession> self(this);
    // Copied before the first suspension, so `other` need not live until the write completes.
    _token = other._token;
    // Setting the flag along with the reset stops a logo load still under way from bringing the
    // old picture back; the stored image itself is left in place.
    if (!_token) {
        _logoData.reset();
        _logoSet = true;
    }
    co_await _writeToken();
    if (self) Q_EMIT self->changed();
}

// An account restored from storage fills _sipAccount but not _writtenSipAccount, so the first call
// writes even an equal account. A second equal call returns without a write and without changed(),
// even while the first write is pending.
QCoro::Task<> UserSession::setSipAccount(SipAccount account) {
    QPointer<UserSession> self(this);
    // Every start of the call service fetches the profile again: the same account is
    // not written again, so a keyring that refuses is not asked again and again.
    if (_sipAccount == account && _writtenSipAccount == account) co_return;
    _sipAccount = std::move(account);
    _writtenSipAccount = _sipAccount;
    co_await _storage.write(storage_keys::kUserSipAccount, jsonText(_sipAccount->toJson()));
    if (self) Q_EMIT self->changed();
}

QCoro::Task<> UserSession::setLogoData(std::optional<QByteArray> bytes) {
    QPointer<UserSession> self(this);
    _logoData = std::move(bytes);
    _logoSet = true;
    std::optional<QString> text;
    if (_logoData) text = QString::fromLatin1(_logoData->toBase64());
    co_await _storage.write(storage_keys::kPreviousCompanyImage, std::move(text));
    if (self) Q_EMIT self->changed();
}

QCoro::Task<std::unique_ptr<UserSession>> getUserSessionFromStorage(SecureStorageManager& storage) {
    const std::optional<QString> userData = co_await storage.read(storage_keys::kUserData);
    const std::optional<QString> sipAccount = co_await storage.read(storage_keys::kUserSipAccount);
    if (!userData || !sipAccount) co_return std::make_unique<UserSession>(storage);
    std::optional<AccountData> token;
    std::optional<SipAccount> account;
    try {
        token = AccountData::fromJson(JsonReader::fromText(userData->toUtf8()));
        account = SipAccount::fromJson(JsonReader::fromText(sipAccount->toUtf8()));
    } catch (const JsonTypeError& error) {
        // The message names the field, never its value.
        Log::warning(
            logcat::api(),
            QStringLiteral("the stored session does not read (%1): signed out").arg(error.message()));
    }
    // Stands after the handler because co_await is not allowed inside a catch block. Both values
    // are tested: if the token parses and the account then throws, token is set but account is
    // empty, and both keys still go.
    if (!token || !account) {
        co_await storage.remove(storage_keys::kUserData);
        co_await storage.remove(storage_keys::kUserSipAccount);
        co_return std::make_unique<UserSession>(storage);
    }
    co_return std::make_unique<UserSession>(storage, std::move(token), std::move(account));
}

QCoro::Task<std::optional<QByteArray>> getCompanyImageBase64(SecureStorageManager& storage) {
    const std::optional<QString> text = co_await storage.read(storage_keys::kPreviousCompanyImage);
    if (!text || text->isEmpty()) co_return std::nullopt;
    // With the abort option a foreign character makes decoding fail instead of being skipped, so a
    // damaged text gives no logo rather than altered bytes.
    const auto decoded =
        QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        Log::debug(logcat::api(), QStringLiteral("the stored company logo is not base64"));
        co_return std::nullopt;
    }
    co_return *decoded;
}

} // namespace calvoro
