// Per-form user files.
#include "forms/userfiles.h"

#include <algorithm>
#include <cstring>

#include "common/core/strfmt.h"
#include "forms/formcmd.h"
#include "forms/kvgp2.h"
#include "forms/settings.h"
#include "forms/winstate.h"
#include "forms/zoom.h"
#include "plat/base/text/text.h"
#include "plat/base/fs/fs.h"
#include "plat/base/fs/rewrite.h"
#include "plat/ui/msgbox.h"
#include "plat/base/path/path.h"
#include "plat/win/win.h"

namespace kvgp2 {

namespace {

// The file's lines: CR LF or LF ends a line; the text after the last line end is one
// more line (`*last_open` tells whether there is such a text).
std::vector<std::string_view> split_lines(std::string_view text, bool* last_open = nullptr) {
    // Example: "a\r\nb\n\nc" gives "a", "b", "" and "c", with last_open set to true. A '\r' that
    // is not directly before '\n' stays in the line.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        std::size_t end = i;
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = i + 1;
    }
    if (last_open) *last_open = start < text.size();
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// False when the Windows path has no host form or when the write fails.
bool write_whole(const std::string& win_path, std::string_view bytes) {
    auto host = plat::path::to_host(win_path);
    return host && plat::fs::write_file_atomic(*host, bytes);
}

// The folder of a Windows path ending in "\" exists afterwards.
bool ensure_folder(const std::string& folder) {
    return plat::fs::is_directory(folder) || plat::fs::create_directories(folder);
}

// A registration the user made could not be saved (a full disk, a read-only file): the
// screen showed it registered, so the user is told; the file written last is kept whole.
void save_failed(Kvgp2& k, const char* what_utf8, const std::string& path) {
    WriteErrorLog(k, common::fmt_sj("ERROR : %sを保存できませんでした(%s)\n", sj(what_utf8).c_str(), path.c_str()), 0);
    ops(k).message_box(k.st.sitahwnd,
                       common::fmt_sj("%sを保存できませんでした。\n今回登録した内容は保存されていません(前回保存した内容はそのまま残ります)。\n"
                                      "ディスクの空き容量と書き込み権限を確認して下さい。\n(%s)",
                                      sj(what_utf8).c_str(), path.c_str()),
                       sj("保存エラー"), plat::ui::MB_ICONWARNING);
}

// A registration was not saved because its file is there but cannot be read (too large, no
// read right, no regular file): writing would have replaced what it holds.
void unreadable_kept(Kvgp2& k, const char* what_utf8, const std::string& path) {
    WriteErrorLog(k, common::fmt_sj("ERROR : %sを保存できませんでした。ファイルを読み込みできません(%s)\n", sj(what_utf8).c_str(), path.c_str()), 0);
    ops(k).message_box(k.st.sitahwnd,
                       common::fmt_sj("%sを保存できませんでした。\nファイルを読み込みできないため、書き換えずにそのまま残しました。\n"
                                      "ファイルの大きさと読み取り権限を確認して下さい。\n(%s)",
                                      sj(what_utf8).c_str(), path.c_str()),
                       sj("保存エラー"), plat::ui::MB_ICONWARNING);
}

// Writes whole a file the window read earlier and keeps in memory. One that is there but
// cannot be read now is left as it is: the window never saw what it holds. False (the user
// told) when nothing was written.
bool save_whole(Kvgp2& k, const char* what_utf8, const std::string& path, std::string_view bytes) {
    // An existing file that cannot be read is never overwritten. The user is told, and the caller
    // gets false.
    if (!plat::fs::may_rewrite(path, plat::fs::kWholeFileMax)) {
        unreadable_kept(k, what_utf8, path);
        return false;
    }
    if (!write_whole(path, bytes)) {
        save_failed(k, what_utf8, path);
        return false;
    }
    return true;
}

// Writes v into s[off..off+3] lowest byte first; the caller makes sure all four bytes are inside
// s. Example: 0x5B03 is written as 03 5B 00 00.
void put32(std::string& s, std::size_t off, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) s[off + static_cast<std::size_t>(i)] = static_cast<char>((u >> (8 * i)) & 0xFF);
}
// The reverse of put32. Example: the bytes FF FF FF FF give -1 through the final cast.
int32_t get32(std::string_view s, std::size_t off) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[off + static_cast<std::size_t>(i)])) << (8 * i);
    return static_cast<int32_t>(v);
}

// The 24 value keys of the settings file in the order they are written, each with the
// field and the step it sets.
enum class Field { wx, wy, width, height, muld, divd, scx, scy };
// text is the exact line prefix, padding and '=' included. A key written with other spacing is not
// recognised.
struct Key {
    const char* text;
    Field field;
    int step;
};
// The table order is the order encode_settings writes the lines: positions, sizes, ratios, then
// scroll amounts, with steps 0 to 2 for each.
constexpr Key kKeys[] = {
    {"wx1    =", Field::wx, 0},     {"wy1    =", Field::wy, 0},     {"wx2    =", Field::wx, 1},
    {"wy2    =", Field::wy, 1},     {"wx3    =", Field::wx, 2},     {"wy3    =", Field::wy, 2},
    {"width1 =", Field::width, 0},  {"height1=", Field::height, 0}, {"width2 =", Field::width, 1},
    {"height2=", Field::height, 1}, {"width3 =", Field::width, 2},  {"height3=", Field::height, 2},
    {"ht1w   =", Field::muld, 0},   {"ht1h   =", Field::divd, 0},   {"ht2w   =", Field::muld, 1},
    {"ht2h   =", Field::divd, 1},   {"ht3w   =", Field::muld, 2},   {"ht3h   =", Field::divd, 2},
    {"scx1   =", Field::scx, 0},    {"scy1   =", Field::scy, 0},    {"scx2   =", Field::scx, 1},
    {"scy2   =", Field::scy, 1},    {"scx3   =", Field::scx, 2},    {"scy3   =", Field::scy, 2},
};

