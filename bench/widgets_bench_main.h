#pragma once

#include <functional>

namespace calvoro::bench {

// Work to run once the benchmarks are done, while the application still exists (a
// world of widgets and sockets must go before QApplication does).
void atBenchmarksEnd(std::function<void()> work);

} // namespace calvoro::bench
