#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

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
            if (r.aggregate_name.empty() || r.aggregate_name == "mean")
                _times[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        _summary(_times);
    }

private:
    std::function<void(const Times&)> _summary;
    Times _times;
};

// The time of a benchmark by name, 0 when it did not run.
inline double timeOf(const SummaryReporter::Times& times, const std::string& name) {
    auto it = times.find(name);
    return it == times.end() ? 0.0 : it->second;
}

} // namespace calvoro::bench
