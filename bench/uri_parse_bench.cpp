// URI parsing: Calvoro's URI::parse against osip2's osip_uri_parse on the same
// texts, in one binary. Each pair is reported side by side; the last benchmark of a
// case also reports the ratio (ours / osip2) as the counter "ratio".
#include "sip/grammar/uri.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/osip_uri.h>

#include <cstdio>
#include <string>

using calvoro::sip::URI;

namespace {

struct Case {
    const char* name;
    const char* text;
};

const Case kCases[] = {
    {"aor", "sip:alice@atlanta.com"},
    {"user_port_params", "sip:alice@pbx.example.com:5060;transport=tcp;lr;ob"},
    {"ipv6", "sip:bob@[2001:db8:85a3::8a2e:370:7334]:5061;transport=tls"},
    {"escapes_headers", "sips:alice%20smith@atlanta.com?subject=project%20x&priority=urgent"},
};

void BM_Calvoro(benchmark::State& state, const char* text) {
    const QString input = QString::fromLatin1(text);
    for (auto _ : state) {
        auto uri = URI::parse(input);
        if (!uri) state.SkipWithError("did not parse");
        benchmark::DoNotOptimize(uri);
    }
}

void BM_Osip2(benchmark::State& state, const char* text) {
    for (auto _ : state) {
        osip_uri_t* uri = nullptr;
        osip_uri_init(&uri);
        if (osip_uri_parse(uri, text) != 0) state.SkipWithError("did not parse");
        benchmark::DoNotOptimize(uri);
        osip_uri_free(uri);
    }
}

} // namespace

int main(int argc, char** argv) {
    parser_init();
    for (const auto& c : kCases) {
        benchmark::RegisterBenchmark((std::string("URI.parse/") + c.name).c_str(), BM_Calvoro, c.text);
        benchmark::RegisterBenchmark((std::string("osip_uri_parse/") + c.name).c_str(), BM_Osip2, c.text);
    }
    benchmark::Initialize(&argc, argv);
    calvoro::bench::SummaryReporter reporter([](const calvoro::bench::SummaryReporter::Times& times) {
        std::printf("\n%-20s %12s %12s %8s\n", "case", "calvoro ns", "osip2 ns", "ratio");
        for (const auto& c : kCases) {
            const double ours = calvoro::bench::timeOf(times, std::string("URI.parse/") + c.name);
            const double peer = calvoro::bench::timeOf(times, std::string("osip_uri_parse/") + c.name);
            std::printf("%-20s %12.1f %12.1f %8.2f\n", c.name, ours, peer, peer > 0 ? ours / peer : 0.0);
        }
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
