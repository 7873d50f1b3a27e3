// Colours, zoom and the information boxes: the colour dialog and the restores through the
// scripted user interface, the zoom table and menu choices, the zoom library loaded from
// the suite folder only, the first-paint box and notices, the environment box and the
// system information and image-folder stand-ins started as real processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ui_log.h"
#include "frame/colours.h"
#include "frame/kvt.h"
#include "frame/win_env.h"
#include "plat/base/process/process.h"
#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"
#include "plat/win/win.h"
#include "plat/win/win_qt.h"
#include "support/test_support.h"

#include <QImage>

using namespace kvt;

namespace fs = std::filesystem;
namespace win = plat::win;

namespace {

struct FrameTest : ::testing::Test {
    qel_test::DriveTree tree;
    qel_test::TempDir logdir;
    qel_test::ScopedEnv standin_log{"QEL_STANDIN_LOG", (logdir.path() / "standin.log").string()};
    Kvt k;
    FrameTest() {
        fs::create_directories(qel());
        k.opt.SysDrv = "C:";
        k.opt.DoingDrv = "C:";
        k.opt.own_path = "C:\\qel\\kvt.exe";
        k.opt.edition = 110;
        k.set.path = "C:\\qel\\kvterm.txt";
        set_default_colours(k, 1);
    }
    fs::path qel() const { return tree.drive('C') / "qel"; }
    void install(const char* program, const char* as = nullptr) const {
        fs::copy_file(fs::path(QEL_BIN_DIR) / program, qel() / (as ? as : program), fs::copy_options::overwrite_existing);
    }
    std::string file(const std::string& name) const { return qel_test::read_file(qel() / name).value_or("<missing>"); }
    std::string standin_calls() const { return qel_test::read_file(logdir.path() / "standin.log").value_or(""); }
};

std::string u8(const std::string& cp932) { return plat::text::cp932_to_utf8(cp932); }

// A window of this process to stand for the frame (surface, timers, posted messages).
std::vector<win::WPARAM> g_commands;
win::LRESULT test_proc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
    if (m == win::WM_COMMAND) g_commands.push_back(w);
    return win::def_window_proc(h, m, w, l);
}
win::HWND make_window() {
    win::WNDCLASS wc;
    wc.class_name = "fr3colourtest";
    wc.proc = test_proc;
    win::register_class(wc);  // once per process; later calls fail harmlessly
    return win::create_window("fr3colourtest", "t", 0, 0, 0, 470, 420);
}

}  // namespace

// ---- colour table and dialog --------------------------------------------------------------

TEST(Colours, DefaultsAndNearestColours) {
    Kvt k;
    k.set.WColor.fill(7);
    set_default_colours(k, 1);
    EXPECT_EQ(k.set.WColor[0], 8421520u);
    EXPECT_EQ(k.set.WColor[2], 16777215u);
    EXPECT_EQ(k.set.WColor[3], 0u);
    EXPECT_EQ(k.set.WColor[26], 7u);  // 26..29 are not part of a reset
    EXPECT_EQ(k.set.WColor[29], 7u);
    EXPECT_EQ(k.set.WColor[34], 11261695u);
    EXPECT_EQ(k.set.WColor[35], 0u);
    set_default_colours(k, 0);
    EXPECT_EQ(k.set.WColor[2], 0u);
    EXPECT_EQ(k.set.WColor[3], 16777215u);
    EXPECT_EQ(k.set.WColor[10], 16776960u);
    EXPECT_EQ(k.set.WColor[11], 65535u);
    EXPECT_EQ(k.set.WColor[12], 14155775u);

    struct Case {
        int bits;
        uint32_t in, out;
    } cases[] = {
        {32, 0x123456, 0x123456},  {24, 0x00FFFFFF, 0xFFFFFF},
        {16, 0x070707, 0x000400},  // 5/6/5 bits: red and blue drop, green keeps 4
        {16, 0xFFFFFF, 0xFFFFFF},  {8, 0x0000FE, 0x0000FF},  {8, 0xF0CAA6, 0xF0CAA6},
        {4, 0xF0CAA6, 0xC0C0C0},   {8, 0x808081, 0x808080},
    };
    for (const auto& c : cases) EXPECT_EQ(nearest_colour(c.bits, c.in), c.out) << c.bits << " " << c.in;
}

