/*
 * Keeps the list the page shows and one player for each message that was asked for, and brings
 * both in line after refreshes, searches, deletions and listened marks. The manager owns the full
 * list; _shown is a copy of it, filtered by the search text. Port messages, a return to the
 * application and the page itself all refresh through refreshVoicemailList. The coroutines can
 * outlast this object, so they hold a guarded pointer and test it after a wait before they touch
 * members.
 */
#include "views/voicemail/phone_voicemail_history_state.h"

#include "app/controllers/voicemail/voicemail_controller.h"
#include "app/managers/views/views_manager.h"
#include "app/managers/voicemail/voicemails_manager.h"
#include "base/log.h"

#include <QGuiApplication>

#include <set>

namespace calvoro {

PhoneVoicemailHistoryState::PhoneVoicemailHistoryState(VoicemailHistoryServices services, QObject* parent)
    : QObject(parent), _services(std::move(services)) {}

PhoneVoicemailHistoryState::~PhoneVoicemailHistoryState() {
    // A port exists if start() ran. Its name is removed before it closes, so a lookup cannot find
    // a closed port.
    if (_port) {
        PortRegistry::removePortNameMapping(ports::kVoicemailEvents);
        _port->close();
    }
    _players.clear();
}

void PhoneVoicemailHistoryState::start() {
    // The port also marks that start() has run: a second call would connect the signals twice.
    if (_port) return;
    voicemailHistoryKey = this;
    // The stored messages are shown at once, while the fetch below is still running.
    _shown = _services.players.manager.voicemailList();
    Q_EMIT shownListChanged();
    refreshVoicemailList();
    _port = std::make_unique<ReceivePort>();
    // Drops an earlier mapping of this name, so that messages sent to it reach this port.
    PortRegistry::removePortNameMapping(ports::kVoicemailEvents);
    PortRegistry::registerPortWithName(_port->sendPort(), ports::kVoicemailEvents);
    _port->listen([this](const PortMessage& message) { _onPortMessage(message); });
    // Without a GUI application the cast gives null, and the list is not refreshed on activation.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::applicationStateChanged, this,
                &PhoneVoicemailHistoryState::didChangeAppLifecycleState);
}

void PhoneVoicemailHistoryState::refreshVoicemailList() {
    // A count, not a flag: when two refreshes overlap, the first to end leaves 1, so the second
    // still counts as running.
    ++_refreshes;
    Q_EMIT refreshingChanged();
    QCoro::Task<> refreshing = _refresh(this);
}

QCoro::Task<> PhoneVoicemailHistoryState::_refresh(QPointer<PhoneVoicemailHistoryState> self) {
    auto fetching = getVoicemailsResult();
    FetchedList<Voicemail> fetched = co_await std::move(fetching);
    if (!self) co_return;
    self->_lastRefreshFailed = fetched.failed;
    if (fetched.failed) {
        Log::info(logcat::ui(), QStringLiteral("the voice messages did not come: the list stays as it is"));
    } else {
        // The exchange's list as it is: a message deleted or listened to elsewhere shows
        // so even while the newest one stays the same.
        const bool same = fetched.list == self->_services.players.manager.voicemailList();
        if (!same) {
            // Stored first, because the two calls below read the manager's list: one rebuilds what
            // is shown, the other drops the players whose message is gone.
            auto storing = self->_services.players.manager.setVoicemailList(fetched.list);
            co_await std::move(storing);
            if (!self) co_return;
            self->_onTextChanged();
            self->_dropGonePlayers();
        }
    }
    self->_checkPastille();
    // Lowered before the signal, so that its receivers see the new count. A failed fetch passes
    // here too; otherwise the list would count as loading for good.
    --self->_refreshes;
    Q_EMIT self->refreshingChanged();
}

void PhoneVoicemailHistoryState::setSearchText(const QString& text) {
    if (text == _searchText) return;
    _searchText = text;
    _onTextChanged();
}

void PhoneVoicemailHistoryState::_onTextChanged() {
    const QList<Voicemail>& all = _services.players.manager.voicemailList();
    if (_searchText.isEmpty()) {
        _shown = all;
    } else {
        // Both sides are lowered, so case does not matter, and a hit in the number or in the name
        // is enough: "AN" finds "Anna".
        const QString needle = _searchText.toLower();
        _shown.clear();
        for (const Voicemail& message : all)
            if (message.calleridnumber.toLower().contains(needle) ||
                message.calleridname.toLower().contains(needle))
                _shown.append(message);
    }
    // Players hold their own message, so existing ones are given the new data.
    for (const Voicemail& message : std::as_const(_shown))
        if (auto found = _players.find(message.msgid); found != _players.end())
            found->second->setMessage(message);
    Q_EMIT shownListChanged();
}

void PhoneVoicemailHistoryState::_dropGonePlayers() {
    // A message that left the mailbox stops, and its player goes; the others keep theirs.
    std::set<QString> kept;
    for (const Voicemail& message : _services.players.manager.voicemailList())
        kept.insert(message.msgid);
    for (const Voicemail& message : std::as_const(_shown))
        kept.insert(message.msgid);
    // The loop header has no step: erase() invalidates the iterator and returns the next one,
    // while a kept player steps on by itself.
    for (auto it = _players.begin(); it != _players.end();) {
        if (kept.contains(it->first)) {
            ++it;
            continue;
        }
        QCoro::Task<> releasing = it->second->release();
        it = _players.erase(it);
    }
}

const VoicemailPlayerState* PhoneVoicemailHistoryState::findPlayer(const QString& msgid) const {
    const auto found = _players.find(msgid);
    return found == _players.end() ? nullptr : found->second.get();
}

