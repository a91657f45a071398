#pragma once

#include "app/models/call_history/call_history.h"
#include "app/ports/ports.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace calvoro {

class CallHistoryManager;
class CallSession;
class SecureStorageManager;
class SipUserProfileSession;

// Places a call to a number with the name shown for it (the home screen's
// callFromContact).
using CallFromContact = std::function<void(const QString& number, const QString& name)>;

// What the Recent page is built from. Each reference outlives the page.
struct CallHistoryServices {
    CallHistoryManager& manager;
    SipUserProfileSession& profile;
    SecureStorageManager& storage;
    // None: the call back is only logged.
    CallFromContact callFromContact;
    // The call layer whose ended calls refresh the list; none: no refresh after a call.
    CallSession* calls = nullptr;
};

// The Recent page's state: the exchange's call records loaded ten at a time and merged
// into the manager's list, the part of them the search text lets through, and the
// loading of pages (by scrolling, a resume, the search bar's refresh, the call layer's
// refresh after a call and the exchange's notice on "call_history_events").
class CallHistoryViewState final : public QObject {
    Q_OBJECT
public:
    static constexpr int kPageSize = 10;
    // A scroll that leaves at most this many pixels below loads the next page.
    static constexpr int kNextPageDistance = 50;

    explicit CallHistoryViewState(CallHistoryServices services, QObject* parent = nullptr);
    // Gives up the port's name and closes the port.
    ~CallHistoryViewState() override;

    // The start: shows the stored list, refreshes from the first page once it has been
    // read, opens "call_history_events", follows the application's resume and the
    // call layer's ended calls.
    void start();

    // A page load; while one runs, a next page is dropped and a full refresh waits
    // for its end (it runs once however many were asked).
    void refreshOrGetNextCallHistory(bool fullRefresh);
    void setSearchText(const QString& text);
    // The list's scroll moved: `remaining` pixels lie below the shown part.
    void onScrolled(int remaining);
    void didChangeAppLifecycleState(Qt::ApplicationState state);
    // Calls the record's other party back; a record without a number calls nobody.
    void callUser(const CallHistory& record);

    const QList<CallHistory>& shownList() const { return _shown; }
    bool isLoading() const { return _loading; }
    // The last page came back full: the exchange may hold more records.
    bool mayHaveMore() const { return _mayHaveMore; }
    // The last page's request failed (the list shown is what was there before).
    bool lastLoadFailed() const { return _lastLoadFailed; }
    int offset() const { return _offset; }
    const QString& ownNumber() const { return _ownNumber; }
    const QString& searchText() const { return _searchText; }

Q_SIGNALS:
    void shownListChanged();
    void loadingChanged();
    void ownNumberChanged();

private:
    static QCoro::Task<> _showStored(QPointer<CallHistoryViewState> self);
    static QCoro::Task<> _load(QPointer<CallHistoryViewState> self, bool fullRefresh);
    void _onTextChanged();
    void _takeOwnNumber();
    void _setLoading(bool loading);
    void _onPortMessage(const PortMessage& message);

    CallHistoryServices _services;
    QList<CallHistory> _shown;
    bool _loading = false;
    bool _fullRefreshQueued = false;
    bool _mayHaveMore = false;
    bool _lastLoadFailed = false;
    int _offset = 0;
    QString _ownNumber;
    QString _searchText;
    std::unique_ptr<ReceivePort> _port;
};

} // namespace calvoro
