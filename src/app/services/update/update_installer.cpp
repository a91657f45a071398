/*
 * Fetches an installer from the provisioning server, checks it against the pinned key and runs it
 * as a child process. run() drives this: the file name and the key are settled before any network
 * use, then installer and signature are fetched in turn, and the file is written, read back,
 * verified, made executable and awaited. A failed download, write or check ends the run with
 * false. buildWindowsUpdateBatch() shares the naming and address helpers, but only puts its
 * download, check and start into batch text, which it returns without running.
 */
#include "app/services/update/update_installer.h"

#include "app/services/update/version_number.h"
#include "app/utils/completion.h"
#include "base/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace calvoro {

namespace {

const QString kKeySetting = QStringLiteral("update_public_key (CALVORO_UPDATE_PUBLIC_KEY)");
constexpr int kSignatureBytes = 64;

// The DER bytes of a PEM public key; empty when it is not one.
QByteArray pemBody(QString pem) {
    static const QString begin = QStringLiteral("-----BEGIN PUBLIC KEY-----");
    static const QString end = QStringLiteral("-----END PUBLIC KEY-----");
    pem.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    const qsizetype from = pem.indexOf(begin);
    const qsizetype to = pem.indexOf(end);
    if (from < 0 || to < from) return {};
    QByteArray body = pem.mid(from + begin.size(), to - from - begin.size()).toLatin1();
    // Line ends become blanks and the blanks go, because the strict decoder below refuses
    // whitespace too. A stray character in the body gives an empty result, not a partly decoded
    // key.
    body = body.simplified().replace(' ', "");
    auto decoded = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

// Deleters for unique_ptr, so that the OpenSSL objects are freed on every way out of
// verifySignature(), its throw included.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The outcome of a child process: its exit code, or none when it did not start or crashed.
QCoro::Task<std::optional<int>> runAndWait(QString program, QStringList arguments, QString folder) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    Completion<std::optional<int>> ended;
    // Queued on the application, so the process is not destroyed inside its own signal
    // or event.
    QObject* loop = QCoreApplication::instance();
    QObject::connect(
        &process, &QProcess::finished, loop,
        [ended](int code, QProcess::ExitStatus status) {
            ended.complete(status == QProcess::NormalExit ? std::optional<int>(code) : std::nullopt);
        },
        Qt::QueuedConnection);
    // QProcess sends no finished() after FailedToStart, so without this the wait below would not
    // end. Other errors are left out here; a crash still brings finished().
    QObject::connect(
        &process, &QProcess::errorOccurred, loop,
        [ended](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) ended.complete(std::nullopt);
        },
        Qt::QueuedConnection);
    // Started after both connections, so that a failure reported at once is heard too.
    process.start();
    const std::optional<int> code = co_await ended.wait();
    co_return code;
}

} // namespace

UpdateInstaller::UpdateInstaller(NetworkAccess& network, const DeploymentSettings& settings)
    : _network(network), _settings(settings) {}

std::optional<QString> UpdateInstaller::installerName(const QString& pattern, const QString& version) {
    if (!isVersionText(version)) return std::nullopt;
    // The pattern "calvoro_setup-%1.run" with 5.05.10 gives "calvoro_setup-5.05.10.run". The check
    // above leaves only digits, "." and "+", so the version cannot add a folder separator to the
    // name.
    return QString(pattern).replace(QStringLiteral("%1"), version);
}

