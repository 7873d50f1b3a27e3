// Host command dispatcher: each command through a real block on a loopback link.
#include "test_link_harness.h"

#include "plat/base/clock/clock.h"
#include "plat/win/win.h"

#include <chrono>
#include <ctime>
#include <thread>

using namespace kvt;

namespace {

// One screen of 800 x 600 pixels whose top left corner is at (100, 50): the screen's size
// and its work area's right and bottom edges differ.
const bool kScreen = (frame_test::offscreen_screens() =
                          R"({"screens":[{"name":"s1","x":100,"y":50,"width":800,"height":600,)"
                          R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})",
                      true);

// Fixture whose tests each feed one host block through the frame's receive path, then check what
// came back on the loopback link, the popup table, the link state and the logged UI lines.
class DispatchTest : public LinkFixture {
protected:
    // Runs one host block through the receive path.
    void host(const std::string& block) {
        // The block is queued before the frame reads, so a single OnSock call finds the whole
        // block waiting.
        loop.put(block);
        pump(10);
        OnSock(*kvt, 0);
    }
    static std::string u8(const char* s) { return s; }
};

// ---- 'I' ----------------------------------------------------------------------------------------

TEST_F(DispatchTest, InfoReplyByteForByte) {
    // Columns and rows from the screen's 800 x 600 pixels and the character size 20:
    // 800 * 16 / 20 = 640, 600 * 16 / 20 = 480.
    ASSERT_TRUE(kScreen);
    // The expected column and row counts rest on this 800 x 600 size, which the kScreen JSON set
    // up.
    ASSERT_EQ(win::get_system_metrics(win::SM_CXSCREEN), 800);
    ASSERT_EQ(win::get_system_metrics(win::SM_CYSCREEN), 600);
    // Each case pairs a character size with its reply. Size 16 gives 800 * 16 / 16 = 800 and 600;
    // size 32 gives 400 * 300, i.e. 800 * 16 / 32 = 400.
    struct Case {
        int size;
        const char* want;
    } cases[] = {{20, "w95-V1.11:640:480: C: 3/5"}, {16, "w95-V1.11:800:600: C: 3/5"},
                 {32, "w95-V1.11:400:300: C: 3/5"}};
    // The reply's trailing fields come from these settings: edition 111 shows as V1.11, then the
    // drive C: and zoom_mid 3/5.
    kvt->opt.edition = 111;
    kvt->opt.DoingDrv = "C:";
    kvt->set.zoom_mid = "3/5";
    for (const Case& c : cases) {
        kvt->set.size = c.size;
        host(fixed(99, 'I', "host:x"));
        // The reply must equal, byte for byte, the 'I' block for window 99 that carries want; it
        // is read as one 64-byte take.
        std::vector<uint8_t> block = frame_block('I', 99, c.want, static_cast<int>(std::strlen(c.want)));
        EXPECT_EQ(loop.take(64), std::string(block.begin(), block.end())) << c.size;
    }
    // A successful host check shows no box.
    EXPECT_TRUE(ui_lines().empty());
}

// Data that does not begin with the host word is kept as the refusal text and shown in a box. No
// reply goes back to the host.
TEST_F(DispatchTest, InfoRefusedWithoutHost) {
    host(fixed(99, 'I', "NOPE not today"));
    EXPECT_TRUE(loop.host_quiet());
    EXPECT_EQ(kvt->link.refusal_text, "NOPE not today");
    EXPECT_NE(ui_lines().find("box| |端末実行不可\\n[NOPE not today]\\n|0x1010|"), std::string::npos) << ui_lines();
}

