/*
 * Checks the steps an update goes through, from the announced version text and the server's JSON
 * answer to the Ed25519 check of an installer and the Windows batch that fetches and starts one,
 * then the links taken from the program arguments and the root certificates added at start-up.
 * Most tests hand literal input to a free or static function and compare the result, so they share
 * no state. The exception is the certificate test, which changes Qt's process-wide default SSL
 * configuration and therefore works in a fixed order: keep the original, set the case's list, add
 * the roots, compare, put the original back.
 */
#include "app/services/update/api_utils.h"
#include "app/services/update/update_installer.h"
#include "app/services/update/version_number.h"
#include "app/startup/startup.h"
#include "support/printers.h"
#include "support/update_signing.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSslConfiguration>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

struct VersionCase {
    const char* announced;
    bool valid;
    // Read for valid texts only; the invalid cases carry 0 as filler because the test returns
    // before using it.
    int againstBuild; // sign of compareVersions(announced, build)
};

class VersionNumberTest : public ::testing::TestWithParam<VersionCase> {};

// Validity is checked first, since the comparison is expected to mean something only for texts
// that pass it.
TEST_P(VersionNumberTest, ComparesAsDigitStrings) {
    const VersionCase c = GetParam();
    const QString text = QString::fromLatin1(c.announced);
    EXPECT_EQ(isVersionText(text), c.valid);
    if (!c.valid) return;
    const int sign = compareVersions(text, kBuildVersion);
    EXPECT_EQ(sign > 0 ? 1 : sign < 0 ? -1 : 0, c.againstBuild);
    // Swapping the arguments has to flip the sign, so an ordering that is right in one direction
    // only still fails.
    EXPECT_EQ(compareVersions(kBuildVersion, text) > 0   ? 1
              : compareVersions(kBuildVersion, text) < 0 ? -1
                                                         : 0,
              -c.againstBuild);
}

// The separators drop out and the digits are compared as one number. With the build equal to
// 5.05.09, that is 50509: 5.05.10 gives 50510 and is newer, 5.5.10 gives 5510 and is older, and
// 5.05.09+1 gives 505091 and is newer. Leading zeros do not count, so 005.05.09 is equal. A text
// without a digit, such as "..+", is invalid, as are letters, spaces and a minus sign.
INSTANTIATE_TEST_SUITE_P(Announced, VersionNumberTest,
                         ::testing::Values(VersionCase{"5.05.10", true, 1}, VersionCase{"5.05.09", true, 0},
                                           VersionCase{"5.5.10", true, -1}, VersionCase{"5.05.09+1", true, 1},
                                           VersionCase{"005.05.09", true, 0}, VersionCase{"0.0", true, -1},
                                           VersionCase{"1234567890123456789012345678901234567890", true, 1},
                                           VersionCase{"5.05.1a", false, 0}, VersionCase{"5 05", false, 0},
                                           VersionCase{"", false, 0}, VersionCase{"..+", false, 0},
                                           VersionCase{"-5.05.10", false, 0}));

// Forty digits overflow a 64-bit integer, so the comparison must not convert to one. Without
// leading zeros the longer number wins, and equal lengths are decided by the digits: 1 followed by
// 39 zeros is below forty nines.
TEST(VersionNumber, LongNumbersCompareDigitByDigit) {
    const QString forty(40, QLatin1Char('9'));
    EXPECT_GT(compareVersions(forty, QString(39, QLatin1Char('9'))), 0);
    EXPECT_LT(compareVersions(QStringLiteral("1") + QString(39, QLatin1Char('0')), forty), 0);
    // Stripping leading zeros has to leave one digit, or zero would become an empty text.
    EXPECT_EQ(*versionNumber(QStringLiteral("000.0")), QStringLiteral("0"));
}

