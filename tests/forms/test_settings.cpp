// kvgp2term.txt, the debug file, the help text and the log writers on a drive tree, and
// the window-size log of a resize.
#include <filesystem>

#include "forms/efile.h"
#include "forms/efile/bridge.h"
#include "forms/settings.h"
#include "forms/startup.h"
#include "forms/wndproc.h"
#include "forms_fixture.h"
#include "support/test_support.h"

namespace {

using namespace forms_test;

struct SettingsTest : ::testing::Test {
    qel_test::DriveTree tree;
    Recorder rec;
    std::unique_ptr<Kvgp2> kp = std::make_unique<Kvgp2>();
    Kvgp2& k = *kp;
    void SetUp() override {
        k.ops = &rec;
        k.st.base = "C:\\";
        tree.write("C/qel/kvinf/.keep", "");
    }
    std::string file(const char* rel) { return qel_test::read_file(tree.root() / rel).value_or(""); }
};

TEST_F(SettingsTest, KeysValuesAndTheDebugCount) {
    tree.write("C/qel/kvgp2term.txt",
               "debug=k\r\nmouse_xy32=4\r\ninputcursor=2   \r\n wm_size=1\r\ndebug_title=Office A\r\n"
               "etax_send_exe=Other.exe\r\nlogdebug=3\r\ncmd200=1\r\n");
    ReadTermSetting(k);
    EXPECT_TRUE(k.set.found);
    EXPECT_EQ(k.set.debug, 20000);
    EXPECT_EQ(k.set.mouse_xy32, 0);
    EXPECT_EQ(k.set.inputcursor, 2);
    EXPECT_EQ(k.set.wm_size, 0);  // an indented key matches nothing
    EXPECT_EQ(k.set.debug_title, "Office A");
    EXPECT_EQ(k.set.etax_send_exe, "Other.exe");
    EXPECT_EQ(k.set.etax_sign_dll, "Brevant.dll");
    EXPECT_EQ(k.set.logdebug, 3);
    EXPECT_EQ(k.set.debug_count, 2);
    parse_term_settings(k, "mouse_xy32=3\ndebug=-\n");
    EXPECT_EQ(k.set.mouse_xy32, 3);
    EXPECT_EQ(k.set.debug, 10000);
}

TEST_F(SettingsTest, EfileDebugKeysNeedTheirSwitchFirst) {
    parse_term_settings(k, "denshi_db_cmd201_id=1\n");
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].caption, sj("kvgp2term.txt設定エラー"));
    EXPECT_EQ(k.ef.riyoushaNo, "");
    parse_term_settings(k, "denshi_db_cmd201_debug=0\ndenshi_db_cmd201_id=1\n");
    EXPECT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(k.ef.riyoushaNo, "");
    parse_term_settings(k,
                        "denshi_db_cmd201_debug=1\ndenshi_db_cmd201_id=1\ndenshi_db_cmd201_smode=9\n"
                        "denshi_db_cmd201_dhantei=true\ndenshi_db_cmd201_dmode=2\ndenshi_db_cmd201_pwd=pw\n");
    EXPECT_EQ(k.ef.riyoushaNo, "1");
    EXPECT_EQ(k.ef.iSendMode, 9);
    EXPECT_EQ(k.ef.dairiFlag, 1);
    EXPECT_EQ(k.ef.cmd201Mode, 2);
    EXPECT_EQ(k.ef.etaxApiPassword, "pw");
    EXPECT_EQ(k.set.debug_count, 5);
}

TEST_F(SettingsTest, DebugFileStandsInForAMissingSettingsFile) {
    struct Case {
        const char* content;
        int32_t debug;
    };
    const Case cases[] = {{"8\r\n", 8}, {"k", 20000}, {"-", 10000}, {"123456789", 12345678}, {"", 0}};
    for (const Case& c : cases) {
        tree.write("C/qel/kvinf/Rvxdebug", c.content);
        k.set = Settings{};
        ReadTermSetting(k);
        EXPECT_FALSE(k.set.found);
        EXPECT_EQ(k.set.debug, c.debug) << c.content;
        EXPECT_EQ(k.set.debug_count, 0);
    }
}

