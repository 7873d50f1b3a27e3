// E-filing parameters (ESC [ 201 W, ESC [ 200 W), file copy requests (ESC [ 210 W),
// program requests (ESC [ 250..259 W) and the file get/put program (ESC [ 920 W).
#include "forms/efile.h"
#include "forms/requests.h"
#include "forms_fixture.h"
#include "support/test_support.h"

namespace {

using namespace forms_test;
using namespace plat::win;

// A field of ESC [ 201 W sent before any operation mode is refused with a box and stores nothing.
// Once mode 1 is set, the same field is stored without a box. An unknown mode (7) then puts
// cmd201Mode back to 0 and drops the fields stored so far.
TEST_F(FormsTest, Efile201NeedsTheOperationModeFirst) {
    host(w(201, 2, "ab"));
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_NE(rec.boxes[0].text.find(sj("最初に動作モードの指定")), std::string::npos);
    EXPECT_EQ(rec.boxes[0].caption, sj("ESC[201コマンド受信"));
    EXPECT_EQ(k.ef.riyoushaNo, "");
    host(w(201, 0, "1"));
    EXPECT_EQ(k.ef.cmd201Mode, 1);
    host(w(201, 2, "ab"));
    EXPECT_EQ(k.ef.riyoushaNo, "ab");
    EXPECT_EQ(rec.boxes.size(), 1u);
    // The box count is checked before this line, so only the reset is shown here, not whether mode
    // 7 opens a box of its own.
    host(w(201, 0, "7"));
    EXPECT_EQ(k.ef.cmd201Mode, 0);
    EXPECT_EQ(k.ef.riyoushaNo, "");  // cleared by the mode command
}

// Flag fields take "tRuE" as 1 and "false" as 0, so case does not matter. Field 7 gets 80 bytes
// and keeps 49 of them.
TEST_F(FormsTest, Efile201FieldsFlagsAndWidths) {
    host(w(201, 0, "2"));
    host(w(201, 3, "secret"));
    host(w(201, 6, "tRuE"));
    host(w(201, 10, "false"));
    host(w(201, 7, std::string(80, 'n')));
    host(w(201, 8, "C:\\tax\\file.xml"));
    EXPECT_EQ(k.ef.etaxApiPassword, "secret");
    EXPECT_EQ(k.ef.dairiFlag, 1);
    EXPECT_EQ(k.ef.requestLoginFlag, 0);
    EXPECT_EQ(k.ef.nouzeishaID.size(), 49u);  // cut to its 50-byte field
    EXPECT_EQ(k.ef.sendPATH, "C:\\tax\\file.xml");
    EXPECT_TRUE(rec.boxes.empty());
}

// Send 8 is refused under mode 2 and send 12 under mode 1, each with a box naming the case where
// it is valid. Sends 6, 13 and -1 are unknown under mode 1. A refusal clears every parameter, the
// mode among them.
TEST_F(FormsTest, Efile201SendModeChecks) {
    struct Case {
        int mode;
        const char* smode;
        const char* box;  // nullptr: accepted
    };
    const Case cases[] = {
        {1, "3", nullptr},  {1, "9", nullptr},  {2, "12", nullptr},
        {2, "8", "国税の場合に有効"}, {1, "12", "地方税の場合に有効"}, {1, "6", "見つかりません"},
        {1, "13", "見つかりません"}, {1, "-1", "見つかりません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.smode);
        rec.boxes.clear();
        // The mode is set again for each case because a refused case before it has cleared it.
        host(w(201, 0, std::to_string(c.mode)));
        host(w(201, 1, c.smode));
        if (!c.box) {
            EXPECT_TRUE(rec.boxes.empty());
            EXPECT_EQ(k.ef.iSendMode, std::atoi(c.smode));
            EXPECT_EQ(k.ef.cmd201Mode, c.mode);
        } else {
            ASSERT_EQ(rec.boxes.size(), 1u);
            EXPECT_NE(rec.boxes[0].text.find(sj(c.box)), std::string::npos);
            EXPECT_EQ(k.ef.cmd201Mode, 0);  // every parameter cleared
            EXPECT_EQ(k.ef.sendMODE, "");
        }
    }
}

// Field 11 fills F6_MODE to 500 characters. Value 3 gives "300" at its head and types no key.
// Value 2 sends WM_KEYDOWN 117 (0x75) to the main window. Value 9 is refused with "[9]" in the box
// and clears the mode.
TEST_F(FormsTest, Efile201F6Mode) {
    host(w(201, 0, "1"));
    host(w(201, 11, "3"));
    EXPECT_EQ(k.ef.F6_MODE.size(), 500u);
    EXPECT_EQ(k.ef.F6_MODE.substr(0, 3), "300");
    EXPECT_TRUE(rec.sent_to(kMain, WM_KEYDOWN).empty());
    host(w(201, 11, "2"));
    auto f6 = rec.sent_to(kMain, WM_KEYDOWN);
    ASSERT_EQ(f6.size(), 1u);
    EXPECT_EQ(f6[0].w, 117u);
    host(w(201, 11, "9"));
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_NE(rec.boxes[0].text.find("[9]"), std::string::npos);
    EXPECT_EQ(k.ef.cmd201Mode, 0);
    EXPECT_EQ(rec.sent_to(kMain, WM_KEYDOWN).size(), 1u);
    // Unknown numbers: a box and everything cleared.
    host(w(201, 0, "1"));
    host(w(201, 2, "id"));
    host(w(201, 12, "x"));
    // One box comes from the refused 9 and one from unknown field 12. The second box also clears
    // the riyoushaNo stored by field 2.
    EXPECT_EQ(rec.boxes.size(), 2u);
    EXPECT_EQ(k.ef.riyoushaNo, "");
}

// With set.cmd200 at 1, the four commands give three boxes. The box for field 17 shows the text
// sent and the value stored. Field 5 types F6 and fills F6_MODE just as field 11 of 201 does.
TEST_F(FormsTest, Efile200StoresWithoutChecksAndMasksThePassword) {
    k.set.cmd200 = 1;
    host(w(200, 6, "pw123"));
    host(w(200, 17, "TRUE"));
    host(w(200, 0, "C:\\list.txt"));
    host(w(200, 14, "nothing"));
    EXPECT_EQ(k.ef.etaxApiPassword, "pw123");
    EXPECT_EQ(k.ef.dairiFlag, 1);
    EXPECT_EQ(k.ef.sListPath, "C:\\list.txt");
    ASSERT_EQ(rec.boxes.size(), 3u);
    EXPECT_EQ(rec.boxes[0].text, "[ESC200:(6)]:etaxApiPassword=[****]");
    EXPECT_EQ(rec.boxes[1].text, "[ESC200:(17)]:dairi_hantei=[TRUE](TRUE)");
    for (const Box& b : rec.boxes) EXPECT_EQ(b.text.find("pw123"), std::string::npos);
    host(w(200, 5, "5"));
    EXPECT_EQ(rec.sent_to(kMain, WM_KEYDOWN).size(), 1u);
    EXPECT_EQ(k.ef.F6_MODE.size(), 500u);
}

TEST_F(FormsTest, RefusalBoxNeverShowsThePassword) {
    host(w(200, 6, "topsecret"));
    host(w(200, 4, "3"));
    // The refusal box shows the stored mode in clear but the password only as ****.
    ShowDenshi200Refusal(k);
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].caption, sj("ESC[200コマンドからの電子申告実行"));
    EXPECT_EQ(rec.boxes[0].text.find("topsecret"), std::string::npos);
    EXPECT_NE(rec.boxes[0].text.find("PASS=****"), std::string::npos);
    EXPECT_NE(rec.boxes[0].text.find("MODE=3"), std::string::npos);
    // Without a national or local mode the run does nothing.
    DoDenshi201(k);
    EXPECT_EQ(rec.boxes.size(), 1u);
}

