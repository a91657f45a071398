#pragma once

#include "platform/audio_player/audio_player.h"

#include "support/task_probe.h"
#include "support/wait_until.h"

#include <QDir>
#include <QString>

#include <optional>

// What the audio players' tests share: the product's sounds, and a player's tasks run
// to their end on the event loop.
namespace calvoro::testing {

inline QString soundPath(const char* name) {
    return QDir(QStringLiteral(CALVORO_FIXTURES_DIR "/../../assets/sounds"))
        .absoluteFilePath(QLatin1String(name));
}

// The task's value; none when it did not end in time or threw.
template <class T> std::optional<T> await(QCoro::Task<T> task, int timeoutMs = 15000) {
    TaskProbe<T> probe(std::move(task));
    if (!waitUntil([&] { return probe.done(); }, timeoutMs) || probe.failed()) return std::nullopt;
    return probe.value();
}

inline bool await(QCoro::Task<> task, int timeoutMs = 15000) {
    TaskProbe<> probe(std::move(task));
    return waitUntil([&] { return probe.done(); }, timeoutMs) && !probe.failed();
}

} // namespace calvoro::testing
