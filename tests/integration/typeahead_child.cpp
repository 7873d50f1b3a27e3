// A window program for the type-ahead test: a window titled 先行入力 with an edit that has
// the focus. Once the file "go" appears in the folder named by its argument, it writes
// "busy" to the folder's "log" and stops reading its input (its loop does not run) until
// the file "typed" appears, as a program busy with work does while a person types on; then
// it opens a box (OK and キャンセル, owned by its window) and writes the box's answer,
// "answer <n>", to the log and ends.
#include "plat/base/text/text.h"
#include "plat/ui/controls.h"
#include "plat/ui/msgbox.h"
#include "plat/win/win.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
namespace win = plat::win;
using plat::text::sj;

namespace {

fs::path g_dir;

void log_line(const std::string& line) {
    std::ofstream(g_dir / "log", std::ios::app) << line << std::endl;
}

win::LRESULT proc(win::HWND h, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
    if (msg == win::WM_TIMER && fs::exists(g_dir / "go")) {
        win::kill_timer(h, 1);
        log_line("busy");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(g_dir / "typed") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int answer = plat::ui::message_box(h, sj("続けますか"), sj("確認"), plat::ui::MB_OKCANCEL);
        log_line("answer " + std::to_string(answer));
        win::post_quit_message(0);
        return 0;
    }
    if (msg == win::WM_DESTROY) win::post_quit_message(0);
    return win::def_window_proc(h, msg, wp, lp);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !win::init(argc, argv)) return 2;
    g_dir = argv[1];
    win::WNDCLASS wc;
    wc.class_name = "qel_typeahead";
    wc.proc = &proc;
    win::register_class(wc);
    const win::HWND top = win::create_window("qel_typeahead", sj("先行入力"), win::WS_OVERLAPPEDWINDOW, 100, 100, 320, 160);
    const win::HWND edit =
        plat::ui::create_control("EDIT", "", win::WS_CHILD | win::WS_VISIBLE, 10, 10, 200, 24, top, 1);
    win::show_window(top, win::SW_SHOWNORMAL);
    win::set_focus(edit);
    win::set_timer(top, 1, 50);
    return win::run_message_loop();
}
