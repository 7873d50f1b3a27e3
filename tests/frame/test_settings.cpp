// The frame's settings file: reader rules, writer bytes, program checks, the host
// chooser and host-name setter stand-ins, kvqelhost.txt and the frame's host dialog.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/ui_log.h"
#include "frame/kvt.h"
#include "plat/base/text/text.h"
#include "support/test_support.h"

using namespace kvt;

namespace fs = std::filesystem;
using plat::text::sj;

namespace {

// Each test gets its own drive tree with a C qel folder, a call-record file, and a frame whose
// system drive and own path make the reader use C:\qel\kvterm.txt. Edition 110 is the frame's own
// version, which child program versions are compared against.
struct SettingsTest : ::testing::Test {
    qel_test::DriveTree tree;
    qel_test::TempDir logdir;
    // Sends the record of which helper programs ran to the temporary folder, where standin_calls
    // reads it.
    qel_test::ScopedEnv standin_log{"QEL_STANDIN_LOG", (logdir.path() / "standin.log").string()};
    Kvt k;
    SettingsTest() {
        fs::create_directories(qel());
        k.opt.SysDrv = "C:";
        k.opt.own_path = "C:\\qel\\kvt.exe";
        k.opt.edition = 110;
    }
    fs::path qel() const { return tree.drive('C') / "qel"; }
    void put(const std::string& name, const std::string& bytes) const {
        // Binary mode writes the test's bytes unchanged, whether its lines end in "\r\n" or a bare
        // "\n".
        std::ofstream(qel() / name, std::ios::binary) << bytes;
    }
    std::string file(const std::string& name) const {
        // "<missing>" keeps a file that was never written apart from an empty one in failure
        // output.
        return qel_test::read_file(qel() / name).value_or("<missing>");
    }
    void install(const char* program) const {
        // overwrite_existing lets a test install the same program more than once.
        fs::copy_file(fs::path(QEL_BIN_DIR) / program, qel() / program, fs::copy_options::overwrite_existing);
    }
    std::string standin_calls() const {
        return qel_test::read_file(logdir.path() / "standin.log").value_or("");
    }
    // A settings file's text and what a frame makes of it; with a caption, whether the
    // reader warned in a box of that caption (UTF-8).
    struct ReadCase {
        std::string name;
        std::string text;
        std::function<void(const Kvt&)> check;
        // An empty caption skips the warning count; the case then runs only its check.
        std::string caption = {};
        bool warned = false;
    };
    // Each case's text read as kvterm.txt into a fresh frame of the same options, checked.
    void expect_reads(const std::vector<ReadCase>& cases) {
        // Each case is read into a new Kvt that carries only k's options, so values left by an
        // earlier case cannot reach the next one. The UiCapture is made before the read so that
        // boxes are counted per case.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Kvt fresh;
            fresh.opt = k.opt;
            qel_test::UiCapture ui;
            put("kvterm.txt", c.text);
            ASSERT_EQ(read_term_settings(fresh), 0);
            if (!c.caption.empty()) {
                EXPECT_EQ(count_caption(ui, c.caption), c.warned ? 1 : 0);
            }
            c.check(fresh);
        }
    }
    // Boxes (and dialogs) of the UI log whose caption is the given UTF-8 text.
    static int count_caption(const qel_test::UiCapture& ui, const std::string& caption) {
        // The bars around the caption keep a caption that is only part of a longer one from being
        // counted.
        int n = 0;
        for (const auto& l : ui.lines())
            if (l.find("|" + caption + "|") != std::string::npos) ++n;
        return n;
    }
};

// ---- reading --------------------------------------------------------------------------------