bool UpdateInstaller::verifySignature(const QByteArray& data, const QByteArray& signature,
                                      const QString& publicKeyPem) {
    const QByteArray der = pemBody(publicKeyPem);
    // d2i_PUBKEY moves the pointer it is given, so it gets one of its own.
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    std::unique_ptr<EVP_PKEY, KeyFree> key(der.isEmpty() ? nullptr
                                                         : d2i_PUBKEY(nullptr, &cursor, der.size()));
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        throw UpdateKeyError(
            QStringLiteral("The deployment setting %1 holds no Ed25519 public key in PEM form.")
                .arg(kKeySetting));
    // Must stay after the key check, because run() relies on it: its first call, with an empty
    // signature, throws for a bad key and gives false here for a good one. A signature in text
    // form fails as well: 64 bytes make 128 characters in hex or 88 in Base64.
    if (signature.size() != kSignatureBytes) return false;
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    // Ed25519 does its own hashing, so OpenSSL wants no digest here and takes the data in one
    // call, not in pieces.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Compared with 1 because OpenSSL may also report errors as negative values, which would count
    // as true.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            signature.size(), reinterpret_cast<const unsigned char*>(data.constData()),
                            data.size()) == 1;
}

QString UpdateInstaller::downloadRoot() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
        .filePath(QStringLiteral("Calvoro/updates"));
}

QCoro::Task<std::optional<QByteArray>> UpdateInstaller::_download(QString name) {
    const QString base = provisioningBase(_settings.provisioningUrl());
    // The name is percent-encoded whole: "5.05.09+1" goes out as "5.05.09%2B1", which keeps the
    // "+" from being read as a blank.
    const QUrl url(base + QStringLiteral("/getFile/") + QString::fromLatin1(QUrl::toPercentEncoding(name)),
                   QUrl::StrictMode);
    // A standard exception from sending or awaiting ends as none, just like a wrong status. An
    // empty body with status 200 is still a value and goes on to the signature check.
    try {
        auto sent = _network.send(HttpRequest{"GET", url, {}, {}});
        const HttpResponse answer = co_await std::move(sent);
        // Redirects are not followed: only the server's own answer counts.
        if (answer.status == 200) co_return answer.body;
        Log::warning(logcat::api(),
                     QStringLiteral("Update download of %1: status %2").arg(name).arg(answer.status));
    } catch (const std::exception& error) {
        Log::warning(
            logcat::api(),
            QStringLiteral("Update download of %1 failed: %2").arg(name, QString::fromUtf8(error.what())));
    }
    co_return std::nullopt;
}

QCoro::Task<bool> UpdateInstaller::run(QString version) {
    const std::optional<QString> name = installerName(_settings.updateInstallerName(), version);
    if (!name) co_return false;
    const QString key = _settings.updatePublicKey();
    if (key.isEmpty()) {
        Log::warning(
            logcat::api(),
            QStringLiteral("No update runs: the deployment setting %1 is not set.").arg(kKeySetting));
        co_return false;
    }
    try {
        // The key is checked first, so that a key that cannot serve downloads nothing.
        verifySignature({}, {}, key);
    } catch (const UpdateKeyError& error) {
        Log::warning(logcat::api(), QStringLiteral("No update runs: ") + error.message());
        co_return false;
    }
    const QString root = downloadRoot();
    if (!QDir().mkpath(root)) {
        Log::warning(logcat::api(), QStringLiteral("No update runs: cannot create ") + root);
        co_return false;
    }
    // QTemporaryDir makes the folder 0700 and removes it with everything in it.
    QTemporaryDir folder(QDir(root).filePath(QStringLiteral("update-XXXXXX")));
    if (!folder.isValid()) {
        Log::warning(logcat::api(), QStringLiteral("No update runs: ") + folder.errorString());
        co_return false;
    }
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    auto installerDownload = _download(*name);
    const std::optional<QByteArray> installer = co_await std::move(installerDownload);
    if (!installer) co_return false;
    auto signatureDownload = _download(*name + QStringLiteral(".sig"));
    const std::optional<QByteArray> signature = co_await std::move(signatureDownload);
    if (!signature) co_return false;

    const QString path = folder.filePath(*name);
    {
        // The block closes the file before it is read back and run: Linux refuses to execute a
        // file that is still open for writing. NewOnly fails if the file already exists.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
            file.write(*installer) != installer->size()) {
            Log::warning(logcat::api(), QStringLiteral("No update runs: cannot write ") + path);
            co_return false;
        }
    }
    // What runs is what was verified: the file is read back from the private folder.
    QFile written(path);
    if (!written.open(QIODevice::ReadOnly)) co_return false;
    // Bytes lost at closing, after write() had counted them, show up here: the shorter content
    // does not match the signature.
    const QByteArray onDisk = written.readAll();
    written.close();
    try {
        if (!verifySignature(onDisk, *signature, key)) {
            Log::warning(logcat::api(),
                         QStringLiteral("No update runs: the signature of %1 does not verify.").arg(*name));
            co_return false;
        }
    } catch (const UpdateKeyError& error) {
        Log::warning(logcat::api(), QStringLiteral("No update runs: ") + error.message());
        co_return false;
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Log::info(logcat::api(), QStringLiteral("Running the installer %1").arg(*name));
    // The installer runs inside the folder that is removed when this function returns, so its end
    // has to be awaited first.
    auto ran = runAndWait(path, _settings.updateInstallerArguments(), folder.path());
    const std::optional<int> code = co_await std::move(ran);
    // An empty optional differs from 0 too, so an installer that did not start or crashed also
    // lands here.
    if (code != 0) {
        Log::warning(logcat::api(),
                     QStringLiteral("The installer %1 ended without installing (%2).")
                         .arg(*name, code ? QString::number(*code) : QStringLiteral("did not run")));
        co_return false;
    }
    co_return true;
}

