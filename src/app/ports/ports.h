#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

// Named ports through which the services post events to screens that may or may not
// be shown. A screen opens a ReceivePort when it starts, publishes its SendPort under
// a name (and keeps it in a static of its own), and closes the port when it ends.
// Messages are delivered on the event loop after the sender's current step, in
// posting order; a closed port drops whatever reaches it.
namespace calvoro {

using PortMessage = QVariantMap;

namespace ports {
inline const QString kMainUi = QStringLiteral("main_ui");
inline const QString kPhoneTabEvents = QStringLiteral("phone_tab_events");
inline const QString kCallHistoryEvents = QStringLiteral("call_history_events");
inline const QString kVoicemailEvents = QStringLiteral("voicemail_events");
} // namespace ports

struct PortState;

// The send side of a port: cheap to copy; sending to a closed port does nothing.
class SendPort {
public:
    void send(const PortMessage& message) const;
    bool isOpen() const;
    bool operator==(const SendPort& other) const { return _state == other._state; }

private:
    friend class ReceivePort;
    explicit SendPort(std::shared_ptr<PortState> state) : _state(std::move(state)) {}
    std::shared_ptr<PortState> _state;
};

// The receive side, owned by its screen. Destroying it closes it.
class ReceivePort {
public:
    using Handler = std::function<void(const PortMessage&)>;

    ReceivePort();
    ~ReceivePort();
    ReceivePort(const ReceivePort&) = delete;
    ReceivePort& operator=(const ReceivePort&) = delete;

    SendPort sendPort() const { return SendPort(_state); }
    // Each message delivered from now on goes to `handler` (in a guard of its own).
    void listen(Handler handler);
    // Messages not yet delivered and later ones are dropped.
    void close();

private:
    std::shared_ptr<PortState> _state;
};

// The process-wide registry of port names.
class PortRegistry {
public:
    // False (and nothing changes) when the name is taken.
    static bool registerPortWithName(const SendPort& port, const QString& name);
    static bool removePortNameMapping(const QString& name);
    static std::optional<SendPort> lookupPortByName(const QString& name);
    // Forgets every name (tests).
    static void clear();
};

// Posts to the port registered under `name`, else drops the message (no screen listens).
// Whether it was posted.
bool postToPort(const QString& name, const PortMessage& message);

} // namespace calvoro