TEST_F(SettingsTest, ReaderRules) {
    expect_reads({
        {"blank inside a number is dropped", "$pwait = 10 000\n",
         [](const Kvt& k) { EXPECT_EQ(k.set.pwait, 10000); }},
        {"quotes keep blanks", "$font1 = \"IPA Mincho P\"\n",
         [](const Kvt& k) { EXPECT_EQ(k.set.font1, "IPA Mincho P"); }},
        {"key without dollar", "printer_sel=1\n", [](const Kvt& k) { EXPECT_EQ(k.set.printer_sel, 1); }},
        {"keys ignore case", "$up_down_F = 5\n$Size=24\n",
         [](const Kvt& k) {
             // Key names match in any case: "up_down_F" sets UP_DOWN_f and "Size" sets size.
             EXPECT_EQ(k.set.UP_DOWN_f, 5);
             EXPECT_EQ(k.set.size, 24);
         }},
        {"host split at ango", "$host = tango1\n$host = beta\tANGOx:y\n",
         [](const Kvt& k) {
             // A host value is split where "ango" begins, in either case: "tango1" gives the name
             // "t" and the rest "ango1", and "beta\tANGOx:y" gives "beta" with the tab dropped.
             EXPECT_EQ(k.set.host_name[0], "t");
             EXPECT_EQ(k.set.host_ango[0], "ango1");
             EXPECT_EQ(k.set.host_name[1], "beta");
             EXPECT_EQ(k.set.host_ango[1], "ANGOx:y");
             EXPECT_EQ(host_count(k), 2);
         }},
        {"factory host ends the list", "$host = velmorac\n$host = other\n",
         [](const Kvt& k) {
             // A first host named velmorac ends the list, so the host after it is not stored and
             // entry 1 stays empty.
             EXPECT_EQ(k.set.host_name[0], "velmorac");
             EXPECT_EQ(k.set.host_name[1], "");
         }},
        {"host item of 50 characters is not taken",
         "$host = " + std::string(45, 'h') + "\n$host = ok\n",
         [](const Kvt& k) {
             // Counting "host=" with the value and blanks dropped, 45 h's make a 50-character
             // item, which is skipped; the next line's host still becomes entry 0. The next case's
             // 44 h's make 49 characters and are kept.
             EXPECT_EQ(k.set.host_name[0], "ok");
             EXPECT_EQ(host_count(k), 1);
         }},
        {"host item of 49 characters is taken", "$host = " + std::string(44, 'h') + "\n",
         [](const Kvt& k) { EXPECT_EQ(k.set.host_name[0], std::string(44, 'h')); }},
        {"login texts", "$login_msg=4:four\n$login_msg=1one\n$login_msg= 2: pass word\n",
         [](const Kvt& k) {
             // "4:four" names a slot past the last one and "1one" lacks its colon, so both are
             // dropped and slots 0 and 1 stay empty. " 2: pass word" fills slot 2 with its blank
             // removed.
             EXPECT_EQ(k.set.login_msg[2], "password");
             EXPECT_EQ(k.set.login_msg[1], "");
             EXPECT_EQ(k.set.login_msg[0], "");
         }},
        {"ignored login item is scanned inside", "$login_msg=5;size=20\n",
         [](const Kvt& k) { EXPECT_EQ(k.set.size, 20); }},
        {"login text is bounded", "$login_msg=3:" + std::string(300, 'p') + "\n",
         [](const Kvt& k) { EXPECT_EQ(k.set.login_msg[3], std::string(LOGIN_MSG_LEN, 'p')); }},
        {"colour indexes", "$WColor = 36,5\n$WColor = 0,123\n$WColor=35,77\n",
         [](const Kvt& k) {
             // A later line for the same index replaces the earlier one, so index 0 ends as 123.
             // Index 35 is the last of the 36 entries the writer writes, and "36,5" lies outside
             // them.
             EXPECT_EQ(k.set.WColor[0], 123u);
             EXPECT_EQ(k.set.WColor[35], 77u);
         }},
        {"ninth custom colour ignored",
         "$UColor=1\n$UColor=2\n$UColor=3\n$UColor=4\n$UColor=5\n$UColor=6\n$UColor=7\n$UColor=8\n$UColor=9\n",
         [](const Kvt& k) {
             // Custom colours fill slots 0..7 in the order of their lines, so only eight lines are
             // taken.
             for (int i = 0; i < 8; ++i) EXPECT_EQ(k.set.UColor[i], static_cast<uint32_t>(i + 1));
             EXPECT_EQ(k.set.UColor[8], 0u);
         }},
        {"zoom ratios stop at a zero", "$bairitu = 2/3:0/1:5/4:\n",
         [](const Kvt& k) {
             // Reading stops at the first ratio containing a zero. 2/3 is kept with its quotient,
             // 0/1 ends the list, and the zoom text is rebuilt from what was kept: "2/3:0/0:0/0:",
             // whose middle ratio is "0/0".
             EXPECT_EQ(k.set.bairitu[0].num, 2);
             EXPECT_EQ(k.set.bairitu[0].den, 3);
             EXPECT_DOUBLE_EQ(k.set.bairitu[0].quot, 2.0 / 3.0);
             EXPECT_EQ(k.set.bairitu[1].num, 0);
             EXPECT_EQ(k.set.bairitu[2].den, 0);
             EXPECT_EQ(k.set.zoom_text, "2/3:0/0:0/0:");
             EXPECT_EQ(k.set.zoom_mid, "0/0");
         }},
        {"three zoom ratios", "$bairitu = 1/1:7/8:1/2:\n",
         [](const Kvt& k) {
             // With three valid ratios the text comes back as written, and the middle one, 7/8,
             // becomes zoom_mid.
             EXPECT_EQ(k.set.zoom_text, "1/1:7/8:1/2:");
             EXPECT_EQ(k.set.zoom_mid, "7/8");
         }},
        {"normalised values", "$perr=7\n$auto_size=2\n$ftpswait=-5\n$pwait=600001\n$ftpscommand=5\n",
         [](const Kvt& k) {
             // Out-of-range values are brought back into range: perr 7 becomes 1, auto_size 2
             // becomes 0, a negative ftpswait becomes 0, pwait is capped at 60000, and ftpscommand
             // 5 becomes 1. After this read through_command_log is also set.
             EXPECT_EQ(k.set.perr, 1);
             EXPECT_EQ(k.set.auto_size, 0);
             EXPECT_EQ(k.set.ftpswait, 0);
             EXPECT_EQ(k.set.pwait, 60000);
             EXPECT_EQ(k.set.ftpscommand, 1);
             EXPECT_TRUE(k.set.through_command_log);
         }},
        {"winsock version two parts", "$winsockver = 2.2\n",
         [](const Kvt& k) {
             // "2.2" gives major 2 and minor 2; a one-part version such as "1" leaves minor at 0.
             EXPECT_EQ(k.set.winsock_major, 2);
             EXPECT_EQ(k.set.winsock_minor, 2);
         }},
        {"winsock version one part", "$winsockver = 1\n",
         [](const Kvt& k) {
             EXPECT_EQ(k.set.winsock_major, 1);
             EXPECT_EQ(k.set.winsock_minor, 0);
         }},
        {"input method position and pmagi", "$FEP_POS = 1;-10;5\n$pmagi = 1.25\n",
         [](const Kvt& k) {
             // FEP_POS takes three parts split at semicolons, for fep_kind, fep_v and fep_h in
             // that order, and a minus sign is kept.
             EXPECT_EQ(k.set.fep_kind, 1);
             EXPECT_EQ(k.set.fep_v, -10);
             EXPECT_EQ(k.set.fep_h, 5);
             EXPECT_DOUBLE_EQ(k.set.pmagi, 1.25);
         }},
        {"bang suffix goes to the form program", "$winjob2 = kvgp2.exe!x\n",
         [](const Kvt& k) { EXPECT_EQ(k.set.winjob2, "kvgp2.exe x"); }},
        {"debug key", "$debug = 1\n", [](const Kvt& k) { EXPECT_EQ(k.opt.debug, 1); }},
        {"auto_exit below the limit", "$auto_exit = 999\n",
         [](const Kvt& k) {
             // A value below 1000 goes to both the countdown and its saved copy; 1000 is refused
             // and both become 1.
             EXPECT_EQ(k.set.f_autoexit, 999);
             EXPECT_EQ(k.set.f_autoexit_save, 999);
         }},
        {"auto_exit at the limit is refused", "$auto_exit = 1000\n",
         [](const Kvt& k) {
             EXPECT_EQ(k.set.f_autoexit, 1);
             EXPECT_EQ(k.set.f_autoexit_save, 1);
         }},
        {"CR LF lines", "$step = 30\r\n$m_kind = 2\r\n",
         [](const Kvt& k) {
             // The "\r" before each line end does not become part of the value.
             EXPECT_EQ(k.set.step, 30);
             EXPECT_EQ(k.set.m_kind, 2);
         }},
    });
}

