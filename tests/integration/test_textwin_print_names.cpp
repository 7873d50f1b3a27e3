// The text window's print starts with names that are no exact CP932 text, through the real
// programs: the frame kvt against the test host, the text window kvtw it opens, and the real
// print program QuillmarkII (laid as C:\qel\QuillmarkII.exe) printing to the private CUPS
// server. A print name with an unassigned pair (85 40) or with a NEC-selected code whose
// twin is another code (ED 40, whose twin is FA 5C) names no file: beside the file its
// display form would name (a・, the twin), the start is refused with the invalid-name error
// and the window's box says so; nothing is printed and nothing deleted. A correct name
// still prints and the host gets the print-end key. A print text longer than the window's
// field is refused whole, never cut to a shorter name. A print program that pauses before
// its first file is ready for the window at once, and SIGTERM to it brings the host its
// print-end key without waiting out the pause.
#include "test_textwin_fixture.h"

#include "plat/base/text/text.h"
#include "plat/print/print.h"
#include "support/pdata_builder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace textwin_it;

namespace {

using plat::text::sj;

// The private CUPS server of ./run test, with its queues.
bool have_cups() { return std::getenv("CUPS_SERVER") && !plat::print::printer_names().empty(); }

// One page of print data.
std::string page() {
    PdatBuilder b;
    b.paper(0, 140, 140, 1).line(1, 160, 160, 800, 160, 0xFFFF).end();
    return b.bytes();
}

class TextWinPrintNames : public TextWinProcessTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(init_window_process("integration_printnames")); }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TextWinProcessTest::SetUp());
        // A data folder of its own: the print server's job names carry it, so jobs of tests
        // that run at the same time on the same server are told apart.
        tag_ = "n" + std::to_string(getpid());
        fs::copy_file(QEL_QUILLMARK, qel_ / "QuillmarkII.exe");
        tree_.write("C/qel/quill_mark.inf", "[SETTING]\r\n$pbar=0\r\n[QK2]\r\n$pdat2=9\r\n$pdat2_Folder=C:\\" + tag_ +
                                                "\r\n");
        tree_.write("C/qel/WinPrinterSet.inf", "[DefaultPrinter]\r\nSelectPrinter=QEL_PDF\r\n");
        // The user's own printer choice never decides the queue.
        set_env("HOME", tree_.root().string());
    }

    std::set<int> job_ids() {
        std::set<int> ids;
        for (bool done : {false, true})
            for (const char* q : {"QEL_PDF", "QEL_OFFICE"})
                for (auto& j : plat::print::enum_jobs(q, done)) ids.insert(j.id);
        return ids;
    }
    // The jobs of this test's data folder that are new since `before`.
    std::vector<plat::print::JobInfo> new_jobs(const std::set<int>& before) {
        std::vector<plat::print::JobInfo> got;
        for (int id : job_ids()) {
            if (before.count(id)) continue;
            auto j = plat::print::get_job(id);
            if (j && j->title.find(tag_) != std::string::npos) got.push_back(*j);
        }
        return got;
    }

    // ESC [ code W with the print text.
    void print(int code, const std::string& text) {
        send_screen("\x1b[" + std::to_string(code) + ";" + std::to_string(text.size()) + "W" + text);
    }
    std::string ui_log() const { return qel_test::read_file(tree_.root() / "ui.log").value_or(""); }
    // How many lines of the user interface's log are `line`.
    size_t count_of(const std::string& line) const {
        const std::string text = "\n" + ui_log();
        size_t n = 0;
        for (size_t at = text.find("\n" + line + "\n"); at != std::string::npos; at = text.find("\n" + line + "\n", at + 1))
            ++n;
        return n;
    }
    // ESC [ 900 W with the print text; the print-end key must reach the host. The jobs new
    // since `before` once there is one (or the time ran out).
    std::vector<plat::print::JobInfo> print_one(const std::string& text, const std::set<int>& before) {
        print(900, text);
        auto key = host_.expect(frame(-1, 'K'), qel_test::kReadyMs);
        EXPECT_TRUE(key) << "no print-end key";
        if (key) {
            EXPECT_EQ(key->text(), "47");
        }
        std::vector<plat::print::JobInfo> jobs;
        EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return !(jobs = new_jobs(before)).empty(); }));
        return jobs;
    }
    std::string win(const std::string& rest) const { return "C:\\" + tag_ + "\\" + rest; }
    fs::path host(const std::string& rest_utf8) const { return tree_.drive('C') / tag_ / rest_utf8; }

    std::string tag_;
};

