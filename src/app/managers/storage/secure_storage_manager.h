#pragma once

#include "base/timer_service.h"
#include "platform/secure_storage/secure_store.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <coroutine>
#include <deque>
#include <functional>
#include <optional>

// The one way into secure storage. Operations run one at a time, in the order they
// were called, each with its retries (up to 4 attempts, 100 ms after every failed
// one, the last included), so the many writers of the application never interleave
// inside the store. No operation reports a failure: after its attempts a read gives
// none, as if the key were absent, and the others complete. An absent key is an
// answer, not a failure: reading it costs one call of the store.
//
// The log names the operation and the key, never a value.
namespace calvoro {

class SecureStorageManager {
public:
    static constexpr int kAttempts = 4;
    static constexpr int kRetryDelayMs = 100;

    // Both must outlive the manager.
    SecureStorageManager(SecureStore& store, TimerService& timers);
    ~SecureStorageManager();
    SecureStorageManager(const SecureStorageManager&) = delete;
    SecureStorageManager& operator=(const SecureStorageManager&) = delete;

    // The process's instance, made at its first use over the keychain and Qt's timers.
    static SecureStorageManager& instance();

    // The key's text, or none when it is absent or every attempt failed.
    QCoro::Task<std::optional<QString>> read(QString key);
    // Stores the text; none deletes the key.
    QCoro::Task<> write(QString key, std::optional<QString> value);
    // Removes the key.
    QCoro::Task<> remove(QString key);
    // The sign-out wipe, one queued operation: reads the logo and the two saved
    // credentials, deletes every key of the table, writes the logo back (the empty
    // text when there was none) and, when both credentials were saved, writes them
    // back unchanged. A failed attempt repeats the whole wipe, reading again first.
    QCoro::Task<> deleteAll();

    // Operations called and not yet completed (the running one included).
    int pendingOperations() const { return _pending; }

    // Tells the user that nothing is kept, the first time a write or a delete gives up
    // after its attempts; `tell` answers whether it could be shown, and is asked again
    // at the next refusal until it could. The program goes on without storage.
    void setOnWriteRefused(std::function<bool()> tell) { _onWriteRefused = std::move(tell); }

private:
    class Turn;
    // Waits until every operation called before has completed.
    Turn takeTurn();
    void releaseTurn();

    enum class Call { Read, Write, Remove };
    QCoro::Task<StoreResult> _attempt(Call call, const QString& key, const QString& value);
    // One store call with the retries; Absent counts as an answer.
    QCoro::Task<StoreResult> _withRetries(Call call, QString key, QString value);
    // A write, or a delete for none; false when it gave up.
    QCoro::Task<bool> _write(QString key, std::optional<QString> value);
    QCoro::Task<bool> _wipeOnce();

    SecureStore& _store;
    TimerService& _timers;
    bool _busy = false;
    std::deque<std::coroutine_handle<>> _waiting;
    int _pending = 0;
    TimerId _handOver = kNoTimer;
    std::function<bool()> _onWriteRefused;
    bool _refusalTold = false;
};

} // namespace calvoro
