/*
 * Loads call records page by page into the manager's list and derives from it the list the view
 * shows. `start` first shows the stored copy and then asks for a full refresh; scrolling, a
 * resume, ended calls and port messages later enter through `refreshOrGetNextCallHistory`. That
 * method lets one load run at a time; `_load` merges the fetched page, waits until it is stored
 * and has `_onTextChanged` rebuild `_shown` through the search text. `_loading`, `_offset` and
 * `_fullRefreshQueued` tie these steps together while the coroutines are suspended.
 */
#include "views/history/call_history_view_state.h"

#include "app/controllers/call_history/call_history_controller.h"
#include "app/managers/call_history/call_history_manager.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "app/models/call/call_session.h"
#include "app/models/call_history/call_history.h"
#include "app/models/session/sip_user_profile_session.h"
#include "base/log.h"
#include "views/history/call_history_entry.h"

#include <QGuiApplication>

#include <set>

namespace calvoro {

namespace {

// `base` followed by the records of `page` it does not hold yet, each once.
QList<CallHistory> merged(const QList<CallHistory>& base, const QList<CallHistory>& page) {
    // The first copy of a record wins and the order is kept: base A, B with page B, C gives A, B,
    // C. With an empty base this still drops duplicates inside the page.
    std::set<CallRecordIdentity> seen;
    QList<CallHistory> out;
    out.reserve(base.size() + page.size());
    for (const QList<CallHistory>* list : {&base, &page})
        for (const CallHistory& record : *list)
            if (seen.insert(callRecordIdentity(record)).second) out.append(record);
    return out;
}

} // namespace

CallHistoryViewState::CallHistoryViewState(CallHistoryServices services, QObject* parent)
    : QObject(parent), _services(std::move(services)) {
    connect(&_services.profile, &SipUserProfileSession::changed, this, &CallHistoryViewState::_takeOwnNumber);
    // The profile may be there already, with no `changed` to follow. The signal sent from here
    // reaches nobody, as nothing can be connected yet, so a view has to read `ownNumber()` too.
    _takeOwnNumber();
}

CallHistoryViewState::~CallHistoryViewState() {
    // Without a `start` there is no port, and the name, which another port may hold, is left
    // alone.
    if (_port) {
        PortRegistry::removePortNameMapping(ports::kCallHistoryEvents);
        _port->close();
    }
}

void CallHistoryViewState::start() {
    // The port doubles as the mark that `start` has run; a second run would connect the signals
    // twice.
    if (_port) return;
    // The task object goes at the end of this method, but the coroutine runs on without it.
    QCoro::Task<> showing = _showStored(this);
    _port = std::make_unique<ReceivePort>();
    PortRegistry::removePortNameMapping(ports::kCallHistoryEvents);
    PortRegistry::registerPortWithName(_port->sendPort(), ports::kCallHistoryEvents);
    _port->listen([this](const PortMessage& message) { _onPortMessage(message); });
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::applicationStateChanged, this,
                &CallHistoryViewState::didChangeAppLifecycleState);
    if (_services.calls)
        connect(_services.calls, &CallSession::historyRefreshDue, this,
                [this] { refreshOrGetNextCallHistory(true); });
}

// Static, with a `QPointer` instead of `this`, because the object can be destroyed while the
// coroutine is suspended; `self` has to be tested after a `co_await` before it is used. `_load`
// follows the same rule.
QCoro::Task<> CallHistoryViewState::_showStored(QPointer<CallHistoryViewState> self) {
    auto reading = self->_services.storage.read(storage_keys::kCallHistory);
    const std::optional<QString> text = co_await std::move(reading);
    if (!self) co_return;
    if (text) {
        try {
            // A text that does not parse throws before the assignment, so `_shown` keeps its value
            // and the refresh below still runs.
            self->_shown = callHistoryFromText(text->toUtf8());
            Q_EMIT self->shownListChanged();
        } catch (const JsonTypeError& error) {
            Log::warning(logcat::ui(),
                         QStringLiteral("the stored call records do not read: ") + error.message());
        }
    }
    self->refreshOrGetNextCallHistory(true);
}

void CallHistoryViewState::refreshOrGetNextCallHistory(bool fullRefresh) {
    if (_loading) {
        // The refresh after a call or a notice must not be lost behind a page.
        if (fullRefresh) _fullRefreshQueued = true;
        return;
    }
    _setLoading(true);
    // Must come before `_load`, which reads the offset at once. If the refresh fails the offset
    // stays 0, so the next page load starts again at the first record and `merged` drops what the
    // list already holds.
    if (fullRefresh) _offset = 0;
    QCoro::Task<> loading = _load(this, fullRefresh);
}