// step must be below the step count of the arrays. The final return is only reached for a Field
// value outside the enum.
int32_t& field_of(FormGeometry& g, Field f, int step) {
    const auto i = static_cast<std::size_t>(step);
    switch (f) {
    case Field::wx: return g.wx[i];
    case Field::wy: return g.wy[i];
    case Field::width: return g.width[i];
    case Field::height: return g.height[i];
    case Field::muld: return g.muld[i];
    case Field::divd: return g.divd[i];
    case Field::scx: return g.scx[i];
    case Field::scy: return g.scy[i];
    }
    return g.wx[i];
}

// screen_mode 0 selects record 0, and any other value selects record 1. file_rec is the record
// read from and saved to the settings file. geom_rec is the live copy, which UserFileRead fills
// from it.
FormGeometry& file_rec(Kvgp2& k) { return k.uf.file[k.uf.screen_mode == 0 ? 0 : 1]; }
FormGeometry& geom_rec(Kvgp2& k) { return k.uf.geom[k.uf.screen_mode == 0 ? 0 : 1]; }

// The screen's size: the system's, else the work area's, else 0.
void screen(Kvgp2& k, int* w, int* h) {
    *w = *h = 0;
    // The system's screen size is used first, then the work area. When both fail, the size stays 0
    // by 0.
    if (ops(k).screen_size(w, h)) return;
    RECT r{};
    if (ops(k).work_area(&r)) {
        *w = r.right - r.left;
        *h = r.bottom - r.top;
    }
}

// The size used to keep saved positions on the screen: the work area's when known.
void value_range(Kvgp2& k, int* w, int* h) {
    RECT r{};
    if (ops(k).work_area(&r)) {
        *w = r.right - r.left;
        *h = r.bottom - r.top;
        return;
    }
    screen(k, w, h);
}

// Each header line starts and ends with ';'. decode_stinfo therefore reads each one as a closed
// comment and takes no entry from it.
const char* kStInfoHeader[] = {
    ";**** 選択文字列管理ファイル ****;",
    ";**** 左から管理内容の解説 ****;",
    ";**** ××：○○○○.txt △△△△ ****;",
    ";**** ××は入力枠に設定したkind番号 ****;",
    ";**** ○○○○.txtはkind番号に対応した文字列が登録されているﾌｧｲﾙ名 ****;",
    ";**** △△△△はコメント文字列 ****;",
    ";**** コメントは'ｾﾐｺﾛﾝ'と'ｾﾐｺﾛﾝ'で囲んだ範囲が有効です。****;",
    ";**** コメント内にｾﾐｺﾛﾝは使用できません。****;",
    ";**** 区切りにはTAB以外使用しないで下さい。****;",
};

}  // namespace

// ---- folders --------------------------------------------------------------------------------

int32_t inch_folder(Kvgp2& k, std::string* out, int32_t w, int32_t h) {
    // The folder name defaults to "15" and is chosen by an exact size match. For example, 1024x768
    // gives "17\", while 1920x1080 matches nothing and stays "15\". The result is 0 only when
    // SaveDir plus that folder already exists. A folder that had to be made gives -1 whether or
    // not making it worked.
    WriteErrorLog(k, common::fmt_sj("【解像度に対するインチフォルダを検索中(%d_%d)】\n", w, h), 1);
    *out = "15";
    WriteErrorLog(k, "Init Inchi Folder 15\n", 1);
    // Only w and h both 0 mean "the current screen"; any other pair is matched as given.
    if (w == 0 && h == 0) {
        int sw = 0, sh = 0;
        screen(k, &sw, &sh);
        w = sw;
        h = sh;
    }
    struct Size {
        int32_t w, h;
        const char* name;
    };
    static constexpr Size kSizes[] = {{800, 600, "15"}, {768, 1024, "15L"}, {1024, 768, "17"}, {1280, 1024, "SXGA"},
                                      {1600, 1200, "21"}};
    // The loop does not stop on a hit. The sizes are all different, so at most one entry matches.
    for (const Size& s : kSizes)
        if (s.w == w && s.h == h) {
            *out = s.name;
            WriteErrorLog(k, std::string("HIT! ") + s.name + "\n", 1);
        }
    *out += "\\";
    const std::string path = k.ft.SaveDir + *out;
    WriteErrorLog(k, common::fmt_sj("【ACCESS(%s)】\n", path.c_str()), 1);
    if (plat::fs::is_directory(path)) return 0;
    if (!plat::fs::create_directory(path))
        WriteErrorLog(k, common::fmt_sj("ERROR : ｲﾝﾁﾃﾞｨﾚｸﾄﾘの作成に失敗(%s)\n", path.c_str()), 0);
    return -1;
}

// Recomputes SizeDir from the current screen and makes the folder when it is missing.
void basePathMake(Kvgp2& k) { inch_folder(k, &k.ft.SizeDir, 0, 0); }

