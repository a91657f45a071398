#pragma once

#include "app/models/api_model.h"
#include "app/utils/json.h"
#include "base/timer_service.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace calvoro {

class EncryptionService;

// The sign-in body.
struct LoginAPI : APIModel {
    QString username;
    QString password;
    sip::Value toJson() const;
};

// An answer {"message": text or null}; the look-up's message is the exchange's domain.
struct APIMessage : APIModel {
    std::optional<QString> message;
    static APIMessage fromJson(const JsonReader& json);
};

// The state behind the login screen, without widgets: the form's fields and flags,
// their checks, the provisioning look-up (or the typed domain after three failed
// look-ups), the sign-in at the exchange and what it stores. The screen clears
// `mounted` when it goes; changes meant for the screen are skipped from then on.
// It uses the registered ApiContext, UserSession and SipUserProfileSession.
class LoginController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString domain READ domain WRITE setDomain NOTIFY changed)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(QString domainError READ domainErrorText NOTIFY changed)
    Q_PROPERTY(QString usernameError READ usernameErrorText NOTIFY changed)
    Q_PROPERTY(QString passwordError READ passwordErrorText NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool showPassword READ showPassword NOTIFY changed)
    Q_PROPERTY(bool isDomainValid READ isDomainValid NOTIFY changed)
    Q_PROPERTY(bool keepCredentials READ keepCredentials WRITE toggleKeepCredentials NOTIFY changed)
    Q_PROPERTY(int failedLookups READ failedLookups NOTIFY changed)

public:
    static constexpr int kCoolDownMs = 1000;
    static constexpr int kLookupsBeforeDomainField = 3;

    // `provisioningUrl` is the provisioning server's base address (a deployment setting).
    LoginController(TimerService& timers, EncryptionService& encryption, QUrl provisioningUrl,
                    QObject* parent = nullptr);
    ~LoginController() override;

    const QString& domain() const { return _domain; }
    const QString& username() const { return _username; }
    const QString& password() const { return _password; }
    void setDomain(const QString& text);
    void setUsername(const QString& text);
    void setPassword(const QString& text);
    const std::optional<QString>& domainError() const { return _domainError; }
    const std::optional<QString>& usernameError() const { return _usernameError; }
    const std::optional<QString>& passwordError() const { return _passwordError; }
    QString domainErrorText() const { return _domainError.value_or(QString()); }
    QString usernameErrorText() const { return _usernameError.value_or(QString()); }
    QString passwordErrorText() const { return _passwordError.value_or(QString()); }
    bool isLoading() const { return _isLoading; }
    bool showPassword() const { return _showPassword; }
    bool isDomainValid() const { return _isDomainValid; }
    bool keepCredentials() const { return _keepCredentials; }
    int failedLookups() const { return _failedLookups; }

    // The screen is shown; it sets this false when it goes.
    bool mounted = true;

    // Fills the fields from the saved credentials.
    QCoro::Task<> initState();
    void checkDomainName();
    // (Re)starts the one-second cool-down that clears the user-name error.
    void checkWellKnownWithCoolDown(const QString& text);
    void _checkWellKnown();
    void toggleKeepCredentials(bool value);
    void toggleShowPassword();
    // Lower-case hex SHA-256 of the UTF-8 of user name + "::" + password.
    QString generateHash() const;
    // The provisioning look-up: the exchange's domain, or none.
    QCoro::Task<std::optional<QString>> getAutomaticDomain();
    // The Login button.
    QCoro::Task<> handleLoginButton();

Q_SIGNALS:
    void changed();

private:
    // A change the screen shows, made only while it is shown.
    template <class F> void _whenShown(F&& change) {
        if (!mounted) return;
        change();
        Q_EMIT changed();
    }
    QCoro::Task<> _storeCredentials();
    void _cancelCoolDown();

    TimerService& _timers;
    EncryptionService& _encryption;
    QUrl _provisioningUrl;
    QString _domain;
    QString _username;
    QString _password;
    std::optional<QString> _domainError;
    std::optional<QString> _usernameError;
    std::optional<QString> _passwordError;
    bool _isLoading = false;
    bool _showPassword = false;
    bool _isDomainValid = false;
    bool _keepCredentials = true;
    int _failedLookups = 0;
    TimerId _coolDownTimer = kNoTimer;
};

} // namespace calvoro
