#pragma once

#include "support/exchange_double.h"
#include "support/test_pki.h"

#include <QDir>
#include <QProcessEnvironment>

namespace calvoro::testing {

inline const QString kStartupAppToken = QStringLiteral("AppTok0123456789abcdefABCDEF0123");
inline const QString kStartupCredentialKey = QStringLiteral("CredKey0123456789abcdef=");

// The environment of a start against the provisioning double: the deployment
// settings, the host map with the test CA, the instance port, and the config and cache
// folders under `folder` (no settings file there).
inline QProcessEnvironment startupEnvironment(const ExchangeDouble& provisioning, const TestPki& pki,
                                              quint16 port, const QString& folder) {
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("CALVORO_APPLICATION_TOKEN"), kStartupAppToken);
    environment.insert(QStringLiteral("CALVORO_CREDENTIAL_KEY"), kStartupCredentialKey);
    environment.insert(QStringLiteral("CALVORO_PROVISIONING_URL"), provisioning.baseUrl());
    environment.insert(QStringLiteral("CALVORO_WEBSITE_URL"), QStringLiteral("https://www.calvoro.test"));
    environment.insert(QStringLiteral("CALVORO_HOST_MAP"), provisioning.hostMapEntry());
    environment.insert(QStringLiteral("CALVORO_TEST_CA"), pki.caCertificatePath());
    environment.insert(QStringLiteral("CALVORO_INSTANCE_PORT"), QString::number(port));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(folder).filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), QDir(folder).filePath(QStringLiteral("cache")));
    return environment;
}

} // namespace calvoro::testing