TEST_F(SettingsTest, LevelLogsFollowTheirSwitches) {
    k.set.debug = 1 | 32;
    rec.titles.push_back(sj("[123]帳票@ＡＢＣＤＥＦＧＨＩＪ"));  // tag: 15 bytes, last character whole
    WriteErrorLog(k, "zero\n", 0);
    WriteErrorLog(k, "two\n", 2);
    WriteErrorLog(k, "three\n", 3);
    WriteErrorLog(k, "five\n", 5);
    std::string err = file("C/qel/kvinf/ErrorLog.txt");
    EXPECT_NE(err.find("[" + sj("ＡＢＣＤＥＦＧＨ") + "]" + sj("は ") + "zero\r\n"), std::string::npos);
    EXPECT_EQ(err.find("two"), std::string::npos);
    EXPECT_NE(file("C/qel/kvinf/TestLog.txt").find("three"), std::string::npos);
    EXPECT_EQ(file("C/qel/kvinf/kvgp2_KeyCheck.txt"), "");
    EXPECT_EQ(err.substr(0, 1), "<");
}

TEST_F(SettingsTest, CommandReceivedIsWrittenOnceInARow) {
    k.set.debug = 4;
    const std::string received = sj("【ｺﾏﾝﾄﾞを受信しました】\n");
    WriteErrorLog(k, received, 2);
    WriteErrorLog(k, received, 2);
    WriteErrorLog(k, received, 2);
    WriteErrorLog(k, "other\n", 2);
    WriteErrorLog(k, received, 2);
    std::string err = file("C/qel/kvinf/ErrorLog.txt");
    std::size_t n = 0;
    for (std::size_t p = err.find(received.substr(0, 6)); p != std::string::npos; p = err.find(received.substr(0, 6), p + 1)) ++n;
    EXPECT_EQ(n, 2u);
}

TEST_F(SettingsTest, RoutineTraceOnlyWithItsBit) {
    WriteFuncList(k, "set_ba\n");
    EXPECT_EQ(file("C/qel/kvinf/FuncList.txt"), "");
    k.set.debug = 8;
    rec.titles.push_back(sj("【A】rest"));
    WriteFuncList(k, "set_ba\n");
    EXPECT_NE(file("C/qel/kvinf/FuncList.txt").find(sj("【A】の set_ba")), std::string::npos);
}

// The title is cut after its 】 found by character: ＝ (81 81) followed by 'z' holds the
// bytes 81 7A at its trail byte, which are no 】.
TEST_F(SettingsTest, RoutineTraceCutsTheTitleAtItsCloseBracketByCharacter) {
    k.set.debug = 8;
    rec.titles.push_back(sj("＝z【B】rest"));
    WriteFuncList(k, "one\n");
    const std::string log = file("C/qel/kvinf/FuncList.txt");
    EXPECT_NE(log.find(sj("＝z【B】の one")), std::string::npos) << log;
    EXPECT_EQ(log.find(sj("＝zの one")), std::string::npos) << log;
}

