// The developer test menu without windows: the chain of questions answered one by one
// (every box recorded with its owner), each entry's effect, the short path routines by
// table, the local-tax send test's login from the settings file with its password never
// shown, and the program, document and address starts through real child processes.
#include "forms_fixture.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <thread>

#include "forms/efile.h"
#include "forms/settings.h"
#include "forms/testmenu.h"
#include "plat/base/path/path.h"
#include "plat/ui/controls.h"
#include "plat/ui/msgbox.h"
#include "support/test_support.h"

namespace {

using namespace forms_test;
namespace fs = std::filesystem;

constexpr int kQuestions = 12;

struct OwnedBox {
    HWND owner;
    std::string text, caption;
    unsigned style;
};

// Answers the boxes from a queue: an OK/Cancel box without an answer left is cancelled,
// any other box is acknowledged.
struct MenuRecorder : Recorder {
    std::deque<int> answers;
    std::vector<OwnedBox> owned;
    std::vector<std::string> combo_items;

    int message_box(HWND owner, std::string_view t, std::string_view c, unsigned s) override {
        Recorder::message_box(owner, t, c, s);
        owned.push_back({owner, std::string(t), std::string(c), s});
        if (s == plat::ui::MB_OKCANCEL) {
            if (answers.empty()) return plat::ui::IDCANCEL;
            int a = answers.front();
            answers.pop_front();
            return a;
        }
        return plat::ui::IDOK;
    }
    LRESULT send(HWND to, UINT msg, WPARAM w, LPARAM l) override {
        if (msg == plat::ui::CB_ADDSTRING) combo_items.emplace_back(reinterpret_cast<const char*>(l));
        return Recorder::send(to, msg, w, l);
    }
};

struct TestMenuTest : FormsTest {
    MenuRecorder menu;
    static constexpr HWND kCombo = 7005;