TEST(Colours, DialogStoresTheChoiceOrAsksForAPureColour) {
    struct Case {
        int id;
        std::vector<std::string> script;
        uint32_t expect;
        std::vector<std::string> kinds;  // element kinds in the log, in order
    } cases[] = {
        // A colour the 8-bit display shows: stored at once.
        {1703, {"#FF0000"}, 255, {"dialog"}},
        // Cancelled: nothing changes.
        {1703, {"IDCANCEL"}, 0, {"dialog"}},
        // Not shown exactly: the question; No keeps the choice.
        {1703, {"#010203", "IDNO"}, 0x030201, {"dialog", "box"}},
        // Yes takes the nearest colour and opens the dialog again with it.
        {1703, {"#FE0000", "IDYES", "IDCANCEL"}, 255, {"dialog", "box", "dialog"}},
        // Cancel opens the dialog again with the entry as it was.
        {1703, {"#FE0000", "IDCANCEL", "#00FF00"}, 0x00FF00, {"dialog", "box", "dialog"}},
        // The frame backgrounds take any colour without the question.
        {1700, {"#010203"}, 0x030201, {"dialog"}},
        {1724, {"#010203"}, 0x030201, {"dialog"}},
        // Ids no menu item carries do nothing.
        {1727, {}, 0, {}},
    };
    for (const auto& c : cases) {
        Kvt k;
        set_default_colours(k, 1);
        k.col.bits_pixel = 8;
        k.set.UColor[0] = 123;
        qel_test::UiCapture ui(c.script);
        choose_colour(k, c.id);
        const int entry = c.id == 1727 ? 3 : c.id - 1700;
        EXPECT_EQ(k.set.WColor[static_cast<size_t>(entry)], c.id == 1703 || c.id == 1727 ? c.expect : c.expect)
            << c.id << " " << c.script.size();
        auto lines = ui.lines();
        ASSERT_EQ(lines.size(), c.kinds.size()) << c.id;
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(0, lines[i].find('|')), c.kinds[i]);
        if (!lines.empty()) {
            // The dialog opens with the entry's colour, CC_RGBINIT | CC_FULLOPEN.
            auto first = default_colour_table(1)[static_cast<size_t>(entry)];
            EXPECT_EQ(lines[0].rfind("dialog||" + std::to_string(first) + "|0x3|", 0), 0u) << lines[0];
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].rfind("box|", 0) == 0) {
                EXPECT_EQ(lines[i].rfind("box|色の設定 |この色は純色を使ってください\\n純色に直しますか？|0x43|", 0), 0u);
            }
        }
        // The custom colours: 0..7 kept, 8..15 fixed before a dialog.
        EXPECT_EQ(k.set.UColor[0], 123u);
        EXPECT_EQ(k.set.UColor[8], lines.empty() ? 0u : 8421520u);
        EXPECT_EQ(k.set.UColor[13], lines.empty() ? 0u : 8388608u);
    }
    // The Yes case: the second dialog starts from the nearest colour.
    Kvt k;
    set_default_colours(k, 1);
    k.col.bits_pixel = 8;
    qel_test::UiCapture ui({"#FE0000", "IDYES", "IDCANCEL"});
    choose_colour(k, 1703);
    auto lines = ui.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "dialog||255|0x3|IDCANCEL");
}