TEST_F(SettingsTest, HelpText) {
    std::string help = term_setting_help();
    EXPECT_EQ(help.find(sj("■■■■■■■■kvgp2term.txtヘルプ■■■■■■■■\n")), 0u);
    std::size_t last = 0;
    for (const char* name : {"debug", "debug_title", "etax_dll_path", "eltax_sign_dll", "inputcursor", "kvt_readwrite",
                             "esc250", "previewlog", "wm_size", "cmd200", "denshi_db_cmd201_debug", "mouse_xy32"}) {
        std::size_t p = help.find(sj("□") + name + sj("□オプション"));
        ASSERT_NE(p, std::string::npos) << name;
        EXPECT_GT(p, last) << name;
        last = p;
    }
    EXPECT_LE(help.size(), 10000u);
    // The e-filing processing modes are named, each on a line of its own after the key.
    const std::size_t smode = help.find("denshi_db_cmd201_smode");
    ASSERT_NE(smode, std::string::npos);
    std::size_t at = smode;
    for (const char* mode : {"0 : 送信", "2 : 署名", "4 : スキーマチェック", "5 : プレビュー", "6 : なし",
                             "7 から 11 : 送信(国税のみ)", "12 : 送信(地方税のみ)"}) {
        const std::size_t p = help.find(sj("\n        ") + sj(mode) + "\n", at);
        EXPECT_NE(p, std::string::npos) << mode;
        if (p != std::string::npos) at = p;
    }
    EXPECT_LT(at, help.find("denshi_db_cmd201_id")) << "the modes stand under their key";
    WriteTermSettingHelp(k);
    EXPECT_EQ(file("C/qel/kvgp2term_help.txt").substr(0, 3), help.substr(0, 3));
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_NE(rec.boxes[0].text.find("kvgp2term_help.txt"), std::string::npos);
}

// The help text is made from the key table: every key the reader knows has its section (or,
// for the e-filing debug keys, its line in the section of the key that switches them on), and
// every section of the help is a key the reader takes.
TEST_F(SettingsTest, EveryKeyOfTheReaderIsInTheHelpText) {
    const std::string help = term_setting_help();
    const std::vector<std::string> names = term_setting_names();
    ASSERT_GE(names.size(), 30u);
    const std::size_t efile = help.find(sj("□denshi_db_cmd201_debug□オプション"));
    ASSERT_NE(efile, std::string::npos);
    const std::size_t after_efile = help.find(sj("□"), efile + sj("□denshi_db_cmd201_debug□オプション").size());
    std::size_t sections = 0;
    for (const std::string& key : names) {
        SCOPED_TRACE(key);
        ASSERT_EQ(key.back(), '=');
        const std::string name = key.substr(0, key.size() - 1);
        // A section shows the key in its example ("ex)key=value").
        const std::size_t section = help.find("\n    ex)" + key);
        const std::size_t line = help.find("\n    " + name + " : ");
        if (name.rfind("denshi_db_cmd201_", 0) == 0 && name != "denshi_db_cmd201_debug") {
            ASSERT_NE(line, std::string::npos);
            EXPECT_GT(line, efile);
            EXPECT_LT(line, after_efile);
            // The reader takes it once the file has switched the e-filing keys on: each
            // such key counts as a debug setting.
            auto fresh = std::make_unique<Kvgp2>();
            fresh->ops = &rec;
            parse_term_settings(*fresh, "denshi_db_cmd201_debug=1\n" + key + "1\n");
            EXPECT_EQ(fresh->set.debug_count, 1);
        } else {
            ASSERT_NE(section, std::string::npos);
            ++sections;
        }
    }
    // Every section of the help is a key of the reader.
    std::size_t shown = 0;
    for (std::size_t p = help.find(sj("□オプション")); p != std::string::npos; p = help.find(sj("□オプション"), p + 1))
        ++shown;
    EXPECT_EQ(shown, sections);
    for (const char* name : {"GGFormat", "excelsysdrv", "testmenu_ltax_id", "testmenu_ltax_name", "testmenu_ltax_pwd",
                             "testmenu_ltax_nid"})
        EXPECT_NE(help.find(sj("□") + name + sj("□オプション")), std::string::npos) << name;
    // Before the switch an e-filing key is not read: a box asks for the switch first.
    parse_term_settings(k, "denshi_db_cmd201_id=X\n");
    EXPECT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(k.ef.riyoushaNo, "");
}

