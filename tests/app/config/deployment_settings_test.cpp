/*
 * These tests run DeploymentSettings::load() on a hand-built process environment and a settings
 * file in a temporary folder, then check either the values it returns or the problems carried by
 * the error it throws. A test first writes its file and inserts its variables, then calls load();
 * what is changed afterwards counts only for a later call. A valid file is the usual starting
 * point, and a test spoils or overrides single settings in it. The parameterised suite does this
 * with one setting per case, so the whole error text can be compared.
 */
#include "app/config/deployment_settings.h"

#include "support/printers.h"

#include "base/random.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

// Each test draws its own values and gives the loader an environment of its own,
// with the user's config folder in a temporary folder: no real setting is read.
class DeploymentSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // This variable is the base of the default file's location. defaultPath() builds on the
        // same folder, so the two must change together.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
        // A valid token is 32 letters and digits. Sixteen upper-cased characters followed by
        // sixteen as drawn reach that length and cover upper case whatever case
        // createRandomToken() draws.
        token = createRandomToken(32).toUpper().left(16) + createRandomToken(16);
        // Twenty drawn characters and these four make the 24 a credential key needs. The fixed
        // tail puts '+', '/' and '=' in every run, and the '=' is not the last character, so it is
        // tested as more than trailing padding.
        key = createRandomToken(20) + QStringLiteral("+/=A");
    }

    QString defaultPath() const {
        return QDir(dir.path()).filePath(QStringLiteral("Calvoro/deployment.ini"));
    }

    // Creates the missing parent folders first, because QFile::open() does not. WriteOnly
    // truncates, so a second call for the same path replaces the text. A failed ASSERT_TRUE leaves
    // only this helper, not the test that called it. The file is flushed and closed when it goes
    // out of scope, before any load() that follows.
    void writeFile(const QString& path, const QString& text) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    // Holds the four required settings and no optional one. The layout also exercises the parser:
    // comments with ';' and '#', a section line, '=' with and without spaces, and a quoted value.
    // The key itself contains '=', so a line has to be split at its first '=' only.
    QString validFile() const {
        return QStringLiteral(
                   "; the deployment's values\n[deployment]\napplication_token = %1\ncredential_key=\"%2\"\n"
                   "provisioning_url = https://provisioning.example.test/api\n"
                   "website_url = https://www.example.test\n# no update key here\n")
            .arg(token, key);
    }

    // The problems of the error load() throws, one a line; a test failure when it
    // succeeds.
    QString errorOf() {
        try {
            DeploymentSettings::load(environment);
        } catch (const DeploymentSettingsError& error) {
            // One problem gives text without a line break, which lets a test compare it whole;
            // three problems give two line breaks.
            return error.problems().join(QLatin1Char('\n'));
        }
        // ADD_FAILURE records the failure and goes on. FAIL() could not be used here, since it
        // returns from the function without a value.
        ADD_FAILURE() << "the settings loaded";
        return {};
    }

    QTemporaryDir dir;
    // Starts empty rather than as a copy of the process's variables, so a CALVORO_ variable set on
    // the machine does not change a result.
    QProcessEnvironment environment;
    QString token;
    QString key;
};

TEST_F(DeploymentSettingsTest, ReadsTheFileInTheUsersConfigFolder) {
    writeFile(defaultPath(), validFile());
    const DeploymentSettings settings = DeploymentSettings::load(environment);
    EXPECT_EQ(settings.applicationToken(), token);
    EXPECT_EQ(settings.credentialKey(), key);
    EXPECT_EQ(settings.provisioningUrl(), QUrl(QStringLiteral("https://provisioning.example.test/api")));
    EXPECT_EQ(settings.websiteUrl(), QUrl(QStringLiteral("https://www.example.test")));
    // The two settings are absent from the file and optional: they read as empty instead of
    // raising a problem.
    EXPECT_TRUE(settings.updatePublicKey().isEmpty());
    EXPECT_TRUE(settings.codeSigner().isEmpty());
}

