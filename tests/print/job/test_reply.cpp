// The reply WM__PRINTOUT to a window of another process: at the end of a run, at every
// tick of the wait timer while a box keeps the job waiting, and the scripted printer
// choice dialog.
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/ui/script.h"
#include "plat/win/win.h"
#include "plat/win/win_qt.h"
#include "print/engine/select_dialog.h"
#include "print/job/job.h"
#include "support/test_support.h"
#include "job_test.h"

using namespace quill;
using namespace quill::job;
using plat::text::sj;

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new job_test::WinEnv("print_job_test_reply"));

using job_test::count_lines;

class Reply : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(tree_.drive('C') / "qel");
        SetupPaths(f_, "C:\\qel\\QuillmarkII.exe");
        f_.jobLogHook = [this](std::string_view text, int kind) {
            log_.push_back(std::to_string(kind) + ":" + std::string(text));
        };
        ASSERT_TRUE(CreateFormWindow(f_));
        ASSERT_NE(rx_.hwnd, 0u);
    }
    void script(const std::string& lines) {
        std::ofstream(dir_.path() / "script.txt") << lines;
        plat::ui::reset_script();
    }
    int logged(const std::string& utf8) {
        int n = 0;
        for (auto& l : log_) n += l.find(sj(utf8)) != std::string::npos;
        return n;
    }
    qel_test::DriveTree tree_;
    qel_test::TempDir dir_;
    qel_test::ScopedEnv script_env_{"QEL_UI_SCRIPT", (dir_.path() / "script.txt").string()};
    qel_test::ScopedEnv log_env_{"QEL_UI_LOG", (dir_.path() / "ui.log").string()};
    job_test::Receiver rx_{30000};
    TForm1 f_;
    std::vector<std::string> log_;
};

TEST_F(Reply, RunEndRepliesOnceToTheCallerWindow) {
    script("");
    PrintMain(f_, {"prog", "-h", std::to_string(rx_.hwnd), "-delprv"}, 2, DebugRecord{});
    EXPECT_EQ(count_lines(rx_.log, "PRINTOUT 0 0"), 1);
    EXPECT_EQ(logged("FormCreate PrintMain 正常終了 : HANDLE : " + std::to_string(rx_.hwnd)), 1);
}

TEST_F(Reply, NoCallerNoReply) {
    script("");
    PrintMain(f_, {"prog", "-delprv", "-h", std::to_string(rx_.hwnd)}, 2, DebugRecord{});
    EXPECT_EQ(count_lines(rx_.log, "PRINTOUT"), 0);
    EXPECT_EQ(logged("が NULLなため WM__PRINTOUT を送れない"), 1);
}

// Runs that end early still send the end reply once, to the caller named on the command
// line: a base drive that cannot be reached, and an exception that leaves the run.
struct EarlyEndCase {
    const char* name;
    const char* program;              // the program file's Windows path
    std::vector<std::string> before;  // items before "-h" and the receiver's handle
    std::vector<std::string> after;
    int throws;                       // 0 none, 1 std::exception from "-delprv", 2 a non-exception
    int replies;
    const char* box;                  // a box the run showed (ui.log line part)
};

class EarlyEnd : public Reply, public ::testing::WithParamInterface<EarlyEndCase> {};

