#pragma once

#include "app/models/voicemail/voicemail.h"
#include "app/ports/ports.h"
#include "views/voicemail/voicemail_player_state.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace calvoro {

class ViewsManager;

// What the Voice Messaging page is built from. Each reference outlives the page.
struct VoicemailHistoryServices {
    VoicemailPlayerServices players;
    // The menu whose voice-message entry bears the unlistened badge; none: no badge.
    ViewsManager* menu = nullptr;
    // Places a call (the home screen's callFromContact); none: only logged.
    std::function<void(const QString& number, const QString& name)> callFromContact;
};

// The Voice Messaging page's state: the mailbox as last fetched, the part the search
// lets through, one player per message (kept by message id across refreshes and
// deletions), the "voicemail_events" port and the menu's badge.
class PhoneVoicemailHistoryState final : public QObject {
    Q_OBJECT
public:
    // The menu entry's title in every language.
    static inline const QString kMenuTitle = QStringLiteral("Messagerie vocale");

    explicit PhoneVoicemailHistoryState(VoicemailHistoryServices services, QObject* parent = nullptr);
    // Gives up the port's name and closes the port; the players stop and go.
    ~PhoneVoicemailHistoryState() override;

    // Shows the cached messages, refreshes, opens "voicemail_events" and follows the
    // application's resume.
    void start();
    // Fetches the mailbox; the shown list becomes the exchange's when that differs from
    // the one kept. A failed fetch changes nothing.
    void refreshVoicemailList();
    void setSearchText(const QString& text);
    // Where the list is scrolled to: a resume refreshes only at the very top.
    void setScrollOffset(int offset) { _scrollOffset = offset; }
    void didChangeAppLifecycleState(Qt::ApplicationState state);
    // Stops every player but the one of `exceptMsgid`, one after the other.
    QCoro::Task<> stopAllAudio(QString exceptMsgid = {});
    // Deletes the message at the exchange; when it went, from the page and the manager.
    QCoro::Task<bool> deleteMessage(QString msgid);
    void callBack(const Voicemail& message);

    const QList<Voicemail>& shownList() const { return _shown; }
    // The message's player (made on first use); null for a message not shown.
    VoicemailPlayerState* player(const QString& msgid);
    // The message's player when it has one.
    const VoicemailPlayerState* findPlayer(const QString& msgid) const;
    int playerCount() const { return int(_players.size()); }
    bool isRefreshing() const { return _refreshes > 0; }
    // The last fetch failed (the list shown is the one kept before).
    bool lastRefreshFailed() const { return _lastRefreshFailed; }
    const QString& searchText() const { return _searchText; }

Q_SIGNALS:
    void shownListChanged();
    // A shown message's player changed (progress, playing, listened).
    void playerChanged(const QString& msgid);
    void refreshingChanged();

private:
    static QCoro::Task<> _refresh(QPointer<PhoneVoicemailHistoryState> self);
    static QCoro::Task<> _onListened(QPointer<PhoneVoicemailHistoryState> self, Voicemail message);
    void _onTextChanged();
    void _checkPastille();
    void _dropGonePlayers();
    void _onPortMessage(const PortMessage& message);

    VoicemailHistoryServices _services;
    QList<Voicemail> _shown;
    QString _searchText;
    int _scrollOffset = 0;
    int _refreshes = 0;
    bool _lastRefreshFailed = false;
    std::map<QString, std::unique_ptr<VoicemailPlayerState>> _players;
    std::unique_ptr<ReceivePort> _port;
};

// The mounted Voice Messaging page's state (null otherwise): the search bar's refresh
// reaches it here.
inline QPointer<PhoneVoicemailHistoryState> voicemailHistoryKey;

} // namespace calvoro
