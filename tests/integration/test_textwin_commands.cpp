// The text window's private window commands through real processes: the test host sends
// ESC [ n W sequences to a kvtw window that the frame kvt opened; the window layer shows
// what became of the window (visibility, position, title), the print program's stand-in
// (a fixture laid into the drive tree as C:\qel\QuillmarkII.exe) records the command line
// it was started with and answers the window with WM__PRINTOUT, and the host receives the
// print-end key 0x47 for each of those messages.
#include "test_textwin_fixture.h"

#include "common/messages.h"
#include "plat/base/text/text.h"
#include "plat/win/win.h"
#include "support/test_support.h"
#include "support/fixture_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace testhost;
using namespace textwin_it;

namespace {

// One start of the print program as the fixture recorded it.
struct Start {
    std::string cmdline;
    std::vector<std::string> args;
    int sent = -1;
};

std::vector<Start> read_starts(const fs::path& p) {
    std::vector<Start> out;
    for (auto& [key, v] : fixture_report::read(p)) {
        if (key == "cmdline") out.push_back({v, {}, -1});
        else if (key == "arg" && !out.empty()) out.back().args.push_back(v);
        else if (key == "sent" && !out.empty()) out.back().sent = std::atoi(v.c_str());
    }
    // The frame's own start of the print program at its start (-delprv) is not a print.
    std::erase_if(out, [](const Start& s) { return s.args == std::vector<std::string>{"-delprv"}; });
    return out;
}

class TextWinCommands : public TextWinProcessTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(init_window_process("integration_test_textwin_commands")); }

    std::string extra_settings() const override { return "$login_msg = 0:LX\r\n"; }
    std::vector<std::string> extra_logs() const override { return {"print.txt"}; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TextWinProcessTest::SetUp());
        fs::copy_file(QEL_PRINT_FIXTURE, qel_ / "QuillmarkII.exe");
        set_env("QEL_PRINT_FIXTURE_OUT", (tree_.root() / "print.txt").string());
        set_env("QEL_PRINT_FIXTURE_SENDS", "2");
    }

    // Every key frame up to the window's answer to CSI 2 F (keys 7f, 41), which shows that
    // it has taken every byte sent before.
    std::vector<std::string> keys_until_done() {
        send_screen("\x1b[2F");
        std::vector<std::string> keys;
        for (;;) {
            auto r = host_.expect(frame(-1, 'K'), 15000);
            if (!r) {
                ADD_FAILURE() << "no answer to CSI 2 F";
                return keys;
            }
            EXPECT_EQ(r->win, 1);
            if (r->text() == "7f") {
                auto a = host_.expect(frame(-1, 'K'), 5000);
                EXPECT_TRUE(a && a->text() == "41");
                return keys;
            }
            keys.push_back(r->text());
        }
    }
};

using V = std::vector<std::string>;

using qel_test::status_mib;

