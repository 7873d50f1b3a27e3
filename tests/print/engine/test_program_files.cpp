// The engine inside the real print program QuillmarkII, against the private CUPS server:
// print data and pictures the host names that are no regular file (a FIFO, a character
// device) are refused unread, and a page larger than the queue's paper is reduced to fit
// the paper the queue prints on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plat/base/text/text.h"
#include "print/job/program_fixture.h"
#include "support/pdata_builder.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

class ProgramFiles : public job_test::ProgramFixture {
protected:
    void SetUp() override {
        if (!job_test::have_cups())
            GTEST_SKIP() << "CUPS_SERVER is not set: these runs need the private CUPS server that "
                            "./run test starts (tools/cups/qel-cups start DIR)";
        // The program's own runtime folder, home and screen, and no printer default of the
        // user's environment.
        const fs::path rt = private_.path() / "rt";
        fs::create_directories(rt);
        fs::permissions(rt, fs::perms::owner_all);
        for (auto& [name, value] : std::vector<std::pair<const char*, std::optional<std::string>>>{
                 {"QEL_RUNTIME_DIR", rt.string()},
                 {"HOME", private_.path().string()},
                 {"QT_QPA_PLATFORM", "offscreen"},
                 {"LPDEST", std::nullopt},
                 {"PRINTER", std::nullopt}})
            env_.emplace_back(std::make_unique<qel_test::ScopedEnv>(name, value));
        ProgramFixture::SetUp();
        mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_PDF\r\n");
        // Solid fills (every area one colour), the job log on, no progress window.
        settings("[SETTING]\r\n$pbar=0\r\n$plog=1\r\n$pmap=7\r\n");
    }

    // Runs the program with its boxes answered by default, bounded (10 s unless told): its
    // exit code, or -2 when it had to be ended.
    int run_bounded(const std::vector<std::string>& args, uint32_t ms = 10000) {
        fs::remove(tree_.root() / "ui.log");
        fs::remove_all(qel_ / "plog");
        tree_.write("ui.txt", "");
        return qel_test::run_program((qel_ / "QuillmarkII.exe").string(), args, ms);
    }
    std::string ui_log() { return qel_test::read_file(tree_.root() / "ui.log").value_or(""); }
    // The job logs of the run (UTF-16LE files under C:\qel\plog), as UTF-8.
    std::string job_log() {
        std::string all;
        if (fs::exists(qel_ / "plog"))
            for (auto& e : fs::directory_iterator(qel_ / "plog"))
                all += plat::text::utf16_to_utf8(
                    plat::text::decode_utf16le(qel_test::read_file(e.path()).value_or("")));
        return all;
    }
    static std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    qel_test::TempDir private_;
};

