/*
 * Shows the application's notices through the desktop's notification server over D-Bus and hands
 * the server's clicks and closings back to the callbacks stored with each notice. A successful
 * setup must come before show, which otherwise sends nothing. show suspends until the server
 * answers with an id, then files the notice in two maps: identifier to notice, and server id to
 * identifier. Signals carry just the server id and are routed through both maps, so code that
 * forgets a notice must drop both entries.
 */
#include "platform/notifications/freedesktop_notifier.h"

#include "base/guard.h"
#include "base/log.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QPointer>
#include <QVariantMap>

namespace calvoro {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// A server that does not answer within this is taken as absent; the bus itself
// answers at once for a name nobody owns.
constexpr int kCallTimeoutMs = 5000;

// The return type matters: the urgency hint travels as a D-Bus byte, and QtDBus takes the wire
// type from the type held in the QVariant. A value outside the enum counts as normal.
uchar urgencyByte(NoticeUrgency urgency) {
    switch (urgency) {
    case NoticeUrgency::Low:
        return 0;
    case NoticeUrgency::Normal:
        return 1;
    case NoticeUrgency::Critical:
        return 2;
    }
    return 1;
}

// Maps by case instead of casting, so a number the enum lacks, say 9, becomes Undefined, for which
// reasonCode gives 4.
NoticeCloseReason closeReason(uint reason) {
    switch (reason) {
    case 1:
        return NoticeCloseReason::Expired;
    case 2:
        return NoticeCloseReason::Dismissed;
    case 3:
        return NoticeCloseReason::Closed;
    default:
        return NoticeCloseReason::Undefined;
    }
}

QDBusMessage methodCall(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

} // namespace

// Works in one pass, so the ampersands of entities added here are not escaped again, while one
// already in the text is.
QString escapeNoticeMarkup(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            escaped += QLatin1String("&amp;");
        else if (c == u'<')
            escaped += QLatin1String("&lt;");
        else if (c == u'>')
            escaped += QLatin1String("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

FreedesktopNotifier::FreedesktopNotifier(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), _bus(bus) {
    // Subscribed by the service's name: QtDBus follows its owner, so a server that
    // starts after us is heard, and nobody else's signals are.
    _bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(_onActionInvoked(uint, QString)));
    _bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(_onNotificationClosed(uint, uint)));
}

FreedesktopNotifier::~FreedesktopNotifier() {
    _bus.disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(_onActionInvoked(uint, QString)));
    _bus.disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(_onNotificationClosed(uint, uint)));
}

QCoro::Task<bool> FreedesktopNotifier::setup(QString appName, QString desktopEntry) {
    QPointer<FreedesktopNotifier> self(this);
    _appName = std::move(appName);
    _desktopEntry = std::move(desktopEntry);
    if (!_bus.isConnected()) {
        Log::debug(logcat::ui(), QStringLiteral("Notifications: no session bus"));
        _available = false;
        _capabilities.clear();
        co_return false;
    }
    const QDBusPendingCall pending =
        _bus.asyncCall(methodCall(QStringLiteral("GetCapabilities")), kCallTimeoutMs);
    const QDBusMessage reply = co_await pending;
    // The notifier may have been destroyed while the call was pending; no member may be touched
    // before this check.
    if (!self) co_return false;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        Log::debug(logcat::ui(), QStringLiteral("Notifications: no server: ") + reply.errorName());
        _available = false;
        _capabilities.clear();
        co_return false;
    }
    _available = true;
    _capabilities = reply.arguments().constFirst().toStringList();
    Log::debug(logcat::ui(),
               QStringLiteral("Notifications: server capabilities ") + _capabilities.join(u','));
    co_return true;
}

// The 0 for an identifier that is not shown doubles as Notify's replaces_id, where 0 asks for a
// new notice.
uint FreedesktopNotifier::serverId(const QString& identifier) const {
    const auto found = _shown.find(identifier);
    return found == _shown.end() ? 0 : found->second.serverId;
}