TEST_F(TextWinCommands, ShowMoveTitlePrintAndPreview) {
    ASSERT_NO_FATAL_FAILURE(connect());
    win::HWND h = open_text_window();
    ASSERT_NE(h, 0u) << "no text window";

    // The first window command hides the window and asks the frame for login text 0, which
    // the frame types to the host once.
    send_screen("\x1b[100W");
    EXPECT_EQ(keys_until_done(), (V{"4c", "58"}));
    EXPECT_FALSE(win::is_window_visible(h));

    // Shown again, moved, titled; login text 0 is not sent a second time.
    send_screen("\x1b[101;0;1W\x1b[102;120;80W\x1b[105;8WLedger  ");
    EXPECT_EQ(keys_until_done(), V{});
    EXPECT_TRUE(win::is_window_visible(h));
    win::RECT r{};
    ASSERT_TRUE(win::get_window_rect(h, &r));
    EXPECT_EQ(r.left, 120);
    EXPECT_EQ(r.top, 80);
    EXPECT_EQ(win::get_window_text(h), "Ledger" + plat::text::sj("　Vidode-V OMQ 会計システム"));

    // Print: the print program gets the host's text as the one item after -p, and each of
    // its two WM__PRINTOUT messages (sent while the window waits for it to be idle) reaches
    // the host as the print-end key.
    const std::string text = "C:\\spool dir\\P 1.dat,C:\\x\"y.dat";
    send_screen("\x1b[900;" + std::to_string(text.size()) + "W" + text);
    EXPECT_EQ(keys_until_done(), (V{"47", "47"}));
    auto starts = read_starts(tree_.root() / "print.txt");
    ASSERT_EQ(starts.size(), 1u);
    const V& a = starts[0].args;
    ASSERT_EQ(a.size(), 12u) << starts[0].cmdline;
    EXPECT_EQ(a[0], "-h");
    EXPECT_EQ(a[1], std::to_string(h));
    EXPECT_EQ((V{a[2], a[4], a[6], a[8], a[10]}), (V{"-t", "-l", "-a", "-x", "-p"}));
    EXPECT_EQ(a[11], text);
    EXPECT_EQ(starts[0].sent, 2);
    // The line as built: program, then the options in their fixed layout.
    EXPECT_EQ(starts[0].cmdline.rfind("C:\\qel\\QuillmarkII.exe -h " + std::to_string(h) + " -t ", 0), 0u)
        << starts[0].cmdline;
    const std::string tail = "  -p \"C:\\spool dir\\P 1.dat,C:\\x\\\"y.dat\"";
    ASSERT_GE(starts[0].cmdline.size(), tail.size());
    EXPECT_EQ(starts[0].cmdline.substr(starts[0].cmdline.size() - tail.size()), tail);

    // Preview: the same with -prv at the end.
    send_screen("\x1b[960;5Wa.dat");
    EXPECT_EQ(keys_until_done(), (V{"47", "47"}));
    starts = read_starts(tree_.root() / "print.txt");
    ASSERT_EQ(starts.size(), 2u);
    ASSERT_GE(starts[1].args.size(), 3u);
    EXPECT_EQ((V{starts[1].args.end() - 3, starts[1].args.end()}), (V{"-p", "a.dat", "-prv"}));
    EXPECT_TRUE(host_.absent(frame(-1, 'K'), 300)) << "no stray keys";
}

// Graphics through the real programs: the window enters graphics mode on ESC ? G I and
// answers with the key 7f once; lines, fills, arcs and plane texts are drawn on its planes
// and shown without a stray key, and text still follows afterwards.
TEST_F(TextWinCommands, GraphicsModeDrawsAndAnswers) {
    ASSERT_NO_FATAL_FAILURE(connect());
    win::HWND h = open_text_window();
    ASSERT_NE(h, 0u) << "no text window";
    send_screen("\x1b[101;0;1W");
    EXPECT_EQ(keys_until_done(), (V{"4c", "58"}));  // login text 0, once

    send_screen("\x1b?GI\r");
    auto r = host_.expect(frame(-1, 'K'), 15000);
    ASSERT_TRUE(r) << "no answer to graphics mode";
    EXPECT_EQ(r->win, 1);
    EXPECT_EQ(r->text(), "7f");

    send_screen("\x1b?GC2\r\x1b?GGL2:10:10:600:10:ffff\r\x1b?GGF2:20:20:200:120:3\r"
                "\x1b?GGC2:400:200:320:120:320:200\r\x1b?GGM2:40:300:" + plat::text::sj("試算表") +
                "\r\x1b?GMM1:2:3:" + plat::text::sj("元帳") + "\r\x1b?GD2:1:0\r");
    EXPECT_EQ(keys_until_done(), V{});
    EXPECT_TRUE(win::is_window(h));
    send_screen("\x1b?GE\r\x1b[H" + plat::text::sj("元帳"));
    EXPECT_EQ(keys_until_done(), V{});
    EXPECT_TRUE(host_.absent(frame(-1, 'K'), 300)) << "no stray keys";
}

