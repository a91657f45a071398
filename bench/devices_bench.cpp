// One run of the devices manager's loadDevices, as the home screen starts it every
// second: enumerate the platform's list, choose what is not chosen, notify the
// watchers. With 4 and with 40 devices (half inputs, half outputs; the devices the
// order of preference takes sit at the end of each list, so the choice scans them
// all).
//
//   Steady: both choices made, the list unchanged: the cost of every second.
//   Choosing: a fresh manager whose first run chooses, couples, routes and stores
//   (in memory, on the fake clock).
#include "app/managers/devices/devices_manager.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "support/fake_audio_platform.h"
#include "support/fake_clock.h"
#include "support/fake_peer_connection.h"
#include "support/memory_secure_store.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <memory>

namespace {

using namespace calvoro;
using sip::MediaDeviceInfo;

std::vector<MediaDeviceInfo> makeDevices(int count) {
    std::vector<MediaDeviceInfo> devices;
    const int half = count / 2;
    for (int i = 0; i < half; ++i) {
        const bool last = i == half - 1;
        devices.push_back({QStringLiteral("in%1").arg(i), QStringLiteral("card%1").arg(i),
                           QLatin1String(sip::kAudioInputKind),
                           last ? QStringLiteral("USB Headset Mic") : QStringLiteral("Line In %1").arg(i),
                           false, QStringLiteral("pci")});
    }
    for (int i = 0; i < count - half; ++i) {
        const bool last = i == count - half - 1;
        devices.push_back({QStringLiteral("out%1").arg(i), QStringLiteral("card%1").arg(i),
                           QLatin1String(sip::kAudioOutputKind),
                           last ? QStringLiteral("USB Headset") : QStringLiteral("Line Out %1").arg(i), false,
                           QStringLiteral("pci")});
    }
    return devices;
}

struct Platform {
    sip::testing::FakeClock clock;
    testing::MemorySecureStore store;
    SecureStorageManager storage{store, clock};
    testing::FakeMediaDevices media;
    sip::testing::FakeUserMedia userMedia{clock};
    testing::FakeAudioEndpoints endpoints{clock};
    int notified = 0;

    std::unique_ptr<DevicesManager> makeManager() {
        auto manager =
            std::make_unique<DevicesManager>(DevicesPlatform{&media, &userMedia, &endpoints}, storage);
        QObject::connect(manager.get(), &DevicesManager::changed, [this] { ++notified; });
        return manager;
    }
    void settle() {
        for (int i = 0; i < 20; ++i)
            clock.runDue();
    }
};

void BM_LoadDevicesSteady(benchmark::State& state) {
    Platform platform;
    platform.media.devices = makeDevices(int(state.range(0)));
    auto manager = platform.makeManager();
    platform.settle();
    if (!manager->selectedInput() || !manager->selectedOutput()) state.SkipWithError("nothing was chosen");
    for (auto _ : state) {
        QCoro::Task<> run = manager->loadDevices();
        platform.clock.runDue();
        benchmark::DoNotOptimize(run.isReady());
    }
    state.counters["notified"] = benchmark::Counter(platform.notified, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LoadDevicesSteady)->Arg(4)->Arg(40);

void BM_LoadDevicesChoosing(benchmark::State& state) {
    Platform platform;
    platform.media.devices = makeDevices(int(state.range(0)));
    for (auto _ : state) {
        auto manager = platform.makeManager();
        platform.settle();
        benchmark::DoNotOptimize(manager->selectedOutput());
        state.PauseTiming();
        manager.reset();
        platform.store.entries.clear();
        platform.store.calls.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadDevicesChoosing)->Arg(4)->Arg(40);

} // namespace