// Creates the player on first use, for a message in the shown list; for another id it gives null.
// The map owns the player, so the returned pointer holds until the message is deleted or dropped.
VoicemailPlayerState* PhoneVoicemailHistoryState::player(const QString& msgid) {
    if (auto found = _players.find(msgid); found != _players.end()) return found->second.get();
    const auto at =
        std::find_if(_shown.cbegin(), _shown.cend(), [&](const Voicemail& m) { return m.msgid == msgid; });
    if (at == _shown.cend()) return nullptr;
    QPointer<PhoneVoicemailHistoryState> self(this);
    auto made = std::make_unique<VoicemailPlayerState>(*at, _services.players,
                                                       [self](QString except) -> QCoro::Task<> {
                                                           // The caller expects a task even when the page is
                                                           // gone, so it gets one that ends at once.
                                                           if (!self)
                                                               return []() -> QCoro::Task<> { co_return; }();
                                                           return self->stopAllAudio(std::move(except));
                                                       });
    VoicemailPlayerState* player = made.get();
    connect(player, &VoicemailPlayerState::changed, this, [this, msgid] { Q_EMIT playerChanged(msgid); });
    // The raw pointer is fine here: Qt removes the connection when the player, its sender, is
    // destroyed.
    connect(player, &VoicemailPlayerState::listened, this,
            [this, player] { QCoro::Task<> storing = _onListened(this, player->message()); });
    _players.emplace(msgid, std::move(made));
    return player;
}

QCoro::Task<> PhoneVoicemailHistoryState::_onListened(QPointer<PhoneVoicemailHistoryState> self,
                                                      Voicemail message) {
    // The shown list is a separate copy that updateVoicemail does not reach, so its entry is
    // marked here as well.
    for (Voicemail& shown : self->_shown)
        if (shown.msgid == message.msgid) shown.islistened = true;
    auto storing = self->_services.players.manager.updateVoicemail(message);
    co_await std::move(storing);
    if (!self) co_return;
    self->_checkPastille();
    Q_EMIT self->playerChanged(message.msgid);
}

QCoro::Task<> PhoneVoicemailHistoryState::stopAllAudio(QString exceptMsgid) {
    QPointer<PhoneVoicemailHistoryState> self(this);
    // The ids are collected first, since the map may change during the waits below; each is then
    // looked up again. With A and B playing, C paused and B excepted, A alone is stopped.
    QStringList ids;
    for (const auto& [msgid, player] : _players)
        if (msgid != exceptMsgid && player->isPlaying()) ids << msgid;
    for (const QString& msgid : ids) {
        if (!self) co_return;
        auto found = _players.find(msgid);
        if (found == _players.end()) continue;
        auto stopping = found->second->handleMedia(false);
        co_await std::move(stopping);
    }
}

QCoro::Task<bool> PhoneVoicemailHistoryState::deleteMessage(QString msgid) {
    QPointer<PhoneVoicemailHistoryState> self(this);
    auto deleting = deleteVoicemail(msgid);
    const bool deleted = co_await std::move(deleting);
    // A failed deletion leaves the list and the player as they are. If the page went away
    // meanwhile, the result is still returned.
    if (!self || !deleted) co_return deleted;
    QList<Voicemail> rest;
    for (const Voicemail& message : _services.players.manager.voicemailList())
        if (message.msgid != msgid) rest.append(message);
    // The card and its player go before the shorter list is stored, so the page does not wait for
    // the storage.
    _shown.removeIf([&](const Voicemail& message) { return message.msgid == msgid; });
    if (auto found = _players.find(msgid); found != _players.end()) {
        QCoro::Task<> releasing = found->second->release();
        _players.erase(found);
    }
    Q_EMIT shownListChanged();
    auto storing = _services.players.manager.setVoicemailList(std::move(rest));
    co_await std::move(storing);
    // After storing, because the mark is worked out from the manager's list.
    if (self) self->_checkPastille();
    co_return true;
}

void PhoneVoicemailHistoryState::callBack(const Voicemail& message) {
    // A caller without a number cannot be called back.
    if (message.calleridnumber.trimmed().isEmpty()) return;
    if (_services.callFromContact) {
        _services.callFromContact(message.calleridnumber, message.calleridname);
        return;
    }
    Log::info(logcat::ui(), QStringLiteral("call back asked: no home screen to place it"));
}

void PhoneVoicemailHistoryState::didChangeAppLifecycleState(Qt::ApplicationState state) {
    // Offset 0 is the top of the list. A user who has scrolled down keeps the list as it is on
    // returning to the application.
    if (state == Qt::ApplicationActive && _scrollOffset == 0) refreshVoicemailList();
}

void PhoneVoicemailHistoryState::_checkPastille() {
    if (!_services.menu) return;
    // The full list, not the shown one, so a search does not change the menu's mark. An empty
    // mailbox clears it.
    const auto& all = _services.players.manager.voicemailList();
    const bool unlistened =
        std::any_of(all.cbegin(), all.cend(), [](const Voicemail& m) { return !m.islistened; });
    _services.menu->handlePastilleFromItemTitle(kMenuTitle, unlistened);
}

void PhoneVoicemailHistoryState::_onPortMessage(const PortMessage& message) {
    const QVariant type = message.value(QStringLiteral("type"));
    // A message whose type is absent or not a string is ignored, as is an unknown name below.
    if (type.typeId() != QMetaType::QString) return;
    const QString name = type.toString();
    if (name == QLatin1String("new_voicemail") || name == QLatin1String("refresh_voicemail")) {
        refreshVoicemailList();
    } else if (name == QLatin1String("stop_audio")) {
        QCoro::Task<> stopping = stopAllAudio();
    }
}

} // namespace calvoro