TEST(Colours, RestoresAskFirst) {
    struct Case {
        int id;
        const char* answer;
        uint32_t bg, text;
    } cases[] = {{1731, "IDYES", 0, 16777215}, {1730, "IDYES", 16777215, 0}, {1731, "IDNO", 42, 43}};
    for (const auto& c : cases) {
        Kvt k;
        set_default_colours(k, 1);
        k.set.WColor[2] = 42;
        k.set.WColor[3] = 43;
        qel_test::UiCapture ui({c.answer});
        choose_colour(k, c.id);
        EXPECT_EQ(k.set.WColor[2], c.bg) << c.id << c.answer;
        EXPECT_EQ(k.set.WColor[3], c.text) << c.id << c.answer;
        auto lines = ui.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], std::string("box|色の設定 |すべての色を出荷状態に戻します\\nよろしいですか？|0x1144|") + c.answer);
    }
}

// ---- zoom ---------------------------------------------------------------------------------

TEST(Zoom, TableAndMenuChoices) {
    Kvt k;
    fill_zoom_table(k);
    EXPECT_EQ(k.col.zoom_table[0].num, 2);
    EXPECT_EQ(k.col.zoom_table[7].num, 3);
    EXPECT_EQ(k.col.zoom_table[7].den, 4);
    EXPECT_EQ(k.col.zoom_table[19].den, 8);
    EXPECT_DOUBLE_EQ(k.col.zoom_table[3].quot, 15.0 / 16.0);

    Kvt z;  // defaults 3/4, 3/5, 1/2; the table is filled on demand
    auto ratios = [&] {
        std::string s;
        for (auto& b : z.set.bairitu) s += std::to_string(b.num) + "/" + std::to_string(b.den) + " ";
        return s;
    };
    choose_zoom_ratio(z, 3107);  // 3/4 is configured: removed
    EXPECT_EQ(ratios(), "3/5 1/2 0/0 ");
    choose_zoom_ratio(z, 3100);  // 2/1 is new: in front
    EXPECT_EQ(ratios(), "2/1 3/5 1/2 ");
    choose_zoom_ratio(z, 3111);  // 1/2, the last one
    EXPECT_EQ(ratios(), "2/1 3/5 0/0 ");
    choose_zoom_ratio(z, 3119);
    choose_zoom_ratio(z, 3120);
    choose_zoom_ratio(z, 3099);
    EXPECT_EQ(ratios(), "2/1 3/5 0/0 ");
    // Equal quotients match: 6/8 configured is removed by 3/4.
    z.set.bairitu = {{{6, 8, 0.75}, {1, 1, 1.0}, {1, 2, 0.5}}};
    choose_zoom_ratio(z, 3107);
    EXPECT_EQ(ratios(), "1/1 1/2 0/0 ");
}

TEST_F(FrameTest, ZoomDialogSavesTheLibrarysText) {
    install("Zumelk.dll");
    qel_test::ScopedEnv result("QEL_ZUMELK_RESULT", "2/1:1/2:1/4:");
    qel_test::UiCapture ui({"IDOK"});
    run_zoom_dialog(k);
    EXPECT_EQ(standin_calls(), "Zumelk CreateBaiWindowEX 0 3/4:3/5:1/2:\n");
    const std::string saved = file("kvterm.txt");
    EXPECT_EQ(saved.substr(saved.size() - 25), "\r\n$bairitu = 2/1:1/2:1/4:");
    // The ratios in memory stay until the next start.
    EXPECT_EQ(k.set.bairitu[0].num, 3);
    auto lines = ui.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("box|qel\\kvterm.txt|kvterm.txtへ保存されました。", 0), 0u) << lines[0];
}

TEST_F(FrameTest, ZoomDialogCancelledOrCutTexts) {
    install("Zumelk.dll");
    {
        qel_test::UiCapture ui;
        qel_test::ScopedEnv result("QEL_ZUMELK_RESULT", std::nullopt);
        run_zoom_dialog(k);
        EXPECT_FALSE(fs::exists(qel() / "kvterm.txt"));
        auto lines = ui.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "box|倍率設定画面|キャンセルされた為、倍率は保存されません。|0x0|IDOK");
    }
    // A line break in the text never reaches the settings file as a line of its own.
    qel_test::UiCapture ui;
    qel_test::ScopedEnv result("QEL_ZUMELK_RESULT", "1/2:\n$host = other");
    run_zoom_dialog(k);
    const std::string saved = file("kvterm.txt");
    EXPECT_EQ(saved.substr(saved.size() - 17), "\r\n$bairitu = 1/2:");
    EXPECT_EQ(saved.find("other"), std::string::npos);
}

