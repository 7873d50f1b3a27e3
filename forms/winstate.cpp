// The window-state table WindowInfo.txt.
#include "forms/winstate.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/core/strfmt.h"
#include "common/paths_logs.h"
#include "forms/formcmd.h"
#include "forms/kvgp2.h"
#include "forms/msgs.h"
#include "forms/settings.h"
#include "forms/zoom.h"
#include "plat/base/fs/fs.h"
#include "plat/base/fs/rewrite.h"
#include "plat/base/path/path.h"
#include "plat/ui/msgbox.h"

namespace kvgp2 {

using namespace plat::win;

namespace {

void put32(std::string& s, std::size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[off + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint32_t get32(std::string_view s, std::size_t off) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[off + static_cast<std::size_t>(i)])) << (8 * i);
    return v;
}
std::string field(std::string_view s, std::size_t off, std::size_t size) {
    std::string_view f = s.substr(off, size);
    std::size_t nul = f.find('\0');
    return fit(f.substr(0, nul == std::string_view::npos ? size - 1 : nul), size - 1);
}

WStateTable& table(Kvgp2& k) { return k.wstate; }

// Whether the frame of a table still runs, by the mark its windows wrote (see
// frame_run_mark): a table without a mark (an older file, a frame that could not be
// looked at) is kept, as nothing can be said about it.
bool frame_still_runs(uint32_t frame, std::string_view mark) {
    return mark.empty() || frame_run_mark(frame) == mark;
}

// The file holds one table per frame (see wstate_tables). The tables of other frames are
// never changed: each frame numbers its windows from 1, so the same window number names a
// different window in each.
uint32_t own_frame(const Kvgp2& k) { return static_cast<uint32_t>(k.st.f_hwnd); }

// The table read under the file's lock (held by the caller).
void read_locked(Kvgp2& k) {
    auto bytes = plat::fs::read_file(window_info_path(k), kWindowInfoMax);
    if (!bytes) return;
    const uint32_t me = own_frame(k);
    for (const WStateFrameTable& f : wstate_tables(*bytes))
        if (f.frame == me) {
            decode_wstate(f.bytes, &table(k));
            if (me != 0) table(k)[0] = WState{};  // the frame's mark is no window's record
            return;
        }
    table(k) = WStateTable{};  // this frame has no windows in the file yet
}

// Why the table was not saved, for the log and the box (CP932), or "" when it was.
std::string write_table(Kvgp2& k, const std::string& path) {
    // A file that is there but cannot be read (no regular file, too long, no read right) is
    // not replaced: what stands there is not the table this writer knows.
    const plat::fs::FileRead old = plat::fs::read_file_judged(path, kWindowInfoMax);
    if (!old.may_rewrite())
        return sj("ウィンドウ状態ファイルを読み込みできないため、書き換えずにそのまま残しました。\n"
                  "ファイルの大きさ・種類と読み取り権限を確認して下さい。");
    const uint32_t me = own_frame(k);
    // The tables of frames that no longer run are dropped first (wstate_replace); the file
    // never grows past what its readers take, or no window could read it again.
    const std::string out = wstate_replace(old.bytes, me, table(k), frame_run_mark(me), frame_still_runs);
    if (out.size() > kWindowInfoMax)
        return common::fmt_sj("ウィンドウ状態ファイルには%zu台の端末の分しか記録できません。\n"
                              "動作中の端末の数を減らして下さい。",
                              kWindowInfoMax / WSTATE_BYTES);
    auto host = plat::path::to_host(path);
    if (host && plat::fs::write_file_atomic(*host, out)) return {};
    return sj("ディスクの空き容量と書き込み権限を確認して下さい。");
}

void write_locked(Kvgp2& k) {
    const std::string path = window_info_path(k);
    const std::string why = write_table(k, path);
    if (why.empty()) return;
    // The other form windows no longer learn this window's state; told once per window.
    WriteErrorLog(k, common::fmt_sj("ERROR : ｳｨﾝﾄﾞｳ状態ﾌｧｲﾙを保存できませんでした(%s)\n", path.c_str()) + why + "\n", 0);
    if (k.st.boxes_shown.insert("winstate\n" + path).second)
        ops(k).message_box(k.st.sitahwnd,
                           sj("ウィンドウの状態を保存できませんでした。\n他の帳票ウィンドウの表示切替が正しく行われない場合があります。\n") +
                               why + "\n(" + path + ")",
                           sj("保存エラー"), plat::ui::MB_ICONWARNING);
}

plat::fs::FileLock lock(const Kvgp2& k) {
    auto host = plat::path::to_host(window_info_path(k));
    if (!host) return {};
    return plat::fs::FileLock::acquire(*host, true);
}

}  // namespace

