// The print program's reading of a large print order file (plist.inf): ReadPlist on a
// file of many keys in a temporary drive tree, every key naming an existing data file: the
// whole read of a folder run's print order (load, KeyMax, every key, a file check each).
// The profile reader alone is bench_profile.
//
//   BM_ReadPlist/keys     keys: the keys read (KeyMax); file_KB: the file's size
// bench-libs: qel_print_job qel_test_support
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "print/job/job.h"
#include "support/test_support.h"

namespace {

void BM_ReadPlist(benchmark::State& state) {
    const std::size_t keys = static_cast<std::size_t>(state.range(0));
    qel_test::DriveTree tree;
    tree.write("C/qel/.keep", "");  // the job log's folder
    // Every key names one of a few existing data files, so the run lists them all.
    // (Appended piece by piece: GCC 12 at -O3 warns a false -Wrestrict on "text" + string.)
    std::string text = "[PrintData]\r\nKeyMax=";
    text += std::to_string(keys);
    text += "\r\n";
    for (std::size_t i = 1; i <= keys; ++i) {
        text += std::to_string(i);
        text += "=P";
        text += std::to_string(i % 8);
        text += ".pdat\r\n";
    }
    for (char d = '0'; d < '8'; ++d) tree.write(std::string("C/job/P") + d + ".pdat", "x");
    tree.write("C/job/plist.inf", text);
    quill::job::TForm1 form;
    quill::job::SetupPaths(form, "C:\\qel\\QuillmarkII.exe");
    form.plistPath = "C:\\job\\plist.inf";
    for (auto _ : state) {
        std::vector<std::string> list;
        const int missing = quill::job::ReadPlist(form, list, "C:\\job");
        if (missing != 0 || list.size() != keys) state.SkipWithError("the list is not whole");
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["keys"] = static_cast<double>(keys);
    state.counters["file_KB"] = static_cast<double>(text.size()) / 1024.0;
}
BENCHMARK(BM_ReadPlist)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
