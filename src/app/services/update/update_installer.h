#pragma once

#include "app/api/network_access.h"
#include "app/config/deployment_settings.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// Starting a newer version's installer. Nothing downloaded runs unless its detached
// Ed25519 signature verifies with the public key pinned in the deployment settings.
namespace calvoro {

// Linux: the installer ("calvoro_setup-<version>.run" by default) and "<name>.sig"
// come from the provisioning server's "/getFile/" into a new 0700 folder under the
// user's cache folder (the temporary folder may be mounted noexec). The file read
// back from that folder is verified against its signature, made executable and run
// with the settings' arguments, no shell, and waited for. The folder is removed
// afterwards.
class UpdateInstaller {
public:
    // Both must outlive every run.
    UpdateInstaller(NetworkAccess& network, const DeploymentSettings& settings);

    // True only when the installer ran and exited with 0 (it has started the new
    // version). A missing or unusable key, a failed or redirected download, a missing
    // or bad signature, an installer that cannot start or ends otherwise: false, with
    // a log line that names no secret.
    QCoro::Task<bool> run(QString version);

    // The installer's file name for that version from the settings' pattern; none
    // when the version is not a version text.
    static std::optional<QString> installerName(const QString& pattern, const QString& version);

    // Whether `signature` (64 raw bytes) is the Ed25519 signature of `data` by the key
    // of `publicKeyPem` (a PEM "PUBLIC KEY", its line ends as real or as written "\n").
    // Throws UpdateKeyError when the key does not parse as an Ed25519 public key.
    static bool verifySignature(const QByteArray& data, const QByteArray& signature,
                                const QString& publicKeyPem);

    // The folder the downloads go under: Calvoro/updates in the user's cache folder.
    static QString downloadRoot();

private:
    QCoro::Task<std::optional<QByteArray>> _download(QString name);

    NetworkAccess& _network;
    const DeploymentSettings& _settings;
};

// The update key setting holds no Ed25519 public key. Names the setting, never its value.
class UpdateKeyError : public ErrorImpl {
public:
    explicit UpdateKeyError(const QString& message) : ErrorImpl(message) {}
};

// The provisioning server's base address as the start of a path: without its
// trailing "/" ("https://prov.example/" and "https://prov.example" give the same).
QString provisioningBase(const QUrl& url);

// Windows: the batch that downloads "calvoro_setup-<version>.exe" into the user's
// temporary folder, runs it only when its Authenticode signature is valid and made by
// `signer`, and installs silently. Lines indented by 8 blanks and ended by a line
// feed, the text ended by 6 blanks; both paths quoted, so a profile folder with
// blanks works. None (no update) when the version is not a version text, the base
// address is not an https address, the signer is empty, or either holds a character
// that the batch or PowerShell would read ('"', '%', '&', '|', '<', '>', '^', '\'',
// blanks or controls in the address, controls in the signer).
std::optional<QString> buildWindowsUpdateBatch(const QString& version, const QString& base,
                                               const QString& signer);

} // namespace calvoro
