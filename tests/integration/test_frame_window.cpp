// The frame kvt as a user first meets it, through real processes against the test host:
// the suite set up from the top README's steps alone opens a form window in the form
// window program kvgp2, and the frame's own window shows its start-up information during
// the countdown and the connection's status after it, never one over the other. This test
// program is a window process of the frame's runtime folder, so it takes the windows'
// pictures (saved under build/test-artifacts/frame_window/).
#include "form_window_fixture.h"
#include "readme_steps.h"
#include "test_textwin_fixture.h"
#include "window_process.h"

#include "tools/testhost/host.h"
#include "tools/testhost/wire.h"

#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/win/win.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QImage>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace testhost;
namespace fs = std::filesystem;
namespace win = plat::win;

namespace {

using Clock = std::chrono::steady_clock;

// A window's picture as its owner draws it: the PNG bytes and the decoded image.
struct Picture {
    std::string png;
    QImage image;
};

Picture picture_of(win::HWND h) {
    Picture p;
    p.png = win::print_window(h);
    p.image.loadFromData(reinterpret_cast<const uchar*>(p.png.data()), static_cast<int>(p.png.size()), "PNG");
    p.image = p.image.convertToFormat(QImage::Format_RGB32);
    return p;
}

void save(const Picture& p, const std::string& name) {
    const fs::path dir = qel_test::artifacts_dir() / "frame_window";
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << p.png;
}

// The frame's client area in its picture (the menu band lies above it) and what a region
// of it holds.
struct Client {
    const QImage& image;
    int left = 0, top = 0, width = 0, height = 0;

    Client(const QImage& img, win::HWND frame) : image(img) {
        win::RECT r{};
        win::get_client_rect(frame, &r);
        width = r.right;
        height = r.bottom;
        left = std::max(0, img.width() - width);
        top = std::max(0, img.height() - height);
    }
    QRgb at(int x, int y) const { return image.pixel(left + x, top + y); }
    // Pixels of the client rectangle [x0, x1) x [y0, y1) (cut to the client) for which
    // `pred` holds.
    int count(int x0, int y0, int x1, int y1, const std::function<bool(QRgb)>& pred) const {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(y1, height); ++y)
            for (int x = std::max(0, x0); x < std::min(x1, width); ++x)
                if (pred(at(x, y))) ++n;
        return n;
    }
};

bool is_white(QRgb c) { return (c & 0xFFFFFF) == 0xFFFFFF; }

// The frame and the text window program in the suite folder, the test host, this program as
// a window process of their runtime folder (the text window tests' fixture).
class FrameWindowTest : public textwin_it::TextWinProcessTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(textwin_it::init_window_process("integration_test_frame_window")); }
    std::vector<std::string> extra_logs() const override { return {"C/qel/kvinf/ErrorLog.txt"}; }

    // The frame of the suite folder, started from drive C without options (as the README's
    // last step starts it).
    void start_kvt() {
        plat::process::StartOptions opt;
        opt.show = plat::process::SW_SHOWNORMAL;
        opt.current_directory = "C:\\";
        kvt_ = plat::process::start_host(qel_ / "kvt.exe", {}, opt, "C:\\qel\\kvt.exe");
        ASSERT_TRUE(kvt_) << "kvt did not start";
    }

    // The frame's own window (class "kvterm"), within ms.
    win::HWND frame_window(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        do {
            const win::HWND h = win::find_window("kvterm", nullptr);
            if (h != 0 && win::window_process(h) == kvt_->pid()) return h;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (Clock::now() < end);
        return 0;
    }
};

