#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace calvoro::testing {

// An Ed25519 key pair that the test makes with the openssl command, and detached
// signatures by it, as the release signs its installers.
class SigningKey {
public:
    SigningKey() {
        _ok = _dir.isValid() &&
              openssl({"genpkey", "-algorithm", "ed25519", "-out", _dir.filePath("key.pem")}) &&
              openssl({"pkey", "-in", _dir.filePath("key.pem"), "-pubout", "-out", _dir.filePath("pub.pem")});
    }
    bool isValid() const { return _ok; }

    // The public key in PEM form.
    QString publicPem() const {
        QFile file(_dir.filePath("pub.pem"));
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
    }
    // The raw 64-byte signature of `data`; empty when openssl failed.
    QByteArray sign(const QByteArray& data) const {
        QFile in(_dir.filePath("data"));
        if (!in.open(QIODevice::WriteOnly) || in.write(data) != data.size()) return {};
        in.close();
        if (!openssl({"pkeyutl", "-sign", "-rawin", "-inkey", _dir.filePath("key.pem"), "-in",
                      _dir.filePath("data"), "-out", _dir.filePath("sig")}))
            return {};
        QFile out(_dir.filePath("sig"));
        return out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
    }

private:
    static bool openssl(const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral("openssl"), arguments);
        return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    QTemporaryDir _dir;
    bool _ok = false;
};

} // namespace calvoro::testing