QString provisioningBase(const QUrl& url) {
    QString base = url.toString();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

std::optional<QString> buildWindowsUpdateBatch(const QString& version, const QString& base,
                                               const QString& signer) {
    static const QRegularExpression unsafe(QStringLiteral("[\"%&|<>^'\\x00-\\x1f\\x7f]"));
    // Adds all whitespace, because the address stands unquoted in the curl line, where a blank
    // would begin a new argument.
    static const QRegularExpression unsafeInAddress(QStringLiteral("[\"%&|<>^'\\s\\x00-\\x1f\\x7f]"));
    const std::optional<QString> name =
        UpdateInstaller::installerName(QStringLiteral("calvoro_setup-%1.exe"), version);
    const QUrl address(base, QUrl::StrictMode);
    if (!name || signer.trimmed().isEmpty() || unsafe.match(signer).hasMatch() ||
        unsafeInAddress.match(base).hasMatch() || !address.isValid() ||
        address.scheme() != QLatin1String("https") || address.host().isEmpty())
        return std::nullopt;
    const QString trimmedBase = provisioningBase(address);
    // cmd expands %TEMP% inside quotes as well; the PowerShell line reaches the same folder
    // through $env:TEMP.
    const QString target = QStringLiteral("\"%TEMP%\\") + *name + QLatin1Char('"');
    // The order matters: download, check, run. When the check exits with 1, "exit /b 1" ends the
    // batch before the last line can start the installer.
    const QStringList lines = {
        QStringLiteral("curl -o ") + target + QLatin1Char(' ') + trimmedBase + QStringLiteral("/getFile/") +
            *name,
        QStringLiteral(
            "powershell -NoProfile -NonInteractive -Command \"$s = Get-AuthenticodeSignature "
            "-LiteralPath (Join-Path $env:TEMP '%1'); if ($s.Status -ne 'Valid' -or "
            "$s.SignerCertificate.GetNameInfo('SimpleName', $false) -ne '%2') { exit 1 }\" || exit /b 1")
            .arg(*name, signer),
        target + QStringLiteral(" /SP- /silent /verysilent /closeapplications /restartapplications "
                                "\"/dir=expand:{autopf}\\Calvoro\""),
    };
    QString text;
    for (const QString& line : lines)
        text += QString(8, QLatin1Char(' ')) + line + QLatin1Char('\n');
    return text + QString(6, QLatin1Char(' '));
}

} // namespace calvoro