    void SetUp() override {
        FormsTest::SetUp();
        menu.k = &k;
        k.ops = &menu;
        k.st.combo = kCombo;
        k.st.test_mode = 1;
    }
    // OK to question n (1-based), Cancel to those before it.
    void choose(int n) {
        for (int i = 1; i < n; ++i) menu.answers.push_back(plat::ui::IDCANCEL);
        menu.answers.push_back(plat::ui::IDOK);
    }
    // The boxes after the questions asked (the entry's own boxes).
    std::vector<OwnedBox> after_questions(int asked) const {
        return std::vector<OwnedBox>(menu.owned.begin() + asked, menu.owned.end());
    }
    std::vector<Sent> sent_msg(UINT m) const {
        std::vector<Sent> r;
        for (const Sent& s : menu.sent)
            if (s.msg == m) r.push_back(s);
        return r;
    }
};

// Cancel to every question: twelve boxes owned by the main window in the table's order,
// and nothing else happens.
TEST_F(TestMenuTest, AllCancelledAsksTwelveQuestionsAndChangesNothing) {
    EXPECT_FALSE(TestMenu(k));
    const char* captions[kQuestions] = {"GetWindowsVersion TEST", "kvgp2term.txt HELP", "GetWindowsVersion TEST",
                                        "DoGeneralPurpose TEST", "ShellExecute FILE OPEN TEST",
                                        "ShellExecute URL OPEN TEST", "COMMAND TEST", "電子申告テスト", "地方税送信テスト",
                                        "SELECT TEST 3", "SELECT TEST 4", "SELECT TEST 5"};
    ASSERT_EQ(menu.owned.size(), static_cast<std::size_t>(kQuestions));
    for (int i = 0; i < kQuestions; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(menu.owned[i].owner, kMain);
        EXPECT_EQ(menu.owned[i].caption, sj(captions[i]));
        EXPECT_EQ(menu.owned[i].style, plat::ui::MB_OKCANCEL);
    }
    EXPECT_EQ(menu.owned[0].text, sj("SelectTestの方を実行しますか？"));
    EXPECT_EQ(menu.owned[8].text, sj("地方税送信テストをしますか？(旧版のDLL)\n"));
    EXPECT_EQ(menu.owned[11].text, sj("コンボボックス設定テストをしますか？"));
    EXPECT_EQ(k.st.test_mode, 1);
    EXPECT_TRUE(menu.titles.empty());
    EXPECT_TRUE(menu.sent.empty());
    EXPECT_TRUE(menu.shows.empty());
}

// The entries that set the test mode: the command test and the 210 test show handles in
// the title, the short path test and the combo box test set their own modes; none ends
// the window.
TEST_F(TestMenuTest, EntriesSetTheTestModeAndTitle) {
    struct Case {
        int entry;
        int mode;
        std::string title;  // "" none
    } cases[] = {
        {7, 2, "sitahwnd:(7002),schwnd(7003)"},
        {10, 3, ""},
        {11, 2, "hwnd:(7002)"},
        {12, 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        k.st.test_mode = 1;
        menu.titles.clear();
        menu.owned.clear();
        menu.sent.clear();
        choose(c.entry);
        EXPECT_FALSE(TestMenu(k));
        EXPECT_EQ(k.st.test_mode, c.mode);
        if (c.title.empty()) EXPECT_TRUE(menu.titles.empty());
        else EXPECT_EQ(menu.titles, std::vector<std::string>{c.title});
        EXPECT_TRUE(sent_msg(common::WM__EXIT).empty());
    }
}

TEST_F(TestMenuTest, WindowsVersionIsShown) {
    choose(3);
    EXPECT_FALSE(TestMenu(k));
    auto boxes = after_questions(3);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "GetWindowsVersion[ret=3]");
    EXPECT_EQ(boxes[0].caption, "GetWindowsVersion RETURN");
    EXPECT_EQ(boxes[0].style, plat::ui::MB_OK);
    EXPECT_EQ(k.st.test_mode, 1);
}

// SelectTest: the sample title cut to 50 bytes (not inside a double-byte character), then
// whole; then the window is ended.
TEST_F(TestMenuTest, SelectTestShowsTheCutAndTheWholeTitleThenEnds) {
    choose(1);
    EXPECT_TRUE(TestMenu(k));
    auto boxes = after_questions(1);
    ASSERT_EQ(boxes.size(), 2u);
    const std::string title = select_test_title();
    ASSERT_GT(title.size(), 50u);
    EXPECT_LE(boxes[0].text.size(), 50u);
    EXPECT_GE(boxes[0].text.size(), 49u);
    EXPECT_EQ(title.compare(0, boxes[0].text.size(), boxes[0].text), 0);
    EXPECT_EQ(plat::text::truncate_cp932(boxes[0].text, boxes[0].text.size()).size(), boxes[0].text.size());
    EXPECT_EQ(boxes[1].text, title);
    auto exits = sent_msg(common::WM__EXIT);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].to, kMain);
}

// ---- short paths ------------------------------------------------------------------------

TEST(ShortPath, CompactTable) {
    struct Case {
        const char* path;
        std::size_t max;
        char sep;
        const char* want;
    } cases[] = {
        // The file name alone is longer than the room: it is cut and ends in "...".
        {"C:\\qel\\ulex\\data\\080213142852\\us_st_003200_2007.xtx", 20, '\\', "us_st_003200_2007..."},
        // The folder part is cut at its end.
        {"C:\\qel\\ulex\\data\\a.txt", 20, '\\', "C:\\qel\\ulex...\\a.txt"},
        {"C:\\qel\\ulex\\data\\a.txt", 20, '/', "C:\\qel\\ulex.../a.txt"},
        {"C:\\qel\\ulex\\data\\a.txt", 9, '\\', "...\\a.txt"},
        {"C:\\qel\\ulex\\data\\a.txt", 8, '\\', "a.txt..."},
        // What fits stays as it is.
        {"C:\\qel\\a.txt", 20, '\\', "C:\\qel\\a.txt"},
        {"C:\\qel\\a.txt", 12, '\\', "C:\\qel\\a.txt"},
        {"", 5, '\\', ""},
        // No folder.
        {"abcdefghijklmnopqrstuvwxyz", 10, '\\', "abcdefg..."},
        // Below the three dots.
        {"abcdefghijklmnopqrstuvwxyz", 2, '\\', ".."},
        {"abcdefghijklmnopqrstuvwxyz", 3, '\\', "..."},
        // '/' separates too.
        {"C:/qel/ulex/data/a.txt", 14, '\\', "C:/qe...\\a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.max));
        auto r = compact_path(c.path, c.max, c.sep);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.want);
        EXPECT_LE(r->size(), c.max);
    }
    EXPECT_FALSE(compact_path("C:\\a", 0));
    EXPECT_EQ(errno, EINVAL);
}