// Shows the order of precedence: a variable wins over the file named by CALVORO_SETTINGS, and that
// file is read in place of the default one.
TEST_F(DeploymentSettingsTest, ReadsTheFileNamedByTheEnvironmentAndLetsVariablesOverrideIt) {
    const QString path = QDir(dir.path()).filePath(QStringLiteral("elsewhere.ini"));
    writeFile(path, validFile());
    // This file lacks three required settings, so load() would throw if it were read instead of
    // elsewhere.ini.
    writeFile(defaultPath(), QStringLiteral("application_token = ignored\n"));
    environment.insert(QStringLiteral("CALVORO_SETTINGS"), path);
    const QString otherToken = createRandomToken(32);
    environment.insert(QStringLiteral("CALVORO_APPLICATION_TOKEN"), otherToken);
    environment.insert(QStringLiteral("CALVORO_CODE_SIGNER"), QStringLiteral("CN=Example, O=Example"));
    const DeploymentSettings settings = DeploymentSettings::load(environment);
    EXPECT_EQ(settings.applicationToken(), otherToken);
    // The key still comes from the file: a variable replaces its own setting and leaves the others
    // alone.
    EXPECT_EQ(settings.credentialKey(), key);
    EXPECT_EQ(settings.codeSigner(), QStringLiteral("CN=Example, O=Example"));
}

// No file is written here. The absence of the default file is no error as long as the variables
// supply the four required settings.
TEST_F(DeploymentSettingsTest, EveryValueMayComeFromTheEnvironmentAlone) {
    environment.insert(QStringLiteral("CALVORO_APPLICATION_TOKEN"), token);
    environment.insert(QStringLiteral("CALVORO_CREDENTIAL_KEY"), key);
    environment.insert(QStringLiteral("CALVORO_PROVISIONING_URL"), QStringLiteral("https://p.example.test"));
    environment.insert(QStringLiteral("CALVORO_WEBSITE_URL"), QStringLiteral("https://w.example.test"));
    EXPECT_EQ(DeploymentSettings::load(environment).credentialKey(), key);
}

TEST_F(DeploymentSettingsTest, NothingIsBuiltInAndOneMessageNamesEveryMissingSettingAndTheFileRead) {
    // No file and no variable: every required setting is missing, so no value of
    // them is written in the code; one start names them all.
    try {
        DeploymentSettings::load(environment);
        ADD_FAILURE() << "the settings loaded";
    } catch (const DeploymentSettingsError& error) {
        // Comparing the lists fixes the order of the problems as well as their text.
        EXPECT_EQ(
            error.problems(),
            (QStringList{
                QStringLiteral(
                    "The deployment setting application_token (CALVORO_APPLICATION_TOKEN) is missing."),
                QStringLiteral("The deployment setting credential_key (CALVORO_CREDENTIAL_KEY) is missing."),
                QStringLiteral(
                    "The deployment setting provisioning_url (CALVORO_PROVISIONING_URL) is missing."),
                QStringLiteral("The deployment setting website_url (CALVORO_WEBSITE_URL) is missing.")}));
        // problems() holds the single sentences, while message() is the full text shown to the
        // user, so each sentence must turn up in it.
        for (const QString& problem : error.problems())
            EXPECT_TRUE(error.message().contains(problem));
        // The default path is named even though no file exists there, which tells the user where
        // to put one.
        EXPECT_TRUE(error.message().contains(defaultPath())) << error.message().toStdString();
    }
}

// One load() meets both kinds of problem: the token is given nowhere, the provisioning URL is not
// https, and the version key holds a '/'. Loading must not stop at the first of them.
TEST_F(DeploymentSettingsTest, MissingAndRefusedSettingsAreNamedTogether) {
    writeFile(defaultPath(),
              QStringLiteral("credential_key = %1\nwebsite_url = https://w.example.test\n").arg(key));
    environment.insert(QStringLiteral("CALVORO_PROVISIONING_URL"),
                       QStringLiteral("http://plain.example.test"));
    environment.insert(QStringLiteral("CALVORO_UPDATE_VERSION_KEY"), QStringLiteral("a/b"));
    const QString problems = errorOf();
    // Two line breaks mean exactly three problems, so the valid credential_key and website_url are
    // not reported.
    EXPECT_EQ(problems.count(QLatin1Char('\n')), 2) << problems.toStdString();
    EXPECT_TRUE(
        problems.contains(QStringLiteral("application_token (CALVORO_APPLICATION_TOKEN) is missing")));
    EXPECT_TRUE(
        problems.contains(QStringLiteral("provisioning_url (CALVORO_PROVISIONING_URL) is malformed")));
    EXPECT_TRUE(
        problems.contains(QStringLiteral("update_version_key (CALVORO_UPDATE_VERSION_KEY) is malformed")));
    // Neither the refused URL nor the accepted key may leak into the text.
    EXPECT_FALSE(problems.contains(QStringLiteral("plain.example.test")));
    EXPECT_FALSE(problems.contains(key));
}

