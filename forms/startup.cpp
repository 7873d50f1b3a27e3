// Start-up logic that needs no window: command line, start-up record, palette, labels.
#include "forms/startup.h"

#include <cstdio>
#include <cstring>

#include "common/core/strfmt.h"
#include "forms/bytepath.h"
#include "forms/msgs.h"
#include "forms/settings.h"
#include "common/host_numbers.h"
#include "common/tmpbuf.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"

namespace kvgp2 {

namespace {

// Bytes of a record field: little-endian at an offset, 0 past the end of what was read.
uint32_t u32(const uint8_t* b, std::size_t size, std::size_t off) {
    // Byte b[off] is the low byte, and positions at or past size count as 0. Bytes 01 02 with size
    // = off + 2 give 0x0201.
    uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        if (off + i < size) v |= static_cast<uint32_t>(b[off + i]) << (8 * i);
    return v;
}
// The 16-bit value is read the same way, then cast to signed: bytes FF FF give -1.
int16_t i16(const uint8_t* b, std::size_t size, std::size_t off) {
    uint16_t v = 0;
    for (std::size_t i = 0; i < 2; ++i)
        if (off + i < size) v = static_cast<uint16_t>(v | (static_cast<uint16_t>(b[off + i]) << (8 * i)));
    return static_cast<int16_t>(v);
}
// Copies bytes up to a NUL, the end of the data, or TMPBUF_TEXT_FIELD bytes, whichever comes
// first.
std::string text_field(const uint8_t* b, std::size_t size, std::size_t off) {
    std::string s;
    for (std::size_t i = 0; i < common::TMPBUF_TEXT_FIELD && off + i < size && b[off + i] != 0; ++i)
        s += static_cast<char>(b[off + i]);
    return fit(s, common::TMPBUF_TEXT_FIELD - 1);
}

}  // namespace

// The current drive's letter, or 'C' when current_drive gives 0. Drive D gives "D:\".
std::string current_base() {
    char d = plat::path::current_drive();
    return std::string(1, d ? d : 'C') + ":\\";
}

// Each field is read at its tmpbuf_offset. A wcolor entry is overwritten only when its offset
// starts inside size. Other fields past the end become 0, or keep only the bytes that were read.
void take_record(Kvgp2& k, const uint8_t* b, std::size_t size) {
    using namespace common::tmpbuf_offset;
    StartState& s = k.st;
    for (std::size_t i = 0; i < s.wcolor.size(); ++i) {
        if (wcolor + 4 * i < size) s.wcolor[i] = u32(b, size, wcolor + 4 * i);
    }
    s.up_down_invf = static_cast<int32_t>(u32(b, size, up_down_invf));
    s.fep_auto_disf = static_cast<int32_t>(u32(b, size, fep_auto_disf));
    s.f_hwnd = u32(b, size, f_hwnd);
    s.edition = static_cast<int32_t>(u32(b, size, edition));
    for (std::size_t i = 0; i < 2; ++i) s.shoki[i] = i16(b, size, shoki + 2 * i);
    for (std::size_t i = 0; i < 6; ++i) s.bai[i] = i16(b, size, bai + 2 * i);
    s.font1 = text_field(b, size, font1);
    s.font2 = text_field(b, size, font2);
    // The kind as it is; the two offsets are geometry (common/host_numbers.h).
    s.fepposition[0] = static_cast<int32_t>(u32(b, size, fepposition));
    // Entry 0 is the kind, kept raw. Entries 1 and 2 go through host_coord.
    for (std::size_t i = 1; i < 3; ++i)
        s.fepposition[i] = common::host_coord(static_cast<int32_t>(u32(b, size, fepposition + 4 * i)));
    s.max_graphic_file = static_cast<int32_t>(u32(b, size, max_graphic_file));
    s.graphic_save_dir = text_field(b, size, graphic_save_dir);
}

// Built from wcolor, so it must follow take_record. parse_command_line calls it after each -T
// item, even when the file was not read. Entries 0 to 7 take wcolor 10, 12 to 17 and 11. Entries 9
// to 15 stay 0. Entries 30 to 34 are fixed.
void MakePalette(Kvgp2& k) {
    auto& p = k.st.palette;
    const auto& w = k.st.wcolor;
    p.fill(0);
    p[0] = w[10];
    for (int i = 1; i <= 6; ++i) p[static_cast<std::size_t>(i)] = w[static_cast<std::size_t>(11 + i)];
    p[7] = w[11];
    p[8] = 0xFFFFFF;
    p[16] = p[17] = 0xFFFFFF;
    for (int i = 18; i <= 23; ++i) p[static_cast<std::size_t>(i)] = w[static_cast<std::size_t>(i)];
    for (int i = 24; i <= 29; ++i) p[static_cast<std::size_t>(i)] = 0xFFFFFF;
    p[30] = 0xABD6FF;
    p[31] = 0xC6FFC6;
    p[32] = 0xFFBF80;
    p[33] = 0xFFC6FF;
    p[34] = 0x1EFFFF;
}

// Each label is twice the ratio as a percentage. {1,8} gives 1/8*2*100 = 25, printed as " 25%", or
// " 25%(1/8)" when logdebug is 3. {2,1} gives "400%".
void MakeBaiLabels(Kvgp2& k) {
    static const int32_t ratios[41][2] = {
        {1, 8},  {1, 7},   {1, 6},  {1, 5},   {1, 4},  {3, 11}, {3, 10}, {5, 16}, {5, 14},  {3, 8},  {2, 5},
        {3, 7},  {7, 16},  {5, 11}, {7, 15},  {1, 2},  {8, 15}, {5, 9},  {9, 16}, {3, 5},   {5, 8},  {9, 14},
        {2, 3},  {11, 16}, {7, 10}, {8, 11},  {3, 4},  {7, 9},  {4, 5},  {13, 16}, {5, 6},  {6, 7},  {7, 8},
        {9, 10}, {12, 13}, {15, 16}, {1, 1},  {13, 12}, {9, 8}, {3, 2},  {2, 1}};
    auto& m = k.pMenuS;
    // Every entry is reset first. Entry 41 is then set to 500/500 as the end entry.
    for (auto& e : m) e = ZoomLabel{};
    for (int i = 0; i < 41; ++i) {
        ZoomLabel& e = m[static_cast<std::size_t>(i)];
        e.muld = ratios[i][0];
        e.divd = ratios[i][1];
        double r = static_cast<double>(e.muld) / e.divd * 2;
        char buf[32];
        if (k.set.logdebug == 3) std::snprintf(buf, sizeof buf, "%3.0f%%(%d/%d)", r * 100, e.muld, e.divd);
        else std::snprintf(buf, sizeof buf, "%3.0f%%", r * 100);
        e.label = fit(buf, 11);
    }
    m[41].muld = 500;
    m[41].divd = 500;
    // Largest first, the end entry stays last.
    for (int i = 0; i < 41; ++i) {
        int best = i;
        for (int j = i + 1; j < 41; ++j) {
            double a = static_cast<double>(m[static_cast<std::size_t>(j)].muld) / m[static_cast<std::size_t>(j)].divd;
            double b = static_cast<double>(m[static_cast<std::size_t>(best)].muld) / m[static_cast<std::size_t>(best)].divd;
            if (a > b) best = j;
        }
        std::swap(m[static_cast<std::size_t>(i)], m[static_cast<std::size_t>(best)]);
    }
}

// Items are handled in order, and later ones overwrite earlier values. An empty -I host returns
// host_name_error at once, so later items, win_no and the title are left unset. -T passes at most
// TMPBUF_SIZE bytes to take_record.
StartResult parse_command_line(Kvgp2& k, std::string_view cmdline) {
    StartState& s = k.st;
    s.cmdline = fit(cmdline, 10000);
    for (const std::string& item : plat::process::split_command_line(s.cmdline)) {
        if (item.empty()) continue;
        const char c0 = item[0];
        // Only an item that is exactly "u " or "U " matches. Any other item starting with u is
        // ignored.
        if (item == "u " || item == "U ") {
            s.base = current_base();
        } else if (c0 == 'D' || c0 == 'd') {
            s.datadump = 1;
        } else if (c0 == 'W' || c0 == 'w') {
            s.w_item = item;
            s.win_fulno = atol32(std::string_view(item).substr(1, 10));
            if (s.win_fulno < 0) s.win_fulno = 0;
        } else if (c0 == '-' && item.size() >= 2 && (item[1] == 'I' || item[1] == 'i')) {
            s.host = fit(std::string_view(item).substr(2), 99);
            if (s.host.empty()) return StartResult::host_name_error;
        } else if (c0 == '-' && item.size() >= 2 && (item[1] == 'T' || item[1] == 't')) {
            s.tmp_path = fit(std::string_view(item).substr(2), 149);
            if (auto bytes = plat::fs::read_file(s.tmp_path)) {
                const std::size_t n = std::min<std::size_t>(bytes->size(), common::TMPBUF_SIZE);
                take_record(k, reinterpret_cast<const uint8_t*>(bytes->data()), n);
                s.record_read = true;
            }
            MakePalette(k);
        }
    }
    // W1203 gives win_fulno 1203, win_no 3 and the title "Z1203 :".
    s.win_no = s.win_fulno % 100;
    char t[32];
    std::snprintf(t, sizeof t, "Z%04d :", s.win_fulno);
    s.title = t;
    return StartResult::ok;
}

// Logged at level 1 before the window-handle table, the sub-strings and the paste text are
// cleared. SaveDir becomes the log folder.
void InitValue(Kvgp2& k) {
    WriteErrorLog(k, sj("【グローバル変数の初期化(InitValue)】\n"), 1);
    k.bp.hwnd_all.fill(0);
    for (auto& g : k.ft.pSubStr) g.fill(std::string());
    k.in.paste.clear();
    k.ft.SaveDir = log_folder(k);
}

}  // namespace kvgp2

