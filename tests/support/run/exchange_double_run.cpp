// Runs the provisioning server and the exchange doubles by hand, so the program can be
// tried against them as a new user would:
//   exchange_double_run [--user NAME] [--password PW] [--app-token TOKEN]
// It prints the host map, the CA file and the deployment settings to start the program
// with, and runs until interrupted.
#include "support/exchange_double.h"
#include "support/test_pki.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

using calvoro::testing::ExchangeDouble;
using calvoro::testing::TestPki;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("User name."),
                                  QStringLiteral("name"), QStringLiteral("claire"));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("Password."),
                                      QStringLiteral("password"), QStringLiteral("try-me"));
    const QCommandLineOption appToken(QStringLiteral("app-token"), QStringLiteral("Application token."),
                                      QStringLiteral("token"),
                                      QStringLiteral("TestAppToken0123456789abcdefABCD"));
    const QCommandLineOption caOut(QStringLiteral("ca-out"), QStringLiteral("Copy the CA certificate here."),
                                   QStringLiteral("file"));
    parser.addOptions({user, password, appToken, caOut});
    parser.process(app);

    TestPki pki(QStringLiteral("Calvoro Exchange Double CA"));
    if (!pki.isValid()) {
        QTextStream(stderr) << "no test CA: " << pki.error() << '\n';
        return 1;
    }
    ExchangeDouble provisioning(ExchangeDouble::Role::Provisioning, pki, QStringLiteral("prov.test"));
    ExchangeDouble exchange(ExchangeDouble::Role::Exchange, pki, QStringLiteral("pbx.test"));
    const QByteArray token = parser.value(appToken).toUtf8();
    provisioning.setApplicationToken(token);
    exchange.setApplicationToken(token);
    exchange.addUser(parser.value(user), parser.value(password));
    provisioning.addLookup(parser.value(user), parser.value(password), exchange.hostName());
    if (!provisioning.listen() || !exchange.listen()) {
        QTextStream(stderr) << "the doubles could not listen\n";
        return 1;
    }
    QString ca = pki.caCertificatePath();
    if (parser.isSet(caOut)) {
        QFile::remove(parser.value(caOut));
        if (QFile::copy(ca, parser.value(caOut))) ca = parser.value(caOut);
    }
    QTextStream out(stdout);
    out << "CALVORO_HOST_MAP=" << provisioning.hostMapEntry() << ',' << exchange.hostMapEntry() << '\n'
        << "CALVORO_TEST_CA=" << ca << '\n'
        << "provisioning server: " << provisioning.baseUrl() << '\n'
        << "sign in as " << parser.value(user) << " with the password given (--password)\n"
        << "the application token is the one given (--app-token)\n";
    out.flush();
    return app.exec();
}
