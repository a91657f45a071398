// Calls through the facade, over loopback through a Kamailio of the benchmark's own
// (secure WebSocket), with real media: two facades sharing one WebRTC engine (a test
// tone for the microphone, remote audio to a null output, ICE on 127.0.0.1), the
// callee answering from its listener with a microphone stream of its own.
//
//   BM_FacadeCallSetup       per call (manual time): from SIPUAHelper.call to the
//                            caller's CONFIRMED; counters: confirmed_ms (the same),
//                            first_wire_caller_ms and first_wire_callee_ms (from call to
//                            the first RTP packet each side puts on the wire: SRTP into
//                            its ICE socket), first_rx_caller_ms and first_rx_callee_ms
//                            (from call to the first RTP packet each side takes out of
//                            its jitter buffer, which holds it for its latency first),
//                            first_call_confirmed_ms (the process's first call, paid
//                            once; the others are warm)
//   BM_FacadeCallCycles      100 calls one after the other (set up, media both ways,
//                            hang-up): rss_10_KiB and rss_100_KiB, the resident size
//                            after the 10th and the 100th cycle, also printed
//   BM_FacadeMemoryPerLiveCall  live_calls calls up at once, media flowing:
//                            per_call_KiB, the resident growth per live call
//
// The exchange and the agents are started once per process; their start is not
// measured. Every figure is wall-clock: the work runs on this thread's event loop and
// on the media threads.
#include "platform/webrtc/gst_peer_connection.h"
#include "support/facade_agents.h"
#include "support/process_memory.h"
#include "support/wait_until.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace calvoro;
using namespace calvoro::sip;
using namespace calvoro::testing;

constexpr int kStepMs = 20000;

// Made at the first benchmark that needs them; main ends them while the
// application's event loop still exists.
std::unique_ptr<FacadeAgents> shared;

FacadeAgents* agents() {
    static bool tried = false;
    if (!tried) {
        tried = true;
        shared = std::make_unique<FacadeAgents>(2);
        if (!shared->start()) {
            std::fprintf(stderr, "the agents did not start: %s\n", qPrintable(shared->error()));
            shared.reset();
        } else {
            shared->agent(1).autoAnswer = true;
            // A second idle after sign-in, as the program sits before a user's first
            // call: the media's one-time costs are paid then.
            spinFor(1000);
        }
    }
    return shared.get();
}

std::uint64_t receivedNow(const std::shared_ptr<SipCall>& call) {
    const auto pc =
        call ? std::dynamic_pointer_cast<platform::GstPeerConnection>(call->peerConnection()) : nullptr;
    return pc ? pc->statsNow().packetsReceived : 0;
}

void stopTracks(const MediaStreamPtr& stream) {
    if (!stream) return;
    for (const auto& track : stream->getTracks())
        track->stop();
}

// One call from the first agent to the second, up to media both ways.
struct CallTimes {
    double confirmedMs = -1;
    double firstRxCallerMs = -1;
    double firstRxCalleeMs = -1;
    double firstWireCallerMs = -1;
    double firstWireCalleeMs = -1;
};

// When a connection's first RTP packet leaves through its ICE socket (after SRTP): a
// probe on each nicesink the connection's pipeline holds; DTLS and STUN go the same
// way and are told apart by their first bytes, RTCP by its packet type.
class WireWatch {
public:
    explicit WireWatch(QElapsedTimer& clock) : _clock(clock) {}
    // Installs the probe once the pipeline has its sink; false until then.
    bool watch(const std::shared_ptr<SipCall>& call) {
        if (_installed) return true;
        const auto pc =
            call ? std::dynamic_pointer_cast<platform::GstPeerConnection>(call->peerConnection()) : nullptr;
        if (!pc || !pc->pipeline()) return false;
        GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pc->pipeline()));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            GstElementFactory* factory = gst_element_get_factory(element);
            if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "nicesink") == 0) {
                GstPad* in = gst_element_get_static_pad(element, "sink");
                gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_BUFFER, &WireWatch::onBuffer, this, nullptr);
                gst_object_unref(in);
                _installed = true;
            }
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        return _installed;
    }
    double firstMs() const { return _firstNs.load() < 0 ? -1 : double(_firstNs.load()) / 1e6; }