// Resulting base_flg: 2 when the size folder and this form's settings file both exist. 1 when
// either was missing but the folder is there after the retry. 3 when the folder still does not
// exist. The first inch_folder call already makes a missing folder, so the retry finds it unless
// making it failed.
void screen_size_check(Kvgp2& k) {
    int sw = 0, sh = 0;
    screen(k, &sw, &sh);
    WriteErrorLog(k, common::fmt_sj("【表示している解像度(%f(x) x %f(y) 】\n", static_cast<double>(sw), static_cast<double>(sh)), 0);
    RECT wa{};
    int ww = sw, wh = sh;
    if (ops(k).work_area(&wa)) {
        ww = wa.right - wa.left;
        wh = wa.bottom - wa.top;
    }
    WriteErrorLog(k, common::fmt_sj("【ワーク領域解像度(%f(x) x %f(y) 】\n", static_cast<double>(ww), static_cast<double>(wh)), 0);
    UserFiles& uf = k.uf;
    uf.base_flg = 1;
    if (inch_folder(k, &k.ft.SizeDir, 0, 0) == -1) {
        WriteErrorLog(k, sj("インチフォルダは存在していない\n"), 2);
    } else {
        WriteErrorLog(k, sj("インチフォルダは存在している\n"), 2);
        uf.base_flg = 2;
        // ReadData[0] does not carry ".txt" yet here.
        const std::string p = k.ft.SaveDir + k.ft.SizeDir + k.ft.ChoboDir + "\\" + k.ft.ReadData[0] + ".txt";
        if (plat::fs::exists(p)) {
            WriteErrorLog(k, sj("......帳票設定ファイルは存在している\n"), 2);
        } else {
            WriteErrorLog(k, sj("......帳票設定ファイルは存在していない\n"), 2);
            uf.base_flg = 1;
        }
    }
    if (uf.base_flg == 1) {
        WriteErrorLog(k, sj("解像度・インチフォルダ共に存在していない\n"), 2);
        basePathMake(k);
        if (!plat::fs::exists(k.ft.SaveDir + k.ft.SizeDir)) uf.base_flg = 3;
    }
}

void fn_user_files(Kvgp2& k) {
    // Call buttons are read only for FileNo 1 to 255. Then come the settings file (which places
    // the window), the window info, the kind table and the special buttons, in that order.
    if (k.ft.FileNo >= 1 && k.ft.FileNo <= 255) ReadButtonSet(k);
    UserFileRead(k);
    SetWindowInfo(k, "Active");
    ReadStInfo(k);
    ReadChildStrSet(k);
}

// ---- the settings file -------------------------------------------------------------------------

std::string settings_path(const Kvgp2& k) { return k.ft.WindowSaveDir + k.ft.ReadData[0]; }

// Example: a record with wx[0] = 10 for form "A.txt" starts with "\r\n#title =A.txt\r\n", and its
// first value line is "wx1    =10\r\n". The copy exists only because field_of needs a non-const
// record.
std::string encode_settings(const FormGeometry& g, std::string_view name) {
    std::string s = "\r\n#title =" + std::string(name) + "\r\n";
    for (const Key& key : kKeys) {
        FormGeometry copy = g;
        s += key.text + std::to_string(field_of(copy, key.field, key.step)) + "\r\n";
    }
    return s;
}

// Every byte offset is tried, so keys are found anywhere, not only at line starts. After a "#title
// =" whose text equals name, each key found is taken (from at most 24 bytes after it) until a
// different title appears. Keys missing from the record leave g's fields as they were. Returns
// whether any title matched.
bool decode_settings(std::string_view text, std::string_view name, FormGeometry* g) {
    static constexpr std::string_view kTitle = "#title =";
    std::string title;
    bool matched = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view at = text.substr(i);
        if (at.substr(0, kTitle.size()) == kTitle) {
            std::string_view t = at.substr(kTitle.size());
            // The title ends at the line end, and a '\r' before it is dropped.
            t = t.substr(0, std::min(t.find('\n'), t.size()));
            if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
            title = fit(t, 49);
            // Only the form's own record is taken: a later record of another form neither
            // renames it nor adds its values.
            if (title == name) g->title = title;
        }
        // Outside the form's own record nothing is taken. matched is set at every offset inside
        // it, the title's own included.
        if (title != name) continue;
        matched = true;
        for (const Key& key : kKeys) {
            const std::size_t n = std::strlen(key.text);
            if (at.substr(0, n) == key.text) field_of(*g, key.field, key.step) = atol32(at.substr(n, 24));
        }
    }
    return matched;
}

// There are three outcomes. If the file is readable and holds this form's record, that record is
// taken and its zero ratios are set to 1. If the file is readable without the record, the current
// record is filled from the window and marked for saving. If the file cannot be read, both records
// are filled with the default titles. In every case the live records are then copied from the file
// records, and WindowSet applies them.
void UserFileRead(Kvgp2& k) {
    UserFiles& uf = k.uf;
    const std::string path = settings_path(k);
    WriteErrorLog(k, common::fmt_sj("【帳票設定ファイル(%s)】\n", path.c_str()), 1);
    uf.just_read = false;
    if (auto text = plat::fs::read_file(path)) {
        // The record is decoded into a copy, and the copy is only stored back when the form's
        // record was found.
        FormGeometry g = file_rec(k);
        uf.just_read = decode_settings(*text, k.ft.ReadData[0], &g);
        if (uf.just_read) {
            file_rec(k) = g;
            ReadDataCheck(k);
        } else {
            uf.renewal = 1;
            SaveUserDefinition(k, 0);
        }
    } else {
        uf.renewal = 1;
        SaveUserDefinition(k, 1);
    }
    WriteErrorLog(k, common::fmt_sj("【設定ファイル保存直前情報(base_flg(%d)(JustReadData(%d)】\n", uf.base_flg, uf.just_read ? 1 : 0), 1);
    uf.geom = uf.file;
    WindowSet(k);
}

