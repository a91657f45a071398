#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// The platform's secure storage of text pairs for the current user: one entry per
// key. Each call is one attempt, completed later on the event loop; retrying is the
// caller's business.
namespace calvoro {

struct StoreResult {
    enum class Status {
        Done,   // written, deleted, or read (value holds the text)
        Absent, // no entry under the key: an answer, not a failure
        Failed, // the store could not be reached or refused the call
    };
    Status status = Status::Failed;
    QString value; // a read's text
    QString error; // for Failed: what the store said; never holds a stored value

    static StoreResult done(QString value = {}) { return {Status::Done, std::move(value), {}}; }
    static StoreResult absent() { return {Status::Absent, {}, {}}; }
    static StoreResult failed(QString error) { return {Status::Failed, {}, std::move(error)}; }
    bool failedAttempt() const { return status == Status::Failed; }
};

class SecureStore {
public:
    virtual ~SecureStore() = default;
    // Done with the text, Absent, or Failed.
    virtual QCoro::Task<StoreResult> read(const QString& key) = 0;
    // Done or Failed.
    virtual QCoro::Task<StoreResult> write(const QString& key, const QString& value) = 0;
    // Done (Absent when there was no entry) or Failed.
    virtual QCoro::Task<StoreResult> remove(const QString& key) = 0;
};

} // namespace calvoro
