#pragma once

#include "app/managers/storage/secure_storage_manager.h"
#include "app/utils/json.h"
#include "base/log.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

#include <optional>
#include <utility>

// What the data managers share about the lists they keep in secure storage: each
// replaces the whole stored value on a change and notifies its watchers (changed())
// once the write has completed.
namespace calvoro {

// Writes `text` under `key`, then notifies `owner` when it still exists.
template <class Owner>
QCoro::Task<> writeThenNotify(QPointer<Owner> owner, SecureStorageManager& storage, QString key,
                              QString text) {
    auto written = storage.write(std::move(key), std::move(text));
    co_await std::move(written);
    if (owner) Q_EMIT owner->changed();
}

// The list stored under `key` as `read` gives it; none when nothing is stored or the
// value does not read (one log line naming `what`, never the value).
template <class T>
QCoro::Task<std::optional<QList<T>>> readStoredList(SecureStorageManager& storage, QString key,
                                                    QList<T> (*read)(const QByteArray&), QString what) {
    auto reading = storage.read(std::move(key));
    const std::optional<QString> text = co_await std::move(reading);
    if (!text) co_return std::nullopt;
    try {
        co_return read(text->toUtf8());
    } catch (const JsonTypeError& error) {
        Log::warning(logcat::api(),
                     QStringLiteral("the stored %1 do not read: %2").arg(what, error.message()));
    }
    co_return std::nullopt;
}

} // namespace calvoro
