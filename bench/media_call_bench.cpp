// One audio call of 10 s between two peer connections in this process, wired SIP
// style (no trickle: each description carries its candidates), ICE on 127.0.0.1 and a
// test tone for the microphone. The capture runs with the product's defaults (echo
// cancellation and noise suppression on), so the figures are those of a real call.
//
// Counters, to compare later changes against:
//   cpu_call_s     process CPU time (all threads) from setting up the peers to closing them
//   cpu_media_s    process CPU time of the 10 s of audio alone
//   cpu_media_pct  the same, as a share of one core
//   cpu_peer_pct   the share of one core per peer: both peers run in this process and
//                  do the same work, so half of cpu_media_pct
//   peak_rss_MiB   the process's peak resident memory (ru_maxrss)
//   rss_call_KiB   resident memory growth from before setup to the end of the audio
//   rss_close_KiB  the growth that remains once both peers are closed
//   wakeups_s      voluntary context switches a second in the 10 s of audio, all threads
//                  of both peers: on this kind of machine each wake-up of a streaming
//                  thread costs more than most elements' work, and unlike CPU time this
//                  count hardly moves with the machine's load, so it shows a change's
//                  effect where the CPU figures drown in noise
//   threads        the process's threads during the call (the main thread, GStreamer's
//                  and libnice's)
//   *_peer_pct     cpu_peer_pct split by the threads that spent it (run time of each
//                  thread in the 10 s, from the kernel's scheduler statistics):
//                    capture    the microphone's thread: tone, echo and noise
//                               processing, Opus encoding, up to the send queue
//                    send       the send queue's thread: webrtcbin's RTP session,
//                               SRTP and ICE on the way out
//                    transport  the socket readers and webrtcbin's receive queues:
//                               ICE, DTLS and SRTP on the way in
//                    playout    the jitter buffers' threads: Opus decoding and
//                               playback, with the echo probe
//                    other      the rest (the main thread, ICE timers, RTCP)
//   rx_a, rx_b     RTP packets each side received in the 10 s of audio (500 at 20 ms
//                  a packet; far fewer shows a broken call)
//   pipelines_left pipelines of this call not yet released after closing (should be 0)
//
// The first call of a process also loads GStreamer's plugins, which shows in its memory
// figures; --benchmark_repetitions=3 adds warm calls. The "CPU" column of the table is
// the main thread's alone; the media threads' share is in the cpu_* counters.
#include "platform/webrtc/gst_peer_connection.h"
#include "platform/webrtc/webrtc_engine.h"
#include "support/rtc_steps.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

using calvoro::platform::GstPeerConnection;
using calvoro::platform::WebRtcEngine;
using calvoro::platform::WebRtcOptions;
using namespace calvoro;
using namespace calvoro::sip;
namespace rtc = calvoro::testing::rtc;

constexpr int kCallMs = 10000;
// Generous: a loaded machine must not fail the setup, and this time is not measured
// separately anyway.
constexpr int kStepMs = 10000;

// Runs the event loop for `ms` without polling, so the measured call pays for nothing
// but itself.
void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

long residentKiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const auto fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// Voluntary context switches of every thread of the process so far: each is a thread
// going to sleep to be woken again. The involuntary ones (preemption) follow the
// machine's load instead, and are left out.
long contextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

int threadCount() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
    return 0;
}

// Run time of each of the process's threads so far, by thread name, in seconds.
// schedstat's first field is the time the thread has run, in nanoseconds, which is
// finer than the ticks of /proc/<pid>/task/<tid>/stat.
std::map<int, std::pair<QByteArray, double>> threadRunTimes() {
    std::map<int, std::pair<QByteArray, double>> times;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile schedstat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (!comm.open(QIODevice::ReadOnly) || !schedstat.open(QIODevice::ReadOnly)) continue;
        const double ran = schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
        times[tid.toInt()] = {comm.readAll().trimmed(), ran};
    }
    return times;
}

