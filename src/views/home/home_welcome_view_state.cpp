/*
 * Runs the signed-in home without touching a widget: it builds the menu, starts the background
 * work and turns outside events into changes on the shared managers. Construction wires the
 * signals, and initState then starts the work once, as coroutines that run detached. Taps, links
 * and "main_ui" messages end in the same few managers, and the view learns of page changes,
 * messages and dialogs through signals. The static coroutines take a QPointer because home can be
 * destroyed while they are suspended, so they test it before using home again and keep references
 * to longer-lived services across a wait.
 */
#include "views/home/home_welcome_view_state.h"

#include "app/controllers/account/account_services.h"
#include "app/controllers/call_history/call_history_controller.h"
#include "app/controllers/voicemail/voicemail_controller.h"
#include "app/i18n/l10n.h"
#include "app/managers/call_history/call_history_manager.h"
#include "app/managers/contacts/contacts_manager.h"
#include "app/managers/devices/devices_manager.h"
#include "app/managers/media/user_media_manager.h"
#include "app/managers/notifications/notifications_manager.h"
#include "app/managers/services/systray_manager.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "app/managers/views/views_manager.h"
#include "app/managers/voicemail/voicemails_manager.h"
#include "app/models/call/call_service_events.h"
#include "app/models/call/call_session.h"
#include "app/models/call_history/call_history.h"
#include "app/models/session/user_session.h"
#include "app/services/single_instance/single_instance.h"
#include "app/utils/json.h"
#include "app/utils/run_detached.h"
#include "app/utils/timer_task.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/random.h"
#include "sip/facade/sip_facade.h"
#include "views/call/concurrent_call_controller.h"
#include "views/phone/phone_tab_controller.h"
#include "views/shell/app_routes.h"
#include "views/shell/shell_call_layer.h"
#include "views/shell/shell_services.h"

#include <QGuiApplication>

#include <set>

