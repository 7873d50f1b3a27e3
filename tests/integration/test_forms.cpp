// The form window kvgp2 as a real process: the frame kvt opens it on the test host's 'N'
// command for a form window, the host draws a form in it (lines, boxes, an arc, marks, text
// and an input field) and sets its key texts, and the keys and clicks this test process
// gives the window (window messages to its handles, as the window system gives them) come
// back to the host as the window's 'K' and 'M' frames. The host's 'E' ends the window.
#include "form_window_fixture.h"

#include "common/messages.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/win/win.h"
#include "support/odd_files.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <thread>

using namespace testhost;
using namespace textwin_it;
using namespace form_it;

namespace {

class FormWinTest : public FormWindowTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(init_window_process("integration_test_forms")); }
};

// The settings file of a form of the family "ＪＯＢ" (in its screen-size and form folders);
// empty when there is none.
fs::path form_settings_file(const qel_test::DriveTree& tree) {
    const fs::path job = tree.drive('C') / "qel" / "kvinf" / plat::text::cp932_to_utf8(plat::text::sj("ＪＯＢ"));
    if (!fs::exists(job)) return {};
    for (const auto& e : fs::recursive_directory_iterator(job))
        if (e.path().filename() == "MYDATA.txt") return e.path();
    return {};
}

// A window's picture as its owner draws it, decoded.
QImage window_picture(win::HWND h) {
    const std::string png = win::print_window(h);
    QImage picture;
    picture.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG");
    return picture.convertToFormat(QImage::Format_RGB32);
}

TEST_F(FormWinTest, FormKeysClicksAndEnd) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(host_.send_block(5, 'N', "1"));
    auto n = host_.expect(frame(5, 'N'), 20000);
    ASSERT_TRUE(n) << "no 'N' answer";
    ASSERT_EQ(n->text(), "01") << "the frame did not start the form window";
    win::HWND main = find_main_window(10000);
    ASSERT_NE(main, 0u) << "no form window";
    const pid_t pid = win::window_process(main);
    win::HWND draw = drawing_window(main);
    ASSERT_NE(draw, 0u);
    EXPECT_EQ(win::window_process(draw), pid);

    // A form: size, lines, boxes, an arc, marks, text and an input field; then the key text
    // of F1, so the key's answer shows that everything before it was taken.
    ASSERT_NO_FATAL_FAILURE(send_screen(
        "\x1b[103;1200;900;700;500W"
        "\x1b?HI\r\x1b?HGL1;20;70;1180;70;FFFF\r\x1b?HGL1;20;100;1180;100;3333\r"
        "\x1b?HGH1;20;70;1180;100\r\x1b?HGF2;20;100;120;400;1\r\x1b?HGC3;1120;30;24;0;0\r"
        "\x1b?HGK3;60;30;9\r\x1b?HSF1;1;16;32\r\x1b?HAM300;20\r\x1b?HSM16;0\r\x1b?HGMLEDGER\r"
        "\x1b?HNW1000;300;180;26;0;160;12345\r\x1b?HD\r\x1b[1;2zOK"));
    // Host data reaches the window through the frame on its own way: F1 is pressed until
    // its text arrives (an F1 before that has no text and sends nothing).
    bool taken = false;
    for (int i = 0; i < 40 && !taken; ++i) {
        win::send_message(main, win::WM_KEYDOWN, win::VK_F1, 0);
        auto r = host_.expect(frame(-1, 'K'), 250);
        if (!r) continue;
        ASSERT_EQ(r->text(), "4f");
        taken = true;
    }
    ASSERT_TRUE(taken) << "the form's key text never arrived";
    ASSERT_NO_FATAL_FAILURE(expect_keys({"4b"}, "F1 with its host text"));

    struct Key {
        win::UINT msg;
        win::WPARAM wp;
        std::vector<std::string> codes;
    };
    const Key keys[] = {
        {win::WM_KEYDOWN, win::VK_F5, {"18"}},
        {win::WM_KEYDOWN, win::VK_UP, {"10"}},
        {win::WM_KEYDOWN, win::VK_RIGHT, {"06"}},
        {win::WM_CHAR, 'a', {"61"}},
        {win::WM_CHAR, u'漢', {"8a", "bf"}},
    };
    for (const Key& k : keys) {
        win::send_message(main, k.msg, k.wp, 0);
        ASSERT_NO_FATAL_FAILURE(expect_keys(k.codes, "key " + std::to_string(k.wp)));
    }
    // F2 has no text: nothing reaches the host (the next key is the only one).
    win::send_message(main, win::WM_KEYDOWN, win::VK_F2, 0);
    win::send_message(main, win::WM_KEYDOWN, win::VK_DOWN, 0);
    ASSERT_NO_FATAL_FAILURE(expect_keys({"0e"}, "F2 then Down"));

    // A click on the form at zoom 1/2 (the middle registered ratio): pixel (108, 54) is the
    // form point (200, 100).
    win::send_message(draw, win::WM_LBUTTONDOWN, win::MK_LBUTTON, win::MAKELPARAM(108, 54));
    auto m = host_.expect(frame(-1, 'M'), 5000);
    ASSERT_TRUE(m) << "no click";
    EXPECT_EQ(m->win, 1);
    EXPECT_EQ(m->text(), "0,2,200,100,0,1");
    // A click left of the form's margin reports 0, not a negative position.
    win::send_message(draw, win::WM_LBUTTONDOWN, win::MK_LBUTTON, win::MAKELPARAM(2, 54));
    m = host_.expect(frame(-1, 'M'), 5000);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text(), "0,2,0,100,0,1");

    // The close button sends the close text; the window stays.
    win::send_message(main, win::WM_CLOSE, 0, 0);
    ASSERT_NO_FATAL_FAILURE(expect_keys({"03"}, "close"));
    EXPECT_TRUE(win::is_window(main));

    // The host ends the window: the frame sends WM__EXIT, the process ends.
    ASSERT_TRUE(host_.send_block(1, 'E', ""));
    EXPECT_TRUE(host_.expect(frame(1, 'E'), 10000));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (win::is_window(main) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(win::is_window(main));
}

