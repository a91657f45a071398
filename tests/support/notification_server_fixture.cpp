/*
 * Starts a mock notification daemon on the given bus and turns its call log into typed values.
 * start() opens a D-Bus connection under a name of its own, launches the process and polls the bus
 * until the service name has an owner. The later methods look that connection up again by its
 * name, so they need a start() that succeeded. Log reading goes through methodCalls(), from which
 * notifyCalls() and closeCalls() pick their fields, and signals go out through emitSignal().
 */
#include "support/notification_server_fixture.h"

#include "support/wait_until.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace calvoro::testing {

namespace {

// kService and kInterface hold the same text in different roles: the first addresses the daemon on
// the bus, the second is the interface its signals are emitted on. kMockInterface takes the
// control calls that steer the mock.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kMockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

// A value out of dbusmock's "av": plain types come unwrapped, containers as a
// QDBusArgument still to be read.
QStringList toStringList(const QVariant& value) {
    // The wrapped form has to be tested first, since toStringList() cannot read a QDBusArgument
    // and would give an empty list.
    if (value.canConvert<QDBusArgument>()) return qdbus_cast<QStringList>(value.value<QDBusArgument>());
    return value.toStringList();
}

QVariantMap toVariantMap(const QVariant& value) {
    if (value.canConvert<QDBusArgument>()) return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

// Takes off one QDBusVariant layer and passes other values through unchanged, so callers can apply
// it to each element without checking.
QVariant unwrap(const QVariant& value) {
    if (value.canConvert<QDBusVariant>()) return value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

NotificationServerFixture::~NotificationServerFixture() {
    // Runs while the members still exist, so the process is stopped before its working folder is
    // removed.
    stop();
}

bool NotificationServerFixture::start(const QString& busAddress, const QStringList& capabilities) {
    _error.clear();
    // A running server counts as success and keeps the capabilities it was started with; stop it
    // first to change them.
    if (isRunning()) return true;
    _dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/calvoro-notifyd-XXXXXX"));
    if (!_dir->isValid()) {
        _error = QStringLiteral("no temporary folder");
        return false;
    }
    // Qt keeps connections in a table for the whole process and hands back the existing one when a
    // name is reused, whatever the address. The UUID keeps two fixtures from sharing a connection.
    _connectionName =
        QStringLiteral("notification-server-fixture-") + QUuid::createUuid().toString(QUuid::Id128);
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress, _connectionName);
    if (!bus.isConnected()) {
        _error = QStringLiteral("cannot reach the bus: ") + bus.lastError().message();
        return false;
    }
    // The template takes its parameters as one JSON text, with the capabilities joined by blanks:
    // the list "body", "actions" becomes {"capabilities":"body actions"}.
    const QString parameters = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("capabilities"), capabilities.join(u' ')}})
            .toJson(QJsonDocument::Compact));
    // Debian's interpreter: a python of the user's own may lack the module.
    const QStringList arguments{QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + busAddress,
                                QStringLiteral("/usr/bin/python3"),
                                QStringLiteral("-m"),
                                QStringLiteral("dbusmock"),
                                QStringLiteral("--session"),
                                QStringLiteral("--template"),
                                QStringLiteral("notification_daemon"),
                                QStringLiteral("-p"),
                                parameters};
    // env sets the bus address and then becomes the interpreter under the same pid, so stopping
    // this process stops the mock itself.
    if (!_process.start(QStringLiteral("env"), arguments, _dir->path(),
                        QDir(_dir->path()).filePath(QStringLiteral("dbusmock.log")))) {
        _error = QStringLiteral("dbusmock did not start: ") + _process.errorString();
        return false;
    }
    // The wait also ends when the process has died, so a failed launch does not cost the full 15
    // seconds. That is why the process is checked once more below.
    const bool ready = waitUntil(
        [&] { return !_process.isRunning() || bus.interface()->isServiceRegistered(kService).value(); },
        15000);
    if (!ready || !_process.isRunning()) {
        _error = QStringLiteral("dbusmock did not take the name:\n") + _process.logTail(20);
        _process.stop();
        return false;
    }
    return true;
}