namespace calvoro {

namespace {

using sip::CallStateEnum;

// Lies under "/home/", so _comeForward counts the rights screen as a sub-screen and leaves it when
// a call or a link arrives.
const QString kRightsLocation = QStringLiteral("/home/rights");
// The voice-message entry's title as the menu holds it: the menu is French in every
// language.
const QString kVoicemailTitle = QStringLiteral("Messagerie vocale");

// The Recent badge finds its entry by title, so the title must be looked up in the same language
// the menu was built in. With the user's language instead, a non-French title would match no
// entry.
const L10n& frenchTexts() {
    return lookupL10n(QLocale(QLocale::French, QLocale::France));
}

} // namespace

// Wires home to the managers but starts nothing: no timer, port or fetch exists until initState.
// The slots can still run before then, which is why _showRecentBadge tests _started.
HomeWelcomeViewState::HomeWelcomeViewState(HomeServices services, QObject* parent)
    : QObject(parent), _services(std::move(services)), _search(PermissionHandlerService::instance()) {
    // The phone tab works on _services and _search, which are declared before it and so are
    // destroyed after it. The lambda captures the address of the call session itself, not of home,
    // and hands back the result of startOutgoingCall.
    _phoneTab = std::make_unique<PhoneTabController>(
        PhoneTabController::Services{_services.contacts, _search, _services.shell.session,
                                     lookupL10n(_services.shell.locale), _services.devices, &_services.views},
        [calls = &_services.calls](CallDataPtr data) { return calls->startOutgoingCall(std::move(data)); });
    _concurrent = std::make_unique<ConcurrentCallController>(
        _services.calls, _services.devices, _services.shell.session, lookupL10n(_services.shell.locale));
    // Lets the page follow a selection made outside onItemTapped, since alignPage reads the
    // selected entry from the manager instead of being told it.
    connect(&_services.views, &ViewsManager::changed, this, &HomeWelcomeViewState::alignPage);
    CallSession& calls = _services.calls;
    // The view's visibility depends on several values of the session, so _onCallView works it out
    // again at each signal and compares it with the last result.
    connect(&calls, &CallSession::callViewChanged, this, &HomeWelcomeViewState::_onCallView);
    connect(&calls, &CallSession::concurrentCallOffered, this, &HomeWelcomeViewState::_comeForward);
    connect(&calls, &CallSession::permissionDialogRequested, this, &HomeWelcomeViewState::dialogRequested);
    connect(&_services.history, &CallHistoryManager::changed, this, &HomeWelcomeViewState::_showRecentBadge);
}

// The poll's callback holds a bare this, so it must be stopped before home is gone. The port
// exists only after initState; without it the name is left alone, as this object never registered
// it.
HomeWelcomeViewState::~HomeWelcomeViewState() {
    clearTimeout(_services.shell.timers, _devicePoll);
    clearTimeout(_services.shell.timers, _rightsTimer);
    if (_mainUiPort) {
        // The name goes before the port closes, so that a sender looking it up does not find a
        // closed port.
        PortRegistry::removePortNameMapping(ports::kMainUi);
        _mainUiPort->close();
    }
}

// A second call returns at once, so the port, the poll and the connections are not doubled. The
// order matters: the menu must exist before a badge can be set on one of its entries, and _started
// must be true before _showRecentBadge will do anything.
void HomeWelcomeViewState::initState() {
    if (_started) return;
    _started = true;
    QPointer<HomeWelcomeViewState> self(this);
    // 1. The menu, in French whatever the language; Keyboard selected.
    _services.views.setMenuItemsList(buildHomeMenu(frenchTexts()));
    // The entry is null when the menu is empty or its first entry has no children; the selection
    // is then left as it was.
    if (CustomMenuItemPtr keyboard = keyboardEntry()) _services.views.selectMenuItem(keyboard);
    _currentIndex = keyboardPage;
    // An empty optional equals neither true nor false, so the call that follows passes the state
    // on to the new menu's entry, even when nothing is unread.
    _recentBadge.reset();
    _showRecentBadge();
    // 2. The tray, so a signed-in user always reaches Show, Hide and Exit.
    if (_services.tray) runDetached(_services.tray->initSystemTray(), QStringLiteral("the tray's start"));
    // 3. The permissions.
    runDetached(_checkPermissions(self), QStringLiteral("the permission check"));
    // 4. The return to the program.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &HomeWelcomeViewState::didChangeAppLifecycleState);
    // 5. The pages: the phone tab starts with the directory's load, which its results
    // and the search bar look in.
    _phoneTab->fetchContacts();
    // 6. The "main_ui" port.
    _openPort();
    // 7. The device poll, while home lives.
    if (_services.devices)
        _devicePoll = setInterval(
            _services.shell.timers, [this] { _pollDevices(); }, kDevicePollMs);
    // 8. The logo; 9. the call service; 10. the badges.
    runDetached(_getProfileImage(self), QStringLiteral("the logo's fetch"));
    // The false means that a start without a facade shows no message; a restart on the return to
    // the program passes true and does report it.
    runDetached(_startService(self, false), QStringLiteral("the call service's start"));
    checkPastilles();
    // 11. The links.
    if (_services.links)
        connect(_services.links, &SingleInstance::linkReceived, this,
                &HomeWelcomeViewState::handleIncomingLink);
    // Must come before _initDeepLinks, which chooses between this link and the stored one, and
    // before handleIncomingLink, which compares with it.
    if (_services.takeStartLink) _startLink = _services.takeStartLink();
    runDetached(_initDeepLinks(self), QStringLiteral("the start link"));
}

// --- menu and pages ---------------------------------------------------------------

std::vector<CustomMenuItemPtr> HomeWelcomeViewState::pageEntries() const {
    // Flattens the menu one level deep: an entry with children gives way to them, one without
    // stands for itself. For example, an entry with three children followed by two plain entries
    // yields indexes 0 to 2 for the children, then 3 and 4. This order must match the Page enum
    // and the view's stack of pages.
    std::vector<CustomMenuItemPtr> out;
    for (const CustomMenuItemPtr& top : _services.views.menuItems()) {
        if (top->children.empty())
            out.push_back(top);
        else
            out.insert(out.end(), top->children.begin(), top->children.end());
    }
    return out;
}

std::optional<int> HomeWelcomeViewState::pageIndexOf(const CustomMenuItemPtr& entry) const {
    // Entries are compared as pointers, so an equal-looking entry from an earlier menu has no
    // index.
    const std::vector<CustomMenuItemPtr> entries = pageEntries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == entry) return int(i);
    return std::nullopt;
}

std::optional<int> HomeWelcomeViewState::selectedPage() const {
    const CustomMenuItemPtr& selected = _services.views.selectedItem();
    // An entry with children is a group without a page of its own. Returning none makes alignPage
    // keep the current page.
    if (!selected || !selected->children.empty()) return std::nullopt;
    return pageIndexOf(selected);
}