// The largest input fields a host line can ask for (NW, then NS, with every size
// 16777215, each twice): the field is cut to what the drawing window shows, the form
// window's peak memory grows by no more than a few pictures of the screen, and the frame
// hands another form window its data meanwhile without a long wait. The figures go to
// stderr.
TEST_F(FormWinTest, HostSizedInputFieldsAreCutToTheDrawingWindow) {
    ASSERT_NO_FATAL_FAILURE(connect());
    std::vector<win::HWND> mains;
    ASSERT_NO_FATAL_FAILURE(open_forms(2, &mains));
    const win::HWND A = mains[0], B = mains[1];
    ASSERT_NO_FATAL_FAILURE(send_and_sync(1, A, "\x1b[101;0;1W\x1b?HNU1\r"));
    ASSERT_NO_FATAL_FAILURE(send_and_sync(2, B, "\x1b[101;0;1W"));
    const win::HWND draw = drawing_window_of(1, A);
    ASSERT_NE(draw, 0u);
    win::RECT shows{};
    ASSERT_TRUE(win::get_client_rect(draw, &shows));
    const pid_t owner = win::window_process(A);
    const long before = qel_test::status_mib(owner, "VmHWM");
    ASSERT_GT(before, 0) << "no VmHWM for " << owner;
    using clock = std::chrono::steady_clock;
    for (const std::string cmd : {"NW", "NS"}) {
        SCOPED_TRACE(cmd);
        const std::string line = "\x1b?H" + cmd + "0;0;16777215;16777215;0;0;x\r";
        const auto t0 = clock::now();
        ASSERT_TRUE(host_.send_block(1, 'L', line + line));
        // B's data right behind: the frame hands it on once window 1 has taken its own.
        ASSERT_NO_FATAL_FAILURE(send_and_sync(2, B, ""));
        const double held = std::chrono::duration<double>(clock::now() - t0).count();
        ASSERT_NO_FATAL_FAILURE(send_and_sync(1, A, ""));
        // The input field: the drawing window's shown child that carries the form's title,
        // within what the drawing window shows.
        win::HWND field = 0;
        for (win::HWND h : runtime_windows())
            if (win::get_parent(h) == draw && win::is_window_visible(h) && win::get_window_text(h).rfind("Z0001", 0) == 0)
                field = h;
        ASSERT_NE(field, 0u) << "no input field";
        win::RECT r{};
        ASSERT_TRUE(win::get_window_rect(field, &r));
        EXPECT_GT(r.right - r.left, 0);
        EXPECT_LE(r.right - r.left, shows.right);
        EXPECT_LE(r.bottom - r.top, shows.bottom);
        const long peak = qel_test::status_mib(owner, "VmHWM");
        std::fprintf(stderr, "kvgp2 %s twice: field %d x %d in a drawing window of %d x %d, peak %ld MiB "
                     "(%ld before), another window answered after %.2f s\n", cmd.c_str(), r.right - r.left,
                     r.bottom - r.top, shows.right, shows.bottom, peak, before, held);
        EXPECT_LT(peak - before, 100) << "MiB more at the peak";
        EXPECT_LT(held, 5.0) << "the frame kept the other window waiting";
    }
    ASSERT_NO_FATAL_FAILURE(end_window(1, A));
    ASSERT_NO_FATAL_FAILURE(end_window(2, B));
}

// Three form windows of one family: parent A (window 1) with its child B (window 2), and
// parent C (window 3). C shown or activated hides B through WindowInfo.txt and WM__COM;
// A activated shows it again.
TEST_F(FormWinTest, FamilyHidesAndShowsThroughTheWindowStateTable) {
    ASSERT_NO_FATAL_FAILURE(connect());
    std::vector<win::HWND> mains;
    ASSERT_NO_FATAL_FAILURE(open_forms(3, &mains));
    const win::HWND A = mains[0], B = mains[1], C = mains[2];
    ASSERT_NO_FATAL_FAILURE(send_and_sync(1, A, "\x1b[101;0;1W\x1b?HFN1;JOB$A\r"));
    ASSERT_NO_FATAL_FAILURE(send_and_sync(2, B, "\x1b[101;0;1W\x1b?HFN1300;JOB$B\r"));
    EXPECT_TRUE(visible_within(B, true, 5000));
    ASSERT_NO_FATAL_FAILURE(send_and_sync(3, C, "\x1b[101;0;1W\x1b?HFN3;JOB$C\r"));
    // C shown with its form is the active parent: A stays, A's child B goes.
    EXPECT_TRUE(visible_within(B, false, 5000)) << "the other parent's child stayed";
    EXPECT_TRUE(win::is_window_visible(A));
    win::send_message(A, win::WM_ACTIVATE, win::WA_ACTIVE, 0);
    EXPECT_TRUE(visible_within(B, true, 5000)) << "the own child did not come back";
    win::send_message(C, win::WM_ACTIVATE, win::WA_ACTIVE, 0);
    EXPECT_TRUE(visible_within(B, false, 5000)) << "the other parent's child stayed";
    EXPECT_TRUE(win::is_window_visible(A));
    // The state file holds the three records.
    auto t = qel_test::read_file(tree_.drive('C') / "qel" / "kvinf" /
                                 plat::text::cp932_to_utf8(plat::text::sj("ＪＯＢ")) / "WindowInfo.txt");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), 23200u);
    // The host ends B: its record is cleared.
    ASSERT_TRUE(host_.send_block(2, 'E', ""));
    EXPECT_TRUE(host_.expect(frame(2, 'E'), 10000));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (win::is_window(B) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    t = qel_test::read_file(tree_.drive('C') / "qel" / "kvinf" /
                            plat::text::cp932_to_utf8(plat::text::sj("ＪＯＢ")) / "WindowInfo.txt");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->substr(2 * 232, 4), std::string(4, '\0'));
}

