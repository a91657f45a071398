#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

// A value that the first of several sources delivers (an answer, a timer, an error),
// awaited once: co_await completion.wait(). Later deliveries are dropped, so a
// timeout and a late answer cannot both resume the waiter. Copies share one state;
// the awaiter keeps it alive, so a source may deliver after the waiter is gone.
namespace calvoro {

template <class T> class Completion {
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiting;
    };

public:
    Completion() : _state(std::make_shared<State>()) {}

    // Delivers `value` when nothing has been delivered yet; true when it was the first.
    // Resumes the waiter at once.
    bool complete(T value) const {
        if (_state->value) return false;
        _state->value = std::move(value);
        if (std::coroutine_handle<> waiting = std::exchange(_state->waiting, {})) waiting.resume();
        return true;
    }
    bool done() const { return _state->value.has_value(); }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : _state(std::move(state)) {}
        bool await_ready() const noexcept { return _state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> waiting) noexcept { _state->waiting = waiting; }
        T await_resume() { return std::move(*_state->value); }

    private:
        std::shared_ptr<State> _state;
    };
    Awaiter wait() const { return Awaiter(_state); }

private:
    std::shared_ptr<State> _state;
};

} // namespace calvoro
