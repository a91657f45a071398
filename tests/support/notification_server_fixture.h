#pragma once

#include "support/service_process.h"

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>

namespace calvoro::testing {

// A notification server on a given bus: python-dbusmock's notification_daemon
// template (`python3 -m dbusmock --template notification_daemon`) with the
// capabilities a test names. The test reads the server's call log through dbusmock's
// own interface and emits the server's signals through it. Stopped by its pid.
class NotificationServerFixture {
public:
    // One Notify as the server received it.
    struct NotifyCall {
        QString appName;
        uint replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };

    NotificationServerFixture() = default;
    ~NotificationServerFixture();
    NotificationServerFixture(const NotificationServerFixture&) = delete;
    NotificationServerFixture& operator=(const NotificationServerFixture&) = delete;

    // Serves org.freedesktop.Notifications on `busAddress` with `capabilities`
    // ("body actions body-markup"...); ready once the name has its owner.
    bool start(const QString& busAddress, const QStringList& capabilities);
    bool stop();
    bool isRunning() const { return _process.isRunning(); }
    const QString& error() const { return _error; }
    QString logTail(int lines = 40) const { return _process.logTail(lines); }

    QList<NotifyCall> notifyCalls();
    // The ids given to CloseNotification, in order.
    QList<uint> closeCalls();
    void clearCalls();
    // The server's signals, as when the user presses a button or closes a notice.
    bool emitActionInvoked(uint id, const QString& key);
    bool emitNotificationClosed(uint id, uint reason);

private:
    QList<QVariantList> methodCalls(const QString& method);
    bool emitSignal(const QString& name, const QString& signature, const QVariantList& arguments);

    std::unique_ptr<QTemporaryDir> _dir;
    ServiceProcess _process;
    QString _connectionName;
    QString _error;
};

} // namespace calvoro::testing
