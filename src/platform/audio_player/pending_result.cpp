/*
 * Settles a back end request's outcome once and hands its waiting coroutine to the application's
 * event loop.
 */
#include "platform/audio_player/pending_result.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace calvoro {

std::shared_ptr<PendingResult> PendingResult::completed(int error) {
    auto result = std::make_shared<PendingResult>();
    result->done = true;
    result->error = error;
    return result;
}

void PendingResult::settle(int code) {
    if (done) return;
    done = true;
    error = code;
    // Settled before anyone waits: await_ready() will see done, so the coroutine never suspends.
    if (!waiter) return;
    const std::coroutine_handle<> resumed = waiter;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [resumed] { resumed.resume(); }, Qt::QueuedConnection);
}

} // namespace calvoro