TEST_F(FrameTest, ZoomLibraryComesFromTheSuiteFolderOnly) {
    // The library lies in the current folder (inside and outside the drive tree), not in
    // the suite folder: it is not loaded.
    fs::create_directories(tree.drive('C') / "work");
    fs::copy_file(fs::path(QEL_BIN_DIR) / "Zumelk.dll", tree.drive('C') / "work" / "Zumelk.dll");
    qel_test::TempDir outside;
    fs::copy_file(fs::path(QEL_BIN_DIR) / "Zumelk.dll", outside.path() / "Zumelk.dll");
    const fs::path here = fs::current_path();
    qel_test::ScopedEnv result("QEL_ZUMELK_RESULT", "1/1:1/2:1/3:");
    for (const fs::path& cwd : {tree.drive('C') / "work", outside.path()}) {
        fs::current_path(cwd);
        qel_test::UiCapture ui;
        run_zoom_dialog(k);
        fs::current_path(here);
        auto lines = ui.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("box|倍率設定画面|LoadLibraryでのZumelk.dll読み込みに失敗しました\\n処理を続行できません\\n"
                                 "起動フォルダ[C:\\qel]\\nMsg=[",
                                 0),
                  0u)
            << lines[0];
    }
    EXPECT_EQ(standin_calls(), "");
    EXPECT_FALSE(fs::exists(qel() / "kvterm.txt"));

    // A library without the export: said so, nothing saved.
    fs::copy_file("/lib/x86_64-linux-gnu/libm.so.6", qel() / "Zumelk.dll");
    qel_test::UiCapture ui;
    run_zoom_dialog(k);
    auto lines = ui.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "box|倍率設定画面|Zumelk.dllにCreateBaiWindowEXがありません\\n処理を続行できません|0x0|IDOK");
    EXPECT_FALSE(fs::exists(qel() / "kvterm.txt"));
}

// ---- first display ----------------------------------------------------------------------

TEST_F(FrameTest, FirstPaintDrawsTheBoxAndPostsTheNotices) {
    win::HWND h = make_window();
    ASSERT_NE(h, 0u);
    k.opt.hwnd = h;
    k.opt.start_dir = "C:\\work";
    k.col.read_memory = [] { return MemoryStatus{8ull << 30, 4ull << 30, 10ull << 30, 6ull << 30}; };
    g_commands.clear();
    first_display_info(k, h);
    EXPECT_NE(k.opt.timer_id, 0u);
    EXPECT_EQ(k.opt.flag_1st_disp, 20);
    EXPECT_TRUE(k.col.zoom_table_filled);
    EXPECT_EQ(k.col.bits_pixel, 32);
    EXPECT_EQ(k.col.mem.total_phys, 8ull << 30);
    // The box: white inside (20, 20)-(430, 340), with text.
    QImage* img = win::window_surface(h);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->pixel(21, 21) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(img->pixel(429, 339) & 0xFFFFFF, 0xFFFFFFu);
    int dark = 0;
    for (int y = 40; y < 300; ++y)
        for (int x = 50; x < 300; ++x)
            if (qGray(img->pixel(x, y)) < 128) ++dark;
    EXPECT_GT(dark, 500);
    auto lines = first_display_lines(k);
    EXPECT_EQ(u8(lines[0].text), " 設定File : C:\\qel\\kvterm.txt");
    EXPECT_EQ(u8(lines[4].text), " Version : 1.10");
    EXPECT_EQ(u8(lines[5].text), " 画面色数 : 32 Bit色");
    EXPECT_EQ(u8(lines[8].text), " 搭載物理メモリ:8192 Mbytes Memorys");
    EXPECT_EQ(u8(lines[9].text), " 利用可能仮想メモリ:6144 Mbytes Disk");
    EXPECT_EQ(lines[9].y, 270);
    // Once only; the notices arrive as a posted command after the paint.
    k.opt.flag_1st_disp = 5;
    first_display_info(k, h);
    EXPECT_EQ(k.opt.flag_1st_disp, 5);
    win::run_modal_loop([] { return !g_commands.empty(); }, 2000);
    ASSERT_EQ(g_commands.size(), 1u);
    EXPECT_EQ(g_commands[0], static_cast<win::WPARAM>(IDM_FIRST_DISPLAY_NOTICES));
    // The countdown over, a paint draws no box.
    k.opt.flag_1st_disp = 0;
    img->fill(0);
    first_display_info(k, h);
    EXPECT_EQ(img->pixel(21, 21) & 0xFFFFFF, 0u);
    win::kill_timer(h, k.opt.timer_id);
    win::destroy_window(h);
}