// Every step of both records gets the current window rectangle, the scroll position and the zoom
// table's ratios. A zero ratio in bairb is set to 1 in bairb itself first. all 0 only renames the
// current record to the form's name. Any other value names the two records "MYDATA.txt" and
// "MYLOOK.txt".
void SaveUserDefinition(Kvgp2& k, int32_t all) {
    WriteFuncList(k, "SaveUserDefinition\n");
    UserFiles& uf = k.uf;
    RECT r{};
    ops(k).get_window_rect(main_window(k), &r);
    if (all == 0) {
        file_rec(k).title = fit(k.ft.ReadData[0], 49);
        WriteErrorLog(k, sj(uf.screen_mode == 0 ? "入力帳票の設定がありません\n" : "２画面帳票の設定がありません\n"), 1);
    } else {
        uf.file[0].title = "MYDATA.txt";
        uf.file[1].title = "MYLOOK.txt";
        WriteErrorLog(k, sj("設定ﾌｧｲﾙが存在しません\n"), 1);
    }
    for (FormGeometry& g : uf.file)
        for (std::size_t i = 0; i < GEOM_STEPS; ++i) {
            Ratio& b = k.zm.bairb[i];
            if (b.muld == 0) b.muld = 1;
            if (b.divd == 0) b.divd = 1;
            g.muld[i] = b.muld;
            g.divd[i] = b.divd;
            g.wx[i] = r.left;
            g.wy[i] = r.top;
            g.width[i] = r.right - r.left;
            g.height[i] = r.bottom - r.top;
            g.scx[i] = k.zm.posx;
            g.scy[i] = k.zm.posy;
        }
}

void ReadDataCheck(Kvgp2& k) {
    FormGeometry& g = file_rec(k);
    for (std::size_t i = 0; i < GEOM_STEPS; ++i) {
        if (g.muld[i] == 0) g.muld[i] = 1;
        if (g.divd[i] == 0) g.divd[i] = 1;
    }
}

// Ratios go from the live record into the zoom table. Any value outside 1 to 32767 becomes 1; only
// step 0's value is also written back into the record. Step 1's ratio then becomes the current
// zoom, and find_bai_no, bai_merge, the window position and the scroll follow in that order.
// Example: muld 1 and divd 2 are logged as a display ratio of 100.
void WindowSet(Kvgp2& k) {
    Zoom& z = k.zm;
    FormGeometry& g = geom_rec(k);
    // Ratios are 16-bit in the zoom table; a value outside that range or 0 is not a ratio.
    auto ratio16 = [](int32_t v) { return static_cast<int16_t>(v >= 1 && v <= 32767 ? v : 1); };
    for (std::size_t i = 0; i < GEOM_STEPS; ++i) {
        if (i == 0) {
            g.muld[0] = ratio16(g.muld[0]);
            g.divd[0] = ratio16(g.divd[0]);
        }
        z.bairb[i].muld = ratio16(g.muld[i]);
        z.bairb[i].divd = ratio16(g.divd[i]);
    }
    const bool log3 = k.set.logdebug == 3;
    const char* bai = "qel\\work\\Bai.txt";
    if (log3) {
        work_log(k, bai, common::fmt_sj("■win_no[%02d]: kvinf下各フォルダ毎設定", k.st.win_no));
        for (std::size_t i = 0; i < GEOM_STEPS; ++i)
            work_log(k, bai, common::fmt_sj("■win_no[%02d]: WindowSet関数 : 分子(bairb[%zu].muld:%d), 分母(bairb[%zu].divd:%d)", k.st.win_no, i,
                                            z.bairb[i].muld, i, z.bairb[i].divd));
    }
    z.muld = z.bairb[1].muld;
    z.divd = z.bairb[1].divd;
    if (log3) {
        work_log(k, bai, common::fmt_sj("■win_no[%02d]: WindowSet関数 : 分子(muld:%d), 分母(divd:%d)", k.st.win_no, z.muld, z.divd));
        work_log(k, bai, common::fmt_sj("■win_no[%02d]: WindowSet関数 : 表示倍率 = (%g)", k.st.win_no,
                                        static_cast<double>(z.muld) / z.divd * 200.0));
    }
    find_bai_no(z);
    z.recompute = 1;
    bai_merge(k);
    WinPosSet(k);
    WinScrSet(k);
}

void WinPosSet(Kvgp2& k) {
    const FormGeometry& g = geom_rec(k);
    // A zoom step beyond the stored ones uses the last stored step, and a negative one uses step
    // 0.
    const auto L = static_cast<std::size_t>(std::clamp<int>(k.zm.bai_no, 0, GEOM_STEPS - 1));
    // For FileNo outside 1 to 255 the window is made topmost and shown. Otherwise it is moved and
    // sized with its z-order left as it is.
    const bool grandchild = k.ft.FileNo < 1 || k.ft.FileNo > 255;
    using namespace plat::win;
    if (grandchild)
        ops(k).set_window_pos(main_window(k), HWND_TOPMOST, g.wx[L], g.wy[L], g.width[L], g.height[L], SWP_SHOWWINDOW);
    else
        ops(k).set_window_pos(main_window(k), 0, g.wx[L], g.wy[L], g.width[L], g.height[L], SWP_NOZORDER);
    if (k.set.wm_size == 1)
        work_log(k, "qel\\wmsize.log",
                 common::fmt_sj(grandchild ? "■win_no[%02d]:[WinPosSet(孫Window)]SetWindowPos:x(%d),y(%d),w(%d),h(%d)"
                                : "■win_no[%02d]:[WinPosSet(子Window)]SetWindowPos:x(%d),y(%d),w(%d),h(%d)",
                                k.st.win_no, g.wx[L], g.wy[L], g.width[L], g.height[L]));
    // The window is brought to the foreground first, and then the focus goes to schwnd.
    ops(k).set_foreground_window(main_window(k));
    ops(k).set_focus(k.st.schwnd);
}

