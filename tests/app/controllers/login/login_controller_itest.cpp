/*
 * The whole sign-in is run against two doubles: the provisioning server, which maps a hashed user
 * and password to a domain, and the exchange, which gives the token, logo and SIP profile.
 * handleLoginButton() goes through them in that order and leaves its results in the session and
 * the store, where the tests look. After three failed look-ups the typed domain takes the place of
 * the first step. A fake clock drives the delayed clearing of field errors, so no test waits for
 * real time.
 */
#include "app/controllers/login/login_controller.h"

#include "app/managers/encryption/encryption_service.h"
#include "app/managers/storage/storage_keys.h"
#include "app/models/session/sip_user_profile_session.h"
#include "base/log.h"
#include "support/fake_clock.h"
#include "support/rest_fixture.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::testing::FakeClock;
using testing::ExchangeDouble;
using testing::kTestAppToken;
using testing::RestFixture;
using testing::waitUntil;
namespace keys = storage_keys;

const QString kUser = QStringLiteral("claire");
const QString kPassword = QStringLiteral("pw-claire");
const QString kLoginFailedEn =
    QStringLiteral("An error occurred during login. Please verify your domain name and credentials");

class LoginControllerTest : public RestFixture {
protected:
    void SetUp() override {
        RestFixture::SetUp();
        scope->registry().put(std::make_unique<SipUserProfileSession>());
        // The controller encrypts with this service and the tests decrypt with it, so the key must
        // be set before the first credential is stored.
        encryption.init(QStringLiteral("0123456789abcdefABCDEF+/"));
        // Gives the normal case its domain. A test with another password has no look-up entry
        // unless it adds one.
        provisioning->addLookup(kUser, kPassword, QStringLiteral("pbx.test"));
        // The expected messages are English; the language tests replace this locale before they
        // act.
        ui.locale = QLocale(QLocale::English);
        login = std::make_unique<LoginController>(clock, encryption, QUrl(provisioning->baseUrl()));
    }
    void TearDown() override {
        // The controller goes first, while the doubles and services of the base still exist.
        login.reset();
        RestFixture::TearDown();
    }
    // Leaving out the domain sets it to an empty text, so a value from an earlier call does not
    // linger.
    void fill(const QString& user, const QString& password, const QString& domain = {}) {
        login->setUsername(user);
        login->setPassword(password);
        login->setDomain(domain);
    }

    FakeClock clock;
    EncryptionService encryption;
    std::unique_ptr<LoginController> login;
};

TEST_F(LoginControllerTest, ASignInThroughBothDoublesStoresTheSessionLogoCredentialsAndSipAccount) {
    // The typed domain is not even a valid one. The sign-in succeeds all the same, because with no
    // failed look-up the domain comes from the provisioning server.
    fill(kUser, kPassword, QStringLiteral("ignored before three failures!"));
    run(login->handleLoginButton());
    EXPECT_FALSE(login->isLoading());
    EXPECT_TRUE(ui.snackBars.isEmpty()) << ui.snackBars.join('|').toStdString();
    const auto lookups = provisioning->requestsTo(QStringLiteral("/getpbx/"));
    ASSERT_EQ(lookups.size(), 1u);
    // The path holds the hash and not the user name or password in plain text.
    EXPECT_EQ(lookups[0].path, QStringLiteral("/getpbx/") + ExchangeDouble::lookupKey(kUser, kPassword));
    ASSERT_TRUE(session->token().has_value());
    EXPECT_EQ(session->token()->token, exchange->token());
    EXPECT_EQ(session->token()->refreshToken, exchange->refreshToken());
    EXPECT_EQ(session->token()->domainName, QStringLiteral("pbx.test"));
    // The logo is written after the login itself has finished, hence the wait. It is stored as
    // Base64 text because the store keeps strings.
    ASSERT_TRUE(waitUntil([&] { return store.entries.contains(keys::kPreviousCompanyImage); }));
    EXPECT_EQ(store.entries.value(keys::kPreviousCompanyImage),
              QString::fromLatin1(exchange->logo.toBase64()));
    EXPECT_EQ(encryption.decryptData(store.entries.value(keys::kUserCredential)), kUser);
    EXPECT_EQ(encryption.decryptData(store.entries.value(keys::kPasswordCredential)), kPassword);
    // Being able to decrypt the entry is not proof enough; this shows that the plain password is
    // not in it.
    EXPECT_FALSE(store.entries.value(keys::kPasswordCredential).contains(kPassword));
    EXPECT_EQ(session->sipAccount()->device, QStringLiteral("1001"));
    EXPECT_TRUE(store.entries.value(keys::kUserSipAccount).contains(QStringLiteral("1001")));
    EXPECT_EQ(exchange->requestsTo(QStringLiteral("/public/getToken")).at(0).body,
              QByteArray(R"({"username":"claire","password":"pw-claire"})"));

    // The next login screen starts from the saved credentials.
    LoginController next(clock, encryption, QUrl(provisioning->baseUrl()));
    // A new controller has empty fields until initState() has read and decrypted the stored
    // credentials.
    run(next.initState());
    EXPECT_EQ(next.username(), kUser);
    EXPECT_EQ(next.password(), kPassword);
}

