/*
 * Takes random secrets through encryption, session and storage while the log is captured, then
 * searches the captured text for them. The store fails on demand and the clock is moved by hand,
 * so retries and their log lines come without real waiting. Expected words are looked for before
 * the secrets, since an empty log would pass the search and prove nothing.
 */
#include "app/managers/encryption/encryption_service.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "app/models/session/user_session.h"
#include "base/log.h"
#include "base/random.h"
#include "support/fake_clock.h"
#include "support/memory_secure_store.h"
#include "support/printers.h"
#include "support/task_probe.h"

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::testing::FakeClock;
using testing::probe;
namespace keys = storage_keys;

// With every category at debug, a session of storage (failing and retrying), encryption
// and session use logs what it did, and no secret or stored value.
TEST(LogSecrets, NoStoredValueCredentialKeyOrTokenReachesTheLog) {
    LogCapture capture;
    // Random values will not turn up in the log by chance, so a match means that the value itself
    // was written.
    const QString credentialKey = createRandomToken(24);
    const QString bearer = QStringLiteral("bearer") + createRandomToken(20);
    const QString refresh = QStringLiteral("refresh") + createRandomToken(20);
    const QString sipPassword = QStringLiteral("sippw") + createRandomToken(12);
    const QString userName = QStringLiteral("user") + createRandomToken(8) + QStringLiteral("@example.test");
    const QString password = QStringLiteral("pw") + createRandomToken(12);
    const QString logo =
        QString::fromLatin1(QByteArray("logo").append(createRandomToken(12).toLatin1()).toBase64());

    // The first call of each operation fails, so each one logs its retry.
    testing::FailingSecureStore store(1);
    FakeClock clock;
    SecureStorageManager storage(store, clock);
    // Arms one failure, starts the task and moves the clock past the wait, so the second try can
    // succeed. ASSERT_TRUE leaves only this lambda, not the test.
    auto run = [&](QCoro::Task<>&& task) {
        store.failuresLeft = 1;
        auto running = probe(std::move(task));
        clock.advance(10000);
        ASSERT_TRUE(running.done());
    };

    EncryptionService encryption;
    encryption.init(credentialKey);
    const QString encryptedUser = encryption.encryptData(userName);
    const QString encryptedPassword = encryption.encryptData(password);
    EXPECT_EQ(encryption.decryptData(encryptedPassword), password);
    // Part of a real ciphertext, a colon and the bearer form a broken input, which puts a secret
    // in the path that reports the error.
    EXPECT_THROW(encryption.decryptData(encryptedPassword.left(10) + QStringLiteral(":") + bearer),
                 EncryptionError);

    {
        UserSession session(storage);
        AccountData token;
        token.tokenType = 1;
        token.token = bearer;
        token.refreshToken = refresh;
        run(session.setAccountData(token));
        SipAccount account;
        account.password = sipPassword;
        account.device = QStringLiteral("1001");
        run(session.setSipAccount(account));
        run(session.setLogoData(QByteArray::fromBase64(logo.toLatin1())));
        // The new tokens contain the old ones as their beginning, so the search for bearer and
        // refresh covers them too.
        run(session.setToken(bearer + QStringLiteral("2"), refresh + QStringLiteral("2")));
        run(storage.write(keys::kUserCredential, encryptedUser));
        run(storage.write(keys::kPasswordCredential, encryptedPassword));
    }
    // A corrupt stored session, read back: the warning names the field only.
    store.entries.insert(keys::kUserData, QStringLiteral("{\"token_type\":\"%1\"}").arg(bearer));
    store.failuresLeft = 1;
    // run() takes tasks without a result and this one has a result, so its steps are written out
    // here.
    auto restored = probe(getUserSessionFromStorage(storage));
    clock.advance(10000);
    ASSERT_TRUE(restored.done());
    run(storage.deleteAll());

    const QString log = capture.text();
    EXPECT_TRUE(log.contains(QStringLiteral("user_data"))) << "the session logged nothing";
    EXPECT_TRUE(log.contains(QStringLiteral("token_type"))) << "the corrupt session's warning is missing";
    for (const QString& secret : {credentialKey, bearer, refresh, sipPassword, userName, password,
                                  encryptedUser, encryptedPassword, logo})
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString() << " in:\n" << log.toStdString();
    // A log that held one side of the colon alone would not match the whole ciphertext, so a
    // second part and a first part are searched for separately.
    for (const QString& piece :
         {encryptedUser.section(QLatin1Char(':'), 1), encryptedPassword.section(QLatin1Char(':'), 0, 0)})
        EXPECT_FALSE(log.contains(piece));
}

} // namespace
} // namespace calvoro
