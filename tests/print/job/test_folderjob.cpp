// A folder job of the real print program against the private CUPS server: the document
// name from the information file names the CUPS job, the printed folder is backed up and
// then cleaned up, a folder outside the print data root is left alone, and a PDF run
// writes the bookmark list beside the PDF.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/image/image.h"
#include "plat/print/print.h"
#include "plat/win/win.h"
#include "support/test_support.h"
#include "job_test.h"
#include "support/pdata_builder.h"

namespace fs = std::filesystem;
using plat::text::sj;

extern char** environ;

namespace {

// The print program's children are reaped here; the runtime folder is laid out for them.
class ProgramEnv : public job_test::WinEnv {
public:
    ProgramEnv() : WinEnv("print_job_test_folderjob") {}

protected:
    void prepare(const fs::path& dir) override {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        fs::create_directories(runtime_dir());
        fs::permissions(runtime_dir(), fs::perms::owner_all);
        // The user's own printer default never decides a test's queue.
        setenv("HOME", dir.c_str(), 1);
        unsetenv("LPDEST");
        unsetenv("PRINTER");
    }
};
::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new ProgramEnv);

bool have_cups() { return std::getenv("CUPS_SERVER") && !plat::print::printer_names().empty(); }

// Runs that print skip (returning from the test) without the private CUPS server.
#define NEED_CUPS()                                                                            \
    if (!have_cups())                                                                          \
    GTEST_SKIP() << "CUPS_SERVER is not set: these runs need the private CUPS server that "    \
                    "./run test starts (tools/cups/qel-cups start DIR)"

// One page of print data: paper code, and a red palette entry when coloured.
std::string page(int16_t paper, bool colour) {
    PdatBuilder b;
    b.paper(0, paper, paper, 1);
    if (colour) b.pallet(1, 255, 0, 0);
    b.line(1, 160, 160, 800, 160, 0xFFFF).end();
    return b.bytes();
}

using job_test::Receiver;

