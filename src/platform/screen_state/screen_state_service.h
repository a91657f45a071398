#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace calvoro {

enum class ScreenState { awaked, sleep, locked, unlocked };

QString screenStateName(ScreenState state);

// Reports the machine waking and going to sleep, and the session locking and
// unlocking, as the application's shell needs them to restart the SIP service:
// - logind's PrepareForSleep(b) on the system bus: true is sleep, false is awaked;
// - the session's LockedHint (the session of this process, else logind's "auto"):
//   true is locked, false is unlocked;
// - ActiveChanged(b) of org.freedesktop.ScreenSaver or org.gnome.ScreenSaver on the
//   session bus, for the display going off (sleep) and on (awaked).
// An awaked and an unlocked less than 2 s apart are reported once: waking a locked
// machine brings both, and each would restart the SIP service.
// A missing bus or service gives no event and no error. Every call is asynchronous.
class ScreenStateService final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMergeWindowMs = 2000;
    using Clock = std::function<qint64()>;

    // The buses from the standard address variables.
    explicit ScreenStateService(QObject* parent = nullptr);
    // Given buses (tests: private daemons) and a monotonic clock in milliseconds.
    ScreenStateService(QDBusConnection systemBus, QDBusConnection sessionBus, Clock clock,
                       QObject* parent = nullptr);

    // Subscribes; call once.
    void start();

    // The session whose LockedHint is followed, once found.
    const QString& sessionPath() const { return _sessionPath; }

Q_SIGNALS:
    void stateChanged(calvoro::ScreenState state);

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);
    void onScreenSaverActiveChanged(bool active);
    void onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                    const QStringList& invalidated);

private:
    void findSession();
    void followSession(const QString& path);
    void report(ScreenState state);

    QDBusConnection _system;
    QDBusConnection _session;
    Clock _clock;
    QString _sessionPath;
    std::optional<bool> _lockedHint;
    std::optional<ScreenState> _lastReported;
    qint64 _lastReportedAt = 0;
    bool _started = false;
};

} // namespace calvoro
