// Messages with many header names: parseMessage of a request that carries N distinct
// extension headers (N = 10 to 4,000) and then looks each one up once, as a reader of
// the message would. A header is found by hash, so the time per header stays flat as N
// grows; the summary prints it for each N.
#include "sip/message/parser.h"
#include "sip/message/sip_message.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <string>

namespace {

const int kCounts[] = {10, 100, 1000, 4000};

QByteArray requestWithHeaders(int count) {
    QByteArray wire = "OPTIONS sip:alice@example.com SIP/2.0\r\n"
                      "Via: SIP/2.0/WSS p1.example.com;branch=z9hG4bK-1\r\n"
                      "From: <sip:bob@example.com>;tag=b1\r\n"
                      "To: <sip:alice@example.com>\r\n"
                      "Call-ID: c1@example.com\r\n"
                      "CSeq: 1 OPTIONS\r\n";
    for (int i = 0; i < count; ++i)
        wire += "X-Header-" + QByteArray::number(i) + ": value " + QByteArray::number(i) + "\r\n";
    return wire + "Content-Length: 0\r\n\r\n";
}

void BM_ParseAndLookUp(benchmark::State& state, int count) {
    const QByteArray wire = requestWithHeaders(count);
    QStringList names;
    for (int i = 0; i < count; ++i)
        names.append(QStringLiteral("x-header-") + QString::number(i));
    for (auto _ : state) {
        auto message = calvoro::sip::parseMessage(wire, nullptr);
        if (!message) {
            state.SkipWithError("did not parse");
            break;
        }
        for (const QString& name : names)
            benchmark::DoNotOptimize(message->getHeader(name));
    }
    state.SetItemsProcessed(state.iterations() * count);
}

} // namespace

int main(int argc, char** argv) {
    for (int count : kCounts)
        benchmark::RegisterBenchmark(("parseAndLookUp/" + std::to_string(count)).c_str(), BM_ParseAndLookUp,
                                     count)
            ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    calvoro::bench::SummaryReporter reporter([](const calvoro::bench::SummaryReporter::Times& times) {
        std::printf("\n%8s %14s %14s\n", "headers", "message us", "per header ns");
        for (int count : kCounts) {
            const double us =
                calvoro::bench::timeOf(times, "parseAndLookUp/" + std::to_string(count)); // in the unit: us
            std::printf("%8d %14.1f %14.1f\n", count, us, us * 1000.0 / count);
        }
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
