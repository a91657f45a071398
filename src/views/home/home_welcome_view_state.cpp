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
#include "app/utils/json.h"
#include "app/utils/run_detached.h"
#include "app/utils/timer_task.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/random.h"
#include "sip/facade/sip_facade.h"
#include "sip/facade/sip_ua_helper.h"
#include "sip/ua/ua.h"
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

const QString kRightsLocation = QStringLiteral("/home/rights");
// The voice-message entry's title as the menu holds it: the menu is French in every
// language.
const QString kVoicemailTitle = QStringLiteral("Messagerie vocale");
// The registration wait gives up after this many checks (10 s).
constexpr int kRegistrationChecks = 100;

const L10n& frenchTexts() {
    return lookupL10n(QLocale(QLocale::French, QLocale::France));
}

bool isRegistered(const CallSession& calls) {
    const auto& state = calls.registrationState();
    return state && state->state == sip::RegistrationStateEnum::REGISTERED;
}

} // namespace

HomeWelcomeViewState::HomeWelcomeViewState(HomeServices services, QObject* parent)
    : QObject(parent), _services(std::move(services)), _search(PermissionHandlerService::instance()) {
    _phoneTab = std::make_unique<PhoneTabController>(
        PhoneTabController::Services{_services.contacts, _search, _services.shell.session,
                                     lookupL10n(_services.shell.locale), _services.devices, &_services.views},
        [calls = &_services.calls](CallDataPtr data) { return calls->startOutgoingCall(std::move(data)); });
    _concurrent = std::make_unique<ConcurrentCallController>(
        _services.calls, _services.devices, _services.shell.session, lookupL10n(_services.shell.locale));
    connect(&_services.views, &ViewsManager::changed, this, &HomeWelcomeViewState::alignPage);
}

HomeWelcomeViewState::~HomeWelcomeViewState() {
    _services.calls.removeSipUaHelperListener();
    clearTimeout(_services.shell.timers, _devicePoll);
    clearTimeout(_services.shell.timers, _rightsTimer);
    if (_mainUiPort) {
        PortRegistry::removePortNameMapping(ports::kMainUi);
        _mainUiPort->close();
    }
}

void HomeWelcomeViewState::initState() {
    if (_started) return;
    _started = true;
    QPointer<HomeWelcomeViewState> self(this);
    // 1. The menu, in French whatever the language; Keyboard selected.
    _services.views.setMenuItemsList(buildHomeMenu(frenchTexts()));
    if (CustomMenuItemPtr keyboard = keyboardEntry()) _services.views.selectMenuItem(keyboard);
    _currentIndex = keyboardPage;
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
    runDetached(_startService(self, false), QStringLiteral("the call service's start"));
    checkPastilles();
    // 11. The network.
    if (_services.connectivity)
        connect(_services.connectivity, &Connectivity::changed, this,
                &HomeWelcomeViewState::onConnectivityChanged);
    // 12. The links.
    runDetached(_initDeepLinks(self), QStringLiteral("the start link"));
}

// --- menu and pages ---------------------------------------------------------------

std::vector<CustomMenuItemPtr> HomeWelcomeViewState::pageEntries() const {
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
    const std::vector<CustomMenuItemPtr> entries = pageEntries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == entry) return int(i);
    return std::nullopt;
}

std::optional<int> HomeWelcomeViewState::selectedPage() const {
    const CustomMenuItemPtr& selected = _services.views.selectedItem();
    if (!selected || !selected->children.empty()) return std::nullopt;
    return pageIndexOf(selected);
}

CustomMenuItemPtr HomeWelcomeViewState::keyboardEntry() const {
    const auto& menu = _services.views.menuItems();
    if (menu.empty() || menu.front()->children.empty()) return {};
    return menu.front()->children.front();
}

void HomeWelcomeViewState::alignPage() {
    const std::optional<int> page = selectedPage();
    if (!page || *page == _currentIndex) return;
    _currentIndex = *page;
    Q_EMIT pageChanged(_currentIndex);
}

void HomeWelcomeViewState::onItemTapped(const CustomMenuItemPtr& entry) {
    if (!entry) return;
    _services.views.selectMenuItem(entry);
    alignPage();
    // Recent: the user has seen the unread calls.
    if (pageIndexOf(entry) == recentPage) _services.history.setHasUnread(false, true);
    _services.calls.setIsCallMinimized(true);
}

void HomeWelcomeViewState::onCallTileTapped(const std::shared_ptr<sip::SipCall>& call) {
    if (!call) return;
    CallSession& calls = _services.calls;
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
    if (self->_services.notifications) {
        auto setup = self->_services.notifications->setupDesktopNotifications();
        co_await std::move(setup);
        if (!self) co_return;
    }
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
    self->_rightsTimer = setTimeout(
        self->_services.shell.timers,
        [self] {
            if (!self) return;
            self->_rightsTimer = kNoTimer;
            AppRouter* router = AppRoutes::routerKey();
            if (router && router->location() != kRightsLocation) router->push(kRightsLocation);
        },
        kRightsDelayMs);
}