const std::string kRefused = "box|EXECUTE ERROR(message from kvtw)|Quill_Mark Execute Error No=123|0x0|IDOK";

TEST_F(TextWinPrintNames, ANameThatIsNoExactCp932TextPrintsNothingAndDeletesNothing) {
    if (!have_cups()) GTEST_SKIP() << "needs the private CUPS server that ./run test starts";
    // The files the display forms of the refused names lead to, and a correct one.
    tree_.write("C/" + tag_ + "/a\xE3\x83\xBB.pdat", page());  // a・.pdat (81 45)
    tree_.write("C/" + tag_ + "/\xE7\xBA\x8A.pdat", page());    // 纊.pdat, FA 5C: the twin of ED 40
    tree_.write("C/" + tag_ + "/job\xE3\x83\xBB/P001.pdat", page());  // folder job・
    tree_.write("C/" + tag_ + "/ok.pdat", page());
    const std::set<std::string> laid = {"a\xE3\x83\xBB.pdat", "\xE7\xBA\x8A.pdat", "job\xE3\x83\xBB", "ok.pdat"};
    auto listing = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(tree_.drive('C') / tag_)) names.insert(e.path().filename().string());
        return names;
    };
    ASSERT_EQ(listing(), laid);

    ASSERT_NO_FATAL_FAILURE(connect());
    const win::HWND h = open_text_window();
    ASSERT_NE(h, 0u);
    const std::set<int> before = job_ids();

    struct Case {
        const char* what;
        int code;
        std::string text;
    } cases[] = {
        {"unassigned pair 85 40", 900, win("a\x85\x40.pdat")},
        {"NEC-selected ED 40", 900, win("\xED\x40.pdat")},
        {"folder with 85 40, deleted after printing ($pdat2 9)", 901, win("job\x85\x40,0")},
    };
    size_t refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        print(c.code, c.text);
        ++refused;
        // The text window tells its user that the start failed, with the invalid-name error.
        EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return count_of(kRefused) >= refused; }))
            << "no box for the refused start";
        EXPECT_EQ(count_of(kRefused), refused);
    }
    // Nothing printed, nothing deleted, and no print program's box: none was started.
    EXPECT_TRUE(new_jobs(before).empty());
    EXPECT_EQ(listing(), laid);
    EXPECT_TRUE(fs::exists(host("job\xE3\x83\xBB/P001.pdat")));
    EXPECT_EQ(ui_log().find("box|QuillmarkII|"), std::string::npos) << ui_log();
    EXPECT_TRUE(host_.absent(frame(-1, 'K'), 300)) << "a print-end key without a print";

    // A correct name prints, and the print program's reply reaches the host as its key.
    std::vector<plat::print::JobInfo> jobs = print_one(win("ok.pdat"), before);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].printer, "QEL_PDF");
    EXPECT_EQ(listing(), laid);  // a single file's print deletes nothing here
}


