// The e-filing stand-ins: the local-tax signing program's check of its sign list, and the
// memory a signature costs.
//
//   BM_SignListClash/lines/beside   plat::path::first_clash over a sign list's outputs and
//                                   inputs as the signing program makes them: `lines`
//                                   files to sign (existing, in one folder), each with its
//                                   signed file; beside 0: the signed files go to a folder
//                                   of their own, 1: beside the files to sign. Counter
//                                   per_line: the time per line.
//   BM_SignPeak/KiB/kind            efile::sign_file of one document of KiB kibibytes in a
//                                   child process (fork): peak_MiB is the child's peak
//                                   resident memory (getrusage of the child), base_MiB the
//                                   peak of the same child without the signature (the
//                                   libraries set up, the certificate read), per_doc the
//                                   peak above the base over the document's size. kind 0:
//                                   small elements (<v>1</v> ...), the costliest tree for
//                                   its bytes; 1: a few elements of long text.
// bench-libs: qel_efile_standin qel_test_support
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/base/path/place.h"
#include "standins/efile/efile_sign.h"
#include "support/test_support.h"

namespace {

void BM_SignListClash(benchmark::State& state) {
    const auto lines = static_cast<std::size_t>(state.range(0));
    const bool beside = state.range(1) != 0;
    qel_test::DriveTree tree;
    tree.write("C/sl/out/.keep", "");
    std::vector<std::string> outputs, inputs{"C:\\sl\\list.txt", "C:\\sl\\r.ret"};
    // (Appended piece by piece: GCC 12 at -O3 warns a false -Wrestrict on "text" + string.)
    for (std::size_t i = 0; i < lines; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        std::string host = "C/sl/src/", source = "C:\\sl\\src\\", signed_file = beside ? "C:\\sl\\src\\" : "C:\\sl\\out\\";
        host += name;
        host += ".xml";
        source += name;
        source += ".xml";
        signed_file += name;
        signed_file += "_s.xml";
        tree.write(host, "x");
        inputs.push_back(source);
        outputs.push_back(signed_file);
    }
    for (auto _ : state) {
        auto clash = plat::path::first_clash(outputs, inputs);
        if (clash) state.SkipWithError("a clash in a list without one");
        benchmark::DoNotOptimize(clash);
    }
    // Seconds per line (shown with its unit: "12.3us").
    state.counters["per_line"] = benchmark::Counter(
        static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SignListClash)
    ->ArgsProduct({{2000, 16000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The document to sign: about `bytes` bytes of small elements or of long text.
std::string document(std::size_t bytes, bool small) {
    std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Return xmlns=\"urn:test:return\">";
    if (small) {
        while (d.size() < bytes) d += "<v>1</v>";
    } else {
        const std::string note(64 * 1024, 'n');
        while (d.size() < bytes) {
            d += "<Note>";
            d += note;
            d += "</Note>";
        }
    }
    d += "</Return>\n";
    return d;
}

// The peak resident memory (MiB) of a child that sets up the signature and, with `sign`,
// signs the source; negative when the child failed.
double child_peak_mib(const std::string& store, bool sign) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::string why;
        if (!efile::sign_init(&why)) ::_exit(2);
        auto certs = efile::list_store(store, nullptr);
        if (certs.empty()) ::_exit(3);
        if (sign && efile::sign_file(certs[0], "C:\\b\\doc.xml", "C:\\b\\doc_s.xml", &why) != efile::kSigned) ::_exit(4);
        ::_exit(0);
    }
    int status = 0;
    rusage use{};
    if (pid < 0 || ::wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(use.ru_maxrss) / 1024.0;  // KiB on Linux
}

void BM_SignPeak(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0)) * 1024;
    const bool small = state.range(1) == 0;
    qel_test::DriveTree tree;
    const auto store = tree.drive('C') / "cert";
    std::filesystem::create_directories(store);
    if (!qel_test::make_test_certificate(tree.root() / "k.pem", tree.root() / "c.pem", store / "signer.p12", "Bench Signer")) {
        state.SkipWithError("no test certificate");
        return;
    }
    const std::string doc = document(bytes, small);
    tree.write("C/b/doc.xml", doc);
    double peak = 0, base = 0;
    for (auto _ : state) {
        base = child_peak_mib("C:\\cert", false);
        peak = child_peak_mib("C:\\cert", true);
        if (peak < 0 || base < 0) state.SkipWithError("the signing child failed");
    }
    state.counters["peak_MiB"] = peak;
    state.counters["base_MiB"] = base;
    state.counters["doc_MiB"] = static_cast<double>(doc.size()) / (1024.0 * 1024.0);
    state.counters["per_doc"] = (peak - base) / (static_cast<double>(doc.size()) / (1024.0 * 1024.0));
}
BENCHMARK(BM_SignPeak)
    ->ArgsProduct({{1024, 4096, 16 * 1024 - 64}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
