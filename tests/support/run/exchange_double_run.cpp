// Runs the provisioning server and the exchange doubles by hand, so the program can be
// tried against them as a new user would:
//   exchange_double_run [--user NAME] [--password PW] [--app-token TOKEN]
// It prints the host map, the CA file and the deployment settings to start the program
// with, and runs until interrupted (SIGINT, SIGTERM, SIGHUP), then removes its folders.
#include "runner/exit_signals.h"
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
    parser.setApplicationDescription(QStringLiteral(
        "The provisioning server and the exchange's REST interface on 127.0.0.1, on ports the system picks, "
        "until interrupted. For a whole exchange with SIP and an answering agent: scripts/run --demo."));
    parser.addHelpOption();
    // Each option's help names its default.
    auto option = [](const char* name, const char* what, const char* valueName, const QString& fallback) {
        return QCommandLineOption(QLatin1String(name),
                                  QStringLiteral("%1 (default: %2).").arg(QLatin1String(what), fallback),
                                  QLatin1String(valueName), fallback);
    };
    const QCommandLineOption user = option("user", "User name", "name", QStringLiteral("claire"));
    const QCommandLineOption password = option("password", "Password", "password", QStringLiteral("try-me"));
    const QCommandLineOption appToken =
        option("app-token", "Application token", "token", QStringLiteral("TestAppToken0123456789abcdefABCD"));
    const QCommandLineOption caOut(QStringLiteral("ca-out"),
                                   QStringLiteral("Copy the CA certificate here (default: it stays in a "
                                                  "temporary folder, removed at the end)."),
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
    // Ctrl+C or kill end the loop, so the folders (the CA's key among them) go.
    calvoro::ExitSignals signals([](int) { QCoreApplication::quit(); });
    return app.exec();
}