TEST(ApiUtilsAnswer, ErrorsAndBodies) {
    EXPECT_EQ(ApiUtils::_handleResponse(HttpResponse{200, {}, R"({"value":"5.05.10"})"})
                  .value(QStringLiteral("value"))
                  .toString(),
              QStringLiteral("5.05.10"));
    try {
        ApiUtils::_handleResponse(HttpResponse{500, {}, "boom"});
        // Reached only if nothing was thrown; the status alone must raise the error, with the body
        // quoted after it.
        FAIL();
    } catch (const ApiUtilsError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Error 500 - boom"));
    }
    // A 200 status is not enough, because the body must be a JSON object. The cases are an array,
    // a bare string, an unfinished object, a byte that cannot occur in UTF-8, and no body at all.
    for (const QByteArray& body : {QByteArray("[1]"), QByteArray("\"5.05.10\""), QByteArray("{"),
                                   QByteArray("{\"value\":\"\xff\"}"), QByteArray()})
        EXPECT_THROW(ApiUtils::_handleResponse(HttpResponse{200, {}, body}), ApiUtilsError)
            << body.constData();
}

// GoogleTest builds a new fixture for each test, so the keys and the installer bytes are not
// carried from one test to the next.
class SignatureTest : public ::testing::Test {
protected:
    testing::SigningKey key;
    testing::SigningKey other;
    const QByteArray installer = QByteArrayLiteral("#!/bin/sh\nexit 0\n");
};

TEST_F(SignatureTest, OnlyTheUntouchedFileSignedByThePinnedKeyVerifies) {
    ASSERT_TRUE(key.isValid() && other.isValid());
    const QByteArray signature = key.sign(installer);
    // An Ed25519 signature is 64 bytes long; the shortened one below relies on this to be exactly
    // one byte short.
    ASSERT_EQ(signature.size(), 64);
    EXPECT_TRUE(UpdateInstaller::verifySignature(installer, signature, key.publicPem()));
    QByteArray changed = installer;
    // Flips the lowest bit of the "b" in "/bin", turning it into "c". The length stays the same,
    // so only the content can make the check fail.
    changed[3] = changed[3] ^ 1;
    EXPECT_FALSE(UpdateInstaller::verifySignature(changed, signature, key.publicPem()));
    EXPECT_FALSE(UpdateInstaller::verifySignature(installer, other.sign(installer), key.publicPem()));
    // A signature of the wrong length, even zero, is answered with false and not with an
    // exception; exceptions are kept for unusable keys.
    EXPECT_FALSE(UpdateInstaller::verifySignature(installer, signature.left(63), key.publicPem()));
    EXPECT_FALSE(UpdateInstaller::verifySignature(installer, QByteArray(), key.publicPem()));
    // The one-line form a settings file holds.
    QString oneLine = key.publicPem().trimmed();
    // Each line break becomes the two characters backslash and n. Trimming beforehand keeps the
    // final line break from turning into such a pair.
    oneLine.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    EXPECT_TRUE(UpdateInstaller::verifySignature(installer, signature, oneLine));
}

// An unusable key is a configuration error, so it throws where a bad signature returns false. The
// message has to name the setting and must not quote the key.
TEST_F(SignatureTest, AKeyThatIsNoEd25519PublicKeyThrowsWithoutItsText) {
    ASSERT_TRUE(key.isValid());
    const QByteArray signature = key.sign(installer);
    QString truncated = key.publicPem();
    // Cuts inside the base64 body, past the 26-character BEGIN line. Eight characters stand for
    // six bytes, so the remaining text still has whole groups of four but too few bytes for a key.
    truncated.remove(40, 8);
    const QString rsa =
        QStringLiteral("-----BEGIN PUBLIC KEY-----\nMFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBAL+5zZ0Zz1J5"
                       "nYc5ZzZ0Zz1J5nYc5ZzZ0Zz1J5nYc5ZzZ0Zz1J5nYc5ZzZ0Zz1J5nYc5ZzZ0Zz1J5nYcCAwEAAQ=="
                       "\n-----END PUBLIC KEY-----\n");
    for (const QString& bad :
         {QStringLiteral("not a key"), truncated, rsa, QStringLiteral("-----BEGIN PUBLIC KEY-----")}) {
        try {
            UpdateInstaller::verifySignature(installer, signature, bad);
            // Records the failure without leaving the test, so the remaining texts are still
            // tried.
            ADD_FAILURE() << bad.toStdString();
        } catch (const UpdateKeyError& error) {
            EXPECT_TRUE(error.message().contains(QStringLiteral("update_public_key")));
            EXPECT_FALSE(error.message().contains(QStringLiteral("BEGIN")));
        }
    }
}