CustomMenuItemPtr HomeWelcomeViewState::keyboardEntry() const {
    // Tests both levels before taking a front element, because the menu can be empty, as after a
    // logout. Callers must test the result for null.
    const auto& menu = _services.views.menuItems();
    if (menu.empty() || menu.front()->children.empty()) return {};
    return menu.front()->children.front();
}

void HomeWelcomeViewState::alignPage() {
    const std::optional<int> page = selectedPage();
    // Emits only on a real change, so alignPage may be called repeatedly for one selection. The
    // index is stored before the signal, so a slot that reads currentIndex gets the new page.
    if (!page || *page == _currentIndex) return;
    _currentIndex = *page;
    Q_EMIT pageChanged(_currentIndex);
}

void HomeWelcomeViewState::onItemTapped(const CustomMenuItemPtr& entry) {
    if (!entry) return;
    // If the manager's changed signal has already run alignPage, the direct call below finds the
    // index equal and emits nothing more. If it has not, the direct call turns the page.
    _services.views.selectMenuItem(entry);
    alignPage();
    // Recent: the user has seen the unread calls.
    if (pageIndexOf(entry) == recentPage) _services.history.setHasUnread(false, true);
    // Minimises the call view so that the chosen page can be seen. This also applies when the
    // tapped entry is already selected, and when a telephone link selects Keyboard.
    _services.calls.setIsCallMinimized(true);
}

void HomeWelcomeViewState::onCallTileTapped(const std::shared_ptr<sip::SipCall>& call) {
    if (!call) return;
    CallSession& calls = _services.calls;
    // The view comes back even for the call already displayed; the comparison by id below then
    // avoids a needless resume and hold. With calls 1 and 2 and 1 displayed, tapping 2 resumes 2
    // and holds the others, while tapping 1 just restores the view.
    calls.setIsCallMinimized(false);
    const auto& shown = calls.displayedCall();
    if (!shown || shown->id() != call->id()) calls.resumeCallAndHoldOthers(call);
}

void HomeWelcomeViewState::onCallTileHangup(const std::shared_ptr<sip::SipCall>& call) {
    // Every tile's red button ends its own call: a button that switched calls instead
    // would end nothing where the user asked to hang up.
    if (call) _services.calls.hangupCall(call);
}

// --- start-up ---------------------------------------------------------------------

QCoro::Task<> HomeWelcomeViewState::_checkPermissions(QPointer<HomeWelcomeViewState> self) {
    // The notices are set up before the permissions are read, and home may have gone during that
    // wait. Without a notifications manager the check goes straight to the permissions.
    if (self->_services.notifications) {
        auto setup = self->_services.notifications->setupDesktopNotifications();
        co_await std::move(setup);
        if (!self) co_return;
    }
    // Stays true when there is no permission platform or the list is empty, so the rights screen
    // does not open then. The first status other than granted settles the matter and the remaining
    // ones are not asked.
    bool granted = true;
    if (PermissionPlatform* platform = self->_services.shell.permissions) {
        for (const Permission permission : self->_services.shell.permissionList) {
            const PermissionStatus status = co_await platform->status(permission);
            if (!self) co_return;
            if (status != PermissionStatus::granted) {
                granted = false;
                break;
            }
        }
    }
    if (granted) co_return;
    // The timer's id is kept so that the destructor can cancel it if home closes within the delay
    // of 1000 ms.
    self->_rightsTimer = setTimeout(
        self->_services.shell.timers,
        [self] {
            if (!self) return;
            // The timer has fired, so its id is forgotten and the destructor has no stale one to
            // cancel. The location test below avoids stacking the rights screen on itself.
            self->_rightsTimer = kNoTimer;
            AppRouter* router = AppRoutes::routerKey();
            if (router && router->location() != kRightsLocation) router->push(kRightsLocation);
        },
        kRightsDelayMs);
}

QCoro::Task<> HomeWelcomeViewState::_getProfileImage(QPointer<HomeWelcomeViewState> self) {
    UserSession& session = self->_services.shell.session;
    // The session reference was taken before this wait, so the logo can still be stored if the
    // user has left home by then.
    std::optional<QByteArray> logo = co_await getCompanyLogo();
    // A failed fetch keeps the logo the session already has; the rail watches the
    // session, so nothing here needs home still to be there.
    if (!logo || logo->isEmpty()) co_return;
    co_await session.setLogoData(std::move(logo));
}

