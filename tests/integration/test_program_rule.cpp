// One rule for "is this a program", through every real program that asks it: the frame's
// start-up check of $winjob (its box) and its start of the text window on the host's 'N',
// the text window's start of the print program, and the form window's start of the
// spreadsheet output program. Each program is laid in one of five ways: without an ending,
// with ".exe", with ".EXE" in upper case (the real program in each of these), a folder
// named "<name>.exe", or a FIFO named "<name>.exe". The first three are the program
// everywhere; the folder and the FIFO are missing everywhere, and a FIFO is never opened
// (the answer comes at once, never after a wait for a writer).
#include "form_window_fixture.h"
#include "frame_run_fixture.h"

#include "plat/base/text/text.h"
#include "plat/win/win.h"
#include "support/fixture_report.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace testhost;

namespace {

namespace fs = std::filesystem;
namespace win = plat::win;

enum class Lay { bare, exe, upper, folder, fifo };

struct Layout {
    const char* name;
    Lay lay;
    bool present;  // the program is there, by the rule
};

const Layout kLayouts[] = {
    {"bare", Lay::bare, true},     {"exe", Lay::exe, true},     {"upper", Lay::upper, true},
    {"folder", Lay::folder, false}, {"fifo", Lay::fifo, false},
};

// Lays the built program `built` as `base` (a path without ending) the way the layout says.
void lay(const fs::path& base, const fs::path& built, Lay l) {
    fs::create_directories(base.parent_path());
    std::string upper = base.filename().string();
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const fs::path exe = base.parent_path() / (base.filename().string() + ".exe");
    switch (l) {
    case Lay::bare: fs::copy_file(built, base); break;
    case Lay::exe: fs::copy_file(built, exe); break;
    case Lay::upper: fs::copy_file(built, base.parent_path() / (upper + ".EXE")); break;
    case Lay::folder: fs::create_directories(exe); break;
    case Lay::fifo: ASSERT_EQ(::mkfifo(exe.c_str(), 0755), 0); break;
    }
}

using qel_test::within;

// ---- the frame: start-up check and window start --------------------------------------------

struct FrameCase {
    Layout layout;
    const char* winjob;  // the settings' program text
};

class FrameProgramRule : public ::testing::TestWithParam<FrameCase> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(frame_run::lay_out(tree_, {{QEL_KVT, "kvt.exe"}}, &rt_, &qel_, &env_));
        tree_.write("ui.txt", "");
    }
    void TearDown() override {
        if (kvt_ && kvt_->wait(0) != plat::process::WAIT_OBJECT_0) kvt_->terminate(9);
        if (kvt_) kvt_->wait(5000);
        frame_run::end_own_children();
        if (HasFailure()) frame_run::print_logs(tree_, {"ui.log"});
    }
    std::string ui_log() const { return qel_test::read_file(tree_.root() / "ui.log").value_or(""); }

    qel_test::DriveTree tree_;
    fs::path rt_, qel_;
    frame_run::Env env_;
    Host host_;
    std::optional<plat::process::Process> kvt_;
};

TEST_P(FrameProgramRule, StartUpCheckAndWindowStartGiveTheSameAnswer) {
    const FrameCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(lay(qel_ / "kvtw", QEL_KVTW, c.layout.lay));
    tree_.write("C/qel/kvterm.txt",
                std::string("$host = nohost-a.invalid\r\n$winjob = ") + c.winjob + "\r\n$auto_exit = 0\r\n");
    plat::process::StartOptions opt;
    opt.current_directory = "C:\\";
    kvt_ = plat::process::start_host(qel_ / "kvt.exe", {"-h=127.0.0.1:" + std::to_string(host_.port())}, opt);
    ASSERT_TRUE(kvt_);
    ASSERT_TRUE(host_.accept(qel_test::kReadyMs)) << "the frame did not connect";

    // The start-up check: its box exactly when the program is missing.
    const std::string check_box = "box|Winjob Check|";
    if (!c.layout.present) {
        EXPECT_TRUE(within(5000, [&] { return ui_log().find(check_box) != std::string::npos; }));
    }
    EXPECT_EQ(ui_log().find(check_box) != std::string::npos, !c.layout.present) << ui_log();

    // The window start: a window for the program that is there, else "99" and the box for a
    // missing program, at once.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(host_.send_block(5, 'N', "0"));
    auto r = host_.expect(frame(5, 'N'), 30000);
    ASSERT_TRUE(r) << "no 'N' answer";
    const std::string missing_box = "呼びだすプログラムが存在していませんでした(job1)";
    if (c.layout.present) {
        EXPECT_EQ(r->text(), "01");
        EXPECT_EQ(ui_log().find(missing_box), std::string::npos) << ui_log();
    } else {
        EXPECT_EQ(r->text(), "99");
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "the answer waited";
        EXPECT_NE(ui_log().find(missing_box), std::string::npos) << ui_log();
    }
}