namespace kvgp2 {

// Runs only with debug bit 1. All record fields and the W item are built into one text and written
// as a single level 1 entry. Each snprintf is cut to the 400-byte buffer.
void StartupDump(Kvgp2& k) {
    if ((k.set.debug & 1) == 0) return;
    const StartState& s = k.st;
    std::string t = common::fmt_sj("【ShowWindow(hwnd,SW_SHOW)のret(%d:1がtrue)】\n\n", s.show_result);
    t += sj("【tmpfileの内容】\n");
    char buf[400];
    for (std::size_t i = 0; i < s.wcolor.size(); ++i) {
        std::snprintf(buf, sizeof buf, " wcolor[%zu] = [0x%x]\n", i, s.wcolor[i]);
        t += buf;
    }
    std::snprintf(buf, sizeof buf, " up_down_invf = [%d]\n fep_auto_disf = [%d]\n f_hwnd = [%d]\n edition = [%d]\n",
                  s.up_down_invf, s.fep_auto_disf, static_cast<int>(s.f_hwnd), s.edition);
    t += buf;
    for (std::size_t i = 0; i < s.shoki.size(); ++i) {
        std::snprintf(buf, sizeof buf, " shoki[%zu] = [%d]\n", i, s.shoki[i]);
        t += buf;
    }
    for (std::size_t i = 0; i < s.bai.size(); ++i) {
        std::snprintf(buf, sizeof buf, " bai[%zu] = [%d]\n", i, s.bai[i]);
        t += buf;
    }
    t += " font1 = [" + s.font1 + "]\n font2 = [" + s.font2 + "]\n";
    for (std::size_t i = 0; i < s.fepposition.size(); ++i) {
        std::snprintf(buf, sizeof buf, " fepposition[%zu] = [%d]\n", i, s.fepposition[i]);
        t += buf;
    }
    std::snprintf(buf, sizeof buf, " max_graphic_file = [%d]\n", s.max_graphic_file);
    t += buf;
    t += " graphic_save_dir = [" + s.graphic_save_dir + "]\n\n";
    t += sj("【lpCmdLine】: ") + s.w_item + "\n";
    WriteErrorLog(k, t, 1);
}

}  // namespace kvgp2
