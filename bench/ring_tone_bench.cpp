// From startRingingOutgoingTone to the player's Playing event on a null sink of a
// private PulseAudio, with a new player each time, as the call layer gets one per 180
// Ringing. The stop and release between iterations are not in the time; their mean is
// the counter stop_ms.
//   Gst        the program's call sounds: GStreamer (pipeline in PLAYING, the first
//              buffer handed to the sink)
//   Mpv_Auto   libmpv (file loaded, unpaused, core running), mpv's own audio output
//   Mpv_Pulse  libmpv on the PulseAudio output named
#include "app/managers/media/audio_backend.h"
#include "app/managers/media/user_media_manager.h"
#include "platform/audio_player/gst_audio_player.h"
#include "platform/audio_player/mpv_audio_player.h"

#include "support/pulse_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

using calvoro::AudioPlayer;
using calvoro::GstAudioPlayer;
using calvoro::MpvAudioPlayer;
using calvoro::SoundAssetCache;
using calvoro::UserMediaManager;

std::unique_ptr<calvoro::testing::PulseFixture> pulse;
std::unique_ptr<QTemporaryDir> folder;

// Runs the event loop until `done` (benchmark code: the product never waits so).
template <class F> bool spinUntil(F done, int timeoutMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// A coroutine of its own, not a lambda: its parameters live in its frame.
QCoro::Task<> stopAndFlag(UserMediaManager& manager, bool& stopped) {
    co_await manager.stopRingingTone();
    stopped = true;
}

using MakePlayer = std::function<std::shared_ptr<AudioPlayer>()>;

void runRingBack(benchmark::State& state, const MakePlayer& make) {
    auto cache = std::make_shared<SoundAssetCache>(folder->path());
    bool playing = false;
    bool failed = false;
    UserMediaManager& manager = UserMediaManager::instance();
    manager.setBackend(
        [&]() -> std::shared_ptr<AudioPlayer> {
            std::shared_ptr<AudioPlayer> player = make();
            player->setEventHandler([&](const AudioPlayer::Event& event) {
                if (event.type == AudioPlayer::EventType::Playing) playing = true;
                if (event.type == AudioPlayer::EventType::Error) failed = true;
            });
            return player;
        },
        [cache](const QString& asset) { return cache->resolve(asset); });
    cache->resolve(QLatin1String(UserMediaManager::kOutgoingAsset)); // written before the first timing
    // libmpv too is opened before the first timing, as the program opens it before
    // the first voice message; GStreamer is initialised by the first player made.
    calvoro::preloadVoicemailBackend();
    make().reset();

    double stopMs = 0;
    int stops = 0;
    for (auto _ : state) {
        playing = false;
        failed = false;
        QElapsedTimer clock;
        clock.start();
        auto start = manager.startRingingOutgoingTone();
        if (!spinUntil([&] { return playing || failed; }) || failed) {
            state.SkipWithError("the ring-back did not start");
            break;
        }
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        // The stop and release (the pipeline or libmpv's core torn down), timed apart.
        QElapsedTimer stopClock;
        stopClock.start();
        bool stopped = false;
        auto stop = stopAndFlag(manager, stopped);
        spinUntil([&] { return stopped; });
        stopMs += static_cast<double>(stopClock.nsecsElapsed()) / 1e6;
        ++stops;
    }
    if (stops > 0) state.counters["stop_ms"] = stopMs / stops;
    manager.setBackend({}, {});
}

std::shared_ptr<AudioPlayer> mpvPlayer(const QString& audioOutput) {
    return std::make_shared<MpvAudioPlayer>(MpvAudioPlayer::Options{folder->path(), audioOutput});
}

void BM_RingBackStart_Gst(benchmark::State& state) {
    runRingBack(state, [] { return std::make_shared<GstAudioPlayer>(); });
}
void BM_RingBackStart_Mpv_Auto(benchmark::State& state) {
    runRingBack(state, [] { return mpvPlayer({}); });
}
void BM_RingBackStart_Mpv_Pulse(benchmark::State& state) {
    runRingBack(state, [] { return mpvPlayer(QStringLiteral("pulse")); });
}
BENCHMARK(BM_RingBackStart_Gst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_RingBackStart_Mpv_Auto)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_RingBackStart_Mpv_Pulse)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    folder = std::make_unique<QTemporaryDir>();
    pulse = std::make_unique<calvoro::testing::PulseFixture>();
    if (!pulse->start()) {
        std::fprintf(stderr, "PulseAudio did not start: %s\n", qPrintable(pulse->error()));
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    pulse.reset();
    folder.reset();
    benchmark::Shutdown();
    return 0;
}
