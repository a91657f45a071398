/*
 * Checks how the call history manager keeps a sticky unread flag and a list of call records, over
 * an in-memory store and a fake clock. The tests that involve storage start an operation, call
 * runDue on the clock, then wait for the task or the list before asserting. A signal spy counts
 * the changed notifications, since whether the manager notifies is under test as much as its data.
 */
#include "app/managers/call_history/call_history_manager.h"

#include "app/managers/storage/secure_storage_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "support/fake_clock.h"
#include "support/memory_secure_store.h"
#include "support/task_probe.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using namespace Qt::StringLiterals;

class CallHistoryManagerTest : public ::testing::Test {
protected:
    // storage is built from store and clock, so both must stay declared before it: members are
    // constructed in declaration order and destroyed in reverse.
    testing::MemorySecureStore store;
    sip::testing::FakeClock clock;
    SecureStorageManager storage{store, clock};
};

TEST_F(CallHistoryManagerTest, TheUnreadFlagIsSticky) {
    CallHistoryManager manager(storage);
    QSignalSpy changed(&manager, &CallHistoryManager::changed);
    manager.setHasUnread(false);
    EXPECT_EQ(changed.count(), 1); // while clear, every value notifies
    manager.setHasUnread(true);
    manager.setHasUnread(true);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(manager.hasUnread());
    // Without a second argument, false does not clear a flag that is set, and nothing is notified.
    manager.setHasUnread(false);
    manager.setHasUnread(true, true);
    EXPECT_TRUE(manager.hasUnread());
    EXPECT_EQ(changed.count(), 2);
    // Only false together with the second argument clears the flag, which brings the third
    // notification.
    manager.setHasUnread(false, true);
    EXPECT_FALSE(manager.hasUnread());
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(CallHistoryManagerTest, AStoredListIsReadAtConstruction) {
    // The entry goes in before the manager exists, because it is the constructor that starts the
    // read.
    store.entries.insert(
        storage_keys::kCallHistory,
        uR"([{"datetime_call":"2024-05-01T08:00:00.000Z","datetime_answer":"2024-05-01T08:00:04.000Z","status":"BUSY"},)"
        uR"({"datetime_call":null,"datetime_answer":"2024-05-01T08:00:04.000Z"}])"_s);
    CallHistoryManager manager(storage);
    clock.runDue();
    // The record with a null date is left out, the other kept.
    ASSERT_TRUE(testing::waitUntil([&] { return manager.callHistoryList().size() == 1; }));
    EXPECT_EQ(manager.callHistoryList()[0].status, u"BUSY"_s);
    EXPECT_EQ(manager.callHistoryList()[0].duration, std::nullopt);
}

TEST_F(CallHistoryManagerTest, AStoredValueThatIsNotAnArrayLeavesTheListAsItWas) {
    // An object, text that does not parse, and an array whose element is not an object.
    for (const QString& bad : {u"{}"_s, u"not json"_s, u"[1]"_s}) {
        store.entries.insert(storage_keys::kCallHistory, bad);
        CallHistoryManager manager(storage);
        clock.runDue();
        EXPECT_TRUE(manager.callHistoryList().isEmpty()) << bad.toStdString();
        // Attached after the construction read has run, so it counts only what the refresh emits.
        QSignalSpy changed(&manager, &CallHistoryManager::changed);
        auto refreshed = testing::probe(manager.refreshLocalCallHistory());
        clock.runDue();
        ASSERT_TRUE(testing::waitUntil([&] { return refreshed.done(); }));
        EXPECT_EQ(changed.count(), 0) << bad.toStdString();
    }
}

TEST_F(CallHistoryManagerTest, ARefreshReplacesTheListAndNotifies) {
    CallHistoryManager manager(storage);
    clock.runDue();
    EXPECT_TRUE(manager.callHistoryList().isEmpty());
    // Stored once the first read is over, so only the refresh can bring it in. These times have no
    // milliseconds and are still accepted.
    store.entries.insert(
        storage_keys::kCallHistory,
        uR"([{"datetime_call":"2024-05-01T08:00:00Z","datetime_answer":"2024-05-01T08:00:01Z"}])"_s);
    QSignalSpy changed(&manager, &CallHistoryManager::changed);
    auto refreshed = testing::probe(manager.refreshLocalCallHistory());
    clock.runDue();
    ASSERT_TRUE(testing::waitUntil([&] { return refreshed.done(); }));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(manager.callHistoryList().size(), 1);
}

TEST_F(CallHistoryManagerTest, SettingTheListWritesItThenNotifies) {
    CallHistoryManager manager(storage);
    clock.runDue();
    QSignalSpy changed(&manager, &CallHistoryManager::changed);
    CallHistory record;
    record.datetime_call = QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC);
    record.datetime_answer = record.datetime_call;
    record.billsec = JsonNumber(2.5);
    auto set = testing::probe(manager.setCallHistoryList({record}));
    clock.runDue();
    ASSERT_TRUE(testing::waitUntil([&] { return set.done(); }));
    EXPECT_EQ(changed.count(), 1);
    // The prefix pins the written form: UTC with milliseconds, an unset duration as null rather
    // than left out, and the fraction of billsec kept. Later keys are not checked.
    EXPECT_TRUE(
        store.entries.value(storage_keys::kCallHistory)
            .startsWith(uR"([{"datetime_call":"2024-05-01T08:00:00.000Z",)"
                        uR"("datetime_answer":"2024-05-01T08:00:00.000Z","duration":null,"billsec":2.5,)"_s));
}

} // namespace
} // namespace calvoro