// A settings file kvgp2term.txt that is no regular file (a FIFO, a device, a socket, a
// folder, a link to a FIFO, a link loop) or is far too large reads as no settings: the
// form window comes up at once and the host's request is answered with its number (it
// was answered 99 after 30 s, the window blocked on the file).
TEST_F(FormWinTest, OddSettingsFileStillGivesAFormWindowAtOnce) {
    ASSERT_NO_FATAL_FAILURE(connect());
    const fs::path settings = tree_.drive('C') / "qel" / "kvgp2term.txt";
    for (qel_test::Odd o : qel_test::odd_kinds_and_oversized()) {
        SCOPED_TRACE(qel_test::odd_name(o));
        qel_test::remove_odd(settings);
        ASSERT_TRUE(qel_test::lay_odd(settings, o, 17ull << 20));
        const auto t0 = std::chrono::steady_clock::now();
        int wno = 0;
        const win::HWND main = open_form(&wno);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
        EXPECT_TRUE(wno >= 1 && wno < 99) << wno;  // a window number, never the refusal 99
        ASSERT_NE(main, 0u);
        ASSERT_NO_FATAL_FAILURE(end_window(wno, main));
    }
}

// A window-state file of the family that is no regular file (a FIFO, a device, a socket, a
// folder, a link to a FIFO, a link loop) or is 100 MB long is neither read nor replaced:
// the form window shows its form and takes the host's data at once (it never waits on the
// file nor reads 100 MB), and what stands at the name stays as it was.
TEST_F(FormWinTest, OddWindowStateFileIsLeftAloneAndTheFormGoesOn) {
    ASSERT_NO_FATAL_FAILURE(connect());
    const fs::path job = tree_.drive('C') / "qel" / "kvinf" / plat::text::cp932_to_utf8(plat::text::sj("ＪＯＢ"));
    fs::create_directories(job);
    const fs::path info = job / "WindowInfo.txt";
    for (qel_test::Odd o : qel_test::odd_kinds_and_oversized()) {
        SCOPED_TRACE(qel_test::odd_name(o));
        qel_test::remove_odd(info);
        ASSERT_TRUE(qel_test::lay_odd(info, o));
        struct stat before {};
        ASSERT_EQ(::lstat(info.c_str(), &before), 0);
        int wno = 0;
        const win::HWND main = open_form(&wno);
        ASSERT_NE(main, 0u);
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main, "\x1b[101;0;1W\x1b?HFN1;JOB$A\r"));
        EXPECT_TRUE(visible_within(main, true, 5000));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
        struct stat after {};
        ASSERT_EQ(::lstat(info.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the name was replaced";
        EXPECT_EQ(after.st_size, before.st_size);
        ASSERT_NO_FATAL_FAILURE(end_window(wno, main));
    }
}

// The per-form settings: the user moves and sizes the form window and registers the window
// of the zoom step ("１ｳｨﾝﾄﾞｳ全登録", command 1004 of the drawing window); the settings file
// of the form is written; the host ends the window and opens the form again, which comes
// back at the registered place and size.
TEST_F(FormWinTest, RegisteredPlaceAndSizeComeBackAtTheNextOpen) {
    ASSERT_NO_FATAL_FAILURE(connect());
    auto settings_file = [&] { return form_settings_file(tree_); };

    int wno = 0;
    win::HWND main = open_form(&wno);
    ASSERT_NE(main, 0u) << "no form window";
    win::HWND draw = drawing_window_of(wno, main);
    ASSERT_NE(draw, 0u);
    ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main, "\x1b?HFN12;JOB$FORM\r"));
    EXPECT_TRUE(settings_file().empty()) << "settings written without a registration";
    const win::RECT placed{137, 91, 137 + 612, 91 + 455};
    ASSERT_TRUE(win::set_window_pos(main, 0, placed.left, placed.top, 612, 455, win::SWP_NOZORDER));
    ASSERT_TRUE(rect_within(main, placed, 5000));
    win::send_message(draw, win::WM_COMMAND, 1004, 0);
    const fs::path file = settings_file();
    ASSERT_FALSE(file.empty()) << "no settings file";
    EXPECT_EQ(file.parent_path().filename(), plat::text::cp932_to_utf8(plat::text::sj("ＦＯＲＭ")));
    const std::string text = qel_test::read_file(file).value_or("");
    EXPECT_NE(text.find("\r\n#title =MYDATA.txt\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("wx2    =137\r\nwy2    =91\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("width2 =612\r\nheight2=455\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ht2w   =1\r\nht2h   =2\r\n"), std::string::npos) << text;
    ASSERT_NO_FATAL_FAILURE(end_window(wno, main));

    // The form again: placed where it was registered.
    main = open_form(&wno);
    ASSERT_NE(main, 0u);
    ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main, "\x1b?HFN12;JOB$FORM\r"));
    EXPECT_TRUE(rect_within(main, placed, 5000));
    // A click at pixel (108, 54) is the form point (200, 100) at the registered 1/2.
    draw = drawing_window_of(wno, main);
    ASSERT_NE(draw, 0u);
    win::send_message(draw, win::WM_LBUTTONDOWN, win::MK_LBUTTON, win::MAKELPARAM(108, 54));
    auto m = host_.expect(frame(-1, 'M'), 5000);
    ASSERT_TRUE(m) << "no click";
    EXPECT_EQ(m->text(), "0,2,200,100,0,1");
    ASSERT_NO_FATAL_FAILURE(end_window(wno, main));
}

