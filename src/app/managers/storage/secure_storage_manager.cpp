#include "app/managers/storage/secure_storage_manager.h"

#include "app/managers/storage/storage_keys.h"
#include "app/utils/timer_task.h"
#include "base/guard.h"
#include "base/log.h"
#include "platform/secure_storage/keychain_store.h"

#include <utility>

namespace calvoro {

// The caller's place in the queue. Awaiting it gives a guard whose end hands the
// store to the next operation.
class SecureStorageManager::Turn {
public:
    class Guard {
    public:
        explicit Guard(SecureStorageManager* manager) : _manager(manager) {}
        Guard(Guard&& other) noexcept : _manager(std::exchange(other._manager, nullptr)) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (_manager) _manager->releaseTurn();
        }

    private:
        SecureStorageManager* _manager;
    };

    explicit Turn(SecureStorageManager& manager) : _manager(manager) {}
    bool await_ready() noexcept {
        if (_manager._busy) return false;
        _manager._busy = true;
        return true;
    }
    void await_suspend(std::coroutine_handle<> waiting) { _manager._waiting.push_back(waiting); }
    Guard await_resume() noexcept { return Guard(&_manager); }

private:
    SecureStorageManager& _manager;
};

SecureStorageManager::SecureStorageManager(SecureStore& store, TimerService& timers)
    : _store(store), _timers(timers) {}

SecureStorageManager::~SecureStorageManager() {
    clearTimer(_timers, _handOver);
}

SecureStorageManager& SecureStorageManager::instance() {
    static KeychainStore store;
    static QtTimerService timers;
    static SecureStorageManager manager(store, timers);
    return manager;
}

SecureStorageManager::Turn SecureStorageManager::takeTurn() {
    return Turn(*this);
}

void SecureStorageManager::releaseTurn() {
    if (_waiting.empty()) {
        _busy = false;
        return;
    }
    // The store passes straight to the next operation, on a later turn of the loop,
    // so a long queue of quick operations does not nest one inside the other.
    const std::coroutine_handle<> next = _waiting.front();
    _waiting.pop_front();
    _handOver = _timers.setTimeout(0, [this, next] {
        _handOver = kNoTimer;
        next.resume();
    });
}

QCoro::Task<StoreResult> SecureStorageManager::_attempt(Call call, const QString& key, const QString& value) {
    switch (call) {
    case Call::Read:
        return _store.read(key);
    case Call::Write:
        return _store.write(key, value);
    default:
        return _store.remove(key);
    }
}

QCoro::Task<StoreResult> SecureStorageManager::_withRetries(Call call, QString key, QString value) {
    static const char* const names[] = {"read", "write", "delete"};
    StoreResult result;
    for (int number = 1; number <= kAttempts; ++number) {
        result = co_await _attempt(call, key, value);
        if (!result.failedAttempt()) co_return result;
        Log::debug(logcat::api(), QStringLiteral("secure storage: %1 of \"%2\" failed (attempt %3 of %4): %5")
                                      .arg(QLatin1String(names[int(call)]), key)
                                      .arg(number)
                                      .arg(kAttempts)
                                      .arg(result.error));
        co_await delay(_timers, kRetryDelayMs);
    }
    co_return result;
}

// No lambda may appear in a co_await expression here: GCC 12 destroys the captures of
// such a temporary twice.
QCoro::Task<bool> SecureStorageManager::_write(QString key, std::optional<QString> value) {
    StoreResult result;
    if (value)
        result = co_await _withRetries(Call::Write, key, *value);
    else
        result = co_await _withRetries(Call::Remove, key, QString());
    if (result.failedAttempt() && !_refusalTold && _onWriteRefused)
        guard(logcat::api(), "telling that storage refused", [this] { _refusalTold = _onWriteRefused(); });
    co_return !result.failedAttempt();
}

QCoro::Task<std::optional<QString>> SecureStorageManager::read(QString key) {
    ++_pending;
    auto turn = co_await takeTurn();
    const StoreResult result = co_await _withRetries(Call::Read, key, QString());
    --_pending;
    co_return result.status == StoreResult::Status::Done ? std::optional<QString>(result.value)
                                                         : std::nullopt;
}

QCoro::Task<> SecureStorageManager::write(QString key, std::optional<QString> value) {
    ++_pending;
    auto turn = co_await takeTurn();
    co_await _write(key, value);
    --_pending;
}

QCoro::Task<> SecureStorageManager::remove(QString key) {
    co_await write(std::move(key), std::nullopt);
}

QCoro::Task<bool> SecureStorageManager::_wipeOnce() {
    // A kept key that cannot be read ends the attempt before anything is deleted:
    // wiping it as if it were absent would lose the logo or the saved credentials.
    std::optional<QString> kept[3];
    const QString keptKeys[3] = {storage_keys::kPreviousCompanyImage, storage_keys::kUserCredential,
                                 storage_keys::kPasswordCredential};
    for (int i = 0; i < 3; ++i) {
        const StoreResult result = co_await _withRetries(Call::Read, keptKeys[i], QString());
        if (result.failedAttempt()) co_return false;
        if (result.status == StoreResult::Status::Done) kept[i] = result.value;
    }
    const std::optional<QString>& logo = kept[0];
    const bool credentialsSaved = kept[1].has_value() && kept[2].has_value();

    // The keys written back are overwritten rather than deleted first, so an end of
    // the process in the middle of the wipe cannot lose them.
    for (const QString& key : storage_keys::kAll) {
        if (key == storage_keys::kPreviousCompanyImage) continue;
        if (credentialsSaved &&
            (key == storage_keys::kUserCredential || key == storage_keys::kPasswordCredential))
            continue;
        if (!co_await _write(key, std::nullopt)) co_return false;
    }
    if (!co_await _write(storage_keys::kPreviousCompanyImage, logo.value_or(QString()))) co_return false;
    if (credentialsSaved) {
        if (!co_await _write(storage_keys::kUserCredential, kept[1])) co_return false;
        if (!co_await _write(storage_keys::kPasswordCredential, kept[2])) co_return false;
    }
    co_return true;
}

QCoro::Task<> SecureStorageManager::deleteAll() {
    ++_pending;
    auto turn = co_await takeTurn();
    for (int number = 1; number <= kAttempts; ++number) {
        if (co_await _wipeOnce()) break;
        Log::debug(
            logcat::api(),
            QStringLiteral("secure storage: the wipe failed (attempt %1 of %2)").arg(number).arg(kAttempts));
        co_await delay(_timers, kRetryDelayMs);
    }
    --_pending;
}

} // namespace calvoro
