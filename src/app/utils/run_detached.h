#pragma once

#include "base/log.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>

namespace calvoro {

namespace detail {
inline QCoro::Task<> guarded(QCoro::Task<> task, QString what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        Log::warning(logcat::ui(), what + QStringLiteral(" ended with: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        Log::warning(logcat::ui(), what + QStringLiteral(" ended with an unknown error"));
    }
}
} // namespace detail

// Runs work that nobody awaits to its end; an error it ends with is logged under
// `what`, never thrown into the event loop.
inline void runDetached(QCoro::Task<> task, const QString& what = QStringLiteral("unawaited work")) {
    QCoro::Task<> running = detail::guarded(std::move(task), what);
}

} // namespace calvoro
