// The local work of an incoming call: from the INVITE's bytes to the 180 on the wire
// and the ringing event (the counter "per_invite"), on the tests' fake socket, clock
// and peer connection. A second benchmark keeps N calls alive, ringing and then
// confirmed, and prints the resident memory each one costs ("kb_per_ringing_call",
// "kb_per_confirmed_call"); it runs first, before the other one has grown the heap
// with memory a later allocation would reuse unseen.
#include "sip/rtc_session/rtc_session.h"
#include "sip/ua/config.h"
#include "sip/ua/ua.h"
#include "support/fake_clock.h"
#include "support/fake_peer_connection.h"
#include "support/fake_socket.h"
#include "support/process_memory.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>

#include <memory>
#include <vector>

namespace {

using namespace calvoro;
using namespace calvoro::sip;
using calvoro::sip::testing::FakeClock;
using calvoro::sip::testing::FakePeerConnection;
using calvoro::sip::testing::FakePeerConnectionFactory;
using calvoro::sip::testing::FakeSocket;
using calvoro::sip::testing::FakeUserMedia;

const QByteArray kOffer = "v=0\r\no=bob 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
                          "m=audio 4000 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n";

QByteArray request(const QByteArray& method, int n, const QByteArray& toTag = {},
                   const QByteArray& body = {}) {
    const QByteArray id = QByteArray::number(n);
    QByteArray text = method + " sip:alice@calvoro.test SIP/2.0\r\nVia: SIP/2.0/WSS 10.0.0.1;branch=z9hG4bK" +
                      method + id + "\r\nMax-Forwards: 70\r\nTo: <sip:alice@calvoro.test>" +
                      (toTag.isEmpty() ? QByteArray() : ";tag=" + toTag) +
                      "\r\nFrom: \"Bob\" <sip:bob@calvoro.test>;tag=f" + id + "\r\nCall-ID: call" + id +
                      "@10.0.0.1\r\nCSeq: 1 " + method +
                      "\r\nContact: <sip:bob@10.0.0.1;transport=ws>\r\nUser-Agent: bench\r\n";
    if (!body.isEmpty()) text += "Content-Type: application/sdp\r\n";
    return text + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

struct Agent {
    FakeClock clock;
    std::shared_ptr<FakeSocket> socket = std::make_shared<FakeSocket>();
    FakePeerConnectionFactory factory{clock};
    FakeUserMedia media{clock};
    std::unique_ptr<UA> ua;
    std::vector<std::weak_ptr<RTCSession>> sessions;
    int ringing = 0;

    Agent() {
        factory.gatherMode = FakePeerConnection::GatherMode::Auto;
        Settings s;
        s.uri = QStringLiteral("sip:alice@calvoro.test");
        s.password = QStringLiteral("bench");
        s.register_ = false;
        s.transport_type = TransportType::WS;
        s.sockets = {socket};
        ua = std::make_unique<UA>(clock, s, callServices(&factory, &media, nullptr));
        ua->on<EventNewRTCSession>(this, [this](const EventNewRTCSession& e) {
            sessions.push_back(e.session);
            if (auto session = e.session.lock())
                session->on<EventCallProgress>(this, [this](const EventCallProgress&) { ++ringing; });
        });
        ua->start();
        socket->open();
    }
};

void BM_MemoryPerLiveCall(benchmark::State& state) {
    const int calls = int(state.range(0));
    for (auto _ : state) {
        Agent agent;
        const qint64 before = calvoro::testing::residentMemory().residentKb;
        for (int i = 1; i <= calls; ++i) {
            agent.socket->receive(request("INVITE", i, {}, kOffer));
            agent.socket->sent.clear();
        }
        const qint64 ringing = calvoro::testing::residentMemory().residentKb;
        for (const auto& weak : agent.sessions)
            if (auto session = weak.lock()) {
                CallOptions options;
                options.mediaConstraints = QVariantMap{{QStringLiteral("audio"), true}};
                session->answer(options);
            }
        agent.clock.runDue();
        for (int i = 1; i <= calls; ++i) {
            auto session = agent.sessions.at(std::size_t(i - 1)).lock();
            const QByteArray tag =
                session && session->dialog() ? session->dialog()->id().local_tag.toUtf8() : "";
            agent.socket->receive(request("ACK", i, tag));
        }
        agent.socket->sent.clear();
        const qint64 confirmed = calvoro::testing::residentMemory().residentKb;
        int live = 0;
        for (const auto& weak : agent.sessions)
            if (auto session = weak.lock(); session && session->status() == RTCSession::STATUS_CONFIRMED)
                ++live;
        if (live != calls) state.SkipWithError("not every call was confirmed");
        state.counters["kb_per_ringing_call"] = double(ringing - before) / calls;
        state.counters["kb_per_confirmed_call"] = double(confirmed - before) / calls;
    }
}
BENCHMARK(BM_MemoryPerLiveCall)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IncomingInviteToRinging(benchmark::State& state) {
    Agent agent;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QByteArray invite = request("INVITE", ++n, {}, kOffer);
        state.ResumeTiming();
        agent.socket->receive(invite);
        state.PauseTiming();
        if (agent.ringing != n || !agent.socket->sent.last().startsWith(QLatin1String("SIP/2.0 180"))) {
            state.SkipWithError("no 180");
            break;
        }
        // Ends the call, so the agent's tables stay as small as at the start.
        if (auto session = agent.sessions.back().lock()) session->terminate();
        agent.clock.runDue();
        agent.socket->sent.clear();
        agent.sessions.clear();
        state.ResumeTiming();
    }
    state.counters["per_invite"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IncomingInviteToRinging)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
