// The host selection: the host chooser (winjob3) and its result file kvqelhost.txt, the
// host-name setter Tolvane, and the frame's own host dialog.
#include "frame/settings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/strfmt.h"
#include "frame/kvt.h"
#include "frame/menus.h"
#include "frame/settings_store.h"
#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/ui/ui.h"

namespace kvt {

using namespace detail;
using common::fmt;
using common::fmt_sj;
using plat::text::sj;
namespace ui = plat::ui;

// Runs the external host chooser and the host-name setter as child processes, reads the chooser's
// result file into the settings' host table, and offers a list dialog over that table.
// read_host_selection clears every host name before parsing, so a missing file or an "exit" item
// leaves the table empty. An "exit" item ends the process through host_selection_exit, a
// replaceable pointer that defaults to std::exit. host_count stops at the first empty name, so the
// table counts as filled from the front.
void (*host_selection_exit)(int code) = [](int code) { std::exit(code); };

int host_count(const Kvt& k) {
    int n = 0;
    while (n < HOST_MAX && !k.set.host_name[n].empty()) ++n;
    return n;
}

int run_host_chooser(Kvt& k) {
    plat::process::StartOptions so;
    so.show = plat::process::SW_SHOWNORMAL;
    auto proc = plat::process::create_process(k.set.winjob3, so);
    if (!proc) {
        uint32_t err = plat::error::last_error();
        ui::message_box(k.opt.hwnd, fmt("%s Execute Error No=%u", k.set.winjob3.c_str(), err),
                        "EXECUTE ERROR(message from kvt)", ui::MB_OK);
        // An empty first name makes host_count return 0, so a failed start leaves no host
        // selected.
        k.set.host_name[0].clear();
        return -1;
    }
    proc->wait_input_idle();
    // Waits in one-second steps, with no overall limit, until the chooser has ended.
    while (proc->wait(1000) != plat::process::WAIT_OBJECT_0) {
    }
    return 0;
}

void read_host_selection(Kvt& k) {
    Settings& S = k.set;
    for (auto& h : S.host_name) h.clear();
    const std::string caption = sj("端末選択結果報告");
    if (k.opt.debug == 1) info_box(0, sj("open直前"), caption);
    const std::string path = k.opt.SysDrv + "\\qel\\kvqelhost.txt";
    FILE* f = plat::fs::open_file(path, "rt");
    if (!f) {
        error_box(0, sj("kvqelhost.txtﾌｧｲﾙを読み込みできません\n") + path, sj("端末プログラム"));
        update_frame_menu(k, 0);
        return;
    }
    if (k.opt.debug == 1) info_box(0, sj("read直前"), caption);
    Stored st = read_stored([f] { return std::fgetc(f); }, false, nullptr);
    std::fclose(f);

    const char* buf = st.buf.c_str();
    const size_t end = scan_end(st);
    int count = 0;
    size_t pos = 0;
    while (pos < end) {
        const char* p = buf + pos;
        if (strcmp2(p, "exit", 4) == 0) {
            if (k.opt.debug == 1)
                error_box(0, sj("キャンセルが押されました。\n次回、起動時は端末選択を行って下さい。"),
                          sj("端末選択"));
            // The return matters only when host_selection_exit has been replaced by a function
            // that returns.
            host_selection_exit(1);
            return;
        }
        // Host items are taken only while the first name is not FACTORY_HOST and count is below
        // HOST_MAX.
        if (strcmp2(p, "host=", 5) == 0 && S.host_name[0] != FACTORY_HOST && count < HOST_MAX) {
            if (take_host_item(k, p, count)) {
                // On success the scan skips the item's whole zero-terminated text; for example,
                // "host=a" at pos 0 moves pos to 7. Otherwise the scan moves on by one byte.
                pos += std::strlen(p) + 1;
                continue;
            }
        }
        ++pos;
    }
    if (k.opt.debug == 1)
        info_box(0,
                 fmt_sj("[%s]の読み込みを実行し、ホストに[%s]が選択されています。",
                     path.c_str(), S.host_name[0].c_str()),
                 caption);
}

void run_host_name_setter(Kvt& k) {
    plat::process::StartOptions so;
    so.show = plat::process::SW_SHOWNORMAL;
    // The program path goes as the single first item, so a blank in it cannot split it.
    const std::string program = k.opt.SysDrv + "\\qel\\Tolvane.exe";
    auto proc = plat::process::create_process(plat::process::join_command_line({program}), so);
    if (!proc) {
        ui::message_box(k.opt.hwnd,
                        fmt("Tolvane Execute Error No=%u", plat::error::last_error()),
                        "EXECUTE ERROR(message from kvt)", ui::MB_OK);
        return;
    }
    while (proc->wait(1000) != plat::process::WAIT_OBJECT_0) {
    }
}

int select_host_dialog(Kvt& k, plat::win::HWND owner) {
    // Only the host texts are listed; the scrambling parameters stay out of sight.
    std::vector<std::string> items;
    // At most 51 hosts are listed, however many the table holds.
    const int n = std::min(host_count(k), 51);
    for (int i = 0; i < n; ++i) items.push_back(k.set.host_name[i]);
    // With fewer than two hosts there is no choice to make, so the result is -1.
    if (items.size() < 2) return -1;
    int choice = ui::list_choice_dialog(owner, sj("端末選択"), sj("接続するホストを選択して下さい"),
                                        items, 0);
    // A cancel or any index outside the list gives -1.
    if (choice < 0 || choice >= static_cast<int>(items.size())) return -1;
    return choice;
}

}  // namespace kvt
