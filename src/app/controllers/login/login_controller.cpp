#include "app/controllers/login/login_controller.h"

#include "app/api/api_caller.h"
#include "app/api/api_context.h"
#include "app/controllers/account/account_services.h"
#include "app/i18n/l10n.h"
#include "app/managers/encryption/encryption_service.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "app/models/session/account_data.h"
#include "app/models/session/sip_user_profile_session.h"
#include "app/models/session/user_session.h"
#include "app/service_registry.h"
#include "app/ui_bridge.h"
#include "base/log.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QRegularExpression>

namespace calvoro {

namespace {

const L10n& texts() {
    return lookupL10n(resolveL10nLocale(ApiContext::get().ui().navigatorLocale()));
}

bool matchesDomainPattern(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^(?:https?://)?(?:www\\.)?(?:[a-zA-Z0-9-]+\\.)+[a-zA-Z]{2,}$"));
    return pattern.match(text).hasMatch();
}

// A domain named by the provisioning server goes into "https://" + domain: it must be
// a bare host name (no scheme, path, port or user part).
bool isBareHostName(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^(?:[a-zA-Z0-9-]+\\.)+[a-zA-Z]{2,}$"));
    return pattern.match(text).hasMatch();
}

// The logo fetched at sign-in, stored when it came; nobody waits for it.
QCoro::Task<> fetchAndStoreLogo(QString token) {
    auto fetched = getCompanyLogo(token);
    const std::optional<QByteArray> logo = co_await std::move(fetched);
    if (logo && !logo->isEmpty()) {
        auto wrote = ApiContext::get().storage().write(storage_keys::kPreviousCompanyImage,
                                                       QString::fromLatin1(logo->toBase64()));
        co_await std::move(wrote);
    }
}

} // namespace

sip::Value LoginAPI::toJson() const {
    return JsonWriter()
        .add(QStringLiteral("username"), sip::Value(username))
        .add(QStringLiteral("password"), sip::Value(password))
        .value();
}

APIMessage APIMessage::fromJson(const JsonReader& json) {
    return {{}, json.nullableText(QStringLiteral("message"))};
}

LoginController::LoginController(TimerService& timers, EncryptionService& encryption, QUrl provisioningUrl,
                                 QObject* parent)
    : QObject(parent), _timers(timers), _encryption(encryption),
      _provisioningUrl(std::move(provisioningUrl)) {}

LoginController::~LoginController() {
    _cancelCoolDown();
}

void LoginController::setDomain(const QString& text) {
    _whenShown([&] { _domain = text; });
}

void LoginController::setUsername(const QString& text) {
    _whenShown([&] { _username = text; });
}

void LoginController::setPassword(const QString& text) {
    _whenShown([&] { _password = text; });
}

QCoro::Task<> LoginController::initState() {
    QPointer<LoginController> self(this);
    SecureStorageManager& storage = ApiContext::get().storage();
    auto readUser = storage.read(storage_keys::kUserCredential);
    const std::optional<QString> user = co_await std::move(readUser);
    if (!self || !user || user->isEmpty()) co_return;
    auto readPassword = storage.read(storage_keys::kPasswordCredential);
    const std::optional<QString> password = co_await std::move(readPassword);
    if (!self || !password || password->isEmpty()) co_return;
    try {
        const QString plainUser = _encryption.decryptData(*user);
        const QString plainPassword = _encryption.decryptData(*password);
        _whenShown([&] {
            _username = plainUser;
            _password = plainPassword;
        });
    } catch (const std::exception&) {
        Log::warning(logcat::api(), QStringLiteral("the saved credentials do not decrypt"));
    }
}

void LoginController::checkDomainName() {
    _whenShown([&] {
        if (_domain.isEmpty()) {
            _domainError = texts().pleaseEnterTheDomainName();
            _isDomainValid = false;
        } else if (!matchesDomainPattern(_domain)) {
            _domainError = texts().badDomainNameFormat();
            _isDomainValid = false;
        } else {
            _domainError.reset();
            _isDomainValid = true;
        }
    });
}

void LoginController::checkWellKnownWithCoolDown(const QString&) {
    _cancelCoolDown();
    QPointer<LoginController> self(this);
    _coolDownTimer = _timers.setTimeout(kCoolDownMs, [self] {
        if (!self) return;
        self->_coolDownTimer = kNoTimer;
        self->_checkWellKnown();
    });
}

void LoginController::_checkWellKnown() {
    _whenShown([&] { _usernameError.reset(); });
}

void LoginController::_cancelCoolDown() {
    _timers.clearTimeout(_coolDownTimer);
    _coolDownTimer = kNoTimer;
}

void LoginController::toggleKeepCredentials(bool value) {
    _whenShown([&] { _keepCredentials = value; });
}

void LoginController::toggleShowPassword() {
    _whenShown([&] { _showPassword = _isLoading ? false : !_showPassword; });
}

QString LoginController::generateHash() const {
    const QByteArray input = (_username + QStringLiteral("::") + _password).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex());
}

QCoro::Task<std::optional<QString>> LoginController::getAutomaticDomain() {
    QPointer<LoginController> self(this);
    const QString failedText = texts().anErrorOccurredDuringLoginPleaseVerifyYourCredentials();
    auto countFailure = [self] {
        if (!self) return;
        self->_whenShown([&] {
            ++self->_failedLookups;
            self->_isLoading = false;
        });
    };
    const QString route =
        _provisioningUrl.toString(QUrl::StripTrailingSlash) + QStringLiteral("/getpbx/") + generateHash();
    std::optional<QString> domain;
    try {
        auto looked = APICaller<APIMessage>(route, failedText, false, [countFailure](const auto&) {
                          countFailure();
                      }).executeGet(&APIMessage::fromJson);
        const APIMessage answer = co_await std::move(looked);
        domain = answer.message;
    } catch (const std::exception&) {
        Log::debug(logcat::api(), QStringLiteral("the provisioning look-up failed"));
        co_return std::nullopt;
    }
    if (!domain || !isBareHostName(*domain)) {
        // A domain that is not a bare host name counts as a failed look-up.
        Log::warning(logcat::api(), QStringLiteral("the provisioning look-up named no usable domain"));
        if (self && self->mounted) ApiContext::get().ui().showSnackBar(failedText);
        countFailure();
        co_return std::nullopt;
    }
    co_return domain;
}

QCoro::Task<> LoginController::_storeCredentials() {
    SecureStorageManager& storage = ApiContext::get().storage();
    if (_keepCredentials) {
        const QString user = _encryption.encryptData(_username);
        const QString password = _encryption.encryptData(_password);
        auto first = storage.write(storage_keys::kUserCredential, user);
        co_await std::move(first);
        auto second = storage.write(storage_keys::kPasswordCredential, password);
        co_await std::move(second);
    } else {
        auto first = storage.remove(storage_keys::kUserCredential);
        co_await std::move(first);
        auto second = storage.remove(storage_keys::kPasswordCredential);
        co_await std::move(second);
    }
}

QCoro::Task<> LoginController::handleLoginButton() {
    QPointer<LoginController> self(this);
    checkDomainName();
    _whenShown([&] {
        _usernameError =
            _username.isEmpty() ? std::optional<QString>(texts().pleaseEnterYourUsername()) : std::nullopt;
        _passwordError =
            _password.isEmpty() ? std::optional<QString>(texts().pleaseEnterYourPassword()) : std::nullopt;
    });
    const bool lookUp = _failedLookups < kLookupsBeforeDomainField;
    if (_username.isEmpty() || _password.isEmpty() || !(lookUp || (_isDomainValid && !_domain.isEmpty())))
        co_return;
    _whenShown([&] { _isLoading = true; });
    _cancelCoolDown();

    std::optional<QString> domain;
    if (lookUp) {
        domain = co_await getAutomaticDomain();
        if (!self) co_return;
        if (!mounted) {
            // Left with the back arrow meanwhile: nothing more is asked.
            Log::info(logcat::api(), QStringLiteral("the sign-in was abandoned"));
            co_return;
        }
    } else {
        QString typed = _domain;
        typed.remove(QStringLiteral("www."))
            .remove(QStringLiteral("https://"))
            .remove(QStringLiteral("http://"));
        domain = typed;
    }
    if (!domain) {
        _whenShown([&] { _isLoading = false; });
        co_return;
    }

    const QString failedText = texts().anErrorOccurredDuringLoginPleaseVerifyYourDomainNameAndCredentials();
    std::optional<AccountData> record;
    try {
        LoginAPI body;
        body.username = _username;
        body.password = _password;
        auto signingIn = APICaller<AccountData>(QStringLiteral("https://") + *domain +
                                                    QStringLiteral("/api/v1/public/getToken"),
                                                std::nullopt, false)
                             .executePost(&AccountData::fromJson, body.toJson());
        record = co_await std::move(signingIn);
    } catch (const std::exception&) {
        Log::debug(logcat::api(), QStringLiteral("the sign-in failed"));
    }
    if (!self) co_return;
    if (record && !mounted) {
        // The user went back before the exchange answered: no sign-in behind their back.
        Log::info(logcat::api(), QStringLiteral("the sign-in was abandoned"));
        co_return;
    }
    if (!record) {
        _isLoading = false;
        if (mounted) ApiContext::get().ui().showSnackBar(failedText);
        Q_EMIT changed();
        co_return;
    }

    record->domainName = *domain;
    UserSession& session = ServiceRegistry::instance().get<UserSession>();
    auto signedIn = session.setAccountData(*record);
    co_await std::move(signedIn);
    if (!self) co_return;
    fetchAndStoreLogo(record->token);
    co_await _storeCredentials();
    if (!self) co_return;

    bool reported = false;
    auto report = [self, failedText, &reported](const std::optional<QString>&) {
        reported = true;
        if (self && self->mounted) ApiContext::get().ui().showSnackBar(failedText);
    };
    auto fetching = getSipUserProfileFromStartApp(mounted ? failedText : QString(), report);
    const std::optional<SipUserProfile> profile = co_await std::move(fetching);
    if (!self) co_return;
    if (!profile) {
        // A profile that did not come or did not read is told once, as a refused one is.
        if (!reported && mounted) ApiContext::get().ui().showSnackBar(failedText);
        _whenShown([&] { _isLoading = false; });
        co_return;
    }
    if (auto* profiles = ServiceRegistry::instance().find<SipUserProfileSession>())
        profiles->setSipSession(profile);
    _whenShown([&] { _isLoading = false; });
    if (!profile->accounts || profile->accounts->isEmpty()) {
        Log::warning(logcat::api(), QStringLiteral("the SIP profile has no account"));
        co_return;
    }
    auto stored = session.setSipAccount(profile->accounts->first());
    co_await std::move(stored);
    if (!self) co_return;
    co_await _storeCredentials();
}

} // namespace calvoro
