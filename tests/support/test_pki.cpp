/*
 * Runs the openssl command to make a CA and server certificates signed by it, then reads the PEM
 * files back into Qt objects. The constructor writes ca.key and ca.pem to the temporary folder,
 * and issueServerCertificate() signs with those two files, so it returns an empty result unless
 * the CA was made. A failed step leaves its reason in _error, which is not cleared again; as
 * isValid() needs it empty, one failed issue also stops later ones.
 */
#include "support/test_pki.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>

namespace calvoro::testing {

namespace {

QString inDir(const QTemporaryDir& dir, const QString& name) {
    return QDir(dir.path()).filePath(name);
}

// A file that cannot be opened gives an empty array, which parses to no certificate or a null key,
// so the callers need only check the parsed result.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TestPki::TestPki(const QString& caName) {
    if (!_dir.isValid()) {
        _error = QStringLiteral("no temporary folder: ") + _dir.errorString();
        return;
    }
    // With -x509, req writes a self-signed certificate instead of a request. -nodes leaves the key
    // unencrypted, so that signing with it later asks for no passphrase.
    const bool made = openssl(
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), inDir(_dir, QStringLiteral("ca.key")), QStringLiteral("-out"),
         caCertificatePath(), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
         QStringLiteral("/CN=") + caName, QStringLiteral("-addext"),
         QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
         QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    if (!made) return;
    const QList<QSslCertificate> certs = QSslCertificate::fromData(readAll(caCertificatePath()), QSsl::Pem);
    if (certs.isEmpty())
        _error = QStringLiteral("openssl made no readable CA certificate");
    else
        _ca = certs.first();
}

TestPki::~TestPki() = default;

QString TestPki::caCertificatePath() const {
    return inDir(_dir, QStringLiteral("ca.pem"));
}

bool TestPki::openssl(const QStringList& arguments) {
    QProcess p;
    p.setWorkingDirectory(_dir.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Arguments go to the program as they are: no shell reads them.
    p.start(QStringLiteral("openssl"), arguments);
    if (!p.waitForStarted(10000)) {
        _error = QStringLiteral("openssl did not start: ") + p.errorString();
        return false;
    }
    // The merged channels matter here: openssl writes its reasons to stderr, and readAll() returns
    // them with the rest for the message, e.g. "openssl req failed: ...".
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        _error = QStringLiteral("openssl %1 failed: %2")
                     .arg(arguments.value(0), QString::fromLocal8Bit(p.readAll()).trimmed());
        return false;
    }
    return true;
}

TestPki::Issued TestPki::issueServerCertificate(const QString& fileStem, const QStringList& subjectAltNames) {
    Issued out;
    if (!isValid()) return out;
    const QString key = inDir(_dir, fileStem + QStringLiteral(".key"));
    const QString csr = inDir(_dir, fileStem + QStringLiteral(".csr"));
    const QString pem = inDir(_dir, fileStem + QStringLiteral(".pem"));
    const QString ext = inDir(_dir, fileStem + QStringLiteral(".ext"));
    {
        // The block closes the file, and so flushes it, before openssl reads it through -extfile.
        QFile f(ext);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            _error = QStringLiteral("cannot write ") + ext;
            return out;
        }
        f.write("subjectAltName=" + subjectAltNames.join(QLatin1Char(',')).toUtf8() +
                "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n");
    }
    const QString subject =
        QStringLiteral("/CN=") +
        subjectAltNames.value(0).section(QLatin1Char(':'), 1).replace(QLatin1Char('/'), QLatin1Char('_'));
    if (!openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                  QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                  QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), csr,
                  QStringLiteral("-subj"), subject}))
        return out;
    // Each signing attempt uses up a serial number, starting at 1, so no two certificates issued
    // by this object share one.
    if (!openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr,
                  QStringLiteral("-CA"), caCertificatePath(), QStringLiteral("-CAkey"),
                  inDir(_dir, QStringLiteral("ca.key")), QStringLiteral("-set_serial"),
                  QString::number(_serial++), QStringLiteral("-out"), pem, QStringLiteral("-days"),
                  QStringLiteral("2"), QStringLiteral("-extfile"), ext}))
        return out;
    QFile::remove(csr);
    out.certificatePath = pem;
    out.keyPath = key;
    const QList<QSslCertificate> certs = QSslCertificate::fromData(readAll(pem), QSsl::Pem);
    if (!certs.isEmpty()) out.certificate = certs.first();
    out.key = QSslKey(readAll(key), QSsl::Ec, QSsl::Pem);
    if (!out.isValid()) _error = QStringLiteral("openssl made no readable server certificate or key");
    return out;
}

void TestPki::trustInDefaultConfiguration() const {
    // defaultConfiguration() returns a copy, so the change counts only once it is set back.
    // Connections that were configured earlier keep what they had.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(_ca);
    QSslConfiguration::setDefaultConfiguration(config);
}

} // namespace calvoro::testing