// The data is split at colons after the host word. Only a fourth field of exactly "2", ended by
// the data's end or a comma, sets excelflg. "22" does not, and neither does a 2 that sits in the
// third field.
TEST_F(DispatchTest, InfoFourthFieldTwoSwitchesExcelOn) {
    struct Case {
        const char* data;
        int excel;
    } cases[] = {{"HOST:a:b:c:2", 1}, {"host:a:b:c:2,more", 1}, {"HOST:a:b:c:22", 0}, {"HOST:a:b:2", 0}};
    for (const Case& c : cases) {
        // Reset so that each case shows only what its own block sets.
        kvt->opt.excelflg = 0;
        host(fixed(99, 'I', c.data));
        // Drain the 'I' reply so the next case's take does not read it.
        loop.take(64);
        EXPECT_EQ(kvt->opt.excelflg, c.excel) << c.data;
    }
}

// A 'P' block adds a popup entry; a later 'I' empties the table and zeroes its first byte.
TEST_F(DispatchTest, InfoClearsThePopupTable) {
    host(fixed(1, 'P', "entry"));
    EXPECT_EQ(kvt->link.popup_count, 1);
    host(fixed(99, 'I', "HOST"));
    EXPECT_EQ(kvt->link.popup_count, 0);
    EXPECT_EQ(kvt->link.popup_table[0], 0);
}

// ---- 'D' ----------------------------------------------------------------------------------------

std::string clock_data(std::time_t t, char end = 'T') {
    // Builds 'D' data as "7 YYYY/MM/DD hh:mm:ss" plus an end letter, in local time. The box
    // repeats it without the leading "7 ", which is why callers use substr(2).
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "7 %04d/%02d/%02d %02d:%02d:%02d%c", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, end);
    return buf;
}

TEST_F(DispatchTest, ClockWithinAndBeyondFiveMinutes) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // Near midnight, now - 310 can fall on the other day, and that takes the date message instead
    // of the skew message.
    if (tm.tm_hour == 0 && tm.tm_min < 10) GTEST_SKIP() << "too close to midnight for a same-day skew";
    if (tm.tm_hour == 23 && tm.tm_min > 50) GTEST_SKIP() << "too close to midnight for a same-day skew";
    // 299 s behind is still within the five minutes, so no box appears.
    host(fixed(99, 'D', clock_data(now - 299)));
    EXPECT_TRUE(ui_lines().empty()) << ui_lines();
    host(fixed(99, 'D', clock_data(now - 310)));
    std::string log = ui_lines();
    // Only the prefix "31" is matched, so the count passes as 310 or 311 if a second ticks between
    // the block being built and being read.
    EXPECT_NE(log.find("box| |ホストと時計が 31"), std::string::npos) << log;
    EXPECT_NE(log.find(" 秒ずれています\\n" + clock_data(now - 310).substr(2) + "|0x1010|"), std::string::npos) << log;
    // Without the 'T' nothing is checked.
    host(fixed(99, 'D', clock_data(now - 5000, 'X')));
    EXPECT_EQ(ui_lines(), log);
}

// Exactly 300 s apart shows nothing, 301 s shows the skew. The block goes out right after
// a second has begun, so the frame reads the same local second as the test.
TEST_F(DispatchTest, ClockBoundaryAtThreeHundredSeconds) {
    // Returns a time in the first 200 ms of a second. Otherwise it sleeps to 1 ms past the next
    // boundary: at .700 s it sleeps 0.301 s and checks again.
    auto at_second_start = [] {
        for (;;) {
            timespec ts{};
            clock_gettime(CLOCK_REALTIME, &ts);
            if (ts.tv_nsec < 200000000L) return static_cast<std::time_t>(ts.tv_sec);
            std::this_thread::sleep_for(std::chrono::nanoseconds(1000000000L - ts.tv_nsec + 1000000L));
        }
    };
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    if ((tm.tm_hour == 0 && tm.tm_min < 10) || (tm.tm_hour == 23 && tm.tm_min >= 50))
        GTEST_SKIP() << "too close to midnight for a same-day skew";
    // A host clock exactly 300 s behind or ahead shows nothing.
    for (int delta : {300, -300}) {
        std::time_t t = at_second_start();
        host(fixed(99, 'D', clock_data(t - delta)));
        EXPECT_TRUE(ui_lines().empty()) << delta << ": " << ui_lines();
    }
    std::time_t t = at_second_start();
    host(fixed(99, 'D', clock_data(t - 301)));
    EXPECT_NE(ui_lines().find("box| |ホストと時計が 301 秒ずれています\\n" + clock_data(t - 301).substr(2) + "|0x1010|"),
              std::string::npos)
        << ui_lines();
    // Clear the UI log so the next check sees only the box for the ahead-by-301 case.
    std::filesystem::remove(ui_log);
    t = at_second_start();
    // A host clock 301 s ahead gives the same "301" as one behind, so the skew is shown without a
    // sign.
    host(fixed(99, 'D', clock_data(t + 301)));
    EXPECT_NE(ui_lines().find("box| |ホストと時計が 301 秒ずれています"), std::string::npos) << ui_lines();
}

