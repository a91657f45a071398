#pragma once

#include "base/log.h"

#include <QLoggingCategory>
#include <QString>

#include <exception>
#include <type_traits>
#include <utility>

namespace calvoro {

// Runs `f` at an entry from the event loop (a timer, a socket or Qt slot, a library
// callback), where no exception may pass: whatever it throws is logged on `category`
// as "<what> failed: <message>" (or "<what> failed with an unknown error") and goes
// no further. `what` is a text, or a callable that makes it, so that a hot path
// builds it only when something failed. The log line names the caller's place.
// Returns whether `f` returned normally.
template <class What, class F>
bool guard(const QLoggingCategory& category, const What& what, F&& f,
           SourceLocation where = SourceLocation::current()) noexcept {
    // `error` is the exception's text; null for one that is no std::exception.
    auto report = [&](const char* error) noexcept {
        try {
            QString text;
            if constexpr (std::is_invocable_v<const What&>)
                text = QString(what());
            else
                text = QString(what);
            text += error ? QStringLiteral(" failed: ") + QString::fromUtf8(error)
                          : QStringLiteral(" failed with an unknown error");
            Log::error(category, text, where);
        } catch (...) {
        }
    };
    try {
        std::forward<F>(f)();
        return true;
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report(nullptr);
    }
    return false;
}

} // namespace calvoro
