#pragma once

#include "platform/notifications/desktop_notifier.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <map>

namespace calvoro {

// The freedesktop notifier (org.freedesktop.Notifications) over QtDBus: GetCapabilities
// at setup, Notify with replaces_id for an identifier already shown, CloseNotification,
// and the server's ActionInvoked and NotificationClosed signals routed by the
// server's ids to the notices this notifier showed.
class FreedesktopNotifier final : public QObject, public DesktopNotifier {
    Q_OBJECT
public:
    // `bus` is the session bus by default; tests give a connection to a bus of their own.
    explicit FreedesktopNotifier(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                 QObject* parent = nullptr);
    ~FreedesktopNotifier() override;

    QCoro::Task<bool> setup(QString appName, QString desktopEntry) override;
    bool isAvailable() const override { return _available; }
    bool supportsActions() const override { return _capabilities.contains(QStringLiteral("actions")); }
    bool supportsMarkup() const { return _capabilities.contains(QStringLiteral("body-markup")); }
    const QStringList& capabilities() const { return _capabilities; }

    QCoro::Task<bool> show(DesktopNotice notice) override;
    void close(const QString& identifier) override;
    bool isShown(const QString& identifier) const override { return _shown.contains(identifier); }

    // The server's id of a shown notice; 0 when it is not shown.
    uint serverId(const QString& identifier) const;

    // The key of the body click among a notice's actions.
    static constexpr const char* kDefaultAction = "default";

private Q_SLOTS:
    void _onActionInvoked(uint id, const QString& key);
    void _onNotificationClosed(uint id, uint reason);

private:
    struct Shown {
        uint serverId = 0;
        DesktopNotice notice;
    };

    QDBusConnection _bus;
    QString _appName;
    QString _desktopEntry;
    bool _available = false;
    QStringList _capabilities;
    std::map<QString, Shown> _shown;   // by the application's identifier
    QHash<uint, QString> _identifiers; // server id -> identifier
};

// `< > &` as markup entities, so that a server which reads markup shows the text as written.
QString escapeNoticeMarkup(const QString& text);

} // namespace calvoro