TEST_F(DispatchTest, ClockOfAnotherDayShowsTheDateMessage) {
    // Three days back is a different date, so the date message shows rather than a seconds count.
    host(fixed(99, 'D', clock_data(std::time(nullptr) - 3 * 86400)));
    EXPECT_NE(ui_lines().find("box| |ホストの時計と日付が一致しません \\n"), std::string::npos) << ui_lines();
}

// ---- 'P' ----------------------------------------------------------------------------------------

TEST_F(DispatchTest, PopupEntriesStopAtTwentyOne) {
    // Sends 22 entries, each longer than a slot (the name plus 50 'z').
    for (int i = 0; i < 22; ++i) host(fixed(1, 'P', "item" + std::to_string(i) + std::string(50, 'z')));
    EXPECT_EQ(kvt->link.popup_count, 21);
    // Entries sit in 40-byte slots. "item20" is 6 bytes plus 33 'z', which gives the 39 bytes kept
    // before the terminator.
    EXPECT_EQ(popup_entry(*kvt, 20), "item20" + std::string(33, 'z'));  // 39 bytes kept
    // Slot 21 starts at byte 21 * 40 and stays zero, so the 22nd entry was never stored.
    EXPECT_EQ(kvt->link.popup_table[21 * 40], 0);
}

// An empty 'P' answers with a 'B' block for the same window that carries auto_start.
// start_menu_sent then stays 1, and a second empty 'P' sends nothing.
TEST_F(DispatchTest, PopupLengthZeroSendsTheStartMenuOnce) {
    kvt->opt.hwnd = make_window();
    kvt->set.auto_start = "menuA";
    host(fixed(99, 'P', ""));
    std::vector<uint8_t> b = frame_block('B', 99, "menuA", 5);
    EXPECT_EQ(loop.take(64), std::string(b.begin(), b.end()));
    host(fixed(99, 'P', ""));
    EXPECT_TRUE(loop.host_quiet());
    EXPECT_EQ(kvt->link.start_menu_sent, 1);
}

// Starting from a normal window with the cursor at (400, 300), an empty 'P' leaves the window
// zoomed and the cursor at (100, 100).
TEST_F(DispatchTest, PopupLengthZeroMaximisesAndPlacesTheMouseCursor) {
    kvt->opt.hwnd = make_window();
    win::show_window(kvt->opt.hwnd, win::SW_SHOWNORMAL);
    kvt->set.auto_start = "menuA";
    ASSERT_TRUE(win::set_cursor_pos(400, 300));
    host(fixed(99, 'P', ""));
    loop.take(64);
    EXPECT_TRUE(win::is_zoomed(kvt->opt.hwnd));
    win::POINT p{};
    ASSERT_TRUE(win::get_cursor_pos(&p));
    EXPECT_EQ(p.x, 100);
    EXPECT_EQ(p.y, 100);
}

// ---- 'b', 'E', 'N' -------------------------------------------------------------------------------