// Window commands with host numbers at the 32-bit edges, through the real frame and text
// window: the move (beyond the screen), the input-method rectangle of kinds 1 and 0, the
// caret's offsets of kind 2 with the caret blinking for a while, and a kind-0 offset near
// 2^31 applied again by a resize. The window (the process the numbers reach) keeps running
// and answering, and its rectangle stays in the window layer's 16-bit space.
TEST_F(TextWinCommands, EdgeNumbersKeepTheWindowRunning) {
    ASSERT_NO_FATAL_FAILURE(connect());
    win::HWND h = open_text_window();
    ASSERT_NE(h, 0u) << "no text window";
    send_screen("\x1b[101;0;1W");
    EXPECT_EQ(keys_until_done(), (V{"4c", "58"}));  // login text 0, once
    const pid_t owner = win::window_process(h);
    ASSERT_GT(owner, 0);

    const char* streams[] = {
        "\x1b[102;2147483647;2147483647W",
        "\x1b[132;1;4294967295;2147483647W",
        "\x1b[132;0;2147483647;0W",
        "\x1b[132;2;2147483647;2147483647Wab",
        "\x1b[132;0;2147483227;0W\x1b[103;0;0;700;420W",
        "\x1b[122;-2147483648;2147483647W\x1b[102;-2147483648;-2147483648W",
        // The virtual screen and the scroll option at the edge (window sizes at the edge:
        // LargestSizeCommandIsCutToTheWorkArea).
        "\x1b[103;2147483647;2147483647;900;600;2147483647W",
    };
    for (const char* s : streams) {
        SCOPED_TRACE(s);
        send_screen(s);
        EXPECT_EQ(keys_until_done(), V{});
        ASSERT_TRUE(win::is_window(h)) << "the text window ended";
        win::RECT r{};
        ASSERT_TRUE(win::get_window_rect(h, &r));
        for (int32_t v : {r.left, r.top, r.right, r.bottom}) {
            EXPECT_GE(v, -32768);
            EXPECT_LE(v, 32767);
        }
    }
    // The caret of kind 2 blinks with its offsets for a while (its timer runs in the window).
    send_screen("\x1b[101;0;1W\x1b[132;2;2147483647;-2147483648Wxy");
    EXPECT_EQ(keys_until_done(), V{});
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    send_screen("\x1b[103;0;0;640;400W");
    EXPECT_EQ(keys_until_done(), V{});
    EXPECT_TRUE(win::is_window(h));
    EXPECT_EQ(win::window_process(h), owner);
    EXPECT_TRUE(host_.absent(frame(-1, 'K'), 300)) << "no stray keys";
}