// The zoom step comes back too. The user picks 3/4 from the zoom list of the settings popup
// (command 14 of the drawing window: the list runs from 2/1 down, and 3/4 is its fifteenth
// ratio) and registers the window of the step; the host ends the window, opens the form
// again and draws it. The reopened window stands at the registered place and size and
// shows the form at 3/4: a click lands on the form point of 3/4, and the form's rule is
// drawn 3/4 of its host length long. Its picture is saved for people to look at.
TEST_F(FormWinTest, RegisteredZoomStepComesBackAtTheNextOpen) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // A form of 1200 x 900 host units: a title and a rule of 400 units at y 100.
    const std::string form = "\x1b[103;1200;900;700;500W\x1b?HI\r\x1b?HSF1;1;16;32\r\x1b?HAM100;40\r\x1b?HSM16;0\r" +
                             plat::text::sj("\x1b?HGM控え帳票\r") + "\x1b?HGL1;100;100;500;100;FFFF\r\x1b?HD\r";
    const std::string fn = "\x1b?HFN12;JOB$FORM\r";
    int wno = 0;
    win::HWND main = open_form(&wno);
    ASSERT_NE(main, 0u) << "no form window";
    win::HWND draw = drawing_window_of(wno, main);
    ASSERT_NE(draw, 0u);
    ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main, form + fn));
    const win::RECT placed{151, 77, 151 + 640, 77 + 470};
    ASSERT_TRUE(win::set_window_pos(main, 0, placed.left, placed.top, 640, 470, win::SWP_NOZORDER));
    ASSERT_TRUE(rect_within(main, placed, 5000));
    win::send_message(draw, win::WM_COMMAND, 14, 0);
    win::send_message(draw, win::WM_COMMAND, 1004, 0);
    const fs::path file = form_settings_file(tree_);
    ASSERT_FALSE(file.empty()) << "no settings file";
    const std::string text = qel_test::read_file(file).value_or("");
    EXPECT_NE(text.find("wx2    =151\r\nwy2    =77\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("width2 =640\r\nheight2=470\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ht2w   =3\r\nht2h   =4\r\n"), std::string::npos) << text;
    ASSERT_NO_FATAL_FAILURE(end_window(wno, main));

    // The host opens the form again (at the start zoom 1/2) and draws it.
    main = open_form(&wno);
    ASSERT_NE(main, 0u);
    draw = drawing_window_of(wno, main);
    ASSERT_NE(draw, 0u);
    ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main, form + fn));
    EXPECT_TRUE(rect_within(main, placed, 5000));
    // A click at pixel (158, 79) is the form point (200, 100) at 3/4 (at 1/2 it would be
    // (300, 150)).
    win::send_message(draw, win::WM_LBUTTONDOWN, win::MK_LBUTTON, win::MAKELPARAM(158, 79));
    auto m = host_.expect(frame(-1, 'M'), 5000);
    ASSERT_TRUE(m) << "no click";
    EXPECT_EQ(m->text(), "0,2,200,100,0,1");

    const QImage whole = window_picture(main);
    ASSERT_FALSE(whole.isNull()) << "no picture of the window";
    const fs::path dir = qel_test::artifacts_dir() / "forms";
    fs::create_directories(dir);
    EXPECT_TRUE(whole.save(QString::fromStdString((dir / "registered_zoom_reopened.png").string()), "PNG"));
    // The rule from host x 100 to 500 at y 100: pixels 83 to 382 of row 79 at 3/4 (at 1/2
    // it would be 58 to 257 of row 54), one pixel high, on the form's background.
    const QImage pic = window_picture(draw);
    ASSERT_GT(pic.width(), 400);
    ASSERT_GT(pic.height(), 100);
    const QRgb ink = pic.pixel(200, 79), paper = pic.pixel(200, 95);
    EXPECT_NE(ink, paper);
    for (int x = 84; x <= 381; ++x) ASSERT_EQ(pic.pixel(x, 79), ink) << "x " << x;
    EXPECT_NE(pic.pixel(80, 79), ink);
    EXPECT_NE(pic.pixel(386, 79), ink);
    EXPECT_NE(pic.pixel(200, 77), ink);
    EXPECT_NE(pic.pixel(200, 81), ink);
    ASSERT_NO_FATAL_FAILURE(end_window(wno, main));
}