TEST_F(DispatchTest, WarningBoxShowsTheText) {
    // A 'b' block shows its data in a box titled 注意 and sends no reply.
    host(fixed(99, 'b', "relay failed"));
    EXPECT_NE(ui_lines().find("box|注意|relay failed|0x1030|"), std::string::npos) << ui_lines();
    EXPECT_TRUE(loop.host_quiet());
}

// Child number 3 lives in slot index 2. The 'E' is echoed as an empty 'E' block, the slot is
// freed, and the child's window receives WM__EXIT, which appears in g_recs.
TEST_F(DispatchTest, CloseOfAChildConfirmsWithE) {
    win::HWND c = add_child(3);
    host(fixed(3, 'E', ""));
    std::vector<uint8_t> b = frame_block('E', 3, "", 0);
    EXPECT_EQ(loop.take(64), std::string(b.begin(), b.end()));
    EXPECT_EQ(kvt->kids.copro[2].st, CO_ST_FREE);
    bool exited = false;
    for (const Rec& r : g_recs) exited |= r.hwnd == c && r.msg == common::WM__EXIT;
    EXPECT_TRUE(exited);
}

// With 26 children open, opening window 7 shows the box that says 3 are left. The program path
// points at no file in the drive tree.
TEST_F(DispatchTest, OpenWarnsWhenFewWindowsAreLeft) {
    qel_test::DriveTree drives;
    for (int i = 1; i <= 26; ++i) add_child(i);
    kvt->set.winjob = "C:\\qel\\missing_kvtw.exe";
    host(fixed(7, 'N', "0"));
    EXPECT_NE(ui_lines().find("box|端末|表示できるウィドウ枚数が残り 3 枚です\\nこれ以上開かないで下さい\\n|0x1000|"),
              std::string::npos)
        << ui_lines();
}

// The host's kind of window, the form-window flag and the count of forms decide the
// program kind and the white background that newwin is asked for (its test box shows them).
TEST_F(DispatchTest, OpenMapsTheHostsKindToTheChildProgram) {
    qel_test::DriveTree drives;
    kvt->opt.nprint = 1;
    kvt->set.winjob = "C:\\qel\\missing_kvtw.exe";
    kvt->set.winjob2 = "C:\\qel\\missing_kvgp2.exe";
    kvt->set.winjob4 = "C:\\qel\\missing_wrvx.exe";
    kvt->kids.test_flag = 2;  // a form window is shown, not started
    // With form flag 1, kind 1 gives copron 2 with haikeichg=1, kind 2 gives copron 2, kind 3
    // gives copron 3, and 0, 4 and -1 give 1. With flag 0 every kind gives copron 1.
    struct Case {
        int16_t form_flag;
        const char* data;
        const char* want;  // newwin's arguments
    } cases[] = {
        {1, "0", "wno=7,copron=1,haikeichg=0"}, {1, "1", "wno=7,copron=2,haikeichg=1"},
        {1, "2", "wno=7,copron=2,haikeichg=0"}, {1, "3", "wno=7,copron=3,haikeichg=0"},
        {1, "4", "wno=7,copron=1,haikeichg=0"}, {1, "-1", "wno=7,copron=1,haikeichg=0"},
        {0, "1", "wno=7,copron=1,haikeichg=0"}, {0, "2", "wno=7,copron=1,haikeichg=0"},
        {0, "3", "wno=7,copron=1,haikeichg=0"},
    };
    for (const Case& c : cases) {
        // Clear the log so find() sees only this case's TEST box.
        std::filesystem::remove(ui_log);
        kvt->set.gpx_flag = c.form_flag;
        host(fixed(7, 'N', c.data));
        loop.take(64);
        EXPECT_NE(ui_lines().find(std::string("box|TEST|") + c.want + "|"), std::string::npos)
            << "flag " << c.form_flag << " kind " << c.data << ": " << ui_lines();
        // Free every slot so each case opens into an empty table.
        for (auto& e : kvt->kids.copro) e = CoproEntry{};
    }
}