TEST_F(SettingsTest, WarningsOfTheReader) {
    // Each key that warns has its own caption, in the UTF-8 form the UI log records.
    const std::string auto_exit = "$auto_exit設定値の警告(in kvterm.txt)";
    const std::string ftpssize = "$ftpssize設定値の警告(in kvterm.txt)";
    const std::string ftpscnt = "$ftpscnt設定値の警告(in kvterm.txt)";
    // warns also uses the file text as the case's name, so a failing case shows which line it
    // read.
    auto warns = [](std::string text, std::string caption, bool warned, std::function<void(const Kvt&)> check) {
        return ReadCase{text, text, std::move(check), std::move(caption), warned};
    };
    // The cases pin each range's edge. auto_exit warns from 1000 up and falls back to 1. ftpssize
    // accepts 102400 but warns for 102401 or 0 and falls back to 1024. ftpscnt accepts 10000 but
    // warns for 10001 and falls back to 0.
    expect_reads({
        warns("$auto_exit=1000\n", auto_exit, true, [](const Kvt& k) { EXPECT_EQ(k.set.f_autoexit, 1); }),
        warns("$auto_exit=32767\n", auto_exit, true, [](const Kvt& k) { EXPECT_EQ(k.set.f_autoexit, 1); }),
        warns("$auto_exit=999\n", auto_exit, false, [](const Kvt& k) { EXPECT_EQ(k.set.f_autoexit, 999); }),
        warns("$ftpssize=102400\n", ftpssize, false, [](const Kvt& k) { EXPECT_EQ(k.set.ftpssize, 102400); }),
        warns("$ftpssize=102401\n", ftpssize, true, [](const Kvt& k) { EXPECT_EQ(k.set.ftpssize, 1024); }),
        warns("$ftpssize=0\n", ftpssize, true, [](const Kvt& k) { EXPECT_EQ(k.set.ftpssize, 1024); }),
        warns("$ftpscnt=10000\n", ftpscnt, false, [](const Kvt& k) { EXPECT_EQ(k.set.ftpscnt, 10000); }),
        warns("$ftpscnt=10001\n", ftpscnt, true, [](const Kvt& k) { EXPECT_EQ(k.set.ftpscnt, 0); }),
    });
}

TEST_F(SettingsTest, MissingFileIsReported) {
    qel_test::UiCapture ui;
    // Without kvterm.txt the read returns -1, yet it still sets the path and shows exactly one box
    // that names the file.
    EXPECT_EQ(read_term_settings(k), -1);
    EXPECT_EQ(k.set.path, "C:\\qel\\kvterm.txt");
    auto lines = ui.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "box|端末プログラム|設定ﾌｧｲﾙを読み込みできません\\n   C:\\qel\\kvterm.txt|0x1010|IDOK");
}

TEST_F(SettingsTest, HostTablesClearedAtEveryReadOtherValuesKept) {
    qel_test::UiCapture ui;
    // The second read starts the host table from empty, so only "c" is left. size is set back to
    // 16 on every read, while step, which the second file does not name, keeps the 10 from the
    // first.
    put("kvterm.txt", "$host=a\n$host=b\n$size=24\n$step=10\n");
    ASSERT_EQ(read_term_settings(k), 0);
    EXPECT_EQ(host_count(k), 2);
    put("kvterm.txt", "$host=c\n");
    ASSERT_EQ(read_term_settings(k), 0);
    EXPECT_EQ(host_count(k), 1);
    EXPECT_EQ(k.set.host_name[0], "c");
    EXPECT_EQ(k.set.size, 16);  // set again at every read
    EXPECT_EQ(k.set.step, 10);  // a missing key leaves its value
}

TEST_F(SettingsTest, AtMostFortyHostsPerRead) {
    qel_test::UiCapture ui;
    std::string text;
    // The file has 45 host lines, but only HOST_READ_MAX are stored; entry 39 holding "h39" shows
    // the first forty are kept in file order.
    for (int i = 0; i < 45; ++i) text += "$host=h" + std::to_string(i) + "\n";
    put("kvterm.txt", text);
    ASSERT_EQ(read_term_settings(k), 0);
    EXPECT_EQ(host_count(k), HOST_READ_MAX);
    EXPECT_EQ(k.set.host_name[39], "h39");
}

TEST_F(SettingsTest, SettingsPathFromProgramName) {
    // A name "kvt" followed by five digits maps to "kv" with the same digits and ".txt"; three
    // digits or none fall back to kvterm.txt.
    struct Case {
        const char* own;
        const char* want;
    } cases[] = {{"C:\\qel\\kvt10001.exe", "C:\\qel\\kv10001.txt"},
                 {"C:\\qel\\kvt99999.exe", "C:\\qel\\kv99999.txt"},
                 {"C:\\qel\\kvt123.exe", "C:\\qel\\kvterm.txt"},
                 {"C:\\qel\\kvt.exe", "C:\\qel\\kvterm.txt"}};
    for (const auto& c : cases) {
        qel_test::UiCapture ui;
        Kvt fresh;
        fresh.opt = k.opt;
        fresh.opt.own_path = c.own;
        // None of these files exists, so the result is not checked: only the path the read settles
        // on matters.
        read_term_settings(fresh);
        EXPECT_EQ(fresh.set.path, c.want) << c.own;
    }
    // -f= is used as given, and the first read fixes the path.
    qel_test::UiCapture ui;
    Kvt fresh;
    fresh.opt = k.opt;
    fresh.opt.settings_file = "C:\\other\\mine.txt";
    tree.write("C/other/mine.txt", "$host=fromf\n");
    ASSERT_EQ(read_term_settings(fresh), 0);
    EXPECT_EQ(fresh.set.host_name[0], "fromf");
    // Clearing settings_file after the first read does not move the path, so the second read keeps
    // using C:\other\mine.txt.
    fresh.opt.settings_file.clear();
    ASSERT_EQ(read_term_settings(fresh), 0);
    EXPECT_EQ(fresh.set.path, "C:\\other\\mine.txt");
}

TEST_F(SettingsTest, ReadStopsAfter4092StoredBytes) {
    qel_test::UiCapture ui;
    // Blanks are not stored: they do not count towards the limit.
    std::string text = std::string(5000, ' ') + "\n" + std::string(4080, 'x') + "\n$step=5\n$m_kind=7\n";
    // Traced: the blank line leaves only its line end, at byte 0. The x's fill bytes 1..4080 and
    // their line end is 4081, so "$step=5" lies at 4082..4088 with its line end at 4089.
    // "$m_kind=7" starts at 4090, runs past 4092 and is never read, so m_kind keeps 0.
    put("kvterm.txt", text);
    ASSERT_EQ(read_term_settings(k), 0);
    EXPECT_EQ(k.set.step, 5);     // bytes 4082..4088
    EXPECT_EQ(k.set.m_kind, 0);   // beyond 4092 stored bytes
}

