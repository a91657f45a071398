#pragma once

#include "views/profile/profile_services.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace calvoro {

class L10n;

// The profile page's state: the texts it shows from the SIP profile, the logo, where
// its buttons and links lead, and the logout. It notifies (changed()) when the profile,
// the logo or the logout's running changes.
class MainProfileController final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kSettingsRoute = "/home/settings";
    static constexpr const char* kAbsenceRoute = "/home/settings/call_settings";

    explicit MainProfileController(ProfileServices services, QObject* parent = nullptr);

    const L10n& texts() const;
    // The profile's name and first name, those that are there, joined by a blank;
    // empty without a profile or when both are missing.
    QString fullName() const;
    // The page's bar: the full name, else "Welcome".
    QString title() const;
    // The big text: "Welcome to Calvoro, " and the full name, else "Welcome".
    QString greeting() const;
    const std::optional<QByteArray>& logoData() const;
    QUrl termsOfUseUrl() const;
    QUrl privacyPolicyUrl() const;
    // From a press of logout until its sequence has ended.
    bool isLoggingOut() const { return _loggingOut; }

    void openSettings();
    void openAbsenceSettings();
    void openTermsOfUse();
    void openPrivacyPolicy();

    // Stops the SIP agent, wipes the stored session and empties the session, the
    // profile and the menu, in that order. The sequence holds nothing of the page, so it
    // runs to its end when the page and home go on the way out. A press while one runs
    // does nothing.
    QCoro::Task<> handleLogoutButton();

Q_SIGNALS:
    void changed();

private:
    void _navigate(const QString& location);
    void _open(const QUrl& url);
    void _setLoggingOut(bool running);

    ProfileServices _services;
    bool _loggingOut = false;

    friend struct LogoutSequence;
};

} // namespace calvoro