std::vector<FrameCase> frame_cases() {
    std::vector<FrameCase> v;
    for (const Layout& l : kLayouts)
        for (const char* w : {"kvtw.exe", "kvtw", "C:\\qel\\KVTW.EXE"}) v.push_back({l, w});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Layouts, FrameProgramRule, ::testing::ValuesIn(frame_cases()));

// ---- the text window's print start and the form window's program start --------------------

class WindowProgramRule : public form_it::FormWindowTest, public ::testing::WithParamInterface<Layout> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(textwin_it::init_window_process("integration_test_program_rule")); }
    std::vector<std::string> extra_logs() const override { return {"print.txt", "standin.log"}; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FormWindowTest::SetUp());
        set_env("QEL_PRINT_FIXTURE_OUT", (tree_.root() / "print.txt").string());
        set_env("QEL_STANDIN_LOG", (tree_.root() / "standin.log").string());
        ASSERT_NO_FATAL_FAILURE(lay(qel_ / "QuillmarkII", QEL_PRINT_FIXTURE, GetParam().lay));
        ASSERT_NO_FATAL_FAILURE(lay(qel_ / "DoExcel" / "TabwrightII", QEL_TABWRIGHT2, GetParam().lay));
        tree_.write("C/data/sales.csv", "0401,1000\r\n");
    }
    std::string file(const char* rel) const { return qel_test::read_file(tree_.root() / rel).value_or(""); }
    // The print program's starts for a print (its start by the frame with -delprv aside).
    int print_starts() const {
        std::vector<std::vector<std::string>> starts;
        for (auto& [key, v] : fixture_report::read(tree_.root() / "print.txt")) {
            if (key == "cmdline") starts.emplace_back();
            else if (key == "arg" && !starts.empty()) starts.back().push_back(v);
        }
        return static_cast<int>(std::count_if(starts.begin(), starts.end(), [](const auto& a) {
            return a != std::vector<std::string>{"-delprv"};
        }));
    }
};

