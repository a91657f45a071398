#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace calvoro {

// SIGTERM, SIGINT and SIGHUP (a desktop logout, Ctrl+C, a closed terminal) turned into
// a call on the event loop: the handler only writes a byte that a socket notifier
// reads back, as nothing else is safe inside a signal handler. One instance at a
// time; its end restores the signals' default handling.
class ExitSignals final : public QObject {
    Q_OBJECT
public:
    explicit ExitSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~ExitSignals() override;

    // Whether the handlers are in place (false when the pipe could not be made).
    bool installed() const { return _notifier != nullptr; }

private:
    void _read();

    std::function<void(int)> _onSignal;
    QSocketNotifier* _notifier = nullptr;
};

} // namespace calvoro