TEST_F(SettingsTest, VersionCheckOfTheChildPrograms) {
    qel_test::UiCapture ui;
    put("kvterm.txt", "$host=a\n");
    ASSERT_EQ(read_term_settings(k), 0);
    // kvtw is missing: its version (-1) differs from the frame's and is reported; kvgp2 is
    // missing too, which is not reported, and form windows stay off.
    EXPECT_EQ(count_caption(ui, "kvtw.exe"), 1);
    // The missing kvgp2 is not reported, because its start value finds nothing.
    EXPECT_EQ(k.set.gpx_flag, 0);
    EXPECT_EQ(k.set.job1_version, -1);
    // A form program whose version equals the frame's turns form windows on.
    install("kvhost");
    // The kvhost program is renamed kvgp2, so the file that winjob2 finds carries kvhost's
    // embedded version.
    fs::rename(qel() / "kvhost", qel() / "kvgp2");
    // Edition 100 equals the renamed program's version, so job2_version reads 100 and gpx_flag
    // turns on; with the fixture's 110 the two would differ.
    k.opt.edition = 100;
    put("kvterm.txt", "$host=a\n$winjob2=kvgp2.exe\n");
    ASSERT_EQ(read_term_settings(k), 0);
    // The written name kvgp2.exe resolves to the file kvgp2 in the SysDrv suite folder.
    EXPECT_EQ(k.set.winjob2, "C:\\qel\\kvgp2.exe");
    EXPECT_EQ(k.set.gpx_flag, 1);
    EXPECT_EQ(k.set.job2_version, 100);
}

// ---- writing --------------------------------------------------------------------------------

std::string expected_default_file() {
    // The 36 WColor values a new frame writes, as decimal text in the order of indexes 0..35.
    const char* colours[] = {"8421520", "4608030", "16777215", "0",        "0",        "8388608",
                             "16711680", "255",    "16711935", "65280",    "8421376",  "32896",
                             "14155775", "0",      "16711680", "255",      "16711935", "65280",
                             "128",      "32896",  "16777215", "12632256", "8388608",  "8421376",
                             "16777088", "65535",  "0",        "0",        "0",        "0",
                             "14935007", "13041606", "16777158", "16762623", "11261695", "0"};
    // Every line ends in CR LF, and a host without an ango text still gets its tab. The blanks
    // around "=" differ from key to key, so each line is spelled out exactly.
    std::string s = "$host   =  hostA\t\r\n$host   =  hostB\tango7\r\n";
    for (int i = 0; i < 36; ++i) s += "$WColor  = " + std::to_string(i) + "," + colours[i] + "\r\n";
    for (int i = 0; i < 8; ++i) s += "$UColor  =  0\r\n";
    s += "$UP_DOWN_F =  0\r\n$step    =  0\r\n$size    =  16\r\n";
    // winjob is written without its drive: the frame's "C:\qel\kvtw.exe" becomes "\qel\kvtw.exe".
    s += "$winjob  =  \\qel\\kvtw.exe\r\n$winjob2 =  kvgp2.exe\r\n$winjob3 =  kvhost.exe\r\n$winjob4 =  wrvx.exe\r\n";
    s += "$font1   =  " + sj("標準明朝") + "\r\n$font2   =  " + sj("標準ゴシック") + "\r\n";
    s += "$FEPOMIT =  0\r\n$FEP_POS =  2;0;0\r\n$auto_exit = 1\r\n";
    s += "$auto_start=  " + sj("財務メニュー") + "\r\n";
    // Each login slot is written with ": " even when it is empty; slot 1 holds the secret1 set by
    // the test.
    s += "$login_msg= 0: \r\n$login_msg= 1: secret1\r\n$login_msg= 2: \r\n$login_msg= 3: \r\n";
    s += "$pmagi\t  = 0.000000\r\n$plog\t  = 0\r\n$pwait\t  = 10000\r\n$pdat\t  = 0\r\n$linewidth\t  = 0\r\n";
    s += "$pmap  = 1\r\n$perr  = 0\r\n$m_kind  = 0\r\n$auto_size  = 0\r\n$printer_sel  = 0\r\n";
    // In a mode 0 write the zoom line ends in ":" followed by CR LF, and the new-frame ratios are
    // 3/4:3/5:1/2.
    s += "$debug_title = \r\n$bairitu =  3/4:3/5:1/2:\r\n";
    return s;
}

TEST_F(SettingsTest, WriterBytesOfTheDefaults) {
    qel_test::UiCapture ui;
    k.set.host_name[0] = "hostA";
    k.set.host_name[1] = "hostB";
    k.set.host_ango[1] = "ango7";
    k.set.host_name[3] = "after the end";  // not written: the list ends at entry 2
    k.set.login_msg[1] = "secret1";
    k.set.winjob = "C:\\qel\\kvtw.exe";
    k.set.size = 17;  // not a size of the menu: written as 16
    write_term_settings(k, 0, 0);
    EXPECT_EQ(file("kvterm.txt"), expected_default_file());
    // The write also changes the frame itself: size 17 is stored back as 16.
    EXPECT_EQ(k.set.size, 16);
    // A mode 0 write shows no box.
    EXPECT_TRUE(ui.lines().empty());
}

TEST_F(SettingsTest, WriterModeOneWritesZoomTextAndConfirms) {
    qel_test::UiCapture ui;
    // Mode 1 writes zoom_text as the last line, with no line end, and then confirms with one box
    // whose caption is the path below the drive.
    k.set.zoom_text = "1/1:7/8:1/2:";
    write_term_settings(k, 0, 1);
    std::string f = file("kvterm.txt");
    const std::string tail = "$bairitu = 1/1:7/8:1/2:";
    ASSERT_GE(f.size(), tail.size());
    EXPECT_EQ(f.substr(f.size() - tail.size()), tail);  // no line end after the zoom text
    auto lines = ui.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "box|qel\\kvterm.txt|kvterm.txtへ保存されました。\\n設定を反映させる場合は、端末プログラムを再起動して下さい。|0x0|IDOK");
}

