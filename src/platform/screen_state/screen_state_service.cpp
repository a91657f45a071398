/*
 * Turns D-Bus signals about sleep, screen savers and the session lock into one stream of
 * stateChanged signals. start subscribes to what has a fixed path at once, while the lock needs a
 * chain of asynchronous calls: findSession asks logind for the session's path, and followSession
 * then subscribes there and reads the first LockedHint. The slots translate their signal into a
 * ScreenState and pass it to report, the one place that merges, logs and emits.
 */
#include "platform/screen_state/screen_state_service.h"

#include "base/log.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QElapsedTimer>

namespace calvoro {
namespace {

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// The timer starts on the first call, so readings begin near 0 and have meaning only as
// differences, which is how report uses them.
qint64 monotonicNow() {
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

QDBusConnection busOrNone(QDBusConnection::BusType type) {
    // QtDBus reads DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS (or the
    // defaults); a bus that is not there gives a connection that is not connected.
    return type == QDBusConnection::SystemBus ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
}

} // namespace

QString screenStateName(ScreenState state) {
    switch (state) {
    case ScreenState::awaked:
        return QStringLiteral("awaked");
    case ScreenState::sleep:
        return QStringLiteral("sleep");
    case ScreenState::locked:
        return QStringLiteral("locked");
    case ScreenState::unlocked:
        return QStringLiteral("unlocked");
    }
    return {};
}

ScreenStateService::ScreenStateService(QObject* parent)
    : ScreenStateService(busOrNone(QDBusConnection::SystemBus), busOrNone(QDBusConnection::SessionBus),
                         monotonicNow, parent) {}

ScreenStateService::ScreenStateService(QDBusConnection systemBus, QDBusConnection sessionBus, Clock clock,
                                       QObject* parent)
    : QObject(parent), _system(std::move(systemBus)), _session(std::move(sessionBus)),
      _clock(std::move(clock)) {}

void ScreenStateService::start() {
    // A repeated call would otherwise subscribe again and start a second session search. The two
    // buses are handled apart, so one works without the other.
    if (_started) return;
    _started = true;
    if (_system.isConnected()) {
        _system.connect(kLogin1, kLogin1Path, kManager, QStringLiteral("PrepareForSleep"), this,
                        SLOT(onPrepareForSleep(bool)));
        findSession();
    }
    if (_session.isConnected()) {
        // Either screen saver; the sender is left open, as the name may come later.
        _session.connect(QString(), QStringLiteral("/org/freedesktop/ScreenSaver"),
                         QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                         SLOT(onScreenSaverActiveChanged(bool)));
        _session.connect(QString(), QStringLiteral("/org/gnome/ScreenSaver"),
                         QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                         SLOT(onScreenSaverActiveChanged(bool)));
    }
}

void ScreenStateService::findSession() {
    QDBusMessage byPid =
        QDBusMessage::createMethodCall(kLogin1, kLogin1Path, kManager, QStringLiteral("GetSessionByPID"));
    // logind takes the process id as an unsigned 32-bit number, while applicationPid gives a
    // qint64; without the cast the argument would have the wrong D-Bus type.
    byPid << static_cast<uint>(QCoreApplication::applicationPid());
    auto* watcher = new QDBusPendingCallWatcher(_system.asyncCall(byPid), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        // The watcher is still emitting its signal here, so it is deleted later, from the event
        // loop. The service is its parent, so a call still pending when the service goes is
        // dropped with it.
        call->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *call;
        if (!reply.isError()) {
            followSession(reply.value().path());
            return;
        }
        // Not in a logind session of its own (a terminal inside another session, a
        // service): the seat's current one.
        QDBusMessage automatic =
            QDBusMessage::createMethodCall(kLogin1, kLogin1Path, kManager, QStringLiteral("GetSession"));
        automatic << QStringLiteral("auto");
        auto* second = new QDBusPendingCallWatcher(_system.asyncCall(automatic), this);
        connect(second, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call2) {
            call2->deleteLater();
            QDBusPendingReply<QDBusObjectPath> reply2 = *call2;
            if (reply2.isError()) {
                Log::debug(logcat::ui(), QStringLiteral("no logind session: ") + reply2.error().message());
                return;
            }
            followSession(reply2.value().path());
        });
    });
}

void ScreenStateService::followSession(const QString& path) {
    if (path.isEmpty()) return;
    _sessionPath = path;
    // Subscribed before the value is read, so a change between the two is not missed. If such a
    // change arrives before the reply, it has already filled _lockedHint, and the older answer is
    // then discarded.
    _system.connect(kLogin1, path, kProperties, QStringLiteral("PropertiesChanged"), this,
                    SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
    QDBusMessage get = QDBusMessage::createMethodCall(kLogin1, path, kProperties, QStringLiteral("Get"));
    get << kSession << QStringLiteral("LockedHint");
    auto* watcher = new QDBusPendingCallWatcher(_system.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        QDBusPendingReply<QDBusVariant> reply = *call;
        // The value at start is where changes count from; it is not itself reported.
        if (!reply.isError() && !_lockedHint) _lockedHint = reply.value().variant().toBool();
    });
}

void ScreenStateService::onPrepareForSleep(bool sleeping) {
    report(sleeping ? ScreenState::sleep : ScreenState::awaked);
}

// Gives the same states as onPrepareForSleep, so listeners cannot tell a dark display from a
// sleeping machine.
void ScreenStateService::onScreenSaverActiveChanged(bool active) {
    report(active ? ScreenState::sleep : ScreenState::awaked);
}

void ScreenStateService::onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                    const QStringList& invalidated) {
    Q_UNUSED(invalidated);
    // PropertiesChanged on this path covers the object's other interfaces too, and a message may
    // carry properties other than LockedHint; both are passed over.
    if (interface != kSession) return;
    const auto found = changed.constFind(QStringLiteral("LockedHint"));
    if (found == changed.constEnd()) return;
    const bool locked = found->toBool();
    // Drops repeats of the known value. While _lockedHint is still empty it equals neither true
    // nor false, so a first signal that comes before the initial read is reported.
    if (_lockedHint == locked) return;
    _lockedHint = locked;
    report(locked ? ScreenState::locked : ScreenState::unlocked);
}

// Swallows the second half of an awaked and unlocked pair, in either order. With awaked at 10000
// ms, unlocked at 11500 is dropped, since 1500 is under 2000, but at 12000 it is reported. Sleep
// and locked pass at once, and after one of them the next wake is reported however soon it comes.
void ScreenStateService::report(ScreenState state) {
    const qint64 now = _clock();
    const bool wakeLike = state == ScreenState::awaked || state == ScreenState::unlocked;
    if (wakeLike && _lastReported && *_lastReported != state &&
        (*_lastReported == ScreenState::awaked || *_lastReported == ScreenState::unlocked) &&
        now - _lastReportedAt < kMergeWindowMs) {
        // The pair of one return to the machine: already reported.
        return;
    }
    // A dropped state does not get here, so the window counts from the last report and is not
    // extended. Both fields are set before the signal, so a handler leading back here is compared
    // with this state.
    _lastReported = state;
    _lastReportedAt = now;
    Log::debug(logcat::ui(), QStringLiteral("screen state: ") + screenStateName(state));
    Q_EMIT stateChanged(state);
}

} // namespace calvoro