// Output of a program with an argument list (no shell); nullopt when it cannot run.
std::optional<std::string> capture(const std::vector<std::string>& argv, const fs::path& out) {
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


class FolderJobProgram : public ::testing::Test {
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
        // The program's own leak report is not what these tests look at.
        env_.emplace_back(std::make_unique<qel_test::ScopedEnv>("ASAN_OPTIONS", "detect_leaks=0"));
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
    void settings(const std::string& body) { tree_.write("C/qel/quill_mark.inf", body); }
    void mapping(const std::string& body) { tree_.write("C/qel/WinPrinterSet.inf", body); }
    // Runs the program to its end; false when it did not end in time.
    bool run(const std::vector<std::string>& args, int ms = 60000) {
        std::vector<std::string> items{"C:\\qel\\QuillmarkII.exe"};
        items.insert(items.end(), args.begin(), args.end());
        plat::process::StartOptions opt;
        opt.current_directory = "C:\\";
        auto p = plat::process::start_host(qel_ / "QuillmarkII.exe", args, opt, plat::process::join_command_line(items));
        if (!p) return false;
        bool ended = p->wait(ms) == plat::process::WAIT_OBJECT_0;
        if (!ended) p->terminate(9);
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
        for (int i = 0; i < 300; ++i) {
            got.clear();
            bool done = true;
            for (int id : job_ids()) {
                if (before.count(id)) continue;
                auto j = plat::print::get_job(id);
                if (!j || j->title.find(tag_) == std::string::npos) continue;
                if (j->state < 7) done = false;
                got.push_back(*j);
            }
            if (got.size() >= want && done) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return got;
    }
    // The PDF the queue wrote for a job (the backend's jobs.log names it).
    fs::path pdf_of(const plat::print::JobInfo& j) {
        const char* dir = std::getenv("QEL_CUPS_DIR");
        if (!dir) return {};
        fs::path folder = fs::path(dir) / "out" / j.printer;
        for (int i = 0; i < 100; ++i) {
            std::ifstream in(folder / "jobs.log");
            std::string line;
            while (std::getline(in, line)) {
                auto t1 = line.find('\t'), t2 = line.rfind('\t');
                if (t1 != std::string::npos && line.substr(0, t1) == std::to_string(j.id)) return folder / line.substr(t2 + 1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return {};
    }
    int pdf_pages(const fs::path& pdf) {
        auto out = capture({"pdfinfo", pdf.string()}, tree_.root() / "pdfinfo.txt");
        if (!out) return -1;
        auto at = out->find("Pages:");
        return at == std::string::npos ? -1 : std::atoi(out->c_str() + at + 6);
    }

    qel_test::DriveTree tree_;
    fs::path qel_;
    std::string tag_;
    std::string data(const std::string& rest) const { return "C/" + tag_ + "/" + rest; }
    std::string win(const std::string& rest) const { return "C:\\" + tag_ + "\\" + rest; }
    std::vector<std::unique_ptr<qel_test::ScopedEnv>> env_;
    std::unique_ptr<Receiver> rx_;
};

TEST_F(FolderJobProgram, FolderJobNamedBackedUpAndCleanedUp) {
    NEED_CUPS();
    settings("[SETTING]\r\n$pbar=0\r\n$pdatbkup=1\r\n$pdatbkupdir=C:\\bk\r\n[QK2]\r\n$pdat2=9\r\n"
             "$pdat2_Folder=C:\\" + tag_ + "\r\n");
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_OFFICE\r\n");
    tree_.write(data("job/P001.pdat"), page(140, false));
    tree_.write(data("job/P002.pdat"), page(140, false));
    tree_.write(data("job/I001.txt"), "[DATA]\r\nnendo=" + tag_ + "\r\nusername=u/v\r\nprogram_name=P\r\n");
    tree_.write(data("keep/P009.pdat"), page(140, false));
    auto before = job_ids();
    rx_ = std::make_unique<Receiver>(120000);
    ASSERT_TRUE(run({"-h", std::to_string(rx_->hwnd), "-p", win("job,0")}));
    auto jobs = new_jobs(before);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_NE(jobs[0].title.find(tag_ + "_u"), std::string::npos) << jobs[0].title;
    EXPECT_NE(jobs[0].title.find("_P"), std::string::npos) << jobs[0].title;
    EXPECT_EQ(jobs[0].title.find('/'), std::string::npos) << jobs[0].title;
    EXPECT_EQ(pdf_pages(pdf_of(jobs[0])), 2);
    EXPECT_EQ(rx_->replies(), 1);
    // Backed up whole, then the printed folder (and only it) deleted.
    fs::path bk = tree_.drive('C') / "bk" / "job";
    EXPECT_TRUE(fs::exists(bk / "P001.pdat"));
    EXPECT_TRUE(fs::exists(bk / "P002.pdat"));
    EXPECT_TRUE(fs::exists(bk / "I001.txt"));
    EXPECT_FALSE(fs::exists(tree_.drive('C') / tag_ / "job"));
    EXPECT_TRUE(fs::exists(tree_.drive('C') / tag_ / "keep" / "P009.pdat"));
}

TEST_F(FolderJobProgram, FolderOutsideThePrintDataRootIsNeverDeleted) {
    NEED_CUPS();
    settings("[SETTING]\r\n$pbar=0\r\n[QK2]\r\n$pdat2=9\r\n$pdat2_Folder=C:\\elsewhere\r\n");
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_OFFICE\r\n");
    tree_.write(data("job/P001.pdat"), page(140, false));
    auto before = job_ids();
    rx_ = std::make_unique<Receiver>(120000);
    ASSERT_TRUE(run({"-h", std::to_string(rx_->hwnd), "-p", win("job,0")}));
    EXPECT_EQ(new_jobs(before).size(), 1u);
    EXPECT_EQ(rx_->replies(), 1);
    EXPECT_TRUE(fs::exists(tree_.drive('C') / tag_ / "job" / "P001.pdat"));
}

TEST_F(FolderJobProgram, PdfFolderJobWritesTheBookmarkList) {
    NEED_CUPS();
    settings("[SETTING]\r\n$pbar=0\r\n$pdfbk=1\r\n[PDF]\r\n$path=QEL_PDF\r\n");
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_OFFICE\r\n");
    tree_.write(data("job/P001.pdat"), page(140, false));
    tree_.write(data("job/P002.pdat"), page(140, false));
    tree_.write(data("job/I001.txt"), "[DATA]\r\nnendo=" + tag_ + "\r\nusername=u\r\nprogram_name=P\r\n"
                                      "kaisou_06=Sales\r\napage=1\r\n");
    tree_.write(data("job/I002.txt"), "[DATA]\r\nkaisou_06=Costs, \"net\"\r\napage=2\r\n");
    auto before = job_ids();
    rx_ = std::make_unique<Receiver>(120000);
    ASSERT_TRUE(run({"-h", std::to_string(rx_->hwnd), "-p", win("job,2")}));
    auto jobs = new_jobs(before);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].printer, "QEL_PDF");
    EXPECT_NE(jobs[0].title.find(tag_ + "_u_P"), std::string::npos) << jobs[0].title;
    fs::path pdf = pdf_of(jobs[0]);
    EXPECT_EQ(pdf.filename(), tag_ + "_u_P.pdf");  // the PDF queue names the file after it
    EXPECT_EQ(pdf_pages(pdf), 2);
    EXPECT_EQ(rx_->replies(), 1);
    auto csv = qel_test::read_file(tree_.drive('C') / "vpdf" / (tag_ + "_u_P.csv"));
    ASSERT_TRUE(csv);
    EXPECT_EQ(*csv, "\"1\",\"0\",\"Sales\",\"#000000\",\"0\",\"1\",\"1\",\"0\",\"0\",\"0\",\"0\",\"1\",\"0\",\"\"\r\n"
                    "\"2\",\"0\",\"Costs, \"\"net\"\"\",\"#000000\",\"0\",\"1\",\"2\",\"0\",\"0\",\"0\",\"0\",\"1\",\"0\",\"\"\r\n");
}

}  // namespace
