// The local work of incoming calls, on the tests' fake socket, fake clock and
// scripted peer connection (no network, no media):
//   BM_IncomingInviteToRinging: from the INVITE's bytes to the 180 on the socket and
//     the session's ringing event (EventCallProgress), per call ("per_call"); each
//     batch of calls is rejected and cleared outside the timed part.
//   BM_MemoryPerLiveCall/ringing, /confirmed: the heap in use per live call (glibc's
//     count of allocated bytes), with 500 calls ringing, or answered and acknowledged
//     and past their transactions' 32 s.
//   BM_HoldToReinvite: a confirmed call's hold(), up to its re-INVITE on the socket;
//     the 200, its ACK and the unhold happen outside the timed part.
//   BM_PeerReinviteToOk: the peer's re-INVITE with an offer, from its bytes to our
//     200 with the answer on the socket; its ACK outside the timed part.
#include "sip/rtc_session/call_layer_hooks.h"
#include "sip/rtc_session/call_options.h"
#include "sip/rtc_session/rtc_session.h"
#include "sip/ua/config.h"
#include "sip/ua/ua.h"
#include "support/fake_clock.h"
#include "support/fake_peer_connection.h"
#include "support/fake_socket.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>

#include <malloc.h>

#include <memory>
#include <vector>

namespace {

using namespace calvoro;
using namespace calvoro::sip;
using namespace calvoro::sip::testing;

class NoCallLayer final : public CallLayerHooks {
public:
    bool hasLiveCalls() const override { return false; }
    void playRingBack() override {}
};

const QByteArray kOffer = "v=0\r\no=bob 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
                          "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n";

// An agent on the doubles that rings for every new INVITE.
struct CallBench {
    FakeClock clock;
    std::shared_ptr<FakeSocket> socket = std::make_shared<FakeSocket>();
    FakePeerConnectionFactory factory{clock};
    FakeUserMedia media{clock};
    NoCallLayer hooks;
    std::unique_ptr<UA> ua;
    std::vector<std::shared_ptr<RTCSession>> sessions; // the calls of the current batch
    int ringing = 0;

    CallBench() {
        factory.gatherMode = FakePeerConnection::GatherMode::Auto;
        Settings s;
        s.uri = QStringLiteral("sip:alice@calvoro.test");
        s.password = QStringLiteral("bench");
        s.register_ = false;
        s.transport_type = TransportType::WS;
        s.sockets = {socket};
        ua = std::make_unique<UA>(clock, s, callServices(&factory, &media, &hooks));
        ua->on<EventNewRTCSession>(this, [this](const EventNewRTCSession& e) {
            std::shared_ptr<RTCSession> session = e.session.lock();
            if (!session) return;
            session->on<EventCallProgress>(this, [this](const EventCallProgress&) { ++ringing; });
            sessions.push_back(session);
        });
        ua->start();
        socket->open();
    }
    ~CallBench() {
        sessions.clear();
        ua.reset();
    }

    static QByteArray callId(int n) { return "bench" + QByteArray::number(n) + "@10.0.0.1"; }

    static QByteArray invite(int n) {
        return "INVITE sip:alice@calvoro.test SIP/2.0\r\n"
               "Via: SIP/2.0/WSS 10.0.0.1;branch=z9hG4bKinv" +
               QByteArray::number(n) +
               "\r\nMax-Forwards: 70\r\nTo: <sip:alice@calvoro.test>\r\n"
               "From: \"Bob\" <sip:bob@calvoro.test>;tag=f" +
               QByteArray::number(n) + "\r\nCall-ID: " + callId(n) +
               "\r\nCSeq: 1 INVITE\r\nContact: <sip:bob@10.0.0.1;transport=ws>\r\n"
               "Content-Type: application/sdp\r\nContent-Length: " +
               QByteArray::number(kOffer.size()) + "\r\n\r\n" + kOffer;
    }
    // The ACK of call n's 2xx, to the tag the agent gave the call.
    static QByteArray ack(int n, const QString& toTag) {
        return "ACK sip:alice@calvoro.test SIP/2.0\r\n"
               "Via: SIP/2.0/WSS 10.0.0.1;branch=z9hG4bKack" +
               QByteArray::number(n) +
               "\r\nMax-Forwards: 70\r\nTo: <sip:alice@calvoro.test>;tag=" + toTag.toUtf8() +
               "\r\nFrom: \"Bob\" <sip:bob@calvoro.test>;tag=f" + QByteArray::number(n) +
               "\r\nCall-ID: " + callId(n) + "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";
    }