// Double-byte characters are never cut, and a trail byte 0x5C is no separator.
TEST(ShortPath, CompactKeepsDoubleByteCharacters) {
    const std::string folder = sj("C:\\データ\\帳票");
    const std::string file = sj("明細表.txt");         // 表 is 0x95 0x5C
    auto r = compact_path(folder + "\\" + file, 4 + 3 + 1 + file.size(), '\\');
    ASSERT_TRUE(r);
    // 4 bytes of the folder would end inside "デ": 3 bytes ("C:\") are kept.
    EXPECT_EQ(*r, "C:\\...\\" + file);
    auto cut = compact_path(sj("表表表表表表"), 8, '\\');
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, sj("表表") + "...");  // 5 bytes of room: two whole characters
}

TEST(ShortPath, CanonicalizeTable) {
    struct Case {
        const char* path;
        const char* want;
    } cases[] = {
        {"A:\\name_1\\.\\name_2\\..\\name_3", "A:\\name_1\\name_3"},
        {"A:\\name_1\\..\\name_2\\.\\name_3", "A:\\name_2\\name_3"},
        {"A:\\name_1\\name_2\\.\\name_3\\..\\name_4", "A:\\name_1\\name_2\\name_4"},
        {"A:\\name_1\\.\\name_2\\.\\name_3\\..\\name_4\\..", "A:\\name_1\\name_2"},
        {"C:\\..", "C:\\"},
        {"C:\\..\\..\\a", "C:\\a"},
        {"C:\\a\\", "C:\\a\\"},
        {"C:\\a\\\\b", "C:\\a\\b"},
        {"C:/a/./b", "C:\\a\\b"},
        {"..\\a\\.\\b", "a\\b"},
        {"us_st_003200_2007...", "us_st_003200_2007..."},
        {"\\\\server\\share\\..\\x", "\\\\server\\x"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = canonicalize_path(c.path);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.want);
    }
    // A component ending in the trail byte 0x5C is one component.
    const std::string dbcs = sj("C:\\表\\.\\x");
    auto r = canonicalize_path(dbcs);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, sj("C:\\表\\x"));
    // Longer than the path room.
    errno = 0;
    EXPECT_FALSE(canonicalize_path("C:\\" + std::string(300, 'a')));
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_TRUE(canonicalize_path("C:\\" + std::string(256, 'a')));
}

// The three boxes of the short path test with the texts computed from the fixed path and
// the current folder.
TEST_F(TestMenuTest, ShortPathTestShowsItsThreeBoxes) {
    qel_test::DriveTree tree;
    fs::create_directories(tree.drive('C') / "qel");
    ASSERT_TRUE(plat::path::set_current_directory("C:\\qel"));
    choose(10);
    EXPECT_FALSE(TestMenu(k));
    auto boxes = after_questions(10);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].caption, "C:\\qel\\ulex\\data\\080213142852\\us_st_003200_2007.xtx");
    EXPECT_EQ(boxes[0].text, "us_st_003200_2007...");
    EXPECT_EQ(boxes[1].caption, "us_st_003200_2007...");
    EXPECT_EQ(boxes[1].text, "us_st_003200_2007...");
    EXPECT_EQ(boxes[2].caption, "us_st_003200_2007...");
    EXPECT_EQ(boxes[2].text, "C:\\qel\\us_st_003200_2007");
    for (const auto& b : boxes) {
        EXPECT_EQ(b.owner, kMain);
        EXPECT_EQ(b.style, plat::ui::MB_OK);
    }
}

