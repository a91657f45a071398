/*
 * Fills the list of call records from storage, first at construction, and replaces it whole, in
 * memory first and in storage second, when a caller hands in a new one. The unread flag lives
 * beside the list and is not stored.
 */
#include "app/managers/call_history/call_history_manager.h"

#include "app/managers/storage/storage_keys.h"
#include "app/managers/stored_list.h"

namespace calvoro {

CallHistoryManager::CallHistoryManager(SecureStorageManager& storage, QObject* parent)
    : QObject(parent), _storage(storage) {
    refreshLocalCallHistory();
}

QCoro::Task<> CallHistoryManager::refreshLocalCallHistory() {
    QPointer<CallHistoryManager> self(this);
    auto read = readStoredList<CallHistory>(_storage, storage_keys::kCallHistory, &callHistoryFromText,
                                            QStringLiteral("call records"));
    std::optional<QList<CallHistory>> stored = co_await std::move(read);
    // The manager may be gone once the read resumes, so `self` is tested before a member is
    // touched.
    if (!self || !stored) co_return;
    self->_callHistoryList = std::move(*stored);
    Q_EMIT self->changed();
}

QCoro::Task<> CallHistoryManager::setCallHistoryList(QList<CallHistory> list) {
    _callHistoryList = std::move(list);
    return writeThenNotify(QPointer<CallHistoryManager>(this), _storage, storage_keys::kCallHistory,
                           callHistoryText(_callHistoryList));
}

void CallHistoryManager::setHasUnread(bool value, bool hasUserSeenUnread) {
    if (_hasUnread && (value || !hasUserSeenUnread)) return;
    _hasUnread = value;
    Q_EMIT changed();
}

} // namespace calvoro
