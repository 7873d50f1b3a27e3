// The print program's version check and printer choice starts: version texts, real program
// files with their embedded versions in a temporary drive tree, real starts and waits.
#include "common/quillmark.h"

#include "frame/kvt.h"
#include "frame/wndproc.h"
#include "plat/base/text/text.h"
#include "plat/ui/script.h"
#include "plat/win/win.h"
#include "support/test_support.h"
#include "win_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

using namespace kvt;

namespace {

namespace fs = std::filesystem;
namespace win = plat::win;
using plat::text::sj;

// ---- version texts --------------------------------------------------------------------------

TEST(ParseVersion, FillsThePartsInOrder) {
    // Each case gives a version text, the value ParseVersion must return (0 accepted, -1 refused)
    // and the four parts expected afterwards; every refused text expects all four parts set to -1,
    // so a failure must overwrite the whole array rather than leave it partly filled.
    struct Case {
        const char* text;
        int r;
        int32_t v[4];
    } cases[] = {
        {"1.5.3.2", 0, {1, 5, 3, 2}},
        {"2.0", 0, {2, 0, 0, 0}},
        {"1.9", 0, {1, 9, 0, 0}},
        {"7", 0, {7, 0, 0, 0}},
        {" 1 . 2 .3. 4 ", 0, {1, 2, 3, 4}},
        {"0000000000000000001.2", 0, {1, 2, 0, 0}},  // 19 characters fit
        {"2147483647.0", 0, {2147483647, 0, 0, 0}},
        {"", -1, {-1, -1, -1, -1}},
        {"1.2.3.4.5", -1, {-1, -1, -1, -1}},
        {"1..2", -1, {-1, -1, -1, -1}},
        {"1.2.", -1, {-1, -1, -1, -1}},
        {"1.a", -1, {-1, -1, -1, -1}},
        {"-1.0", -1, {-1, -1, -1, -1}},
        {"1, 5, 3, 2", -1, {-1, -1, -1, -1}},
        {"00000000000000000001.0", -1, {-1, -1, -1, -1}},  // 20 characters do not
        {"2147483648.0", -1, {-1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        // The 9s are a marker: a part that ParseVersion did not write would stay 9, so an accepted
        // short text such as "2.0" shows that its missing parts are set to 0 and not left alone.
        int32_t v[4] = {9, 9, 9, 9};
        EXPECT_EQ(common::ParseVersion(c.text, v), c.r) << c.text;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], c.v[i]) << c.text << " part " << i;
    }
}

TEST(CompareVersion, ComparesPartsAsNumbers) {
    struct Case {
        const char* version;
        const char* minimum;
        int r;
    } cases[] = {
        {"1.1.1.0", "1.1.1.0", 0},  {"1.1.0.9", "1.1.1.0", -1}, {"1.5.3.2", "1.1.1.0", 1},
        {"2.0", "1.1.1.0", 1},      {"1.9", "1.1.1.0", 1},      {"1.10", "1.9", 1},
        {"2.3", "10.0", -1},        {"100000.0", "99999.9", 1}, {"1.1.1", "1.1.1.0", 0},
        {"0.9.9.9", "1.1.1.0", -1},
    };
    for (const Case& c : cases) {
        // The message is written only when a text cannot be parsed, so every valid case must leave
        // it as "untouched".
        std::string msg = "untouched";
        EXPECT_EQ(common::CompareVersion(c.version, c.minimum, &msg), c.r) << c.version << " vs " << c.minimum;
        EXPECT_EQ(msg, "untouched");
    }
    std::string msg;
    // -99 marks a text that cannot be parsed. Only the message shows which side failed: an
    // unparsable version gives one text, and an unparsable minimum (here empty) gives another.
    EXPECT_EQ(common::CompareVersion("1.x", "1.1.1.0", &msg), -99);
    EXPECT_EQ(msg, sj("FileVersion情報に異常があります\n処理を中断します"));
    EXPECT_EQ(common::CompareVersion("1.1", "", &msg), -99);
    EXPECT_EQ(msg, sj("比較するバージョン指定に異常があります\n処理を中断します"));
}

// ---- program files and starts ---------------------------------------------------------------

fs::path fixture(const char* name) { return fs::path(QEL_TEST_BIN_DIR) / "fixtures" / name; }

// Each test gets a fresh drive tree with C's qel folder, an empty UI script file, and environment
// variables that send the UI log, the script and the fixture programs' start record to a temporary
// folder.
class QuillmarkTest : public ::testing::Test {
protected:
    void SetUp() override {
        qel_ = drives.drive('C') / "qel";
        fs::create_directories(qel_);
        // The script file must exist before the test runs, even with no answers in it;
        // reset_script is called only after it has been created.
        std::ofstream(script_).close();
        plat::ui::reset_script();
    }
    // The earlier copy is removed first because copy_file fails when the target exists; this lets
    // one test swap versions under the same name, as StartsAcceptedVersionsWithTheirMode does.
    void install(const char* fixture_name, const char* as = "QuillmarkII") {
        fs::remove(qel_ / as);
        fs::copy_file(fixture(fixture_name), qel_ / as);
    }
    // Both readers give "" when the file was never written, so "no box shown" and "nothing
    // started" are both checked against an empty string.
    std::string ui() { return qel_test::read_file(log_).value_or(""); }
    std::string starts() { return qel_test::read_file(out_).value_or(""); }