// The combo box test fills the drawing window's hidden combo box and shows it.
TEST_F(TestMenuTest, ComboBoxTestFillsAndShowsTheComboBox) {
    choose(12);
    EXPECT_FALSE(TestMenu(k));
    EXPECT_EQ(menu.combo_items,
              (std::vector<std::string>{sj("テスト０"), sj("テスト１"), sj("テスト２"), sj("テスト３"), sj("テスト４"),
                                        sj("テスト５長くするためのダラダラ文ダラダラダラダラダラダラダラダラ")}));
    auto width = sent_msg(plat::ui::CB_SETDROPPEDWIDTH);
    ASSERT_EQ(width.size(), 1u);
    EXPECT_EQ(width[0].to, kCombo);
    EXPECT_EQ(width[0].w, 160u);
    auto extent = sent_msg(plat::ui::CB_SETHORIZONTALEXTENT);
    ASSERT_EQ(extent.size(), 1u);
    EXPECT_EQ(extent[0].w, 600u);
    ASSERT_EQ(menu.shows.size(), 1u);
    EXPECT_EQ(menu.shows[0], (std::pair<HWND, int>{kCombo, plat::win::SW_SHOW}));
}

// ---- entries with files and programs ------------------------------------------------------

struct TestMenuFiles : TestMenuTest {
    qel_test::DriveTree tree;
    void SetUp() override {
        TestMenuTest::SetUp();
        fs::create_directories(tree.drive('C') / "qel" / "kvinf");
    }
    std::string read(const std::string& rel) { return qel_test::read_file(tree.root() / rel).value_or(""); }
};

TEST_F(TestMenuFiles, HelpEntryWritesTheSettingsHelp) {
    choose(2);
    EXPECT_FALSE(TestMenu(k));
    const std::string help = read("C/qel/kvgp2term_help.txt");
    EXPECT_EQ(help.rfind(sj("■■■■■■■■kvgp2term.txtヘルプ■■■■■■■■"), 0), 0u);
    EXPECT_NE(help.find(sj("□debug□オプション")), std::string::npos);
    auto boxes = after_questions(2);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("C:\\qel\\kvgp2term_help.txt"), std::string::npos);
}

// The local-tax send test takes its login from the settings file; the send library is not
// installed, so the send fails (its own box) and the result file is written with the
// test's code: no box of the menu. The password appears in no box.
TEST_F(TestMenuFiles, LocalTaxSendTestWithItsLoginFromTheSettings) {
    fs::create_directories(tree.drive('C') / "qel" / "ulex" / "tmp");
    parse_term_settings(k,
                        "debug=64\ntestmenu_ltax_id=ID123456789\ntestmenu_ltax_name=YAMADA\n"
                        "testmenu_ltax_pwd=Secret-Pw9\ntestmenu_ltax_nid=NZ987654321\n");
    EXPECT_EQ(k.set.testmenu_ltax_pwd, "Secret-Pw9");
    choose(9);
    EXPECT_TRUE(TestMenu(k));
    EXPECT_EQ(k.ef.riyoushaNo, "ID123456789");
    EXPECT_EQ(k.ef.riyoushaName, "YAMADA");
    EXPECT_EQ(k.ef.etaxApiPassword, "Secret-Pw9");
    EXPECT_EQ(k.ef.nouzeishaID, "NZ987654321");
    EXPECT_EQ(k.ef.riyoushaID, "NZ987654321");
    EXPECT_EQ(k.ef.sendLMODE, "6");
    EXPECT_EQ(k.ef.dairiFlag, 1);
    EXPECT_EQ(k.ef.spare10, "2");
    auto boxes = after_questions(9);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "SendExecL(DEBUG)");
    EXPECT_NE(boxes[0].text.find("ID123456789"), std::string::npos);
    EXPECT_EQ(boxes[1].caption, "eLTAX SEND DLL OPEN ERROR");
    for (const auto& b : menu.owned) EXPECT_EQ(b.text.find("Secret-Pw9"), std::string::npos) << b.caption;
    EXPECT_NE(read("C/qel/ulex/tmp/sendLHD2.ret").find("CODE=-9999"), std::string::npos);
    EXPECT_EQ(sent_msg(common::WM__EXIT).size(), 1u);
}