void WinScrSet(Kvgp2& k) {
    // Only runs when win_state is 0. The scroll position is reset to 0, and then only positive
    // saved amounts are scrolled to.
    if (k.in.win_state != 0) return;
    const FormGeometry& g = geom_rec(k);
    const auto L = static_cast<std::size_t>(std::clamp<int>(k.zm.bai_no, 0, GEOM_STEPS - 1));
    k.zm.posx = 0;
    k.zm.posy = 0;
    if (g.scx[L] > 0) XScrollMove(k, g.scx[L], 0);
    if (g.scy[L] > 0) YScrollMove(k, 0, g.scy[L]);
}

// Example with a range of 1920 by 1080: wx 2000 becomes 0, and wx -1919 is kept. A width of 0
// becomes 50, and a width of 2500 becomes 1920. Ratios of 0 or below become 1. With a range of 0,
// every position becomes 0 and sizes are not capped.
void UserFileValueCheck(Kvgp2& k) {
    int w = 0, h = 0;
    value_range(k, &w, &h);
    FormGeometry& g = file_rec(k);
    for (std::size_t i = 0; i < GEOM_STEPS; ++i) {
        if (!(g.wx[i] > -w && g.wx[i] < w)) g.wx[i] = 0;
        if (!(g.wy[i] > -h && g.wy[i] < h)) g.wy[i] = 0;
        if (g.width[i] <= 0) g.width[i] = 50;
        else if (w > 0 && g.width[i] > w) g.width[i] = w;
        if (g.height[i] <= 0) g.height[i] = 50;
        else if (h > 0 && g.height[i] > h) g.height[i] = h;
        if (g.muld[i] <= 0) g.muld[i] = 1;
        if (g.divd[i] <= 0) g.divd[i] = 1;
    }
}

void UserFileSave(Kvgp2& k, int32_t flag) {
    // Nothing is written for flag 0, or while renewal is not 1.
    if (flag == 0) return;
    UserFiles& uf = k.uf;
    if (uf.renewal != 1) {
        WriteErrorLog(k, sj("【UserFileSave関数内、renewalが1以外(設定に変化なしな為)、保存しないで終了】\n"), 1);
        return;
    }
    WriteErrorLog(k, sj("【UserFileSave処理へ突入】\n"), 1);
    // renewal is cleared before the write, so a failed write leaves it 0 until a later change sets
    // it again.
    uf.renewal = 0;
    if (!ensure_folder(k.ft.WindowSaveDir)) {
        WriteErrorLog(k, common::fmt_sj("ERROR : ﾕｰｻﾞ定義ﾃﾞｨﾚｸﾄﾘの作成に失敗(%s)\n", k.ft.WindowSaveDir.c_str()), 0);
        save_failed(k, "帳票の設定", k.ft.WindowSaveDir);
        return;
    }
    const std::string path = settings_path(k);
    WriteErrorLog(k, common::fmt_sj("【設定ファイルをオープン(%s)】\n", path.c_str()), 1);
    // The checked values are stored into the file record in memory as well as into the saved file.
    UserFileValueCheck(k);
    if (!save_whole(k, "帳票の設定", path, encode_settings(file_rec(k), k.ft.ReadData[0]))) {
        WriteErrorLog(k, common::fmt_sj("【設定ファイルをオープンエラー(%s)】\n", path.c_str()), 1);
        return;
    }
    WriteErrorLog(k, sj("【UserFileSave成功】\n"), 1);
}

// The bits choose what is taken from the window and zoom into both records, for the steps from to
// to-1. 1 takes the ratios, 2 the size, 4 the position, and 8 the scroll of the current step. A
// full 15 also takes the scroll into each step. 255 includes 15 and then takes the ratios from the
// zoom table instead.
void setUsx(Kvgp2& k, int32_t bits, int32_t from, int32_t to) {
    WriteFuncList(k, "setUsx\n");
    const Zoom& z = k.zm;
    RECT r{};
    ops(k).get_window_rect(main_window(k), &r);
    from = std::max(from, 0);
    to = std::min(to, GEOM_STEPS);
    const auto L = static_cast<std::size_t>(std::clamp<int>(z.bai_no, 0, GEOM_STEPS - 1));
    for (FormGeometry* g : {&file_rec(k), &geom_rec(k)})
        for (int32_t s = from; s < to; ++s) {
            const auto i = static_cast<std::size_t>(s);
            if (bits & 1) {
                g->muld[i] = z.muld;
                g->divd[i] = z.divd;
            }
            if (bits & 2) {
                g->width[i] = r.right - r.left;
                g->height[i] = r.bottom - r.top;
            }
            if (bits & 4) {
                g->wx[i] = r.left;
                g->wy[i] = r.top;
            }
            // Bit 8 always writes the current step's slot, whatever i is, so it is the same write
            // repeated on each pass.
            if ((bits & 8) && z.bai_no >= 0 && z.bai_no < GEOM_STEPS) {
                g->scx[L] = z.posx;
                g->scy[L] = z.posy;
            }
            if ((bits & 15) == 15) {
                g->scx[i] = z.posx;
                g->scy[i] = z.posy;
            }
            if (bits == 255) {
                g->muld[i] = z.bairb[i].muld;
                g->divd[i] = z.bairb[i].divd;
            }
        }
}

