/*
 * Keeps secrets in a map in memory and logs each call, for tests that need a store without a
 * keyring. The failing variant asks failNow() first and either reports an error, leaving the
 * entries alone, or passes the call on to the plain store. Nothing here suspends for long work, so
 * the key and value references are used up during the call; a real wait added before their last
 * use would need copies.
 */
#include "support/memory_secure_store.h"

namespace calvoro::testing {

QCoro::Task<StoreResult> MemorySecureStore::read(const QString& key) {
    calls.append(QStringLiteral("read ") + key);
    const auto it = entries.constFind(key);
    // A stored empty value is still found, unlike a missing key.
    co_return it == entries.constEnd() ? StoreResult::absent() : StoreResult::done(*it);
}

QCoro::Task<StoreResult> MemorySecureStore::write(const QString& key, const QString& value) {
    calls.append(QStringLiteral("write ") + key);
    entries.insert(key, value);
    co_return StoreResult::done();
}

QCoro::Task<StoreResult> MemorySecureStore::remove(const QString& key) {
    calls.append(QStringLiteral("delete ") + key);
    co_return entries.remove(key) > 0 ? StoreResult::done() : StoreResult::absent();
}

// Call it once per operation, as it uses up the counters. With succeedingLeft 2 and failuresLeft
// 1, only the third call fails; a negative failuresLeft fails without end.
bool FailingSecureStore::failNow() {
    if (succeedingLeft > 0) {
        --succeedingLeft;
        return false;
    }
    if (failuresLeft == 0) return false;
    if (failuresLeft > 0) --failuresLeft;
    ++failedCalls;
    return true;
}

QCoro::Task<StoreResult> FailingSecureStore::read(const QString& key) {
    if (failNow()) {
        calls.append(QStringLiteral("read ") + key + QStringLiteral(" (failed)"));
        co_return StoreResult::failed(QStringLiteral("store unavailable"));
    }
    co_return co_await MemorySecureStore::read(key);
}

QCoro::Task<StoreResult> FailingSecureStore::write(const QString& key, const QString& value) {
    if (failNow()) {
        calls.append(QStringLiteral("write ") + key + QStringLiteral(" (failed)"));
        co_return StoreResult::failed(QStringLiteral("store unavailable"));
    }
    co_return co_await MemorySecureStore::write(key, value);
}

QCoro::Task<StoreResult> FailingSecureStore::remove(const QString& key) {
    if (failNow()) {
        calls.append(QStringLiteral("delete ") + key + QStringLiteral(" (failed)"));
        co_return StoreResult::failed(QStringLiteral("store unavailable"));
    }
    co_return co_await MemorySecureStore::remove(key);
}

} // namespace calvoro::testing