TEST_F(DispatchTest, OpenWarnsWhenFewFormWindowsAreLeft) {
    qel_test::DriveTree drives;
    kvt->set.gpx_flag = 1;
    kvt->set.winjob2 = "C:\\qel\\missing_kvgp2.exe";
    kvt->kids.test_flag = 2;
    struct Case {
        int forms_open;
        const char* data;
        const char* left;  // "" when no warning
    } cases[] = {
        {17, "2", "2"},   // 17 forms + the new one: 20 - 18
        {17, "0", ""},    // a text window does not count as a form: 18 windows, 17 forms
        {16, "1", ""},    // 17 forms
        {19, "0", "1"},   // 19 forms, 20 windows: 20 - 19
    };
    for (const Case& c : cases) {
        // Start each case from an empty table; the first forms_open slots then hold forms.
        for (auto& e : kvt->kids.copro) e = CoproEntry{};
        for (int i = 1; i <= c.forms_open; ++i) {
            add_child(i);
            kvt->kids.copro[static_cast<size_t>(i - 1)].co_type = CO_TYPE_FORM;
        }
        std::filesystem::remove(ui_log);
        host(fixed(30, 'N', c.data));
        loop.take(64);
        // An empty left means the case expects no warning at all, so the test searches only for
        // the warning's prefix.
        const std::string warning = std::string("表示できるウィドウ枚数が残り ") + c.left + " 枚です";
        if (*c.left)
            EXPECT_NE(ui_lines().find(warning), std::string::npos) << c.forms_open << " " << c.data << ui_lines();
        else
            EXPECT_EQ(ui_lines().find("表示できるウィドウ枚数が残り"), std::string::npos)
                << c.forms_open << " " << c.data << ui_lines();
    }
}

// ---- 'F' and 'f' ---------------------------------------------------------------------------------

TEST_F(DispatchTest, FileGetAnswersAnEmptyReply) {
    // With no such file, the echo of the name is followed by "2:" and two zero bytes, the check
    // value of an empty payload.
    host(fixed(4, 'f', "C:\\qel\\x.txt"));
    std::vector<uint8_t> echo = frame_block('f', 4, "C:\\qel\\x.txt", 12);
    EXPECT_EQ(loop.take(64), std::string(echo.begin(), echo.end()));
    EXPECT_EQ(loop.take(4), std::string("2:\0\0", 4));
    EXPECT_TRUE(loop.host_quiet());
}

// ---- 'z' ----------------------------------------------------------------------------------------

class LinkSetupTest : public DispatchTest {
protected:
    // Writes a 64-byte key file and arms one 'z' by setting a non-empty current_login. key_bytes
    // keeps the key to compare against the armed blocks.
    void SetUp() override {
        DispatchTest::SetUp();
        std::string key;
        for (int i = 0; i < 64; ++i) key += static_cast<char>(i * 7 + 1);
        drives.write("C/qel/kvnet/ango_1234", key);
        kvt->link.key_file_path = "C:\\qel\\kvnet\\ango_1234";
        kvt->link.check_text_path = "C:\\qel\\kvnet\\id_user1.txt";
        kvt->link.current_login = "user1";
        key_bytes = key;
    }
    qel_test::DriveTree drives;
    std::string key_bytes;
};