// The close-all command of the other-forms popup through real processes. Parent A (window
// 1) with its child B (window 2) and a second parent D (window 4) of the same group, and
// parent C (window 3) of another group. B's right click opens the other-forms popup (the
// scripted user chooses "全帳票終了処理"): B asks A and D to close (twice) with synchronous
// sends, each of them sends its close key to the host through the frame while B waits, and
// B sends its own. The host ends each window as its first close key arrives, so later close
// requests meet windows that are ending or gone. Nothing deadlocks; C stays.
TEST_F(FormWinTest, CloseAllClosesEveryFormOfTheGroup) {
    tree_.write("ui.txt", "800\n");
    ASSERT_NO_FATAL_FAILURE(connect());
    std::vector<win::HWND> mains;
    ASSERT_NO_FATAL_FAILURE(open_forms(4, &mains));
    const win::HWND A = mains[0], B = mains[1], C = mains[2], D = mains[3];
    ASSERT_NO_FATAL_FAILURE(send_and_sync(1, A, "\x1b[101;0;1W\x1b?HFN1;JOB$A\r"));
    ASSERT_NO_FATAL_FAILURE(send_and_sync(3, C, "\x1b[101;0;1W\x1b?HFN3;JOB$C\r"));
    ASSERT_NO_FATAL_FAILURE(send_and_sync(4, D, "\x1b[101;0;1W\x1b?HFN101;JOB$D\r"));
    // B: a child of A with a form list (so a right click opens the other-forms popup) and
    // its input frame drawn in the drawing window; its title names the drawing window.
    ASSERT_NO_FATAL_FAILURE(send_and_sync(2, B, "\x1b[101;0;1W\x1b?HFN1300;JOB$B\r\x1b?HNU0\r\x1b?HPU1;0;CALL\r\x1b[105;0W"));
    std::string t = win::get_window_text(B);
    std::size_t p = t.find("schwnd(");
    ASSERT_NE(p, std::string::npos) << t;
    const auto drawB = static_cast<win::HWND>(std::strtoul(t.c_str() + p + 7, nullptr, 10));
    win::send_message(drawB, win::WM_RBUTTONDOWN, win::MK_RBUTTON, win::MAKELPARAM(300, 200));

    std::map<int, int> closes;
    std::set<int> ended;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ended.size() < 3 && std::chrono::steady_clock::now() < end) {
        auto k = host_.expect(frame(-1, 'K'), 500);
        if (!k) continue;
        EXPECT_EQ(k->text(), "03") << "window " << k->win;
        ++closes[k->win];
        if (k->win != 3 && ended.insert(k->win).second) {
            ASSERT_TRUE(host_.send_block(k->win, 'E', ""));
        }
    }
    EXPECT_EQ(ended, (std::set<int>{1, 2, 4}));
    EXPECT_EQ(closes.count(3), 0u) << "the other group's form was asked to close";
    for (win::HWND h : {A, B, D}) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (win::is_window(h) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(win::is_window(h));
    }
    EXPECT_TRUE(host_.absent(frame(3, 'K'), 500));
    EXPECT_TRUE(win::is_window(C));
    // C still answers: it was never blocked.
    ASSERT_NO_FATAL_FAILURE(send_and_sync(3, C, ""));
    // The popup offered the group's other forms, A then D, and not C.
    std::string ui = qel_test::read_file(tree_.root() / "ui.log").value_or("");
    std::size_t m = ui.find("menu||");
    ASSERT_NE(m, std::string::npos) << ui;
    std::string menu = ui.substr(m, ui.find('\n', m) - m);
    EXPECT_NE(menu.find("401:"), std::string::npos) << menu;
    EXPECT_NE(menu.find("404:"), std::string::npos) << menu;
    EXPECT_LT(menu.find("401:"), menu.find("404:")) << menu;
    EXPECT_EQ(menu.find("403:"), std::string::npos) << menu;
    EXPECT_NE(menu.find("800:全帳票終了処理"), std::string::npos) << menu;
    EXPECT_NE(menu.find("|800"), std::string::npos) << menu;
    // The window-state table keeps C's record only.
    auto wi = qel_test::read_file(tree_.drive('C') / "qel" / "kvinf" /
                                  plat::text::cp932_to_utf8(plat::text::sj("ＪＯＢ")) / "WindowInfo.txt");
    ASSERT_TRUE(wi);
    for (int n : {1, 2, 4}) EXPECT_EQ(wi->substr(static_cast<std::size_t>(n) * 232, 4), std::string(4, '\0')) << n;
    EXPECT_NE(wi->substr(3 * 232, 4), std::string(4, '\0'));
}

// F6 pressed by the window itself inside its host data: the older parameters with the F6
// mode 5 make the window send itself F6, which shows the refusal box. While the box is open
// (the scripted user keeps it 600 ms) the frame passes more host data on; the window takes
// it as a sequence of its own, shows the box once, and the new key text works afterwards.
TEST_F(FormWinTest, F6SentToItselfInsideHostDataShowsOneBoxAndTakesLaterData) {
    tree_.write("ui.txt", "IDOK@600\n");
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(host_.send_block(5, 'N', "1"));
    ASSERT_TRUE(host_.expect(frame(5, 'N', "01"), 20000));
    win::HWND main = find_main_window(10000);
    ASSERT_NE(main, 0u);
    auto w200 = [](int n, std::string_view text) {
        return "\x1b[200;" + std::to_string(text.size()) + ";" + std::to_string(n) + "W" + std::string(text);
    };
    ASSERT_TRUE(host_.send_block(1, 'L', w200(6, "hushword") + w200(5, "5")));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(host_.send_block(1, 'L', "\x1b[1;1zB"));
    // F1 until its key text is the new one (the box closed and the data taken).
    const bool taken = qel_test::within(qel_test::kReadyMs, [&] {
        win::send_message(main, win::WM_KEYDOWN, win::VK_F1, 0);
        auto r = host_.expect(frame(1, 'K'), 250);
        return r && r->text() == "42";
    });
    EXPECT_TRUE(taken) << "the data sent while the box was open was lost";
    std::string ui = qel_test::read_file(tree_.root() / "ui.log").value_or("");
    std::size_t first = ui.find("box|");
    ASSERT_NE(first, std::string::npos) << ui;
    EXPECT_NE(ui.find("ESC[200コマンドからの電子申告実行"), std::string::npos) << ui;
    EXPECT_EQ(ui.find("box|", first + 1), std::string::npos) << "more than one box: " << ui;
    EXPECT_EQ(ui.find("hushword"), std::string::npos) << "the password was shown";
    EXPECT_TRUE(win::is_window(main));
}