// The thread groups of the header, by the names GStreamer gives its streaming threads
// ("<element>:<pad>", cut at 15 characters).
const char* threadGroup(const QByteArray& name) {
    if (name.startsWith("audiotestsrc") || name.startsWith("pulsesrc")) return "capture";
    if (name.startsWith("sendqueue")) return "send";
    if (name.startsWith("nicesrc") || name.startsWith("queue")) return "transport";
    if (name.startsWith("rtpjitterbuffer")) return "playout";
    return "other";
}

long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // KiB on Linux
}

struct Peer {
    std::unique_ptr<WebRtcEngine> engine;
    std::shared_ptr<GstPeerConnection> pc;
    MediaStreamPtr stream;
};

// Sets up a peer with a tone as its microphone; the error text when that fails.
std::optional<std::string> setUp(Peer& peer, double toneFrequency, bool processing) {
    WebRtcOptions options;
    options.audioProcessing = processing;
    options.testTone = true;
    options.toneFrequency = toneFrequency;
    options.nullAudioOutput = true;
    options.loopbackIceOnly = true;
    peer.engine = std::make_unique<WebRtcEngine>(std::move(options));
    std::optional<MediaError> error;
    peer.pc = peer.engine->makePeerConnection(RTCConfiguration{}, error);
    if (!peer.pc) return "peer connection: " + (error ? error->toString().toStdString() : std::string());

    peer.stream =
        rtc::userMedia(*peer.engine, MediaStreamConstraints{AudioTrackConstraints{}, false}, error, kStepMs);
    if (!peer.stream && !error) return "getUserMedia timed out";
    if (!peer.stream) return "getUserMedia: " + (error ? error->toString().toStdString() : std::string());
    if (!peer.pc->addTrack(peer.stream->getAudioTracks().front(), {peer.stream})) return "addTrack failed";
    return std::nullopt;
}

std::optional<RTCSessionDescription> describe(GstPeerConnection& pc, bool offer) {
    std::optional<MediaError> error;
    return rtc::describe(pc, offer, {}, error, kStepMs);
}

// Empty when the description applied; else why not.
std::optional<std::string> apply(GstPeerConnection& pc, const RTCSessionDescription& d, bool local) {
    std::optional<MediaError> error;
    if (!rtc::apply(pc, d, local, error, kStepMs)) return std::string("timed out");
    if (error) return error->toString().toStdString();
    return std::nullopt;
}

std::optional<QString> gathered(GstPeerConnection& pc) {
    return rtc::gathered(pc, kStepMs);
}

// One offer/answer round from `a` to `b`; the step that failed, if one did.
std::optional<std::string> negotiate(Peer& a, Peer& b) {
    auto offer = describe(*a.pc, true);
    if (!offer) return "createOffer";
    if (auto e = apply(*a.pc, *offer, true)) return "setLocalDescription (offer): " + *e;
    auto offerSdp = gathered(*a.pc);
    if (!offerSdp) return "gathering (offerer)";
    if (auto e = apply(*b.pc, {QStringLiteral("offer"), *offerSdp}, false))
        return "setRemoteDescription (offer): " + *e;
    auto answer = describe(*b.pc, false);
    if (!answer) return "createAnswer";
    if (auto e = apply(*b.pc, *answer, true)) return "setLocalDescription (answer): " + *e;
    auto answerSdp = gathered(*b.pc);
    if (!answerSdp) return "gathering (answerer)";
    if (auto e = apply(*a.pc, {QStringLiteral("answer"), *answerSdp}, false))
        return "setRemoteDescription (answer): " + *e;
    return std::nullopt;
}

// Closes and releases the peer: the microphone first, then the connection, then the
// engine it came from.
void closePeer(Peer& p) {
    if (p.stream)
        for (const auto& t : p.stream->getTracks())
            t->stop();
    if (p.pc) p.pc->close();
    p.stream.reset();
    p.pc.reset();
    p.engine.reset();
}