// The whole text is compared, indentation and trailing spaces included. The base address ends in a
// slash here, yet only one slash may stand before getFile. The signature line ends in "|| exit /b
// 1", so a signature that is not valid or a different signer name ends the batch before the line
// that runs the installer.
TEST(WindowsUpdateBatch, TextFor50510) {
    const auto batch =
        buildWindowsUpdateBatch(QStringLiteral("5.05.10"), QStringLiteral("https://prov.example.test/"),
                                QStringLiteral("Calvoro SAS"));
    ASSERT_TRUE(batch.has_value());
    const QString expected = QStringLiteral(
        "        curl -o \"%TEMP%\\calvoro_setup-5.05.10.exe\" "
        "https://prov.example.test/getFile/calvoro_setup-5.05.10.exe\n"
        "        powershell -NoProfile -NonInteractive -Command \"$s = Get-AuthenticodeSignature "
        "-LiteralPath "
        "(Join-Path $env:TEMP 'calvoro_setup-5.05.10.exe'); if ($s.Status -ne 'Valid' -or "
        "$s.SignerCertificate.GetNameInfo('SimpleName', $false) -ne 'Calvoro SAS') { exit 1 }\" || exit /b "
        "1\n"
        "        \"%TEMP%\\calvoro_setup-5.05.10.exe\" /SP- /silent /verysilent /closeapplications "
        "/restartapplications \"/dir=expand:{autopf}\\Calvoro\"\n"
        "      ");
    EXPECT_EQ(*batch, expected);
}

TEST(WindowsUpdateBatch, NoBatchForTextsTheBatchWouldRead) {
    const QString base = QStringLiteral("https://prov.example.test");
    const QString signer = QStringLiteral("Calvoro SAS");
    // Each of these has a meaning to cmd or PowerShell: a percent sign starts a variable, a single
    // quote closes the quoted signer name, a line break ends the command. The builder returns no
    // batch instead of escaping them.
    for (const char* bad : {"\"", "&", "%", "|", "<", ">", "^", "'", "\n"}) {
        EXPECT_FALSE(buildWindowsUpdateBatch(QStringLiteral("5.05.10"), base, signer + QLatin1String(bad)))
            << bad;
        // The "/a" puts the character into the path, so it is not the host name that gets the
        // address refused.
        EXPECT_FALSE(buildWindowsUpdateBatch(QStringLiteral("5.05.10"),
                                             base + QStringLiteral("/a") + QLatin1String(bad), signer))
            << bad;
    }
    EXPECT_FALSE(buildWindowsUpdateBatch(QStringLiteral("5.05.1a"), base, signer));
    EXPECT_FALSE(buildWindowsUpdateBatch(QStringLiteral("5.05.10"),
                                         QStringLiteral("http://prov.example.test"), signer));
    EXPECT_FALSE(buildWindowsUpdateBatch(QStringLiteral("5.05.10"), base, QString()));
}

// The two results differ on purpose: the deep link is the matching argument as it was given, the
// start link is the URL obtained from the arguments, and either may be absent.
struct LinkCase {
    QStringList arguments;
    std::optional<QString> deepLink;
    std::optional<QString> startLink;
};

class StartLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(StartLinkTest, DeepLinkAndStartLinkFromTheArguments) {
    const LinkCase c = GetParam();
    EXPECT_EQ(deepLinkFrom(c.arguments), c.deepLink);
    const std::optional<QUrl> link = startLinkFrom(c.arguments);
    // Comparing optionals keeps "no link" distinct from a link whose text is empty.
    EXPECT_EQ(link ? std::optional<QString>(link->toString()) : std::nullopt, c.startLink);
}

