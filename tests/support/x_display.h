// An X server of a test's own: Xvfb on a free display number with a screen of the asked
// size and, when asked, the openbox window manager on it, so the programs a test starts
// (QT_QPA_PLATFORM=xcb, DISPLAY=name()) get real windows with real frames and the window
// manager's timing. Both end with the object (or stop()). The server keeps its screen in a file
// (XWD format), read by screen() for the test's pictures.
#pragma once

#include "plat/base/process/process.h"
#include "plat/win/win.h"
#include "support/test_support.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace xdisplay {

namespace fs = std::filesystem;

class XDisplay {
public:
    XDisplay(int width, int height, bool window_manager) {
        const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
        for (int n = 91; n < 160 && !server_; ++n) {
            const fs::path sock = "/tmp/.X11-unix/X" + std::to_string(n);
            if (fs::exists(sock) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
            auto p = plat::process::start_host("/usr/bin/Xvfb", {":" + std::to_string(n), "-screen", "0", geometry,
                                                                 "-nolisten", "tcp", "-fbdir", dir_.path().string()});
            if (!p) return;
            // Ours once its lock file names it and its socket is there: another test may have
            // taken the number meanwhile (then this server ends on the lock).
            const fs::path lock = "/tmp/.X" + std::to_string(n) + "-lock";
            auto ours = [&] {
                const auto text = qel_test::read_file(lock);
                return text && std::atol(text->c_str()) == p->pid() && fs::exists(sock);
            };
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!ours() && p->wait(50) != plat::process::WAIT_OBJECT_0 && std::chrono::steady_clock::now() < end) {
            }
            if (ours() && p->wait(0) != plat::process::WAIT_OBJECT_0) {
                server_ = std::move(p);
                name_ = ":" + std::to_string(n);
            } else {
                end_process(p);  // the number was taken meanwhile, or the server failed
            }
        }
        if (!server_ || !window_manager) return;
        // openbox runs its start-up command once it manages the screen.
        const fs::path ready = dir_.path() / "wm-ready";
        {
            qel_test::ScopedEnv display("DISPLAY", name_);
            qel_test::ScopedEnv home("HOME", dir_.path().string());
            wm_ = plat::process::start_host("/usr/bin/openbox", {"--sm-disable", "--startup", "/usr/bin/touch " + ready.string()});
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (wm_ && !fs::exists(ready) && wm_->wait(50) != plat::process::WAIT_OBJECT_0 &&
               std::chrono::steady_clock::now() < end) {
        }
        if (!wm_ || !fs::exists(ready)) end_process(wm_);
    }
    ~XDisplay() { stop(); }
    // Ends the window manager and the server (SIGTERM: the server removes its lock file and
    // socket).
    void stop() {
        end_process(wm_);
        end_process(server_);
    }
    // Whether pid is the server or the window manager.
    bool owns(pid_t pid) const { return (server_ && server_->pid() == pid) || (wm_ && wm_->pid() == pid); }
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool has_server() const { return server_.has_value(); }
    bool has_window_manager() const { return wm_.has_value(); }
    const std::string& name() const { return name_; }

    // The screen as shown now.
    QImage screen() const {
        const auto bytes = qel_test::read_file(dir_.path() / "Xvfb_screen0");
        if (!bytes || bytes->size() < 100) return {};
        auto card = [&](size_t i) {
            const auto* b = reinterpret_cast<const unsigned char*>(bytes->data()) + 4 * i;
            return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
        };
        const uint32_t header = card(0), width = card(4), height = card(5), bpp = card(11), line = card(12),
                       colours = card(19);
        const uint64_t offset = uint64_t(header) + uint64_t(colours) * 12;
        if (bpp != 32 || width == 0 || height == 0 || line < width * 4 || offset + uint64_t(line) * height > bytes->size())
            return {};
        QImage img(reinterpret_cast<const uchar*>(bytes->data() + offset), int(width), int(height), int(line),
                   QImage::Format_RGB32);
        return img.copy();
    }
    bool save_png(const fs::path& path) const {
        fs::create_directories(path.parent_path());
        const QImage img = screen();
        return !img.isNull() && img.save(QString::fromStdString(path.string()), "PNG");
    }

private:
    static void end_process(std::optional<plat::process::Process>& p) {
        if (!p) return;
        // SIGTERM first: the server removes its lock file and socket as it ends.
        if (p->wait(0) != plat::process::WAIT_OBJECT_0) {
            ::kill(p->pid(), SIGTERM);
            if (p->wait(5000) != plat::process::WAIT_OBJECT_0) p->terminate(9);
        }
        p->wait(5000);
        p.reset();
    }

    qel_test::TempDir dir_;
    std::string name_;
    std::optional<plat::process::Process> server_, wm_;
};

// The sanitizer options for programs that connect to the X server: the test run's, with
// strict string checks off. The keyboard map reader of the X client libraries calls strndup
// on counted strings without a NUL, which those checks take for an overflow in every
// program that starts on X (a fault of the system library, not of ours).
inline std::string asan_options_for_x() {
    const char* now = std::getenv("ASAN_OPTIONS");
    return std::string(now && *now ? std::string(now) + ":" : "") + "strict_string_checks=0";
}

// A window's whole rectangle as the window layer tells it (its frame included); empty for
// none.
inline QRect rect_of(plat::win::HWND h) {
    plat::win::RECT r{};
    if (!plat::win::get_window_rect(h, &r)) return {};
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

// "WxH at X,Y", for messages.
inline std::string text_of(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + " at " + std::to_string(r.x()) + "," +
           std::to_string(r.y());
}

}  // namespace xdisplay
