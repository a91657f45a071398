// A burst of OPTIONS requests through the agent, on the fake socket: every request
// of the burst is read before any timer runs (as on the event loop, where one turn
// reads the whole burst), so the burst's server transactions are all live while
// later ones arrive. The counter "per_request" is the time per request; it has to
// stay flat as the burst grows from 1,000 to 50,000.
#include "sip/ua/config.h"
#include "sip/ua/ua.h"
#include "support/fake_socket.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>

#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace calvoro;
using namespace calvoro::sip;

// The timers of the burst, run when the burst is read: the due ones in the order
// they were started. The fake clock of the tests finds its next timer by a scan,
// which with 50,000 pending timers would cost minutes outside the timed part.
class BurstClock final : public TimerService {
public:
    TimerId setTimeout(int milliseconds, Callback callback) override {
        const TimerId id = _next++;
        _timers.emplace(id, Timer{milliseconds, std::move(callback)});
        if (milliseconds <= 0) _due.push_back(id);
        return id;
    }
    TimerId setInterval(int milliseconds, Callback callback) override {
        return setTimeout(milliseconds, std::move(callback));
    }
    void clearTimeout(TimerId id) override { _timers.erase(id); }

    // Runs every 0 ms timer, those started meanwhile included.
    void runDue() {
        while (!_due.empty()) {
            const TimerId id = _due.front();
            _due.pop_front();
            auto it = _timers.find(id);
            if (it == _timers.end()) continue;
            Callback callback = std::move(it->second.callback);
            _timers.erase(it);
            runTimerCallback(callback);
        }
    }

private:
    struct Timer {
        int milliseconds;
        Callback callback;
    };
    std::map<TimerId, Timer> _timers;
    std::deque<TimerId> _due;
    TimerId _next = 1;
};

QByteArray options(int i) {
    const QByteArray n = QByteArray::number(i);
    return "OPTIONS sip:alice@calvoro.test SIP/2.0\r\n"
           "Via: SIP/2.0/WSS 192.0.2.1:8089;branch=z9hG4bKburst" +
           n +
           "\r\n"
           "Max-Forwards: 70\r\n"
           "To: <sip:alice@calvoro.test>\r\n"
           "From: <sip:bob@calvoro.test>;tag=f" +
           n +
           "\r\n"
           "Call-ID: burst-" +
           n +
           "@192.0.2.1\r\n"
           "CSeq: 1 OPTIONS\r\n"
           "Content-Length: 0\r\n\r\n";
}

void BM_OptionsBurst(benchmark::State& state) {
    const int burst = int(state.range(0));
    BurstClock clock;
    auto socket = std::make_shared<calvoro::sip::testing::FakeSocket>();
    Settings settings;
    settings.uri = QStringLiteral("sip:alice@calvoro.test");
    settings.password = QStringLiteral("burst");
    settings.transport_type = TransportType::WS;
    settings.register_ = false;
    settings.sockets = {socket};
    UA ua(clock, settings);
    ua.start();
    socket->open();

    std::vector<QByteArray> requests;
    requests.reserve(std::size_t(burst));
    for (int i = 0; i < burst; ++i)
        requests.push_back(options(i));

    for (auto _ : state) {
        for (const QByteArray& request : requests)
            socket->receive(request);
        state.PauseTiming();
        if (socket->sent.size() != burst) state.SkipWithError("not every request was answered");
        socket->sent.clear();
        clock.runDue();
        if (ua.transactions().countTransactions() != 0) state.SkipWithError("transactions left");
        state.ResumeTiming();
    }
    state.counters["per_request"] = benchmark::Counter(
        double(state.iterations()) * burst, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The warm-up grows the heap to the burst's size first: the first burst of 50,000
// live transactions otherwise times the kernel handing out fresh pages.
BENCHMARK(BM_OptionsBurst)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->MinWarmUpTime(2.0)
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);

} // namespace