// The first matching argument decides, even when it yields no usable URL: with "--tel=tel:%zz"
// before "--tel=tel:5" there is no start link, and the later one is not tried.
INSTANTIATE_TEST_SUITE_P(
    Arguments, StartLinkTest,
    ::testing::Values(LinkCase{{}, std::nullopt, std::nullopt},
                      LinkCase{{"tel:123", "--tel=tel:123"}, QString("tel:123"), QString("tel:123")},
                      LinkCase{{"x;tel=1"}, QString("x;tel=1"), std::nullopt},
                      LinkCase{{"--verbose", "--tel=tel:1 2"}, QString("--tel=tel:1 2"), std::nullopt},
                      LinkCase{{"--tel=tel:%zz", "--tel=tel:5"}, QString("--tel=tel:%zz"), std::nullopt},
                      LinkCase{{"--tel=", "tel:9"}, QString("--tel="), std::nullopt}));

// The fingerprints of Debian's copies of the two roots.
QByteArray fingerprintOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const auto certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    // An unreadable file, or one holding no certificate or several, gives an empty array, which
    // the caller asserts against.
    return certificates.size() == 1 ? certificates.first().digest(QCryptographicHash::Sha256) : QByteArray();
}

// Whether the configuration still looks the system's roots up on demand: a copy of it
// given the same list explicitly, which ends that, compares unequal.
bool loadsSystemRootsOnDemand(const QSslConfiguration& configuration) {
    QSslConfiguration listed = configuration;
    listed.setCaCertificates(configuration.caCertificates());
    // If the look-up had already ended, setting the same list changes nothing, the two compare
    // equal and the result is false.
    return !(listed == configuration);
}

// Keeps the list's order and duplicates, so comparing two results also checks where the added
// roots stand.
QList<QByteArray> digestsOf(const QList<QSslCertificate>& certificates) {
    QList<QByteArray> digests;
    for (const QSslCertificate& c : certificates)
        digests.append(c.digest(QCryptographicHash::Sha256));
    return digests;
}

// The default configuration before the roots are added: Qt's own (the system's roots
// on demand, none listed), or one that lists a root of its own (as a test's CA).
struct RootsCase {
    const char* name;
    // Path of a PEM file, or null to leave Qt's default configuration as it is.
    const char* listed;
};

void PrintTo(const RootsCase& c, std::ostream* out) {
    *out << c.name;
}

class TrustedRoots : public ::testing::TestWithParam<RootsCase> {};

TEST_P(TrustedRoots, BothRootsJoinWhatTheDefaultConfigurationTrusts) {
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    // Both cases build on this state; a default changed earlier in the process would make the
    // comparisons meaningless.
    ASSERT_TRUE(loadsSystemRootsOnDemand(original));
    QSslConfiguration before = original;
    if (GetParam().listed) {
        before.setCaCertificates(QSslCertificate::fromPath(QString::fromLatin1(GetParam().listed)));
        // fromPath gives an empty list for a missing file, so this stops the test before the
        // process-wide default is replaced.
        ASSERT_EQ(before.caCertificates().size(), 1);
        QSslConfiguration::setDefaultConfiguration(before);
    }
    addTrustedRoots();
    const QSslConfiguration after = QSslConfiguration::defaultConfiguration();
    QList<QByteArray> expected = digestsOf(before.caCertificates());
    for (const char* debian : {"/usr/share/ca-certificates/mozilla/ISRG_Root_X1.crt",
                               "/usr/share/ca-certificates/mozilla/ISRG_Root_X2.crt"}) {
        const QByteArray fingerprint = fingerprintOf(QString::fromLatin1(debian));
        ASSERT_FALSE(fingerprint.isEmpty()) << debian;
        expected.append(fingerprint);
    }
    // The two follow what was listed, and the system's roots are looked up on demand
    // as before (not copied into the list).
    EXPECT_EQ(digestsOf(after.caCertificates()), expected);
    EXPECT_EQ(loadsSystemRootsOnDemand(after), loadsSystemRootsOnDemand(before));
    // The default outlives the test, and the next case begins by asserting that it is Qt's own.
    QSslConfiguration::setDefaultConfiguration(original);
}

INSTANTIATE_TEST_SUITE_P(Defaults, TrustedRoots,
                         ::testing::Values(RootsCase{"QtsOwn", nullptr},
                                           RootsCase{"ListingARoot",
                                                     "/usr/share/ca-certificates/mozilla/GTS_Root_R1.crt"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace calvoro
