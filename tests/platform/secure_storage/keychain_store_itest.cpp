/*
 * Writes, reads and deletes entries in a real keyring, through the store alone and through the
 * storage manager on top of it. Results are checked from two sides: read back through the code
 * under test, and looked up with secret-tool, which asks the keyring as a separate program. The
 * keyring is shared by the tests, so each one begins by clearing the service's entries. The
 * parameterised test at the end fills the store, lets the manager wipe it and compares what is
 * left with the list in its case.
 */
#include "platform/secure_storage/keychain_store.h"

#include "app/managers/storage/secure_storage_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "base/random.h"
#include "base/timer_service.h"
#include "support/dbus_session_fixture.h"
#include "support/keyring_fixture.h"
#include "support/memory_secure_store.h"
#include "support/printers.h"
#include "support/task_probe.h"
#include "support/wait_until.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::KeyringFixture;
using testing::probe;
namespace keys = storage_keys;

// The bus and the keyring come up before any test touches D-Bus.
const bool kBus = (testing::addSessionBusEnvironment(true), true);

class KeychainStoreTest : public ::testing::Test {
protected:
    // Each test starts from an empty service.
    void SetUp() override {
        ASSERT_TRUE(keyring.isRunning());
        // Removes the entries whose server attribute is the service name, the same attribute the
        // two lookups below search by. The check after it makes sure that nothing was left.
        ASSERT_TRUE(keyring.secretTool({QStringLiteral("clear"), QStringLiteral("server"),
                                        QString::fromLatin1(KeychainStore::kServiceName)}))
            << keyring.error().toStdString();
        ASSERT_TRUE(keysSeenOutside().isEmpty());
    }

    // The entries of the service as secret-tool sees them from outside: their keys.
    QStringList keysSeenOutside() {
        // Without --all secret-tool shows only the first match, and entries left behind would go
        // unnoticed.
        const auto out =
            keyring.secretTool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("server"),
                                QString::fromLatin1(KeychainStore::kServiceName)});
        // A failed run is recorded as a failure and then read as empty output, so the function
        // still returns a list.
        EXPECT_TRUE(out.has_value()) << keyring.error().toStdString();
        QStringList found;
        // Only the lines with the user attribute count. Their prefix is 17 characters long, so
        // "attribute.user = contacts" gives "contacts".
        for (const QString& line : QString::fromUtf8(out.value_or(QByteArray())).split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("attribute.user = "))) found.append(line.mid(17));
        // Sorted so that the result does not depend on the order of the search; expected lists
        // have to be in the same order.
        found.sort();
        return found;
    }
    std::optional<QString> valueSeenOutside(const QString& key) {
        const auto out = keyring.secretTool({QStringLiteral("lookup"), QStringLiteral("server"),
                                             QString::fromLatin1(KeychainStore::kServiceName),
                                             QStringLiteral("user"), key});
        // A failed run, a missing key and an empty value all come out as none here, so this cannot
        // tell them apart.
        if (!out || out->isEmpty()) return std::nullopt;
        return QString::fromUtf8(*out);
    }

    // One keyring for the whole program: without the clearing in SetUp, entries would carry over
    // from one test to the next.
    KeyringFixture& keyring = testing::programKeyring();
    KeychainStore store;
};

TEST_F(KeychainStoreTest, WritesReadsAndDeletesOneEntryPerKey) {
    // The accented letter and the euro sign take two and three bytes in UTF-8, so a wrong encoding
    // on the way would show. The random part keeps a value from an earlier run from matching.
    const QString value = QStringLiteral("s3cr\u00e9t-\u20ac-") + createRandomToken(12);
    EXPECT_EQ(testing::awaitTask(store.write(keys::kLatestOutputDevice, value)).status,
              StoreResult::Status::Done);
    const StoreResult read = testing::awaitTask(store.read(keys::kLatestOutputDevice));
    EXPECT_EQ(read.status, StoreResult::Status::Done);
    EXPECT_EQ(read.value, value);
    // Exactly one entry, filed under the key itself and readable by another program.
    EXPECT_EQ(keysSeenOutside(), QStringList{keys::kLatestOutputDevice});
    EXPECT_EQ(valueSeenOutside(keys::kLatestOutputDevice), std::optional<QString>(value));

    EXPECT_EQ(testing::awaitTask(store.remove(keys::kLatestOutputDevice)).status, StoreResult::Status::Done);
    // A missing entry has a status of its own, apart from Done.
    EXPECT_EQ(testing::awaitTask(store.read(keys::kLatestOutputDevice)).status, StoreResult::Status::Absent);
    EXPECT_TRUE(keysSeenOutside().isEmpty());
}

