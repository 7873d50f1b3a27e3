// Hostile print data and settings through the real print program QuillmarkII: print data
// cut short (no end record) or empty, in a single run and inside a folder run, and JPEG
// resolutions whose page would not fit the image output's budget. Each run is refused with
// a box and a log line, nothing reaches a printer or a JPEG file, the caller window still
// gets its reply, and the process ends with exit code 1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "job_test.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "program_fixture.h"
#include "support/pdata_builder.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new job_test::ProgramEnv("print_job_test_program_data"));

#define NEED_CUPS()                                                                            \
    if (!job_test::have_cups())                                                                \
    GTEST_SKIP() << "CUPS_SERVER is not set: these runs need the private CUPS server that "    \
                    "./run test starts (tools/cups/qel-cups start DIR)"

// A page of many ruled lines (about 6.5 KB), ended.
std::string long_page() {
    PdatBuilder b;
    b.paper(0, 140, 140, 1);
    for (int i = 0; i < 400; ++i) b.line(1, uint16_t(160 + i), 160, uint16_t(160 + i), 800, 0xFFFF);
    b.end();
    return b.bytes();
}

class HostileData : public job_test::ProgramFixture {
protected:
    // Runs the program to its end; its exit code, or nullopt when it did not end in time.
    std::optional<uint32_t> exit_code_of(const std::vector<std::string>& args, int ms = 60000) {
        std::vector<std::string> items{"C:\\qel\\QuillmarkII.exe"};
        items.insert(items.end(), args.begin(), args.end());
        plat::process::StartOptions opt;
        opt.current_directory = "C:\\";
        auto p = plat::process::start_host(qel_ / "QuillmarkII.exe", args, opt, plat::process::join_command_line(items));
        if (!p) return std::nullopt;
        last_pid_ = p->pid();
        if (p->wait(ms) != plat::process::WAIT_OBJECT_0) {
            p->terminate(9);
            return std::nullopt;
        }
        return p->exit_code();
    }
    std::string ui_log() { return qel_test::read_file(tree_.root() / "ui.log").value_or(""); }
    std::string critical_log() {
        auto b = qel_test::read_file(qel_ / "CriticalPLOG.txt");
        return b ? plat::text::utf16_to_utf8(plat::text::decode_utf16le(*b)) : std::string();
    }
    int jpegs() {
        int n = 0;
        for (auto& e : fs::recursive_directory_iterator(tree_.drive('C'))) n += e.path().extension() == ".jpg";
        return n;
    }
};

TEST_F(HostileData, PrintDataCutShortOrEmptyIsRefusedAndTheRunFails) {
    NEED_CUPS();
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_PDF\r\n");
    settings("[SETTING]\r\n$pbar=0\r\n$plog=0\r\n");
    const std::string whole = long_page();
    ASSERT_GT(whole.size(), 4096u);
    struct Case {
        const char* name;
        std::string bytes;               // the cut file's bytes
        std::vector<std::string> files;  // written into the data folder; the second (or only) one is cut
        std::string entries;             // the -p value
        const char* box;                 // what the box says (UTF-8)
    } cases[] = {
        {"cut at 4096 bytes", whole.substr(0, 4096), {"cut.pdat"}, win("cut.pdat"), "印刷データに終了コマンドがありません"},
        {"empty file", "", {"empty.pdat"}, win("empty.pdat"), "印刷データのサイズが0byteです"},
        {"front whole, back cut", whole.substr(0, 4096), {"front.pdat", "back.pdat"},
         win("front.pdat") + "," + win("back.pdat"), "印刷データに終了コマンドがありません"},
        {"folder, second page cut", whole.substr(0, 4096), {"f/p001.pdat", "f/p002.pdat", "f/p003.pdat"},
         win("f") + ",0", "印刷データに終了コマンドがありません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tree_.drive('C') / tag_);
        fs::remove(qel_ / "CriticalPLOG.txt");
        for (std::size_t i = 0; i < c.files.size(); ++i)
            tree_.write(data(c.files[i]), c.files.size() == 1 || i == 1 ? c.bytes : whole);
        const std::string& entries = c.entries;
        tree_.write("ui.txt", "");
        rx_ = std::make_unique<job_test::Receiver>(120000);
        auto before = job_ids();
        const auto code = exit_code_of({"-h", std::to_string(rx_->hwnd), "-p", entries});
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 1u);
        // The box, once, with the file's name.
        const std::string ui = ui_log();
        EXPECT_NE(ui.find(std::string(c.box) + "(c:\\" + tag_), std::string::npos) << ui;
        // The log line (the print log is off: the critical log has it).
        EXPECT_NE(critical_log().find(std::string("@@@@@@@ 例外発生 @@@@@@：") + c.box), std::string::npos)
            << critical_log();
        // Nothing printed, not even the whole pages before the cut one: a document that was
        // begun is cancelled, never completed.
        for (const auto& j : new_jobs(before, 0)) EXPECT_EQ(j.state, 7) << j.id;
        // The caller is not left waiting.
        EXPECT_EQ(rx_->replies_of_ended(last_pid_), 1);
        rx_.reset();
        fs::remove(tree_.root() / "ui.log");
    }
    // A whole page still prints and the run ends with 0.
    tree_.write(data("whole.pdat"), whole);
    auto before = job_ids();
    const auto code = exit_code_of({"-h", "0", "-p", win("whole.pdat")});
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0u);
    EXPECT_EQ(new_jobs(before).size(), 1u);
}

TEST_F(HostileData, JpegResolutionsWhosePageWouldNotFitAreRefused) {
    NEED_CUPS();  // the printer choice runs before image output
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_PDF\r\n");
    tree_.write(data("j/a.pdat"), long_page());
    struct Case {
        const char* jdpi;
        bool fits;
    } cases[] = {
        {"2800", false}, {"2147483647", false}, {"-2147483648", false},
        {"0", false},    {"1200", false},       {"72", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jdpi);
        for (auto& e : fs::recursive_directory_iterator(tree_.drive('C')))
            if (e.path().extension() == ".jpg") fs::remove(e.path());
        fs::remove(tree_.root() / "ui.log");
        settings(std::string("[SETTING]\r\n$jpeg=1\r\n$pbar=0\r\n$jdpi=") + c.jdpi + "\r\n");
        const auto t0 = std::chrono::steady_clock::now();
        const auto code = exit_code_of({"-h", "0", "-p", win("j\\a.pdat")}, 120000);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, c.fits ? 0u : 1u);
        EXPECT_EQ(jpegs(), c.fits ? 1 : 0);
        const std::string ui = ui_log();
        EXPECT_EQ(ui.find("画像出力用ビットマップ作成エラー") != std::string::npos, !c.fits) << ui;
        if (!c.fits) {
            EXPECT_NE(ui.find(std::string("JPEG解像度[") + c.jdpi + " dpi]"), std::string::npos) << ui;
            EXPECT_LT(ms, 30000);  // refused before any page memory is taken
        }
    }
}

}  // namespace