// The largest window size command, twice, and the same without sizes, on a desktop of
// 1920 x 1080: the screen and the window are cut to the work area, so the text window
// stays small in memory and the frame, which waits while the window takes its host data,
// answers another window and its own requests within seconds.
TEST_F(TextWinCommands, LargestSizeCommandIsCutToTheWorkArea) {
    const fs::path screens = tree_.root() / "screens.json";
    std::ofstream(screens) << R"({"screens":[{"name":"s1","x":0,"y":0,"width":1920,"height":1080,)"
                              R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
    set_env("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.string());
    ASSERT_NO_FATAL_FAILURE(connect());
    win::HWND h = open_text_window();
    ASSERT_NE(h, 0u) << "no text window";
    send_screen("\x1b[101;0;1W");
    EXPECT_EQ(keys_until_done(), (V{"4c", "58"}));  // login text 0, once
    // A second text window whose answers the frame must pass on meanwhile.
    ASSERT_TRUE(host_.send_block(6, 'N', "0"));
    auto n = host_.expect(frame(6, 'N'), 20000);
    ASSERT_TRUE(n) << "no 'N' answer for the second window";
    const int second = std::atoi(n->text().c_str());
    ASSERT_GT(second, 1) << n->text();
    ASSERT_NE(find_text_window(10000, "Z", h), 0u) << "no second text window";
    // The second window's answer to CSI 2 F (keys 7f, 41) within the time-out.
    auto second_answers = [&](int timeout_ms) {
        if (!host_.send_block(second, 'L', "\x1b[2F")) return false;
        for (const char* key : {"7f", "41"}) {
            auto r = host_.expect(frame(second, 'K'), timeout_ms);
            if (!r || r->text() != key) return false;
        }
        return true;
    };
    // It has started and answers (its start-up is not what is timed).
    ASSERT_TRUE(second_answers(20000)) << "the second window did not answer";
    const pid_t owner = win::window_process(h);
    ASSERT_GT(owner, 0);

    const std::string largest = "\x1b[103;16777215;16777215;16777215;16777215;0W";
    ASSERT_EQ(largest.size(), 44u);
    using clock = std::chrono::steady_clock;
    // Host data for window 1, then the second window's CSI 2 F: the frame hands window 1
    // its commands one by one, waiting for each, so the second window's answer shows how
    // long the frame was held. Returns the seconds until that answer.
    auto timed = [&](const std::string& data) {
        const auto t0 = clock::now();
        send_screen(data);
        EXPECT_TRUE(second_answers(60000)) << "the second window did not answer";
        return std::chrono::duration<double>(clock::now() - t0).count();
    };
    const double twice = timed(largest + largest);
    const long rss_largest = status_mib(owner, "VmRSS");
    const double no_sizes = timed("\x1b[103;0;0;0;0;0W");
    std::fprintf(stderr, "the second window answered %.2f s after the largest size twice, %.2f s after 103 "
                 "without sizes\n", twice, no_sizes);
    EXPECT_LT(twice, 5.0) << "the frame kept the second window waiting";
    EXPECT_LT(no_sizes, 5.0) << "the frame kept the second window waiting";
    EXPECT_GE(rss_largest, 0) << "no VmRSS for " << owner;
    EXPECT_LT(rss_largest, 300) << "MiB after the largest size twice";
    // The frame's own answer: the window's size as the frame sees it.
    const auto t1 = clock::now();
    ASSERT_TRUE(host_.send_block(1, 'Q', ""));
    auto q = host_.expect(frame(1, 'Q'), 60000);
    ASSERT_TRUE(q) << "no 'Q' answer";
    EXPECT_LT(std::chrono::duration<double>(clock::now() - t1).count(), 5.0);
    std::vector<int> v;
    std::istringstream in(q->text());
    for (std::string item; std::getline(in, item, ',');) v.push_back(std::atoi(item.c_str()));
    ASSERT_EQ(v.size(), 9u) << q->text();
    EXPECT_GT(v[7], 1800) << "the window grew to the work area's width: " << q->text();
    EXPECT_LE(v[7], 1920) << q->text();
    EXPECT_GT(v[8], 1000) << q->text();
    EXPECT_LE(v[8], 1080) << q->text();
    win::RECT r{};
    ASSERT_TRUE(win::get_window_rect(h, &r));
    EXPECT_LE(r.right - r.left, 1920);
    EXPECT_LE(r.bottom - r.top, 1080);

    // The window still takes host data, and it stays small in memory.
    send_screen("\x1b[HAFTER");
    EXPECT_EQ(keys_until_done(), V{});
    EXPECT_EQ(win::window_process(h), owner);
    const long rss = status_mib(owner, "VmRSS"), peak = status_mib(owner, "VmHWM");
    std::fprintf(stderr, "kvtw: VmRSS %ld MiB after the largest size twice, %ld MiB at the end, peak %ld MiB\n",
                 rss_largest, rss, peak);
    ASSERT_GE(rss, 0) << "no VmRSS for " << owner;
    EXPECT_LT(rss, 300);
    EXPECT_LT(peak, 300) << "MiB at the peak (VmHWM): the window never held more";
    EXPECT_TRUE(host_.absent(frame(-1, 'K'), 300)) << "no stray keys";
}

// The window watches the print program it started: one that ends without any end reply
// (killed, crashed; here the stand-in sends none) is told to the host as a failed print (the
// print-end key it waits for) and shown in the failure box; one that replied gets no second
// key and no box. A table of the replies the stand-in sends.
class PrintProgramEnd : public TextWinCommands, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TextWinCommands::SetUp());
        set_env("QEL_PRINT_FIXTURE_SENDS", std::to_string(GetParam()));
    }
    int failure_boxes() {
        int n = 0;
        std::ifstream in(tree_.root() / "ui.log");
        for (std::string l; std::getline(in, l);)
            if (l.rfind("box|EXECUTE ERROR(message from kvtw)|", 0) == 0) ++n;
        return n;
    }
};

TEST_P(PrintProgramEnd, TheHostGetsOnePrintEndKeyPerReplyOrOneForARunWithout) {
    const int sends = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NE(open_text_window(), 0u);
    // The first window command types login text 0 (keys 4c 58) once.
    send_screen("\x1b[100W");
    EXPECT_EQ(keys_until_done(), (V{"4c", "58"}));
    send_screen("\x1b[900;5Wa.dat");
    const int want = sends == 0 ? 1 : sends;
    for (int i = 0; i < want; ++i) {
        auto r = host_.expect(frame(-1, 'K'), 15000);
        ASSERT_TRUE(r) << "print-end key " << i + 1 << " of " << want << " missing";
        EXPECT_EQ(r->text(), "47");
    }
    EXPECT_TRUE(host_.absent(frame(-1, 'K'), 1500)) << "a key more than the run's end";
    EXPECT_EQ(read_starts(tree_.root() / "print.txt").size(), 1u);
    EXPECT_EQ(failure_boxes(), sends == 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Replies, PrintProgramEnd, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& i) { return "sends" + std::to_string(i.param); });

}  // namespace