QCoro::Task<> HomeWelcomeViewState::_getProfileImage(QPointer<HomeWelcomeViewState> self) {
    UserSession& session = self->_services.shell.session;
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
        auto reported = std::make_shared<bool>(false);
        onNoFacade = [self, reported] {
            if (!self || *reported) return;
            *reported = true;
            const L10n& texts = lookupL10n(self->_services.shell.locale);
            Q_EMIT self->message(texts.anErrorOccurredWhenConnectingToPhoneServer());
        };
    }
    auto restarted = layer.restartService(std::move(onNoFacade));
    co_await std::move(restarted);
}

QCoro::Task<> HomeWelcomeViewState::_initDeepLinks(QPointer<HomeWelcomeViewState> self) {
    SecureStorageManager& storage = self->_services.shell.storage;
    if (self->_services.startLink) {
        self->handleIncomingLink(*self->_services.startLink);
    } else {
        std::optional<QString> stored = co_await storage.read(storage_keys::kCallDeepLink);
        if (self && stored && !stored->isEmpty()) {
            const QUrl link(*stored, QUrl::StrictMode);
            // A stored text that is no URI is dropped below with the key.
            if (link.isValid() && !link.scheme().isEmpty())
                self->handleIncomingLink(link);
            else
                Log::info(logcat::ui(), QStringLiteral("the stored call link is no link: ignored"));
        }
    }
    // Later links come from the single-instance server through handleIncomingLink.
    co_await storage.remove(storage_keys::kCallDeepLink);
}

void HomeWelcomeViewState::handleIncomingLink(const QUrl& link) {
    Log::info(logcat::ui(), QStringLiteral("incoming link with the scheme \"%1\"").arg(link.scheme()));
    if (link.scheme().compare(QLatin1String("tel"), Qt::CaseInsensitive) != 0) return;
    // "tel:0612" has the path "0612"; the number is put in the dial pad, never dialled.
    _phoneTab->numberController().setText(link.path());
    if (CustomMenuItemPtr keyboard = keyboardEntry()) onItemTapped(keyboard);
    if (!_services.startLink || link != *_services.startLink)
        runDetached(_services.shell.storage.remove(storage_keys::kCallDeepLink),
                    QStringLiteral("the call link's removal"));
}

void HomeWelcomeViewState::_pollDevices() {
    if (_services.devices) runDetached(_services.devices->loadDevices(), QStringLiteral("the device poll"));
}

// --- lifecycle and network ----------------------------------------------------------

void HomeWelcomeViewState::didChangeAppLifecycleState(Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) return;
    CallSession& calls = _services.calls;
    if (!calls.sipUAHelper())
        runDetached(_startService(QPointer<HomeWelcomeViewState>(this), true),
                    QStringLiteral("the call service's restart"));
    if (calls.sipUAHelper() && !calls.calls().empty()) calls.setHasCallStarted(true);
}

void HomeWelcomeViewState::onConnectivityChanged(const QList<ConnectionKind>& kinds) {
    const bool wireless = kinds.contains(ConnectionKind::wifi) || kinds.contains(ConnectionKind::mobile);
    CallSession& calls = _services.calls;
    if (!wireless || calls.calls().empty()) return;
    Q_EMIT message(QStringLiteral("Connexion rétablie !"));
    if (!calls.displayedCall()) return;
    // The displayed call's session runs on the facade's agent: its transport is the
    // one to bring back.
    auto* helper = dynamic_cast<sip::SIPUAHelper*>(calls.sipUAHelper().get());
    sip::UA* ua = helper ? helper->ua() : nullptr;
    if (!ua) return;
    sip::SocketTransport& transport = ua->transport();
    if (transport.isConnected() || transport.isConnecting()) return;
    guard(logcat::ui(), "reconnect", [&] {
        transport.getSocket();
        transport.connect();
    });
}

// --- the "main_ui" port and the badges -------------------------------------------------