// The top README's section "Using the suite against a real host", its commands run as they
// stand: this test's drive tree for ~/qel-drives, the test host for 192.0.2.10:2300, the
// install script over this build for "./run install" (what it runs once it has built).
// The settings file then holds exactly the README's two lines. The frame, started as the
// last step says, opens the host's form window in kvgp2 (not in the text window program):
// the window's process runs kvgp2.exe of the suite folder, and it takes form commands.
TEST_F(FrameWindowTest, FormWindowFromTheReadmeSettingsIsTheFormProgram) {
    const std::string text = readme_steps::section("### Using the suite against a real host", "### ");
    ASSERT_FALSE(text.empty()) << "README.md has no such section";
    // The commands: the first block of lines indented by four blanks.
    const std::vector<std::string> steps = readme_steps::commands(text, 4);
    ASSERT_EQ(steps.size(), 3u) << "install, settings, start";
    const std::string address = "127.0.0.1:" + std::to_string(host_.port());
    auto substitute = [&](const std::string& cmd) {
        return readme_steps::substitute(cmd, {{"./run install", readme_steps::install_command()},
                                              {"~/qel-drives", "'" + tree_.root().string() + "'"},
                                              {"192.0.2.10:2300", address}});
    };
    // Nothing of the fixture's suite folder: the install lays it.
    fs::remove_all(qel_);
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
        SCOPED_TRACE(steps[i]);
        ASSERT_EQ(qel_test::run_program("/bin/bash", {"-e", "-c", substitute(steps[i])}, 120000), 0);
    }
    // Exactly the two lines: no line naming the form window program.
    EXPECT_EQ(qel_test::read_file(qel_ / "kvterm.txt").value_or(""),
              "$host = " + address + "\r\n$winjob = kvtw.exe\r\n");
    for (const char* p : {"kvt.exe", "kvtw.exe", "kvgp2.exe"}) ASSERT_TRUE(fs::exists(qel_ / p)) << p;
    EXPECT_EQ(steps[2], "cd ~/qel-drives/C && QEL_DRIVES=~/qel-drives ./qel/kvt.exe");

    ASSERT_NO_FATAL_FAILURE(start_kvt());
    ASSERT_TRUE(host_.accept(qel_test::kReadyMs)) << "the frame did not connect by itself";
    ASSERT_TRUE(host_.send_block(5, 'N', "1"));
    auto n = host_.expect(frame(5, 'N'), 20000);
    ASSERT_TRUE(n) << "no 'N' answer";
    ASSERT_EQ(n->text(), "01") << "the frame did not start a form window";
    const win::HWND main = form_it::find_form_main_window(kvt_->pid(), 15000, "Z0001 :");
    ASSERT_NE(main, 0u) << "no form window";

    // The window's process runs the suite folder's form window program.
    const pid_t pid = win::window_process(main);
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(fs::canonical(exe, ec), fs::canonical(qel_ / "kvgp2.exe")) << exe;
    const std::string cmdline = qel_test::read_file("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
    EXPECT_EQ(cmdline.find("kvtw"), std::string::npos) << cmdline;

    // It behaves as one: the form window's title request names its drawing window, and a
    // form drawn into it comes back as its keys' texts.
    ASSERT_NO_FATAL_FAILURE(send_screen("\x1b[105;0W"));
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (win::get_window_text(main).find("schwnd(") == std::string::npos && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(win::get_window_text(main).find("schwnd("), std::string::npos) << win::get_window_text(main);
    ASSERT_NO_FATAL_FAILURE(send_screen(
        "\x1b[103;1200;900;700;500W"
        "\x1b?HI\r\x1b?HGL1;20;70;1180;70;FFFF\r\x1b?HGH1;20;70;1180;100\r\x1b?HGF2;20;100;120;400;1\r"
        "\x1b?HSF1;1;16;32\r\x1b?HAM300;20\r\x1b?HSM16;0\r\x1b?HGMLEDGER\r\x1b?HD\r\x1b[1;2zOK"));
    bool taken = false;
    for (int i = 0; i < 40 && !taken; ++i) {
        win::send_message(main, win::WM_KEYDOWN, win::VK_F1, 0);
        taken = host_.expect(frame(1, 'K', "4f"), 250).has_value();
    }
    EXPECT_TRUE(taken) << "the form's key text never arrived";
    const Picture pic = picture_of(main);
    ASSERT_FALSE(pic.image.isNull());
    save(pic, "readme_form_window.png");
}

// The frame's own window: during the two-second countdown the information box (white, with
// the settings lines); once the countdown has ended and the frame has connected, the
// connection's status on the window's background, in rows that hold nothing else, and no
// trace of the box. The window hidden and shown again looks the same.
TEST_F(FrameWindowTest, StatusAndStartUpInformationNeverOverlap) {
    // The fixture laid kvt.exe and kvtw.exe into the suite folder.
    tree_.write("C/qel/kvterm.txt",
                "$host = 127.0.0.1:" + std::to_string(host_.port()) + "\r\n$winjob = kvtw.exe\r\n$auto_exit = 0\r\n");
    ASSERT_NO_FATAL_FAILURE(start_kvt());
    const win::HWND h = frame_window(20000);
    ASSERT_NE(h, 0u) << "no frame window";
    const auto shown = Clock::now();

    // The box and its lines: rows 20 to 340 of the client area, lines from x 50 on.
    constexpr int kBoxLeft = 20, kBoxTop = 20, kBoxRight = 430, kBoxBottom = 340;
    constexpr int kBoxArea = (kBoxRight - kBoxLeft) * (kBoxBottom - kBoxTop);
    Picture countdown;
    bool box_seen = false;
    while (!box_seen && Clock::now() - shown < std::chrono::seconds(15) && !host_.connected()) {
        countdown = picture_of(h);
        if (!countdown.image.isNull()) {
            Client c(countdown.image, h);
            box_seen = c.count(kBoxLeft, kBoxTop, kBoxRight, kBoxBottom, is_white) > kBoxArea / 2;
        }
        if (!box_seen) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(box_seen) << "the information box never showed";
    save(countdown, "frame_window_countdown.png");
    {
        Client c(countdown.image, h);
        EXPECT_GT(c.count(50, 170, kBoxRight, 290, [](QRgb p) { return !is_white(p); }), 100)
            << "the box holds no text lines";
    }

    ASSERT_TRUE(host_.accept(qel_test::kReadyMs)) << "the frame did not connect";

    // What a picture of the connected frame gets wrong (nothing: the state is reached).
    auto faults_connected = [&](const Picture& pic) {
        std::vector<std::string> faults;
        if (pic.image.isNull()) return std::vector<std::string>{"no picture"};
        Client c(pic.image, h);
        if (c.height <= kBoxBottom) return std::vector<std::string>{"the client area is smaller than the box"};
        auto fault = [&](bool bad, const std::string& what) {
            if (bad) faults.push_back(what);
        };
        // The connected frame's background: colour-table entry 1, (30, 80, 70).
        const QRgb background = c.at(4, c.height - 4);
        fault((background & 0xFFFFFF) != 0x1E5046u, "the background is not the connected frame's");
        auto ink = [background](QRgb p) { return (p & 0xFFFFFF) != (background & 0xFFFFFF); };
        // No trace of the box: not its white (the status texts' cells are white too, a
        // small part of it), nothing in the rows of its settings lines.
        fault(c.count(kBoxLeft, kBoxTop, kBoxRight, kBoxBottom, is_white) >= kBoxArea / 10, "the box is still there");
        fault(c.count(0, 170, c.width, c.height, ink) != 0, "something is drawn below the status rows");
        // The status: "接続待ち(Connect Now)" in the row of 60, "接続ＯＫ" in the row of 100,
        // nothing between or beside them.
        fault(c.count(20, 58, 400, 96, ink) <= 50, "no connection state line");
        fault(c.count(20, 98, 400, 136, ink) <= 30, "no connection OK line");
        fault(c.count(0, 0, 18, 170, ink) != 0, "status drawn left of its column");
        fault(c.count(0, 0, c.width, 56, ink) != 0, "something in the login row without a login");
        return faults;
    };
    // The sign: a picture of the connected frame (the countdown over, the repaints after the
    // connection done), waited for; the picture is saved either way.
    auto check_connected = [&](const char* name) {
        SCOPED_TRACE(name);
        Picture pic;
        std::vector<std::string> faults;
        qel_test::within(qel_test::kReadyMs, [&] {
            pic = picture_of(h);
            faults = faults_connected(pic);
            return faults.empty();
        });
        save(pic, name);
        for (const std::string& f : faults) ADD_FAILURE() << f;
    };
    ASSERT_NO_FATAL_FAILURE(check_connected("frame_window_3s.png"));

    // Unmapped and mapped again: the paint draws the same.
    win::show_window(h, win::SW_HIDE);
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return !win::is_window_visible(h); }));
    win::show_window(h, win::SW_SHOW);
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return win::is_window_visible(h); }));
    ASSERT_NO_FATAL_FAILURE(check_connected("frame_window_remapped.png"));
}

}  // namespace