QCoro::Task<> HomeWelcomeViewState::_startService(QPointer<HomeWelcomeViewState> self, bool waitForFacade) {
    ShellCallLayer& layer = self->_services.shell.callLayer;
    std::function<void()> onNoFacade;
    if (waitForFacade) {
        // The flag is shared by the copies that std::function may make of the callback, so several
        // reports during one start give the user one message.
        auto reported = std::make_shared<bool>(false);
        onNoFacade = [self, reported] {
            if (!self || *reported) return;
            *reported = true;
            const L10n& texts = lookupL10n(self->_services.shell.locale);
            Q_EMIT self->message(texts.anErrorOccurredWhenConnectingToPhoneServer());
        };
    }
    // Without waitForFacade the callback passed here is empty, so the call layer gets nothing to
    // report to.
    auto restarted = layer.restartService(std::move(onNoFacade));
    co_await std::move(restarted);
}

QCoro::Task<> HomeWelcomeViewState::_initDeepLinks(QPointer<HomeWelcomeViewState> self) {
    SecureStorageManager& storage = self->_services.shell.storage;
    // The start link wins over a stored one, which is then not even read. In either case the
    // stored key is removed at the end, so the same link does not fill the dial pad again at the
    // next sign-in.
    if (self->_startLink) {
        self->handleIncomingLink(*self->_startLink);
    } else {
        std::optional<QString> stored = co_await storage.read(storage_keys::kCallDeepLink);
        if (self && stored && !stored->isEmpty()) {
            // Strict parsing refuses malformed text instead of repairing it. A bare "0612" parses
            // but has no scheme, so it is dropped as well.
            const QUrl link(*stored, QUrl::StrictMode);
            // A stored text that is no URI is dropped below with the key.
            if (link.isValid() && !link.scheme().isEmpty())
                self->handleIncomingLink(link);
            else
                Log::info(logcat::ui(), QStringLiteral("the stored call link is no link: ignored"));
        }
    }
    // Later links come from the single-instance server's linkReceived.
    co_await storage.remove(storage_keys::kCallDeepLink);
}

void HomeWelcomeViewState::handleIncomingLink(const QUrl& link) {
    // Only the scheme is logged, which keeps the telephone number out of the log. Links with a
    // scheme other than "tel" end here.
    Log::info(logcat::ui(), QStringLiteral("incoming link with the scheme \"%1\"").arg(link.scheme()));
    if (link.scheme().compare(QLatin1String("tel"), Qt::CaseInsensitive) != 0) return;
    // "tel:0612" has the path "0612"; the number is put in the dial pad, never dialled.
    _comeForward();
    // The text is set before Keyboard is selected, so the page comes up with the number already in
    // its field. The tap on the entry also minimises a running call's view, which would otherwise
    // cover the dial pad.
    _phoneTab->numberController().setText(link.path());
    if (CustomMenuItemPtr keyboard = keyboardEntry()) onItemTapped(keyboard);
    // For the start link _initDeepLinks removes the stored key itself. Another link removes it
    // here, so that an older stored link is not taken up later.
    if (!_startLink || link != *_startLink)
        runDetached(_services.shell.storage.remove(storage_keys::kCallDeepLink),
                    QStringLiteral("the call link's removal"));
}

void HomeWelcomeViewState::_pollDevices() {
    if (_services.devices) runDetached(_services.devices->loadDevices(), QStringLiteral("the device poll"));
}

// --- lifecycle and network ----------------------------------------------------------

void HomeWelcomeViewState::didChangeAppLifecycleState(Qt::ApplicationState state) {
    // Only a return to the foreground matters. Without a SIP helper the service is restarted,
    // detached, and a failure to connect is reported to the user.
    if (state != Qt::ApplicationActive) return;
    CallSession& calls = _services.calls;
    if (!calls.sipUAHelper())
        runDetached(_startService(QPointer<HomeWelcomeViewState>(this), true),
                    QStringLiteral("the call service's restart"));
    // Live calls count as started again, which lets the call view show unless it is minimised.
    if (calls.sipUAHelper() && !calls.calls().empty()) calls.setHasCallStarted(true);
}

void HomeWelcomeViewState::_showRecentBadge() {
    if (!_started) return;
    const bool unread = _services.history.hasUnread();
    // Skips the menu when the state has not changed, since the history's changed signal can come
    // for other reasons than the unread calls.
    if (_recentBadge == unread) return;
    _recentBadge = unread;
    _services.views.handlePastilleFromItemTitle(frenchTexts().recent(), unread);
}

