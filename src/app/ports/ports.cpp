/*
 * Carries messages from senders to a screen's handler through a state that both ends share. send()
 * queues a call on the state's context object, and the queued call looks the handler up again when
 * the event loop runs it. Names map to SendPort copies in one process-wide table, which postToPort
 * searches at the time of each post.
 */
#include "app/ports/ports.h"

#include "base/guard.h"
#include "base/log.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QPointer>

namespace calvoro {

// SendPort copies, the registry's included, own this state too, so it can outlive its ReceivePort.
// That is why closing is recorded in `open` and not left to destruction.
struct PortState {
    bool open = true;
    ReceivePort::Handler handler;
    // Deliveries are queued to this object: one queue, so they keep their order, and
    // those pending when the port goes are dropped with it.
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
};

void SendPort::send(const PortMessage& message) const {
    if (!_state || !_state->open) return;
    // Weak, so a queued message does not keep alive the state that owns its queue.
    std::weak_ptr<PortState> weak = _state;
    QMetaObject::invokeMethod(
        _state->context.get(),
        [weak, message] {
            const std::shared_ptr<PortState> state = weak.lock();
            // Checked again because the port may have closed since the send. A message sent before
            // listen() still arrives if a handler is set by the time this runs; otherwise it is
            // dropped.
            if (!state || !state->open || !state->handler) return;
            // A copy: the handler may close the port or listen anew.
            const ReceivePort::Handler handler = state->handler;
            guard(logcat::ui(), "a port's handler", [&] { handler(message); });
        },
        Qt::QueuedConnection);
}

bool SendPort::isOpen() const {
    return _state && _state->open;
}

ReceivePort::ReceivePort() : _state(std::make_shared<PortState>()) {}

ReceivePort::~ReceivePort() {
    close();
}

void ReceivePort::listen(Handler handler) {
    _state->handler = std::move(handler);
}

// Closing is final: nothing sets `open` back, so a later listen() receives nothing. Dropping the
// handler also releases what it captured. The registered name stays until removePortNameMapping.
void ReceivePort::close() {
    _state->open = false;
    _state->handler = {};
}

namespace {
QHash<QString, SendPort>& names() {
    static QHash<QString, SendPort> table;
    return table;
}
} // namespace

bool PortRegistry::registerPortWithName(const SendPort& port, const QString& name) {
    // QHash::insert would replace the present entry, so a taken name is refused first.
    if (names().contains(name)) return false;
    names().insert(name, port);
    return true;
}

bool PortRegistry::removePortNameMapping(const QString& name) {
    return names().remove(name) > 0;
}

std::optional<SendPort> PortRegistry::lookupPortByName(const QString& name) {
    const auto it = names().constFind(name);
    if (it == names().constEnd()) return std::nullopt;
    return *it;
}

void PortRegistry::clear() {
    names().clear();
}

// True means that the name was found and the message passed on; the handler runs later, if at all.
bool postToPort(const QString& name, const PortMessage& message) {
    const std::optional<SendPort> port = PortRegistry::lookupPortByName(name);
    if (port) port->send(message);
    return port.has_value();
}

} // namespace calvoro