// Only ids 1000 to 1005 are handled. Example: 1004 registers everything for the current step, and
// 1005 registers steps 0 to 2 with the table ratios. The record is marked changed and saved at
// once. Other ids give false.
bool RegisterGeometry(Kvgp2& k, unsigned id) {
    const int32_t L = k.zm.bai_no;
    struct Reg {
        int32_t bits;
        bool all_steps;
        const char* line;
    };
    static constexpr Reg kRegs[] = {
        {1, false, "倍率登録をしました\n"},           {2, false, "ｳｨﾝﾄﾞｳｻｲｽﾞ登録をしました\n"},
        {4, false, "ｳｨﾝﾄﾞｳ位置登録をしました\n"},     {8, false, "ｽｸﾛｰﾙﾎﾟｼﾞｼｮﾝ登録をしました\n"},
        {15, false, "１ｳｨﾝﾄﾞｳ全登録をしました\n"},    {255, true, "３ｳｨﾝﾄﾞｳ統一登録をしました\n"},
    };
    if (id < 1000 || id > 1005) return false;
    const Reg& reg = kRegs[id - 1000];
    if (reg.all_steps) setUsx(k, reg.bits, 0, 3);
    else setUsx(k, reg.bits, L, L + 1);
    WriteErrorLog(k, sj(reg.line), 2);
    k.uf.renewal = 1;
    UserFileSave(k, 1);
    return true;
}

// Only the live record is changed here. UserFileSave writes the file record, which setUsx updates.
void geometry_moved(Kvgp2& k, int32_t left, int32_t top) {
    // The settings hold the first three zoom steps only.
    if (k.zm.bai_no < 0 || k.zm.bai_no >= GEOM_STEPS) return;
    const auto L = static_cast<std::size_t>(k.zm.bai_no);
    geom_rec(k).wx[L] = left;
    geom_rec(k).wy[L] = top;
}

void geometry_sized(Kvgp2& k, int32_t width, int32_t height) {
    // The settings hold the first three zoom steps only.
    if (k.zm.bai_no < 0 || k.zm.bai_no >= GEOM_STEPS) return;
    const auto L = static_cast<std::size_t>(k.zm.bai_no);
    geom_rec(k).width[L] = width;
    geom_rec(k).height[L] = height;
}

void geometry_zoomed(Kvgp2& k) {
    // The settings hold the first three zoom steps only.
    if (k.zm.bai_no < 0 || k.zm.bai_no >= GEOM_STEPS) return;
    const auto L = static_cast<std::size_t>(k.zm.bai_no);
    geom_rec(k).muld[L] = k.zm.muld;
    geom_rec(k).divd[L] = k.zm.divd;
}

// ---- kind table and string lists -------------------------------------------------------------

std::string stinfo_path(const Kvgp2& k) { return k.ft.SaveDir + "StInfo.txt"; }

// Kinds outside the table give an empty path.
std::string string_list_path(const Kvgp2& k, int32_t kind) {
    if (kind < 0 || kind >= KIND_TABLE) return {};
    return k.ft.StringSaveDir + k.uf.StFile[static_cast<std::size_t>(kind)];
}

// Tabs and '\r' are skipped, and each ';' switches comment mode on or off; that mode carries
// across line ends. Up to 10 characters before ':' give the kind, and the rest of the line gives
// the name. Example: "3:Kind3辞書.txt\t;3:...;" sets entry 3 to "Kind3辞書.txt". A kind at or above
// the table size stops the parse and leaves the rest of the table as it was.
void decode_stinfo(std::string_view text, std::array<std::string, KIND_TABLE>* table) {
    bool comment = false;
    std::string kind_text, name;
    bool in_name = false;
    int32_t kind = 0;
    // A line names an entry only when it has a ":" with a kind in the table; a blank or
    // comment-only line leaves every entry as it is.
    auto end_line = [&]() {
        if (in_name && kind >= 0 && kind < KIND_TABLE) (*table)[static_cast<std::size_t>(kind)] = fit(name, KIND_NAME_MAX);
        in_name = false;
        kind_text.clear();
        name.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            end_line();
            continue;
        }
        if (c == ';') {
            comment = !comment;
            continue;
        }
        if (comment || c == '\t' || c == '\r') continue;
        if (!in_name) {
            if (c == ':') {
                kind = atol32(kind_text);
                // This return also skips end_line, so the line being read adds nothing.
                if (kind >= KIND_TABLE) return;
                in_name = true;
            } else if (kind_text.size() < 10) {
                kind_text += c;
            }
            continue;
        }
        // A double-byte character is taken whole; a lead byte without its trail byte (a line
        // end or a control after it) is taken alone, so the line still ends where it ends.
        if (plat::text::is_form_lead(static_cast<uint8_t>(c)) && i + 1 < text.size() &&
            plat::text::is_trail_byte(static_cast<unsigned char>(text[i + 1]))) {
            name += text.substr(i, 2);
            ++i;
            continue;
        }
        name += c;
    }
    end_line();
}

// A readable file is decoded into the existing table, so kinds it does not name keep their earlier
// entries. A missing file is made with only the comment header, inside a file lock.
void ReadStInfo(Kvgp2& k) {
    const std::string path = stinfo_path(k);
    WriteFuncList(k, "ReadStInfo(" + path + ")\n");
    if (auto text = plat::fs::read_file(path)) {
        decode_stinfo(*text, &k.uf.StFile);
        for (std::size_t i = 0; i < KIND_TABLE; ++i)
            if (!k.uf.StFile[i].empty()) WriteFuncList(k, common::fmt_sj("Kindファイル: StFile[%zu]=%s \n", i, k.uf.StFile[i].c_str()));
        return;
    }
    std::string header;
    for (const char* line : kStInfoHeader) header += sj(line) + "\r\n";
    auto host = plat::path::to_host(path);
    plat::fs::FileLock lock = host ? plat::fs::FileLock::acquire(*host) : plat::fs::FileLock();
    // Another window may have made it meanwhile: its entries are kept.
    if (plat::fs::exists(path)) return;
    if (!write_whole(path, header)) {
        WriteErrorLog(k, sj("StInfoﾌｧｲﾙが作成できませんでした。\n"), 0);
        return;
    }
    WriteErrorLog(k, sj("StInfoﾌｧｲﾙを新規作成しました。\n"), 0);
}