TEST_F(KeychainStoreTest, TheManagerReadsAnAbsentKeyOnceWithoutRetry) {
    QtTimerService timers;
    // Sits between the manager and the real store and counts the calls that pass through.
    testing::CountingSecureStore counting(store);
    SecureStorageManager storage(counting, timers);
    EXPECT_EQ(testing::awaitTask(storage.read(keys::kCallDeepLink)), std::nullopt);
    // An absent key is an answer and not a failure, so the manager does not ask again.
    EXPECT_EQ(counting.calls, 1);
    // A written value reads back through the manager, non-ASCII included.
    const QString value = QStringLiteral("tel:+33 1 \u00e9") + createRandomToken(6);
    testing::awaitTask(storage.write(keys::kCallDeepLink, value));
    EXPECT_EQ(testing::awaitTask(storage.read(keys::kCallDeepLink)), std::optional<QString>(value));
    testing::awaitTask(storage.remove(keys::kCallDeepLink));
    EXPECT_EQ(testing::awaitTask(storage.read(keys::kCallDeepLink)), std::nullopt);
    // One store call for each operation: the first read, then write, read, remove and read make
    // five.
    EXPECT_EQ(counting.calls, 5);
}

// The sign-out wipe against the real keyring: what is left, seen through the manager
// and by secret-tool from outside.
struct WipeCase {
    const char* name;
    // The three flags say which entries are written before the wipe; left holds the keys expected
    // in the keyring after it, in sorted order.
    bool logo;
    bool user;
    bool password;
    QStringList left;
};

class KeychainWipe : public KeychainStoreTest, public ::testing::WithParamInterface<WipeCase> {};

TEST_P(KeychainWipe, LeavesTheLogoAndBothCredentialsOnly) {
    const WipeCase& c = GetParam();
    QtTimerService timers;
    SecureStorageManager storage(store, timers);
    const QString logo =
        QString::fromLatin1(QByteArray("logo-").append(createRandomToken(8).toLatin1()).toBase64());
    const QString user = QStringLiteral("aXY=:") + createRandomToken(16);
    const QString password = QStringLiteral("aXY=:") + createRandomToken(16);
    // No case lists these four keys in left, so they have to be gone whatever else was written.
    for (const QString& key : {keys::kUserData, keys::kUserSipAccount, keys::kContacts, keys::kCallHistory})
        testing::awaitTask(storage.write(key, createRandomToken(10)));
    if (c.logo) testing::awaitTask(storage.write(keys::kPreviousCompanyImage, logo));
    if (c.user) testing::awaitTask(storage.write(keys::kUserCredential, user));
    if (c.password) testing::awaitTask(storage.write(keys::kPasswordCredential, password));

    testing::awaitTask(storage.deleteAll());

    // The logo's key is expected even in NoLogo, where the test never wrote it: the wipe leaves an
    // entry for it in each case.
    EXPECT_EQ(keysSeenOutside(), c.left);
    // Without a logo that entry is empty, so the read gives an empty string and not nullopt.
    EXPECT_EQ(testing::awaitTask(storage.read(keys::kPreviousCompanyImage)),
              std::optional<QString>(c.logo ? logo : QString()));
    EXPECT_EQ(testing::awaitTask(storage.read(keys::kUserData)), std::nullopt);
    // The credentials are kept as a pair or not at all. In OneCredentialAlone the user credential
    // was written, yet it must be gone afterwards.
    const bool kept = c.user && c.password;
    EXPECT_EQ(testing::awaitTask(storage.read(keys::kUserCredential)),
              kept ? std::optional<QString>(user) : std::nullopt);
    EXPECT_EQ(testing::awaitTask(storage.read(keys::kPasswordCredential)),
              kept ? std::optional<QString>(password) : std::nullopt);
    if (kept) {
        // Still in their encrypted form, as they were written.
        EXPECT_EQ(valueSeenOutside(keys::kUserCredential), std::optional<QString>(user));
    }
}

// The key names are spelled out instead of taken from storage_keys, so a changed key value makes a
// case fail. Each list is in the order that keysSeenOutside returns.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeychainWipe,
    ::testing::Values(
        WipeCase{"LogoWithoutCredentials", true, false, false, {QStringLiteral("previous_company_image")}},
        WipeCase{"NoLogo", false, false, false, {QStringLiteral("previous_company_image")}},
        WipeCase{"OneCredentialAlone", true, true, false, {QStringLiteral("previous_company_image")}},
        WipeCase{"BothCredentials",
                 true,
                 true,
                 true,
                 {QStringLiteral("password_credential"), QStringLiteral("previous_company_image"),
                  QStringLiteral("user_credential")}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace calvoro
