/*
 * Builds desktop notices from translated texts and turns presses on them into actions on the call.
 * Both create methods first wait for _prepare, which needs a mounted navigator and a notification
 * server, then fill a DesktopNotice and hand it to the notifier. A call notice carries the call's
 * id as its identifier, so the button handler and the withdrawal need only that id. Methods that
 * use members after a wait hold a QPointer and stop if the manager was destroyed meanwhile.
 */
#include "app/managers/notifications/notifications_manager.h"

#include "app/controllers/call_controller/calls_controller.h"
#include "app/i18n/l10n.h"
#include "app/managers/services/window_visibility.h"
#include "app/models/call/call_session.h"
#include "app/service_registry.h"
#include "app/ui_bridge.h"
#include "base/guard.h"
#include "base/log.h"

#include <QPointer>

namespace calvoro {

namespace {

// Takes the callback by value: the coroutine keeps its own copy, since the notice's handler starts
// this without waiting for it.
QCoro::Task<> showWindowThen(std::function<void()> then) {
    co_await showWindowsAndFocus();
    if (then) then();
}

// Accept and Deny act only while the call rings; once it is answered, held or over,
// a late press must not answer it again or refuse it.
bool isRinging(const sip::SipCall& call) {
    const sip::CallStateEnum state = call.state().state;
    return state == sip::CallStateEnum::CALL_INITIATION || state == sip::CallStateEnum::PROGRESS;
}

void logClosed(const QString& identifier, NoticeCloseReason reason) {
    Log::debug(logcat::ui(), QStringLiteral("onClose %1 - %2").arg(identifier).arg(reasonCode(reason)));
}

} // namespace

NotificationsManager::NotificationsManager(std::unique_ptr<DesktopNotifier> notifier, UiBridge& ui,
                                           SystemLocale systemLocale)
    : _notifier(std::move(notifier)), _ui(ui), _systemLocale(std::move(systemLocale)) {}

NotificationsManager::~NotificationsManager() = default;

QCoro::Task<> NotificationsManager::setupDesktopNotifications() {
    if (_setUp) co_return;
    QPointer<NotificationsManager> self(this);
    // The resolution never picks a language without texts, so an unsupported system
    // language (Spanish) gives French instead of a failed load.
    const std::optional<QLocale> system =
        _systemLocale ? std::optional<QLocale>(_systemLocale()) : std::nullopt;
    const L10n& texts = lookupL10n(resolveL10nLocale(system));
    _newVoiceMailChannel = NotificationChannel{QStringLiteral("missing_call"), texts.voiceMessaging()};
    // The result is not looked at, so the set-up counts as done even without a server; _prepare
    // asks again for each notice. An exception here leaves _setUp false, and a later call can try
    // again.
    co_await _notifier->setup(texts.calvoro(), QString::fromLatin1(kDesktopEntry));
    if (!self) co_return;
    _setupLanguage = texts.languageCode();
    _setUp = true;
}

// Looked up at each use instead of being kept, so a change of the navigator's language shows in
// the next notice. The set-up goes by the system's language instead.
const L10n& NotificationsManager::_texts() const {
    return lookupL10n(resolveL10nLocale(_ui.navigatorLocale()));
}

QCoro::Task<bool> NotificationsManager::_prepare() {
    // Checked before _texts(), which reads the navigator's locale.
    if (!_ui.isNavigatorMounted()) {
        Log::debug(logcat::ui(), QStringLiteral("Notifications: no navigator, no notice"));
        co_return false;
    }
    QPointer<NotificationsManager> self(this);
    // Set up again each time: a notification server may have come or gone.
    const bool available = co_await _notifier->setup(_texts().calvoro(), QString::fromLatin1(kDesktopEntry));
    if (!self) co_return false;
    if (!available) Log::debug(logcat::ui(), QStringLiteral("Notifications: no notification server"));
    co_return available;
}

QCoro::Task<> NotificationsManager::createCallDesktopNotification(QString callerName, QString callId,
                                                                  bool withActionButtons) {
    QPointer<NotificationsManager> self(this);
    const bool ready = co_await _prepare();
    if (!self || !ready) co_return;
    // Fetched after the wait, so the notice uses the language shown now, not the one from before
    // _prepare.
    const L10n& texts = _texts();
    DesktopNotice notice;
    notice.identifier = callId;
    notice.title = texts.newIncomingCall();
    notice.body = texts.incomingCallFrom(callerName);
    // The order matters because only the index comes back: accept is 0, equal to kAcceptIndex, and
    // deny is 1. Without buttons the list stays empty.
    if (withActionButtons)
        notice.actions = {{QStringLiteral("accept"), texts.accept()}, {QStringLiteral("deny"), texts.deny()}};
    notice.urgency = NoticeUrgency::Critical;
    notice.category = QString::fromLatin1(kCallCategory);
    notice.persistent = true;
    notice.onClosed = [callId](NoticeCloseReason reason) { logClosed(callId, reason); };
    notice.onClicked = [] { showWindowsAndFocus(); };
    // Holds the id and not the call, which is looked up at the press; a notice that outlasts its
    // call therefore finds no call to act on.
    notice.onActionClicked = [this, callId](int index) { _onCallAction(callId, index); };
    co_await _notifier->show(std::move(notice));
}

QCoro::Task<> NotificationsManager::createNotification(QString title, QString body,
                                                       std::function<void()> onClick) {
    QPointer<NotificationsManager> self(this);
    const bool ready = co_await _prepare();
    if (!self || !ready) co_return;
    const QString identifier = QString::fromLatin1(kVoiceMailIdentifier);
    DesktopNotice notice;
    notice.identifier = identifier;
    notice.title = std::move(title);
    notice.body = std::move(body);
    notice.onClosed = [identifier](NoticeCloseReason reason) { logClosed(identifier, reason); };
    // onClick may be empty; showWindowThen then only brings the window forward.
    notice.onClicked = [onClick = std::move(onClick)] { showWindowThen(onClick); };
    // It has no buttons; should a server report one, the notice goes.
    notice.onActionClicked = [this, identifier](int) { _notifier->close(identifier); };
    co_await _notifier->show(std::move(notice));
}

void NotificationsManager::removeCallNotification(const QString& callId) {
    _notifier->close(callId);
}

void NotificationsManager::_onCallAction(const QString& callId, int index) {
    guard(logcat::ui(), "the call notice's action", [&] {
        CallSession* session = ServiceRegistry::instance().find<CallSession>();
        // Null without a session as well as for an unknown id. Accept then does nothing, while
        // Deny still closes the notice.
        const SipCallPtr call = session ? session->getCallByNotifId(callId) : nullptr;
        if (index == kAcceptIndex) {
            // The notice stays: the call layer withdraws it once the call is confirmed.
            if (!call || !isRinging(*call)) return;
            session->answerCall(call);
            showWindowsAndFocus();
            return;
        }
        // Any index but 0 lands here and counts as a refusal. With a call already answered this
        // step is skipped, so a late Deny closes the notice and leaves the conversation running.
        if (call && isRinging(*call)) {
            // The exchange hears of the refusal; its answer is not waited for.
            if (call->id()) cancelCall(*call->id());
            session->hangupCall(call);
        }
        _notifier->close(callId);
    });
}

} // namespace calvoro
