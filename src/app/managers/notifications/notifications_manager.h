#pragma once

#include "app/managers/notifications/call_notices.h"
#include "platform/notifications/desktop_notifier.h"

#include <QLocale>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace calvoro {

class L10n;
class UiBridge;

// A notification channel of the mobile platforms; kept so that the voice-message
// notice finds it set, unused on the desktop.
struct NotificationChannel {
    QString id;
    QString name;
};

// The desktop notices: the incoming-call notice with Accept and Deny, and the
// voice-message notice under "6000", over the desktop's notifier. Texts follow the
// shown navigator's language. A click on either body brings the window forward.
class NotificationsManager final : public QObject, public CallNotices {
    Q_OBJECT
public:
    static constexpr const char* kVoiceMailIdentifier = "6000";
    static constexpr const char* kCallCategory = "call.incoming";
    static constexpr const char* kDesktopEntry = "calvoro";
    static constexpr int kAcceptIndex = 0;

    // The platform's locale, whose language the set-up takes.
    using SystemLocale = std::function<QLocale()>;

    NotificationsManager(
        std::unique_ptr<DesktopNotifier> notifier, UiBridge& ui,
        SystemLocale systemLocale = [] { return QLocale::system(); });
    ~NotificationsManager() override;

    // Once per manager (the product has one): the texts of the system's language as
    // the application resolves it (French for an unsupported one), the voice-message
    // channel, and the notifier set up under the product's name. Later calls do nothing.
    QCoro::Task<> setupDesktopNotifications();
    bool isSetUp() const { return _setUp; }
    const std::optional<NotificationChannel>& newVoiceMailChannel() const { return _newVoiceMailChannel; }
    // The language the set-up resolved ("fr", "en" or "de"); empty before it.
    const QString& setupLanguage() const { return _setupLanguage; }

    QCoro::Task<> createCallDesktopNotification(QString callerName, QString callId,
                                                bool withActionButtons = true) override;
    QCoro::Task<> createNotification(QString title, QString body, std::function<void()> onClick) override;
    void removeCallNotification(const QString& callId) override;

    DesktopNotifier& notifier() { return *_notifier; }

private:
    // The texts of the navigator's language.
    const L10n& _texts() const;
    // False (with a diagnostic line) when no notice may be shown now.
    QCoro::Task<bool> _prepare();
    void _onCallAction(const QString& callId, int index);

    std::unique_ptr<DesktopNotifier> _notifier;
    UiBridge& _ui;
    SystemLocale _systemLocale;
    bool _setUp = false;
    QString _setupLanguage;
    std::optional<NotificationChannel> _newVoiceMailChannel;
};

} // namespace calvoro
