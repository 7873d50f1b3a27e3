// Reading profile files of many keys: the profile reader on a print order file (plist.inf)
// of the largest size it reads (16 MiB). The print program's own reading of such a file is
// bench_plist.
//
//   BM_ProfileRead/MiB    Document::parse of a [PrintData] file of MiB mebibytes (about
//                         48,000 keys a MiB), then every key read once in key order as the
//                         print program reads them (get_string), then the section listed
//                         (entries). parse_ms, lookup_ms, list_ms: the CPU time of the
//                         three parts.
// bench-libs: qel_plat_base
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstddef>
#include <string>
#include <vector>

#include "plat/base/profile/profile.h"

namespace {

namespace pf = plat::profile;

// The thread's CPU time in milliseconds: the parts are timed by the work they do, which a
// busy machine does not stretch as it stretches wall time.
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A print order file whose key i names P<i>.pdat, of as many keys as fit in `bytes`, KeyMax
// giving their number.
std::string plist_text(std::size_t bytes) {
    std::string body;
    std::size_t keys = 0;
    for (;;) {
        std::string line = std::to_string(keys + 1) + "=P" + std::to_string(keys + 1) + ".pdat\r\n";
        if (body.size() + line.size() + 40 > bytes) break;
        body += line;
        ++keys;
    }
    return "[PrintData]\r\nKeyMax=" + std::to_string(keys) + "\r\n" + body;
}


void BM_ProfileRead(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
    const std::string text = plist_text(bytes);
    std::size_t keys = 0;
    double parse_ms = 0, lookup_ms = 0, list_ms = 0;
    for (auto _ : state) {
        double t0 = cpu_ms();
        pf::Document doc = pf::Document::parse(text);
        parse_ms += cpu_ms() - t0;
        const int keymax = doc.get_int("PrintData", "KeyMax", 0);
        t0 = cpu_ms();
        std::size_t found = 0;
        for (int i = 1; i <= keymax; ++i)
            found += !doc.get_string("PrintData", std::to_string(i), "").empty();
        lookup_ms += cpu_ms() - t0;
        t0 = cpu_ms();
        const auto entries = doc.entries("PrintData");
        list_ms += cpu_ms() - t0;
        // Every key line of the file is found, and listed with KeyMax.
        if (found == 0 || entries.size() != found + 1) state.SkipWithError("keys not found");
        keys = found;
        benchmark::DoNotOptimize(entries.data());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["keys"] = static_cast<double>(keys);
    state.counters["parse_ms"] = parse_ms / n;
    state.counters["lookup_ms"] = lookup_ms / n;
    state.counters["list_ms"] = list_ms / n;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ProfileRead)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
