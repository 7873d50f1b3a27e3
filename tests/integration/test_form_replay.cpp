// The form window kvgp2 as a real process without a frame: started with its window number
// alone ("w1", no start-up record), it replays the saved host stream qel\hqmsg2.txt of its
// drive. A replay draws what the stream holds (its pictures included), and starts no
// program: the e-filing parameters of the stream that press F6 by themselves start no send
// program, although the suite's programs (tools/install-suite.sh) are all in place.
#include "window_process.h"

#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/win/win.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace textwin_it;
using plat::text::sj;

namespace {

std::string w(int code, int n, std::string_view text) {
    return "\x1b[" + std::to_string(code) + ";" + std::to_string(text.size()) + ";" + std::to_string(n) + "W" +
           std::string(text);
}

class FormReplay : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(init_window_process("integration_test_form_replay")); }

    void SetUp() override {
        ASSERT_TRUE(qel_test::install_suite(tree_.root()));
        qel_ = tree_.drive('C') / "qel";
        fs::create_directories(qel_ / "kvinf");
        fs::create_directories(qel_ / "work");
        fs::copy_file(QEL_KVGP2, qel_ / "kvgp2.exe", fs::copy_options::overwrite_existing);
        set_env("QEL_UI_LOG", (tree_.root() / "ui.log").string());
        set_env("QEL_UI_SCRIPT", (tree_.root() / "ui.txt").string());
        set_env("QEL_STANDIN_LOG", (tree_.root() / "standin.log").string());
        tree_.write("ui.txt", "");
        // The operation log (levels 0 and 1): its start-up line tells that the replay is done.
        tree_.write("C/qel/kvgp2term.txt", "debug=1\r\n");
    }

    void TearDown() override {
        if (kvgp2_ && kvgp2_->valid() && kvgp2_->wait(0) != plat::process::WAIT_OBJECT_0) kvgp2_->terminate(9);
        if (kvgp2_) kvgp2_->wait(5000);
        kvgp2_.reset();
        for (int round = 0; round < 3; ++round)
            for (pid_t p : qel_test::own_children()) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
        if (HasFailure())
            for (const char* f : {"ui.log", "standin.log", "C/qel/kvinf/ErrorLog.txt"}) {
                auto t = qel_test::read_file(tree_.root() / f);
                if (t) std::fprintf(stderr, "---- %s\n%s", f, plat::text::cp932_to_utf8(*t).c_str());
            }
    }

    void set_env(const char* name, const std::string& value) {
        env_.emplace_back(std::make_unique<qel_test::ScopedEnv>(name, value));
    }

    std::string error_log() const {
        return qel_test::read_file(tree_.root() / "C/qel/kvinf/ErrorLog.txt").value_or("");
    }

    // Starts "kvgp2 w1" in C:\qel with the stream; its main window once the replay is done
    // (0 when it did not come within 20 s).
    win::HWND start(const std::string& stream) {
        tree_.write("C/qel/hqmsg2.txt", stream);
        plat::process::StartOptions opt;
        opt.show = plat::process::SW_SHOWNORMAL;
        opt.current_directory = "C:\\qel";
        kvgp2_ = plat::process::start_host(qel_ / "kvgp2.exe", {"w1"}, opt, "C:\\qel\\kvgp2.exe w1");
        if (!kvgp2_) return 0;
        const std::string done = sj("【設定ファイル読み込み処理終了");
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            if (error_log().find(done) != std::string::npos)
                for (win::HWND h : runtime_windows())
                    if (win::window_process(h) == kvgp2_->pid() && win::is_window(h) && win::get_parent(h) == 0)
                        return h;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return 0;
    }

    qel_test::DriveTree tree_;
    fs::path qel_;
    std::vector<std::unique_ptr<qel_test::ScopedEnv>> env_;
    std::optional<plat::process::Process> kvgp2_;
};

