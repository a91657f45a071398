/*
 * Asks the provisioning service which version is announced and starts an update when this build is
 * older. checkForDesktopUpdate awaits the answer but not the installation, so its caller learns at
 * once that an update is running. _triggerDesktopUpdate carries on alone and either ends the
 * process or resets the status and calls afterFailedUpdate. A failed check counts as no update, so
 * it does not stop the caller.
 */
#include "app/services/update/update_check.h"

#include "app/services/update/api_utils.h"
#include "app/services/update/update_installer.h"
#include "app/services/update/version_number.h"
#include "base/log.h"
#include "platform/window/window_host.h"

#include <QJsonValue>

namespace calvoro {

QCoro::Task<UpdateResult> checkForDesktopUpdate(UpdateServices services) {
    const QString base = provisioningBase(services.settings.provisioningUrl());
    // With no provisioning address there is nothing to ask, and no request is sent.
    if (base.isEmpty()) co_return UpdateResult{};
    const QUrl address(base + QStringLiteral("/getkeyvalue/") + services.settings.updateVersionKey());
    QString value;
    try {
        auto got = ApiUtils::get(services.network, services.timers, address);
        const QJsonObject answer = co_await std::move(got);
        const QJsonValue announced = answer.value(QStringLiteral("value"));
        if (!announced.isString()) throw ApiUtilsError(QStringLiteral("no \"value\" text in the answer"));
        value = announced.toString();
        // Checked before the text is compared and handed to the installer.
        if (!isVersionText(value)) throw ApiUtilsError(QStringLiteral("\"value\" is no version number"));
    } catch (const std::exception& error) {
        Log::warning(logcat::api(),
                     QStringLiteral("Version check failed, no update: ") + QString::fromUtf8(error.what()));
        co_return UpdateResult{};
    }
    // An equal version gives 0 and an older announced one a positive result; both mean no update,
    // so a build is never downgraded.
    if (compareVersions(kBuildVersion, value) >= 0) co_return UpdateResult{};
    Log::info(logcat::api(), QStringLiteral("Version %1 is announced; updating").arg(value));
    const UpdateResult running{true, std::nullopt, true};
    // Set before the installer starts, so that a failure it meets at once lowers it.
    if (services.status) services.status->setResult(running);
    // Not awaited: the installation may take long, and its outcome is reported through the
    // services instead.
    _triggerDesktopUpdate(value, services);
    co_return running;
}

QCoro::Task<> _triggerDesktopUpdate(QString version, UpdateServices services) {
    // Stays false when the installer throws, so an exception and a plain failure take the same
    // path below.
    bool installed = false;
    try {
        UpdateInstaller installer(services.network, services.settings);
        auto ran = installer.run(version);
        installed = co_await std::move(ran);
    } catch (const std::exception& error) {
        Log::warning(logcat::api(), QStringLiteral("The update failed: ") + QString::fromUtf8(error.what()));
    }
    if (installed) {
        Log::info(logcat::api(), QStringLiteral("The installer has started the new version; ending"));
        services.process.exit(0);
        // Keeps the failure steps below from running should exit() return.
        co_return;
    }
    // Reset before the callback, so that afterFailedUpdate no longer finds the update marked as
    // running.
    if (services.status) services.status->setResult(UpdateResult{});
    if (services.afterFailedUpdate) services.afterFailedUpdate();
}

} // namespace calvoro
