#pragma once

#include "app/controllers/contact/contacts_view_controller.h"
#include "app/managers/views/custom_menu_item.h"
#include "app/models/call/call_data.h"
#include "app/models/call/call_session.h"
#include "app/ports/ports.h"
#include "base/timer_service.h"
#include "views/voicemail/voicemail_player_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace calvoro {

class CallHistoryManager;
class CallSession;
class ConcurrentCallController;
class ContactsManager;
class DevicesManager;
class NetworkAccess;
class NotificationsManager;
class PhoneTabController;
class SingleInstance;
class SipUserProfileSession;
class SystrayManager;
class ViewsManager;
class VoicemailsManager;
struct ShellServices;

// What home is built from: the shell's services and the managers of the signed-in
// program. Every reference outlives home; shell_factory fills it from the registry.
struct HomeServices {
    const ShellServices& shell;
    CallSession& calls;
    ViewsManager& views;
    CallHistoryManager& history;
    VoicemailsManager& voicemails;
    SipUserProfileSession& profiles;
    ContactsManager& contacts;
    DevicesManager* devices = nullptr;
    // None: no tray icon (tests without a tray).
    SystrayManager* tray = nullptr;
    // None: the desktop notices are not set up here.
    NotificationsManager* notifications = nullptr;
    // The hand-over of a later start's link; none: no links come.
    SingleInstance* links = nullptr;
    // Takes the link the program was started with ("--tel=..."): once per process,
    // so a later sign-in does not fill the dial pad with it again. None: no link.
    std::function<std::optional<QUrl>()> takeStartLink;
    // The voice messages' players; none: libmpv's, fetching through `network`.
    AudioPlayerFactory makePlayer;
    NetworkAccess* network = nullptr;
};

// The signed-in home's state, for as long as the user stays under "/home": the menu
// and the page it selects, the start of the call service and its restart on a return
// to the program, the "main_ui" port and the badges, telephone links, and home's
// return to the front (over its sub-screens) for a call or a link. It knows no
// widget: the view follows its signals.
class HomeWelcomeViewState final : public QObject {
    Q_OBJECT
public:
    static constexpr int kDevicePollMs = 1000;
    static constexpr int kRightsDelayMs = 1000;
    // The pages, in the rail's order.
    enum Page { keyboardPage = 0, recentPage = 1, voicemailPage = 2, contactsPage = 3, accountPage = 4 };

    explicit HomeWelcomeViewState(HomeServices services, QObject* parent = nullptr);
    // Closes the port and stops the poll.
    ~HomeWelcomeViewState() override;

    // The start: the menu, the tray, the permissions, the port, the device poll, the
    // logo, the call service, the badges, the network and the links; nothing awaited.
    void initState();

    const HomeServices& services() const { return _services; }
    ContactsViewController& contactsViewControllerMixin() { return _search; }
    PhoneTabController& phoneTab() const { return *_phoneTab; }

    // The page the selected menu entry stands for; none when the selection has
    // children or there is no menu.
    std::optional<int> selectedPage() const;
    int currentIndex() const { return _currentIndex; }
    // The entries with a page, in page order (empty after logout's clean-up).
    std::vector<CustomMenuItemPtr> pageEntries() const;
    std::optional<int> pageIndexOf(const CustomMenuItemPtr& entry) const;
    // What a tap on an entry of the rail does.
    void onItemTapped(const CustomMenuItemPtr& entry);
    // The Keyboard entry (the first child of the first entry), if the menu has one.
    CustomMenuItemPtr keyboardEntry() const;

    // A tile of the rail: a press brings the call view back and, for another call than
    // the displayed one, switches to it; its hang-up ends that tile's call.
    void onCallTileTapped(const std::shared_ptr<sip::SipCall>& call);
    void onCallTileHangup(const std::shared_ptr<sip::SipCall>& call);

    // A "tel:" link (the start's or a later start's): home comes to the front with the
    // number in the dial pad, never dialled.
    void handleIncomingLink(const QUrl& link);
    // The question put when a call comes in beside live ones (the dialog shows it).
    ConcurrentCallController& concurrentCalls() const { return *_concurrent; }

    // Calls a number from a list (contacts, call records, voice messages).
    QCoro::Task<> callFromContact(QString number, QString name);

    void didChangeAppLifecycleState(Qt::ApplicationState state);
    void handlePortMessage(const PortMessage& message);
    // The voice-message badge and the unread calls, from the exchange.
    void checkPastilles(bool fromNotification = false);

    // The rail follows the selection: the page the state believes it shows.
    void alignPage();

Q_SIGNALS:
    // The shown page changed.
    void pageChanged(int index);
    // A passing message for the snack bar.
    void message(const QString& text);
    // A dialog with one button that closes it (the English permission dialogs).
    void dialogRequested(const QString& title, const QString& text, const QString& button);
    // The dial pad's field should take the keyboard focus.
    void focusNumberField();

private:
    static QCoro::Task<> _checkPermissions(QPointer<HomeWelcomeViewState> self);
    static QCoro::Task<> _getProfileImage(QPointer<HomeWelcomeViewState> self);
    static QCoro::Task<> _startService(QPointer<HomeWelcomeViewState> self, bool waitForFacade);
    static QCoro::Task<> _initDeepLinks(QPointer<HomeWelcomeViewState> self);
    static QCoro::Task<> _fetchVoicemails(QPointer<HomeWelcomeViewState> self, bool fromNotification);
    static QCoro::Task<> _fetchCallRecords(QPointer<HomeWelcomeViewState> self);
    void _openPort();
    void _pollDevices();
    // A sub-screen of home gives way (as its back arrow would) to a call or a link.
    void _comeForward();
    void _onCallView();
    // The Recent entry's dot follows the unread calls.
    void _showRecentBadge();

    HomeServices _services;
    ContactsViewController _search;
    std::unique_ptr<PhoneTabController> _phoneTab;
    std::unique_ptr<ReceivePort> _mainUiPort;
    int _currentIndex = 0;
    TimerId _devicePoll = kNoTimer;
    TimerId _rightsTimer = kNoTimer;
    std::unique_ptr<ConcurrentCallController> _concurrent;
    bool _started = false;
    // The start link taken at the start (a stored copy of it is removed once).
    std::optional<QUrl> _startLink;
    bool _callViewShown = false;
    std::optional<bool> _recentBadge;
};

} // namespace calvoro
