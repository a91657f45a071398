#pragma once

#include "base/errors.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

// The deployment's own values, which are never written in the code or kept in the
// source tree: read at start-up from an INI file ($CALVORO_SETTINGS, else
// Calvoro/deployment.ini in the user's config folder), each key overridable by an
// environment variable.
//
//   application_token   CALVORO_APPLICATION_TOKEN   32 letters and digits
//   credential_key      CALVORO_CREDENTIAL_KEY      24 letters, digits, '+', '/', '='
//   provisioning_url    CALVORO_PROVISIONING_URL    https URL with a host
//   website_url         CALVORO_WEBSITE_URL         https URL with a host
//   update_public_key   CALVORO_UPDATE_PUBLIC_KEY   optional (the update check's)
//   code_signer         CALVORO_CODE_SIGNER         optional (the update check's)
//   update_version_key  CALVORO_UPDATE_VERSION_KEY  optional, default softphone_version_linux
//   update_installer_name       CALVORO_UPDATE_INSTALLER_NAME
//                               optional, default calvoro_setup-%1.run (%1: the version)
//   update_installer_arguments  CALVORO_UPDATE_INSTALLER_ARGUMENTS
//                               optional, default none (split as a command line, no shell)
//
// File lines are "key = value" ("[section]" lines, blank lines and lines starting
// with ';' or '#' are skipped; a value in double quotes loses them). An empty value
// counts as missing.
namespace calvoro {

// Settings that are missing or malformed, or a settings file that cannot be read.
// Each problem names the setting and where it may come from, never its value; the
// message lists them all under the file that was read, so one start tells the whole
// story.
class DeploymentSettingsError : public ErrorImpl {
public:
    explicit DeploymentSettingsError(const QString& message) : ErrorImpl(message), _problems{message} {}
    DeploymentSettingsError(const QStringList& problems, const QString& path);

    const QStringList& problems() const { return _problems; }

private:
    QStringList _problems;
};

class DeploymentSettings {
public:
    // Reads and checks every setting; throws one DeploymentSettingsError naming every
    // one that is missing or malformed.
    static DeploymentSettings
    load(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    // The file that load() reads for this environment.
    static QString settingsPath(const QProcessEnvironment& environment);

    const QString& applicationToken() const { return _applicationToken; }
    const QString& credentialKey() const { return _credentialKey; }
    const QUrl& provisioningUrl() const { return _provisioningUrl; }
    const QUrl& websiteUrl() const { return _websiteUrl; }
    const QString& updatePublicKey() const { return _updatePublicKey; }
    const QString& codeSigner() const { return _codeSigner; }
    const QString& updateVersionKey() const { return _updateVersionKey; }
    const QString& updateInstallerName() const { return _updateInstallerName; }
    const QStringList& updateInstallerArguments() const { return _updateInstallerArguments; }

    // The update settings are plain values that tests set directly.
    void setUpdatePublicKey(const QString& key) { _updatePublicKey = key; }
    void setUpdateInstallerArguments(const QStringList& arguments) { _updateInstallerArguments = arguments; }
    void setProvisioningUrl(const QUrl& url) { _provisioningUrl = url; }

private:
    QString _applicationToken;
    QString _credentialKey;
    QUrl _provisioningUrl;
    QUrl _websiteUrl;
    QString _updatePublicKey;
    QString _codeSigner;
    QString _updateVersionKey = QStringLiteral("softphone_version_linux");
    QString _updateInstallerName = QStringLiteral("calvoro_setup-%1.run");
    QStringList _updateInstallerArguments;
};

} // namespace calvoro
