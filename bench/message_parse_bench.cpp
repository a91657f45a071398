// Message parsing: Calvoro's parseMessage against osip2's osip_message_parse and
// sofia-sip's msg_make on the same three messages (a WebRTC INVITE of about 2.5 kB,
// a 200 to REGISTER, a voicemail NOTIFY), in one binary. After the usual output a
// table gives each case's time, instructions (under callgrind) and heap calls, and the ratios ours / peer.
#include "sip/grammar/grammar.h"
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

// One parse of each library, as the benchmarks, the heap count and the instruction
// count run it; false when the message did not parse.
bool parseCalvoro(const QByteArray& data) {
    auto message = calvoro::sip::parseMessage(data, nullptr);
    benchmark::DoNotOptimize(message);
    return message != nullptr;
}

bool parseOsip2(const QByteArray& data) {
    osip_message_t* message = nullptr;
    osip_message_init(&message);
    const bool parsed = osip_message_parse(message, data.constData(), std::size_t(data.size())) == 0;
    benchmark::DoNotOptimize(message);
    osip_message_free(message);
    return parsed;
}

bool parseSofia(const QByteArray& data) {
    msg_t* message = msg_make(sip_default_mclass(), 0, data.constData(), data.size());
    const bool parsed = message && sip_object(message);
    benchmark::DoNotOptimize(message);
    msg_destroy(message);
    return parsed;
}

// One long header value on its own: a Via of a little over 1 kB (many hops' worth
// of parameters), the size at which the parser's memo storage used to be rebuilt.
const QByteArray& longVia() {
    static const QByteArray value = [] {
        QByteArray v = "SIP/2.0/WSS df7jal23ls0d.invalid;branch=z9hG4bK776asdhds;rport";
        for (int i = 0; v.size() < 1100; ++i)
            v += ";x" + QByteArray::number(i) + "=abcdefghijklmnop";
        return v;
    }();
    return value;
}

bool parseLongVia() {
    const auto value = calvoro::sip::Grammar::parseBytes(longVia(), QStringLiteral("Via"));
    benchmark::DoNotOptimize(value);
    return true;
}

struct Library {
    const char* name;
    bool (*parse)(const QByteArray&);
};
const Library kLibraries[] = {
    {"parseMessage", parseCalvoro}, {"osip_message_parse", parseOsip2}, {"sofia_msg_make", parseSofia}};

void BM_Parse(benchmark::State& state, bool (*parse)(const QByteArray&), const QByteArray* data) {
    for (auto _ : state)
        if (!parse(*data)) state.SkipWithError("did not parse");
}

} // namespace

int main(int argc, char** argv) {
    parser_init();
    for (const char* c : kCases)
        g_messages[c] = load(c);
    // Under callgrind, as the parent below starts it: count one library on one case.
    for (const char* c : kCases)
        for (const Library& l : kLibraries)
            if (calvoro::bench::countedRuns(argc, argv, std::string(l.name) + "/" + c,
                                            [&] { l.parse(g_messages[c]); }))
                return 0;
    if (calvoro::bench::countedRuns(argc, argv, "Grammar.parse/via_1k", [] { parseLongVia(); })) return 0;
    for (const char* c : kCases)
        for (const Library& l : kLibraries)
            benchmark::RegisterBenchmark((std::string(l.name) + "/" + c).c_str(), BM_Parse, l.parse,
                                         &g_messages[c]);
    benchmark::RegisterBenchmark("Grammar.parse/via_1k", [](benchmark::State& state) {
        for (auto _ : state)
            parseLongVia();
    });
    benchmark::Initialize(&argc, argv);
    const char* self = argv[0];
    calvoro::bench::SummaryReporter reporter([self](const calvoro::bench::SummaryReporter::Times& times) {
        using calvoro::bench::heapCallsOf;
        using calvoro::bench::instructionsOf;
        using calvoro::bench::timeOf;
        std::printf("\n%-15s %-10s %12s %12s %12s %10s %10s\n", "case", "", "calvoro", "osip2", "sofia",
                    "/osip2", "/sofia");
        for (const char* c : kCases) {
            double ns[3], instructions[3], heap[3];
            for (int i = 0; i < 3; ++i) {
                const Library& l = kLibraries[i];
                const std::string name = std::string(l.name) + "/" + c;
                ns[i] = timeOf(times, name);
                instructions[i] = instructionsOf(self, name);
                heap[i] = double(heapCallsOf([&] { l.parse(g_messages[c]); }));
            }
            const auto row = [c](const char* what, const double* v) {
                std::printf("%-15s %-10s %12.0f %12.0f %12.0f %10.2f %10.2f\n", c, what, v[0], v[1], v[2],
                            v[1] > 0 ? v[0] / v[1] : 0, v[2] > 0 ? v[0] / v[2] : 0);
            };
            row("ns", ns);
            row("instr", instructions);
            row("heap calls", heap);
        }
        std::printf("%-15s ns %.0f, instr %.0f, heap calls %llu\n", "via_1k",
                    timeOf(times, "Grammar.parse/via_1k"), instructionsOf(self, "Grammar.parse/via_1k"),
                    static_cast<unsigned long long>(heapCallsOf([] { parseLongVia(); })));
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