// The entry is added after the file's current bytes. Example: kind "3" adds "\r\n3:" followed by
// the name, a tab and the ';' comment. decode_stinfo reads it back as just the name.
void WriteStInfo(Kvgp2& k, std::string_view name, std::string_view kind_text) {
    const std::string path = stinfo_path(k);
    auto host = plat::path::to_host(path);
    if (!host) return;
    // The entry goes at the end of what the file holds; a file that is there but cannot be
    // read is left as it is (its entries would be lost).
    const std::string entry = "\r\n" + std::string(kind_text) + ":" + std::string(name) + "\t;" + std::string(kind_text) +
                              sj(":仮保存用:\t\t正式にﾌｧｲﾙ名を設定して下さい;");
    const plat::fs::Rewrite done = plat::fs::rewrite_host_file(
        *host, plat::fs::kWholeFileMax, [&](const plat::fs::FileRead& old) -> std::optional<std::string> { return old.bytes + entry; });
    if (done == plat::fs::Rewrite::unreadable) unreadable_kept(k, "文字列ファイルの登録", path);
    else if (done != plat::fs::Rewrite::written) save_failed(k, "文字列ファイルの登録", path);
}

// The kind of the current input box, or -1 when it is outside the table.
int32_t current_kind(const Kvgp2& k) {
    const int32_t kind = k.in.extra;
    return kind >= 0 && kind < KIND_TABLE ? kind : -1;
}

// The list is cleared first. A kind without a file name gets a placeholder "Kind<n>辞書.txt" entry
// in the table, which is then read again, and the list stays empty. Otherwise up to
// STRING_LINES_READ non-empty lines are taken, each cut to STRING_ENTRY_MAX.
void ReadStrFile(Kvgp2& k) {
    WriteFuncList(k, "ReadStrFile\n");
    UserFiles& uf = k.uf;
    uf.strings = {};
    uf.string_count = 0;
    const int32_t kind = current_kind(k);
    uf.string_kind = kind;
    if (kind < 0) return;
    std::string& file = uf.StFile[static_cast<std::size_t>(kind)];
    WriteFuncList(k, common::fmt_sj("文字列ファイル: %s \n", file.c_str()));
    if (file.empty()) {
        const std::string kt = std::to_string(kind);
        WriteStInfo(k, sj("Kind") + kt + sj("辞書.txt"), kt);
        ReadStInfo(k);
        return;
    }
    if (!ensure_folder(k.ft.StringSaveDir)) return;
    auto text = plat::fs::read_file(string_list_path(k, kind));
    if (!text) return;
    int32_t n = 0;
    for (std::string_view line : split_lines(*text)) {
        if (line.empty()) continue;  // a blank line is no entry
        uf.strings[static_cast<std::size_t>(n++)] = fit(line, STRING_ENTRY_MAX);
        if (n == STRING_LINES_READ) break;
    }
    uf.string_count = n;
}

void StringTrim(Kvgp2& k) {
    std::string& t = k.in.held_text;
    while (!t.empty() && t.back() == ' ') t.pop_back();
}

// -1 for an empty text, a text over STRING_REGISTER_MAX bytes, or one already in the list.
int32_t StringCheck(Kvgp2& k) {
    const std::string& t = k.in.held_text;
    if (t.empty() || t.size() > STRING_REGISTER_MAX) return -1;
    for (const std::string& s : k.uf.strings)
        if (!s.empty() && s == t) return -1;
    return 0;
}

// The text is inserted before the first of the first count entries that compares greater byte by
// byte, and all entries below move down one, dropping the last. Example: {"b","d"} with count 2
// and text "c" gives {"b","c","d"}. string_count is not changed.
void StringSort(Kvgp2& k) {
    UserFiles& uf = k.uf;
    const std::string t = fit(k.in.held_text, STRING_ENTRY_MAX);
    const auto count = static_cast<std::size_t>(std::clamp(uf.string_count, 0, STRING_LIST - 1));
    for (std::size_t i = 0; i < count; ++i) {
        if (uf.strings[i] > t) {
            for (std::size_t j = STRING_LIST - 1; j > i; --j) uf.strings[j] = uf.strings[j - 1];
            uf.strings[i] = t;
            return;
        }
    }
    uf.strings[count] = t;
}

// Only the entries before the first empty one are sorted. The list is then written without the
// duplicate check or insertion.
void AllStringSort(Kvgp2& k, int32_t descending) {
    UserFiles& uf = k.uf;
    if (uf.string_count <= 0) return;
    std::size_t used = 0;
    while (used < STRING_LIST && !uf.strings[used].empty()) ++used;
    for (std::size_t i = 0; i + 1 < used; ++i)
        for (std::size_t j = i + 1; j < used; ++j) {
            const bool out = descending ? uf.strings[i] < uf.strings[j] : uf.strings[j] < uf.strings[i];
            if (out) std::swap(uf.strings[i], uf.strings[j]);
        }
    WriteStringFile(k, 1);
}

// Entries after n move up one, and the last slot is cleared before the list is written.
void DelStringFile(Kvgp2& k, int32_t n) {
    UserFiles& uf = k.uf;
    if (n < 0 || n >= STRING_LIST) return;
    for (auto i = static_cast<std::size_t>(n); i + 1 < STRING_LIST; ++i) uf.strings[i] = uf.strings[i + 1];
    uf.strings[STRING_LIST - 1].clear();
    WriteStringFile(k, 1);
}