// The process of the drive tree's print program, 0 when none runs.
pid_t print_program_pid(const fs::path& program) {
    std::error_code ec;
    const fs::path want = fs::canonical(program, ec);
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec2;
        if (fs::read_symlink(e.path() / "exe", ec2) == want) return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

// A print program that pauses before its first file ($pSleepSelect 1, ten minutes) is ready
// for input during the pause: the text window's wait for it ends (its start's last step is
// logged) while it pauses, and SIGTERM to it ends the pause and the run as a cancel, so the
// host gets its print-end key at once instead of after the pause; nothing is printed.
TEST_F(TextWinPrintNames, APausedPrintProgramHoldsNeitherTheWindowNorItsEndingSignal) {
    tree_.write("C/qel/quill_mark.inf", "[SETTING]\r\n$pbar=0\r\n$pSleepSelect=1\r\n$pSleepTime=600000\r\n");
    tree_.write("C/qel/kvtwterm.txt", "prt_debug=1\r\n");
    tree_.write("C/" + tag_ + "/ok.pdat", page());
    ASSERT_NO_FATAL_FAILURE(connect());
    const win::HWND h = open_text_window();
    ASSERT_NE(h, 0u);
    const std::set<int> before = have_cups() ? job_ids() : std::set<int>{};
    print(900, win("ok.pdat"));
    const fs::path log = qel_ / "kvtw_quillmark.log";
    const std::string started = sj("5/5:[900コマンド:Quillmark正常終了");
    EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] {
        return qel_test::read_file(log).value_or("").find(started) != std::string::npos;
    })) << "the text window still waits for the pausing print program";
    pid_t pid = 0;
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return (pid = print_program_pid(qel_ / "QuillmarkII.exe")) > 0; }))
        << "no print program runs";
    EXPECT_TRUE(host_.absent(frame(-1, 'K'), 300)) << "a print-end key while the print program pauses";
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    auto key = host_.expect(frame(-1, 'K'), qel_test::kReadyMs);
    ASSERT_TRUE(key) << "no print-end key after the print program's end";
    EXPECT_EQ(key->text(), "47");
    EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return print_program_pid(qel_ / "QuillmarkII.exe") == 0; }));
    EXPECT_TRUE(fs::exists(host("ok.pdat"))) << "the print data went";
    if (have_cups()) {
        EXPECT_TRUE(new_jobs(before).empty()) << "the cancelled run printed";
    }
    EXPECT_EQ(ui_log().find("box|QuillmarkII|"), std::string::npos) << ui_log();
}

// A print file text longer than the window's field (499 bytes) is refused whole, for a print
// and a preview: the file its first 499 bytes name (a.pdat beside a.pdat_v2) is neither
// printed nor touched, the window's box says the start failed, and the host gets its
// print-end key so that it does not wait. The text of exactly 499 bytes prints its file.
TEST_F(TextWinPrintNames, APrintTextLongerThanItsFieldIsRefusedWhole) {
    if (!have_cups()) GTEST_SKIP() << "needs the private CUPS server that ./run test starts";
    constexpr size_t kField = 499;
    const std::string d(250, 'd');
    const std::string e(kField - (3 + tag_.size() + 1 + d.size() + 1 + 1 + 6), 'e');
    const std::string shorter = win(d + "\\" + e + "\\a.pdat");
    ASSERT_EQ(shorter.size(), kField);
    const std::string longer = shorter + "_v2";
    PdatBuilder b;
    b.paper(0, 140, 140, 1).line(1, 160, 160, 800, 400, 0xFFFF).end();
    const std::string kept = b.bytes(), other = page();
    tree_.write("C/" + tag_ + "/" + d + "/" + e + "/a.pdat", kept);
    tree_.write("C/" + tag_ + "/" + d + "/" + e + "/a.pdat_v2", other);

    ASSERT_NO_FATAL_FAILURE(connect());
    const win::HWND h = open_text_window();
    ASSERT_NE(h, 0u);
    const std::set<int> before = job_ids();
    const std::string refused = "box|EXECUTE ERROR(message from kvtw)|Quill_Mark Execute Error No=206|0x0|IDOK";
    size_t boxes = 0;
    for (int code : {900, 960}) {
        SCOPED_TRACE(code);
        print(code, longer);
        ++boxes;
        auto key = host_.expect(frame(-1, 'K'), qel_test::kReadyMs);
        ASSERT_TRUE(key) << "the host was not told";
        EXPECT_EQ(key->text(), "47");
        EXPECT_EQ(count_of(refused), boxes) << ui_log();
    }
    EXPECT_TRUE(new_jobs(before).empty());
    EXPECT_EQ(ui_log().find("box|QuillmarkII|"), std::string::npos) << ui_log();
    EXPECT_EQ(qel_test::read_file(host(d + "/" + e + "/a.pdat")), kept);
    EXPECT_EQ(qel_test::read_file(host(d + "/" + e + "/a.pdat_v2")), other);

    // 499 bytes name their file whole: it prints, and the reply reaches the host.
    EXPECT_EQ(print_one(shorter, before).size(), 1u);
    EXPECT_EQ(count_of(refused), boxes);
}

}  // namespace