// The stream prepares a national-tax send with F6_MODE "2", which presses F6 at once: the
// window takes the key, and without a frame starts nothing (no send program, no result).
TEST_F(FormReplay, ReplayedF6RunStartsNoProgram) {
    fs::create_directories(tree_.root() / "C/w");
    const std::string stream = w(201, 0, "1") + w(201, 1, "0") + w(201, 2, "ID0001") + w(201, 3, "hushword") +
                               w(201, 4, "C:\\w\\send.ret") + w(201, 8, "C:\\w\\put.xtx") + w(201, 11, "2");
    win::HWND main = start(stream);
    ASSERT_NE(main, 0u) << "the window did not replay its stream";
    // The key was taken and refused for want of a frame.
    EXPECT_NE(error_log().find(sj("【フレームがないため電子申告処理は実行しません】")), std::string::npos);
    // The same by the button route: the "6:実 行" button is not shown without its host
    // command, so the key again (a second press) starts nothing either.
    win::send_message(main, win::WM_KEYDOWN, win::VK_F6, 0);
    // The sign that the key started nothing: its send returned once the window had handled
    // it (a step starts its program within the key), and every program the window started
    // has ended, so a step's log line and files would be there.
    EXPECT_TRUE(qel_test::started_programs_ended(kvgp2_->pid())) << "a program the form window started still runs";
    EXPECT_EQ(qel_test::read_file(tree_.root() / "standin.log").value_or(""), "");
    EXPECT_FALSE(fs::exists(tree_.root() / "C/w/send.ret"));
    // kvgp2 itself, nothing it started (what else is there is named: process, name, state).
    std::string others;
    for (pid_t p : qel_test::own_children()) {
        if (p == kvgp2_->pid()) continue;
        const std::string stat = qel_test::read_file("/proc/" + std::to_string(p) + "/stat").value_or("?");
        others += " [" + stat.substr(0, stat.find(')') + 3) + "]";
    }
    EXPECT_EQ(others, "");
    EXPECT_EQ(qel_test::read_file(tree_.root() / "ui.log").value_or("").find("hushword"), std::string::npos);
    EXPECT_TRUE(win::is_window(main));
}

// A replayed form with a picture and a missing picture: the picture fills its rectangle at
// the start zoom 1/1, the missing one is drawn as the red crossed box.
TEST_F(FormReplay, ReplayedPicturesAreDrawn) {
    fs::create_directories(tree_.root() / "C/img");
    QImage blue(16, 8, QImage::Format_RGB32);
    blue.fill(qRgb(0, 0, 255));
    ASSERT_TRUE(blue.save(QString::fromStdString((tree_.root() / "C/img/b.png").string()), "PNG"));
    const std::string stream = "\x1b[103;700;500;700;500W\x1b?HI\r\x1b?HGL1;0;0;10;0;FFFF\r"
                               "\x1b?HGG1;20;20;80;40;C:\\img\\b.png\r\x1b?HGG1;200;20;60;60;C:\\img\\gone.png\r\x1b?HD\r";
    win::HWND main = start(stream);
    ASSERT_NE(main, 0u) << "the window did not replay its stream";
    auto count = [](const QImage& img, QRgb c) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if ((img.pixel(x, y) & 0xFFFFFF) == (c & 0xFFFFFF)) ++n;
        return n;
    };
    QImage picture;
    // The picture's rectangle at 1/1: 20.5 to 101 by 20.5 to 61, truncated: 81 x 41 pixels.
    const int want = 81 * 41;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        const std::string png = win::print_window(main);
        picture.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG");
        picture = picture.convertToFormat(QImage::Format_RGB32);
        if (count(picture, qRgb(0, 0, 255)) == want) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < end);
    const fs::path dir = qel_test::artifacts_dir() / "forms";
    fs::create_directories(dir);
    EXPECT_TRUE(picture.save(QString::fromStdString((dir / "replayed_pictures.png").string()), "PNG"));
    EXPECT_EQ(count(picture, qRgb(0, 0, 255)), want);
    EXPECT_GT(count(picture, qRgb(255, 0, 0)), 2 * 60);  // the crossed box's lines
    EXPECT_EQ(qel_test::read_file(tree_.root() / "ui.log").value_or("").find("box|"), std::string::npos)
        << "a picture box was shown";
}

}  // namespace
