#include "platform/secure_storage/keychain_store.h"

#include <qt6keychain/keychain.h>

#include <coroutine>
#include <utility>

namespace calvoro {

namespace {

// A job of the store's service, deleted by QtKeychain once it has finished.
template <class JobType> JobType* newJob(const QString& key) {
    auto* job = new JobType(QString::fromLatin1(KeychainStore::kServiceName));
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Waits for a job's end. Connected before the job starts, since QtKeychain may report
// some failures from inside start().
class JobFinished {
public:
    explicit JobFinished(QKeychain::Job* job) {
        QObject::connect(job, &QKeychain::Job::finished, job, [this] {
            _done = true;
            if (_waiting) std::exchange(_waiting, {}).resume();
        });
    }
    bool await_ready() const noexcept { return _done; }
    void await_suspend(std::coroutine_handle<> waiting) noexcept { _waiting = waiting; }
    void await_resume() const noexcept {}

private:
    bool _done = false;
    std::coroutine_handle<> _waiting;
};

// Runs the job to its end; the job's own answer, read before it is deleted.
QCoro::Task<StoreResult> finish(QKeychain::Job* job, bool isRead) {
    const auto* read = isRead ? static_cast<QKeychain::ReadPasswordJob*>(job) : nullptr;
    JobFinished finished(job);
    job->start();
    // Resumed from inside the finished signal: the job is deleted only later.
    co_await finished;
    switch (job->error()) {
    case QKeychain::NoError:
        co_return StoreResult::done(read ? read->textData() : QString());
    case QKeychain::EntryNotFound:
        co_return StoreResult::absent();
    default:
        co_return StoreResult::failed(
            QStringLiteral("error %1: %2").arg(int(job->error())).arg(job->errorString()));
    }
}

} // namespace

QCoro::Task<StoreResult> KeychainStore::read(const QString& key) {
    return finish(newJob<QKeychain::ReadPasswordJob>(key), true);
}

QCoro::Task<StoreResult> KeychainStore::write(const QString& key, const QString& value) {
    auto* job = newJob<QKeychain::WritePasswordJob>(key);
    job->setTextData(value);
    return finish(job, false);
}

QCoro::Task<StoreResult> KeychainStore::remove(const QString& key) {
    return finish(newJob<QKeychain::DeletePasswordJob>(key), false);
}

} // namespace calvoro
