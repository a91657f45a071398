#pragma once

#include "app/models/call_history/call_history.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

namespace calvoro {

class SecureStorageManager;

// The call records last shown, with a copy under "call_history" in secure storage so
// that the recent-calls page has content at start, and the flag of the Recent badge.
// One instance lives in the service registry; watchers hear changed().
class CallHistoryManager : public QObject {
    Q_OBJECT

public:
    // Starts refreshLocalCallHistory (not awaited). `storage` outlives the manager.
    explicit CallHistoryManager(SecureStorageManager& storage, QObject* parent = nullptr);

    const QList<CallHistory>& callHistoryList() const { return _callHistoryList; }
    bool hasUnread() const { return _hasUnread; }

    // Reads "call_history"; a stored list becomes the list and the watchers are
    // notified. A stored value that is not an array of records leaves the list as it
    // was; a record in it that does not read is left out.
    QCoro::Task<> refreshLocalCallHistory();
    // Makes `list` the list, writes it under "call_history" (awaited), then notifies.
    QCoro::Task<> setCallHistoryList(QList<CallHistory> list);
    // Sticky: while clear, takes `value` and notifies; while set, only false with
    // `hasUserSeenUnread` (the user opened Recent) clears it and notifies.
    void setHasUnread(bool value, bool hasUserSeenUnread = false);

Q_SIGNALS:
    void changed();

private:
    SecureStorageManager& _storage;
    QList<CallHistory> _callHistoryList;
    bool _hasUnread = false;
};

} // namespace calvoro
