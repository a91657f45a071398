#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace calvoro::testing {

// Runs a QCoro task that a test does not await and tells whether it has completed,
// with its value or the exception it ended with. With the fake clock a test advances
// time and then looks; with real services it waits until done().
template <class T = void> class TaskProbe {
public:
    explicit TaskProbe(QCoro::Task<T>&& task) : _state(std::make_shared<State>()) {
        run(std::move(task), _state);
    }
    bool done() const { return _state->done; }
    bool failed() const { return bool(_state->error); }
    const T& value() const { return *_state->value; }
    // Moves the value out (a unique_ptr the task gave).
    T take() { return std::move(*_state->value); }
    std::exception_ptr error() const { return _state->error; }

private:
    struct State {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
    };
    static QCoro::Task<> run(QCoro::Task<T> task, std::shared_ptr<State> state) {
        try {
            state->value.emplace(co_await std::move(task));
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
    }
    std::shared_ptr<State> _state;
};

template <> class TaskProbe<void> {
public:
    explicit TaskProbe(QCoro::Task<>&& task) : _state(std::make_shared<State>()) {
        run(std::move(task), _state);
    }
    bool done() const { return _state->done; }
    bool failed() const { return bool(_state->error); }
    std::exception_ptr error() const { return _state->error; }

private:
    struct State {
        bool done = false;
        std::exception_ptr error;
    };
    static QCoro::Task<> run(QCoro::Task<> task, std::shared_ptr<State> state) {
        try {
            co_await std::move(task);
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
    }
    std::shared_ptr<State> _state;
};

template <class T> TaskProbe<T> probe(QCoro::Task<T>&& task) {
    return TaskProbe<T>(std::move(task));
}

} // namespace calvoro::testing
