/*
 * Runs SecureStorageManager on in-memory stores and a fake clock to pin down its retries, its
 * queue and its wipe. Each test starts operations through probe, moves the clock by hand, then
 * asks the probe whether the task is over. Operations run one at a time in the order they were
 * called, so one that keeps retrying holds up those behind it, whatever their keys. Tests fill and
 * inspect store.entries directly, past the manager, so that neither setup nor checks depend on the
 * operation under test.
 */
#include "app/managers/storage/secure_storage_manager.h"

#include "support/printers.h"

#include "app/managers/storage/storage_keys.h"
#include "support/fake_clock.h"
#include "support/memory_secure_store.h"
#include "support/task_probe.h"

#include <gtest/gtest.h>

#include <optional>

namespace calvoro {
namespace {

using sip::testing::FakeClock;
using testing::FailingSecureStore;
using testing::MemorySecureStore;
using testing::probe;
namespace keys = storage_keys;

using Entries = QMap<QString, QString>;

TEST(SecureStorageManager, WritesReadsAndDeletes) {
    MemorySecureStore store;
    FakeClock clock;
    SecureStorageManager storage(store, clock);

    // The probe keeps the task while the clock runs. runDue executes what is due without moving
    // time on, which is enough when the store answers at the first attempt.
    auto write = probe(storage.write(keys::kUserData, QStringLiteral("{\"a\":1}")));
    clock.runDue();
    ASSERT_TRUE(write.done());
    auto read = probe(storage.read(keys::kUserData));
    clock.runDue();
    ASSERT_TRUE(read.done());
    EXPECT_EQ(read.value(), std::optional<QString>(QStringLiteral("{\"a\":1}")));

    // Writing none deletes the key.
    auto erase = probe(storage.write(keys::kUserData, std::nullopt));
    clock.runDue();
    ASSERT_TRUE(erase.done());
    EXPECT_FALSE(store.entries.contains(keys::kUserData));
    auto again = probe(storage.read(keys::kUserData));
    clock.runDue();
    EXPECT_EQ(again.value(), std::nullopt);

    store.entries.insert(keys::kContacts, QStringLiteral("[]"));
    auto remove = probe(storage.remove(keys::kContacts));
    clock.runDue();
    EXPECT_TRUE(remove.done());
    EXPECT_TRUE(store.entries.isEmpty());
    // No simulated time has passed: the 100 ms wait follows a failed attempt, so a working store
    // costs no delay.
    EXPECT_EQ(clock.now(), 0);
}

TEST(SecureStorageManager, AnAbsentKeyCostsOneCall) {
    MemorySecureStore store;
    FakeClock clock;
    SecureStorageManager storage(store, clock);
    auto read = probe(storage.read(keys::kCallDeepLink));
    clock.runDue();
    ASSERT_TRUE(read.done());
    EXPECT_EQ(read.value(), std::nullopt);
    // Finding nothing is an answer, not a failure. Were it retried, four reads would stand here
    // and the absent key would hold the queue for 400 ms.
    EXPECT_EQ(store.calls, QStringList{QStringLiteral("read call_deep_link")});
}

TEST(SecureStorageManager, TwoWritesIssuedWithoutWaitingEndWithTheSecond) {
    // The first write's first two attempts fail, so it is still retrying when the
    // second is called; the second waits its turn.
    FailingSecureStore store(2);
    FakeClock clock;
    SecureStorageManager storage(store, clock);
    auto first = probe(storage.write(keys::kLatestInputDevice, QStringLiteral("first")));
    auto second = probe(storage.write(keys::kLatestInputDevice, QStringLiteral("second")));
    EXPECT_EQ(storage.pendingOperations(), 2);
    // The first write fails at 0 and 100 ms and succeeds at 200 ms. The second has no wait of its
    // own, so the same last millisecond completes both.
    clock.advance(199);
    EXPECT_FALSE(first.done());
    EXPECT_FALSE(second.done());
    clock.advance(1);
    EXPECT_TRUE(first.done());
    EXPECT_TRUE(second.done());
    EXPECT_EQ(store.entries.value(keys::kLatestInputDevice), QStringLiteral("second"));
    // Both failures belong to the first write, and the second reaches the store after the first
    // has succeeded. If they could interleave, the retried first write might land last and leave
    // the older value.
    EXPECT_EQ(store.calls, (QStringList{QStringLiteral("write latest_input_device (failed)"),
                                        QStringLiteral("write latest_input_device (failed)"),
                                        QStringLiteral("write latest_input_device"),
                                        QStringLiteral("write latest_input_device")}));
    EXPECT_EQ(storage.pendingOperations(), 0);
}

// A keyring that refuses is told once, where it can be seen; a read that finds
// nothing tells nothing.
TEST(SecureStorageManager, ARefusedWriteIsToldOnceItCanBeShown) {
    FailingSecureStore store(-1);
    FakeClock clock;
    SecureStorageManager storage(store, clock);
    int asked = 0;
    bool shown = false;
    // The return value says whether the refusal could be shown: false makes the manager ask again
    // at the next refused write, true ends the asking. shown is captured by reference, so the loop
    // below changes the answer between writes.
    storage.setOnWriteRefused([&] {
        ++asked;
        return shown;
    });
    auto reading = probe(storage.read(keys::kUserData));
    clock.advance(1000);
    EXPECT_EQ(asked, 0);
    for (const bool canShow : {false, true, true}) {
        shown = canShow;
        auto writing = probe(storage.write(keys::kUserSipAccount, QStringLiteral("account")));
        clock.advance(1000);
        ASSERT_TRUE(writing.done());
    }
    // Not shown the first time, shown the second, and never again.
    EXPECT_EQ(asked, 2);
    // The third write no longer asks, but it is still attempted in full: 3 writes of 4 attempts
    // make 12 calls.
    EXPECT_EQ(store.calls.filter(QStringLiteral("write user_sip_account")).size(),
              3 * SecureStorageManager::kAttempts);
}

// Each operation on a store that fails every call: 4 attempts, a wait of 100 ms after
// each (the last one included), then it completes without error.
enum class Operation { Read, Write, Delete };
class SecureStorageManagerGivingUp : public ::testing::TestWithParam<Operation> {};

TEST_P(SecureStorageManagerGivingUp, AfterFourAttemptsAnd400Milliseconds) {
    FailingSecureStore store(-1);
    FakeClock clock;
    SecureStorageManager storage(store, clock);
    store.entries.insert(keys::kUserData, QStringLiteral("kept"));
    // A read yields a value and the other two operations none, so their probes differ in type. The
    // switch fills one of them, and isDone asks whichever is there.
    std::optional<testing::TaskProbe<std::optional<QString>>> read;
    std::optional<testing::TaskProbe<>> other;
    switch (GetParam()) {
    case Operation::Read:
        read.emplace(storage.read(keys::kUserData));
        break;
    case Operation::Write:
        other.emplace(storage.write(keys::kUserData, QStringLiteral("new")));
        break;
    case Operation::Delete:
        other.emplace(storage.remove(keys::kUserData));
        break;
    }
    auto isDone = [&] { return read ? read->done() : other->done(); };
    // The attempts fall at 0, 100, 200 and 300 ms. At 399 ms all four have failed, yet the task is
    // still in its last wait.
    clock.advance(399);
    EXPECT_FALSE(isDone());
    EXPECT_EQ(store.failedCalls, 4);
    clock.advance(1);
    ASSERT_TRUE(isDone());
    EXPECT_FALSE(read ? read->failed() : other->failed());
    // A read that gives up looks like a read of an absent key: the caller gets no value and no
    // error, though the entry is still in the store.
    if (read) {
        EXPECT_EQ(read->value(), std::nullopt);
    }
    EXPECT_EQ(store.failedCalls, 4);
    EXPECT_EQ(store.entries, (Entries{{keys::kUserData, QStringLiteral("kept")}}));
}

INSTANTIATE_TEST_SUITE_P(Operations, SecureStorageManagerGivingUp,
                         ::testing::Values(Operation::Read, Operation::Write, Operation::Delete));

TEST(SecureStorageManager, AReaderQueuedBehindAFailingOneWaitsForIt) {
    // The first read fails its 4 attempts; the store works again for the second.
    FailingSecureStore store(4);
    FakeClock clock;
    SecureStorageManager storage(store, clock);
    store.entries.insert(keys::kUserSipAccount, QStringLiteral("{}"));
    auto first = probe(storage.read(keys::kUserData));
    // A different key on purpose: the queue is shared by all keys. The first read gives up at 400
    // ms and the second succeeds at once, within the same millisecond.
    auto second = probe(storage.read(keys::kUserSipAccount));
    clock.advance(399);
    EXPECT_FALSE(first.done());
    EXPECT_FALSE(second.done());
    clock.advance(1);
    ASSERT_TRUE(first.done());
    ASSERT_TRUE(second.done());
    EXPECT_EQ(first.value(), std::nullopt);
    EXPECT_EQ(second.value(), std::optional<QString>(QStringLiteral("{}")));
}

// The wipe's outcome for each starting state: every key of the table is filled,
// with the logo and the credentials present or not.
struct WipeCase {
    const char* name;
    std::optional<QString> logo;
    std::optional<QString> user;
    std::optional<QString> password;
    Entries after;
};

class SecureStorageManagerWipe : public ::testing::TestWithParam<WipeCase> {};

TEST_P(SecureStorageManagerWipe, KeepsTheLogoAndBothCredentialsOnly) {
    const WipeCase& c = GetParam();
    MemorySecureStore store;
    FakeClock clock;
    SecureStorageManager storage(store, clock);
    // Starting from every key of the table makes one the wipe overlooks show up in the final
    // comparison. The three keys with rules of their own are then taken out and put back just
    // where the case has a value.
    for (const QString& key : keys::kAll)
        store.entries.insert(key, QStringLiteral("value of ") + key);
    store.entries.remove(keys::kPreviousCompanyImage);
    store.entries.remove(keys::kUserCredential);
    store.entries.remove(keys::kPasswordCredential);
    if (c.logo) store.entries.insert(keys::kPreviousCompanyImage, *c.logo);
    if (c.user) store.entries.insert(keys::kUserCredential, *c.user);
    if (c.password) store.entries.insert(keys::kPasswordCredential, *c.password);

    auto wipe = probe(storage.deleteAll());
    clock.runDue();
    ASSERT_TRUE(wipe.done());
    EXPECT_EQ(store.entries, c.after);
}

// A credential survives only together with its partner; one alone is deleted. The logo's entry
// exists afterwards in every case, with an empty value if there was no logo before. The names
// become part of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecureStorageManagerWipe,
    ::testing::Values(
        WipeCase{"LogoWithoutCredentials", QStringLiteral("bG9nbw=="), std::nullopt, std::nullopt,
                 Entries{{QStringLiteral("previous_company_image"), QStringLiteral("bG9nbw==")}}},
        WipeCase{"NoLogo", std::nullopt, std::nullopt, std::nullopt,
                 Entries{{QStringLiteral("previous_company_image"), QString()}}},
        WipeCase{"OneCredentialAlone", std::nullopt, QStringLiteral("aXY=:dXNlcg=="), std::nullopt,
                 Entries{{QStringLiteral("previous_company_image"), QString()}}},
        WipeCase{"TheOtherCredentialAlone", QStringLiteral("bG9nbw=="), std::nullopt,
                 QStringLiteral("aXY=:cHc="),
                 Entries{{QStringLiteral("previous_company_image"), QStringLiteral("bG9nbw==")}}},
        WipeCase{"BothCredentials", QStringLiteral("bG9nbw=="), QStringLiteral("aXY=:dXNlcg=="),
                 QStringLiteral("aXY=:cHc="),
                 Entries{{QStringLiteral("previous_company_image"), QStringLiteral("bG9nbw==")},
                         {QStringLiteral("user_credential"), QStringLiteral("aXY=:dXNlcg==")},
                         {QStringLiteral("password_credential"), QStringLiteral("aXY=:cHc=")}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SecureStorageManager, AWipeWhoseAttemptFailsReadsTheKeptKeysAgain) {
    // The three reads work; the first delete then fails its 4 inner attempts, which
    // fails the wipe's first attempt. The second attempt starts with the reads again.
    FailingSecureStore store(4, 3);
    FakeClock clock;
    SecureStorageManager storage(store, clock);
    store.entries = {{keys::kPreviousCompanyImage, QStringLiteral("bG9nbw==")},
                     {keys::kUserCredential, QStringLiteral("aXY=:dQ==")},
                     {keys::kPasswordCredential, QStringLiteral("aXY=:cA==")},
                     {keys::kUserData, QStringLiteral("{}")}};
    auto wipe = probe(storage.deleteAll());
    // 4 failed deletes, 100 ms after each, then 100 ms before the next attempt.
    clock.advance(499);
    EXPECT_FALSE(wipe.done());
    clock.advance(1);
    ASSERT_TRUE(wipe.done());
    // One read per attempt: values read in the failed attempt are not carried over to the next.
    EXPECT_EQ(store.calls.count(QStringLiteral("read previous_company_image")), 2);
    EXPECT_EQ(store.calls.count(QStringLiteral("read user_credential")), 2);
    EXPECT_EQ(store.calls.count(QStringLiteral("read password_credential")), 2);
    EXPECT_EQ(store.entries, (Entries{{keys::kPreviousCompanyImage, QStringLiteral("bG9nbw==")},
                                      {keys::kUserCredential, QStringLiteral("aXY=:dQ==")},
                                      {keys::kPasswordCredential, QStringLiteral("aXY=:cA==")}}));
}

TEST(SecureStorageManager, AKeptKeyThatCannotBeReadIsNotWipedAway) {
    // The logo's read fails all 4 attempts of each of the wipe's 4 attempts: nothing is
    // deleted, rather than the logo being taken for absent and replaced by "".
    FailingSecureStore store(16);
    FakeClock clock;
    SecureStorageManager storage(store, clock);
    store.entries = {{keys::kPreviousCompanyImage, QStringLiteral("bG9nbw==")},
                     {keys::kUserData, QStringLiteral("{}")}};
    const Entries before = store.entries;
    auto wipe = probe(storage.deleteAll());
    // Each wipe attempt spends 400 ms on the failing read and 100 ms before the next attempt, so
    // all four are over at 2000 ms, with 4 times 4 reads using up the 16 failures.
    clock.advance(4 * 500);
    ASSERT_TRUE(wipe.done());
    EXPECT_EQ(store.entries, before);
    // Unchanged entries alone would not show that no delete was tried. The calls are joined
    // because contains on the list itself compares whole entries instead of searching inside them.
    EXPECT_FALSE(store.calls.join(QLatin1Char(',')).contains(QStringLiteral("delete")));
}

TEST(SecureStorageManager, AWriteCalledDuringTheWipeLandsAfterIt) {
    // One failed call makes the wipe's first read wait 100 ms, so the wipe is still under way when
    // the write is called.
    FailingSecureStore store(1);
    FakeClock clock;
    SecureStorageManager storage(store, clock);
    store.entries = {{keys::kUserData, QStringLiteral("old")}};
    auto wipe = probe(storage.deleteAll());
    auto write = probe(storage.write(keys::kUserData, QStringLiteral("new")));
    clock.advance(1000);
    ASSERT_TRUE(wipe.done());
    ASSERT_TRUE(write.done());
    // Had the write gone ahead of the wipe, its new value would have been deleted with the rest.
    // The empty logo entry is the wipe's own doing, as no logo was stored.
    EXPECT_EQ(store.entries,
              (Entries{{keys::kPreviousCompanyImage, QString()}, {keys::kUserData, QStringLiteral("new")}}));
}

} // namespace
} // namespace calvoro