void HomeWelcomeViewState::_openPort() {
    _mainUiPort = std::make_unique<ReceivePort>();
    PortRegistry::removePortNameMapping(ports::kMainUi);
    PortRegistry::registerPortWithName(_mainUiPort->sendPort(), ports::kMainUi);
    QPointer<HomeWelcomeViewState> self(this);
    _mainUiPort->listen([self](const PortMessage& message) {
        if (self) self->handlePortMessage(message);
    });
}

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
    const bool hasId = idValue.isValid() && !idValue.isNull();
    const bool idIsText = idValue.typeId() == QMetaType::QString;
    const QString callId = idIsText ? idValue.toString() : QString();

    if (*event == CallServiceEvents::callData) {
        const QVariant data = message.value(QStringLiteral("callData"));
        if (data.typeId() != QMetaType::QString) {
            Log::warning(logcat::ui(), QStringLiteral("main_ui: callData without its record"));
            return;
        }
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
        runDetached(UserMediaManager::instance().stopRingingTone(), QStringLiteral("the ring's stop"));
        if (idIsText) {
            if (const SipCallPtr call = calls.getCallByNotifId(callId)) {
                if (calls.calls().size() < 2) {
                    calls.handleHangupButton(call);
                } else {
                    calls.hangupCall(call);
                    cancelConcurrentCall(callId);
                }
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
            cancelConcurrentCall(callId);
        }
    }
    if (*event == CallServiceEvents::refreshVoicemail || *event == CallServiceEvents::refreshCdr)
        checkPastilles(true);
}

void HomeWelcomeViewState::checkPastilles(bool fromNotification) {
    QPointer<HomeWelcomeViewState> self(this);
    runDetached(_fetchVoicemails(self, fromNotification), QStringLiteral("the voice messages' badge"));
    runDetached(_fetchCallRecords(self), QStringLiteral("the unread calls"));
}

QCoro::Task<> HomeWelcomeViewState::_fetchVoicemails(QPointer<HomeWelcomeViewState> self,
                                                     bool fromNotification) {
    // Unread calls come only from the call records; a notice names which list changed.
    Q_UNUSED(fromNotification);
    VoicemailsManager& manager = self->_services.voicemails;
    FetchedList<Voicemail> fetched = co_await getVoicemailsResult();
    // A failed fetch keeps the list, its cache and the badge as they were.
    if (fetched.failed) co_return;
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
    for (const CallHistory& record : manager.callHistoryList())
        known.insert(callRecordIdentity(record));
    FetchedList<CallHistory> fetched = co_await getCallHistoryResult(1000, 0);
    if (fetched.failed) co_return;
    bool anyNew = false;
    for (const CallHistory& record : fetched.list)
        anyNew = anyNew || !known.contains(callRecordIdentity(record));
    manager.setHasUnread(anyNew);
    co_await manager.setCallHistoryList(std::move(fetched.list));
}

// --- placing and answering ---------------------------------------------------------------

std::optional<QString> HomeWelcomeViewState::_accountLabel() const {
    const auto& account = _services.shell.session.sipAccount();
    return account ? account->label : std::nullopt;
}

MediaErrorCallback HomeWelcomeViewState::_mediaErrorCallback() {
    return [self = QPointer<HomeWelcomeViewState>(this)](const QString& text,
                                                         const std::optional<sip::MediaError>& error) {
        Log::warning(logcat::call(), QStringLiteral("Error while getting media stream : ") + text +
                                         QStringLiteral(", ") + (error ? error->toString() : QString()));
        if (self) Q_EMIT self->message(text);
    };
}

QCoro::Task<bool> HomeWelcomeViewState::_waitForRegistration(QPointer<HomeWelcomeViewState> self) {
    for (int check = 0; self && !isRegistered(self->_services.calls); ++check) {
        if (check == kRegistrationChecks) {
            Q_EMIT self->message(
                lookupL10n(self->_services.shell.locale).anErrorOccurredWhenConnectingToPhoneServer());
            co_return false;
        }
        co_await delay(self->_services.shell.timers, kRegistrationPollMs);
    }
    co_return bool(self);
}

void HomeWelcomeViewState::startCall(const CallData& data,
                                     const std::shared_ptr<sip::SipCall>& callToTransfer) {
    runDetached(_startCall(QPointer<HomeWelcomeViewState>(this), data, callToTransfer),
                QStringLiteral("startCall"));
}