TEST_F(SettingsTest, WriterKeepsTheFileOwnerOnly) {
    qel_test::UiCapture ui;
    put("kvterm.txt", "$host=a\n");
    // The file starts as 0644. After a write it is 0600, both when the file already existed and
    // when the write created it, so the login texts it holds are readable only by the owner.
    fs::permissions(qel() / "kvterm.txt", fs::perms(0644));
    k.set.login_msg[0] = "pw";
    write_term_settings(k, 0, 0);
    struct stat st{};
    ASSERT_EQ(::stat((qel() / "kvterm.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    fs::remove(qel() / "kvterm.txt");
    write_term_settings(k, 0, 0);
    ASSERT_EQ(::stat((qel() / "kvterm.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsTest, WriterReportsAMissingFolder) {
    qel_test::UiCapture ui;
    // A settings_file whose folder does not exist gives one box naming the path and nothing else.
    k.opt.settings_file = "C:\\nofolder\\kvterm.txt";
    write_term_settings(k, 0, 0);
    auto lines = ui.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "box| | File Create Error C:\\nofolder\\kvterm.txt|0x1010|IDOK");
}

// Two frames read one settings file; each user changes other keys and saves. A save
// changes in the file only what its frame's user changed since the frame read (or last
// wrote) it, so neither save reverts the other's: single keys, single lines of the colour
// table, the host list. A key both changed holds the last save's value. A frame's save
// after its file was removed writes all its values.
TEST_F(SettingsTest, ASaveChangesOnlyTheKeysThisFrameChanged) {
    qel_test::UiCapture ui;
    put("kvterm.txt",
        "$host   =  hostA\r\n$size = 16\r\n$step = 0\r\n$printer_sel = 0\r\n$WColor = 3,300\r\n$WColor = 5,500\r\n"
        "$login_msg= 0: pw\r\n$font1 = mincho\r\n");
    Kvt a, b;
    a.opt = k.opt;
    b.opt = k.opt;
    // Both frames read the same bytes; what each one later changes is measured against what it
    // read here.
    ASSERT_EQ(read_term_settings(a), 0);
    ASSERT_EQ(read_term_settings(b), 0);
    a.set.size = 24;
    a.set.WColor[3] = 333;
    a.set.host_name[1] = "hostB";
    a.set.font1 = "gothic";
    // a's save changes only size, WColor[3], the host list and font1 in the file.
    write_term_settings(a, 0, 0);
    b.set.printer_sel = 1;
    b.set.WColor[5] = 555;
    b.set.step = 20;
    b.set.font1 = "kaku";  // also changed by a: the later save wins
    write_term_settings(b, 0, 0);

    // check reads the file into a third frame, so it sees what the saves of both a and b left
    // there.
    auto check = [&](int step, int printer_sel, const std::string& font1) {
        Kvt c;
        c.opt = k.opt;
        ASSERT_EQ(read_term_settings(c), 0);
        EXPECT_EQ(c.set.size, 24);
        EXPECT_EQ(c.set.WColor[3], 333u);
        EXPECT_EQ(c.set.WColor[5], 555u);
        EXPECT_EQ(c.set.printer_sel, printer_sel);
        EXPECT_EQ(c.set.step, step);
        EXPECT_EQ(c.set.font1, font1);
        EXPECT_EQ(c.set.host_name[0], "hostA");
        EXPECT_EQ(c.set.host_name[1], "hostB");
        EXPECT_EQ(c.set.host_name[2], "");
        EXPECT_EQ(c.set.login_msg[0], "pw");
    };
    check(20, 1, "kaku");
    // a saves again after changing one more key: b's keys stay, and a's own earlier
    // changes are not taken for new ones (its font stays b's).
    a.set.step = 30;
    write_term_settings(a, 0, 0);
    check(30, 1, "kaku");
    // b changes the zoom and saves it the way the zoom dialog does (mode 1).
    b.set.zoom_text = "1/1:7/8:1/2:";
    // A mode 1 save still changes only b's own keys, and puts the zoom line last.
    write_term_settings(b, 0, 1);
    check(30, 1, "kaku");
    const std::string f = file("kvterm.txt");
    // The last 23 bytes are exactly the zoom line: 8 for "$bairitu", 3 for " = " and 12 for the
    // ratios, with no line end after it.
    EXPECT_EQ(f.substr(f.size() - 23), "$bairitu = 1/1:7/8:1/2:");
    // The file removed meanwhile: the save writes all of the frame's values.
    fs::remove(qel() / "kvterm.txt");
    a.set.step = 40;
    write_term_settings(a, 0, 0);
    Kvt c;
    c.opt = k.opt;
    ASSERT_EQ(read_term_settings(c), 0);
    // With the file gone there is nothing to merge, so a writes its whole state: step 40, and also
    // printer_sel 0 and WColor[5] 500 from its first read, in place of b's saved values.
    EXPECT_EQ(c.set.step, 40);
    EXPECT_EQ(c.set.printer_sel, 0);  // a's own value
    EXPECT_EQ(c.set.WColor[5], 500u);
}

// Two frames saving at the same time, each its own key, many times: every save reads and
// writes under the file's lock, so the file ends with the last value of each.
TEST_F(SettingsTest, SavesAtTheSameTimeLoseNothing) {
    qel_test::UiCapture ui;
    // The two threads change different keys of the same file: a changes step and b changes the
    // third UColor line.
    put("kvterm.txt", "$host   =  hostA\r\n$step = 0\r\n$UColor = 0\r\n$UColor = 0\r\n$UColor = 0\r\n");
    Kvt a, b;
    a.opt = k.opt;
    b.opt = k.opt;
    ASSERT_EQ(read_term_settings(a), 0);
    ASSERT_EQ(read_term_settings(b), 0);
    // 25 rounds each. Because each save reads and writes under the lock, each one starts from the
    // other frame's latest save, so both final values, 25 and 1025, end up in the file.
    constexpr int kRounds = 25;
    std::thread ta([&] {
        for (int i = 1; i <= kRounds; ++i) {
            a.set.step = i;
            write_term_settings(a, 0, 0);
        }
    });
    std::thread tb([&] {
        for (int i = 1; i <= kRounds; ++i) {
            b.set.UColor[2] = static_cast<uint32_t>(1000 + i);
            write_term_settings(b, 0, 0);
        }
    });
    ta.join();
    tb.join();
    Kvt c;
    c.opt = k.opt;
    ASSERT_EQ(read_term_settings(c), 0);
    EXPECT_EQ(c.set.step, kRounds);
    EXPECT_EQ(c.set.UColor[2], static_cast<uint32_t>(1000 + kRounds));
    // The host line, which neither thread changed, is still there after all 50 saves.
    EXPECT_EQ(c.set.host_name[0], "hostA");
}

TEST_F(SettingsTest, WriteThenReadGivesBackTheValues) {
    qel_test::UiCapture ui;
    Settings& S = k.set;
    S.host_name[0] = "h1";
    S.host_ango[0] = "ango:k";
    S.printer_sel = 1;
    S.pmagi = 1.5;
    S.auto_size = 1;
    S.perr = 1;
    S.pmap = 3;
    S.m_kind = 2;
    S.linewidth = 4;
    S.plog = 1;
    S.pdat = 1;
    S.pwait = 12345;
    S.size = 24;
    S.step = 40;
    S.WColor[7] = 4242;
    S.UColor[5] = 99;
    S.UP_DOWN_f = 5;
    S.FEPOMIT = 1;
    S.fep_kind = 0;
    S.fep_v = -10;
    S.fep_h = 5;
    S.f_autoexit = 1002;  // the working countdown is never written
    // Only f_autoexit_save is written, so 0 comes back in both fields.
    S.f_autoexit_save = 0;
    S.font1 = "IPA Mincho";
    S.login_msg[3] = "a b";
    // The three ratios are set directly with their quotients and come back as zoom_text.
    S.bairitu = {{{1, 1, 1.0}, {7, 8, 0.875}, {1, 2, 0.5}}};
    write_term_settings(k, 0, 0);

    Kvt back;
    back.opt = k.opt;
    ASSERT_EQ(read_term_settings(back), 0);
    const Settings& B = back.set;
    EXPECT_EQ(B.host_name[0], "h1");
    EXPECT_EQ(B.host_ango[0], "ango:k");
    EXPECT_EQ(B.printer_sel, 1);
    EXPECT_DOUBLE_EQ(B.pmagi, 1.5);
    EXPECT_EQ(B.auto_size, 1);
    EXPECT_EQ(B.perr, 1);
    EXPECT_EQ(B.pmap, 3);
    EXPECT_EQ(B.m_kind, 2);
    EXPECT_EQ(B.linewidth, 4);
    EXPECT_EQ(B.plog, 1);
    EXPECT_EQ(B.pdat, 1);
    EXPECT_EQ(B.pwait, 12345);
    EXPECT_EQ(B.size, 24);
    EXPECT_EQ(B.step, 40);
    EXPECT_EQ(B.WColor, S.WColor);
    EXPECT_EQ(B.UColor, S.UColor);
    EXPECT_EQ(B.UP_DOWN_f, 5);
    EXPECT_EQ(B.FEPOMIT, 1);
    EXPECT_EQ(B.fep_kind, 0);
    EXPECT_EQ(B.fep_v, -10);
    EXPECT_EQ(B.fep_h, 5);
    // Both auto-exit fields come from the written saved value 0, not from the countdown's 1002.
    EXPECT_EQ(B.f_autoexit, 0);
    EXPECT_EQ(B.f_autoexit_save, 0);
    EXPECT_EQ(B.zoom_text, "1/1:7/8:1/2:");
    // Texts with blanks come back without them: the writer adds no quotes.
    EXPECT_EQ(B.font1, "IPAMincho");
    EXPECT_EQ(B.login_msg[3], "ab");
}

// The keys of a written file, by the name before "=" (blanks dropped), each with all its lines.
std::map<std::string, std::string> written_keys(const std::string& text) {
    // Maps each key name to all of its lines, so two files can be compared key by key.
    std::map<std::string, std::string> keys;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without "\n" runs to the end of the text.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        std::string name;
        // The name is the text before the first "=", with blanks and tabs removed, so "$host   "
        // and "$host" are the same key. A line without "=" uses its whole text as the name.
        for (char c : line.substr(0, line.find('='))) if (c != ' ' && c != '\t') name += c;
        // Lines with the same name are appended in file order, so all 36 WColor lines form a
        // single entry.
        keys[name] += line;
        start = end;
    }
    return keys;
}

// Every key the writer writes is read back as written: a frame whose values all differ from a
// new frame's (each written key's lines differ from those of a new frame's file, so no key
// is left out) writes a file; a fresh frame reads it and writes it again, byte for byte.
TEST_F(SettingsTest, EveryWrittenKeyRoundTrips) {
    qel_test::UiCapture ui;
    {
        // A new frame's file gives the lines every key starts with.
        Kvt fresh;
        fresh.opt = k.opt;
        write_term_settings(fresh, 0, 0);
    }
    const auto start = written_keys(file("kvterm.txt"));
    // Removing the file makes the next save write every value, not only the changes since a read.
    fs::remove(qel() / "kvterm.txt");

    Settings& S = k.set;
    S.host_name[0] = "h1";
    S.host_ango[0] = "ango:k";
    S.host_name[1] = "h2";
    S.WColor[3] = 77;
    S.UColor[2] = 5;
    S.UP_DOWN_f = 2;
    S.step = 9;
    S.size = 20;
    S.winjob = "w1.exe";
    S.winjob2 = "w2.exe";
    S.winjob3 = "w3.exe";
    S.winjob4 = "w4.exe";
    S.font1 = "F1";
    S.font2 = sj("書体");
    S.FEPOMIT = 1;
    S.fep_kind = 1;
    S.fep_v = 3;
    S.fep_h = -4;
    S.f_autoexit_save = 30;
    S.auto_start = "menu2";
    S.login_msg[2] = "who";
    S.pmagi = 0.75;
    S.plog = 1;
    S.pwait = 2000;
    S.pdat = 1;
    S.linewidth = 6;
    S.pmap = 2;
    S.perr = 1;
    S.m_kind = 3;
    S.auto_size = 1;
    S.printer_sel = 4;
    S.debug_title = "T1";
    S.bairitu = {{{1, 1, 1.0}, {7, 8, 0.875}, {2, 3, 2.0 / 3.0}}};
    write_term_settings(k, 0, 0);
    const std::string first = file("kvterm.txt");
    const auto mine = written_keys(first);
    // A new frame has no hosts: the host lines are the one key its file lacks.
    EXPECT_EQ(mine.size(), start.size() + 1);
    EXPECT_EQ(mine.count("$host"), 1u);
    for (const auto& [name, lines] : start) {
        SCOPED_TRACE(name);
        ASSERT_EQ(mine.count(name), 1u);
        // Every key's lines must differ from the new frame's, which shows that the values set
        // above change every key the writer writes.
        EXPECT_NE(mine.at(name), lines);
    }

    Kvt back;
    back.opt = k.opt;
    ASSERT_EQ(read_term_settings(back), 0);
    // back writes without a file too, so every value is written; byte equality with first shows
    // that each value survived being written and read again.
    fs::remove(qel() / "kvterm.txt");
    write_term_settings(back, 0, 0);
    EXPECT_EQ(file("kvterm.txt"), first);
}

TEST_F(SettingsTest, SecretsStayOutOfLogsAndBoxes) {
    qel_test::UiCapture ui;
    const std::string secret = "TopSecret42";
    // auto_exit 5000 brings up its warning box. Neither that box nor any log written during the
    // read and the mode 1 save may contain the login text.
    put("kvterm.txt", "$host=a\n$login_msg=0:" + secret + "\n$auto_exit=5000\n");
    k.opt.debug_state = 10;  // logs the settings file name and shows it
    ASSERT_EQ(read_term_settings(k), 0);
    k.opt.debug_state = 6;   // logs the countdown while saving
    write_term_settings(k, 0, 1);
    EXPECT_EQ(k.set.login_msg[0], secret);
    // Every UI line, including boxes and the mode 1 confirmation, is searched for the secret.
    for (const auto& l : ui.lines()) EXPECT_EQ(l.find(secret), std::string::npos) << l;
    int logs = 0;
    // Every file below kvtlog is searched, and at least one must exist, so the check cannot pass
    // with no logs at all.
    for (const auto& e : fs::recursive_directory_iterator(qel() / "kvtlog")) {
        if (!e.is_regular_file()) continue;
        ++logs;
        EXPECT_EQ(qel_test::read_file(e.path())->find(secret), std::string::npos) << e.path();
    }
    EXPECT_GT(logs, 0);
    // mask_secret gives four stars whatever the length (11 characters here), and an empty text
    // stays empty.
    EXPECT_EQ(mask_secret(secret), "****");
    EXPECT_EQ(mask_secret(""), "");
}

// ---- program checks -------------------------------------------------------------------------

TEST_F(SettingsTest, WinjobCheckResolvesPrograms) {
    // Files that only need to exist hold just "x"; kvhost is a real program copy.
    tree.write("C/qel/kvtw.exe", "x");
    tree.write("C/rootprog.exe", "x");
    tree.write("D/qel/tools/x.exe", "x");
    fs::copy_file(fs::path(QEL_BIN_DIR) / "kvhost", qel() / "kvhost");
    struct Case {
        const char* text;
        int quiet;
        const char* want;
        bool box;
    } cases[] = {
        {"kvtw.exe", 0, "C:\\qel\\kvtw.exe", false},       // suite folder of SysDrv
        {"rootprog.exe", 0, "C:\\rootprog.exe", false},     // drive root first
        {"D:\\tools\\x.exe", 0, "D:\\qel\\tools\\x.exe", false},
        {"\\qel\\kvtw.exe", 0, "C:\\qel\\kvtw.exe", false},  // written without its drive
        {"kvhost.exe", 1, "C:\\qel\\kvhost.exe", false},    // our programs carry no .exe
        {"nothing.exe", 0, "nothing.exe", true},
        {"nothing.exe", 1, "nothing.exe", false},
        {"ab", 0, "ab", true},
    };
    for (const auto& c : cases) {
        qel_test::UiCapture ui;
        // A name that finds nothing comes back as written. It shows a Winjob Check box only when
        // quiet is 0.
        EXPECT_EQ(winjob_check(k, c.text, c.quiet), c.want) << c.text;
        EXPECT_EQ(count_caption(ui, "Winjob Check"), c.box ? 1 : 0) << c.text;
    }
}

// A path piece longer than 199 bytes, or a 21st piece, leaves the path unresolved and used
// as written: never the program that the piece's first 199 bytes, or the first 20 pieces,
// name (both laid here).
TEST_F(SettingsTest, WinjobCheckNeverCutsAPath) {
    // These files are what a cut path could reach: 199 p's, and 199 q's with ".exe". Each case
    // text below extends one of them, or extends the 20-folder path.
    tree.write("C/qel/" + std::string(199, 'p'), "x");
    tree.write("C/qel/" + std::string(199, 'q') + ".exe", "x");
    std::string deep, deep_host;
    // deep is d1\...\d20 for the call; deep_host is the same path with "/", for laying the file in
    // the tree.
    for (int i = 1; i <= 20; ++i) {
        deep += (i > 1 ? "\\" : "") + std::string("d") + std::to_string(i);
        deep_host += (i > 1 ? "/" : "") + std::string("d") + std::to_string(i);
    }
    tree.write("C/qel/" + deep_host, "x");
    // These two calls show the laid files resolve when named whole. An unresolved result below
    // therefore comes from the length or piece limit, not from a missing file.
    ASSERT_EQ(winjob_check(k, std::string(199, 'p'), 1), "C:\\qel\\" + std::string(199, 'p'));  // whole, it resolves
    ASSERT_EQ(winjob_check(k, deep, 1), "C:\\qel\\" + deep);
    const std::string cases[] = {std::string(200, 'p'), std::string(199, 'q') + "x.exe", deep + "\\d21"};
    for (const auto& text : cases) {
        // With either quiet value the text comes back as written, and a box appears only when
        // quiet is 0.
        for (int quiet : {0, 1}) {
            qel_test::UiCapture ui;
            EXPECT_EQ(winjob_check(k, text, quiet), text) << text;
            EXPECT_EQ(count_caption(ui, "Winjob Check"), quiet ? 0 : 1) << text;
        }
    }
}

// ---- host chooser, host-name setter, kvqelhost.txt --------------------------------------------

struct ExitHook {
    // -1 means no exit was asked for. code is static because only a lambda without captures
    // converts to the plain function pointer host_selection_exit holds, and such a lambda cannot
    // reach a member.
    static inline int code = -1;
    void (*old)(int);
    ExitHook() : old(host_selection_exit) {
        code = -1;
        host_selection_exit = [](int c) { code = c; };
    }
    ~ExitHook() { host_selection_exit = old; }
};

// A file whose last line has no line end: the last value ends at the end of the file.
TEST_F(SettingsTest, LastLineWithoutLineEnd) {
    expect_reads({
        {"host", "$size = 20\n$host = hostA:9100",
         [](const Kvt& k) {
             EXPECT_EQ(k.set.host_name[0], "hostA:9100");
             EXPECT_EQ(host_count(k), 1);
         }},
        {"login text", "$login_msg= 2: pass",
         [](const Kvt& k) { EXPECT_EQ(k.set.login_msg[2], "pass"); }},
        {"font", "$font2 = \"IPA Gothic\"",
         [](const Kvt& k) { EXPECT_EQ(k.set.font2, "IPA Gothic"); }},
        {"title", "$debug_title = test", [](const Kvt& k) { EXPECT_EQ(k.set.debug_title, "test"); }},
        {"number", "$pwait = 1234", [](const Kvt& k) { EXPECT_EQ(k.set.pwait, 1234); }},
    });
    // A failed ASSERT inside expect_reads only leaves that function, so the test checks here and
    // stops on its own.
    if (HasFatalFailure()) return;
    // The host chooser's result file the same way.
    qel_test::UiCapture ui;
    ExitHook hook;
    // The host chooser's file also ends without a line end after "beta".
    put("kvqelhost.txt", "host=alpha\r\nhost=beta");
    read_host_selection(k);
    EXPECT_EQ(k.set.host_name[0], "alpha");
    EXPECT_EQ(k.set.host_name[1], "beta");
    EXPECT_EQ(host_count(k), 2);
}

TEST_F(SettingsTest, HostSelectionFile) {
    qel_test::UiCapture ui;
    ExitHook hook;
    k.set.host_ango[1] = "kept";
    // Keys here may have "$" or not and blanks around "=", and a line without a host key is
    // skipped. "beta ango9" splits at "ango" with the blank dropped, replacing the earlier "kept".
    put("kvqelhost.txt", "host = alpha\r\n$host=beta ango9\r\nnoise\r\n");
    read_host_selection(k);
    EXPECT_EQ(k.set.host_name[0], "alpha");
    EXPECT_EQ(k.set.host_name[1], "beta");
    EXPECT_EQ(k.set.host_ango[1], "ango9");
    EXPECT_EQ(host_count(k), 2);
    EXPECT_EQ(hook.code, -1);

    put("kvqelhost.txt", "host=velmorac\nhost=ignored\n");
    // velmorac as the first host stops the list, so "ignored" is not stored and the count is 1.
    read_host_selection(k);
    EXPECT_EQ(host_count(k), 1);

    // "exit" outside a host item ends the frame with code 1.
    put("kvqelhost.txt", "host=exitsign\n");
    read_host_selection(k);
    EXPECT_EQ(hook.code, -1);
    // Here "exit" is only part of a host's value, so it is taken as a host name.
    EXPECT_EQ(k.set.host_name[0], "exitsign");
    put("kvqelhost.txt", "host=a\nexit\n");
    read_host_selection(k);
    EXPECT_EQ(hook.code, 1);
}

TEST_F(SettingsTest, HostSelectionFileMissing) {
    qel_test::UiCapture ui;
    k.set.host_name[0] = "old";
    // Without kvqelhost.txt the host table is cleared, "old" included, and one box with this
    // caption is shown.
    read_host_selection(k);
    EXPECT_EQ(host_count(k), 0);
    EXPECT_EQ(count_caption(ui, "端末プログラム"), 1);
}

TEST_F(SettingsTest, HostChooserStandIn) {
    qel_test::UiCapture ui;
    install("kvhost");
    // winjob3 is resolved quietly to the kvhost copy in the suite folder, which is the program
    // run_host_chooser starts.
    k.set.winjob3 = winjob_check(k, "kvhost.exe", 1);
    // The hosts the chooser program writes, split at ";"; its file gets one "host=" line per host,
    // each ending in CR LF.
    qel_test::ScopedEnv choice("QEL_KVHOST_CHOICE", "host1;host2");
    ASSERT_EQ(run_host_chooser(k), 0);
    EXPECT_EQ(standin_calls(), "kvhost\n");
    EXPECT_EQ(file("kvqelhost.txt"), "host=host1\r\nhost=host2\r\n");
    read_host_selection(k);
    EXPECT_EQ(k.set.host_name[1], "host2");

    // Cancelled in the chooser: "exit".
    ExitHook hook;
    // With the choice variable unset, the chooser's file makes read_host_selection ask for exit
    // with code 1.
    qel_test::ScopedEnv cancel("QEL_KVHOST_CHOICE", std::nullopt);
    ASSERT_EQ(run_host_chooser(k), 0);
    read_host_selection(k);
    EXPECT_EQ(hook.code, 1);
}

TEST_F(SettingsTest, HostChooserMissing) {
    qel_test::UiCapture ui;
    k.set.winjob3 = "C:\\qel\\kvhost.exe";
    k.set.host_name[0] = "velmorac";
    // A winjob3 that names no file gives -1, clears the host list and shows one execute-error box
    // carrying the failed start's number.
    EXPECT_EQ(run_host_chooser(k), -1);
    EXPECT_EQ(k.set.host_name[0], "");
    auto lines = ui.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "box|EXECUTE ERROR(message from kvt)|C:\\qel\\kvhost.exe Execute Error No=2|0x0|IDOK");
}

TEST_F(SettingsTest, HostNameSetterStandIn) {
    qel_test::UiCapture ui;
    install("Tolvane");
    // The file is written first so the setter has a settings file without hosts to change.
    write_term_settings(k, 0, 0);  // a file without hosts, as start-up writes it
    // The host name the setter program writes into the settings file.
    qel_test::ScopedEnv host("QEL_TOLVANE_HOST", "myhost");
    run_host_name_setter(k);
    EXPECT_EQ(standin_calls(), "Tolvane\n");
    ASSERT_EQ(read_term_settings(k), 0);
    EXPECT_EQ(k.set.host_name[0], "myhost");
    EXPECT_EQ(k.set.pwait, 10000);
    struct stat st{};
    ASSERT_EQ(::stat((qel() / "kvterm.txt").c_str(), &st), 0);
    // The file is still readable only by its owner after the setter has changed it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsTest, HostNameSetterMissing) {
    qel_test::UiCapture ui;
    // With no Tolvane in the suite folder, the call shows exactly one execute-error box.
    run_host_name_setter(k);
    auto lines = ui.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "box|EXECUTE ERROR(message from kvt)|Tolvane Execute Error No=2|0x0|IDOK");
}

TEST_F(SettingsTest, FramesOwnHostDialog) {
    k.set.host_name[0] = "first";
    k.set.host_name[1] = "second";
    k.set.host_ango[1] = "angoSECRET";
    {
        qel_test::UiCapture ui({"1"});
        // The script answer "1" makes the dialog return 1. Its one UI line has caption 端末選択 and
        // never shows the ango text.
        EXPECT_EQ(select_host_dialog(k, 0), 1);
        auto lines = ui.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("dialog|端末選択|", 0), 0u) << lines[0];
        EXPECT_EQ(lines[0].find("angoSECRET"), std::string::npos);
    }
    {
        qel_test::UiCapture ui({"IDCANCEL"});
        // An IDCANCEL answer returns -1.
        EXPECT_EQ(select_host_dialog(k, 0), -1);
    }
    {
        qel_test::UiCapture ui;  // no script line: cancelled
        EXPECT_EQ(select_host_dialog(k, 0), -1);
    }
    k.set.host_name[1].clear();
    qel_test::UiCapture ui({"0"});
    // With only one host the dialog is not shown at all, so there is no UI line, and the call
    // returns -1.
    EXPECT_EQ(select_host_dialog(k, 0), -1);  // one host: nothing to choose
    EXPECT_TRUE(ui.lines().empty());
}

}  // namespace
