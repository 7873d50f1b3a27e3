// Per-form user files: the folders a form name chooses, the settings file (read, defaults,
// registration, range check, applied at the next form name), the kind table StInfo.txt,
// the string lists, the child-form call buttons and SpButton.txt, all as real files in a
// temporary drive tree.

#include <filesystem>
#include <functional>

#include "forms/userfiles.h"
#include "forms_fixture.h"
#include "plat/base/path/path.h"
#include "support/odd_files.h"
#include "support/test_support.h"

namespace {

using namespace forms_test;
namespace fs = std::filesystem;

std::string u8(std::string_view cp932) { return plat::text::cp932_to_utf8(cp932); }

struct UserFilesTest : FormsTest {
    qel_test::DriveTree tree;
    qel_test::TempDir rt;
    std::unique_ptr<qel_test::ScopedEnv> env;

    void SetUp() override {
        FormsTest::SetUp();
        env = std::make_unique<qel_test::ScopedEnv>("QEL_RUNTIME_DIR", (rt.path() / "rt").string());
        tree.write("C/qel/kvinf/.keep", "");
        k.st.bai = {1, 1, 1, 2, 1, 4};
        set_ba(k, 0);
    }
    // The host path of a Windows path (CP932).
    fs::path host(const std::string& win) const { return plat::path::to_host(win).value_or(fs::path()); }
    std::string read(const std::string& win) const { return qel_test::read_file(host(win)).value_or("<missing>"); }
    void write(const std::string& win, const std::string& bytes) const {
        fs::path h = host(win);
        fs::create_directories(h.parent_path());
        tree.write(fs::relative(h, tree.root()), bytes);
    }
    // The folder of the job "JOB" as FN12;JOB$FORM makes it.
    std::string job() const { return "C:\\qel\\kvinf\\" + sj("ＪＯＢ") + "\\"; }
};

// ---- folders ---------------------------------------------------------------------------------

TEST_F(UserFilesTest, ScreenSizeFolders) {
    k.ft.SaveDir = "C:\\qel\\kvinf\\";
    const struct {
        int w, h;
        const char* name;
    } cases[] = {{800, 600, "15\\"}, {768, 1024, "15L\\"}, {1024, 768, "17\\"}, {1280, 1024, "SXGA\\"},
                 {1600, 1200, "21\\"}, {1920, 1080, "15\\"}, {1024, 600, "15\\"}};
    for (const auto& c : cases) {
        std::string out;
        inch_folder(k, &out, c.w, c.h);
        EXPECT_EQ(out, c.name) << c.w << "x" << c.h;
    }
    // The first call creates the folder (-1), the next finds it (0); 0 x 0 is the screen's.
    std::string out;
    rec.screen_w = 1600;
    rec.screen_h = 1200;
    EXPECT_EQ(inch_folder(k, &out, 0, 0), 0);  // "21" was made above
    EXPECT_EQ(out, "21\\");
    fs::remove(tree.root() / "C/qel/kvinf/21");
    EXPECT_EQ(inch_folder(k, &out, 0, 0), -1);
    EXPECT_TRUE(fs::is_directory(tree.root() / "C/qel/kvinf/21"));
}

TEST_F(UserFilesTest, FormNameChoosesTheFolders) {
    form("FN12;JOB$FORM");
    EXPECT_EQ(k.ft.SizeDir, "SXGA\\");  // the recorder's screen is 1280 x 1024
    EXPECT_EQ(k.ft.WindowSaveDir, job() + "SXGA\\" + sj("ＦＯＲＭ") + "\\");
    EXPECT_EQ(settings_path(k), k.ft.WindowSaveDir + "MYDATA.txt");
    EXPECT_EQ(call_buttons_path(k), job() + sj("ﾎﾞﾀﾝ登録\\SBＦＯＲＭ.txt"));
    EXPECT_TRUE(fs::is_directory(host(job() + "SXGA\\")));
    // StInfo.txt is made with its comment lines; a comment names no kind.
    const std::string st = read(job() + "StInfo.txt");
    EXPECT_EQ(st.rfind(sj(";**** 選択文字列管理ファイル ****;") + "\r\n", 0), 0u) << u8(st);
    EXPECT_EQ(std::count(st.begin(), st.end(), '\n'), 9);
    for (const std::string& e : k.uf.StFile) EXPECT_EQ(e, "");
}

// A form name that tries to leave its folder: every byte of a name is a double-byte
// character, so separators, dots, drive colons, control bytes and broken double-byte
// characters never make a path of their own.
TEST_F(UserFilesTest, FormNameNeverLeavesTheFormFolder) {
    const fs::path kvinf = fs::weakly_canonical(tree.root() / "C/qel/kvinf");
    const std::string names[] = {
        "..\\..\\..$..\\x$..",  "C:\\Windows$D:x$sub",  "a/b\\c$/..$\\",   "..$..$..",
        "J\x01OB$F\x1f$x",       "J\x81$F\x81\\$\x81",   "J\xfd\\$\x80/$\xff", "\xa0\x7f$.$/",
    };
    for (const std::string& n : names) {
        form("FN12;" + n);
        const std::string paths[] = {settings_path(k), call_buttons_path(k), stinfo_path(k),
                                     k.ft.StringSaveDir + "x.txt", k.ft.SPButtonSaveDir + "SpButton.txt"};
        for (const std::string& p : paths) {
            auto parsed = plat::path::parse(p);
            ASSERT_EQ(parsed.kind, plat::path::Kind::drive_absolute) << u8(p);
            ASSERT_GE(parsed.components.size(), 3u) << u8(p);
            EXPECT_EQ(parsed.components[0], "qel");
            EXPECT_EQ(parsed.components[1], "kvinf");
            for (const std::string& c : parsed.components) {
                EXPECT_NE(c, "..") << u8(p);
                EXPECT_NE(c, ".") << u8(p);
                for (char ch : c) EXPECT_GE(static_cast<uint8_t>(ch), 0x20) << u8(p);
            }
            auto h = plat::path::to_host(p);
            ASSERT_TRUE(h) << u8(p);
            fs::path rel;
            EXPECT_TRUE(plat::path::lexically_under(fs::weakly_canonical(*h), kvinf, &rel)) << h->string();
        }
        // The job folder is at most one folder below kvinf; the form's settings at most two
        // below it (a name cut by a control byte before its "$" has no job folder).
        EXPECT_LE(plat::path::parse(k.ft.SaveDir).components.size(), 3u) << u8(n);
        EXPECT_LE(plat::path::parse(settings_path(k)).components.size(), 6u) << u8(n);
        EXPECT_EQ(settings_path(k).rfind(k.ft.SaveDir, 0), 0u);
    }
}

// ---- the settings file -------------------------------------------------------------------------

TEST_F(UserFilesTest, SettingsTextRoundTripAndTitleMatch) {
    FormGeometry g;
    for (std::size_t i = 0; i < 3; ++i) {
        g.wx[i] = 10 + static_cast<int>(i);
        g.wy[i] = -20 - static_cast<int>(i);
        g.width[i] = 300 + static_cast<int>(i);
        g.height[i] = 400 + static_cast<int>(i);
        g.muld[i] = 1;
        g.divd[i] = static_cast<int>(i) + 1;
        g.scx[i] = 5 * static_cast<int>(i);
        g.scy[i] = 7 * static_cast<int>(i);
    }
    const std::string text = encode_settings(g, "MYDATA.txt");
    EXPECT_EQ(text.rfind("\r\n#title =MYDATA.txt\r\nwx1    =10\r\nwy1    =-20\r\nwx2    =11\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("ht3h   =3\r\nscx1   =0\r\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 26);
    FormGeometry back;
    ASSERT_TRUE(decode_settings(text, "MYDATA.txt", &back));
    EXPECT_EQ(back.wx, g.wx);
    EXPECT_EQ(back.wy, g.wy);
    EXPECT_EQ(back.height, g.height);
    EXPECT_EQ(back.divd, g.divd);
    EXPECT_EQ(back.scy, g.scy);
    // Another title: nothing is taken.
    FormGeometry other;
    EXPECT_FALSE(decode_settings(text, "MYLOOK.txt", &other));
    EXPECT_EQ(other.wx[0], 0);
    // Keys are found anywhere after the title, the later one wins.
    FormGeometry any;
    ASSERT_TRUE(decode_settings("#title =T\nxx wx1    =5 wx1    =6\n", "T", &any));
    EXPECT_EQ(any.wx[0], 6);
    // A record of another form after the form's own: the form keeps its title and values.
    FormGeometry two;
    ASSERT_TRUE(decode_settings("#title =T\r\nwx1    =5\r\n#title =U\r\nwx1    =9\r\n", "T", &two));
    EXPECT_EQ(two.title, "T");
    EXPECT_EQ(two.wx[0], 5);
}

TEST_F(UserFilesTest, MissingSettingsGiveTheWindowAndAreSavedOnRegistration) {
    k.zm.posx = 0;
    form("FN12;JOB$FORM");
    EXPECT_EQ(k.uf.renewal, 1);
    EXPECT_FALSE(fs::exists(host(settings_path(k))));  // only a registration writes it
    EXPECT_EQ(k.uf.file[0].title, "MYDATA.txt");
    EXPECT_EQ(k.uf.file[1].title, "MYLOOK.txt");
    EXPECT_EQ(k.uf.geom[0].width[1], 600);

    // The user moves and sizes the window at step 1 (1/2) and registers the step.
    rec.window = RECT{120, 80, 820, 680};
    k.zm.posx = 30;
    k.zm.posy = 40;
    ASSERT_TRUE(RegisterGeometry(k, 1004));
    const std::string text = read(settings_path(k));
    EXPECT_NE(text.find("wx2    =120\r\nwy2    =80\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("width2 =700\r\nheight2=600\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ht2w   =1\r\nht2h   =2\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("scx2   =30\r\nscy2   =40\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("wx1    =100\r\n"), std::string::npos) << text;  // step 1 as it was
    EXPECT_EQ(k.uf.renewal, 0);
    EXPECT_FALSE(RegisterGeometry(k, 1006));

    // The next run of the form: placed at step 2's place, the child-form z-order kept.
    auto k2p = std::make_unique<Kvgp2>();
    Kvgp2& k2 = *k2p;
    Recorder rec2;
    rec2.k = &k2;
    k2.ops = &rec2;
    k2.st.sitahwnd = kMain;
    k2.st.schwnd = kDraw;
    k2.st.base = "C:\\";
    k2.st.bai = {1, 1, 1, 2, 1, 4};
    set_ba(k2, 0);
    k2.zm.scaled_w = k2.zm.scaled_h = 5000;
    k2.zm.xmax = k2.zm.ymax = 5000;
    gp_esc_h(k2, "FN12;JOB$FORM");
    EXPECT_TRUE(k2.uf.just_read);
    ASSERT_FALSE(rec2.positions.empty());
    const auto& p = rec2.positions.back();
    EXPECT_EQ(p.h, kMain);
    EXPECT_EQ(p.x, 120);
    EXPECT_EQ(p.y, 80);
    EXPECT_EQ(p.cx, 700);
    EXPECT_EQ(p.cy, 600);
    EXPECT_EQ(p.flags, plat::win::SWP_NOZORDER);
    EXPECT_EQ(k2.zm.posx, 30);
    EXPECT_EQ(k2.zm.posy, 40);
    EXPECT_EQ(k2.zm.bai_no, 1);
}

TEST_F(UserFilesTest, SavedZoomAndZeroRatiosAreApplied) {
    form("FN300;JOB$FORM$SUB");
    const std::string path = settings_path(k);
    EXPECT_EQ(k.ft.ReadData[0], sj("ＳＵＢ") + ".txt");
    // Step 2 at 1/1, step 1 saved as 0/0 (read back 1/1), step 3 at 1/4.
    std::string text = "\r\n#title =" + k.ft.ReadData[0] +
                       "\r\nht1w   =0\r\nht1h   =0\r\nht2w   =1\r\nht2h   =1\r\nht3w   =1\r\nht3h   =4\r\n"
                       "wx2    =15\r\nwy2    =25\r\nwidth2 =640\r\nheight2=480\r\n";
    write(path, text);
    rec.positions.clear();
    form("FN300;JOB$FORM$SUB");
    EXPECT_EQ(k.zm.muld, 1);
    EXPECT_EQ(k.zm.divd, 1);
    EXPECT_EQ(k.zm.bairb[0].muld, 1);
    EXPECT_EQ(k.zm.bairb[0].divd, 1);
    EXPECT_EQ(k.zm.bairb[2].divd, 4);
    // Steps 1 and 2 are both 1/1: the first one found is the current step.
    EXPECT_EQ(k.zm.bai_no, 0);
    ASSERT_FALSE(rec.positions.empty());
    // A form from another form (number above 255) is placed on top.
    EXPECT_EQ(rec.positions.back().after, plat::win::HWND_TOPMOST);
    EXPECT_EQ(rec.positions.back().flags, plat::win::SWP_SHOWWINDOW);

    // A title of another screen: defaults, marked for saving.
    write(path, "\r\n#title =OTHER.txt\r\nwx2    =15\r\n");
    form("FN300;JOB$FORM$SUB");
    EXPECT_FALSE(k.uf.just_read);
    EXPECT_EQ(k.uf.renewal, 1);
    EXPECT_EQ(k.uf.file[0].wx[1], 100);
}

TEST_F(UserFilesTest, SavedValuesAreKeptOnTheScreen) {
    form("FN12;JOB$FORM");
    rec.work = RECT{0, 0, 1280, 1024};
    FormGeometry& g = k.uf.file[0];
    g.wx = {-5000, 1279, -1279};
    g.wy = {1024, 0, -1023};
    g.width = {0, 2000, 640};
    g.height = {-3, 1500, 480};
    g.muld = {0, -1, 1};
    UserFileValueCheck(k);
    EXPECT_EQ(g.wx, (std::array<int32_t, 3>{0, 1279, -1279}));
    EXPECT_EQ(g.wy, (std::array<int32_t, 3>{0, 0, -1023}));
    EXPECT_EQ(g.width, (std::array<int32_t, 3>{50, 1280, 640}));
    EXPECT_EQ(g.height, (std::array<int32_t, 3>{50, 1024, 480}));
    EXPECT_EQ(g.muld, (std::array<int32_t, 3>{1, 1, 1}));
    // UserFileSave does nothing without a change or with flag 0.
    k.uf.renewal = 0;
    UserFileSave(k, 1);
    EXPECT_FALSE(fs::exists(host(settings_path(k))));
    k.uf.renewal = 1;
    UserFileSave(k, 0);
    EXPECT_FALSE(fs::exists(host(settings_path(k))));
}

TEST_F(UserFilesTest, GeometryStoreBits) {
    form("FN12;JOB$FORM");
    k.zm.bai_no = 1;
    k.zm.muld = 3;
    k.zm.divd = 4;
    k.zm.posx = 11;
    k.zm.posy = 12;
    rec.window = RECT{1, 2, 301, 402};
    const FormGeometry before = k.uf.file[0];
    setUsx(k, 4, 1, 2);
    EXPECT_EQ(k.uf.file[0].wx[1], 1);
    EXPECT_EQ(k.uf.geom[0].wy[1], 2);
    EXPECT_EQ(k.uf.file[0].width[1], before.width[1]);
    setUsx(k, 8, 0, 1);  // the scroll position of the current step, not of step 0
    EXPECT_EQ(k.uf.file[0].scx[1], 11);
    EXPECT_EQ(k.uf.file[0].scx[0], before.scx[0]);
    setUsx(k, 255, 0, 3);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(k.uf.file[0].width[i], 300);
        EXPECT_EQ(k.uf.file[0].scy[i], 12);
        EXPECT_EQ(k.uf.file[0].muld[i], k.zm.bairb[i].muld);
        EXPECT_EQ(k.uf.file[0].divd[i], k.zm.bairb[i].divd);
    }
    setUsx(k, 1, 2, 3);
    EXPECT_EQ(k.uf.geom[0].muld[2], 3);
    EXPECT_EQ(k.uf.geom[0].divd[2], 4);
    // The window procedure's moves and sizes follow the current step only.
    geometry_moved(k, 77, 88);
    geometry_sized(k, 500, 400);
    EXPECT_EQ(k.uf.geom[0].wx[1], 77);
    EXPECT_EQ(k.uf.geom[0].height[1], 400);
    EXPECT_EQ(k.uf.file[0].wx[1], 1);
}

// ---- kind table and string lists ---------------------------------------------------------------

TEST_F(UserFilesTest, KindTableLines) {
    std::array<std::string, KIND_TABLE> t{};
    decode_stinfo("3:\tList3.txt;comment;\r\n\r\n;only a comment;\r\n5:" + sj("漢字.txt") +
                      "\r\n-2:neg.txt\r\n7:" + std::string(30, 'n') + "\r\n12:last.txt",
                  &t);
    EXPECT_EQ(t[3], "List3.txt");  // the blank and comment lines after it leave it
    EXPECT_EQ(t[5], sj("漢字.txt"));
    EXPECT_EQ(t[7], std::string(19, 'n'));
    EXPECT_EQ(t[12], "last.txt");  // the last entry has no line end
    EXPECT_EQ(t[2], "");
    // A kind of 100 or more ends the reading.
    std::array<std::string, KIND_TABLE> t2{};
    decode_stinfo("100:x\r\n4:y\r\n", &t2);
    EXPECT_EQ(t2[4], "");
    // A lead byte at a line end is taken alone: the line still ends there.
    std::array<std::string, KIND_TABLE> t3{};
    decode_stinfo("8:ab\xED\n9:next\r\n10:c\x82\r\n", &t3);
    EXPECT_EQ(t3[8], "ab\xED");
    EXPECT_EQ(t3[9], "next");
    EXPECT_EQ(t3[10], "c\x82");
}

TEST_F(UserFilesTest, StringListOfAKind) {
    form("FN12;JOB$FORM");
    k.in.extra = 7;
    // The first request for kind 7 names its file in StInfo.txt.
    ReadStrFile(k);
    EXPECT_EQ(k.uf.StFile[7], sj("Kind7辞書.txt"));
    const std::string st = read(stinfo_path(k));
    EXPECT_NE(st.find("\r\n7:" + sj("Kind7辞書.txt") + "\t;7:" + sj("仮保存用:\t\t正式にﾌｧｲﾙ名を設定して下さい;")),
              std::string::npos);
    EXPECT_EQ(st.back(), ';');
    EXPECT_EQ(k.uf.string_count, 0);

    // Registering: sorted in, written whole; too long or known strings write nothing.
    auto reg = [&](const std::string& t) {
        k.in.held_text = t;
        WriteStringFile(k, 0);
        ReadStrFile(k);
    };
    reg("mango  ");
    reg("apple");
    reg("kiwi");
    const std::string list = string_list_path(k, 7);
    EXPECT_EQ(read(list), "apple\r\nkiwi\r\nmango");
    EXPECT_EQ(k.uf.string_count, 3);
    reg("kiwi");
    reg(std::string(41, 'z'));
    reg("");
    EXPECT_EQ(read(list), "apple\r\nkiwi\r\nmango");
    reg(std::string(40, 'b'));
    EXPECT_EQ(k.uf.strings[1], std::string(40, 'b'));

    AllStringSort(k, 1);
    ReadStrFile(k);
    EXPECT_EQ(k.uf.strings[0], "mango");
    EXPECT_EQ(k.uf.strings[3], "apple");
    DelStringFile(k, 1);  // "kiwi"
    ReadStrFile(k);
    EXPECT_EQ(k.uf.string_count, 3);
    EXPECT_EQ(k.uf.strings[1], std::string(40, 'b'));
    DelStringFile(k, 99);  // outside the list: nothing
    EXPECT_EQ(k.uf.string_count, 3);

    // 45 lines (and blank lines between them) are read as the first 40.
    std::string many;
    for (int i = 0; i < 45; ++i) many += "s" + std::to_string(100 + i) + "\r\n\r\n";
    write(list, many);
    ReadStrFile(k);
    EXPECT_EQ(k.uf.string_count, 40);
    EXPECT_EQ(k.uf.strings[39], "s139");
    reg("a-new");
    EXPECT_EQ(k.uf.string_count, 40);  // the new one sorted in, the last one gone
    EXPECT_EQ(k.uf.strings[0], "a-new");
    // Another kind outside the table reads nothing.
    k.in.extra = 150;
    ReadStrFile(k);
    EXPECT_EQ(k.uf.string_count, 0);
    EXPECT_EQ(current_kind(k), -1);
}

// ---- buttons -----------------------------------------------------------------------------------

TEST_F(UserFilesTest, CallButtonsFile) {
    form("FN12;JOB$FORM");
    k.st.win_no = 5;
    k.uf.SetButton[0] = {"Sales", 1, 3, 0};
    k.uf.SetButton[4] = {std::string(30, 'q'), 0, 9, 77};
    WriteButtonSet(k);
    const std::string bytes = read(call_buttons_path(k));
    ASSERT_EQ(bytes.size(), 160u);
    EXPECT_EQ(bytes.substr(0, 6), std::string("Sales\0", 6));
    rec.button_texts.clear();
    k.uf.SetButton = {};
    form("FN12;JOB$FORM");  // a parent form reads its buttons
    EXPECT_EQ(k.uf.SetButton[0].text, "Sales");
    EXPECT_EQ(k.uf.SetButton[0].code, 5 + 0x5B00);
    EXPECT_EQ(k.uf.SetButton[0].lParam, 3);
    EXPECT_EQ(k.uf.SetButton[4].text, std::string(19, 'q'));
    EXPECT_EQ(k.uf.SetButton[4].code, 77);
    EXPECT_EQ(rec.button_texts[2000], "Sales");
    // A file that does not hold exactly the five records gives none.
    write(call_buttons_path(k), bytes.substr(0, 100));
    form("FN12;JOB$FORM");
    EXPECT_EQ(k.uf.SetButton[0].text, "");
}

TEST_F(UserFilesTest, SpecialButtonsAreWholeLines) {
    form("FN12;JOB$FORM");
    write(job() + "SpButton.txt", "First\r\n\r\n" + std::string(25, 'w') + "\r\n" + sj("全角ボタンの名前です") + "\nlast");
    form("FN12;JOB$FORM");
    EXPECT_EQ(k.uf.SpButton[0], "First");
    EXPECT_EQ(k.uf.SpButton[1], std::string(19, 'w'));  // one entry, cut to its 19 bytes
    EXPECT_EQ(k.uf.SpButton[2], sj("全角ボタンの名前で"));  // 20 bytes: cut before the last character
    EXPECT_EQ(k.uf.SpButton[3], "last");
    EXPECT_EQ(k.uf.SpButton[4], "");
}

// ---- saves that fail --------------------------------------------------------------------------

// Each registration over a file that is there but cannot be read (a FIFO, or longer than
// the 64 MiB the window reads): the box says the file was left as it was, and it is.
TEST_F(UserFilesTest, SavesOverAnUnreadableFileLeaveItAlone) {
    form("FN12;JOB$FORM");
    k.in.extra = 7;
    ReadStrFile(k);  // names kind 7's file in StInfo.txt
    ASSERT_FALSE(k.uf.StFile[7].empty());
    write(string_list_path(k, 7), "apple");
    ReadStrFile(k);
    struct Case {
        const char* what;  // the box names it
        std::string path;  // the file that stays as it was
        std::function<void()> save;
    };
    int round = 0;  // each round registers a new string and a new place
    const Case cases[] = {
        {"登録文字列", string_list_path(k, 7),
         [&] {
             k.in.held_text = "mango" + std::to_string(round);
             WriteStringFile(k, 0);
         }},
        {"子Window呼出ボタン", call_buttons_path(k),
         [&] {
             k.uf.SetButton[1] = {"Stock", 1, 2, 0};
             WriteButtonSet(k);
         }},
        {"帳票の設定", settings_path(k),
         [&] {
             rec.window = RECT{10 + round, 10, 410, 310};
             RegisterGeometry(k, 1004);
         }},
        {"文字列ファイルの登録", stinfo_path(k),
         [&] {
             k.in.extra = 9;  // a kind without a file: StInfo.txt would be extended
             ReadStrFile(k);
             k.in.extra = 7;
         }},
    };
    for (qel_test::Odd o : {qel_test::Odd::fifo, qel_test::Odd::oversized}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + qel_test::odd_name(o));
            qel_test::remove_odd(host(c.path));
            std::filesystem::create_directories(host(c.path).parent_path());
            ASSERT_TRUE(qel_test::lay_odd(host(c.path), o, (64ull << 20) + 1));
            const std::string before = qel_test::stand_of(host(c.path));
            rec.boxes.clear();
            c.save();
            ASSERT_EQ(rec.boxes.size(), 1u);
            EXPECT_EQ(rec.boxes[0].caption, sj("保存エラー"));
            EXPECT_EQ(rec.boxes[0].text.rfind(sj(c.what) + sj("を保存できませんでした。\nファイルを読み込みできないため、書き換えずにそのまま残しました。"), 0),
                      0u)
                << rec.boxes[0].text;
            EXPECT_NE(rec.boxes[0].text.find(c.path), std::string::npos);
            EXPECT_EQ(qel_test::stand_of(host(c.path)), before);
        }
        ++round;
    }
}

// Each registration the user makes on a full disk: the box tells that it was not saved, and
// the file saved before is kept whole.
TEST_F(UserFilesTest, FailedSavesAreToldAndKeepTheOldFile) {
    form("FN12;JOB$FORM");
    k.in.extra = 7;
    ReadStrFile(k);  // names kind 7's file in StInfo.txt
    ASSERT_FALSE(k.uf.StFile[7].empty());
    write(string_list_path(k, 7), "apple\r\nkiwi");
    ReadStrFile(k);
    ASSERT_EQ(k.uf.string_count, 2);
    rec.window = RECT{120, 80, 820, 680};
    ASSERT_TRUE(RegisterGeometry(k, 1004));  // a settings file saved before
    WriteButtonSet(k);
    struct Case {
        const char* what;     // the box names it
        std::string path;     // the file that stays as it was
        std::function<void()> save;
    };
    const Case cases[] = {
        {"登録文字列", string_list_path(k, 7),
         [&] {
             k.in.held_text = "mango";
             WriteStringFile(k, 0);
         }},
        {"子Window呼出ボタン", call_buttons_path(k),
         [&] {
             k.uf.SetButton[1] = {"Stock", 1, 2, 0};
             WriteButtonSet(k);
         }},
        {"帳票の設定", settings_path(k),
         [&] {
             rec.window = RECT{10, 10, 410, 310};
             ASSERT_TRUE(RegisterGeometry(k, 1004));
         }},
        {"文字列ファイルの登録", stinfo_path(k),
         [&] {
             k.in.extra = 9;  // a kind without a file: StInfo.txt is extended
             ReadStrFile(k);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = read(c.path);
        ASSERT_NE(before, "<missing>");
        rec.boxes.clear();
        {
            qel_test::FileSizeLimit full(8);
            c.save();
        }
        ASSERT_EQ(rec.boxes.size(), 1u);
        EXPECT_EQ(rec.boxes[0].caption, sj("保存エラー"));
        EXPECT_EQ(rec.boxes[0].text.rfind(sj(c.what) + sj("を保存できませんでした。"), 0), 0u) << rec.boxes[0].text;
        EXPECT_NE(rec.boxes[0].text.find(c.path), std::string::npos);
        EXPECT_EQ(read(c.path), before);
        // No temporary file is left beside it.
        std::size_t files = 0;
        for (const auto& e : fs::directory_iterator(host(c.path).parent_path()))
            if (e.path().filename().string().find(host(c.path).filename().string()) != std::string::npos) ++files;
        EXPECT_EQ(files, 1u);
    }
    // With room again the same registrations are saved without a box.
    rec.boxes.clear();
    k.in.extra = 7;
    ReadStrFile(k);
    k.in.held_text = "mango";
    WriteStringFile(k, 0);
    EXPECT_EQ(read(string_list_path(k, 7)), "apple\r\nkiwi\r\nmango");
    EXPECT_TRUE(rec.boxes.empty());
}

}  // namespace