// The string list of a text field through the real window: a right click in the field
// opens its string popup, whose first choice registers the field's text; the next popup
// lists it, and choosing it types the End key's text and then the string to the host.
TEST_F(FormWinTest, StringListChoiceTypesTheString) {
    tree_.write("ui.txt", "599\n500\n");  // the popups' choices, in order
    ASSERT_NO_FATAL_FAILURE(connect());
    std::vector<win::HWND> mains;
    ASSERT_NO_FATAL_FAILURE(open_forms(1, &mains));
    const win::HWND main = mains[0];
    // A form of the family JOB with a text field of kind 7 at (40, 40), 160 x 26, holding
    // "Osaka"; End types "E" before a chosen string.
    ASSERT_NO_FATAL_FAILURE(send_and_sync(1, main,
                                          "\x1b[103;1200;900;700;500W\x1b?HFN12;JOB$FORM\r\x1b?HNU0\r\x1b?HI\r"
                                          "\x1b?HNW40;40;160;26;0;7160;Osaka\r\x1b?HD\r\x1b[29;1zE"));
    const win::HWND draw = drawing_window_of(1, main);
    ASSERT_NE(draw, 0u);
    // The field as the window places it at the start zoom 1/2 in its 700 x 500 window (its
    // left part kept in the visible area): a point inside it.
    const win::LPARAM at = win::MAKELPARAM(10, 30);
    win::send_message(draw, win::WM_RBUTTONDOWN, win::MK_RBUTTON, at);  // 599: register "Osaka"
    win::send_message(draw, win::WM_RBUTTONDOWN, win::MK_RBUTTON, at);  // 500: the first line
    ASSERT_NO_FATAL_FAILURE(expect_keys({"45", "4f", "73", "61", "6b", "61"}, "the chosen string"));
    // The list file of the kind holds the registered string.
    std::string list;
    const fs::path job = tree_.drive('C') / "qel" / "kvinf" / plat::text::cp932_to_utf8(plat::text::sj("ＪＯＢ"));
    for (const auto& e : fs::recursive_directory_iterator(job))
        if (e.path().filename().string().find(plat::text::cp932_to_utf8(plat::text::sj("Kind7"))) == 0)
            list = qel_test::read_file(e.path()).value_or("");
    EXPECT_EQ(list, "Osaka");
}

// The string table StInfo.txt of the family is there but cannot be read (64 MiB and one
// byte, or mode 0200 with the form window running as a user without root's power to read
// any file): the string popup of a field whose kind has no list yet would add the kind's
// entry to it. The window says why it did not, and the file stays as it was (it was
// rewritten with the one new line).
TEST_F(FormWinTest, AnUnreadableStringTableIsNeverReplaced) {
    ASSERT_TRUE(qel_test::programs_started_without_read_override());
    ASSERT_NO_FATAL_FAILURE(connect());
    const fs::path job = tree_.drive('C') / "qel" / "kvinf" / plat::text::cp932_to_utf8(plat::text::sj("ＪＯＢ"));
    fs::create_directories(job);
    const fs::path table = job / "StInfo.txt";
    const std::string entries = plat::text::sj("7:Kind7辞書.txt\t;7:登録済み;\r\n");
    const struct Case {
        const char* name;
        bool (*lay)(const fs::path&, const std::string&);
    } cases[] = {
        {"64 MiB and one byte",
         [](const fs::path& p, const std::string&) { return qel_test::lay_odd(p, qel_test::Odd::oversized, (64ull << 20) + 1); }},
        {"mode 0200", [](const fs::path& p, const std::string& b) { return qel_test::lay_write_only(p, b); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(table);
        fs::remove(tree_.root() / "ui.log");
        ASSERT_TRUE(c.lay(table, entries));
        const std::string before = qel_test::stand_of(table);
        int wno = 0;
        const win::HWND main = open_form(&wno);
        ASSERT_NE(main, 0u);
        // A text field of kind 7 at (40, 40), 160 x 26.
        ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main,
                                              "\x1b[103;1200;900;700;500W\x1b?HFN12;JOB$FORM\r\x1b?HNU0\r\x1b?HI\r"
                                              "\x1b?HNW40;40;160;26;0;7160;Osaka\r\x1b?HD\r"));
        const win::HWND draw = drawing_window_of(wno, main);
        ASSERT_NE(draw, 0u);
        win::send_message(draw, win::WM_RBUTTONDOWN, win::MK_RBUTTON, win::MAKELPARAM(10, 30));
        const std::string said = "文字列ファイルの登録を保存できませんでした。";
        auto told = [&] { return qel_test::read_file(tree_.root() / "ui.log").value_or("").find(said) != std::string::npos; };
        EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, told)) << qel_test::read_file(tree_.root() / "ui.log").value_or("");
        EXPECT_EQ(qel_test::stand_of(table), before) << "the file was written";
        if (fs::file_size(table) < (1u << 20)) {
            EXPECT_EQ(qel_test::read_file(table).value_or(""), entries);
        }
        ASSERT_NO_FATAL_FAILURE(end_window(wno, main));
    }
}