// The notice is taken by value so that it lives in the coroutine's frame across the wait. A failed
// call leaves both maps as they were.
QCoro::Task<bool> FreedesktopNotifier::show(DesktopNotice notice) {
    QPointer<FreedesktopNotifier> self(this);
    if (!_available) co_return false;

    QStringList actions;
    // Notify takes a flat list of key and label in turn, so a body click and two buttons make six
    // strings.
    if (supportsActions()) {
        if (notice.onClicked) actions << QString::fromLatin1(kDefaultAction) << notice.title;
        for (const NoticeAction& action : notice.actions)
            actions << action.key << action.text;
    } else {
        notice.actions.clear();
    }
    QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue(urgencyByte(notice.urgency))}};
    if (!notice.category.isEmpty()) hints.insert(QStringLiteral("category"), notice.category);
    if (!_desktopEntry.isEmpty()) hints.insert(QStringLiteral("desktop-entry"), _desktopEntry);

    const uint replaces = serverId(notice.identifier);
    QDBusMessage call = methodCall(QStringLiteral("Notify"));
    // Order and types must match Notify's signature, hence the explicit int at the end: 0 means no
    // expiry, -1 leaves the time to the server. The empty string is the icon.
    call << _appName << replaces << QString() << notice.title
         << (supportsMarkup() ? escapeNoticeMarkup(notice.body) : notice.body) << actions << hints
         << int(notice.persistent ? 0 : -1);
    const QDBusPendingCall pending = _bus.asyncCall(call, kCallTimeoutMs);
    const QDBusMessage reply = co_await pending;
    if (!self) co_return false;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        Log::debug(logcat::ui(), QStringLiteral("Notifications: Notify failed: ") + reply.errorName());
        co_return false;
    }
    const uint id = reply.arguments().constFirst().toUInt();

    // A notice shown meanwhile under the same identifier (two shows racing, or a
    // server that ignored replaces_id) is withdrawn, so one identifier has one notice.
    const uint previous = serverId(notice.identifier);
    // Two racing shows may both send 0 and get, say, 7 and 8. When 8 is answered, previous is 7;
    // its route is removed first, so the later NotificationClosed for 7 cannot take away the entry
    // of 8.
    if (previous != 0 && previous != id) {
        _identifiers.remove(previous);
        QDBusMessage closing = methodCall(QStringLiteral("CloseNotification"));
        closing << previous;
        _bus.asyncCall(closing, kCallTimeoutMs);
    }
    const QString identifier = notice.identifier;
    // Copied before the notice is moved into the map. It runs last, when isShown is already true,
    // and may itself close the notice.
    std::function<void()> onShown = notice.onShown;
    _identifiers.insert(id, identifier);
    _shown[identifier] = Shown{id, std::move(notice)};
    if (onShown) guard(logcat::ui(), "a notice's show", onShown);
    co_return true;
}

void FreedesktopNotifier::close(const QString& identifier) {
    const auto found = _shown.find(identifier);
    if (found == _shown.end()) return;
    const uint id = found->second.serverId;
    // Both entries go before the request is sent, so the NotificationClosed it causes matches
    // nothing and onClosed is not called.
    _identifiers.remove(id);
    _shown.erase(found);
    QDBusMessage call = methodCall(QStringLiteral("CloseNotification"));
    call << id;
    _bus.asyncCall(call, kCallTimeoutMs);
}

void FreedesktopNotifier::_onActionInvoked(uint id, const QString& key) {
    const auto identifier = _identifiers.constFind(id);
    if (identifier == _identifiers.constEnd()) return; // another application's notice
    const auto found = _shown.find(*identifier);
    if (found == _shown.end()) return;
    // Copies: a callback may close or replace the notice.
    const DesktopNotice& notice = found->second.notice;
    // The body click's key is settled before the buttons, even without an onClicked, so a button
    // must not use the key "default".
    if (key == QLatin1String(kDefaultAction)) {
        if (std::function<void()> clicked = notice.onClicked)
            guard(logcat::ui(), "a notice's click", clicked);
        return;
    }
    // The index leaves out the body click's pair: with button keys "accept" and "reject", "reject"
    // gives 1. Among equal keys the first wins.
    for (int i = 0; i < notice.actions.size(); ++i) {
        if (notice.actions[i].key != key) continue;
        if (std::function<void(int)> action = notice.onActionClicked)
            guard(logcat::ui(), "a notice's action", [&] { action(i); });
        return;
    }
}

void FreedesktopNotifier::_onNotificationClosed(uint id, uint reason) {
    const auto identifier = _identifiers.constFind(id);
    if (identifier == _identifiers.constEnd()) return;
    const auto found = _shown.find(*identifier);
    _identifiers.erase(identifier);
    if (found == _shown.end()) return;
    // The callback is moved out and both entries are gone before it runs, so it may show a new
    // notice under the same identifier.
    std::function<void(NoticeCloseReason)> closed = std::move(found->second.notice.onClosed);
    _shown.erase(found);
    if (closed) guard(logcat::ui(), "a notice's close", [&] { closed(closeReason(reason)); });
}

} // namespace calvoro
