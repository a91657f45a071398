#pragma once

#include <coroutine>
#include <memory>

namespace calvoro {

// The outcome of a request to a player's back end, which the player's coroutine waits
// for and the back end's events settle later. The waiter is resumed from the event
// loop, never from inside the event or the call that settled it: the coroutine may
// release or drop the player.
struct PendingResult {
    bool done = false;
    int error = 0; // the back end's code, >= 0 on success
    std::coroutine_handle<> waiter;

    static std::shared_ptr<PendingResult> completed(int error);
    // Settles once (later calls do nothing) and resumes the waiter.
    void settle(int code);
};

// `co_await PendingWait{result}` gives the result's error code.
struct PendingWait {
    std::shared_ptr<PendingResult> result;
    bool await_ready() const noexcept { return result->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { result->waiter = handle; }
    int await_resume() const noexcept { return result->error; }
};

} // namespace calvoro