TEST(FirstDisplay, Notices) {
    struct Case {
        int won;
        uint64_t total_mb, page_mb;
        int bits;
        int up_down;
        const char* tmp;
        std::vector<std::string> captions_texts;
    } cases[] = {
        {1, 16, 50, 32, 1, "C:\\tmp\\kvt1.tmp",
         {"kvtw|２５６色を超える設定では画面が遅くなることがあります\\nただし4GB以上メモリがある場合はこの限りではありません|0x1040",
          "kvtw|ディスク容量の関係で正常に動作できないことがあります\\nただし4GB以上メモリがある場合はこの限りではありません|0x0",
          "kvtw|ＰＣ－９８ タイプのキーボード設定です|0x1040"}},
        {0, 16, 50, 32, 0, "C:\\tmp\\kvt1.tmp", {}},
        {1, 16, 50, 8, 0, "C:\\tmp\\kvt1.tmp",
         {"kvtw|ディスク容量の関係で正常に動作できないことがあります\\nただし4GB以上メモリがある場合はこの限りではありません|0x0"}},
        {1, 4096, 8192, 32, 1, "a:\\tmp\\kvt1.tmp", {}},
        {1, 4096, 8192, 32, 0, "A:\\tmp\\kvt1.tmp", {"kvtw|ＩＢＭ タイプのキーボード設定です|0x1040"}},
    };
    for (const auto& c : cases) {
        Kvt k;
        k.opt.mem_warning = c.won;
        k.col.mem.total_phys = c.total_mb << 20;
        k.col.mem.avail_page = c.page_mb << 20;
        k.col.bits_pixel = c.bits;
        k.set.UP_DOWN_f = c.up_down;
        k.opt.tmpbuf_file = c.tmp;
        qel_test::UiCapture ui;
        choose_colour(k, IDM_FIRST_DISPLAY_NOTICES);
        auto lines = ui.lines();
        ASSERT_EQ(lines.size(), c.captions_texts.size()) << c.tmp;
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], "box|" + c.captions_texts[i] + "|IDOK");
    }
    EXPECT_EQ(memory_mb(0), 0u);
    EXPECT_EQ(memory_mb(100), 1u);  // the addend is 100 less than a megabyte
    EXPECT_EQ(memory_mb(99), 0u);
    MemoryStatus m = read_memory_status();
    EXPECT_GT(m.total_phys, 0u);
    EXPECT_GE(m.total_page, m.total_phys);
}

// ---- environment --------------------------------------------------------------------------