// At level 1 the end of the last window of the window-state table is marked, once the
// host has titled the window; other levels never mark it.
TEST_F(SettingsTest, EndOfTheLastWindowIsMarkedAtLevelOne) {
    k.set.debug = 1 | 4;
    rec.titles.push_back("T");
    const std::string mark = sj("********** 全終了");
    auto marks = [&] {
        const std::string err = file("C/qel/kvinf/ErrorLog.txt");
        std::size_t n = 0;
        for (std::size_t p = err.find(mark); p != std::string::npos; p = err.find(mark, p + 1)) ++n;
        return n;
    };
    WriteErrorLog(k, "untitled\n", 1);
    EXPECT_EQ(marks(), 0u);
    k.st.title_set = true;
    k.wstate[3].hw = 77;
    WriteErrorLog(k, "a window left\n", 1);
    EXPECT_EQ(marks(), 0u);
    k.wstate[3] = WState{};
    WriteErrorLog(k, sj("終了しました\n"), 1);
    EXPECT_EQ(marks(), 1u);
    const std::string err = file("C/qel/kvinf/ErrorLog.txt");
    EXPECT_NE(err.find(sj("終了しました\r\n********** 全終了")), std::string::npos) << err;
    WriteErrorLog(k, "level two\n", 2);
    WriteErrorLog(k, "level zero\n", 0);
    EXPECT_EQ(marks(), 1u);
}

// The start-up dump (debug bit 1): the record's fields in order, then the w item.
TEST_F(SettingsTest, StartupDumpListsTheRecord) {
    rec.titles.push_back("T");
    k.st.wcolor[3] = 0xABC;
    k.st.up_down_invf = 5;
    k.st.bai = {3, 1, 1, 2, 1, 4};
    k.st.font1 = "Mincho";
    k.st.fepposition = {2, -4, 9};
    k.st.graphic_save_dir = "C:\\g";
    k.st.w_item = "w105";
    k.st.show_result = 1;
    StartupDump(k);
    EXPECT_EQ(file("C/qel/kvinf/ErrorLog.txt"), "");  // the switch is off
    k.set.debug = 1;
    StartupDump(k);
    const std::string err = file("C/qel/kvinf/ErrorLog.txt");
    const std::string lines[] = {
        sj("【ShowWindow(hwnd,SW_SHOW)のret(1:1がtrue)】"), sj("【tmpfileの内容】"), " wcolor[0] = [0x80ffff]", " wcolor[3] = [0xabc]",
        " wcolor[23] = [0x0]", " up_down_invf = [5]", " f_hwnd = [0]", " shoki[1] = [0]", " bai[0] = [3]", " bai[5] = [4]",
        " font1 = [Mincho]", " fepposition[1] = [-4]", " max_graphic_file = [0]", " graphic_save_dir = [C:\\g]",
        sj("【lpCmdLine】: w105"),
    };
    std::size_t at = 0;
    for (const std::string& l : lines) {
        const std::size_t p = err.find(l, at);
        ASSERT_NE(p, std::string::npos) << l << "\n" << err;
        at = p + l.size();
    }
    EXPECT_EQ(err.find(" wcolor[24]"), std::string::npos);
}

// With wm_size=1 a resize of the main window logs its sizes, where the drawing window goes
// and where each of the ten button places goes (qel\wmsize.log), one line each, in order.
TEST_F(SettingsTest, ResizeLogsTheSizesAndTheTenButtonPlaces) {
    k.st.sitahwnd = FormsTest::kMain;
    k.st.schwnd = FormsTest::kDraw;
    k.st.newhwnd = FormsTest::kFrameWin;
    k.st.win_no = 5;
    k.set.wm_size = 1;
    form_wndproc(k, FormsTest::kMain, plat::win::WM_SIZE, 0, plat::win::MAKELPARAM(700, 500));
    const std::string log = file("C/qel/wmsize.log");
    std::vector<std::string> want = {"■win_no[05]:WM_SIZE:ww(700),hh(500),hh2(454)",
                                     "            :SetWindowPos:x(0),y(23),w(700),h(454)"};
    for (int i = 0; i < 10; ++i)
        want.push_back("■win_no[05]:[WM_SIZE(ボタンの位置)]SetWindowPos:x(" + std::to_string(i * 70 + 4) +
                       "),y(480),w(0),h(0)");
    std::size_t at = 0;
    for (const std::string& line : want) {
        const std::size_t p = log.find(sj(line), at);
        ASSERT_NE(p, std::string::npos) << line << "\n" << plat::text::cp932_to_utf8(log);
        at = p + 1;
    }
    // Without the setting nothing is logged.
    k.set.wm_size = 0;
    form_wndproc(k, FormsTest::kMain, plat::win::WM_SIZE, 0, plat::win::MAKELPARAM(600, 400));
    EXPECT_EQ(file("C/qel/wmsize.log"), log);
}