std::string encode_wstate(const WStateTable& t) {
    std::string s(WSTATE_BYTES, '\0');
    for (std::size_t i = 0; i < WSTATE_RECORDS; ++i) {
        const std::size_t o = i * WSTATE_RECORD;
        put32(s, o, t[i].hw);
        put32(s, o + 4, static_cast<uint32_t>(t[i].level));
        put32(s, o + 8, static_cast<uint32_t>(t[i].pwNo));
        std::string tx = fit(t[i].Text, 19), ti = fit(t[i].title, 199);
        std::memcpy(&s[o + 12], tx.data(), tx.size());
        std::memcpy(&s[o + 32], ti.data(), ti.size());
    }
    return s;
}

void decode_wstate(std::string_view bytes, WStateTable* t) {
    const std::size_t n = std::min(bytes.size() / WSTATE_RECORD, WSTATE_RECORDS);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t o = i * WSTATE_RECORD;
        WState& r = (*t)[i];
        r.hw = get32(bytes, o);
        r.level = static_cast<int32_t>(get32(bytes, o + 4));
        r.pwNo = static_cast<int32_t>(get32(bytes, o + 8));
        r.Text = field(bytes, o + 12, 20);
        r.title = field(bytes, o + 32, 200);
    }
}

std::vector<WStateFrameTable> wstate_tables(std::string_view bytes) {
    std::vector<WStateFrameTable> out;
    for (std::size_t o = 0; o < bytes.size(); o += WSTATE_BYTES) {
        const std::string_view t = bytes.substr(o, WSTATE_BYTES);
        uint32_t frame = 0;
        std::string mark;
        if (t.size() >= WSTATE_RECORD && field(t, 12, 20) == kFrameMark) {
            frame = get32(t, 0);
            mark = field(t, 32, 200);
        }
        out.push_back({frame, std::string(t), mark});
    }
    return out;
}

std::string frame_run_mark(uint32_t frame) {
    // The owner of a window handle is its upper bits (plat/win: hwnd = pid << 9 | index).
    const pid_t pid = static_cast<pid_t>(frame >> 9);
    if (frame == 0 || pid <= 0) return {};
    auto stat = plat::fs::read_host_file("/proc/" + std::to_string(pid) + "/stat");
    auto boot = plat::fs::read_host_file("/proc/sys/kernel/random/boot_id");
    if (!stat || !boot) return {};
    // Field 22, the start time in clock ticks since boot, counted after the name in
    // parentheses (which may hold blanks and parentheses itself).
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos) return {};
    // Field 3 is the state: a process that has died but is not yet waited for by its
    // parent (Z, zombie; X, dead) runs no more, though its entry and start time remain.
    std::string start, state;
    int fieldno = 2;
    for (std::size_t i = close + 1; i < stat->size() && fieldno < 22;) {
        while (i < stat->size() && (*stat)[i] == ' ') ++i;
        std::size_t end = stat->find(' ', i);
        if (end == std::string::npos) end = stat->size();
        if (++fieldno == 22) start = stat->substr(i, end - i);
        if (fieldno == 3) state = stat->substr(i, end - i);
        i = end;
    }
    if (state.empty() || state == "Z" || state == "X" || state == "x") return {};
    std::string id = boot->substr(0, boot->find('\n'));
    if (start.empty() || id.empty()) return {};
    return fit(start + "@" + id, 199);
}

std::string wstate_replace(std::string_view bytes, uint32_t frame, const WStateTable& t, std::string_view own_mark,
                           const std::function<bool(uint32_t, std::string_view)>& runs) {
    std::string own = encode_wstate(t);
    bool used = false;
    for (std::size_t i = frame != 0 ? 1 : 0; i < WSTATE_RECORDS; ++i) used = used || t[i].hw != 0;
    if (frame != 0) {
        std::fill(own.begin(), own.begin() + WSTATE_RECORD, '\0');
        put32(own, 0, frame);
        std::memcpy(&own[12], kFrameMark, std::strlen(kFrameMark));
        const std::string mark = fit(own_mark, 199);
        std::memcpy(&own[32], mark.data(), mark.size());
    }
    std::string out;
    bool placed = false;
    for (const WStateFrameTable& f : wstate_tables(bytes)) {
        if (f.frame == frame) {
            // The windows of a frame that have all ended leave no table behind.
            if (used) out += own;
            placed = true;
            continue;
        }
        // A frame that no longer runs has no windows left: its table goes.
        if (f.frame != 0 && runs && !runs(f.frame, f.mark)) continue;
        // A short table (a file cut short) is kept as its whole records, filled up.
        std::string other = f.bytes.substr(0, f.bytes.size() / WSTATE_RECORD * WSTATE_RECORD);
        if (other.find_first_not_of('\0') == std::string::npos) continue;  // nothing in it
        other.resize(WSTATE_BYTES, '\0');
        out += other;
    }
    if (!placed && used) out += own;
    return out;
}