// Without settings the built-in login is used; a result file that cannot be written shows
// the menu's error box with its path.
TEST_F(TestMenuFiles, LocalTaxSendTestDefaultsAndUnwritableResult) {
    tree.write("C/qel/ulex/tmp", "a file where the folder should be");
    choose(9);
    EXPECT_TRUE(TestMenu(k));
    EXPECT_EQ(k.ef.riyoushaNo.size(), 11u);
    EXPECT_EQ(k.ef.riyoushaName, "TESTUSER");
    EXPECT_EQ(k.ef.etaxApiPassword.size(), 10u);
    EXPECT_EQ(k.ef.nouzeishaID.size(), 11u);
    auto boxes = after_questions(9);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "eLTAX SEND DLL OPEN ERROR");
    EXPECT_EQ(boxes[1].caption, "RETURN SEND PROCESS ERROR");
    EXPECT_EQ(boxes[1].text, sj("送信終了処理に異常が発生しました。\n送信画面が10分間閉じません。\nしばらくお待ち下さい。\n"
                                "[retpath=c:\\qel\\ulex\\tmp\\sendLHD2.ret"));
    EXPECT_EQ(sent_msg(common::WM__EXIT).size(), 1u);
}

// The e-filing test deletes the old result file first, then runs the stored parameters
// (none here: nothing runs) and ends the window.
TEST_F(TestMenuFiles, EfilingTestDeletesTheResultFileAndEnds) {
    tree.write("C/w/old.ret", "[STATUS]\nOK\n");
    k.ef.sendXTX = "C:\\w\\old.ret";
    choose(8);
    EXPECT_TRUE(TestMenu(k));
    EXPECT_FALSE(fs::exists(tree.root() / "C/w/old.ret"));
    EXPECT_EQ(after_questions(8).size(), 0u);
    EXPECT_EQ(sent_msg(common::WM__EXIT).size(), 1u);
}

// Entry 4 starts the checker with its argument (the two empty ones left out), entry 5
// hands the sample PDF and entry 6 the address to the desktop's opener; each as one
// argument, no shell.
TEST_F(TestMenuFiles, ProgramDocumentAndAddressStarts) {
    const fs::path echo = fs::path(QEL_TEST_BIN_DIR) / "fixtures" / "fixture_args_echo";
    const fs::path checker = tree.drive('C') / "qel/ulex/bin/tool/checker/checker.exe";
    fs::create_directories(checker.parent_path());
    fs::copy_file(echo, checker);
    qel_test::TempDir bin;
    const fs::path opened = bin.path() / "opened.txt";
    {
        std::FILE* f = std::fopen((bin.path() / "xdg-open").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "#!/bin/sh\nprintf '%%s\\n' \"$@\" >> '%s'\n", opened.c_str());
        std::fclose(f);
        fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
    }
    qel_test::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    const fs::path out = bin.path() / "echo.out";
    qel_test::ScopedEnv out_env("QEL_FIXTURE_OUT", out.string());
    tree.write("C/qel/test/testmenu_sample.pdf", "%PDF-1.4\n%%EOF\n");

    auto wait_for = [](const fs::path& p, const std::string& needle) {
        for (int i = 0; i < 400; ++i) {
            auto t = qel_test::read_file(p);
            if (t && t->find(needle) != std::string::npos) return *t;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return qel_test::read_file(p).value_or("");
    };
    choose(4);
    EXPECT_FALSE(TestMenu(k));
    const std::string report = wait_for(out, "cmdline=");
    EXPECT_NE(report.find("argc=2\narg=DEF=C:\\\\qel\\\\ulex\\\\bin\\\\tool\\\\checker\\\\checker.def\n"), std::string::npos)
        << report;
    EXPECT_TRUE(after_questions(4).empty()) << "the checker started: no failure box";

    menu.owned.clear();
    choose(5);
    EXPECT_FALSE(TestMenu(k));
    EXPECT_NE(wait_for(opened, "testmenu_sample.pdf").find((tree.drive('C') / "qel/test/testmenu_sample.pdf").string() + "\n"),
              std::string::npos);
    menu.owned.clear();
    choose(6);
    EXPECT_FALSE(TestMenu(k));
    EXPECT_NE(wait_for(opened, "https://").find("\nhttps://www.example.com/\n"), std::string::npos);
    EXPECT_EQ(k.st.test_mode, 1);
}

}  // namespace