QCoro::Task<> CallHistoryViewState::_load(QPointer<CallHistoryViewState> self, bool fullRefresh) {
    auto fetching = getCallHistoryResult(kPageSize, self->_offset);
    const FetchedList<CallHistory> page = co_await std::move(fetching);
    if (!self) co_return;
    self->_lastLoadFailed = page.failed;
    // A failed page is not asked again by itself: the user's scroll or refresh does.
    self->_mayHaveMore = !page.failed && page.list.size() >= kPageSize;
    if (page.failed) {
        Log::info(logcat::ui(), QStringLiteral("the call records' page failed: the list stays as it is"));
    } else {
        // A full refresh starts from an empty base: a list of 30 gives way to the first page
        // alone, and scrolling fetches the rest again.
        QList<CallHistory> list = fullRefresh ? merged({}, page.list)
                                              : merged(self->_services.manager.callHistoryList(), page.list);
        // Counted after the merge and before the move below: 20 records held and a page of 10 with
        // 2 known ones give 28, where the next request starts.
        self->_offset = int(list.size());
        auto storing = self->_services.manager.setCallHistoryList(std::move(list));
        co_await std::move(storing);
        if (!self) co_return;
        self->_onTextChanged();
    }
    // Has to precede the queued refresh, which would otherwise find a load running and only queue
    // itself again.
    self->_setLoading(false);
    if (self->_fullRefreshQueued) {
        self->_fullRefreshQueued = false;
        self->refreshOrGetNextCallHistory(true);
    }
}

void CallHistoryViewState::setSearchText(const QString& text) {
    if (text == _searchText) return;
    _searchText = text;
    _onTextChanged();
}

// Filters the records loaded so far and fetches nothing, so a match on a later page appears once
// that page has been merged.
void CallHistoryViewState::_onTextChanged() {
    const QList<CallHistory>& all = _services.manager.callHistoryList();
    if (_searchText.isEmpty()) {
        _shown = all;
    } else {
        const QString needle = _searchText.toLower();
        _shown.clear();
        for (const CallHistory& record : all)
            if (otherPartyContains(record, _ownNumber, needle)) _shown.append(record);
    }
    Q_EMIT shownListChanged();
}

void CallHistoryViewState::onScrolled(int remaining) {
    if (remaining <= kNextPageDistance) refreshOrGetNextCallHistory(false);
}

void CallHistoryViewState::didChangeAppLifecycleState(Qt::ApplicationState state) {
    // A resume asks for the next page, not a full refresh, so the pages already loaded stay in the
    // list.
    if (state == Qt::ApplicationActive) refreshOrGetNextCallHistory(false);
}

void CallHistoryViewState::callUser(const CallHistory& record) {
    const OtherParty party = otherParty(record, _ownNumber);
    // A number of blanks counts as missing, though the number is handed on untrimmed.
    if (!party.number || party.number->trimmed().isEmpty()) return;
    const QString name = party.name.value_or(QString());
    if (_services.callFromContact) {
        _services.callFromContact(*party.number, name);
        return;
    }
    Log::info(logcat::ui(), QStringLiteral("call back asked: no home screen to place it"));
}

void CallHistoryViewState::_takeOwnNumber() {
    // The first non-empty caller id is kept for this object's lifetime; later profile changes do
    // not replace it.
    if (!_ownNumber.isEmpty()) return;
    const auto& profile = _services.profile.profile();
    if (!profile || !profile->callerid || profile->callerid->isEmpty()) return;
    _ownNumber = *profile->callerid;
    Q_EMIT ownNumberChanged();
}

void CallHistoryViewState::_setLoading(bool loading) {
    if (_loading == loading) return;
    _loading = loading;
    Q_EMIT loadingChanged();
}

void CallHistoryViewState::_onPortMessage(const PortMessage& message) {
    // `toString` converts other types as well, so the type test lets only a real string through.
    if (message.value(QStringLiteral("type")).toString() == QLatin1String("refresh_cdr") &&
        message.value(QStringLiteral("type")).typeId() == QMetaType::QString)
        refreshOrGetNextCallHistory(true);
}

} // namespace calvoro