// A WindowInfo.txt at its bound: 64 tables (1,484,800 bytes, what its readers take). Tables
// of frames that no longer run go first, and the file becomes this frame's one table; 64
// tables that must stay (an older file's tables, which say nothing of their frame) leave no
// room: the save is refused with that reason (not disk space or write rights), and the file
// stays as it was, still readable for every window.
TEST_F(FormWinTest, AWindowStateFileAtItsBoundNeverGrowsPastIt) {
    ASSERT_NO_FATAL_FAILURE(connect());
    const fs::path job = tree_.drive('C') / "qel" / "kvinf" / plat::text::cp932_to_utf8(plat::text::sj("ＪＯＢ"));
    fs::create_directories(job);
    const fs::path info = job / "WindowInfo.txt";
    constexpr std::size_t kTable = 23200, kBound = 64 * kTable;
    auto put32 = [](std::string& s, std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    // A table whose record 1 is a shown window; record 0 names its frame when marked.
    auto table = [&](uint32_t frame, uint32_t window, bool marked) {
        std::string t(kTable, '\0');
        if (marked) {
            put32(t, 0, frame);
            std::memcpy(&t[12], "FRAME", 5);
            std::memcpy(&t[32], "1@ended", 7);  // no frame runs with this mark
        }
        put32(t, 232, window);
        put32(t, 236, 1);
        std::memcpy(&t[244], "Show", 4);
        return t;
    };
    const struct Case {
        const char* name;
        bool marked;
        bool written;
    } cases[] = {{"64 tables of ended frames", true, true}, {"64 tables that stay", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(tree_.root() / "ui.log");
        std::string laid;
        // Frames of process numbers no system gives (above 2^22).
        for (uint32_t i = 0; i < 64; ++i) laid += table((8388000u + i) << 9, 1000 + i, c.marked);
        ASSERT_EQ(laid.size(), kBound);
        tree_.write(info.lexically_relative(tree_.root()), laid);
        int wno = 0;
        const win::HWND main = open_form(&wno);
        ASSERT_NE(main, 0u);
        ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main, "\x1b[101;0;1W\x1b?HFN1;JOB$A\r"));
        EXPECT_TRUE(visible_within(main, true, 5000));
        const std::string now = qel_test::read_file(info).value_or("");
        const std::string log = qel_test::read_file(tree_.root() / "ui.log").value_or("");
        EXPECT_LE(now.size(), kBound);
        if (c.written) {
            ASSERT_EQ(now.size(), kTable) << "only this frame's table";
            uint32_t frame = 0;
            for (int i = 3; i >= 0; --i) frame = frame << 8 | static_cast<uint8_t>(now[static_cast<std::size_t>(i)]);
            EXPECT_EQ(frame, static_cast<uint32_t>(win::get_parent(main)));
            EXPECT_EQ(log.find("保存エラー"), std::string::npos) << log;
        } else {
            EXPECT_TRUE(now == laid) << "the file changed: " << now.size() << " bytes";
            EXPECT_NE(log.find("ウィンドウ状態ファイルには64台の端末の分しか記録できません"), std::string::npos) << log;
            EXPECT_EQ(log.find("ディスクの空き容量"), std::string::npos) << log;
        }
        ASSERT_NO_FATAL_FAILURE(end_window(wno, main));
        EXPECT_LE(qel_test::read_file(info).value_or("").size(), kBound);
    }
}