TEST_F(FormsTest, InitClearsEverything) {
    host(w(201, 0, "1"));
    host(w(201, 5, "name"));
    InitDenshi201Param(k.ef);
    EXPECT_EQ(k.ef.cmd201Mode, 0);
    EXPECT_EQ(k.ef.riyoushaName, "");
    EXPECT_EQ(k.ef.F6_MODE, "");
    // With the parameters cleared, CheckSendMode finds no send mode and returns 0.
    EXPECT_EQ(CheckSendMode(k.ef), 0);
}

// The text holds a source, '*' and a destination, with blanks around the '*' trimmed. An empty or
// missing source gives 101 and an empty destination 102. Modes 5 and 9 store the mode as the
// status and parse nothing. Every request ends with WM_KEYDOWN 135 (F24) to the main window.
TEST_F(FormsTest, FileCopyRequest) {
    struct Case {
        int mode;
        std::string text;
        int status;
        const char* src;
        const char* dst;
    };
    const Case cases[] = {
        {0, "C:\\a.txt * D:\\b.txt", 0, "C:\\a.txt", "D:\\b.txt"},
        {2, "*D:\\b.txt", 101, "", ""},
        {1, "C:\\a.txt*", 102, "", ""},
        {1, "no star", 101, "", ""},
        {5, "C:\\list.txt", 5, "", ""},
        {9, "x", 9, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        k.rq = HostRequests{};
        rec.sent.clear();
        // The length field equals the text size, so each request arrives whole in one call.
        host("\x1b[210;" + std::to_string(c.text.size()) + ";" + std::to_string(c.mode) + "W" + c.text);
        EXPECT_EQ(k.rq.s210, c.status);
        EXPECT_EQ(k.rq.src210, c.src);
        EXPECT_EQ(k.rq.dst210, c.dst);
        auto f24 = rec.sent_to(kMain, WM_KEYDOWN);
        ASSERT_EQ(f24.size(), 1u);
        EXPECT_EQ(f24[0].w, 135u);
    }
    EXPECT_EQ(k.rq.t210, "");
    // Too long: status 100 once all bytes have arrived; waiting meanwhile shows 99.
    k.rq = HostRequests{};
    // 181 bytes are declared and only 100 are sent, so the status stays R210_IDLE until the other
    // 81 arrive. 100 + 81 = 181 completes the request, which is then judged too long.
    host("\x1b[210;181;0W" + std::string(100, 'a'));
    EXPECT_EQ(k.rq.s210, R210_IDLE);
    host(std::string(81, 'a'));
    EXPECT_EQ(k.rq.s210, 100);
}

// Requests 251 to 254 and 259 only store their part; just 250 sends WM_COMMAND 3002 to start the
// program. A new 253 empties the stored set.
TEST_F(FormsTest, ProgramRequestSet) {
    host("\x1b[253;7;2Wprog.ex");
    // Three requests in one chunk of host data are each parsed in turn.
    host("\x1b[251;3;1Wtpl\x1b[252;3;4Winf\x1b[254;5WdoNot");
    EXPECT_EQ(k.rq.exeFName, "prog.ex");
    EXPECT_EQ(k.rq.ESC250ExeFlg, 2);
    EXPECT_EQ(k.rq.TemplateFName, "tpl");
    EXPECT_EQ(k.rq.ESC250iFlg, 4);
    EXPECT_EQ(k.rq.ESC250_2Donot, 1);
    EXPECT_TRUE(rec.sent_to(kMain, WM_COMMAND).empty());
    host("\x1b[250;4;3;1Wtemp");
    EXPECT_EQ(k.rq.TempFName, "temp");
    EXPECT_EQ(k.rq.mode250, 3);
    EXPECT_EQ(k.set.esc250, 1);  // the host switched the log on
    auto cmd = rec.sent_to(kMain, WM_COMMAND);
    ASSERT_EQ(cmd.size(), 1u);
    EXPECT_EQ(cmd[0].w, 3002u);
    host("\x1b[259W");
    EXPECT_EQ(k.rq.ESC250ExeFlg, 99);
    host("\x1b[253;1;0Wz");  // clears the set
    EXPECT_EQ(k.rq.TempFName, "");
    EXPECT_EQ(k.rq.ESC250_2Donot, 0);
}

// ESC [ 920 W runs kvt_readwrite.exe from the qel folder under st.base. If the program is missing,
// it opens a box and starts nothing. The host name "host one" is passed in quotes and the plain
// "h" bare, each followed by the text.
TEST(FormsReadWrite, ProgramStartWithTheHostNameAndTheText) {
    qel_test::DriveTree tree;
    forms_test::Recorder rec;
    kvgp2::Kvgp2 k;
    k.ops = &rec;
    k.st.base = "C:\\";
    k.st.host = "host one";
    k.st.f_hwnd = 77;
    kvgp2::esc920(k, "get a.txt");
    ASSERT_EQ(rec.boxes.size(), 1u);  // missing program
    EXPECT_NE(rec.boxes[0].text.find(sj(" が存在しません")), std::string::npos);
    EXPECT_TRUE(rec.starts.empty());
    tree.write("C/qel/kvt_readwrite.exe", "x");
    kvgp2::esc920(k, "get a.txt");
    ASSERT_EQ(rec.starts.size(), 1u);
    EXPECT_EQ(rec.starts[0], "C:\\qel\\kvt_readwrite.exe \"host one\" get a.txt");
    EXPECT_EQ(kvgp2::readwrite_command("p", "h", "x y"), "p h x y");
    // Without a frame (a replayed host stream) nothing is started.
    k.st.f_hwnd = 0;
    kvgp2::esc920(k, "get a.txt");
    EXPECT_EQ(rec.starts.size(), 1u);
}

}  // namespace
