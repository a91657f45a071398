#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>

namespace calvoro::testing {

// The part of logind the screen-state service talks to, served on a bus the test
// gives (a private daemon playing the system bus): the manager with GetSessionByPID,
// GetSession and PrepareForSleep, and one session with LockedHint.
class FakeLogin1Manager final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    explicit FakeLogin1Manager(QObject* parent = nullptr) : QObject(parent) {}
    // GetSessionByPID answers with an error (a process outside any session).
    bool refuseByPid = false;
    QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/c1");
    int byPidCalls = 0;
    int autoCalls = 0;

public Q_SLOTS:
    QDBusObjectPath GetSessionByPID(uint pid);
    QDBusObjectPath GetSession(const QString& id);

Q_SIGNALS:
    void PrepareForSleep(bool start);
};

class FakeLogin1Session final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint READ lockedHint)
public:
    explicit FakeLogin1Session(QObject* parent = nullptr) : QObject(parent) {}
    bool lockedHint() const { return _locked; }

private:
    bool _locked = false;
    friend class FakeLogin1;
    void setLocked(bool locked) { _locked = locked; }
};

class FakeScreenSaver final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    explicit FakeScreenSaver(QObject* parent = nullptr) : QObject(parent) {}
Q_SIGNALS:
    void ActiveChanged(bool active);
};

// logind on `systemBus` and the screen saver on `sessionBus`, with the calls a test
// makes to play the machine.
class FakeLogin1 {
public:
    FakeLogin1(QDBusConnection systemBus, QDBusConnection sessionBus);
    // Registers the names and objects; false when a bus refuses.
    bool publish();
    void prepareForSleep(bool start) { Q_EMIT manager.PrepareForSleep(start); }
    // Sets LockedHint and sends PropertiesChanged as logind does.
    void setLockedHint(bool locked);
    void setScreenSaverActive(bool active) { Q_EMIT screenSaver.ActiveChanged(active); }

    FakeLogin1Manager manager;
    FakeLogin1Session session;
    FakeScreenSaver screenSaver;

private:
    QDBusConnection _system;
    QDBusConnection _session;
};

} // namespace calvoro::testing