TEST_F(FrameTest, EnvironmentBoxListsTheProgramsAndVersions) {
    k.col.read_memory = [] { return MemoryStatus{2048ull << 20, (512ull << 20) + 5242880 / 2, 4096ull << 20, 0}; };
    k.opt.tmpbuf_file = "C:\\tmp\\kvtA.tmp";
    k.opt.tmp2_file = "C:\\tmp\\kv2B.tmp";
    install("ZOR_INFO", "QuillmarkII");  // a program carrying version 1.0.0.0
    fs::create_directories(qel() / "ulex" / "bin");
    std::ofstream(qel() / "ulex" / "bin" / "Brevant.DLL") << "x";
    const std::string t = u8(environment_text(k));
    EXPECT_EQ(t.rfind("( 総 メ モ リ ) 2048 Mbytes\n( 未使用メモリ) 515.50 Mbytes\n\n", 0), 0u) << t;
    EXPECT_NE(t.find("(ページング搭載量) 4096 Mbytes\n\nC:\\qel\\kvt.exe[Version : 1.10]\n $winjob = kvtw.exe\n"
                     " $winjob2 = kvgp2.exe\n $winjob3 = kvhost.exe\n $winjob4 = wrvx.exe\n"
                     "\n C:\\qel\\QuillmarkII.exe：有[Version : 1.00]\n C:\\qel\\Quill_Mark.exe：無"
                     "\n C:\\qel\\DoExcel\\Tabwright.exe：無\n\n C:\\qel\\ulex\\bin\\tax\\Fenwold.exe：無"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("Brevant.DLL：有[Version : -0.01]"), std::string::npos);  // no version in that file
    EXPECT_NE(t.find("Corvale.exe：無\n\n C:\\qel\\ulex\\bin\\Wendaro.exe：無"), std::string::npos);
    const std::string raw = environment_text(k);
    const size_t tail = raw.find("\n\n 1:C:\\tmp\\kvtA.tmp\n 2:C:\\tmp\\kv2B.tmp\n messize(");
    ASSERT_NE(tail, std::string::npos);
    EXPECT_EQ(raw.substr(raw.rfind("messize(")), "messize(" + std::to_string(tail) + ")");

    // Without the information program the box shows it (system-modal, no icon).
    qel_test::UiCapture ui;
    show_environment(k);
    auto lines = ui.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("box|端末動作環境|( 総 メ モ リ ) 2048 Mbytes", 0), 0u);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 12), "|0x1000|IDOK");
}

TEST_F(FrameTest, EnvironmentStartsTheInformationProgram) {
    install("ZOR_INFO");
    {
        qel_test::UiCapture ui;
        show_environment(k);
        EXPECT_TRUE(ui.lines().empty());
    }
    // Not awaited: the call log appears once the program has run.
    EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return !standin_calls().empty(); }));
    EXPECT_EQ(standin_calls(), "ZOR_INFO -kvt\n");
    // A file that cannot be started is reported with the error number.
    fs::permissions(qel() / "ZOR_INFO", fs::perms::owner_read | fs::perms::owner_write);
    qel_test::UiCapture ui;
    show_environment(k);
    auto lines = ui.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("box|ZOR_INFO実行エラー|ZOR_INFO.EXE 実行エラー( Error No=", 0), 0u) << lines[0];
    EXPECT_EQ(standin_calls(), "ZOR_INFO -kvt\n");
}

TEST_F(FrameTest, ImageFolderSetterStandIn) {
    install("Pellucid");
    qel_test::ScopedEnv folder("QEL_PELLUCID_FOLDER", "D:\\images");
    auto proc = plat::process::create_process("C:\\qel\\Pellucid.exe");
    ASSERT_TRUE(proc.has_value());
    ASSERT_EQ(proc->wait(10000), plat::process::WAIT_OBJECT_0);
    EXPECT_EQ(proc->exit_code(), 0u);
    EXPECT_EQ(standin_calls(), "Pellucid\n");
    EXPECT_EQ(plat::profile::get_string("C:\\qel\\quill_mark.inf", "IMAGE", "$BASEFOLDER", "-"), "D:\\images");
    // Unset: cancelled, nothing changes.
    qel_test::ScopedEnv cancel("QEL_PELLUCID_FOLDER", std::nullopt);
    fs::remove(qel() / "quill_mark.inf");
    auto again = plat::process::create_process("C:\\qel\\Pellucid.exe");
    ASSERT_TRUE(again.has_value());
    ASSERT_EQ(again->wait(10000), plat::process::WAIT_OBJECT_0);
    EXPECT_FALSE(fs::exists(qel() / "quill_mark.inf"));
    EXPECT_EQ(standin_calls(), "Pellucid\nPellucid\n");
}
