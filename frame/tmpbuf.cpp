// The frame's start-up record: built from the frame's settings and written into its file.
#include "frame/tmpbuf.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "frame/framelog.h"
#include "frame/kvt.h"
#include "plat/base/error/error.h"
#include "plat/base/path/path.h"
#include "plat/base/fs/fs.h"
#include "plat/ui/msgbox.h"

namespace kvt {

bool write_tmpbuf_file(std::string_view win_path, const common::TmpbufBytes& bytes, uint32_t* err) {
    uint32_t e = 0;
    int fd = plat::fs::create_file(win_path, true, plat::fs::Disposition::open_always);
    if (fd < 0) e = plat::error::last_error();
    std::size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            e = plat::error::from_errno(n < 0 ? errno : ENOSPC);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (fd >= 0) ::close(fd);
    if (err) *err = e;
    return fd >= 0 && done == bytes.size();
}

// ---- the frame's record -------------------------------------------------------------------

common::Tmpbuf make_tmpbuf(const Kvt& k, int haikeichg) {
    common::Tmpbuf r;
    // Colours 2..25 of the frame's table.
    for (std::size_t i = 0; i < r.wcolor.size(); ++i) r.wcolor[i] = k.set.WColor[i + 2];
    if (haikeichg != 0) r.wcolor[10] = 0xFFFFFF;
    r.up_down_invf = k.set.UP_DOWN_f;
    r.fep_auto_disf = k.set.FEPOMIT;
    r.f_hwnd = static_cast<int32_t>(k.opt.hwnd);
    r.char_size = k.set.size;
    r.edition = k.opt.edition;
    r.winpr_f = 0;
    for (const std::string& h : k.set.host_name) {
        if (h.empty()) break;
        if (strcmp1(h.c_str(), "winpr") == 0) {
            r.winpr_f = 1;
            break;
        }
    }
    r.font1 = k.set.font1;
    r.font2 = k.set.font2;
    r.fepposition = {k.set.fep_kind, k.set.fep_v, k.set.fep_h};
    r.max_graphic_file = common::TMPBUF_MAX_GRAPHIC_FILE;
    r.graphic_save_dir = k.opt.tmp2_file;
    std::array<common::BaiRatio, 3> table{};
    for (std::size_t i = 0; i < 3; ++i) {
        table[i].num = k.set.bairitu[i].num;
        table[i].den = k.set.bairitu[i].den;
    }
    common::make_zoom_fields(table, &r.shoki, &r.bai);
    return r;
}

bool write_tmpbuf(Kvt& k, int haikeichg) {
    uint32_t err = 0;
    // The record's field holds 99 bytes: a longer name is left out whole, never cut.
    if (!common::tmpbuf_name_fits(k.opt.tmp2_file))
        frame_log(k, "netdown.txt", "tmpbuf: graphic_save_dir refused (longer than its field): [" + k.opt.tmp2_file + "]");
    if (write_tmpbuf_file(k.opt.tmpbuf_file, common::encode_tmpbuf(make_tmpbuf(k, haikeichg)), &err)) return true;
    if (k.opt.tmpbuf_file.empty() && k.opt.tmpbuf_error != 0) err = k.opt.tmpbuf_error;
    // One box that says which file and why (a full temporary drive, a missing folder, a
    // folder that cannot be written). Without a file at all (none could be made in the
    // temporary folder at the start), the folder is named.
    std::string reason = plat::error::format_message(err).value_or("");
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    std::string name = k.opt.tmpbuf_file;
    if (name.empty()) {
        name = std::string(plat::path::without_trailing_separators(plat::path::temp_directory()));
    }
    plat::ui::message_box(k.opt.hwnd, "Write error\n" + name + "\n" + reason + "(" + std::to_string(err) + ")", " ",
                          plat::ui::MB_SYSTEMMODAL | plat::ui::MB_ICONERROR);
    return false;
}

}  // namespace kvt