// Two frames, each with form window 1 of the same form family: each frame's window keeps
// its own record in the family's WindowInfo.txt, and when one ends only its record goes.
TEST_F(FormWinTest, TwoFramesKeepTheirOwnWindowStateRecords) {
    ASSERT_NO_FATAL_FAILURE(connect());
    testhost::Host host2;
    plat::process::StartOptions opt;
    opt.show = plat::process::SW_SHOWNORMAL;
    opt.current_directory = "C:\\";
    const std::string arg = "-h=127.0.0.1:" + std::to_string(host2.port());
    auto kvt2 = plat::process::start_host(qel_ / "kvt.exe", {arg}, opt,
                                          plat::process::join_command_line({"C:\\qel\\kvt.exe", arg}));
    ASSERT_TRUE(kvt2);
    ASSERT_TRUE(host2.accept(qel_test::kReadyMs)) << "the second frame did not connect";
    // Form window 1 of a frame: the main window titled "Z0001 :" that the frame owns.
    auto form_of = [](pid_t frame_pid) -> win::HWND {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            for (win::HWND h : runtime_windows()) {
                if (!win::is_window(h) || win::get_window_text(h).rfind("Z0001 :", 0) != 0) continue;
                const win::HWND owner = win::get_parent(h);
                if (owner != 0 && win::window_process(owner) == frame_pid) return h;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return 0;
    };
    ASSERT_TRUE(host_.send_block(5, 'N', "1"));
    ASSERT_TRUE(host_.expect(frame(5, 'N', "01"), 20000));
    const win::HWND a = form_of(kvt_->pid());
    ASSERT_NE(a, 0u);
    ASSERT_TRUE(host2.send_block(5, 'N', "1"));
    ASSERT_TRUE(host2.expect(frame(5, 'N', "01"), 20000));
    const win::HWND b = form_of(kvt2->pid());
    ASSERT_NE(b, 0u);
    ASSERT_NE(a, b);
    ASSERT_NO_FATAL_FAILURE(send_and_sync(1, a, "\x1b[101;0;1W\x1b?HFN1;JOB$A\r"));
    // The second frame's window takes its form (its sync through its own host).
    ASSERT_TRUE(host2.send_block(1, 'L', "\x1b[101;0;1W\x1b?HFN1;JOB$B\r\x1b[1;1zQ"));
    bool taken = false;
    for (int i = 0; i < 40 && !taken; ++i) {
        win::send_message(b, win::WM_KEYDOWN, win::VK_F1, 0);
        if (host2.expect(frame(1, 'K', "51"), 250)) taken = true;
    }
    ASSERT_TRUE(taken) << "the second frame's window did not take its form";
    win::send_message(b, win::WM_ACTIVATE, win::WA_ACTIVE, 0);
    win::send_message(a, win::WM_ACTIVATE, win::WA_ACTIVE, 0);
    const fs::path file = tree_.drive('C') / "qel" / "kvinf" / plat::text::cp932_to_utf8(plat::text::sj("ＪＯＢ")) /
                          "WindowInfo.txt";
    // Record 1 of each frame's table is its own window; record 0 names the frame.
    auto records = [&] {
        std::map<uint32_t, uint32_t> window_of_frame;  // frame window -> record 1's window
        const std::string t = qel_test::read_file(file).value_or("");
        for (std::size_t o = 0; o + 23200 <= t.size(); o += 23200) {
            auto u32 = [&](std::size_t at) {
                uint32_t v = 0;
                for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(t[o + at + static_cast<std::size_t>(i)]);
                return v;
            };
            if (t.compare(o + 12, 6, std::string("FRAME\0", 6)) == 0) window_of_frame[u32(0)] = u32(232);
        }
        return window_of_frame;
    };
    const win::HWND fa = win::get_parent(a), fb = win::get_parent(b);
    auto r = records();
    ASSERT_EQ(r.size(), 2u) << "one table per frame";
    EXPECT_EQ(r[static_cast<uint32_t>(fa)], static_cast<uint32_t>(a));
    EXPECT_EQ(r[static_cast<uint32_t>(fb)], static_cast<uint32_t>(b));
    EXPECT_TRUE(win::is_window_visible(a));
    EXPECT_TRUE(win::is_window_visible(b));
    // The first frame's form ends: its table goes, the second frame's record stays.
    ASSERT_TRUE(host_.send_block(1, 'E', ""));
    EXPECT_TRUE(host_.expect(frame(1, 'E'), 10000));
    EXPECT_TRUE(gone_within(a, 10000));
    r = records();
    EXPECT_EQ(r.size(), 1u);
    EXPECT_EQ(r[static_cast<uint32_t>(fb)], static_cast<uint32_t>(b));
    EXPECT_TRUE(win::is_window_visible(b));
    kvt2->terminate(9);
    kvt2->wait(5000);
}

// After the host has reset the e-filing parameters (an unknown operating mode clears them,
// F6_MODE with them) no run is prepared: F6 by the key reaches the host as its key text, the
// "6:実 行" button sends its number, and neither shows a box.
TEST_F(FormWinTest, F6WithoutAPreparedRunIsAnOrdinaryKeyAndButton) {
    ASSERT_NO_FATAL_FAILURE(connect());
    std::vector<win::HWND> mains;
    ASSERT_NO_FATAL_FAILURE(open_forms(1, &mains));
    const win::HWND main = mains[0];
    auto w201 = [](int n, std::string_view text) {
        return "\x1b[201;" + std::to_string(text.size()) + ";" + std::to_string(n) + "W" + std::string(text);
    };
    ASSERT_NO_FATAL_FAILURE(send_and_sync(1, main,
                                          w201(0, "1") + w201(11, "1") + w201(0, "7") + "\x1b[6;1zX\x1b?HB6;" +
                                              plat::text::sj("6:実 行") + "\r"));
    win::send_message(main, win::WM_KEYDOWN, win::VK_F6, 0);
    ASSERT_NO_FATAL_FAILURE(expect_keys({"58"}, "F6"));
    win::send_message(main, win::WM_COMMAND, 1005, 0);
    auto m = host_.expect(frame(1, 'M'), 5000);
    ASSERT_TRUE(m) << "the button's number did not reach the host";
    EXPECT_EQ(m->text(), "6,2,0,0,0,1");
    const std::string ui = qel_test::read_file(tree_.root() / "ui.log").value_or("");
    EXPECT_EQ(ui.find("box|"), std::string::npos) << ui;
}

// SIGTERM, SIGHUP, SIGINT and SIGQUIT to a form window (a logout signals every program of
// the session) end it as the frame's close does: its record in WindowInfo.txt is cleared,
// and the frame tells the host the window closed.
class FormWinEndSignal : public FormWinTest, public ::testing::WithParamInterface<int> {};

TEST_P(FormWinEndSignal, EndsAsTheFramesCloseEndsIt) {
    const int sig = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect());
    std::vector<win::HWND> mains;
    ASSERT_NO_FATAL_FAILURE(open_forms(1, &mains));
    const win::HWND A = mains[0];
    ASSERT_NO_FATAL_FAILURE(send_and_sync(1, A, "\x1b[101;0;1W\x1b?HFN1;JOB$A\r"));
    const fs::path file = tree_.drive('C') / "qel" / "kvinf" / plat::text::cp932_to_utf8(plat::text::sj("ＪＯＢ")) /
                          "WindowInfo.txt";
    auto record_window = [&] {
        const std::string t = qel_test::read_file(file).value_or("");
        return t.size() >= 2 * 232 ? t.substr(232, 4) : std::string();
    };
    ASSERT_NE(record_window(), std::string(4, '\0')) << "the window has no record";
    const pid_t pid = win::window_process(A);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, sig), 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (process_alive(pid) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(process_alive(pid)) << "the form window still runs";
    // Its record cleared, or its frame's whole table dropped with the last record.
    EXPECT_EQ(record_window().find_first_not_of('\0'), std::string::npos) << "its window-state record stayed";
    EXPECT_TRUE(host_.expect(frame(1, 'E'), 10000)) << "the host was not told";
}

INSTANTIATE_TEST_SUITE_P(Signals, FormWinEndSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& i) { return std::string(sigabbrev_np(i.param)); });

}  // namespace
