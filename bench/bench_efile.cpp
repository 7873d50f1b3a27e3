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
//                                   small elements (<v>1</v> ...), a costly tree for
//                                   its bytes; 1: a few elements of long text; 2: empty
//                                   elements a line (<a/>), the costliest of all.
//   BM_SendList/files               the national-tax send program (Fenwold.exe, laid into
//                                   the drive tree as installed) sending a list of `files`
//                                   files in one folder, started with the form window's
//                                   command line: each listed file is copied into the
//                                   run's outbox folder. Time: the whole run; counter
//                                   per_file: the time per file. The drive tree lies in
//                                   $TMPDIR.
//   BM_FirstAnswer/lines/program    the time from the start of a stand-in (0: the local-tax
//                                   signing program Corvale.exe, 1: the send program
//                                   Fenwold.exe, each laid into a drive tree as installed
//                                   and started with the form window's command line) to
//                                   the first answer at its result path (the answer of a
//                                   run that has not ended, written before the list is
//                                   gone through), for a list of `lines` files:
//                                   until then a SIGKILL leaves no answer at all. The
//                                   program is killed once the answer is there.
//   BM_SignRun/lines                the local-tax signing program Corvale.exe (laid into a
//                                   drive tree as installed, one certificate in its store,
//                                   the choice scripted) signing a list of `lines` small
//                                   documents of one folder into another, started with
//                                   the form window's command line. Time: the whole run;
//                                   counter per_line.
// $QEL_BENCH_CORVALE, when set, names another build's Corvale.exe for BM_FirstAnswer and
// BM_SignRun to run instead (to compare two builds on one machine).
// bench-libs: qel_efile_standin qel_test_support
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "plat/base/path/place.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "standins/efile/efile_sign.h"
#include "support/test_support.h"