std::string window_info_path(const Kvgp2& k) { return k.ft.SaveDir + "WindowInfo.txt"; }

bool known_window(const Kvgp2& k, uint32_t hw) {
    if (hw == 0) return false;
    if (hw == k.st.sitahwnd) return true;
    for (int i = 1; i < WIN_TABLE_SIZE; ++i)
        if (static_cast<uint32_t>(k.bp.hwnd_all[static_cast<std::size_t>(i)]) == hw) return true;
    return false;
}

void ReadWindowInfo(Kvgp2& k) {
    if (k.ft.FileNo <= 0) return;
    auto l = lock(k);
    read_locked(k);
}

void WriteWindowInfo(Kvgp2& k) {
    if (k.ft.FileNo <= 0) return;
    auto l = lock(k);
    write_locked(k);
}

void DeleteWindowInfo(Kvgp2& k) {
    if (k.ft.FileNo <= 0) return;
    auto l = lock(k);
    read_locked(k);
    const int n = k.st.win_no;
    if (n >= 0 && n < static_cast<int>(WSTATE_RECORDS)) {
        WState& r = table(k)[static_cast<std::size_t>(n)];
        r.hw = 0;
        r.level = 0;
        r.pwNo = 0;
        r.Text.clear();
        r.title.clear();
    }
    write_locked(k);
}

void CheckParent(Kvgp2& k) {
    WriteFuncList(k, "CheckParent\n");
    const int me = k.st.win_no;
    for (int i = 2; i < static_cast<int>(WSTATE_RECORDS); ++i) {
        WState& r = table(k)[static_cast<std::size_t>(i)];
        if (i == me) continue;
        const std::string& t = r.Text;
        if (t == "AHide") continue;
        if (r.level == 1) {
            if (r.hw == k.st.sitahwnd) continue;
            if (t == "Active" || t == "NActive" || t == "Show") r.Text = "NActive";
        } else if (r.pwNo == me) {
            if (t == "Active" || t == "NActive") r.Text = "NActive";
            else if (t == "Show" || t == "Hide") r.Text = "Show";
        } else if (r.pwNo != 0) {
            if (t == "Active" || t == "NActive" || t == "Show" || t == "Hide") r.Text = "Hide";
        }
    }
}

void CheckChild(Kvgp2& k) {
    WriteFuncList(k, "CheckChild\n");
    const int me = k.st.win_no;
    const int32_t my_parent = me >= 0 && me < static_cast<int>(WSTATE_RECORDS) ? table(k)[static_cast<std::size_t>(me)].pwNo : 0;
    for (int i = 2; i < static_cast<int>(WSTATE_RECORDS); ++i) {
        WState& r = table(k)[static_cast<std::size_t>(i)];
        if (r.level != 2 || r.pwNo == 0 || r.pwNo != my_parent) continue;
        if (r.Text == "Active" || r.Text == "NActive") r.Text = "NActive";
        else if (r.Text == "Show" || r.Text == "Hide") r.Text = "Show";
    }
}

