#pragma once

#include "base/errors.h"

#include <QProcessEnvironment>
#include <QString>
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
//
// File lines are "key = value" ("[section]" lines, blank lines and lines starting
// with ';' or '#' are skipped; a value in double quotes loses them). An empty value
// counts as missing.
namespace calvoro {

// A setting that is missing or malformed, or a settings file that cannot be read.
// The message names the setting and where it may come from, never its value.
class DeploymentSettingsError : public ErrorImpl {
public:
    explicit DeploymentSettingsError(const QString& message) : ErrorImpl(message) {}
};

class DeploymentSettings {
public:
    // Reads and checks every setting; throws DeploymentSettingsError for the first one
    // that is missing or malformed.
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

private:
    QString _applicationToken;
    QString _credentialKey;
    QUrl _provisioningUrl;
    QUrl _websiteUrl;
    QString _updatePublicKey;
    QString _codeSigner;
};

} // namespace calvoro