// A default file may be absent, but a path given explicitly in CALVORO_SETTINGS must lead to a
// file. Otherwise a mistyped path would show up only as a list of missing settings.
TEST_F(DeploymentSettingsTest, AFileNamedByTheEnvironmentMustExist) {
    environment.insert(QStringLiteral("CALVORO_SETTINGS"),
                       QDir(dir.path()).filePath(QStringLiteral("none.ini")));
    EXPECT_TRUE(errorOf().contains(QStringLiteral("does not exist")));
}

// A setting that is missing or malformed: the message names it and never holds the
// value that was given.
struct BadSetting {
    // The key as it stands at the start of its line in the file; the test finds the line to remove
    // by it.
    const char* name;
    const char* variable;
    const char* value; // "" removes the setting
    // The complete text of the one expected problem, compared for equality.
    const char* message;
};

// Joins the fixture's environment and files with one BadSetting per test.
class DeploymentSettingsRefused : public DeploymentSettingsTest,
                                  public ::testing::WithParamInterface<BadSetting> {};

TEST_P(DeploymentSettingsRefused, NamesTheSettingNeverItsValue) {
    writeFile(defaultPath(), validFile());
    const BadSetting& c = GetParam();
    // An empty variable falls back to the file; a blank one set to a space counts as
    // given, so "" here is written as a file without the line.
    if (QByteArray(c.value).isEmpty()) {
        QString text = validFile();
        QStringList lines = text.split(QLatin1Char('\n'));
        // Works because validFile() starts each setting at the beginning of a line. For
        // website_url this drops one line, and the other three required settings stay valid, so
        // one problem remains.
        lines.removeIf([&](const QString& line) { return line.startsWith(QLatin1String(c.name)); });
        writeFile(defaultPath(), lines.join(QLatin1Char('\n')));
    } else {
        // The file keeps its valid line. The bad variable must still be refused, not passed over
        // in favour of the file's value.
        environment.insert(QLatin1String(c.variable), QString::fromUtf8(c.value));
    }
    const QString message = errorOf();
    EXPECT_EQ(message, QString::fromUtf8(c.message));
    if (!QByteArray(c.value).isEmpty()) {
        EXPECT_FALSE(message.contains(QString::fromUtf8(c.value)));
    }
    // The valid token and key from the file must not appear either, whichever setting is at fault.
    EXPECT_FALSE(message.contains(token));
    EXPECT_FALSE(message.contains(key));
}

