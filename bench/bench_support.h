#pragma once

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

// Heap calls of the whole program, counted by wrappers around the C allocator (Qt,
// the standard library's operator new and the peer libraries all end there). A
// bench program includes this header once, which gives it the wrappers.
namespace calvoro::bench {
inline std::atomic<std::uint64_t> g_heapCalls{0};
} // namespace calvoro::bench

extern "C" {
extern void* __libc_malloc(std::size_t);
extern void* __libc_calloc(std::size_t, std::size_t);
extern void* __libc_realloc(void*, std::size_t);
extern void __libc_free(void*);
void* malloc(std::size_t size) {
    calvoro::bench::g_heapCalls.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    calvoro::bench::g_heapCalls.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    calvoro::bench::g_heapCalls.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
void free(void* p) {
    __libc_free(p);
}
}

namespace calvoro::bench {

// The console output, plus a summary that the caller prints from the time of each
// benchmark (the mean when the run has repetitions), so that ratios to the peer
// libraries come out of one run.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    using Times = std::map<std::string, double>;
    explicit SummaryReporter(std::function<void(const Times&)> summary) : _summary(std::move(summary)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            if (r.aggregate_name.empty() || r.aggregate_name == "mean" || r.aggregate_name == "median")
                _times[r.run_name.function_name + (r.aggregate_name == "median" ? "/median" : "")] =
                    r.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        _summary(_times);
    }

private:
    std::function<void(const Times&)> _summary;
    Times _times;
};

// The time of a benchmark by name (its median when the run had repetitions), 0 when
// it did not run.
inline double timeOf(const SummaryReporter::Times& times, const std::string& name) {
    auto it = times.find(name + "/median");
    if (it == times.end()) it = times.find(name);
    return it == times.end() ? 0.0 : it->second;
}

// Heap calls of one run of `body`, after a first run that fills caches and pools.
inline std::uint64_t heapCallsOf(const std::function<void()>& body) {
    body();
    const std::uint64_t before = g_heapCalls.load();
    body();
    return g_heapCalls.load() - before;
}

// Instructions per run, counted by valgrind's callgrind, which repeats from run to
// run on a loaded machine where time does not. The program runs itself under
// callgrind with `--count=<name>`; countedRuns() in that child runs the body with
// collection on, and the parent reads the total from callgrind's output. 0 when
// valgrind cannot be run.
inline constexpr int kCountedRuns = 50;

inline bool countedRuns(int argc, char** argv, const std::string& name, const std::function<void()>& body) {
    const std::string flag = "--count=" + name;
    for (int i = 1; i < argc; ++i) {
        if (flag != argv[i]) continue;
        body(); // warm caches and pools outside the count
        CALLGRIND_TOGGLE_COLLECT;
        for (int n = 0; n < kCountedRuns; ++n)
            body();
        CALLGRIND_TOGGLE_COLLECT;
        return true;
    }
    return false;
}

inline double instructionsOf(const char* self, const std::string& name) {
    char out[] = "/tmp/calvoro-callgrind-XXXXXX";
    const int fd = mkstemp(out);
    if (fd < 0) return 0;
    close(fd);
    const std::string command =
        "valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=" + std::string(out) + " '" +
        self + "' --count=" + name + " >/dev/null 2>&1";
    double total = 0;
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(out);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0)
                total = std::strtod(line.c_str() + line.find(':') + 1, nullptr);
    }
    std::remove(out);
    return total / kCountedRuns;
}

} // namespace calvoro::bench