    qel_test::DriveTree drives;
    qel_test::TempDir dir;
    fs::path qel_;
    // Members are initialised in declaration order. dir is set up before log_, script_ and out_
    // take its path, and those paths are set before the ScopedEnv members below read them;
    // reordering these declarations would read the paths before they are set.
    fs::path log_ = dir.path() / "ui.log", script_ = dir.path() / "ui.txt", out_ = dir.path() / "starts.txt";
    qel_test::ScopedEnv e1{"QEL_UI_LOG", log_.string()};
    qel_test::ScopedEnv e2{"QEL_UI_SCRIPT", script_.string()};
    qel_test::ScopedEnv e3{"QEL_FIXTURE_OUT", out_.string()};
    // std::nullopt leaves the sleep variable unset, so fixtures are not slowed by a value already
    // in the environment; WaitDispatchesAndRefusesASecondStart sets its own value.
    qel_test::ScopedEnv e4{"QEL_FIXTURE_SLEEP_MS", std::nullopt};
};

TEST_F(QuillmarkTest, FileVersionOfRealPrograms) {
    // One fixture's version data is used under three names. A call that names "QuillmarkII.exe"
    // reaches the file copied without the ending. A file without version data, or a missing file,
    // returns 0 and leaves the output string as it was.
    install("fixture_quillmark_1532");
    install("fixture_versioned", "other.exe");
    install("fixture_quillmark_noversion", "plain");
    std::string v = "unchanged";
    EXPECT_EQ(common::GetFileVersionString("C:\\qel\\QuillmarkII.exe", "FileVersion", &v), 1);
    EXPECT_EQ(v, "1.5.3.2");
    EXPECT_EQ(common::GetFileVersionString("C:\\qel\\other.exe", "ProductVersion", &v), 1);
    EXPECT_EQ(v, "1.2.3.4");
    // v is reset here so that the two failing calls below are shown to leave it untouched.
    v = "unchanged";
    EXPECT_EQ(common::GetFileVersionString("C:\\qel\\plain", "FileVersion", &v), 0);
    EXPECT_EQ(common::GetFileVersionString("C:\\qel\\missing.exe", "FileVersion", &v), 0);
    EXPECT_EQ(v, "unchanged");
}

TEST_F(QuillmarkTest, StartsAcceptedVersionsWithTheirMode) {
    install("fixture_quillmark_1532");
    common::DoQuillmarkSetting(0, "C:", 0);
    common::DoQuillmarkSetting(0, "C:", 1);
    common::DoQuillmarkSetting(0, "C:", 7);
    install("fixture_quillmark_1110");
    common::DoQuillmarkSetting(0, "C:", 1);
    EXPECT_EQ(starts(), "start -winprt\nstart -prvprt\nstart -winprt\nstart -prvprt\n");
    EXPECT_EQ(ui(), "");
}

TEST_F(QuillmarkTest, RefusalsStartNothing) {
    common::DoQuillmarkSetting(0, "C:", 0);
    install("fixture_quillmark_noversion");
    common::DoQuillmarkSetting(0, "C:", 0);
    install("fixture_quillmark_1109");
    common::DoQuillmarkSetting(0, "C:", 1);
    common::DoPellucid(0, "C:");
    EXPECT_EQ(starts(), "");
    EXPECT_EQ(ui(),
              "box|QuillmarkII実行前エラー|qel下にQuillmarkII.exeが存在していません\\n処理を中断します|0x0|IDOK\n"
              "box|QuillmarkII実行前エラー|QuillmarkII.exeのFileVersion情報の取得に失敗しました\\n処理を中断します|0x0|IDOK\n"
              "box|QuillmarkII実行前エラー|FileVersion(1.1.0.9)が(1.1.1.0)以前なため\\nこの機能を使用することは出来ません\\n"
              "処理を中断します|0x0|IDOK\n"
              "box|Pellucin実行前エラー|qel下にPellucin.exeが存在していません\\n処理を中断します|0x0|IDOK\n");
}

TEST_F(QuillmarkTest, AFileThatIsNoProgramGivesTheStartError) {
    // With every execute bit removed, the version check still passes but the start fails. The box
    // then carries the failed start's number instead of a missing-file text.
    install("fixture_quillmark_1532");
    fs::permissions(qel_ / "QuillmarkII", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    common::DoQuillmarkSetting(0, "C:", 0);
    EXPECT_EQ(starts(), "");
    EXPECT_EQ(ui(), "box|QuillmarkII実行前エラー|CreateProcess実行エラー(5)\\n処理を中断します|0x0|IDOK\n");
}

// The wait keeps the loop running: a message posted meanwhile is handled before the program
// has ended, and a second printer choice asked for from it is not started.
int g_posted = 0;
// Set by post_proc while DoQuillmarkSetting is still waiting, to show that the program counted as
// running when the posted message was handled.
bool g_running_seen = false;
// On WM_USER + 5 this window procedure counts the message, records whether a print program is
// running, and asks for a mode 0 start, which the test expects to start nothing. Every other
// message goes to the default procedure.
win::LRESULT post_proc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
    if (m == win::WM_USER + 5) {
        ++g_posted;
        g_running_seen = common::quillmark_program_running();
        common::DoQuillmarkSetting(h, "C:", 0);
        return 0;
    }
    return win::def_window_proc(h, m, w, l);
}

TEST_F(QuillmarkTest, WaitDispatchesAndRefusesASecondStart) {
    // The fixture sleeps 600 ms, so a return after at least 550 ms shows that the call waited for
    // the program. The message posted before the call must be handled during that wait, while the
    // program runs, and its mode 0 request must start nothing, leaving only "-prvprt".
    install("fixture_quillmark_1532");
    qel_test::ScopedEnv slow("QEL_FIXTURE_SLEEP_MS", "600");
    win::WNDCLASS wc;
    wc.class_name = "qm_test_post";
    wc.proc = post_proc;
    win::register_class(wc);
    win::HWND h = win::create_window("qm_test_post", "t", win::WS_OVERLAPPED, 0, 0, 50, 50);
    // A 0 handle means no window was made, and the posted message would have no target.
    ASSERT_NE(h, 0u);
    g_posted = 0;
    ASSERT_TRUE(win::post_message(h, win::WM_USER + 5, 0, 0));
    auto t0 = std::chrono::steady_clock::now();
    common::DoQuillmarkSetting(h, "C:", 1);
    // steady_clock measures the wait without being moved by changes to the wall clock.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 550) << "returned before the program ended";
    EXPECT_EQ(g_posted, 1);
    EXPECT_TRUE(g_running_seen);
    // Once the wait has ended, the running state is cleared again.
    EXPECT_FALSE(common::quillmark_program_running());
    EXPECT_EQ(starts(), "start -prvprt\n");
    win::destroy_window(h);
}

// The frame's menu commands 1094 (image base folder) and 1095 (printer choice, preview)
// start the programs of the frame's system drive.
TEST_F(QuillmarkTest, PellucidStartsWithoutArgumentsAndFrameMenusUseSysDrv) {
    // Pellucid.exe gets a file without version data, and it is started with no arguments, which
    // gives the bare "start" line.
    install("fixture_quillmark_noversion", "Pellucid.exe");
    fs::create_directories(drives.drive('D') / "qel");
    fs::copy_file(fixture("fixture_quillmark_1532"), drives.drive('D') / "qel" / "QuillmarkII");
    Kvt k;
    k.opt.SysDrv = "C:";
    frame_wndproc(k, 0, win::WM_COMMAND, 1094, 0);
    // Only drive D holds a QuillmarkII. The -prvprt start from command 1095 therefore shows that
    // the program is looked up on the frame's current SysDrv, not on C.
    k.opt.SysDrv = "D:";
    frame_wndproc(k, 0, win::WM_COMMAND, 1095, 0);
    EXPECT_EQ(starts(), "start\nstart -prvprt\n");
    EXPECT_EQ(ui(), "");
}

}  // namespace