// Trailing spaces are trimmed from the held text first. With flag 0, a text that fails StringCheck
// stops the save, and one that passes is inserted. Example: after "c" goes into {"b","d"} with
// count 2, the file becomes "b\r\nc\r\n" followed by "d" with no line end.
void WriteStringFile(Kvgp2& k, int32_t flag) {
    UserFiles& uf = k.uf;
    StringTrim(k);
    const int32_t kind = current_kind(k);
    if (kind < 0 || uf.StFile[static_cast<std::size_t>(kind)].empty()) return;
    if (flag == 0) {
        if (StringCheck(k) == -1) return;
        StringSort(k);
    }
    const auto count = static_cast<std::size_t>(std::clamp(uf.string_count, 0, STRING_LIST - 1));
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        if (!uf.strings[i].empty()) text += uf.strings[i] + "\r\n";
    text += uf.strings[count];
    const std::string path = string_list_path(k, kind);
    if (!ensure_folder(k.ft.StringSaveDir)) save_failed(k, "登録文字列", path);
    else save_whole(k, "登録文字列", path, text);
}

// ---- buttons ---------------------------------------------------------------------------------

std::string call_buttons_path(const Kvgp2& k) { return k.ft.ButtonSaveDir + "SB" + k.ft.SaveFile; }

// Each record holds the text (at most 19 bytes, zero-padded) at offset 0, then used at 20, lParam
// at 24 and code at 28, all lowest byte first.
std::string encode_call_buttons(const std::array<CallButton, CALL_BUTTONS>& b) {
    std::string s(CALL_BUTTONS * CALL_BUTTON_RECORD, '\0');
    for (std::size_t i = 0; i < CALL_BUTTONS; ++i) {
        const std::size_t o = i * CALL_BUTTON_RECORD;
        const std::string t = fit(b[i].text, 19);
        std::memcpy(&s[o], t.data(), t.size());
        put32(s, o + 20, b[i].used);
        put32(s, o + 24, b[i].lParam);
        put32(s, o + 28, b[i].code);
    }
    return s;
}

// The buttons are cleared first, so a file of the wrong size gives false with every button empty.
bool decode_call_buttons(std::string_view bytes, std::array<CallButton, CALL_BUTTONS>* b) {
    *b = {};
    if (bytes.size() != CALL_BUTTONS * CALL_BUTTON_RECORD) return false;
    for (std::size_t i = 0; i < CALL_BUTTONS; ++i) {
        const std::size_t o = i * CALL_BUTTON_RECORD;
        (*b)[i].text = fit(bytes.substr(o, 19), 19);
        (*b)[i].used = get32(bytes, o + 20);
        (*b)[i].lParam = get32(bytes, o + 24);
        (*b)[i].code = get32(bytes, o + 28);
    }
    return true;
}

void ReadButtonSet(Kvgp2& k) {
    WriteFuncList(k, "ReadButtonSet\n");
    const std::string path = call_buttons_path(k);
    WriteErrorLog(k, common::fmt_sj("【子Windowボタン設定読込パス(%s)】\n", path.c_str()), 1);
    k.uf.SetButton = {};
    ensure_folder(k.ft.ButtonSaveDir);
    if (auto bytes = plat::fs::read_file(path); bytes && decode_call_buttons(*bytes, &k.uf.SetButton))
        WriteErrorLog(k, common::fmt_sj("【子Windowボタン設定読込成功(%s)】\n", path.c_str()), 1);
    for (std::size_t i = 0; i < CALL_BUTTONS; ++i) {
        CallButton& b = k.uf.SetButton[i];
        // Button i's control id is 2000 + i. Its text is set even when the file was missing, so
        // the buttons then become empty.
        ops(k).set_button_text(2000 + static_cast<int>(i), b.text);
        // A used button's code always becomes win_no + 0x5B00, whatever was stored; win_no 3 gives
        // 0x5B03.
        if (b.used == 1) b.code = k.st.win_no + 0x5B00;
        WriteErrorLog(k, common::fmt_sj("【子Windowボタン%02zu設定文字(%s) = SetButton[%zu].text】\n", i, b.text.c_str(), i), 1);
    }
}

void WriteButtonSet(Kvgp2& k) {
    WriteFuncList(k, "WriteButtonSet\n");
    const std::string path = call_buttons_path(k);
    WriteErrorLog(k, common::fmt_sj("【子Windowボタン保存パス(%s)】\n", path.c_str()), 1);
    // A folder that cannot be made is reported, and the save is then logged as failed without
    // writing.
    const bool folder = ensure_folder(k.ft.ButtonSaveDir);
    if (!folder) save_failed(k, "子Window呼出ボタン", path);
    const bool ok = folder && save_whole(k, "子Window呼出ボタン", path, encode_call_buttons(k.uf.SetButton));
    WriteErrorLog(k, common::fmt_sj(ok ? "【子Windowボタン保存成功(%s)】\n" : "【子Windowボタン保存失敗(%s)】\n", path.c_str()), 1);
}

// Up to SP_BUTTONS non-empty lines fill the slots from 0. Slots after the last line read, and all
// slots when the file is missing, keep their earlier texts.
void ReadChildStrSet(Kvgp2& k) {
    WriteFuncList(k, "ReadChildStrSet\n");
    const std::string path = k.ft.SPButtonSaveDir + "SpButton.txt";
    WriteErrorLog(k, common::fmt_sj("【特殊ボタン設定パス(%s)】\n", path.c_str()), 1);
    auto text = plat::fs::read_file(path);
    if (!text) return;
    std::size_t n = 0;
    for (std::string_view line : split_lines(*text)) {
        if (n >= SP_BUTTONS) break;
        if (line.empty()) continue;
        k.uf.SpButton[n] = fit(line, SP_BUTTON_MAX);
        WriteErrorLog(k, common::fmt_sj(".....特殊ボタン(%s)\n", k.uf.SpButton[n].c_str()), 1);
        ++n;
    }
}

}  // namespace kvgp2
