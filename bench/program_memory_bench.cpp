// The program's memory on home: started signed in (the session in the keyring, the
// exchange and its SIP server there), registered, then left idle for a minute on the
// dial pad; then its resident (VmRSS) and proportional (Pss, each shared page split
// among the processes that map it) memory as the kernel counts them. Not a timing:
// one run, the figures as counters in MB. CALVORO_BENCH_IDLE_S shortens the idle
// minute; CALVORO_BENCH_SMAPS=<file> keeps the program's /proc/<pid>/smaps there, to
// see where the memory goes.
#include "support/signed_in_desktop.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

void BM_MemoryAfterAnIdleMinuteOnHome(benchmark::State& state) {
    calvoro::testing::SignedInDesktop desktop;
    if (!desktop.start()) {
        state.SkipWithError(qPrintable(desktop.error()));
        return;
    }
    const int idleSeconds = qEnvironmentVariableIsSet("CALVORO_BENCH_IDLE_S")
                                ? qEnvironmentVariableIntValue("CALVORO_BENCH_IDLE_S")
                                : 60;
    calvoro::testing::ProcessMemory memory;
    for (auto _ : state) {
        QProcess program;
        program.setProcessEnvironment(desktop.environment());
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(CALVORO_SIGNED_IN_PROGRAM), {});
        // Home is up once its agent registered and it asked for the call records.
        const bool registered = calvoro::testing::waitUntil(
            [&] {
                return !desktop.registrations().isEmpty() &&
                       desktop.exchange().countOf(QStringLiteral("/user/getCdr")) > 0;
            },
            60000);
        if (!registered) {
            state.SkipWithError("the program did not register from home");
            program.kill();
            program.waitForFinished();
            return;
        }
        calvoro::testing::waitUntil([] { return false; }, idleSeconds * 1000);
        memory = calvoro::testing::processMemory(program.processId());
        if (const QString keep = qEnvironmentVariable("CALVORO_BENCH_SMAPS"); !keep.isEmpty()) {
            QFile from(QStringLiteral("/proc/%1/smaps").arg(program.processId()));
            QFile to(keep);
            if (from.open(QIODevice::ReadOnly) && to.open(QIODevice::WriteOnly)) to.write(from.readAll());
        }
        // A desktop logout ends it: the tray's Exit, the un-REGISTER sent.
        program.terminate();
        const bool ended =
            calvoro::testing::waitUntil([&] { return program.state() == QProcess::NotRunning; }, 20000);
        if (!ended || program.exitCode() != 0) {
            state.SkipWithError("the program did not end with 0 on SIGTERM");
            program.kill();
            program.waitForFinished();
            return;
        }
    }
    if (memory.rssKb < 0 || memory.pssKb < 0) {
        state.SkipWithError("the program's memory did not read");
        return;
    }
    state.counters["rss_MB"] = memory.rssKb / 1024.0;
    state.counters["pss_MB"] = memory.pssKb / 1024.0;
    state.counters["pss_anon_MB"] = memory.pssAnonKb / 1024.0;
    state.counters["pss_file_MB"] = memory.pssFileKb / 1024.0;
    state.counters["idle_s"] = idleSeconds;
}
BENCHMARK(BM_MemoryAfterAnIdleMinuteOnHome)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