TEST_F(LinkSetupTest, ArmsTheKeysAndWritesTheCheckText) {
    drives.write("C/qel/kvnet/id_user1.txt", "OLDTEXT-xx-tail");
    // The first two numbers feed derive_check_text; the last two pick the key's offset 4 and
    // length 8.
    host(fixed(0, 'z', "11:22:4:8"));
    std::vector<uint8_t> c = frame_block('z', 0, "C", 1);
    EXPECT_EQ(loop.take(64), std::string(c.begin(), c.end()));
    const std::string check = derive_check_text(11, 22);
    ASSERT_EQ(check.size(), 10u);
    EXPECT_TRUE(check[0] >= 'A' && check[0] <= 'Z');
    // Written over the start of the file, which is not truncated.
    EXPECT_EQ(qel_test::read_file(drives.drive('C') / "qel/kvnet/id_user1.txt"), check + "-tail");
    EXPECT_EQ(kvt->link.scramble_state, 1);
    // Both directions hold key bytes 4 through 11, and pos starts at the block's size of 8.
    EXPECT_EQ(kvt->link.send_key.block, std::vector<uint8_t>(key_bytes.begin() + 4, key_bytes.begin() + 12));
    EXPECT_EQ(kvt->link.recv_key.block, kvt->link.send_key.block);
    EXPECT_EQ(kvt->link.send_key.pos, 8u);
    // The emptied login is what makes the next 'z' do nothing; other tests set it again to arm
    // another.
    EXPECT_TRUE(kvt->link.current_login.empty());
    // Only the first 'z' after a set-up acts.
    host(fixed(0, 'z', "1:2:0:0"));
    EXPECT_TRUE(loop.host_quiet());
}

TEST_F(LinkSetupTest, RefusesKeysOutsideTheKeyFile) {
    struct Case {
        const char* data;
    } cases[] = {{"1:2:60:8"}, {"1:2:0:99999999"}, {"1:2:4000000000:8"}};
    for (const Case& c : cases) {
        // Re-arm each case, since a 'z' that acts clears the login.
        kvt->link.current_login = "user1";
        host(fixed(0, 'z', c.data));
        loop.take(64);
        EXPECT_EQ(kvt->link.scramble_state, 0) << c.data;
        EXPECT_TRUE(kvt->link.send_key.block.empty()) << c.data;
    }
}

TEST_F(LinkSetupTest, MalformedListDoesNothing) {
    // A ';' breaks the colon list, so nothing is sent and the login stays armed.
    host(fixed(0, 'z', "1:2;3:4"));
    EXPECT_TRUE(loop.host_quiet());
    EXPECT_EQ(kvt->link.current_login, "user1");
}

TEST_F(LinkSetupTest, NoScramblingWarnsUnlessRelayed) {
    // A key length of 0 means no scrambling and a warning box. With sslmode 1 the same block shows
    // nothing.
    host(fixed(0, 'z', "1:2:0:0"));
    loop.take(64);
    EXPECT_NE(ui_lines().find("box|端末|通信は暗号化されてません"), std::string::npos);
    std::filesystem::remove(ui_log);
    kvt->link.current_login = "user1";
    kvt->link.sslmode = 1;
    host(fixed(0, 'z', "1:2:0:0"));
    loop.take(64);
    EXPECT_TRUE(ui_lines().empty());
}

// ---- soundness of lengths and letters --------------------------------------------------------------

TEST_F(DispatchTest, UnknownLettersAndNegativeLengthsDoNothing) {
    // Unknown letter 'X' is ignored.
    host(fixed(1, 'X', "abc"));
    // A hand-built 64-byte block (8 bytes plus 56 zeros) whose length field reads -5.
    host(std::string("\x02" "01P-5abc") + std::string(56, '\0'));
    EXPECT_EQ(kvt->link.popup_count, 0);
    EXPECT_TRUE(loop.host_quiet());
    EXPECT_TRUE(ui_lines().empty());
}

// The check text is deterministic and depends on the order of its arguments. It is 10 alphanumeric
// bytes, the first an uppercase letter.
TEST(CheckText, DerivationIsStableAndShaped) {
    EXPECT_EQ(derive_check_text(1, 2), derive_check_text(1, 2));
    EXPECT_NE(derive_check_text(1, 2), derive_check_text(2, 1));
    for (int a = 0; a < 50; ++a) {
        std::string s = derive_check_text(a, a * 13);
        ASSERT_EQ(s.size(), 10u);
        EXPECT_TRUE(s[0] >= 'A' && s[0] <= 'Z') << s;
        for (char c : s) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << s;
    }
}

}  // namespace
