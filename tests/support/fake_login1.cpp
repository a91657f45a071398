/*
 * Answers session lookups over D-Bus and plays lock changes, with the manager and session on one
 * bus and the screen saver on the other. publish must succeed before clients can reach the
 * objects. The manager's sessionPath ties the parts together: lookups return it, the session is
 * registered there and setLockedHint signals from it, so set it before publish.
 */
#include "support/fake_login1.h"

#include <QDBusMessage>
#include <QVariantMap>

namespace calvoro::testing {

QDBusObjectPath FakeLogin1Manager::GetSessionByPID(uint pid) {
    Q_UNUSED(pid);
    ++byPidCalls;
    // Once an error reply is sent, Qt D-Bus ignores the slot's return value, so the empty path
    // never reaches the caller.
    if (refuseByPid) {
        sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"),
                       QStringLiteral("PID does not belong to any known session"));
        return {};
    }
    return QDBusObjectPath(sessionPath);
}

QDBusObjectPath FakeLogin1Manager::GetSession(const QString& id) {
    // Counts every call, including those refused for another id.
    ++autoCalls;
    if (id != QLatin1String("auto")) {
        sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSuchSession"),
                       QStringLiteral("No such session"));
        return {};
    }
    return QDBusObjectPath(sessionPath);
}

FakeLogin1::FakeLogin1(QDBusConnection systemBus, QDBusConnection sessionBus)
    : _system(std::move(systemBus)), _session(std::move(sessionBus)) {}

bool FakeLogin1::publish() {
    const auto exports = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                         QDBusConnection::ExportAllProperties;
    // The chain stops at the first refusal and leaves the earlier registrations in place.
    return _system.registerService(QStringLiteral("org.freedesktop.login1")) &&
           _system.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager, exports) &&
           _system.registerObject(manager.sessionPath, &session, exports) &&
           _session.registerService(QStringLiteral("org.freedesktop.ScreenSaver")) &&
           _session.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screenSaver, exports);
}

void FakeLogin1::setLockedHint(bool locked) {
    // The property changes before the signal goes out, so a client that reads LockedHint on the
    // signal gets the new value.
    session.setLocked(locked);
    QDBusMessage changed =
        QDBusMessage::createSignal(manager.sessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    changed << QStringLiteral("org.freedesktop.login1.Session")
            << QVariantMap{{QStringLiteral("LockedHint"), locked}} << QStringList();
    _system.send(changed);
}

} // namespace calvoro::testing
