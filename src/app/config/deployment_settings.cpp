/*
 * Gathers the deployment's values from the environment and a settings file, checks their form and
 * returns them only when none has a problem. The file is read first, because each later lookup
 * falls back to its pairs. A lookup or check that fails throws, and collect() turns the exception
 * into a list entry so that the remaining settings are still examined. load() then throws one
 * error carrying the whole list.
 */
#include "app/config/deployment_settings.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace calvoro {

namespace {

// Ties a key in the file to its environment variable; `required` makes an empty result an error in
// valueOf().
struct Setting {
    const char* key;
    const char* variable;
    bool required;
};

constexpr Setting kApplicationToken{"application_token", "CALVORO_APPLICATION_TOKEN", true};
constexpr Setting kCredentialKey{"credential_key", "CALVORO_CREDENTIAL_KEY", true};
constexpr Setting kProvisioningUrl{"provisioning_url", "CALVORO_PROVISIONING_URL", true};
constexpr Setting kWebsiteUrl{"website_url", "CALVORO_WEBSITE_URL", true};
constexpr Setting kUpdatePublicKey{"update_public_key", "CALVORO_UPDATE_PUBLIC_KEY", false};
constexpr Setting kCodeSigner{"code_signer", "CALVORO_CODE_SIGNER", false};
constexpr Setting kUpdateVersionKey{"update_version_key", "CALVORO_UPDATE_VERSION_KEY", false};
constexpr Setting kUpdateInstallerName{"update_installer_name", "CALVORO_UPDATE_INSTALLER_NAME", false};
constexpr Setting kUpdateInstallerArguments{"update_installer_arguments",
                                            "CALVORO_UPDATE_INSTALLER_ARGUMENTS", false};

// Gives, for example, "deployment setting website_url (CALVORO_WEBSITE_URL)", so a problem names
// both places where the value can be set.
QString describe(const Setting& setting) {
    return QStringLiteral("deployment setting %1 (%2)")
        .arg(QLatin1String(setting.key), QLatin1String(setting.variable));
}

[[noreturn]] void malformed(const Setting& setting, const QString& expected) {
    throw DeploymentSettingsError(
        QStringLiteral("The %1 is malformed: %2 expected.").arg(describe(setting), expected));
}

// The file's "key = value" pairs; a missing file is an empty one.
QHash<QString, QString> readFile(const QString& path, bool mustExist) {
    QHash<QString, QString> values;
    QFile file(path);
    if (!file.exists()) {
        // A file named explicitly has to exist. The default one may be absent, since the
        // environment alone can supply every setting.
        if (mustExist)
            throw DeploymentSettingsError(
                QStringLiteral("The settings file named by CALVORO_SETTINGS does not exist: ") + path);
        return values;
    }
    if (!file.open(QIODevice::ReadOnly))
        throw DeploymentSettingsError(QStringLiteral("The settings file cannot be read: ") + path);
    const QString text = QString::fromUtf8(file.readAll());
    for (QString line : text.split(QLatin1Char('\n'))) {
        // Trimming also takes off the '\r' that Windows line ends leave after the split.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char('[')))
            continue;
        // Only the first '=' separates, so a value may contain or end in '=' itself. A line
        // without one, or with nothing before it, is skipped silently.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0) continue;
        QString value = line.mid(equals + 1).trimmed();
        // The length check keeps a lone quote from counting as both the opening and the closing
        // one. Spaces inside the quotes survive, as the trimming came before.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        // A repeated key keeps its last value, even across "[section]" lines, because sections do
        // not separate keys.
        values.insert(line.left(equals).trimmed(), value);
    }
    return values;
}

// The environment wins over the file. A variable that is set but empty falls through to the file,
// so it cannot blank out a value written there. An optional setting found in neither gives an
// empty string.
QString valueOf(const Setting& setting, const QHash<QString, QString>& file,
                const QProcessEnvironment& environment) {
    QString value = environment.value(QLatin1String(setting.variable));
    if (value.isEmpty()) value = file.value(QLatin1String(setting.key));
    if (value.isEmpty() && setting.required)
        throw DeploymentSettingsError(QStringLiteral("The %1 is missing.").arg(describe(setting)));
    return value;
}

// match() searches anywhere in the value, so each form passed in must carry its own ^ and $
// anchors.
QString checked(const Setting& setting, const QString& value, const QRegularExpression& form,
                const QString& expected) {
    if (!form.match(value).hasMatch()) malformed(setting, expected);
    return value;
}

QUrl httpsUrl(const Setting& setting, const QString& value) {
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
        !url.userInfo().isEmpty())
        malformed(setting, QStringLiteral("an https URL with a host"));
    return url;
}

