// The real print program in a drive tree of its own, run against the private CUPS server:
// the fixture the program tests and the folder job tests share.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "job_test.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/print/print.h"
#include "support/pdata_builder.h"
#include "support/test_support.h"

extern char** environ;

namespace job_test {

namespace fs = std::filesystem;

// Output of a program with an argument list (no shell); nullopt when it cannot run.
inline std::optional<std::string> capture(const std::vector<std::string>& argv, const fs::path& out) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return std::nullopt;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return qel_test::read_file(out);
}

// The window layer of a test program that starts the print program: its children are
// reaped here, the runtime folder is laid out for them, and the user's own printer default
// never decides a test's queue.
class ProgramEnv : public WinEnv {
public:
    explicit ProgramEnv(const char* name) : WinEnv(name) {}

protected:
    void prepare(const fs::path& dir) override {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        fs::create_directories(runtime_dir());
        fs::permissions(runtime_dir(), fs::perms::owner_all);
        setenv("HOME", dir.c_str(), 1);
        unsetenv("LPDEST");
        unsetenv("PRINTER");
    }
};

// Runs that print skip without the private CUPS server.
inline bool have_cups() { return std::getenv("CUPS_SERVER") && !plat::print::printer_names().empty(); }

class ProgramFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A data folder of its own: job names carry it, so jobs of tests that run at the
        // same time on the same server are told apart.
        static int counter = 0;
        tag_ = "d" + std::to_string(getpid()) + "n" + std::to_string(++counter);
        qel_ = tree_.drive('C') / "qel";
        fs::create_directories(qel_);
        fs::copy_file(QEL_QUILLMARK, qel_ / "QuillmarkII.exe");
        env_.emplace_back(std::make_unique<qel_test::ScopedEnv>("QEL_UI_LOG", (tree_.root() / "ui.log").string()));
        env_.emplace_back(std::make_unique<qel_test::ScopedEnv>("QEL_UI_SCRIPT", (tree_.root() / "ui.txt").string()));
        tree_.write("ui.txt", "");
    }
    void TearDown() override {
        if (HasFailure()) {
            auto t = qel_test::read_file(tree_.root() / "ui.log");
            if (t) std::fprintf(stderr, "---- ui.log\n%s", t->c_str());
        }
        for (pid_t p : qel_test::own_children()) {
            if (rx_ && rx_->proc && p == rx_->proc->pid()) continue;
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
        rx_.reset();
    }
    // A temporary folder of the test's own, <tree>/tmp, as TMPDIR of the programs it starts.
    void own_temp_folder() {
        tmp_ = tree_.root() / "tmp";
        fs::create_directories(tmp_);
        env_.emplace_back(std::make_unique<qel_test::ScopedEnv>("TMPDIR", tmp_.string()));
    }
    // The print program's files (qel-print-*) of that folder.
    std::set<std::string> temp_files() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(tmp_))
            if (e.path().filename().string().rfind("qel-print-", 0) == 0) out.insert(e.path().filename().string());
        return out;
    }
    void settings(const std::string& body) { tree_.write("C/qel/quill_mark.inf", body); }
    void mapping(const std::string& body) { tree_.write("C/qel/WinPrinterSet.inf", body); }
    // Runs the program to its end (its exit code in exit_code_); false when it did not end
    // in time (by default a readiness wait: a run's end promises no time of its own).
    bool run(const std::vector<std::string>& args, int ms = qel_test::kReadyMs) {
        exit_code_.reset();
        std::vector<std::string> items{"C:\\qel\\QuillmarkII.exe"};
        items.insert(items.end(), args.begin(), args.end());
        plat::process::StartOptions opt;
        opt.current_directory = "C:\\";
        auto p = plat::process::start_host(qel_ / "QuillmarkII.exe", args, opt, plat::process::join_command_line(items));
        if (!p) return false;
        last_pid_ = p->pid();
        bool ended = p->wait(ms) == plat::process::WAIT_OBJECT_0;
        if (!ended) p->terminate(9);
        if (ended) exit_code_ = p->exit_code();
        return ended;
    }
    std::set<int> job_ids() {
        std::set<int> ids;
        for (const char* q : {"QEL_PDF", "QEL_OFFICE"})
            for (auto& j : plat::print::enum_jobs(q, true)) ids.insert(j.id);
        for (const char* q : {"QEL_PDF", "QEL_OFFICE"})
            for (auto& j : plat::print::enum_jobs(q, false)) ids.insert(j.id);
        return ids;
    }
    // The jobs that are new since `before`, once all of them completed (or the time ran out).
    std::vector<plat::print::JobInfo> new_jobs(const std::set<int>& before, size_t want = 1) {
        std::vector<plat::print::JobInfo> got;
        qel_test::within(qel_test::kReadyMs, [&] {
            got.clear();
            bool done = true;
            for (int id : job_ids()) {
                if (before.count(id)) continue;
                auto j = plat::print::get_job(id);
                if (!j || j->title.find(tag_) == std::string::npos) continue;
                if (j->state < 7) done = false;
                got.push_back(*j);
            }
            return got.size() >= want && done;
        });
        return got;
    }
    // The PDF the queue wrote for a job (the backend's jobs.log names it).
    fs::path pdf_of(const plat::print::JobInfo& j) {
        const char* dir = std::getenv("QEL_CUPS_DIR");
        if (!dir) return {};
        fs::path folder = fs::path(dir) / "out" / j.printer;
        fs::path found;
        qel_test::within(qel_test::kReadyMs, [&] {
            std::ifstream in(folder / "jobs.log");
            std::string line;
            while (std::getline(in, line)) {
                auto t1 = line.find('\t'), t2 = line.rfind('\t');
                if (t1 != std::string::npos && line.substr(0, t1) == std::to_string(j.id)) found = folder / line.substr(t2 + 1);
            }
            return !found.empty();
        });
        return found;
    }
    int pdf_pages(const fs::path& pdf) {
        auto out = capture({"pdfinfo", pdf.string()}, tree_.root() / "pdfinfo.txt");
        if (!out) return -1;
        auto at = out->find("Pages:");
        return at == std::string::npos ? -1 : std::atoi(out->c_str() + at + 6);
    }
    // Prints one data file (written under the data folder) with the options before -p,
    // its boxes answered by default; the one job it made, or nullopt.
    std::optional<plat::print::JobInfo> print_one(const std::string& name, const std::string& bytes,
                                                  std::vector<std::string> options = {}) {
        tree_.write(data(name), bytes);
        tree_.write("ui.txt", "");
        auto before = job_ids();
        options.insert(options.end(), {"-h", "0", "-p", win(name)});
        if (!run(options)) return std::nullopt;
        auto jobs = new_jobs(before);
        if (jobs.size() != 1) return std::nullopt;
        return jobs[0];
    }
    // The font list of a PDF (pdffonts).
    std::string pdf_fonts(const fs::path& pdf) {
        return capture({"pdffonts", pdf.string()}, tree_.root() / "pdffonts.txt").value_or("");
    }
    // Mean green (0..255) of the square of 2 * half pixels around (x, y) of the first page
    // drawn at 72 dpi; negative when it cannot be read.
    double page_green(const fs::path& pdf, int x, int y, int half) {
        const fs::path prefix = tree_.root() / "page";
        fs::remove(prefix.string() + ".ppm");
        capture({"pdftoppm", "-r", "72", "-f", "1", "-l", "1", "-singlefile", pdf.string(), prefix.string()},
                tree_.root() / "pdftoppm.txt");
        auto ppm = qel_test::read_file(prefix.string() + ".ppm");
        if (!ppm) return -1;
        int w = 0, h = 0, max = 0, n = 0;
        if (std::sscanf(ppm->c_str(), "P6 %d %d %d%n", &w, &h, &max, &n) != 3 || max != 255) return -1;
        const size_t start = static_cast<size_t>(n) + 1;
        double sum = 0;
        int count = 0;
        for (int yy = y - half; yy < y + half; ++yy)
            for (int xx = x - half; xx < x + half; ++xx) {
                const size_t at = start + (static_cast<size_t>(yy) * w + xx) * 3 + 1;
                if (xx < 0 || yy < 0 || xx >= w || yy >= h || at >= ppm->size()) return -1;
                sum += static_cast<unsigned char>((*ppm)[at]);
                ++count;
            }
        return sum / count;
    }
    // The print checks of what the settings screens save, for the tests that save through
    // the screens' code and those that drive the screens in the program.
    //
    // With direct printing mapped to QEL_OFFICE, A3 in black and white to QEL_PDF and the
    // previews to QEL_PDF, each kind of job goes to its queue on its paper.
    void expect_mapped_queues() {
        struct Case {
            const char* file;
            int16_t paper;
            std::vector<std::string> extra;
            const char* queue;
            const char* media;
        } cases[] = {
            {"a3.pdat", 130, {}, "QEL_PDF", "iso_a3_297x420mm"},       // the A3 choice
            {"a4.pdat", 140, {}, "QEL_OFFICE", "iso_a4_210x297mm"},    // direct printing
            {"p4.pdat", 140, {"-prv"}, "QEL_PDF", "iso_a4_210x297mm"},  // the preview printer
        };
        for (const Case& c : cases) {
            PdatBuilder b;
            b.paper(0, c.paper, c.paper, 1).line(1, 160, 160, 800, 160, 0xFFFF).end();
            auto j = print_one(c.file, b.bytes(), c.extra);
            ASSERT_TRUE(j) << c.file;
            EXPECT_EQ(j->printer, c.queue) << c.file;
            EXPECT_EQ(j->media, c.media) << c.file;
        }
    }
    // The fonts of the PDF of a page of single-byte text in the Mincho class, printed on
    // QEL_PDF as data file `name`.
    std::string printed_mincho_text_fonts(const char* name) {
        PdatBuilder b;
        b.paper(0, 140, 140, 1);
        const uint32_t t = b.text("ABC123");
        b.string(0, 320, 320, 1, 1, 20, 40, 20, t).end();
        auto j = print_one(name, b.bytes(), {"-pd", "QEL_PDF"});
        return j ? pdf_fonts(pdf_of(*j)) : std::string("<no job>");
    }
    // The green (0..255) at the centre of a red area shaded with fill pattern 1, printed on
    // QEL_PDF as data file `name`; negative when there is no print to read.
    double printed_red_pattern_green(const char* name) {
        PdatBuilder b;
        b.paper(0, 140, 140, 1).pallet(1, 255, 0, 0).paint(1, 160, 160, 800, 800, 1).end();
        auto j = print_one(name, b.bytes(), {"-pd", "QEL_PDF"});
        return j ? page_green(pdf_of(*j), 216, 216, 20) : -2.0;  // 3 inches in, at 72 dpi
    }
    // The script of the program's scripted user interface, one line each.
    void script(const std::vector<std::string>& lines) {
        std::string body;
        for (const auto& l : lines) body += l + "\n";
        tree_.write("ui.txt", body);
    }
    // The lines of its log, and whether one of them is `line`.
    std::vector<std::string> log() {
        std::vector<std::string> out;
        std::ifstream in(tree_.root() / "ui.log");
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // What a run that did not print says of itself, for a failure's message: the boxes it
    // showed and the last lines of the print logs and of the critical log (UTF-16LE files).
    std::string run_story() {
        std::string out;
        for (const auto& line : log())
            if (line.rfind("box|", 0) == 0) out += line + "\n";
        std::vector<fs::path> files;
        if (fs::exists(qel_ / "plog"))
            for (auto& e : fs::directory_iterator(qel_ / "plog"))
                if (e.path().filename().string().rfind("plog_", 0) != 0) files.push_back(e.path());
        files.push_back(qel_ / "CriticalPLOG.txt");
        for (const auto& p : files) {
            auto bytes = qel_test::read_file(p);
            if (!bytes) continue;
            const std::string text = plat::text::utf16_to_utf8(plat::text::decode_utf16le(*bytes));
            size_t from = text.size();
            for (int lines = 0; from > 0 && lines <= 30; --from)
                if (text[from - 1] == '\n') ++lines;
            out += "---- " + p.filename().string() + (from > 0 ? " (its end)\n" : "\n") + text.substr(from);
        }
        return out;
    }
    bool logged(const std::string& line) {
        auto l = log();
        return std::find(l.begin(), l.end(), line) != l.end();
    }

    qel_test::DriveTree tree_;
    std::optional<uint32_t> exit_code_;  // of the last run()
    pid_t last_pid_ = 0;                 // the process of the last run()
    fs::path qel_;
    fs::path tmp_;  // own_temp_folder
    std::string tag_;
    std::string data(const std::string& rest) const { return "C/" + tag_ + "/" + rest; }
    std::string win(const std::string& rest) const { return "C:\\" + tag_ + "\\" + rest; }
    std::vector<std::unique_ptr<qel_test::ScopedEnv>> env_;
    std::unique_ptr<Receiver> rx_;
};

}  // namespace job_test