void runCall(benchmark::State& state, bool processing) {
    for (auto _ : state) {
        const int pipelinesBefore = WebRtcEngine::livePipelines();
        const long rssBefore = residentKiB();
        const double cpuStart = processCpuSeconds();

        Peer a, b;
        std::optional<std::string> failure = setUp(a, 440, processing);
        if (!failure) failure = setUp(b, 880, processing);
        if (!failure) failure = negotiate(a, b);
        // Audio flowing both ways starts the call's 10 s; before, it is still setup.
        auto audioBothWays = [&] {
            return a.pc->statsNow().packetsReceived > 0 && b.pc->statsNow().packetsReceived > 0;
        };
        if (!failure && !QTest::qWaitFor(audioBothWays, kStepMs))
            failure = "no audio within " + std::to_string(kStepMs / 1000) + " s";
        if (failure) {
            closePeer(a);
            closePeer(b);
            state.SkipWithError(failure->c_str());
            break;
        }

        const auto rxBeforeA = a.pc->statsNow().packetsReceived;
        const auto rxBeforeB = b.pc->statsNow().packetsReceived;
        const long switchesStart = contextSwitches();
        const auto threadsStart = threadRunTimes();
        const double cpuMediaStart = processCpuSeconds();
        runFor(kCallMs);
        const double cpuMedia = processCpuSeconds() - cpuMediaStart;
        std::map<std::string, double> byGroup{
            {"capture", 0}, {"send", 0}, {"transport", 0}, {"playout", 0}, {"other", 0}};
        for (const auto& [tid, thread] : threadRunTimes()) {
            const auto before = threadsStart.find(tid);
            const double earlier = before != threadsStart.end() && before->second.first == thread.first
                                       ? before->second.second
                                       : 0;
            byGroup[threadGroup(thread.first)] += thread.second - earlier;
        }
        const long switches = contextSwitches() - switchesStart;
        const int threads = threadCount();
        const long rssInCall = residentKiB();
        const auto rxA = a.pc->statsNow().packetsReceived - rxBeforeA;
        const auto rxB = b.pc->statsNow().packetsReceived - rxBeforeB;

        closePeer(a);
        closePeer(b);
        // Let the pipelines wind down on their threads and hand back their last events.
        (void)QTest::qWaitFor([&] { return WebRtcEngine::livePipelines() <= pipelinesBefore; }, kStepMs);
        const double cpuCall = processCpuSeconds() - cpuStart;

        state.counters["cpu_call_s"] = cpuCall;
        state.counters["cpu_media_s"] = cpuMedia;
        state.counters["cpu_media_pct"] = 100.0 * cpuMedia / (kCallMs / 1000.0);
        state.counters["cpu_peer_pct"] = 100.0 * cpuMedia / (kCallMs / 1000.0) / 2;
        for (const auto& [group, seconds] : byGroup)
            state.counters[group + "_peer_pct"] = 100.0 * seconds / (kCallMs / 1000.0) / 2;
        state.counters["peak_rss_MiB"] = double(peakResidentKiB()) / 1024.0;
        state.counters["rss_call_KiB"] = double(rssInCall - rssBefore);
        state.counters["rss_close_KiB"] = double(residentKiB() - rssBefore);
        state.counters["wakeups_s"] = double(switches) / (kCallMs / 1000.0);
        state.counters["threads"] = double(threads);
        state.counters["rx_a"] = double(rxA);
        state.counters["rx_b"] = double(rxB);
        state.counters["pipelines_left"] = double(WebRtcEngine::livePipelines() - pipelinesBefore);
    }
}
// The product's call: echo cancellation and noise suppression on.
void BM_AudioCall10s(benchmark::State& state) {
    runCall(state, true);
}
BENCHMARK(BM_AudioCall10s)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The same call with no echo or noise processing (and so no echo probe): what the
// codec and the transport cost alone, the floor the processing adds to.
void BM_AudioCall10sWithoutProcessing(benchmark::State& state) {
    runCall(state, false);
}
BENCHMARK(BM_AudioCall10sWithoutProcessing)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