// Non-regular files the host may name, each made at a host path: false when the system
// does not let this test make one (a device node needs the right to make one).
struct NonRegular {
    const char* name;
    std::function<bool(const fs::path&)> make;
};
const NonRegular kNonRegular[] = {
    {"fifo", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
    // A node with /dev/zero's numbers: endless bytes, never an end of file.
    {"zero_device", [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0; }},
};

// Makes the file of a row at a host path; false (the row is left out, with a note) when the
// system refuses a device node to this test.
bool make_non_regular(const NonRegular& r, const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::remove(at);
    if (r.make(at)) return true;
    const int err = errno;
    if (err == EPERM) {
        std::fprintf(stderr, "note: %s not made (%s): its row is left out\n", r.name, std::strerror(err));
        return false;
    }
    ADD_FAILURE() << r.name << ": " << std::strerror(err);
    return false;
}

TEST_F(ProgramFiles, PrintDataThatIsNoRegularFileEndsTheRunWithABox) {
    // With the backup of print data on, the run's closing backup copy is asked to copy it too.
    settings("[SETTING]\r\n$pbar=0\r\n$plog=1\r\n$pdatbkup=1\r\n");
    for (const NonRegular& r : kNonRegular) {
        SCOPED_TRACE(r.name);
        const std::string name = std::string(r.name) + ".pdat";
        if (!make_non_regular(r, tree_.drive('C') / tag_ / name)) continue;
        const auto before = job_ids();
        const int code = run_bounded({"-h", "0", "-p", win(name)});
        ASSERT_NE(code, -2) << "the run did not end within 10 s";
        EXPECT_EQ(code, 1);
        // The box and the log line of print data that cannot be read, naming the file.
        const std::string box = "印刷データオープンまたは読み込みで例外発生(";
        const std::string ui = ui_log();
        const auto at = ui.find(box);
        ASSERT_NE(at, std::string::npos) << ui;
        EXPECT_NE(ui.find(name, at), std::string::npos) << ui;
        const std::string log = job_log();
        EXPECT_NE(log.find(box), std::string::npos) << log;
        // Nothing reached a queue, and no backup holds a copy.
        EXPECT_TRUE(new_jobs(before, 0).empty());
        EXPECT_FALSE(fs::exists(qel_ / "pdatbackup" / name));
    }
}

TEST_F(ProgramFiles, PictureThatIsNoRegularFileLeavesThePagePrintedWithoutIt) {
    for (const NonRegular& r : kNonRegular) {
        SCOPED_TRACE(r.name);
        const std::string pic = std::string("pics\\") + r.name + ".png";
        if (!make_non_regular(r, tree_.drive('C') / tag_ / "pics" / (std::string(r.name) + ".png"))) continue;
        // A red area, then five records of the picture: it is refused once and remembered.
        PdatBuilder b;
        b.paper(0, 140, 140, 1).pallet(1, 255, 0, 0).paint(1, 160, 160, 480, 480, 0);
        const uint32_t path = b.text(plat::text::sj(win(pic)));
        for (int i = 0; i < 5; ++i) b.image(1, uint16_t(600 + 100 * i), 160, 80, 80, path);
        b.end();
        const std::string name = std::string("pic_") + r.name + ".pdat";
        tree_.write(data(name), b.bytes());
        const auto before = job_ids();
        // This run prints its page, which alone may take seconds on a busy machine: the bound
        // leaves room for that. Reading the FIFO never ends; reading the device goes on to
        // 256 MiB for each record (and its log lines would name the size, not the kind).
        const int code = run_bounded({"-h", "0", "-pd", "QEL_PDF", "-p", win(name)}, 30000);
        ASSERT_NE(code, -2) << "the run did not end within 30 s";
        EXPECT_EQ(code, 0);
        const auto jobs = new_jobs(before);
        ASSERT_EQ(jobs.size(), 1u);
        const fs::path pdf = pdf_of(jobs[0]);
        EXPECT_EQ(pdf_pages(pdf), 1);
        EXPECT_LT(page_green(pdf, 144, 144, 20), 60.0);  // the red area, 2 inches in at 72 dpi
        const std::string log = job_log();
        EXPECT_EQ(count(log, "画像ファイルを読み込めません : [PNG: not a regular file"), 5u) << log;
    }
}

TEST_F(ProgramFiles, PageLargerThanTheQueuesPaperIsReducedToFitIt) {
    // QEL_OFFICE has no A3 and no B4: the page prints on A4, reduced, and its far corner
    // (a red square 200 units wide ending 20 units inside the page's corner) is on it.
    struct Case {
        const char* name;
        int16_t paper;
        uint16_t right, bottom;  // the page in 1/160 inch
        int x, y;                // the square's centre on the A4 page at 72 dpi
    } cases[] = {
        {"a3", 130, 1870, 2645, 561, 806},
        {"b4", 240, 1618, 2292, 555, 801},
        {"b4_code_340", 340, 1618, 2292, 555, 801},  // 340 names B4 as 240 does
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdatBuilder b;
        b.paper(0, c.paper, c.paper, 1).pallet(1, 255, 0, 0);
        b.paint(1, uint16_t(c.right - 220), uint16_t(c.bottom - 220), uint16_t(c.right - 20), uint16_t(c.bottom - 20), 0);
        b.end();
        const std::string name = std::string(c.name) + ".pdat";
        tree_.write(data(name), b.bytes());
        const auto before = job_ids();
        const int code = run_bounded({"-h", "0", "-pd", "QEL_OFFICE", "-p", win(name)}, 60000);
        ASSERT_NE(code, -2);
        EXPECT_EQ(code, 0);
        const auto jobs = new_jobs(before);
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].printer, "QEL_OFFICE");
        EXPECT_EQ(jobs[0].media, "iso_a4_210x297mm");
        const fs::path pdf = pdf_of(jobs[0]);
        EXPECT_LT(page_green(pdf, c.x, c.y, 8), 60.0) << pdf;
        // The job log says so.
        const std::string log = job_log();
        EXPECT_NE(log.find("に収まらないため縮小して印刷します"), std::string::npos) << log;
    }
}

}  // namespace
