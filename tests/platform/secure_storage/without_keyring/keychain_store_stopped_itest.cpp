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

// A program of its own: it stops its keyring, which no later test could use again.
namespace calvoro {
namespace {

using testing::probe;
namespace keys = storage_keys;

const bool kBus = (testing::addSessionBusEnvironment(false), true);

TEST(KeychainStoreWithoutKeyring, EachOperationGivesUpAfterFourAttemptsAndWritesNothingElsewhere) {
    // QtKeychain's plaintext fallback would write below the user's config folder: point
    // it at a folder of the test's own and look there afterwards.
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    qputenv("HOME", config.path().toUtf8());
    testing::KeyringFixture keyring;
    ASSERT_TRUE(keyring.start(testing::programSessionBus().address())) << keyring.error().toStdString();
    KeychainStore store;
    QtTimerService timers;
    testing::CountingSecureStore counting(store);
    SecureStorageManager storage(counting, timers);
    testing::awaitTask(storage.write(keys::kUserData, QStringLiteral("before")));
    ASSERT_EQ(testing::awaitTask(storage.read(keys::kUserData)),
              std::optional<QString>(QStringLiteral("before")));
    ASSERT_TRUE(keyring.stop());

    const QString value = QStringLiteral("never-stored-") + createRandomToken(12);
    counting.calls = 0;
    EXPECT_EQ(testing::awaitTask(storage.read(keys::kUserData)), std::nullopt);
    EXPECT_EQ(counting.calls, 4);
    testing::awaitTask(storage.write(keys::kUserData, value));
    EXPECT_EQ(counting.calls, 8);
    testing::awaitTask(storage.remove(keys::kUserData));
    EXPECT_EQ(counting.calls, 12);
    testing::awaitTask(storage.deleteAll());
    // The wipe's 4 attempts each stop at the logo's read, after its own 4.
    EXPECT_EQ(counting.calls, 12 + 16);
    EXPECT_EQ(storage.pendingOperations(), 0);

    QDirIterator files(config.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(value.toUtf8())) << file.fileName().toStdString();
    }
}

} // namespace
} // namespace calvoro
