// The application's start from main to the shell factory's call, in process with the
// tests' fakes, against the provisioning double over HTTPS on loopback: the version
// check answered (no newer version), refused (500) and unreachable (the double
// stopped, so the connection is refused). Each iteration is a fresh start: a new
// registry, storage in memory, the single-instance server bound and released.
#include "app/service_registry.h"
#include "app/startup/startup.h"
#include "base/timer_service.h"
#include "support/exchange_double.h"
#include "support/fake_window_host.h"
#include "support/free_port.h"
#include "support/memory_secure_store.h"
#include "support/recording_ui_bridge.h"
#include "support/startup_environment.h"
#include "support/task_probe.h"
#include "support/test_pki.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace calvoro;
using namespace calvoro::testing;

enum class Check { Answered, Refused, Unreachable };

struct World {
    TestPki pki;
    QTemporaryDir dir;
    std::unique_ptr<ExchangeDouble> provisioning;
};

World* world = nullptr;

void runStart(benchmark::State& state, Check check) {
    if (!world) {
        world = new World();
        world->pki.trustInDefaultConfiguration();
    }
    world->provisioning = std::make_unique<ExchangeDouble>(ExchangeDouble::Role::Provisioning, world->pki,
                                                           QStringLiteral("prov.test"));
    if (!world->provisioning->listen()) {
        state.SkipWithError("the provisioning double does not listen");
        return;
    }
    const QProcessEnvironment environment =
        startupEnvironment(*world->provisioning, world->pki, pickFreeTcpPort(), world->dir.path());
    if (check == Check::Unreachable) world->provisioning->stop();

    for (auto _ : state) {
        if (check == Check::Refused)
            world->provisioning->failNext(QStringLiteral("/getkeyvalue/"),
                                          ExchangeDouble::Answer::json(500, QByteArrayLiteral("{}")));
        MemorySecureStore store;
        FakeWindowHost window;
        FakeProcessControl process;
        RecordingUiBridge ui;
        QtTimerService timers;
        bool shell = false;
        {
            ScopedServiceRegistry scope;
            StartupContext context{window, process, ui, timers, store, {}};
            context.environment = environment;
            context.buildShell = [&](const UpdateResult&, const std::optional<QUrl>&) { shell = true; };
            auto running = probe(calvoro::main({QStringLiteral("tel:123")}, context));
            while (!shell && !running.done())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            state.PauseTiming();
            if (!shell) state.SkipWithError("the start ended before the shell");
            while (!running.done())
                QCoreApplication::processEvents();
            // Let the step 9 and 13 timers run before the window goes.
            QCoreApplication::processEvents();
        }
        state.ResumeTiming();
    }
    world->provisioning.reset();
}

void BM_StartToShell_CheckAnswered(benchmark::State& state) {
    runStart(state, Check::Answered);
}
void BM_StartToShell_CheckRefused(benchmark::State& state) {
    runStart(state, Check::Refused);
}
void BM_StartToShell_CheckUnreachable(benchmark::State& state) {
    runStart(state, Check::Unreachable);
}

BENCHMARK(BM_StartToShell_CheckAnswered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToShell_CheckRefused)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToShell_CheckUnreachable)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // The refused and unreachable checks log a warning each start.
    QLoggingCategory::setFilterRules(QStringLiteral("calvoro.*=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete world;
    return 0;
}