void SetWindowInfo(Kvgp2& k, std::string_view state) {
    WriteFuncList(k, "SetWindowInfo\n");
    if (k.ft.FileNo <= 0) return;
    plat::fs::create_directories(k.ft.SaveDir);
    const int me = k.st.win_no;
    if (me < 0 || me >= static_cast<int>(WSTATE_RECORDS)) return;
    // Read, change and write under one lock, so two windows never lose each other's
    // changes; nothing is sent while the lock is held.
    auto l = lock(k);
    read_locked(k);
    WState& own = table(k)[static_cast<std::size_t>(me)];
    own.hw = k.st.sitahwnd;
    own.level = k.ft.FileNo > 255 ? 2 : 1;
    own.pwNo = GetParentWindowNo(k);
    own.Text = fit(state, 19);
    own.title = fit(common::GetAdjustmentWindowTitle(k.st.win_no, fit(ops(k).get_window_text(k.st.sitahwnd), 200),
                                                     k.set.debug_title, sj("Vidode-V OMQ 会計システム"), 1,
                                                     k.set.logdebug),
                    199);
    if (k.ft.FileNo <= 255) {
        for (int i = 1; i < static_cast<int>(WSTATE_RECORDS); ++i) {
            WState& r = table(k)[static_cast<std::size_t>(i)];
            if (i == me || r.pwNo != me || !known_window(k, r.hw)) continue;
            const std::string before = fit(ops(k).get_window_text(r.hw), 200);
            if (k.set.logdebug == 7)
                work_log(k, "qel\\work\\kvgp2_popup_menu.txt",
                         common::fmt_sj("■win_no[%02d]: SetWindowInfo : 子供 : 調整前[%s], db_title[%s], add_title[%s]", k.st.win_no,
                                        before.c_str(), k.set.debug_title.c_str(), sj("Vidode-V OMQ 会計システム").c_str()));
            r.title = fit(common::GetAdjustmentWindowTitle(i, before, k.set.debug_title, sj("Vidode-V OMQ 会計システム"), 1,
                                                           k.set.logdebug),
                          199);
            WriteErrorLog(k, common::fmt_sj("自分の子Windowのステータス:wState[%d].level(%d) wState[%d].Text(%s), WState[%d].pwNo(%d), wState[%d].hw(%d)\n",
                                            i, r.level, i, r.Text.c_str(), i, r.pwNo, i, static_cast<int>(r.hw)),
                          2);
        }
        CheckParent(k);
    } else {
        CheckChild(k);
    }
    write_locked(k);
}

void ShowMessageSend(Kvgp2& k, UINT msg, WPARAM wp) {
    WriteFuncList(k, "ShowMessageSend\n");
    for (int i = 1; i < WIN_TABLE_SIZE; ++i) {
        const uint32_t h = static_cast<uint32_t>(k.bp.hwnd_all[static_cast<std::size_t>(i)]);
        if (h == 0 || h == k.st.sitahwnd) continue;
        ops(k).send(h, msg, wp, k.st.win_no);
    }
}

void on_wm_com(Kvgp2& k) {
    ReadWindowInfo(k);
    const int me = k.st.win_no;
    if (me < 0 || me >= static_cast<int>(WSTATE_RECORDS)) return;
    const std::string& t = table(k)[static_cast<std::size_t>(me)].Text;
    if (t == "Show") ops(k).show_window(k.st.sitahwnd, SW_SHOWNA);
    else if (t == "Hide" || t == "AHide") ops(k).show_window(k.st.sitahwnd, SW_HIDE);
}

void CallForegroundWindow(Kvgp2& k, HWND window) {
    WriteFuncList(k, "CallForegroundWindow\n");
    if (k.ft.FileNo > 0) {
        // Marked under the file's lock on the table as it is now, so the changes other
        // windows made since the popup read it are kept.
        auto l = lock(k);
        read_locked(k);
        for (int i = 1; i < static_cast<int>(WSTATE_RECORDS); ++i) {
            WState& r = table(k)[static_cast<std::size_t>(i)];
            if (r.hw != window) continue;
            r.Text = "Show";
            break;
        }
        write_locked(k);
    }
    ShowMessageSend(k, common::WM__COM, 1);
    ops(k).set_foreground_window(window);
    if (k.set.logdebug == 6)
        work_log(k, "qel\\work\\kvgp2_showwindow.txt",
                 common::fmt_sj("■win_no[%02d]: CallForegroundWindow : ShowMessageSend(WM__COM,1)", k.st.win_no));
}

