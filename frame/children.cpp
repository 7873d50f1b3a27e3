// The child table and the routines on it: starts, registration, closing, Z order, the
// handle table, host data to children, keys from children and window sizes.
#include "frame/children.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "frame/framelog.h"
#include "frame/kvt.h"
#include "frame/link.h"
#include "frame/tmpbuf.h"
#include "plat/base/clock/clock.h"
#include "plat/base/error/error.h"
#include "plat/base/text/text.h"
#include "plat/ui/clipboard.h"
#include "plat/ui/msgbox.h"
#include "common/core/strfmt.h"
#include "plat/win/win.h"
#include "plat/win/accept_failures.h"
#include "plat/win/waits.h"

namespace kvt {

using plat::win::HWND;
using plat::win::LPARAM;
using plat::win::LRESULT;
using plat::win::WPARAM;

namespace {

constexpr int kDefaultWidth = 640, kDefaultHeight = 400;
constexpr const char* kNoWindow = "99";

using common::fmt;
using common::fmt_sj;

void box(HWND owner, std::string_view text, std::string_view caption, unsigned style) {
    plat::ui::message_box(owner, text, caption, style);
}

// The trace file of the child closing and connection debug modes (6: delwin.txt,
// 7 and 8: netdown.txt); empty in other modes.
const char* close_trace_file(const Kvt& k) {
    if (k.opt.debug_state == 6) return "delwin.txt";
    if (k.opt.debug_state == 7 || k.opt.debug_state == 8) return "netdown.txt";
    return nullptr;
}

void reply_n(Kvt& k, int host_wno, std::string_view data) {
    msg_send(k, 'N', host_wno, data.data(), static_cast<int>(data.size()));
}

// Frees the entry of a start that came to nothing and answers the host "99".
void give_up_start(Kvt& k, int index) {
    int host_wno = k.kids.copro[index].host_wno;
    clear_child_entry(k, index);
    reply_n(k, host_wno, kNoWindow);
}

// The first item of a program text (the text may carry more items, such as " x").
std::string program_item(std::string_view text) {
    auto items = plat::process::split_command_line(text);
    return items.empty() ? std::string() : items.front();
}

bool program_exists(std::string_view text) {
    std::string item = program_item(text);
    if (item.empty()) return false;
    uint32_t err = 0;
    return plat::process::find_program(item, &err).has_value();
}

}  // namespace

// ---- command lines ----------------------------------------------------------------------

std::string build_child_items(const ChildLineOptions& o, int win_no, std::string_view tmpbuf_file,
                              std::string_view child_host_name, bool text_window) {
    std::string s;
    if (o.sysbase) s += " u";
    s += fmt(" w%d", win_no);
    if (o.datadump) s += " d";
    s += fmt(" -l%03d", static_cast<int>(tmpbuf_file.size()));
    s += " -t";
    s += tmpbuf_file;
    s += " -i";
    s += child_host_name;
    if (text_window) {
        if (o.plog == 1) s += " f";
        s += fmt(" p%ld", o.pwait);
        s += fmt(" s%d", o.auto_size);
        s += fmt(" l%d", o.linewidth);
        s += fmt(" m%d", o.m_kind);
        s += fmt(" a%d", o.pmap);
        s += fmt(" x%f", o.pmagi);
        if (o.pdat == 1) s += " g";
        if (o.perr == 1) s += " e";
        if (o.printer_sel != 0) s += fmt(" c%d", o.printer_sel);
    }
    return s;
}

std::string build_child_command(int copron, std::string_view program, std::string_view items,
                                HWND frame_hwnd) {
    std::string s;
    switch (copron) {
    case COPRON_TEXT:
    case COPRON_FORM:
        s.append(program).append(" ").append(items);
        return s;
    case COPRON_TYPE3:
        s.append(program).append(" ").append(items);
        s += fmt("(HWND %d)(struct_size:%d)", static_cast<int>(frame_hwnd),
                 static_cast<int>(common::TMPBUF_SIZE));
        return s;
    default:
        return s;
    }
}

// ---- table helpers ----------------------------------------------------------------------

CoproEntry* child_entry(Kvt& k, int n) {
    if (n < 1 || n > common::COPRO_MAX) return nullptr;
    return &k.kids.copro[static_cast<std::size_t>(n - 1)];
}

void clear_child_entry(Kvt& k, int index) {
    if (index < 0 || index >= common::COPRO_MAX) return;
    CoproEntry& e = k.kids.copro[static_cast<std::size_t>(index)];
    ChildStart& s = k.kids.starts[static_cast<std::size_t>(index)];
    // A child that has not reported its window yet would otherwise report it into a free
    // entry (ignored) and then live on unseen.
    if (e.st == CO_ST_CREATE && s.process && s.process->valid()) s.process->terminate(1);
    if (s.process) plat::win::unwatch_process(*s.process);
    e = CoproEntry{};
    s = ChildStart{};
}

void clear_child_table(Kvt& k) {
    for (int i = 0; i < common::COPRO_MAX; ++i) clear_child_entry(k, i);
}

std::array<int32_t, common::HWND_ALL_SLOTS> build_hwnd_all(const ChildTable& t) {
    std::array<int32_t, common::HWND_ALL_SLOTS> all{};
    for (int i = 0; i < common::COPRO_MAX; ++i) {
        const CoproEntry& e = t.copro[static_cast<std::size_t>(i)];
        if (e.st != CO_ST_FREE) all[static_cast<std::size_t>(i + 1)] = static_cast<int32_t>(e.co_hwnd);
    }
    return all;
}

int strip_dle(const uint8_t* data, int length, uint8_t* out, int out_max) {
    if (data == nullptr || out == nullptr || length <= 0 || out_max <= 0) return 0;
    int n = 0;
    bool marked = false;
    for (int i = 0; i < length && n < out_max; ++i) {
        uint8_t b = data[i];
        if (b == 0x10) {
            marked = true;  // a DLE after a DLE marks again
            continue;
        }
        out[n++] = marked ? static_cast<uint8_t>(b & 0x7F) : b;
        marked = false;
    }
    return n;
}

// ---- newwin ------------------------------------------------------------------------------

void newwin(Kvt& k, int wno, int copron, int haikeichg) {
    const HWND frame = k.opt.hwnd;
    // The child reads its start-up record from the file: without it, it could never report
    // its window, and the host would wait for the start timeout. The box names the file
    // and the reason; the host is told at once.
    // (A frame that was never set up with a record file, as the unit tests make it, has no
    // failure of the start-up to tell and goes on.)
    if (!write_tmpbuf(k, haikeichg) && (!k.opt.tmpbuf_file.empty() || k.opt.tmpbuf_error != 0)) {
        reply_n(k, wno, kNoWindow);
        return;
    }

    // A free entry: from the next start index on, then from the beginning.
    int index = -1;
    int from = k.kids.next_start;
    if (from < 0 || from >= common::COPRO_MAX) from = 0;
    for (int i = from; i < common::COPRO_MAX && index < 0; ++i)
        if (k.kids.copro[static_cast<std::size_t>(i)].st == CO_ST_FREE) index = i;
    for (int i = 0; i < common::COPRO_MAX && index < 0; ++i)
        if (k.kids.copro[static_cast<std::size_t>(i)].st == CO_ST_FREE) index = i;
    if (index < 0) {
        reply_n(k, wno, kNoWindow);
        return;
    }

    k.kids.next_start = index + 1;
    CoproEntry& e = k.kids.copro[static_cast<std::size_t>(index)];
    e = CoproEntry{};
    e.st = CO_ST_CREATE;
    e.win_no = index + 1;
    e.co_width = kDefaultWidth;
    e.co_height = kDefaultHeight;
    e.host_wno = wno;

    ChildLineOptions o;
    o.sysbase = k.opt.sysbase == 0;
    o.datadump = k.opt.datadump != 0;
    o.plog = k.set.plog;
    o.pwait = k.set.pwait;
    o.auto_size = k.set.auto_size;
    o.linewidth = k.set.linewidth;
    o.m_kind = k.set.m_kind;
    o.pmap = k.set.pmap;
    o.pmagi = k.set.pmagi;
    o.pdat = k.set.pdat;
    o.perr = k.set.perr;
    o.printer_sel = k.set.printer_sel;
    const std::string items = build_child_items(o, e.win_no, k.opt.tmpbuf_file,
                                                k.link.child_host_name, copron == COPRON_TEXT);

    if (k.opt.nprint)
        box(0, fmt("wno=%d,copron=%d,haikeichg=%d", wno, copron, haikeichg), "TEST",
            plat::ui::MB_SYSTEMMODAL | plat::ui::MB_ICONINFORMATION);

    std::string command;
    switch (copron) {
    case COPRON_TEXT:
        e.co_type = CO_TYPE_TEXT;
        if (!program_exists(k.set.winjob)) {
            box(0, plat::text::sj("呼びだすプログラムが存在していませんでした(job1)"), "", plat::ui::MB_OK);
            give_up_start(k, index);
            return;
        }
        command = build_child_command(copron, k.set.winjob, items, frame);
        if (k.opt.rvxlog) frame_log(k, "kelvarcall.txt", command);
        break;
    case COPRON_FORM:
        e.co_type = CO_TYPE_FORM;
        command = build_child_command(copron, k.set.winjob2, items, frame);
        if (k.opt.nprint)
            box(0, command, "OMBREL CALL Fork Paramater",
                plat::ui::MB_SYSTEMMODAL | plat::ui::MB_ICONINFORMATION);
        if (k.opt.rvxlog) frame_log(k, "ombrelcall.txt", command);
        break;
    case COPRON_TYPE3:
        e.co_type = CO_TYPE_TYPE3;
        command = build_child_command(copron, k.set.winjob4, items, frame);
        if (k.opt.nprint)
            box(0, command, "WRVX CALL Fork Paramater(copro==3)",
                plat::ui::MB_SYSTEMMODAL | plat::ui::MB_ICONINFORMATION);
        break;
    default:
        box(0, fmt_sj("子Window呼び出し種別に異常があります(copron=%d", copron),
            plat::text::sj("子Window呼び出し処理実行前エラー"),
            plat::ui::MB_SYSTEMMODAL | plat::ui::MB_ICONERROR);
        give_up_start(k, index);
        return;
    }

    // The developer test of the frame menu: show the command instead of starting it.
    if (k.kids.test_flag != 0 && k.kids.test_flag == copron) {
        if (plat::ui::open_clipboard(frame)) {
            plat::ui::empty_clipboard();
            // The whole line or nothing: a cut line would start on another file when pasted.
            plat::ui::set_clipboard_text_data(plat::ui::CF_TEXT, items);
            plat::ui::close_clipboard();
        }
        box(0, "Newwin fork", command, plat::ui::MB_SYSTEMMODAL | plat::ui::MB_ICONERROR);
        give_up_start(k, index);
        return;
    }

    plat::process::StartOptions so;
    so.show = plat::process::SW_HIDE;
    const uint64_t accept_failures = plat::win::accept_failures().count;
    std::optional<plat::process::Process> child = plat::process::create_process(command, so);
    if (!child) {
        uint32_t err = plat::error::last_error();
        std::string text = fmt_sj("CreateProcessW Error No=%d\n%s\n指定PGの実行が出来ませんでした",
                                  static_cast<int>(err), command.c_str());
        // Out of descriptors or memory: the system's reason too, so the user knows why.
        if (err == plat::error::ERROR_TOO_MANY_OPEN_FILES || err == plat::error::ERROR_NOT_ENOUGH_MEMORY ||
            err == plat::error::ERROR_OUTOFMEMORY) {
            // (a character, then the text: GCC 12 warns falsely of a copy past the end for
            // a one-character literal joined to a string here)
            text += '\n';
            text += plat::error::format_message(err).value_or("");
        }
        box(0, text, "EXECUTE ERROR(message from kvt)", plat::ui::MB_OK);
        give_up_start(k, index);
        return;
    }

    // Our own reference keeps the handle alive through the wait below, even when a nested
    // handler clears the entry (and with it the table's reference).
    const auto process = std::make_shared<plat::process::Process>(std::move(*child));
    ChildStart& s = k.kids.starts[static_cast<std::size_t>(index)];
    s.process = process;
    s.started_ms = plat::clock::tick_count64();
    s.accept_failures = accept_failures;
    // A child that ends without its window's close (killed, crashed) is closed for it.
    plat::win::watch_process_end(*process, k.opt.hwnd, WM__CHILD_ENDED, static_cast<plat::win::WPARAM>(index));

    // The child reads the record before its loop runs; waiting for its loop keeps the
    // next record from overwriting it. The loop keeps dispatching meanwhile (paint, timers,
    // sent messages: the child may report its window, a close may clear the entry and end
    // the child, which ends the wait), but host blocks wait until it is over, so a second
    // 'N' never writes its record or takes an entry in the middle of this start.
    uint32_t idle = 0;
    {
        HostHold hold(k);
        idle = process->wait_input_idle(k.kids.start_timeout_ms);
    }
    if (idle == plat::process::WAIT_TIMEOUT) {
        // Still the same start (a nested close or start may have reused the entry)?
        const ChildStart& now = k.kids.starts[static_cast<std::size_t>(index)];
        if (k.kids.copro[static_cast<std::size_t>(index)].st == CO_ST_CREATE && now.process == process)
            give_up_start(k, index);
    }
}

// ---- WM__NEWWIN_UP ---------------------------------------------------------------------

LRESULT on_newwin_up(Kvt& k, WPARAM w, LPARAM h) {
    const int dbg = k.opt.debug_state;
    auto trace = [&](const std::string& text) {
        if (dbg == 1)
            box(k.opt.hwnd, text, "WRVX", plat::ui::MB_OK | plat::ui::MB_ICONINFORMATION);
        if (dbg == 7 || dbg == 8) frame_log(k, "netdown.txt", text);
    };
    if (w < 1 || w > static_cast<WPARAM>(common::COPRO_MAX)) {
        trace(fmt("WM__NEWWIN_UP: window number %" PRIuPTR " out of range, ignored", w));
        return 0;
    }
    const int n = static_cast<int>(w);
    CoproEntry& e = k.kids.copro[static_cast<std::size_t>(n - 1)];
    ChildStart& s = k.kids.starts[static_cast<std::size_t>(n - 1)];
    const HWND hwnd = static_cast<HWND>(static_cast<uint32_t>(h));
    if (e.st != CO_ST_CREATE) {
        trace(fmt("WM__NEWWIN_UP: window %d state %d, ignored", n, static_cast<int>(e.st)));
        return 0;
    }
    // Only the process started for this entry may claim it.
    if (s.process && s.process->valid() && plat::win::window_process(hwnd) != s.process->pid()) {
        trace(fmt("WM__NEWWIN_UP: window %d reported by another process, ignored", n));
        return 0;
    }
    e.co_hwnd = hwnd;
    e.st = CO_ST_SETUP;
    trace(fmt("WM__NEWWIN_UP: window %d hwnd %u set up", n, static_cast<unsigned>(hwnd)));
    std::string no = fmt("%02d", n);
    reply_n(k, e.host_wno, no);
    send_hwnd_all(k);
    return 0;
}

// ---- child_start_check -----------------------------------------------------------------

void child_start_check(Kvt& k) {
    const uint64_t now = plat::clock::tick_count64();
    for (int i = 0; i < common::COPRO_MAX; ++i) {
        CoproEntry& e = k.kids.copro[static_cast<std::size_t>(i)];
        ChildStart& s = k.kids.starts[static_cast<std::size_t>(i)];
        if (e.st != CO_ST_CREATE || !s.process) continue;
        auto code = s.process->exit_code();
        bool ended = !code || *code != plat::process::STILL_ACTIVE;
        bool late = now - s.started_ms >= k.kids.start_timeout_ms;
        // The window layer could not take a connection since the start (out of descriptors
        // or memory): the child's report cannot arrive, so the start fails now, with the
        // system's reason.
        const plat::win::AcceptFailures af = plat::win::accept_failures();
        if (!ended && af.count != s.accept_failures) {
            const std::string program = plat::text::utf8_to_cp932(s.process->program().string());
            give_up_start(k, i);
            box(0,
                fmt_sj("子Windowからの起動の知らせを受け取れませんでした\n%s\n%s", program.c_str(),
                       plat::error::format_message(af.last_errno == EMFILE || af.last_errno == ENFILE
                                                       ? plat::error::ERROR_TOO_MANY_OPEN_FILES
                                                       : plat::error::ERROR_NOT_ENOUGH_MEMORY)
                           .value_or("")
                           .c_str()),
                "EXECUTE ERROR(message from kvt)", plat::ui::MB_OK);
            continue;
        }
        if (ended || late) {
            if (const char* f = close_trace_file(k))
                frame_log(k, f, fmt("child start of window %d given up (%s)", i + 1,
                                    ended ? "ended" : "no window in time"));
            give_up_start(k, i);
        }
    }
}

// ---- WM__CHILD_ENDED ---------------------------------------------------------------------

void on_child_ended(Kvt& k, plat::win::WPARAM index, plat::win::LPARAM pid) {
    if (index >= static_cast<plat::win::WPARAM>(common::COPRO_MAX)) return;
    const CoproEntry& e = k.kids.copro[index];
    const ChildStart& s = k.kids.starts[index];
    if (!s.process || s.process->pid() != static_cast<pid_t>(pid)) return;
    if (e.st == CO_ST_FREE || e.st == CO_ST_CREATE) return;
    const int win_no = e.win_no;
    if (const char* f = close_trace_file(k))
        frame_log(k, f, fmt("child window %d ended without its close: closed", win_no));
    delwin(k, win_no, 1);
}

// ---- send_to_child ------------------------------------------------------------------------

plat::win::LRESULT send_to_child(plat::win::HWND h, plat::win::UINT msg, plat::win::WPARAM wParam,
                                 plat::win::LPARAM lParam) {
    plat::win::LRESULT r = 0;
    plat::win::send_message_timeout(h, msg, wParam, lParam, kSendStallMs, &r);
    return r;
}

// ---- delwin ------------------------------------------------------------------------------

void delwin(Kvt& k, int win_no, int sendf) {
    const char* trace = close_trace_file(k);
    if (trace) frame_log(k, trace, fmt("delwin(win_no[%d], sendf[%d])", win_no, sendf));
    if (win_no != 0) {
        for (int i = 0; i < common::COPRO_MAX; ++i) {
            CoproEntry& e = k.kids.copro[static_cast<std::size_t>(i)];
            if (e.win_no != win_no) continue;
            const HWND h = e.co_hwnd;
            if (h != 0 && plat::win::get_focus() == h) next_top(k, h, 0);
            if (trace) frame_log(k, trace, fmt("delwin: WM__EXIT to hwnd[%u]", static_cast<unsigned>(h)));
            if (h != 0) send_to_child(h, common::WM__EXIT, 0, 0);
            // The send may have run nested handlers; clear the entry that still names it.
            if (k.kids.copro[static_cast<std::size_t>(i)].win_no == win_no) clear_child_entry(k, i);
            break;
        }
    }
    send_hwnd_all(k);
    if (sendf != 0) {
        msg_send(k, 'E', win_no, "", 0);
        int open = 0;
        for (const CoproEntry& e : k.kids.copro)
            if (e.win_no != 0) ++open;
        if (open == 0 && k.set.f_autoexit != 0) k.set.f_autoexit = 1000;
        if (trace) frame_log(k, trace, fmt("delwin: open[%d] f_autoexit(%d)", open, k.set.f_autoexit));
    }
}

// ---- next_top ----------------------------------------------------------------------------

HWND next_top_pick(const std::vector<HWND>& z, HWND h, int up,
                   const std::function<bool(HWND)>& candidate) {
    std::size_t at = z.size();
    for (std::size_t i = 0; i < z.size(); ++i)
        if (z[i] == h) {
            at = i;
            break;
        }
    if (at == z.size()) return 0;
    if (up == 0) {
        for (std::size_t i = at + 1; i < z.size(); ++i)
            if (candidate(z[i])) return z[i];
        return 0;
    }
    HWND last = 0;  // walking up, the last one met is the highest
    for (std::size_t i = at; i-- > 0;)
        if (candidate(z[i])) last = z[i];
    return last;
}

void next_top(Kvt& k, HWND h, int up) {
    auto candidate = [&](HWND w) {
        bool ours = w == k.opt.hwnd;
        for (const CoproEntry& e : k.kids.copro)
            if (e.co_hwnd != 0 && e.co_hwnd == w) ours = true;
        return ours && !plat::win::is_iconic(w) && plat::win::is_window_visible(w);
    };
    // The desktop's stacking order, unless a caller put its own in place.
    const std::vector<HWND> order = k.kids.z_order ? k.kids.z_order() : plat::win::top_level_windows();
    HWND pick = next_top_pick(order, h, up, candidate);
    if (pick == 0) return;
    if (up == 0) plat::win::bring_window_to_top(pick);
    plat::win::set_foreground_window(pick);
}

// ---- send_hwnd_all -----------------------------------------------------------------------

void send_hwnd_all(Kvt& k) {
    k.kids.hwnd_all = build_hwnd_all(k.kids);
    // A copy: a nested send may change the table while the children are served.
    const std::array<int32_t, common::HWND_ALL_SLOTS> table = k.kids.hwnd_all;
    for (int i = 0; i < common::COPRO_MAX; ++i) {
        const CoproEntry& e = k.kids.copro[static_cast<std::size_t>(i)];
        if (e.st == CO_ST_FREE || e.co_hwnd == 0) continue;
        if (k.opt.nprint)
            box(0, fmt("send_hwnd_all: window %d hwnd %u", e.win_no, static_cast<unsigned>(e.co_hwnd)),
                "WRVX TEST", plat::ui::MB_OK);
        plat::win::COPYDATASTRUCT cd;
        cd.dwData = common::CD_HWND_ALL;
        cd.cbData = common::HWND_ALL_BYTES;
        cd.lpData = table.data();
        send_to_child(e.co_hwnd, plat::win::WM_COPYDATA, k.opt.hwnd, reinterpret_cast<LPARAM>(&cd));
    }
}

// ---- crt_data_send -----------------------------------------------------------------------

void crt_data_send(Kvt& k, int n, const uint8_t* data, int length) {
    if (n == 0) return;
    const CoproEntry* e = child_entry(k, n);
    if (e == nullptr || e->win_no != n || e->st != CO_ST_SETUP) return;
    const HWND h = e->co_hwnd;
    const int16_t type = e->co_type;
    std::array<uint8_t, common::CRT_DATA_MAX> buf{};
    int stored = strip_dle(data, length, buf.data(), common::CRT_DATA_MAX);
    if (k.opt.debug == 2) {
        const char* prog = type == CO_TYPE_TEXT   ? "kvtw.exe"
                           : type == CO_TYPE_FORM ? "kvgp2.exe"
                                                  : nullptr;
        std::string name = prog ? std::string(prog) : plat::text::sj("kvtw,kvgp2以外");
        frame_log(k, "crt_data_send.txt",
                  fmt("crt_data_send : wno[%d] length[%d] -> %s hwnd[%u]", n, stored, name.c_str(),
                      static_cast<unsigned>(h)));
    }
    plat::win::COPYDATASTRUCT cd;
    cd.dwData = common::CD_CRT_DATA;
    cd.cbData = static_cast<uint32_t>(stored);
    cd.lpData = buf.data();
    send_to_child(h, plat::win::WM_COPYDATA, k.opt.hwnd, reinterpret_cast<LPARAM>(&cd));
    if (stored < 10) send_to_child(h, common::WM__REPAINT, 0, 0);
}

// ---- key_in_get --------------------------------------------------------------------------

void key_in_get(Kvt& k, HWND frame, WPARAM w, LPARAM l) {
    if (w >= 1 && w <= 99) {
        std::string code = fmt("%02x", static_cast<unsigned>(l & 0xFF));
        if (k.opt.debug == 2)
            frame_log(k, "key_in_get.txt",
                      fmt_sj("■key_in_get( 'K', wParam(%d), pbuf(%s), 2 ) 自分hwnd[%d]",
                          static_cast<int>(w), code.c_str(), static_cast<int>(frame)));
        msg_send(k, 'K', static_cast<int>(w), code.data(), 2);
        return;
    }
    if ((w & common::KEYIN_LOGIN_FLAG) == 0) return;
    const int host_wno = static_cast<int>(w & 0xFF);
    if (l < 0 || l >= static_cast<LPARAM>(k.kids.login_sent.size())) return;
    if (host_wno < 1 || host_wno > 99) return;  // no host window to type into
    const std::size_t t = static_cast<std::size_t>(l);
    if (k.kids.login_sent[t]) return;
    const std::string& text = k.set.login_msg[t];
    const std::size_t end = std::min(text.find('\0'), text.size());
    for (std::size_t i = 0; i < end;) {
        char code[3];
        if (text[i] == '\\') {  // an escape of the keystroke text, not a path separator
            if (i + 2 >= end) break;  // a backslash without two characters after it ends the text
            code[0] = text[i + 1];
            code[1] = text[i + 2];
            i += 3;
        } else {
            std::snprintf(code, sizeof code, "%02x", static_cast<unsigned char>(text[i]));
            i += 1;
        }
        msg_send(k, 'K', host_wno, code, 2);
    }
    k.kids.login_sent[t] = 1;
}

// ---- window sizes ------------------------------------------------------------------------

void set_win_size(Kvt& k, WPARAM w, LPARAM l) {
    CoproEntry* e = (w >= 1 && w <= static_cast<WPARAM>(common::COPRO_MAX)) ? child_entry(k, static_cast<int>(w))
                                                                       : nullptr;
    if (e == nullptr) return;
    const uint32_t v = static_cast<uint32_t>(l);
    e->co_width = static_cast<int32_t>(v >> 16);
    e->co_height = static_cast<int32_t>(v & 0xFFFF);
}

int send_win_sizes(Kvt& k, int n) {
    int flags = 0, x = 0, y = 0, w = 0, h = 0, kind = 0, rw = 0, rh = 0;
    const CoproEntry* found = nullptr;
    for (const CoproEntry& e : k.kids.copro)
        if (e.st == CO_ST_SETUP && e.win_no == n) {
            found = &e;
            break;
        }
    if (found) {
        flags = plat::win::is_window_visible(found->co_hwnd) ? 3 : 0;
        if (plat::win::is_iconic(found->co_hwnd)) flags += 8;
        flags += found->co_type == CO_TYPE_TEXT ? 0x80 : 0x40;
        plat::win::RECT r;
        plat::win::get_window_rect(found->co_hwnd, &r);
        x = r.left;
        y = r.top;
        w = found->co_width;
        h = found->co_height;
        kind = found->co_type;
        rw = r.right - r.left;
        rh = r.bottom - r.top;
    } else {
        flags = 3;
        kind = 0;
        w = h = 100;
        plat::win::POINT p;
        if (plat::win::get_cursor_pos(&p)) {
            x = p.x;
            y = p.y;
        }
    }
    flags += 0x8100;
    if (k.set.gpx_flag == 1) flags += 0x4000;
    std::string data = fmt("%d,%d,%d,%d,%d,%d,%d,%d,%d", flags, x, y, w, h, kind, 17, rw, rh);
    return msg_send(k, 'Q', n, data.data(), static_cast<int>(data.size()));
}

}  // namespace kvt