// The malformed values are near misses, each breaking one rule. The first token has 31 characters;
// the second has 32 but ends in '+'. The key has 24 characters, the last of them no plain letter.
// One URL has a host but not https, the other https but no host. One installer name has its %1 but
// also slashes, the other has allowed characters but no %1.
INSTANTIATE_TEST_SUITE_P(
    Settings, DeploymentSettingsRefused,
    ::testing::Values(
        BadSetting{"application_token", "CALVORO_APPLICATION_TOKEN", "",
                   "The deployment setting application_token (CALVORO_APPLICATION_TOKEN) is missing."},
        BadSetting{"application_token", "CALVORO_APPLICATION_TOKEN", "abcdefghijklmnopqrstuvwxyz01234",
                   "The deployment setting application_token (CALVORO_APPLICATION_TOKEN) is malformed: 32 "
                   "letters and "
                   "digits expected."},
        BadSetting{"application_token", "CALVORO_APPLICATION_TOKEN", "abcdefghijklmnopqrstuvwxyz01234+",
                   "The deployment setting application_token (CALVORO_APPLICATION_TOKEN) is malformed: 32 "
                   "letters and "
                   "digits expected."},
        BadSetting{"credential_key", "CALVORO_CREDENTIAL_KEY", "",
                   "The deployment setting credential_key (CALVORO_CREDENTIAL_KEY) is missing."},
        BadSetting{"credential_key", "CALVORO_CREDENTIAL_KEY", "abcdefghijklmnopqrstuvwé",
                   "The deployment setting credential_key (CALVORO_CREDENTIAL_KEY) is malformed: 24 letters, "
                   "digits, "
                   "'+', '/' or '=' expected."},
        BadSetting{
            "provisioning_url", "CALVORO_PROVISIONING_URL", "http://plain.example.test",
            "The deployment setting provisioning_url (CALVORO_PROVISIONING_URL) is malformed: an https URL "
            "with a host expected."},
        BadSetting{
            "website_url", "CALVORO_WEBSITE_URL", "https:///nohost",
            "The deployment setting website_url (CALVORO_WEBSITE_URL) is malformed: an https URL with a host "
            "expected."},
        BadSetting{"website_url", "CALVORO_WEBSITE_URL", "",
                   "The deployment setting website_url (CALVORO_WEBSITE_URL) is missing."},
        BadSetting{
            "update_installer_name", "CALVORO_UPDATE_INSTALLER_NAME", "../bin/setup-%1.run",
            "The deployment setting update_installer_name (CALVORO_UPDATE_INSTALLER_NAME) is malformed: a "
            "file name with one %1, of letters, digits, '_', '.', '+' or '-' expected."},
        BadSetting{
            "update_installer_name", "CALVORO_UPDATE_INSTALLER_NAME", "setup.run",
            "The deployment setting update_installer_name (CALVORO_UPDATE_INSTALLER_NAME) is malformed: a "
            "file name with one %1, of letters, digits, '_', '.', '+' or '-' expected."},
        BadSetting{
            "update_version_key", "CALVORO_UPDATE_VERSION_KEY", "a/b",
            "The deployment setting update_version_key (CALVORO_UPDATE_VERSION_KEY) is malformed: letters, "
            "digits, '_', '.' or '-' expected."}));

// The optional settings are read twice, first from a file that leaves them out, then with
// variables added. The second load() is needed because the first object was made before the
// variables were set.
TEST_F(DeploymentSettingsTest, TheUpdateSettingsHaveLinuxDefaultsAndMayBeSet) {
    writeFile(defaultPath(), validFile());
    const DeploymentSettings defaults = DeploymentSettings::load(environment);
    EXPECT_EQ(defaults.updateVersionKey(), QStringLiteral("softphone_version_linux"));
    EXPECT_EQ(defaults.updateInstallerName(), QStringLiteral("calvoro_setup-%1.run"));
    EXPECT_TRUE(defaults.updateInstallerArguments().isEmpty());
    environment.insert(QStringLiteral("CALVORO_UPDATE_VERSION_KEY"),
                       QStringLiteral("softphone_version_beta"));
    // Uses '-', '+', '_' and '.' around a single %1, so the punctuation the rule allows is
    // accepted in one go.
    environment.insert(QStringLiteral("CALVORO_UPDATE_INSTALLER_NAME"),
                       QStringLiteral("calvoro-%1+x86_64.run"));
    // Spaces separate the arguments and double quotes hold "/opt/Calvoro Phone" together, then
    // disappear. Single quotes have no such role and stay, and $HOME is not expanded, which gives
    // five arguments.
    environment.insert(QStringLiteral("CALVORO_UPDATE_INSTALLER_ARGUMENTS"),
                       QStringLiteral("--mode unattended \"/opt/Calvoro Phone\" ';' $HOME"));
    const DeploymentSettings set = DeploymentSettings::load(environment);
    EXPECT_EQ(set.updateVersionKey(), QStringLiteral("softphone_version_beta"));
    EXPECT_EQ(set.updateInstallerName(), QStringLiteral("calvoro-%1+x86_64.run"));
    // Split as a command line, never read by a shell.
    EXPECT_EQ(
        set.updateInstallerArguments(),
        (QStringList{QStringLiteral("--mode"), QStringLiteral("unattended"),
                     QStringLiteral("/opt/Calvoro Phone"), QStringLiteral("';'"), QStringLiteral("$HOME")}));
}

} // namespace
} // namespace calvoro
