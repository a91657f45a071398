/*
 * Carries signals from the handler to the event loop over a socket pair kept in a global, since a
 * signal handler gets no object. The handler writes the signal's number as one byte; the notifier
 * wakes _read(), which passes it to the callback.
 */
#include "runner/exit_signals.h"

#include "base/log.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace calvoro {
namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};
// The two ends of the socket pair: the handler writes to [0], the loop reads [1].
int gPipe[2] = {-1, -1};

extern "C" void onExitSignal(int signal) {
    // The interrupted code may be about to read errno, which write() can change.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(gPipe[0], &byte, 1);
    errno = saved;
}

} // namespace

ExitSignals::ExitSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), _onSignal(std::move(onSignal)) {
    // An open pair means another instance is active; this one then stays without a notifier.
    if (gPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gPipe) != 0) {
        Log::warning(logcat::ui(), QStringLiteral("the exit signals are left to their default"));
        return;
    }
    ::fcntl(gPipe[0], F_SETFL, ::fcntl(gPipe[0], F_GETFL) | O_NONBLOCK);
    _notifier = new QSocketNotifier(gPipe[1], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &ExitSignals::_read);
    struct sigaction action = {};
    action.sa_handler = onExitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

ExitSignals::~ExitSignals() {
    // Without a notifier the pair is not this instance's to close.
    if (!_notifier) return;
    // Defaults come back before the sockets close, so the handler never writes to a closed
    // descriptor.
    for (int signal : kSignals)
        ::signal(signal, SIG_DFL);
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

void ExitSignals::_read() {
    unsigned char byte = 0;
    if (::read(gPipe[1], &byte, 1) != 1) return;
    Log::info(logcat::ui(), QStringLiteral("signal %1: exiting").arg(int(byte)));
    if (_onSignal) _onSignal(byte);
}

} // namespace calvoro
