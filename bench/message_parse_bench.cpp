// Message parsing: Calvoro's parseMessage against osip2's osip_message_parse and
// sofia-sip's msg_make on the same three messages (a WebRTC INVITE of about 2.5 kB,
// a 200 to REGISTER, a voicemail NOTIFY), in one binary. After the usual output a
// table gives each case's times and the ratios ours / peer.
#include "sip/message/parser.h"
#include "sip/message/sip_message.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <osipparser2/osip_parser.h>
#include <sofia-sip/msg.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>

#include <QByteArray>
#include <QFile>

#include <cstdio>
#include <map>
#include <string>

namespace {

const char* const kCases[] = {"invite_webrtc", "register_200", "notify"};
std::map<std::string, QByteArray> g_messages;

QByteArray load(const char* name) {
    QFile f(QStringLiteral(CALVORO_BENCH_DATA_DIR "/") + QLatin1String(name) + QStringLiteral(".sip"));
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(f.fileName()));
        std::exit(1);
    }
    return f.readAll();
}

void BM_Calvoro(benchmark::State& state, const QByteArray* data) {
    for (auto _ : state) {
        auto message = calvoro::sip::parseMessage(*data, nullptr);
        if (!message) state.SkipWithError("did not parse");
        benchmark::DoNotOptimize(message);
    }
}

void BM_Osip2(benchmark::State& state, const QByteArray* data) {
    for (auto _ : state) {
        osip_message_t* message = nullptr;
        osip_message_init(&message);
        if (osip_message_parse(message, data->constData(), std::size_t(data->size())) != 0)
            state.SkipWithError("did not parse");
        benchmark::DoNotOptimize(message);
        osip_message_free(message);
    }
}

void BM_Sofia(benchmark::State& state, const QByteArray* data) {
    for (auto _ : state) {
        msg_t* message = msg_make(sip_default_mclass(), 0, data->constData(), data->size());
        if (!message || !sip_object(message)) state.SkipWithError("did not parse");
        benchmark::DoNotOptimize(message);
        msg_destroy(message);
    }
}

} // namespace

int main(int argc, char** argv) {
    parser_init();
    for (const char* c : kCases)
        g_messages[c] = load(c);
    for (const char* c : kCases) {
        const QByteArray* data = &g_messages[c];
        benchmark::RegisterBenchmark((std::string("parseMessage/") + c).c_str(), BM_Calvoro, data);
        benchmark::RegisterBenchmark((std::string("osip_message_parse/") + c).c_str(), BM_Osip2, data);
        benchmark::RegisterBenchmark((std::string("sofia_msg_make/") + c).c_str(), BM_Sofia, data);
    }
    benchmark::Initialize(&argc, argv);
    calvoro::bench::SummaryReporter reporter([](const calvoro::bench::SummaryReporter::Times& times) {
        using calvoro::bench::timeOf;
        std::printf("\n%-15s %12s %12s %12s %10s %10s\n", "case", "calvoro ns", "osip2 ns", "sofia ns",
                    "/osip2", "/sofia");
        for (const char* c : kCases) {
            const double ours = timeOf(times, std::string("parseMessage/") + c);
            const double osip = timeOf(times, std::string("osip_message_parse/") + c);
            const double sofia = timeOf(times, std::string("sofia_msg_make/") + c);
            std::printf("%-15s %12.0f %12.0f %12.0f %10.2f %10.2f\n", c, ours, osip, sofia,
                        osip > 0 ? ours / osip : 0, sofia > 0 ? ours / sofia : 0);
        }
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
