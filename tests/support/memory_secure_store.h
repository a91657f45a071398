#pragma once

#include "platform/secure_storage/secure_store.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace calvoro::testing {

// A secure store in memory, answering at once. It outlives the manager that uses it,
// so a test can "restart" the application over the same stored pairs.
class MemorySecureStore : public SecureStore {
public:
    QCoro::Task<StoreResult> read(const QString& key) override;
    QCoro::Task<StoreResult> write(const QString& key, const QString& value) override;
    QCoro::Task<StoreResult> remove(const QString& key) override;

    // The stored pairs, for assertions and for setting a test's starting state.
    QMap<QString, QString> entries;
    // Every call in order, as "read user_data", "write user_data", "delete x".
    QStringList calls;
};

// A store over the memory store that, after `succeedFirst` calls that work, fails its
// next `failures` calls (a negative count fails every later call), each with the
// error "store unavailable".
class FailingSecureStore : public MemorySecureStore {
public:
    explicit FailingSecureStore(int failures = -1, int succeedFirst = 0)
        : failuresLeft(failures), succeedingLeft(succeedFirst) {}

    QCoro::Task<StoreResult> read(const QString& key) override;
    QCoro::Task<StoreResult> write(const QString& key, const QString& value) override;
    QCoro::Task<StoreResult> remove(const QString& key) override;

    int failuresLeft;
    int succeedingLeft;
    int failedCalls = 0;

private:
    bool failNow();
};

} // namespace calvoro::testing