void AllListClose(Kvgp2& k) {
    WriteFuncList(k, "AllListClose\n");
    WriteErrorLog(k, sj("【全ての動作中のｳｨﾝﾄﾞｳにｸﾛｰｽﾞﾒｯｾｰｼﾞを送信しました】\n"), 2);
    const int me = k.st.win_no;
    if (me < 0 || me >= static_cast<int>(WSTATE_RECORDS)) return;
    const WState& own = table(k)[static_cast<std::size_t>(me)];
    int32_t key = 0;
    if (own.level == 1) key = own.pwNo;
    else if (own.level == 2 && own.pwNo >= 0 && own.pwNo < static_cast<int>(WSTATE_RECORDS))
        key = table(k)[static_cast<std::size_t>(own.pwNo)].pwNo;
    else return;
    for (int i = 1; i < static_cast<int>(WSTATE_RECORDS); ++i) {
        if (i == me) continue;
        const WState r = table(k)[static_cast<std::size_t>(i)];
        if (r.hw == 0 || r.pwNo != key) continue;
        WriteErrorLog(k, common::fmt_sj("\n = wState[%d]=ハンドル(%d),ネストレベル(%d),親のWin番号(%d),Windowの状態(%s)\n    Windowテキスト(%s)\n", i,
                                        static_cast<int>(r.hw), r.level, r.pwNo, r.Text.c_str(), r.title.c_str()),
                      2);
        // Only windows of this frame: a handle left in the file by an ended window, or one
        // the file was given from elsewhere, gets nothing.
        if (!known_window(k, r.hw)) continue;
        ops(k).send(r.hw, WM_CLOSE, 0, 0);
        ops(k).yield();
    }
}

void printWindowInfoF(Kvgp2& k) {
    WriteFuncList(k, "printWindowInfoF\n");
    const FormGeometry& f = k.uf.file[0];
    const auto L = static_cast<std::size_t>(std::clamp<int>(k.zm.bai_no, 0, GEOM_STEPS - 1));
    const std::string t = common::fmt_sj("Level\t\t=%d\n(X,Y)\t\t=(%d,%d)\n(Width,Height)\t=(%d,%d)\nScrollPointX\t=%d\nScrollPointY\t=%d\nZoom\t\t=%5.3f\n",
                                         k.ft.FileNo >= 256 ? 2 : 1, f.wx[L], f.wy[L], f.width[L], f.height[L], f.scx[L], f.scy[L],
                                         k.zm.divd ? static_cast<double>(k.zm.muld) / k.zm.divd * 2 : 0.0);
    ops(k).message_box(k.st.sitahwnd, t, sj("帳票設定状況表示(File)"), 0x1000 | 0x40);
}

void printWindowInfoN(Kvgp2& k) {
    WriteFuncList(k, "printWindowInfoN\n");
    ReadWindowInfo(k);
    FormOps& o = ops(k);
    const int me = k.st.win_no;
    const WState own = me >= 0 && me < static_cast<int>(WSTATE_RECORDS) ? table(k)[static_cast<std::size_t>(me)] : WState{};
    RECT wr{};
    o.get_window_rect(k.st.sitahwnd, &wr);
    RECT wa{};
    int aw = 0, ah = 0;
    if (o.work_area(&wa)) {
        aw = wa.right - wa.left;
        ah = wa.bottom - wa.top;
    }
    const RECT f = frame_screen_rect(k);
    std::string t;
    t += common::fmt_sj("ｽｸﾛｰﾙWindowﾊﾝﾄﾞﾙ      =%d(0x%x)\n", static_cast<int>(k.st.schwnd), static_cast<unsigned>(k.st.schwnd));
    t += common::fmt_sj("Win番号               =%d\n", me);
    t += common::fmt_sj("Level(1:親,2:子,3:孫) =%d\n", own.level);
    t += common::fmt_sj("親のWin番号           =%d\n", own.pwNo);
    t += common::fmt_sj("Window左上座標(X,Y)   =(%d,%d)\n", wr.left, wr.top);
    t += common::fmt_sj("Windowサイズ(W,H)     =(%d,%d)\n", wr.right - wr.left, wr.bottom - wr.top);
    t += common::fmt_sj("ｽｸﾛｰﾙ水平位置         =%d\n", k.zm.posx);
    t += common::fmt_sj("ｽｸﾛｰﾙ垂直位置         =%d\n", k.zm.posy);
    t += common::fmt_sj("表示倍率              =%5.3f\n", k.zm.divd ? static_cast<double>(k.zm.muld) / k.zm.divd * 2 : 0.0);
    t += common::fmt_sj("入力枠矩形情報        =(%d,%d,%d,%d)\n", f.left, f.top, f.right, f.bottom);
    t += common::fmt_sj("プライマリ領域(W,H)   =(%d,%d)\n", aw, ah);
    t += sj("環境保存Directory\n");
    t += "(" + k.ft.WindowSaveDir + ")\n";
    o.message_box(k.st.sitahwnd, t, sj("帳票設定状況表示(Now)"), 0x1000 | 0x40);
}

}  // namespace kvgp2