TEST_P(EarlyEnd, RepliesOnce) {
    const EarlyEndCase& c = GetParam();
    script("");
    if (c.throws == 1) f_.deletePreviewFilesHook = [](TForm1&) { throw std::runtime_error("disk gone"); };
    if (c.throws == 2) f_.deletePreviewFilesHook = [](TForm1&) { throw 7; };
    std::vector<std::string> args{"prog"};
    args.insert(args.end(), c.before.begin(), c.before.end());
    args.insert(args.end(), {"-h", std::to_string(rx_.hwnd)});
    args.insert(args.end(), c.after.begin(), c.after.end());
    int code = -1;
    EXPECT_NO_THROW(code = FormCreate(f_, args, c.program));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(count_lines(rx_.log, "PRINTOUT 0 0"), c.replies);
    if (*c.box) {
        auto ui = qel_test::read_file(dir_.path() / "ui.log");
        ASSERT_TRUE(ui);
        EXPECT_NE(ui->find(c.box), std::string::npos) << *ui;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, EarlyEnd,
    ::testing::Values(
        EarlyEndCase{"drive_root_missing", "Q:\\qel\\QuillmarkII.exe", {}, {"-p", "a.pdat"}, 0, 1,
                     "box|QuillmarkII|基準ドライブに異常があります。|"},
        EarlyEndCase{"program_path_without_folder", "QuillmarkII.exe", {"-prv"}, {}, 0, 1,
                     "box|QuillmarkII|基準ドライブに異常があります。|"},
        EarlyEndCase{"drive_missing_caller_after_help", "Q:\\qel\\QuillmarkII.exe", {"-?"}, {}, 0, 0,
                     "box|QuillmarkII|基準ドライブに異常があります。|"},
        EarlyEndCase{"exception_in_the_run", "C:\\qel\\QuillmarkII.exe", {}, {"-delprv"}, 1, 1,
                     "box|QuillmarkII|disk gone|0x10|"},
        EarlyEndCase{"non_exception_in_the_run", "C:\\qel\\QuillmarkII.exe", {}, {"-delprv"}, 2, 1,
                     "box|QuillmarkII||0x10|"},
        EarlyEndCase{"ordinary_run_replies_once", "C:\\qel\\QuillmarkII.exe", {}, {"-delprv"}, 0, 1,
                     ""}),
    [](const ::testing::TestParamInfo<EarlyEndCase>& i) { return std::string(i.param.name); });

TEST_F(Reply, ProgressFormShowsTheFileAndTheShareOfFilesPrinted) {
    f_.ShowProgress("C:\\data\\p002.pdat", 1, 4);
    EXPECT_TRUE(plat::win::is_window_visible(f_.hwnd));
    QImage* img = plat::win::window_surface(f_.hwnd);
    ASSERT_NE(img, nullptr);
    std::filesystem::path dir = qel_test::artifacts_dir() / "print";
    std::filesystem::create_directories(dir);
    img->save(QString::fromStdString((dir / "progress_form.png").string()));
    const QRgb sky = qRgb(166, 202, 240), white = qRgb(255, 255, 255), done = qRgb(6, 176, 37);
    EXPECT_EQ(img->pixel(5, 5), sky);
    // The bar: one file of four printed fills its first quarter.
    EXPECT_EQ(img->pixel(16 + 20, 64), done);
    EXPECT_EQ(img->pixel(16 + 100, 64), done);
    EXPECT_EQ(img->pixel(16 + 110, 64), white);
    EXPECT_EQ(img->pixel(16 + 400, 64), white);
    // The file's name in white on the ground of the label.
    int text = 0;
    for (int y = 24; y < 41; ++y)
        for (int x = 16; x < 200; ++x) text += img->pixel(x, y) == white;
    EXPECT_GT(text, 20);
    // All printed: the bar is full.
    f_.ShowProgress("C:\\data\\p004.pdat", 4, 4);
    img = plat::win::window_surface(f_.hwnd);
    EXPECT_EQ(img->pixel(16 + 400, 64), done);
}

// Two forms with their windows in one process: each window paints and cancels its own form.
TEST_F(Reply, TwoFormsInOneProcessEachGetTheirOwnWindowsMessages) {
    namespace win = plat::win;
    TForm1 second;
    ASSERT_TRUE(CreateFormWindow(second));
    ASSERT_NE(second.hwnd, f_.hwnd);
    f_.ShowProgress("C:\\data\\p001.pdat", 1, 4);
    second.ShowProgress("C:\\data\\p004.pdat", 4, 4);
    // A repaint through the window layer draws each window's own form: a quarter of the bar
    // on the first, all of it on the second.
    const QRgb white = qRgb(255, 255, 255), done = qRgb(6, 176, 37);
    for (const TForm1* f : {&f_, &second}) {
        win::invalidate_rect(f->hwnd, nullptr, true);
        win::update_window(f->hwnd);
    }
    QImage* first_img = win::window_surface(f_.hwnd);
    QImage* second_img = win::window_surface(second.hwnd);
    ASSERT_NE(first_img, nullptr);
    ASSERT_NE(second_img, nullptr);
    EXPECT_EQ(first_img->pixel(16 + 20, 64), done);
    EXPECT_EQ(first_img->pixel(16 + 400, 64), white);
    EXPECT_EQ(second_img->pixel(16 + 400, 64), done);
    // The close box and the cancel button ask their own form to cancel.
    win::send_message(second.hwnd, win::WM_CLOSE, 0, 0);
    EXPECT_EQ(second.cancelRequested, 1);
    EXPECT_EQ(f_.cancelRequested, 0);
    second.cancelRequested = 0;
    win::send_message(f_.hwnd, win::WM_COMMAND, 1001, 0);
    EXPECT_EQ(f_.cancelRequested, 1);
    EXPECT_EQ(second.cancelRequested, 0);
}

TEST_F(Reply, WaitTimerRepliesWhileABoxKeepsTheJobWaiting) {
    // y.pdat exists, x.pdat does not: the checks pass, the wait timer starts, and the
    // path refusal's box stays open 650 ms; every 100 ms tick replies.
    tree_.write("C/data/y.pdat", std::string(16, '\0'));
    {
        std::ofstream(tree_.drive('C') / "qel" / "quill_mark.inf") << "[SETTING]\r\n$pwait=100\r\n";
    }
    script("IDOK@650\n");
    PrintMain(f_, {"prog", "-h", std::to_string(rx_.hwnd), "-p", "C:\\data\\x.pdat,C:\\data\\y.pdat"}, 2,
              DebugRecord{});
    int ticks = logged("WMGetTimer TimeOut : HANDLE : " + std::to_string(rx_.hwnd));
    EXPECT_GE(ticks, 2);
    EXPECT_LE(ticks, 8);
    EXPECT_EQ(f_.pathKind, -2);
    EXPECT_EQ(f_.commandKind, -1);
    // Every tick and the run end reached the other process, the run end last.
    EXPECT_EQ(count_lines(rx_.log, "PRINTOUT 0 0"), ticks + 1);
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(logged("FormCreate PrintMain 正常終了"), 1);
    bool end_after_ticks = false;
    for (auto& l : log_) {
        if (l.find(sj("WMGetTimer TimeOut")) != std::string::npos) end_after_ticks = false;
        if (l.find(sj("FormCreate PrintMain 正常終了")) != std::string::npos) end_after_ticks = true;
    }
    EXPECT_TRUE(end_after_ticks);
    plat::win::kill_timer(f_.hwnd, WAIT_TIMER_ID);
}

TEST_F(Reply, RefusedEntriesReplyWithoutATimer) {
    std::ofstream(tree_.drive('C') / "qel" / "quill_mark.inf") << "[SETTING]\r\n$pwait=50\r\n";
    script("IDOK@300\n");
    PrintMain(f_, {"prog", "-h", std::to_string(rx_.hwnd), "-p", "a,b,c"}, 2, DebugRecord{});
    EXPECT_EQ(f_.commandKind, -1);
    EXPECT_EQ(logged("WMGetTimer"), 0);  // the refusal comes before the timer starts
    EXPECT_EQ(count_lines(rx_.log, "PRINTOUT"), 1);
    auto ui = qel_test::read_file(dir_.path() / "ui.log");
    ASSERT_TRUE(ui);
    EXPECT_NE(ui->find(":Over"), std::string::npos);
}

// A cancel asked for from outside the form (RequestPrintCancel, which a signal handler may
// call) stops the print loop before its next file as the cancel button does: nothing is
// printed or cleaned up, the caller gets its one reply, and the exit code says so.
TEST_F(Reply, ACancelAskedForStopsTheRunBeforeItsNextFile) {
    for (const char* name : {"P001.pdat", "P002.pdat"})
        tree_.write(std::string("C/qel/bunsho/job1/") + name, std::string(16, '\0'));
    std::ofstream(tree_.drive('C') / "qel" / "quill_mark.inf") << "[SETTING]\r\n$pbar=0\r\n[QK2]\r\n$pdat2=9\r\n";
    script("");
    EXPECT_FALSE(PrintCancelled(f_));
    RequestPrintCancel();
    EXPECT_TRUE(PrintCancelled(f_));
    const int code = PrintMain(f_, {"prog", "-h", std::to_string(rx_.hwnd), "-p", "C:\\qel\\bunsho\\job1,0"}, 2,
                               DebugRecord{});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(f_.printIncomplete, kPrintFailed);
    EXPECT_TRUE(f_.printedFiles.empty());
    EXPECT_TRUE(std::filesystem::exists(tree_.drive('C') / "qel" / "bunsho" / "job1" / "P001.pdat"));
    EXPECT_TRUE(std::filesystem::exists(tree_.drive('C') / "qel" / "bunsho" / "job1" / "P002.pdat"));
    auto ui = qel_test::read_file(dir_.path() / "ui.log");
    ASSERT_TRUE(ui);
    EXPECT_NE(ui->find("印刷を中止しました"), std::string::npos) << *ui;
    EXPECT_EQ(count_lines(rx_.log, "PRINTOUT 0 0"), 1);
    EXPECT_EQ(logged("印刷が中止又は失敗したため印刷データを削除しません"), 1);
}

// ---- the printer choice dialog through the scripted UI ------------------------------------

struct DialogCase {
    const char* name;
    std::vector<std::string> devices;
    std::string preset;
    std::string script;
    std::string result;
};

class Dialog : public ::testing::TestWithParam<DialogCase> {
protected:
    qel_test::TempDir dir_;
    qel_test::ScopedEnv script_env_{"QEL_UI_SCRIPT", (dir_.path() / "s.txt").string()};
    qel_test::ScopedEnv log_env_{"QEL_UI_LOG", (dir_.path() / "ui.log").string()};
};

TEST_P(Dialog, Result) {
    const DialogCase& c = GetParam();
    std::ofstream(dir_.path() / "s.txt") << c.script;
    plat::ui::reset_script();
    TSelPrn1 dlg;
    for (auto& d : c.devices) dlg.AddDevice(d);
    if (!c.preset.empty()) dlg.SetDevice(c.preset);
    dlg.ShowModal();
    EXPECT_EQ(dlg.GetDevice(), c.result);
    // Every script line was used: the dialog asked exactly the questions expected.
    size_t lines = 0;
    for (char ch : c.script) lines += ch == '\n';
    EXPECT_EQ(plat::ui::script_position(), lines);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, Dialog,
    ::testing::Values(
        DialogCase{"empty_list_warning_no", {}, "", "IDCANCEL\nIDNO\n", "Cancel"},
        DialogCase{"empty_list_warning_yes", {}, "", "IDCANCEL\nIDYES\n", ""},
        DialogCase{"confirm_by_index", {"PDF", "Office"}, "", "1\nIDYES\n", "Office"},
        DialogCase{"confirm_by_name", {"PDF", "Office"}, "", "PDF\nIDYES\n", "PDF"},
        DialogCase{"preset_kept", {"PDF", "Office"}, "Office", "IDCANCEL\nIDYES\n", "Office"},
        DialogCase{"preset_then_default", {"PDF"}, "PDF", "IDCANCEL\nIDNO\nIDYES\n", "Default"},
        DialogCase{"rejected_confirmation_restores", {"PDF", "Office"}, "Office",
                   "IDCANCEL\nIDNO\nIDNO\n0\nIDNO\nIDCANCEL\nIDYES\n", "Office"},
        DialogCase{"duplicate_names", {"PDF", "PDF"}, "", "1\nIDYES\n", "PDF"}),
    [](const ::testing::TestParamInfo<DialogCase>& i) { return std::string(i.param.name); });

TEST_F(Dialog, AsksTheConfirmationWithTheEntryName) {
    std::ofstream(dir_.path() / "s.txt") << "0\nIDYES\n";
    plat::ui::reset_script();
    TSelPrn1 dlg;
    dlg.SetCaption(sj("出力プリンタ選択画面"));
    dlg.AddDevice("Office PDF");
    dlg.ShowModal();
    auto ui = qel_test::read_file(dir_.path() / "ui.log");
    ASSERT_TRUE(ui);
    EXPECT_NE(ui->find("dialog|出力プリンタ選択画面|"), std::string::npos);
    EXPECT_NE(ui->find("box|出力プリンタ選択画面|Office PDFを選択しました。\\nよろしいですか？|0x40044|IDYES"),
              std::string::npos);
}

}  // namespace