namespace {

// The signing program the benchmarks lay: another build's to compare with
// ($QEL_BENCH_CORVALE), else the one built beside them.
std::string corvale_program() {
    const char* other = std::getenv("QEL_BENCH_CORVALE");
    return other && *other ? other : QEL_CORVALE;
}

// Starts a program with the form window's command line and waits for its end, the time
// taken as the iteration's; whether it ended with exit status 0.
bool timed_run(benchmark::State& state, const std::u16string& line) {
    const auto start = std::chrono::steady_clock::now();
    auto p = plat::process::create_process_w(line);
    const bool ended = p && p->wait(3600u * 1000u) == plat::process::WAIT_OBJECT_0;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    return ended && p->exit_code() == 0u;
}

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

// The document to sign: about `bytes` bytes of the kind BM_SignPeak names.
std::string document(std::size_t bytes, long kind) {
    std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Return xmlns=\"urn:test:return\">";
    if (kind == 0) {
        while (d.size() < bytes) d += "<v>1</v>";
    } else if (kind == 2) {
        while (d.size() < bytes) d += "<a/>\n";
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
    qel_test::DriveTree tree;
    const auto store = tree.drive('C') / "cert";
    std::filesystem::create_directories(store);
    if (!qel_test::make_test_certificate(tree.root() / "k.pem", tree.root() / "c.pem", store / "signer.p12", "Bench Signer")) {
        state.SkipWithError("no test certificate");
        return;
    }
    const std::string doc = document(bytes, state.range(1));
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
    ->ArgsProduct({{1024, 4096, 16 * 1024 - 64}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_SendList(benchmark::State& state) {
    const auto files = static_cast<std::size_t>(state.range(0));
    qel_test::DriveTree tree;
    const auto program = tree.drive('C') / "qel/ulex/bin/tax/Fenwold.exe";
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(QEL_FENWOLD, program);
    std::string list;
    for (std::size_t i = 0; i < files; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        name += ".xtx";
        tree.write("C/s/" + name, "<Return/>");
        list += "C:\\s\\";
        list += name;
        list += "\r\n";
    }
    tree.write("C/s/list.txt", list);
    const std::u16string line = plat::text::utf8_to_utf16(
        "C:\\qel\\ulex\\bin\\tax\\Fenwold.exe MODE=1 USER_ID=u USER_NAME=n PASSWORD=p RET=C:\\s\\r.ret "
        "PUT=C:\\s\\list.txt DAIRI=FALSE PAYER_ID= GET=");
    const auto outbox = tree.drive('C') / "qel/ulex/outbox";
    for (auto _ : state) {
        std::filesystem::remove_all(outbox);
        if (!timed_run(state, line)) {
            state.SkipWithError("the send did not answer OK");
            break;
        }
        // Every file is in the outbox: the request, the list and one copy each.
        std::size_t copies = 0;
        for (const auto& folder : std::filesystem::directory_iterator(outbox))
            for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(folder)) ++copies;
        if (copies != files + 2) state.SkipWithError("the outbox does not hold every file");
    }
    state.counters["per_file"] = benchmark::Counter(
        static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SendList)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

void BM_FirstAnswer(benchmark::State& state) {
    const auto lines = static_cast<std::size_t>(state.range(0));
    const bool send = state.range(1) != 0;
    qel_test::DriveTree tree;
    const char* folder = send ? "qel/ulex/bin/tax/Fenwold.exe" : "qel/ulex/bin/ltax2/bin/Corvale.exe";
    const auto program = tree.drive('C') / folder;
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(send ? std::string(QEL_FENWOLD) : corvale_program(), program);
    std::string list;
    for (std::size_t i = 0; i < lines; ++i) {
        std::string name = "C:\\s\\f";
        name += std::to_string(i);
        list += name;
        list += ".xtx";
        if (!send) {
            list += ',';
            list += name;
            list += "_s.xtx";
        }
        list += "\r\n";
    }
    tree.write("C/s/list.txt", list);
    const std::u16string line = plat::text::utf8_to_utf16(
        send ? "C:\\qel\\ulex\\bin\\tax\\Fenwold.exe MODE=1 USER_ID=u USER_NAME=n PASSWORD=p RET=C:\\s\\r.ret "
               "PUT=C:\\s\\list.txt DAIRI=FALSE PAYER_ID= GET="
             : "C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\s\\list.txt RET=C:\\s\\r.ret");
    const auto ret = tree.drive('C') / "s/r.ret";
    for (auto _ : state) {
        std::filesystem::remove(ret);
        const auto start = std::chrono::steady_clock::now();
        auto p = plat::process::create_process_w(line);
        if (!p) {
            state.SkipWithError("the program did not start");
            break;
        }
        bool answered = false;
        while (!answered && std::chrono::steady_clock::now() - start < std::chrono::minutes(10)) {
            const auto text = qel_test::read_file(ret);
            answered = text && !text->empty();
            if (!answered && p->wait(0) == plat::process::WAIT_OBJECT_0) break;
            if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        ::kill(static_cast<pid_t>(p->pid()), SIGKILL);
        p->wait(60000);
        if (!answered) {
            state.SkipWithError("no answer at the result path");
            break;
        }
    }
}
BENCHMARK(BM_FirstAnswer)
    ->ArgsProduct({{1000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

void BM_SignRun(benchmark::State& state) {
    const auto lines = static_cast<std::size_t>(state.range(0));
    qel_test::DriveTree tree;
    const auto program = tree.drive('C') / "qel/ulex/bin/ltax2/bin/Corvale.exe";
    std::filesystem::create_directories(program.parent_path() / "cert");
    std::filesystem::copy_file(corvale_program(), program);
    const qel_test::TempDir keys;
    if (!qel_test::make_test_certificate(keys.path() / "a.key", keys.path() / "a.pem", program.parent_path() / "cert/a.p12",
                                         "Bench Signer")) {
        state.SkipWithError("no certificate");
        return;
    }
    tree.write("script.txt", "0\n");
    const qel_test::ScopedEnv script("QEL_UI_SCRIPT", (tree.root() / "script.txt").string());
    const qel_test::ScopedEnv log("QEL_STANDIN_LOG", std::nullopt);
    std::string list;
    for (std::size_t i = 0; i < lines; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        tree.write("C/s/" + name + ".xml", "<?xml version=\"1.0\"?><Return><v>1</v></Return>");
        list += "C:\\s\\";
        list += name;
        list += ".xml,C:\\o\\";
        list += name;
        list += "_s.xml\r\n";
    }
    tree.write("C/s/list.txt", list);
    const std::u16string line =
        plat::text::utf8_to_utf16("C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\s\\list.txt RET=C:\\s\\r.ret");
    for (auto _ : state) {
        std::filesystem::remove_all(tree.drive('C') / "o");
        std::filesystem::create_directories(tree.drive('C') / "o");
        if (!timed_run(state, line)) {
            state.SkipWithError("the run did not answer OK");
            break;
        }
    }
    state.counters["per_line"] = benchmark::Counter(
        static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SignRun)->Arg(200)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
