// The main of the benchmarks that build screens: an offscreen QApplication with the
// program's theme, unless a display is asked for.
#include "widgets_bench_main.h"
#include "views/kit/kit_theme.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <vector>

namespace calvoro::bench {
namespace {
std::vector<std::function<void()>>& endWork() {
    static std::vector<std::function<void()>> work;
    return work;
}
} // namespace

void atBenchmarksEnd(std::function<void()> work) {
    endWork().push_back(std::move(work));
}

} // namespace calvoro::bench

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    calvoro::applyApplicationTheme(app);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& work : calvoro::bench::endWork())
        work();
    benchmark::Shutdown();
    return 0;
}