void HomeWelcomeViewState::_onCallView() {
    const CallSession& calls = _services.calls;
    // Either a started call or a listed one is enough, but a minimised view counts as hidden. With
    // one call listed, going from minimised to restored turns this from false to true and closes a
    // sub-screen; a further signal while it stays true does nothing.
    const bool shown = (calls.hasCallStarted() || !calls.calls().empty()) && !calls.isCallMinimized();
    // Only the call view's coming up: a sub-screen opened during a minimised call stays.
    if (shown && !_callViewShown) _comeForward();
    _callViewShown = shown;
}

void HomeWelcomeViewState::_comeForward() {
    AppRouter* router = AppRoutes::routerKey();
    const QString home = QStringLiteral("/home");
    // The trailing slash singles out sub-screens: "/home/rights" goes back to "/home", while
    // "/home" itself and routes elsewhere are left alone.
    if (router && router->location().startsWith(home + QLatin1Char('/'))) router->go(home);
}

// --- the "main_ui" port and the badges -------------------------------------------------

void HomeWelcomeViewState::_openPort() {
    _mainUiPort = std::make_unique<ReceivePort>();
    // An earlier mapping of the name is dropped first, so that the name leads to this port. The
    // listener holds a QPointer and ignores messages once home is gone.
    PortRegistry::removePortNameMapping(ports::kMainUi);
    PortRegistry::registerPortWithName(_mainUiPort->sendPort(), ports::kMainUi);
    QPointer<HomeWelcomeViewState> self(this);
    _mainUiPort->listen([self](const PortMessage& message) {
        if (self) self->handlePortMessage(message);
    });
}

// Handles one message from the port. The event name and the types of its values are checked before
// use, and a bad message is logged and dropped. The blocks below are not exclusive:
// cancelConcurrentCall passes through two of them.
void HomeWelcomeViewState::handlePortMessage(const PortMessage& message) {
    const QVariant eventValue = message.value(QStringLiteral("event"));
    if (eventValue.typeId() != QMetaType::QString) {
        Log::warning(logcat::ui(), QStringLiteral("main_ui: a message without an event name"));
        return;
    }
    const std::optional<CallServiceEvents> event = callServiceEventFromName(eventValue.toString());
    if (!event) {
        Log::warning(logcat::ui(),
                     QStringLiteral("main_ui: no such event: ") + eventValue.toString().left(64));
        return;
    }
    CallSession& calls = _services.calls;
    const QVariant idValue = message.value(QStringLiteral("callId"));
    // A missing id and an id of the wrong type are told apart: for cancelConcurrentCall a missing
    // one checks the map for failed calls, while a number, for example, is present but not text
    // and is ignored.
    const bool hasId = idValue.isValid() && !idValue.isNull();
    const bool idIsText = idValue.typeId() == QMetaType::QString;
    const QString callId = idIsText ? idValue.toString() : QString();

    if (*event == CallServiceEvents::callData) {
        const QVariant data = message.value(QStringLiteral("callData"));
        if (data.typeId() != QMetaType::QString) {
            Log::warning(logcat::ui(), QStringLiteral("main_ui: callData without its record"));
            return;
        }
        // The record is parsed only to prove that it reads; the result is discarded. A record that
        // throws returns here, before the call is marked as started.
        try {
            (void)CallData::fromJson(JsonReader::fromText(data.toString().toUtf8()));
        } catch (const std::exception& error) {
            Log::warning(logcat::ui(), QStringLiteral("main_ui: a call record that does not read: ") +
                                           QString::fromUtf8(error.what()));
            return;
        }
        calls.setHasCallStarted(true);
    }
    if (*event == CallServiceEvents::denyCall || *event == CallServiceEvents::cancelConcurrentCall) {
        // The ring stops even if the id is missing or matches no call.
        runDetached(UserMediaManager::instance().stopRingingTone(), QStringLiteral("the ring's stop"));
        if (idIsText) {
            if (const SipCallPtr call = calls.getCallByNotifId(callId)) {
                // The count decides how the call ends: a lone call goes through the ordinary
                // hang-up button's path, while with two or more this one is hung up and its offer
                // as a concurrent call withdrawn.
                if (calls.calls().size() < 2) {
                    calls.handleHangupButton(call);
                } else {
                    calls.hangupCall(call);
                    calls.cancelConcurrentCall(callId);
                }
                // Clears the call view's flags once no call is left, so that the next call does
                // not start out minimised.
                if (calls.calls().empty()) {
                    calls.setHasCallStarted(false);
                    calls.setIsCallMinimized(false);
                }
            }
        }
    }
    if (*event == CallServiceEvents::hangupCall) {
        if (!idIsText) {
            Log::warning(logcat::ui(), QStringLiteral("main_ui: hangupCall without a call id"));
            return;
        }
        // The call is taken out before the count below, which therefore covers the remaining ones.
        // If a single call is left and the displayed one is in neither STREAM nor PROGRESS, the
        // view is taken down; a call in one of those states keeps it.
        calls.removeByNotifId(callId);
        const auto& shown = calls.displayedCall();
        if (shown) {
            const CallStateEnum state = shown->state().state;
            if (state != CallStateEnum::STREAM && state != CallStateEnum::PROGRESS &&
                calls.calls().size() == 1) {
                calls.setHasCallStarted(false);
                calls.setIsCallMinimized(false);
            }
        }
    }
    if (*event == CallServiceEvents::cancelConcurrentCall) {
        if (!hasId) {
            calls.checkFailedCallInMap();
        } else if (idIsText) {
            if (const SipCallPtr call = calls.getCallByNotifId(callId))
                calls.hangupCall(call);
            else
                calls.removeByNotifId(callId);
            calls.cancelConcurrentCall(callId);
        }
    }
    if (*event == CallServiceEvents::refreshVoicemail || *event == CallServiceEvents::refreshCdr)
        checkPastilles(true);
}

