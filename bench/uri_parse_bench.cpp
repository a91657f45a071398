// URI parsing: Calvoro's URI::parse against osip2's osip_uri_parse on the same
// texts, in one binary. After the usual output a table gives, per case, the times,
// the instructions (under callgrind) and the heap calls of each, and the ratios.
#include "sip/grammar/uri.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/osip_uri.h>

#include <cstdio>
#include <map>
#include <string>

using calvoro::sip::URI;

namespace {

struct Case {
    const char* name;
    const char* text;
};

// A case's name follows the library's name and a slash in the benchmark name, so the first case
// gives "URI.parse/aor" and "osip_uri_parse/aor".
const Case kCases[] = {
    {"aor", "sip:alice@atlanta.com"},
    {"user_port_params", "sip:alice@pbx.example.com:5060;transport=tcp;lr;ob"},
    {"ipv6", "sip:bob@[2001:db8:85a3::8a2e:370:7334]:5061;transport=tls"},
    {"escapes_headers", "sips:alice%20smith@atlanta.com?subject=project%20x&priority=urgent"},
};

bool parseCalvoro(const char* text) {
    // The caller's text arrives as a QString, as the stack holds it.
    static thread_local std::map<const char*, QString> inputs;
    // The key is the pointer, not the characters: a text is converted on its first call in a
    // thread, and later calls pay for the lookup and the parse alone. This holds because the texts
    // are literals, whose address and content never change; a reused buffer would get the QString
    // of its earlier text.
    auto [it, added] = inputs.try_emplace(text);
    if (added) it->second = QString::fromLatin1(text);
    auto uri = URI::parse(it->second);
    benchmark::DoNotOptimize(uri);
    return uri != nullptr;
}

// Init and free are part of the measured work, since osip2 parses into an object the caller
// allocates. The free also runs after a failed parse.
bool parseOsip2(const char* text) {
    osip_uri_t* uri = nullptr;
    osip_uri_init(&uri);
    const bool parsed = osip_uri_parse(uri, text) == 0;
    benchmark::DoNotOptimize(uri);
    osip_uri_free(uri);
    return parsed;
}

struct Library {
    const char* name;
    bool (*parse)(const char*);
};
// The order matters: the table takes index 0 as calvoro and index 1 as osip2, and its loop stops
// at 2.
const Library kLibraries[] = {{"URI.parse", parseCalvoro}, {"osip_uri_parse", parseOsip2}};

void BM_Parse(benchmark::State& state, bool (*parse)(const char*), const char* text) {
    for (auto _ : state)
        if (!parse(text)) state.SkipWithError("did not parse");
}

} // namespace

int main(int argc, char** argv) {
    // Comes before the counting branch because the counted runs return from main early and call
    // osip2 as well.
    parser_init();
    // Under callgrind, as the parent below starts it: count one library on one case.
    for (const auto& c : kCases)
        for (const Library& l : kLibraries)
            if (calvoro::bench::countedRuns(argc, argv, std::string(l.name) + "/" + c.name,
                                            [&] { l.parse(c.text); }))
                return 0;
    // The name built here must match the one the reporter builds, which looks the time up by it.
    for (const auto& c : kCases)
        for (const Library& l : kLibraries)
            benchmark::RegisterBenchmark((std::string(l.name) + "/" + c.name).c_str(), BM_Parse, l.parse,
                                         c.text);
    benchmark::Initialize(&argc, argv);
    const char* self = argv[0];
    calvoro::bench::SummaryReporter reporter([self](const calvoro::bench::SummaryReporter::Times& times) {
        std::printf("\n%-20s %10s %10s %6s %10s %10s %6s %6s %6s\n", "case", "calvoro ns", "osip2 ns",
                    "ratio", "calvoro in", "osip2 in", "ratio", "heap", "heap");
        for (const auto& c : kCases) {
            double ns[2], instructions[2], heap[2];
            for (int i = 0; i < 2; ++i) {
                const Library& l = kLibraries[i];
                const std::string name = std::string(l.name) + "/" + c.name;
                ns[i] = calvoro::bench::timeOf(times, name);
                instructions[i] = calvoro::bench::instructionsOf(self, name);
                heap[i] = double(calvoro::bench::heapCallsOf([&] { l.parse(c.text); }));
            }
            // Ratios are calvoro over osip2, so 150 ns against 300 ns prints 0.50 and less than 1
            // favours calvoro. A peer value of zero prints 0.00 instead of dividing. The last two
            // columns are plain heap call counts, calvoro first.
            std::printf("%-20s %10.1f %10.1f %6.2f %10.0f %10.0f %6.2f %6.0f %6.0f\n", c.name, ns[0], ns[1],
                        ns[1] > 0 ? ns[0] / ns[1] : 0.0, instructions[0], instructions[1],
                        instructions[1] > 0 ? instructions[0] / instructions[1] : 0.0, heap[0], heap[1]);
        }
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