QCoro::Task<> HomeWelcomeViewState::_startCall(QPointer<HomeWelcomeViewState> self, CallData data,
                                               std::shared_ptr<sip::SipCall> callToTransfer) {
    CallSession& calls = self->_services.calls;
    try {
        const bool registered = co_await _waitForRegistration(self);
        if (!registered) {
            // Nothing is placed later: the call view goes and the pending call is forgotten.
            if (self) {
                calls.clearOutgoingCallData();
                calls.setHasCallStarted(false);
            }
            co_return;
        }
        const bool voiceOnly = data.voiceOnly.value_or(true);
        const PermissionStatus microphone = co_await self->_search.initMicrophonePermissions();
        if (!self) co_return;
        if (microphone == PermissionStatus::granted) {
            DevicesManager* devices = self->_services.devices;
            if (devices && devices->audioInputs().empty())
                runDetached(devices->loadDevices(), QStringLiteral("the devices' load"));
        } else {
            Q_EMIT self->dialogRequested(QStringLiteral("Enable microphone permission"),
                                         QStringLiteral("Please enable microphone permission!"),
                                         QStringLiteral("Ok"));
        }
        if (!voiceOnly) {
            const PermissionStatus camera = co_await self->_search.initCameraPermissions();
            if (!self) co_return;
            if (camera != PermissionStatus::granted) {
                Q_EMIT self->dialogRequested(QStringLiteral("Enable camera permission"),
                                             QStringLiteral("Please enable camera permission!"),
                                             QStringLiteral("Ok"));
                co_return;
            }
        }
        // No lambda in a co_await expression: GCC 12 destroys such a temporary's
        // captures twice.
        MediaErrorCallback onError = self->_mediaErrorCallback();
        auto opening = calls.getMediaStream(voiceOnly, std::move(onError));
        sip::MediaStreamPtr stream = co_await std::move(opening);
        if (!self) co_return;
        const SipFacadePtr& facade = calls.sipUAHelper();
        if (!facade || !data.hasInitiateCall.value_or(false)) co_return;
        const QString target = data.deviceToCall.value_or(QString());
        bool placed = false;
        try {
            placed = facade->call(target, sip::CallRequest{voiceOnly, stream, {}, callToTransfer});
        } catch (const std::exception& error) {
            Log::warning(logcat::call(),
                         QStringLiteral("startCall error : ") + QString::fromUtf8(error.what()));
        }
        if (!placed) {
            // No empty call view stays behind a call that never left.
            Q_EMIT self->message(
                lookupL10n(self->_services.shell.locale).anErrorOccurredWhenConnectingToPhoneServer());
            calls.clearOutgoingCallData();
            calls.checkFailedCallInMap();
            if (calls.calls().empty()) calls.setHasCallStarted(false);
        }
    } catch (const std::exception& error) {
        Log::warning(logcat::call(), QStringLiteral("startCall error : ") + QString::fromUtf8(error.what()));
    }
}

void HomeWelcomeViewState::answerCall(const std::shared_ptr<sip::SipCall>& call) {
    if (call)
        runDetached(_answerCall(QPointer<HomeWelcomeViewState>(this), call), QStringLiteral("answerCall"));
}

QCoro::Task<> HomeWelcomeViewState::_answerCall(QPointer<HomeWelcomeViewState> self,
                                                std::shared_ptr<sip::SipCall> call) {
    CallSession& calls = self->_services.calls;
    if (!co_await _waitForRegistration(self)) co_return;
    CallDataPtr stored = calls.getCallDataByCall(call);
    CallData data;
    if (stored) {
        data = *stored;
    } else {
        const QString name = call->remote_display_name();
        data.callingDevice = self->_accountLabel();
        if (!name.isEmpty()) {
            data.deviceToCall = name;
            data.remoteName = name;
        }
        data.voiceOnly = true;
        data.hasAccepted = true;
        data.uuid = call->id();
    }
    data.hasInitiateCall = false;
    if (stored) stored->hasInitiateCall = false;
    const bool voiceOnly = data.voiceOnly.value_or(false);
    // A media failure ends the answer here: the call keeps ringing.
    // No lambda in a co_await expression: GCC 12 destroys such a temporary's
    // captures twice.
    MediaErrorCallback onError = self->_mediaErrorCallback();
    auto opening = calls.getMediaStream(voiceOnly, std::move(onError));
    sip::MediaStreamPtr stream = co_await std::move(opening);
    // No stream: the error callback has told the user, and the call goes on ringing
    // (answered without one, the session would fetch the microphone again and end the
    // call when that fails too).
    if (!self || !stream) co_return;
    const SipFacadePtr& facade = calls.sipUAHelper();
    if (!facade) co_return;
    try {
        sip::CallOptions options = facade->buildCallOptions(voiceOnly);
        call->answer(options, stream);
    } catch (const std::exception& error) {
        Log::warning(logcat::call(),
                     QStringLiteral("Error while answering call : ") + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> HomeWelcomeViewState::callFromContact(QString number, QString name) {
    auto data = std::make_shared<CallData>();
    data->callingDevice = _accountLabel();
    data->deviceToCall = number;
    data->remoteName = name;
    data->voiceOnly = true;
    data->hasInitiateCall = true;
    data->hasAccepted = false;
    data->uuid = newUUID();
    co_await _services.calls.startOutgoingCall(std::move(data));
}

void HomeWelcomeViewState::onConcurrentCall(const std::shared_ptr<sip::SipCall>& call,
                                            const sip::CallState& state) {
    _concurrent->onConcurrentCall(call, state);
}

void HomeWelcomeViewState::cancelConcurrentCall(const QString& callId) {
    _concurrent->cancelConcurrentCall(callId);
}

} // namespace calvoro
