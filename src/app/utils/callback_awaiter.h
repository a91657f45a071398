#pragma once

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

// Awaits an operation of a callback interface (the WebRTC layer, the sound server):
// the awaiter starts it with a callback that resumes the coroutine with the
// callback's arguments, as a tuple. Build the awaiter as a variable and await that
// (GCC 12 destroys the captures of a lambda written inside a co_await twice):
//
//     CallbackAwaiter<const std::optional<sip::MediaError>&> routed(
//         [&](auto resolve) { userMedia.selectAudioOutput(id, resolve); });
//     auto [error] = co_await routed;
//
// An answer inside the start goes on at once; a second answer is ignored. An
// operation that never answers leaves the coroutine waiting: interfaces that promise
// no answer after they are gone must be awaited with that in mind (re-check the
// owner after the await).
namespace calvoro {

template <class... Args> class CallbackAwaiter {
public:
    using Result = std::tuple<std::decay_t<Args>...>;
    using Resolve = std::function<void(Args...)>;

    explicit CallbackAwaiter(std::function<void(Resolve)> start)
        : _start(std::move(start)), _state(std::make_shared<State>()) {}

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> waiting) {
        // The state is shared: the coroutine may await a copy of this object, and the
        // callback may outlive it.
        std::shared_ptr<State> state = _state;
        state->waiting = waiting;
        _start([state](Args... args) {
            if (state->result) return;
            state->result.emplace(std::forward<Args>(args)...);
            if (state->suspended) std::exchange(state->waiting, {}).resume();
        });
        if (state->result) return false;
        state->suspended = true;
        return true;
    }
    Result await_resume() { return std::move(*_state->result); }

private:
    struct State {
        std::optional<Result> result;
        std::coroutine_handle<> waiting;
        bool suspended = false;
    };
    std::function<void(Resolve)> _start;
    std::shared_ptr<State> _state;
};

} // namespace calvoro