private:
    static GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* self = static_cast<WireWatch*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        guint8 head[2];
        if (self->_firstNs.load() >= 0 || gst_buffer_extract(buffer, 0, head, 2) != 2)
            return GST_PAD_PROBE_OK;
        const bool rtp = head[0] >= 128 && head[0] <= 191 && !(head[1] >= 192 && head[1] <= 223);
        if (rtp) self->_firstNs = self->_clock.nsecsElapsed();
        return rtp ? GST_PAD_PROBE_REMOVE : GST_PAD_PROBE_OK;
    }
    QElapsedTimer& _clock;
    bool _installed = false;
    std::atomic<qint64> _firstNs{-1};
};

// The probes hold their watches; a watch goes with the process (a few per call).
std::vector<std::unique_ptr<WireWatch>>& wireWatches() {
    static std::vector<std::unique_ptr<WireWatch>> all;
    return all;
}

std::optional<std::string> placeCall(FacadeAgents& all, CallTimes* times, MediaStreamPtr& stream) {
    FacadeAgent& a = all.agent(0);
    FacadeAgent& b = all.agent(1);
    stream = a.openStream();
    if (!stream) return "no microphone stream";
    const std::size_t aBefore = a.calls().size();
    const std::size_t bBefore = b.calls().size();
    CallRequest request;
    request.voiceonly = true;
    request.mediaStream = stream;
    QElapsedTimer clock;
    clock.start();
    if (!a.facade().call(b.user(), request)) return "call() refused";
    CallTimes t;
    // Left in the probes until their pipelines are gone, which the hang-up waits for.
    auto callerWire = std::make_unique<WireWatch>(clock);
    auto calleeWire = std::make_unique<WireWatch>(clock);
    bool callerWatched = false, calleeWatched = false;
    const bool up = waitUntilBusy(
        [&] {
            if (a.calls().size() > aBefore) callerWatched = callerWire->watch(a.lastCall()->call);
            if (a.calls().size() <= aBefore || b.calls().size() <= bBefore) return false;
            calleeWatched = calleeWire->watch(b.lastCall()->call);
            const auto out = a.lastCall();
            const auto in = b.lastCall();
            const double now = double(clock.nsecsElapsed()) / 1e6;
            if (t.confirmedMs < 0 && out->has(QStringLiteral("CONFIRMED"))) t.confirmedMs = now;
            if (t.firstRxCallerMs < 0 && receivedNow(out->call) > 0) t.firstRxCallerMs = now;
            if (t.firstRxCalleeMs < 0 && receivedNow(in->call) > 0) t.firstRxCalleeMs = now;
            return t.confirmedMs >= 0 && t.firstRxCallerMs >= 0 && t.firstRxCalleeMs >= 0 &&
                   callerWire->firstMs() >= 0 && calleeWire->firstMs() >= 0;
        },
        kStepMs);
    t.firstWireCallerMs = callerWire->firstMs();
    t.firstWireCalleeMs = calleeWire->firstMs();
    wireWatches().push_back(std::move(callerWire));
    wireWatches().push_back(std::move(calleeWire));
    if (!up)
        return callerWatched && calleeWatched ? "the call did not come up with media both ways"
                                              : "no ICE sink to watch";
    if (times) *times = t;
    return std::nullopt;
}

std::optional<std::string> hangUp(FacadeAgents& all, MediaStreamPtr& stream) {
    FacadeAgent& a = all.agent(0);
    FacadeAgent& b = all.agent(1);
    const auto out = a.lastCall();
    const auto in = b.lastCall();
    try {
        out->call->hangup({});
    } catch (const std::exception& error) {
        return std::string("hangup: ") + error.what();
    }
    const bool over = waitUntilBusy([&] { return out->over() && in->over(); }, kStepMs);
    stopTracks(stream);
    stream.reset();
    if (!over) return "the call did not end";
    return std::nullopt;
}