TEST_P(WindowProgramRule, PrintStartAndFormStartGiveTheSameAnswer) {
    const bool present = GetParam().present;
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NE(open_text_window(), 0u);

    // The print: the print program starts, or the box of a failed start shows (error 2:
    // missing), at once.
    const auto t0 = std::chrono::steady_clock::now();
    send_screen("\x1b[900;5Wa.dat");
    const std::string print_box = "box|EXECUTE ERROR(message from kvtw)|Quill_Mark Execute Error No=2|";
    if (present) {
        EXPECT_TRUE(within(15000, [&] { return print_starts() == 1; })) << file("print.txt");
    } else {
        EXPECT_TRUE(within(5000, [&] { return file("ui.log").find(print_box) != std::string::npos; })) << file("ui.log");
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "the start waited";
        EXPECT_EQ(print_starts(), 0) << file("print.txt");
    }

    // The spreadsheet output: ESC [ 253 W (mode 0) then ESC [ 250 W with the CSV file; the
    // question box is answered yes by default.
    ASSERT_TRUE(host_.send_block(6, 'N', "1"));
    auto n = host_.expect(frame(6, 'N'), 20000);
    ASSERT_TRUE(n && n->text() == "02") << "no form window";
    const win::HWND main = find_main_window(10000, "Z0002 :");
    ASSERT_NE(main, 0u);
    const std::string csv = "C:\\data\\sales.csv";
    ASSERT_NO_FATAL_FAILURE(send_and_sync(2, main, "\x1b[253;0;0W\x1b[250;" + std::to_string(csv.size()) + ";0;0W" + csv));
    const std::string check_box = "EXCEL実行前チェックエラー";
    if (present) {
        EXPECT_TRUE(within(15000, [&] { return file("standin.log").find("TabwrightII") != std::string::npos; }))
            << file("standin.log");
        EXPECT_EQ(file("ui.log").find(check_box), std::string::npos) << file("ui.log");
    } else {
        EXPECT_TRUE(within(5000, [&] { return file("ui.log").find(check_box) != std::string::npos; })) << file("ui.log");
        EXPECT_EQ(file("standin.log"), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, WindowProgramRule, ::testing::ValuesIn(kLayouts));

// ---- a host-named program that cannot start -----------------------------------------------

class HostNamedProgram : public form_it::FormWindowTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(textwin_it::init_window_process("integration_test_program_rule")); }
};

// The host puts a script and names it with ESC [ 230 W: a put never carries an execute bit,
// so it cannot start. Nothing starts, and the user is told with the failure box, as for a
// missing program (which is also told).
TEST_F(HostNamedProgram, AProgramThatCannotStartIsToldNotSilent) {
    ASSERT_NO_FATAL_FAILURE(connect());
    int wno = 0;
    const win::HWND main = open_form(&wno);
    ASSERT_NE(main, 0u);
    const fs::path witness = tree_.root() / "started";
    const std::string script = "#!/bin/sh\ntouch '" + witness.string() + "'\n";
    fs::create_directories(tree_.root() / "C/work");
    struct Case {
        std::string name;
        std::string box;  // the box line's start
    } cases[] = {
        {"C:\\work\\run.bat", "box|SE_ERR_ACCESSDENIED|アクセスが拒否されました。|"},
        {"C:\\work\\RUN2.BAT", "box|SE_ERR_ACCESSDENIED|アクセスが拒否されました。|"},
        {"C:\\work\\missing.bat", "box|ERROR_FILE_NOT_FOUND|指定されたファイルが見つかりませんでした。|"},
    };
    ASSERT_TRUE(host_.put_file(99, "C:\\work\\run.bat", script));
    ASSERT_TRUE(host_.put_file(99, "C:\\work\\run2.bat", script));
    ASSERT_TRUE(within(10000, [&] { return fs::exists(tree_.root() / "C/work/run2.bat"); }));
    ASSERT_EQ(fs::status(tree_.root() / "C/work/run.bat").permissions() & fs::perms::owner_exec, fs::perms::none);
    size_t boxes = 0;
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(
            send_and_sync(wno, main, "\x1b[230;" + std::to_string(c.name.size()) + "W" + c.name));
        EXPECT_TRUE(within(5000, [&] {
            const std::string ui = qel_test::read_file(tree_.root() / "ui.log").value_or("");
            return static_cast<size_t>(std::count(ui.begin(), ui.end(), '\n')) > boxes;
        })) << c.name;
        const std::string ui = qel_test::read_file(tree_.root() / "ui.log").value_or("");
        EXPECT_NE(ui.find(c.box), std::string::npos) << c.name << "\n" << ui;
        boxes = static_cast<size_t>(std::count(ui.begin(), ui.end(), '\n'));
    }
    // The sign that no request started the script: each was taken (the sync after it; the
    // window starts a program within the request) and every program the window started has
    // ended, so a script that ran has made its witness.
    EXPECT_TRUE(qel_test::started_programs_ended(win::window_process(main))) << "a program the window started still runs";
    EXPECT_FALSE(fs::exists(witness)) << "the put script ran";
    ASSERT_NO_FATAL_FAILURE(end_window(wno, main));
}

}  // namespace