    // Rejects every call of the batch and lets its transactions and closing steps end.
    void clearBatch() {
        for (const std::shared_ptr<RTCSession>& session : sessions)
            if (!session->ended()) {
                RTCSession::TerminateOptions busy;
                busy.status_code = 486;
                session->terminate(busy);
            }
        sessions.clear();
        clock.advance(32001); // the rejections' wait for an ACK
        socket->sent.clear();
    }
};

void BM_IncomingInviteToRinging(benchmark::State& state) {
    constexpr int kBatch = 64;
    CallBench bench;
    int n = 0;
    std::int64_t calls = 0;
    std::vector<QByteArray> texts(kBatch);
    for (auto _ : state) {
        state.PauseTiming();
        for (QByteArray& text : texts)
            text = CallBench::invite(++n);
        const int ringingBefore = bench.ringing;
        state.ResumeTiming();

        for (const QByteArray& text : texts)
            bench.socket->receive(text);

        state.PauseTiming();
        int ringingSent = 0;
        for (const QString& sent : bench.socket->sent)
            if (sent.startsWith(QLatin1String("SIP/2.0 180 "))) ++ringingSent;
        if (bench.ringing - ringingBefore != kBatch || ringingSent != kBatch) {
            state.SkipWithError("a call did not ring");
            break;
        }
        calls += kBatch;
        bench.clearBatch();
        state.ResumeTiming();
    }
    state.counters["per_call"] =
        benchmark::Counter(double(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IncomingInviteToRinging)->Unit(benchmark::kMicrosecond);

std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

// The To tag the agent put in call n's 2xx (the last one it sent).
QString lastToTag(const FakeSocket& socket) {
    for (qsizetype i = socket.sent.size() - 1; i >= 0; --i) {
        const QString& text = socket.sent[i];
        if (!text.startsWith(QLatin1String("SIP/2.0 200 "))) continue;
        const qsizetype to = text.indexOf(QLatin1String("\r\nTo: "));
        const qsizetype tag = text.indexOf(QLatin1String(";tag="), to);
        const qsizetype end = text.indexOf(QLatin1String("\r\n"), tag);
        return text.mid(tag + 5, end - tag - 5);
    }
    return {};
}

void BM_MemoryPerLiveCall(benchmark::State& state) {
    constexpr int kCalls = 500;
    const bool confirmed = state.range(0) == 1;
    CallOptions answer;
    answer.mediaConstraints = QVariantMap{{QStringLiteral("audio"), true}, {QStringLiteral("video"), false}};
    double perCall = 0;
    for (auto _ : state) {
        auto bench = std::make_unique<CallBench>();
        // One call first, so that one-time allocations (tables, caches) are not counted.
        bench->socket->receive(CallBench::invite(0));
        bench->clearBatch();
        malloc_trim(0);
        const std::size_t before = heapInUse();

        for (int n = 1; n <= kCalls; ++n) {
            bench->socket->receive(CallBench::invite(n));
            if (!confirmed) continue;
            bench->sessions.back()->answer(answer);
            bench->clock.runDue();
            bench->socket->receive(CallBench::ack(n, lastToTag(*bench->socket)));
            bench->socket->sent.clear();
        }
        if (confirmed) bench->clock.advance(32001); // the INVITE transactions have ended
        bench->socket->sent.clear();
        bench->socket->sent.squeeze();

        const RTCSession::Status expected =
            confirmed ? RTCSession::STATUS_CONFIRMED : RTCSession::STATUS_WAITING_FOR_ANSWER;
        for (const std::shared_ptr<RTCSession>& session : bench->sessions)
            if (session->status() != expected) {
                state.SkipWithError("a call is not in the expected status");
                return;
            }
        perCall = double(heapInUse() - before) / kCalls;
        state.PauseTiming();
        bench.reset();
        state.ResumeTiming();
    }
    state.counters["bytes_per_call"] = perCall;
}
BENCHMARK(BM_MemoryPerLiveCall)
    ->ArgName("confirmed")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A confirmed incoming call on the bench's agent, and the far end's side of it.
struct ConfirmedCall {
    CallBench bench;
    std::shared_ptr<RTCSession> session;
    QString toTag;
    int cseq = 1;
    int branch = 0;

    bool start() {
        bench.socket->receive(CallBench::invite(1));
        if (bench.sessions.empty()) return false;
        session = bench.sessions.back();
        CallOptions answer;
        answer.mediaConstraints =
            QVariantMap{{QStringLiteral("audio"), true}, {QStringLiteral("video"), false}};
        // No refresh falls within the bench's steps of 32 s.
        answer.sessionTimersExpires = 1000000;
        session->answer(answer);
        bench.clock.runDue();
        toTag = lastToTag(*bench.socket);
        bench.socket->receive(CallBench::ack(1, toTag));
        bench.socket->sent.clear();
        return session->status() == RTCSession::STATUS_CONFIRMED;
    }
    // The far end's request in the call.
    QByteArray request(const QByteArray& method, int number, const QByteArray& body = {}) {
        QByteArray text =
            method + " sip:alice@calvoro.test SIP/2.0\r\nVia: SIP/2.0/WSS 10.0.0.1;branch=z9hG4bKre" +
            QByteArray::number(++branch) +
            "\r\nMax-Forwards: 70\r\nTo: <sip:alice@calvoro.test>;tag=" + toTag.toUtf8() +
            "\r\nFrom: \"Bob\" <sip:bob@calvoro.test>;tag=f1\r\nCall-ID: " + CallBench::callId(1) +
            "\r\nCSeq: " + QByteArray::number(number) + " " + method +
            "\r\nContact: <sip:bob@10.0.0.1;transport=ws>\r\n";
        if (!body.isEmpty()) text += "Content-Type: application/sdp\r\n";
        return text + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    // The far end's 200 with its answer to the last request the agent sent.
    QByteArray okToLast() const {
        const QString& sent = bench.socket->sent.last();
        QByteArray text = "SIP/2.0 200 OK\r\n";
        for (const QString& line : sent.split(QStringLiteral("\r\n")))
            if (line.startsWith(QLatin1String("Via:")) || line.startsWith(QLatin1String("From:")) ||
                line.startsWith(QLatin1String("To:")) || line.startsWith(QLatin1String("Call-ID:")) ||
                line.startsWith(QLatin1String("CSeq:")))
                text += line.toUtf8() + "\r\n";
        return text +
               "Contact: <sip:bob@10.0.0.1;transport=ws>\r\nContent-Type: "
               "application/sdp\r\nContent-Length: " +
               QByteArray::number(kOffer.size()) + "\r\n\r\n" + kOffer;
    }
    // The transactions of the step end, so that the clock's pending timers do not pile up.
    void endTransactions() {
        bench.clock.advance(32001);
        bench.socket->sent.clear();
    }
    bool lastSentStartsWith(const char* start) const {
        return !bench.socket->sent.isEmpty() && bench.socket->sent.last().startsWith(QLatin1String(start));
    }
};

void BM_HoldToReinvite(benchmark::State& state) {
    ConfirmedCall call;
    if (!call.start()) {
        state.SkipWithError("no confirmed call");
        return;
    }
    for (auto _ : state) {
        if (!call.session->hold()) {
            state.SkipWithError("hold refused");
            break;
        }
        call.bench.clock.runDue();

        state.PauseTiming();
        if (!call.lastSentStartsWith("INVITE ")) {
            state.SkipWithError("no re-INVITE");
            break;
        }
        call.bench.socket->receive(call.okToLast());
        call.bench.clock.runDue();
        const bool resumed = call.session->unhold();
        call.bench.clock.runDue();
        call.bench.socket->receive(call.okToLast());
        call.bench.clock.runDue();
        call.endTransactions();
        if (!resumed) {
            state.SkipWithError("unhold refused");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HoldToReinvite)->Unit(benchmark::kMicrosecond);

void BM_PeerReinviteToOk(benchmark::State& state) {
    ConfirmedCall call;
    if (!call.start()) {
        state.SkipWithError("no confirmed call");
        return;
    }
    QByteArray reinvite;
    for (auto _ : state) {
        state.PauseTiming();
        reinvite = call.request("INVITE", ++call.cseq, kOffer);
        state.ResumeTiming();

        call.bench.socket->receive(reinvite);
        call.bench.clock.runDue();

        state.PauseTiming();
        if (!call.lastSentStartsWith("SIP/2.0 200 ")) {
            state.SkipWithError("no 200");
            break;
        }
        call.bench.socket->receive(call.request("ACK", call.cseq));
        call.endTransactions();
        if (call.session->status() != RTCSession::STATUS_CONFIRMED) {
            state.SkipWithError("the ACK did not confirm");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PeerReinviteToOk)->Unit(benchmark::kMicrosecond);

} // namespace