// Starts both fetches side by side, so a failure of one leaves the other's badge unaffected.
// Either refresh event renews both lists.
void HomeWelcomeViewState::checkPastilles(bool fromNotification) {
    QPointer<HomeWelcomeViewState> self(this);
    runDetached(_fetchVoicemails(self, fromNotification), QStringLiteral("the voice messages' badge"));
    runDetached(_fetchCallRecords(self), QStringLiteral("the unread calls"));
}

QCoro::Task<> HomeWelcomeViewState::_fetchVoicemails(QPointer<HomeWelcomeViewState> self,
                                                     bool fromNotification) {
    // Unread calls come only from the call records; a notice names which list changed.
    Q_UNUSED(fromNotification);
    // The manager outlives home, so the fetched list is still stored if home closes during the
    // fetch; only the badge needs home and is tested for it.
    VoicemailsManager& manager = self->_services.voicemails;
    FetchedList<Voicemail> fetched = co_await getVoicemailsResult();
    // A failed fetch keeps the list, its cache and the badge as they were.
    if (fetched.failed) co_return;
    // One unlistened message is enough for the dot, and an empty list clears it. This is worked
    // out before the list is moved into the manager.
    bool unlistened = false;
    for (const Voicemail& message : fetched.list)
        unlistened = unlistened || !message.islistened;
    co_await manager.setVoicemailList(std::move(fetched.list));
    if (self) self->_services.views.handlePastilleFromItemTitle(kVoicemailTitle, unlistened);
}

QCoro::Task<> HomeWelcomeViewState::_fetchCallRecords(QPointer<HomeWelcomeViewState> self) {
    CallHistoryManager& manager = self->_services.history;
    // New against what the user had when the check began: the Recent page merges its
    // own first page into the same list meanwhile, which must not hide new records.
    std::set<CallRecordIdentity> known;
    // The copy is made before the fetch and compares records by identity. If A and B are known and
    // the fetch brings A, B and C, C is new and unread is set; if it brings just A and B, unread
    // is cleared.
    for (const CallHistory& record : manager.callHistoryList())
        known.insert(callRecordIdentity(record));
    // Asks for up to 1000 records from offset 0. A failed fetch returns before the list or the
    // unread state is touched.
    FetchedList<CallHistory> fetched = co_await getCallHistoryResult(1000, 0);
    if (fetched.failed) co_return;
    bool anyNew = false;
    for (const CallHistory& record : fetched.list)
        anyNew = anyNew || !known.contains(callRecordIdentity(record));
    // The unread state is set before the list is moved and saved, so the badge does not wait for
    // the storing.
    manager.setHasUnread(anyNew);
    co_await manager.setCallHistoryList(std::move(fetched.list));
}

// --- calls -------------------------------------------------------------------------------

QCoro::Task<> HomeWelcomeViewState::callFromContact(QString number, QString name) {
    // The number and name are taken by value, so the coroutine owns them while it waits, even if
    // the list row they came from is gone.
    co_await _services.calls.callNumber(std::move(number), std::move(name));
}

} // namespace calvoro
