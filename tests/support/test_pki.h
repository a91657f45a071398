#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace calvoro::testing {

// A throw-away certificate authority for one test process, made with openssl in a
// temporary folder that goes with the object. Keys are EC P-256 (quick to make);
// certificates are valid for two days.
class TestPki {
public:
    struct Issued {
        QString certificatePath; // PEM
        QString keyPath;         // PEM, unencrypted
        QSslCertificate certificate;
        QSslKey key;
        bool isValid() const { return !certificate.isNull() && !key.isNull(); }
    };

    // Makes the CA. isValid() tells whether that worked; error() says why not.
    explicit TestPki(const QString& caName = QStringLiteral("Calvoro Test CA"));
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    bool isValid() const { return _error.isEmpty() && !_ca.isNull(); }
    const QString& error() const { return _error; }
    QString directory() const { return _dir.path(); }

    QString caCertificatePath() const;
    const QSslCertificate& caCertificate() const { return _ca; }

    // A server certificate signed by this CA for the given subject alternative names
    // ("IP:127.0.0.1", "DNS:localhost"); `fileStem` names its files in directory().
    Issued issueServerCertificate(const QString& fileStem,
                                  const QStringList& subjectAltNames = {QStringLiteral("IP:127.0.0.1"),
                                                                        QStringLiteral("DNS:localhost")});

    // Adds this CA to the application's default TLS configuration, which the product's
    // WebSocket uses: from then on certificates it issued verify in this process.
    void trustInDefaultConfiguration() const;

private:
    bool openssl(const QStringList& arguments);

    QTemporaryDir _dir;
    QSslCertificate _ca;
    QString _error;
    int _serial = 1;
};

} // namespace calvoro::testing