void BM_FacadeCallSetup(benchmark::State& state) {
    FacadeAgents* all = agents();
    if (!all) {
        state.SkipWithError("no agents");
        return;
    }
    double confirmed = 0, callerRx = 0, calleeRx = 0, callerWire = 0, calleeWire = 0;
    static double firstCall = -1; // the process's first call through this benchmark
    int n = 0;
    for (auto _ : state) {
        MediaStreamPtr stream;
        CallTimes times;
        if (auto failure = placeCall(*all, &times, stream)) {
            state.SkipWithError(failure->c_str());
            break;
        }
        state.SetIterationTime(times.confirmedMs / 1000.0);
        if (firstCall < 0) {
            firstCall = times.confirmedMs;
        } else {
            // The averages are of warm calls; the first is its own counter.
            confirmed += times.confirmedMs;
            callerRx += times.firstRxCallerMs;
            calleeRx += times.firstRxCalleeMs;
            callerWire += times.firstWireCallerMs;
            calleeWire += times.firstWireCalleeMs;
            ++n;
        }
        if (auto failure = hangUp(*all, stream)) {
            state.SkipWithError(failure->c_str());
            break;
        }
    }
    if (n == 0) return;
    state.counters["confirmed_ms"] = confirmed / n;
    state.counters["first_rx_caller_ms"] = callerRx / n;
    state.counters["first_rx_callee_ms"] = calleeRx / n;
    state.counters["first_wire_caller_ms"] = callerWire / n;
    state.counters["first_wire_callee_ms"] = calleeWire / n;
    state.counters["first_call_confirmed_ms"] = firstCall;
}
BENCHMARK(BM_FacadeCallSetup)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FacadeCallCycles(benchmark::State& state) {
    FacadeAgents* all = agents();
    if (!all) {
        state.SkipWithError("no agents");
        return;
    }
    for (auto _ : state) {
        qint64 rss10 = -1, rss100 = -1;
        for (int cycle = 1; cycle <= 100; ++cycle) {
            MediaStreamPtr stream;
            std::optional<std::string> failure = placeCall(*all, nullptr, stream);
            if (!failure) failure = hangUp(*all, stream);
            if (failure) {
                state.SkipWithError(failure->c_str());
                return;
            }
            // Let the closed pipelines go before reading the resident size.
            (void)waitUntil([] { return platform::WebRtcEngine::livePipelines() == 0; }, kStepMs);
            if (cycle == 10) rss10 = residentMemory().residentKb;
            if (cycle == 100) rss100 = residentMemory().residentKb;
        }
        std::printf("facade call cycles: resident %lld KiB after the 10th, %lld KiB after the 100th\n",
                    static_cast<long long>(rss10), static_cast<long long>(rss100));
        state.counters["rss_10_KiB"] = double(rss10);
        state.counters["rss_100_KiB"] = double(rss100);
        state.counters["growth_10_100_KiB"] = double(rss100 - rss10);
    }
}
BENCHMARK(BM_FacadeCallCycles)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_FacadeMemoryPerLiveCall(benchmark::State& state) {
    FacadeAgents* all = agents();
    if (!all) {
        state.SkipWithError("no agents");
        return;
    }
    const int live = int(state.range(0));
    for (auto _ : state) {
        (void)waitUntil([] { return platform::WebRtcEngine::livePipelines() == 0; }, kStepMs);
        const qint64 before = residentMemory().residentKb;
        std::vector<MediaStreamPtr> streams(static_cast<std::size_t>(live));
        std::vector<std::shared_ptr<FacadeCallRecord>> out, in;
        for (int i = 0; i < live; ++i) {
            if (auto failure = placeCall(*all, nullptr, streams[std::size_t(i)])) {
                state.SkipWithError(failure->c_str());
                return;
            }
            out.push_back(all->agent(0).lastCall());
            in.push_back(all->agent(1).lastCall());
        }
        const qint64 during = residentMemory().residentKb;
        state.counters["live_calls"] = live;
        state.counters["per_call_KiB"] = double(during - before) / live;
        for (const auto& record : out)
            record->call->hangup({});
        (void)waitUntilBusy(
            [&] {
                for (const auto& r : in)
                    if (!r->over()) return false;
                return true;
            },
            kStepMs);
        for (auto& stream : streams)
            stopTracks(stream);
    }
}
BENCHMARK(BM_FacadeMemoryPerLiveCall)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    QCoreApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    shared.reset();
    benchmark::Shutdown();
    return 0;
}