// The result speaks for the process alone. Clearing the name makes a second call, such as the
// destructor's, skip the disconnect.
bool NotificationServerFixture::stop() {
    const bool stopped = _process.stop();
    if (!_connectionName.isEmpty()) {
        QDBusConnection::disconnectFromBus(_connectionName);
        _connectionName.clear();
    }
    return stopped;
}

// Fetches the mock's log of one method, oldest call first as the mock lists them. An empty list
// can mean no calls or a failed request; a failure leaves its message in _error.
QList<QVariantList> NotificationServerFixture::methodCalls(const QString& method) {
    QList<QVariantList> calls;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kMockInterface, QStringLiteral("GetMethodCalls"));
    call << method;
    const QDBusMessage reply = QDBusConnection(_connectionName).call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        _error = QStringLiteral("GetMethodCalls failed: ") + reply.errorMessage();
        return calls;
    }
    // a(tav): the time of each call and its arguments.
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    // The argument is a read cursor: each begin call needs its matching end call, or the next read
    // starts at the wrong place. Two Notify calls give two rounds of this loop.
    list.beginArray();
    while (!list.atEnd()) {
        qulonglong time = 0;
        QVariantList arguments;
        list.beginStructure();
        // The time is not used, but it has to be read to reach the arguments behind it.
        list >> time >> arguments;
        list.endStructure();
        for (QVariant& argument : arguments)
            argument = unwrap(argument);
        calls.append(arguments);
    }
    list.endArray();
    return calls;
}

QList<NotificationServerFixture::NotifyCall> NotificationServerFixture::notifyCalls() {
    QList<NotifyCall> notifies;
    for (const QVariantList& arguments : methodCalls(QStringLiteral("Notify"))) {
        // A Notify has eight arguments; skipping entries of another size keeps the indexes 0 to 7
        // below in range.
        if (arguments.size() != 8) continue;
        NotifyCall notify;
        notify.appName = arguments[0].toString();
        notify.replacesId = arguments[1].toUInt();
        notify.icon = arguments[2].toString();
        notify.summary = arguments[3].toString();
        notify.body = arguments[4].toString();
        notify.actions = toStringList(arguments[5]);
        notify.hints = toVariantMap(arguments[6]);
        for (QVariant& hint : notify.hints)
            hint = unwrap(hint);
        notify.timeout = arguments[7].toInt();
        notifies.append(notify);
    }
    return notifies;
}

QList<uint> NotificationServerFixture::closeCalls() {
    QList<uint> ids;
    for (const QVariantList& arguments : methodCalls(QStringLiteral("CloseNotification"))) {
        // constFirst() needs a list that is not empty.
        if (!arguments.isEmpty()) ids.append(arguments.constFirst().toUInt());
    }
    return ids;
}

// Waits for the mock's answer but does not look at it, so a failure here does not show in _error.
void NotificationServerFixture::clearCalls() {
    QDBusConnection(_connectionName)
        .call(QDBusMessage::createMethodCall(kService, kPath, kMockInterface, QStringLiteral("ClearCalls")));
}

bool NotificationServerFixture::emitSignal(const QString& name, const QString& signature,
                                           const QVariantList& arguments) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kMockInterface, QStringLiteral("EmitSignal"));
    // The arguments travel as one array of variants, and the signature tells the mock which D-Bus
    // types to give them in the signal.
    call << kInterface << name << signature << QVariant::fromValue(arguments);
    const QDBusMessage reply = QDBusConnection(_connectionName).call(call);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        _error = QStringLiteral("EmitSignal failed: ") + reply.errorMessage();
        return false;
    }
    // The mock has answered the request; this does not say that a listener has handled the signal
    // yet.
    return true;
}

bool NotificationServerFixture::emitActionInvoked(uint id, const QString& key) {
    // "us" stands for an unsigned integer and a string, in the order of the list: id 7 with key
    // "default" goes out as (7, "default"). fromValue() keeps the id an unsigned integer.
    return emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {QVariant::fromValue(id), key});
}

bool NotificationServerFixture::emitNotificationClosed(uint id, uint reason) {
    return emitSignal(QStringLiteral("NotificationClosed"), QStringLiteral("uu"),
                      {QVariant::fromValue(id), QVariant::fromValue(reason)});
}

} // namespace calvoro::testing
