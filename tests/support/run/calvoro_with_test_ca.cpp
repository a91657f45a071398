// The program as built, for the benchmarks that run it against the tests' services:
// it also trusts the test CA named by CALVORO_TEST_CA on its secure WebSocket (the
// program takes that CA for its REST requests only, and the SIP server of a desktop
// of test services has a CA of its own).
#include "runner/runner.h"

#include <QSslCertificate>
#include <QSslConfiguration>

int main(int argc, char** argv) {
    calvoro::RunnerHooks hooks;
    hooks.onArguments = [](const QStringList&) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(QSslCertificate::fromPath(qEnvironmentVariable("CALVORO_TEST_CA")));
        QSslConfiguration::setDefaultConfiguration(configuration);
    };
    return calvoro::runCalvoro(argc, argv, std::move(hooks));
}