// A folder name longer than its field is refused whole, never cut: the 99-byte cut of a
// 100-byte work folder names another folder (present here), and the sign result must not
// go there; the work folder keeps its start value and the error log names the refusal.
TEST_F(SettingsTest, AFolderNameLongerThanItsFieldIsRefusedWholeNotCut) {
    namespace fs = std::filesystem;
    // Each value is 100 bytes; its 99-byte cut names a folder of the tree.
    struct Case {
        std::string value;
        std::string cut_folder;
    };
    const Case cases[] = {
        {std::string(98, 'd') + "\\e", std::string(98, 'd')},
        // The cut falls inside 字 and would keep "jjj...j\".
        {std::string(97, 'j') + "\\" + sj("字"), std::string(97, 'j')},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.value.size(), 100u);
        SCOPED_TRACE(c.value);
        fs::remove_all(tree.root() / "C");
        tree.write("C/qel/kvinf/.keep", "");
        tree.write("C/qel/ulex/.keep", "");  // the work folder's parent; the work folder is made
        tree.write("C/" + c.cut_folder + "/.keep", "");
        tree.write("C/qel/kvgp2term.txt",
                   "etax_dll_path=" + std::string(99, 'p') + "\r\netax_tmp_path=" + c.value + "\r\n");
        ReadTermSetting(k);
        EXPECT_EQ(k.set.etax_dll_path, std::string(99, 'p'));  // at its field's size: whole
        EXPECT_EQ(k.set.etax_tmp_path, "qel\\ulex\\tmp\\");
        ASSERT_EQ(efile::MakeSignRet(k, "C:\\qel\\sign.ret", -1), 0);
        EXPECT_EQ(file("C/qel/sign.ret"), "ListFileNotFound\r\n");
        // The work folder used is the start value's (made now), not the cut's (present).
        EXPECT_TRUE(fs::is_directory(tree.root() / "C/qel/ulex/tmp"));
        const std::string log = file("C/qel/kvinf/ErrorLog.txt");
        EXPECT_NE(log.find("etax_tmp_path= refused"), std::string::npos) << log;
        EXPECT_NE(log.find("[" + c.value + "]"), std::string::npos) << log;
        EXPECT_EQ(log.find("etax_dll_path="), std::string::npos) << log;
    }
}

// A line longer than the reader's 199-byte piece reaches its key cut: a file name there is
// refused whole (the 177 bytes of the first piece name another file); one that fits the
// piece is taken whole.
TEST_F(SettingsTest, AFileNameOnALineLongerThanThePieceIsRefusedWhole) {
    const std::string fits = "C:\\data\\" + std::string(169, 'f');  // 22 + 177 bytes: one piece
    const std::string longer = "C:\\data\\" + std::string(292, 'f');  // 300 bytes
    parse_term_settings(k, "denshi_db_cmd201_debug=1\ndenshi_db_cmd201_file=" + fits + "\n");
    EXPECT_EQ(k.ef.sendPATH, fits);
    const std::string before = k.ef.sendPATH;
    parse_term_settings(k, "denshi_db_cmd201_debug=1\ndenshi_db_cmd201_file=" + longer + "\ndebug_title=after\n");
    EXPECT_EQ(k.ef.sendPATH, before);
    EXPECT_EQ(k.set.debug_title, "after");  // the reading goes on
    const std::string log = file("C/qel/kvinf/ErrorLog.txt");
    EXPECT_NE(log.find("denshi_db_cmd201_file= refused"), std::string::npos) << log;
    EXPECT_NE(log.find("[" + longer + "]"), std::string::npos) << log;
}

}  // namespace