// Runs one setting's read and check, keeping its problem instead of stopping there.
template <class F> void collect(QStringList& problems, F&& read) {
    // Only DeploymentSettingsError is kept; other exceptions leave load(). When `read` throws, its
    // assignment does not happen and the target keeps its earlier value.
    try {
        read();
    } catch (const DeploymentSettingsError& error) {
        problems.append(error.problems());
    }
}

} // namespace

// The two-argument arg() replaces both markers in one pass. That matters because a problem text
// can contain "%1" itself, as the installer name's does, and chained arg() calls would substitute
// into it.
DeploymentSettingsError::DeploymentSettingsError(const QStringList& problems, const QString& path)
    : ErrorImpl(QStringLiteral(
                    "Calvoro cannot start: its deployment settings are not complete.\n"
                    "Read from %1 and the environment:\n  %2\n"
                    "Write each as a line \"key = value\" in that file, or set the variable named with it.")
                    .arg(path, problems.join(QStringLiteral("\n  ")))),
      _problems(problems) {}

// The variables are taken from the environment passed in, so a test can direct the path; only the
// last fallback asks Qt for the real user's folder.
QString DeploymentSettings::settingsPath(const QProcessEnvironment& environment) {
    const QString named = environment.value(QStringLiteral("CALVORO_SETTINGS"));
    if (!named.isEmpty()) return named;
    // The user's config folder, as XDG_CONFIG_HOME says, else ~/.config.
    QString config = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    if (config.isEmpty()) config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(QStringLiteral("Calvoro/deployment.ini"));
}

DeploymentSettings DeploymentSettings::load(const QProcessEnvironment& environment) {
    const bool named = !environment.value(QStringLiteral("CALVORO_SETTINGS")).isEmpty();
    const QString path = settingsPath(environment);
    QStringList problems;
    QHash<QString, QString> file;
    // If the read fails, `file` stays empty, so required settings that the environment does not
    // supply are reported as missing along with the file's own problem.
    collect(problems, [&] { file = readFile(path, named); });
    DeploymentSettings settings;
    static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9]{32}$"));
    static const QRegularExpression key(QStringLiteral("^[A-Za-z0-9+/=]{24}$"));
    collect(problems, [&] {
        settings._applicationToken = checked(kApplicationToken, valueOf(kApplicationToken, file, environment),
                                             token, QStringLiteral("32 letters and digits"));
    });
    collect(problems, [&] {
        settings._credentialKey = checked(kCredentialKey, valueOf(kCredentialKey, file, environment), key,
                                          QStringLiteral("24 letters, digits, '+', '/' or '='"));
    });
    collect(problems, [&] {
        settings._provisioningUrl = httpsUrl(kProvisioningUrl, valueOf(kProvisioningUrl, file, environment));
    });
    collect(problems,
            [&] { settings._websiteUrl = httpsUrl(kWebsiteUrl, valueOf(kWebsiteUrl, file, environment)); });
    // Optional and without a form check, these two cannot throw and need no collect().
    settings._updatePublicKey = valueOf(kUpdatePublicKey, file, environment);
    settings._codeSigner = valueOf(kCodeSigner, file, environment);
    // The key and the name become one path segment each of the provisioning server's
    // paths, and the name the file that runs: letters, digits, '.', '_', '+', '-'.
    static const QRegularExpression versionKey(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
    // '%' is in none of the character classes, so exactly one %1 is accepted:
    // "calvoro_setup-%1.run" passes, "setup.run" and "a%1-%1.run" do not. The first class leaves
    // out '.', so the name cannot start with a dot.
    static const QRegularExpression installerName(
        QStringLiteral("^[A-Za-z0-9_+-][A-Za-z0-9_.+-]*%1[A-Za-z0-9_.+-]*$"));
    collect(problems, [&] {
        // An empty value skips the assignment and leaves the default given in the class; the
        // installer name below works the same way.
        if (const QString key = valueOf(kUpdateVersionKey, file, environment); !key.isEmpty())
            settings._updateVersionKey = checked(kUpdateVersionKey, key, versionKey,
                                                 QStringLiteral("letters, digits, '_', '.' or '-'"));
    });
    collect(problems, [&] {
        if (const QString name = valueOf(kUpdateInstallerName, file, environment); !name.isEmpty())
            settings._updateInstallerName =
                checked(kUpdateInstallerName, name, installerName,
                        QStringLiteral("a file name with one %1, of letters, digits, '_', '.', '+' or '-'"));
    });
    // Quotes group words: --mode "quiet run" gives the two arguments --mode and quiet run.
    if (const QString arguments = valueOf(kUpdateInstallerArguments, file, environment); !arguments.isEmpty())
        settings._updateInstallerArguments = QProcess::splitCommand(arguments);
    // Thrown only after the last setting has been read, so partly filled settings do not reach the
    // caller.
    if (!problems.isEmpty()) throw DeploymentSettingsError(problems, path);
    return settings;
}

} // namespace calvoro