TEST_F(LoginControllerTest, WithKeepCredentialsOffBothCredentialsAreDeleted) {
    // Old entries are planted first. Otherwise the test would pass when the login merely saved
    // nothing, without showing that it deletes.
    store.entries.insert(keys::kUserCredential, encryption.encryptData(QStringLiteral("old")));
    store.entries.insert(keys::kPasswordCredential, encryption.encryptData(QStringLiteral("old")));
    login->toggleKeepCredentials(false);
    fill(kUser, kPassword);
    run(login->handleLoginButton());
    ASSERT_TRUE(session->token().has_value());
    EXPECT_FALSE(store.entries.contains(keys::kUserCredential));
    EXPECT_FALSE(store.entries.contains(keys::kPasswordCredential));
}

TEST_F(LoginControllerTest, TheLookUpKeyIsTheSha256OfUserColonColonPassword) {
    fill(QStringLiteral("a"), QStringLiteral("b"));
    // The expected hash comes from the openssl program, independent of the application's own code,
    // so the test needs that program on the path.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-r")});
    // Exactly four bytes without a line break, which would change the hash. Closing the channel
    // then tells openssl that the input is complete.
    openssl.write("a::b");
    openssl.closeWriteChannel();
    ASSERT_TRUE(openssl.waitForFinished(10000));
    // With -r the digest comes first, followed by a space and the input's name, so the first field
    // is the hash. Its 64 hex digits stand for 256 bits.
    const QString expected =
        QString::fromLatin1(openssl.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
    EXPECT_EQ(login->generateHash(), expected);
    EXPECT_EQ(expected.size(), 64);
}

TEST_F(LoginControllerTest, ThreeFailedLookUpsLetTheTypedDomainSignInWithoutAnotherLookUp) {
    fill(kUser, QStringLiteral("not-the-lookup-password"), QStringLiteral("https://www.pbx.test"));
    // The exchange accepts this password but the provisioning server has no entry for it. The
    // look-up alone fails, and the typed domain can work later.
    exchange->addUser(kUser, QStringLiteral("not-the-lookup-password"));
    const QString lookupFailed =
        QStringLiteral("An error occurred during login. Please verify your credentials");
    // Each attempt adds one to the count, ends the loading state and leaves the session empty, the
    // third included: the typed domain is used only from the next attempt on.
    for (int i = 1; i <= 3; ++i) {
        run(login->handleLoginButton());
        EXPECT_EQ(login->failedLookups(), i);
        EXPECT_FALSE(login->isLoading());
        EXPECT_FALSE(session->token().has_value());
    }
    EXPECT_EQ(ui.snackBars, QStringList(3, lookupFailed));
    run(login->handleLoginButton());
    // Still three after four attempts, so the last one went straight to the exchange.
    EXPECT_EQ(provisioning->countOf(QStringLiteral("/getpbx/")), 3);
    ASSERT_TRUE(session->token().has_value());
    EXPECT_EQ(session->token()->domainName, QStringLiteral("pbx.test"));
}

TEST_F(LoginControllerTest, ALookUpNamingMoreThanAHostCountsAsFailed) {
    // The answer carries a path and a query after the host. Used as a domain it would shape the
    // address of the sign-in request, so it is counted as a failed look-up and the exchange is
    // never contacted.
    provisioning->addLookup(kUser, kPassword, QStringLiteral("evil.test/steal?x="));
    fill(kUser, kPassword);
    run(login->handleLoginButton());
    EXPECT_EQ(login->failedLookups(), 1);
    EXPECT_FALSE(login->isLoading());
    EXPECT_EQ(exchange->requests().size(), 0u);
    EXPECT_EQ(ui.snackBars.size(), 1);
}

TEST_F(LoginControllerTest, FailedSignInsShowTheLoginTextAndLeaveTheSessionAsItWas) {
    // A refused sign-in: the client's refresh has no exchange to reach and fails quietly.
    fill(kUser, QStringLiteral("wrong"));
    // The look-up has to succeed for this password, so that the refusal comes from the exchange
    // and the other login text is shown.
    provisioning->addLookup(kUser, QStringLiteral("wrong"), QStringLiteral("pbx.test"));
    run(login->handleLoginButton());
    EXPECT_EQ(ui.snackBars, QStringList{kLoginFailedEn});
    EXPECT_FALSE(session->token().has_value());

    // A login answer without "token".
    ui.snackBars.clear();
    exchange->failNext(
        QStringLiteral("/public/getToken"),
        ExchangeDouble::Answer::json(200, QByteArray(R"({"token_type":1,"refresh_token":"r"})")));
    fill(kUser, kPassword);
    run(login->handleLoginButton());
    EXPECT_EQ(ui.snackBars, QStringList{kLoginFailedEn});
    EXPECT_FALSE(session->token().has_value());
    EXPECT_FALSE(store.entries.contains(keys::kUserData));

    // A profile answer of the wrong type: the SIP account stays as it was.
    ui.snackBars.clear();
    exchange->failNext(QStringLiteral("/softphone/getSipAccounts/desktop"),
                       ExchangeDouble::Answer::json(200, QByteArray(R"({"accounts":"none"})")));
    // The fields still hold the valid user and password from the part before, so only the profile
    // answer is wrong.
    run(login->handleLoginButton());
    EXPECT_EQ(ui.snackBars, QStringList{kLoginFailedEn});
    EXPECT_FALSE(session->sipAccount().has_value());
    EXPECT_FALSE(store.entries.contains(keys::kUserSipAccount));
    EXPECT_FALSE(login->isLoading());
}

TEST_F(LoginControllerTest, TheCoolDownClearsTheUserNameErrorOneSecondAfterTheLastKeystroke) {
    // An empty user name sets the error that the timer is meant to clear.
    fill(QString(), QStringLiteral("pw"));
    run(login->handleLoginButton());
    ASSERT_TRUE(login->usernameError().has_value());
    login->checkWellKnownWithCoolDown(QStringLiteral("c"));
    clock.advance(600);
    // The second keystroke starts the second again. At 999 ms after it, 1599 ms have passed since
    // the first and the error still stands; one more millisecond clears it. Without the restart it
    // would have gone 400 ms after this line.
    login->checkWellKnownWithCoolDown(QStringLiteral("cl"));
    clock.advance(999);
    EXPECT_TRUE(login->usernameError().has_value());
    clock.advance(1);
    EXPECT_FALSE(login->usernameError().has_value());
    // Typing by itself must not start a look-up.
    EXPECT_TRUE(provisioning->requests().empty());
}

struct TextCase {
    // Becomes the end of the test's name, so it has to be unique and without spaces.
    const char* name;
    QLocale::Language language;
    // The expected texts for an empty domain, a malformed domain, an empty user name and an empty
    // password.
    QString enterDomain, badDomain, enterUser, enterPassword;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

// Reuses the login fixture, so each language starts with a new controller whose fields are empty.
class LoginControllerTextTest : public LoginControllerTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(LoginControllerTextTest, TheFieldErrorsAreInTheScreensLanguage) {
    const TextCase& c = GetParam();
    ui.locale = QLocale(c.language);
    // With the three fields empty, one press reports them together instead of stopping at the
    // first.
    run(login->handleLoginButton());
    EXPECT_EQ(login->domainError(), c.enterDomain);
    EXPECT_EQ(login->usernameError(), c.enterUser);
    EXPECT_EQ(login->passwordError(), c.enterPassword);
    // The space makes this domain malformed; it is not empty, so the other domain text is
    // expected.
    login->setDomain(QStringLiteral("no domain"));
    login->checkDomainName();
    EXPECT_EQ(login->domainError(), c.badDomain);
    EXPECT_FALSE(login->isDomainValid());
    login->setDomain(QStringLiteral("http://www.pbx.test"));
    login->checkDomainName();
    EXPECT_TRUE(login->isDomainValid());
    EXPECT_TRUE(provisioning->requests().empty());
}

// The same four texts in three languages. The non-ASCII letters are written as escapes, so they do
// not depend on the encoding of the source file.
INSTANTIATE_TEST_SUITE_P(
    Languages, LoginControllerTextTest,
    ::testing::Values(TextCase{"French", QLocale::French, QStringLiteral("Veuillez entrer le nom de domaine"),
                               QStringLiteral("Format du nom de domaine incorrect"),
                               QStringLiteral("Renseignez votre nom d'utilisateur\u00b7ice"),
                               QStringLiteral("Renseignez votre mot de passe")},
                      TextCase{"English", QLocale::English, QStringLiteral("Please enter the domain name"),
                               QStringLiteral("Bad domain name format"),
                               QStringLiteral("Please enter your username"),
                               QStringLiteral("Please enter your password")},
                      TextCase{"German", QLocale::German,
                               QStringLiteral("Bitte geben Sie den Domainnamen ein"),
                               QStringLiteral("Das Domainnamenformat ist ung\u00fcltig"),
                               QStringLiteral("Bitte deinen Benutzernamen eingeben"),
                               QStringLiteral("Bitte dein Passwort eingeben")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginControllerTest, TheLogOfAWholeSignInHoldsNoSecret) {
    // Starts before the sign-in, so that the log is caught from its first line.
    LogCapture capture;
    fill(kUser, kPassword);
    run(login->handleLoginButton());
    ASSERT_TRUE(session->token().has_value());
    // The logo is stored last and in the background. Waiting for it brings the log lines of that
    // work into the capture as well.
    ASSERT_TRUE(waitUntil([&] { return store.entries.contains(keys::kPreviousCompanyImage); }));
    const QString log = capture.text();
    // An empty log would pass the checks below without proving anything.
    EXPECT_FALSE(log.isEmpty());
    // Besides the values themselves, the quoted field name is looked for: it would appear if a
    // request body were logged, even with its password masked.
    for (const QString& secret :
         {kPassword, ExchangeDouble::lookupKey(kUser, kPassword), exchange->token(), exchange->refreshToken(),
          kTestAppToken, QStringLiteral("\"password\""), QStringLiteral("sip-secret-1")})
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString() << "\n" << log.toStdString();
}

} // namespace
} // namespace calvoro
