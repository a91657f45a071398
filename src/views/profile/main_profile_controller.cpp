/*
 * Supplies the profile page with its texts, logo and links, and signs the user out. Reads go
 * straight to the SIP profile, the session and the shell services, so only the running logout is
 * state of its own. Changes in the profile or session are passed on as one signal. The logout runs
 * in a separate coroutine that works on its own arguments and reaches back to the controller
 * through a guarded pointer, so it can finish after the controller is gone.
 */
#include "views/profile/main_profile_controller.h"

#include "app/controllers/account/account_services.h"
#include "app/i18n/l10n.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "app/managers/views/views_manager.h"
#include "app/models/session/sip_user_profile_session.h"
#include "app/models/session/user_session.h"
#include "base/log.h"
#include "views/login/main_login_view.h"
#include "views/shell/app_routes.h"
#include "views/shell/shell_services.h"

#include <QDesktopServices>
#include <QPointer>

#include <exception>
#include <memory>

namespace calvoro {
namespace {

// Each logout step reports its own name here, so the log tells which one failed while the rest
// went on.
void logFailure(const QString& step, const std::exception& error) {
    Log::warning(logcat::ui(),
                 QStringLiteral("logout: %1 failed: %2").arg(step, QString::fromUtf8(error.what())));
}

// The push token's deletion is not awaited; its answer is only logged.
QCoro::Task<> deletePushToken(QString pushToken) {
    try {
        const bool deleted = co_await deleteFCMToken(std::move(pushToken));
        Log::info(logcat::ui(), deleted ? QStringLiteral("logout: the push token was deleted")
                                        : QStringLiteral("logout: the push token was not deleted"));
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("deleting the push token"), error);
    }
}

// Gives a refused logout press a task that is already finished, so the caller can treat both cases
// alike.
QCoro::Task<> nothingToDo() {
    co_return;
}

} // namespace

// The logout's steps. They hold only what outlives the shell (storage, the session, the
// profile, the menu by a guarded pointer) and the agent's stop, never the page: home and
// the page go while the emptied session rebuilds the shell.
struct LogoutSequence {
    // The stop function and both guarded pointers are copied into the coroutine, while storage,
    // session and profile are references and must outlive it.
    static QCoro::Task<> run(SecureStorageManager& storage, UserSession& session,
                             SipUserProfileSession& profile, QPointer<ViewsManager> views,
                             std::function<QCoro::Task<>()> stopSipAgent,
                             QPointer<MainProfileController> controller) {
        // Signing out goes on when a step fails: the user asked to leave, and a session
        // left behind would sign them in again at the next start.
        if (stopSipAgent) {
            try {
                co_await stopSipAgent();
            } catch (const std::exception& error) {
                logFailure(QStringLiteral("stopping the SIP agent"), error);
            }
        }
        try {
            // The token has to be read before the wipe below, which removes it along with
            // everything else stored.
            const std::optional<QString> pushToken = co_await storage.read(storage_keys::kUserFcmToken);
            // The task object is dropped at once, but a QCoro coroutine runs on without it; the
            // token is passed by value and so stays valid.
            if (pushToken && !pushToken->isEmpty()) QCoro::Task<> deleting = deletePushToken(*pushToken);
        } catch (const std::exception& error) {
            logFailure(QStringLiteral("reading the push token"), error);
        }
        try {
            co_await storage.deleteAll();
        } catch (const std::exception& error) {
            logFailure(QStringLiteral("wiping the storage"), error);
        }
        try {
            // The empty session is a local of the coroutine, so it stays alive until the awaited
            // assignment has finished.
            const auto empty = std::make_unique<UserSession>(storage);
            co_await session.setUserSession(*empty);
        } catch (const std::exception& error) {
            logFailure(QStringLiteral("emptying the session"), error);
        }
        profile.setSipSession(std::nullopt);
        // Home may have gone during the waits above, and the menu with it, hence the check.
        if (views) views->cleanUp();
        // Reached after failed steps too, so a page that still exists gets its logout button back.
        if (controller) controller->_setLoggingOut(false);
    }
};

// The argument is moved into the member first, so the connections must use the member and not the
// emptied argument.
MainProfileController::MainProfileController(ProfileServices services, QObject* parent)
    : QObject(parent), _services(std::move(services)) {
    connect(&_services.profile, &SipUserProfileSession::changed, this, &MainProfileController::changed);
    connect(&_services.shell.session, &UserSession::changed, this, &MainProfileController::changed);
}

const L10n& MainProfileController::texts() const {
    return lookupL10n(_services.shell.locale);
}

// A name " Doe " with first name "Ann" gives "Doe Ann"; if the first name is only blanks the
// result is "Doe", with no trailing space.
QString MainProfileController::fullName() const {
    const std::optional<SipUserProfile>& profile = _services.profile.profile();
    if (!profile) return {};
    QStringList parts;
    for (const std::optional<QString>& part : {profile->name, profile->firstname})
        if (part && !part->trimmed().isEmpty()) parts.append(part->trimmed());
    return parts.join(QLatin1Char(' '));
}

QString MainProfileController::title() const {
    const QString name = fullName();
    return name.isEmpty() ? texts().welcome() : name;
}

QString MainProfileController::greeting() const {
    const QString name = fullName();
    return name.isEmpty() ? texts().welcome() : texts().welcomeToCalvoro(name);
}

const std::optional<QByteArray>& MainProfileController::logoData() const {
    return _services.shell.session.logoData();
}

QUrl MainProfileController::termsOfUseUrl() const {
    // The namespace is spelled out because the method's own name hides the free function it calls.
    return calvoro::termsOfUseUrl(_services.shell.websiteUrl, _services.shell.systemLocaleName);
}

QUrl MainProfileController::privacyPolicyUrl() const {
    return calvoro::privacyPolicyUrl(_services.shell.websiteUrl, _services.shell.systemLocaleName);
}

void MainProfileController::openSettings() {
    _navigate(QLatin1String(kSettingsRoute));
}

void MainProfileController::openAbsenceSettings() {
    _navigate(QLatin1String(kAbsenceRoute));
}

void MainProfileController::openTermsOfUse() {
    _open(termsOfUseUrl());
}

void MainProfileController::openPrivacyPolicy() {
    _open(privacyPolicyUrl());
}

// Not a coroutine itself: the flag is set before the sequence starts, so a second press finds it
// set even while the first step is waiting.
QCoro::Task<> MainProfileController::handleLogoutButton() {
    if (_loggingOut) return nothingToDo();
    _setLoggingOut(true);
    return LogoutSequence::run(_services.shell.storage, _services.shell.session, _services.profile,
                               QPointer<ViewsManager>(_services.views), _services.stopSipAgent,
                               QPointer<MainProfileController>(this));
}

// A navigation function from the services takes precedence over the app's router; with neither
// present the request is dropped.
void MainProfileController::_navigate(const QString& location) {
    if (_services.navigate) {
        _services.navigate(location);
        return;
    }
    if (AppRouter* router = AppRoutes::routerKey()) router->push(location);
}

void MainProfileController::_open(const QUrl& url) {
    // The services' own opener replaces the desktop's when it is set, and its result is judged the
    // same way.
    const bool opened = _services.openUrl ? _services.openUrl(url) : QDesktopServices::openUrl(url);
    if (!opened) Log::warning(logcat::ui(), QStringLiteral("the browser did not open a legal page"));
}

// Signals only on a real change, so listeners are not refreshed for a repeated value.
void MainProfileController::_setLoggingOut(bool running) {
    if (_loggingOut == running) return;
    _loggingOut = running;
    Q_EMIT changed();
}

} // namespace calvoro
