// Colours, zoom and the information boxes of the frame.
#include "frame/colours.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "common/core/strfmt.h"
#include "common/text_helpers.h"
#include "frame/framelog.h"
#include "frame/kvt.h"
#include "frame/menus.h"
#include "plat/base/dynlib/dynlib.h"
#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/gdi/gdi.h"
#include "plat/ui/ui.h"

namespace kvt {

namespace gdi = plat::gdi;
namespace ui = plat::ui;
namespace win = plat::win;
using plat::text::sj;

using common::fmt;
using common::fmt_sj;

namespace {

// A suite program or library named with its Windows ending (the platform's rule: with or
// without ".exe"/".dll").
bool program_file_exists(const std::string& path) { return plat::process::program_file(path).has_value(); }

// Reads the bits per pixel through the window's device context and releases the context again;
// gives 32 when there is no window, no context, or the device reports 0 or less.
int frame_bits_pixel(win::HWND hwnd) {
    gdi::HDC dc = hwnd ? gdi::get_dc(hwnd) : nullptr;
    if (!dc) return 32;
    int bits = gdi::get_device_caps(dc, gdi::BITSPIXEL);
    gdi::release_dc(hwnd, dc);
    return bits > 0 ? bits : 32;
}

// Packs the channels with red in the low byte, green in the next and blue in the third, the layout
// every colour in this file uses; e.g. rgb(1, 2, 3) = 0x030201.
uint32_t rgb(int r, int g, int b) {
    return static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(b) << 16);
}

// Copied into custom-colour slots 8..15 before each colour dialog, so those eight slots start from
// this set every time the dialog opens.
constexpr uint32_t kCustomFixed[8] = {8421520, 4608030, 16777215, 0, 0, 8388608, 16777215, 16777215};

const char* const kColourCaption = "色の設定 ";
const char* const kZoomCaption = "倍率設定画面";

}  // namespace

// ---- colour table --------------------------------------------------------------------------

std::array<uint32_t, 36> default_colour_table(int kind) {
    // All 36 entries start at 0, and entries 26..29 are never set here; set_default_colours skips
    // those four, so they keep whatever the table already holds.
    std::array<uint32_t, 36> c{};
    c[0] = 8421520;
    c[1] = 4608030;
    // Kind 0 and any other kind differ only in entries 2..5, 10 and 11; every other entry is the
    // same for both kinds.
    if (kind == 0) {
        c[2] = 0;
        c[3] = 16777215;
        c[4] = 16777215;
        c[5] = 16776960;
        c[10] = 16776960;
        c[11] = 65535;
    } else {
        c[2] = 16777215;
        c[3] = 0;
        c[4] = 0;
        c[5] = 8388608;
        c[10] = 8421376;
        c[11] = 32896;
    }
    c[6] = 16711680;
    c[7] = 255;
    c[8] = 16711935;
    c[9] = 65280;
    c[12] = 14155775;
    c[13] = 0;
    c[14] = 16711680;
    c[15] = 255;
    c[16] = 16711935;
    c[17] = 65280;
    c[18] = 128;
    c[19] = 32896;
    c[20] = 16777215;
    c[21] = 12632256;
    c[22] = 8388608;
    c[23] = 8421376;
    c[24] = 16777088;
    c[25] = 65535;
    c[30] = 14935007;
    c[31] = 13041606;
    c[32] = 16777158;
    c[33] = 16762623;
    c[34] = 11261695;
    c[35] = 0;
    return c;
}

void set_default_colours(Kvt& k, int kind) {
    auto d = default_colour_table(kind);
    // Every entry of WColor except 26..29 is overwritten, so a reset leaves those four as they
    // were.
    for (size_t i = 0; i < d.size(); ++i)
        if (i < 26 || i > 29) k.set.WColor[i] = d[i];
}

// At 24 bits or more the colour is only masked to 24 bits; e.g. 0xFF123456 gives 0x123456.
uint32_t nearest_colour(int bits_pixel, uint32_t c) {
    const int r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    if (bits_pixel >= 24) return c & 0xFFFFFF;
    if (bits_pixel >= 15) {
        // Keep the top 5/6/5 bits and widen them again (the low bits repeat the high ones).
        int r5 = r >> 3, g6 = g >> 2, b5 = b >> 3;
        // Worked example: red 200 gives r5 = 25, then (25 << 3) | (25 >> 2) = 200 | 6 = 206, so a
        // red of 200 comes back as 206.
        return rgb((r5 << 3) | (r5 >> 2), (g6 << 2) | (g6 >> 4), (b5 << 3) | (b5 >> 2));
    }
    // Below 15 bits the result is the nearest of a fixed set of sixteen colours, plus four more at
    // 8 bits or more.
    static const uint32_t vga[16] = {
        rgb(0, 0, 0),       rgb(128, 0, 0),     rgb(0, 128, 0),   rgb(128, 128, 0),
        rgb(0, 0, 128),     rgb(128, 0, 128),   rgb(0, 128, 128), rgb(192, 192, 192),
        rgb(128, 128, 128), rgb(255, 0, 0),     rgb(0, 255, 0),   rgb(255, 255, 0),
        rgb(0, 0, 255),     rgb(255, 0, 255),   rgb(0, 255, 255), rgb(255, 255, 255)};
    static const uint32_t extra[4] = {rgb(192, 220, 192), rgb(166, 202, 240), rgb(255, 251, 240),
                                      rgb(160, 160, 164)};
    uint32_t best = 0;
    long best_d = -1;
    // Squared distance over the three channels; the strict "<" keeps the first of several equally
    // near colours.
    auto consider = [&](uint32_t p) {
        long dr = r - static_cast<long>(p & 0xFF), dg = g - static_cast<long>((p >> 8) & 0xFF),
             db = b - static_cast<long>((p >> 16) & 0xFF);
        long d = dr * dr + dg * dg + db * db;
        if (best_d < 0 || d < best_d) {
            best_d = d;
            best = p;
        }
    };
    for (uint32_t p : vga) consider(p);
    if (bits_pixel >= 8)
        for (uint32_t p : extra) consider(p);
    return best;
}

void choose_colour(Kvt& k, int id) {
    const win::HWND hwnd = k.opt.hwnd;
    // The first-display notices come in through this handler as a posted command, not from a menu.
    if (id == IDM_FIRST_DISPLAY_NOTICES) {
        first_display_notices(k);
        return;
    }
    // The 26 colour ids map one to one onto WColor entries 0..25 (entry = id - IDM_COLOUR_FIRST).
    if (id >= IDM_COLOUR_FIRST && id <= IDM_COLOUR_FIRST + 25) {
        for (int i = 0; i < 8; ++i) k.set.UColor[static_cast<size_t>(8 + i)] = kCustomFixed[i];
        ui::CHOOSECOLOR cc;
        cc.hwndOwner = hwnd;
        // The dialog's custom colours point straight into UColor, so changes there land in the
        // settings, though slots 8..15 are reset on the next open.
        cc.lpCustColors = k.set.UColor.data();
        cc.Flags = ui::CC_RGBINIT | ui::CC_FULLOPEN;
        uint32_t& entry = k.set.WColor[static_cast<size_t>(id - IDM_COLOUR_FIRST)];
        // A bits_pixel of 0 means not read yet; the value is kept for later dialogs.
        if (!k.col.bits_pixel) k.col.bits_pixel = frame_bits_pixel(hwnd);
        // Entries drawn as backgrounds of their own take any colour the display mixes.
        const bool any_colour = id == 1700 || id == 1701 || id == 1712 || id == 1724;
        for (;;) {
            cc.rgbResult = entry;
            if (!ui::choose_color(cc)) return;  // cancelled: nothing changes, no repaint
            const uint32_t chosen = cc.rgbResult & 0xFFFFFF;
            const uint32_t shown = nearest_colour(k.col.bits_pixel, chosen);
            // A colour the display shows unchanged, or one for the four listed ids, is taken at
            // once.
            if (shown == chosen || any_colour) {
                entry = chosen;
                break;
            }
            int answer = ui::message_box(hwnd, sj("この色は純色を使ってください\n純色に直しますか？"), sj(kColourCaption),
                                         ui::MB_YESNOCANCEL | ui::MB_ICONINFORMATION);
            // After Yes the entry already holds the adjusted colour, so cancelling the reopened
            // dialog keeps that colour and skips the repaint.
            if (answer == ui::IDYES) {
                entry = shown;  // and the dialog again, starting from it
                continue;
            }
            if (answer == ui::IDNO) {
                entry = chosen;
                break;
            }
            // Cancel: the dialog again with the entry as it was.
        }
    } else if (id == IDM_COLOUR_RESET_WHITE || id == IDM_COLOUR_RESET_BLACK) {
        // The default button is No, so confirming by Enter alone leaves the colours as they are.
        int answer = ui::message_box(hwnd, sj("すべての色を出荷状態に戻します\nよろしいですか？"), sj(kColourCaption),
                                     ui::MB_YESNO | ui::MB_ICONINFORMATION | ui::MB_SYSTEMMODAL | ui::MB_DEFBUTTON2);
        if (answer == ui::IDYES) {
            set_default_colours(k, 1);
            // Both kinds write the same entries, so the black reset ends with kind 0's table in
            // full and the white reset with kind 1's.
            if (id == IDM_COLOUR_RESET_BLACK) set_default_colours(k, 0);
        }
    } else {
        return;  // ids of the range that no menu item carries
    }
    // Entry 1 is the frame's background while connected; the window layer keeps no class
    // backgrounds, the paint takes the colour from the table, so a repaint is all it needs.
    if (hwnd) win::invalidate_rect(hwnd, nullptr, true);
}

// ---- zoom ---------------------------------------------------------------------------------

void fill_zoom_table(Kvt& k) {
    // Each entry's quotient is num/den; e.g. entry 0 is 2/1 = 2.0 and entry 3 is 15/16 = 0.9375.
    static const uint8_t num[ZOOM_TABLE_MAX] = {2, 3, 1, 15, 7, 13, 4, 3, 11, 5, 9, 1, 7, 3, 5, 1, 1, 1, 1, 1};
    static const uint8_t den[ZOOM_TABLE_MAX] = {1, 2, 1, 16, 8, 16, 5, 4, 16, 8, 16, 2, 16, 8, 16, 4, 5, 6, 7, 8};
    for (int i = 0; i < ZOOM_TABLE_MAX; ++i) {
        auto& z = k.col.zoom_table[static_cast<size_t>(i)];
        z.num = num[i];
        z.den = den[i];
        z.quot = static_cast<double>(num[i]) / static_cast<double>(den[i]);
    }
    // Read by choose_zoom_ratio so it fills the table itself when this has not run yet.
    k.col.zoom_table_filled = true;
}

void choose_zoom_ratio(Kvt& k, int id) {
    const int item = id - IDM_ZOOM_FIRST;
    // Only items 0..18 are taken; any other id changes nothing and the menu is not rebuilt.
    if (item < 0 || item > 18) return;
    // The table is fixed; a command before the first paint finds it filled as well.
    if (!k.col.zoom_table_filled) fill_zoom_table(k);
    const common::BaiRatio z = k.col.zoom_table[static_cast<size_t>(item)];
    auto& b = k.set.bairitu;
    // bairitu holds up to three ratios, newest first; the ratio is matched by its exact quotient,
    // which is always computed the same way from the same table.
    int found = -1;
    for (int i = 0; i < 3; ++i)
        if (b[static_cast<size_t>(i)].quot == z.quot) {
            found = i;
            break;
        }
    // A ratio already in the list is removed and the ones after it move up; e.g. found at 0: b0 =
    // b1, b1 = b2, b2 cleared.
    if (found >= 0) {
        if (found == 0) b[0] = b[1];
        if (found <= 1) b[1] = b[2];
        b[2] = common::BaiRatio{};
    } else {
        // A new ratio goes in front and the oldest of the three drops out.
        b[2] = b[1];
        b[1] = b[0];
        b[0] = z;
    }
    // The frame menu is rebuilt so it shows the changed list.
    update_frame_menu(k, 0);
}

void run_zoom_dialog(Kvt& k) {
    const win::HWND hwnd = k.opt.hwnd;
    // The library is taken from the suite folder by its full path: a file of the same name
    // in the current folder is never loaded.
    const std::string folder = k.opt.SysDrv + "\\qel";
    const std::string path = folder + "\\Zumelk.dll";
    plat::dynlib::HMODULE lib = plat::dynlib::load_library(path);
    if (!lib) {
        const uint32_t err = plat::error::last_error();
        // Trailing line breaks of the system message are cut so "Msg=[...]" closes on the same
        // line of the box.
        std::string msg = plat::error::format_message(err).value_or("");
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
        ui::message_box(hwnd,
                        fmt_sj("LoadLibraryでのZumelk.dll読み込みに失敗しました\n処理を続行できません\n起動フォルダ[%s]\nMsg=[%s]",
                            folder.c_str(), msg.c_str()),
                        sj(kZoomCaption), ui::MB_OK);
        return;
    }
    auto fn = plat::dynlib::get_proc<CreateBaiWindowEXFn>(lib, "CreateBaiWindowEX");
    if (!fn) {
        // The library is released before the box, since nothing more is taken from it.
        plat::dynlib::free_library(lib);
        ui::message_box(hwnd, sj("Zumelk.dllにCreateBaiWindowEXがありません\n処理を続行できません"), sj(kZoomCaption),
                        ui::MB_OK);
        return;
    }
    char current[100] = {};
    // At most 99 bytes of the current text are passed, always with a terminator.
    std::strncpy(current, k.set.zoom_text.c_str(), sizeof current - 1);
    char result[100] = {};
    fn(static_cast<uint32_t>(hwnd), current, result);
    // The result is forced to end within its buffer whatever the library wrote into it.
    result[sizeof result - 1] = '\0';
    if (!plat::dynlib::free_library(lib))
        ui::message_box(hwnd, sj("FreeLibaryで失敗しました。"), sj(kZoomCaption), ui::MB_OK);
    // The text becomes one line of kvterm.txt: it ends at the first control byte, so a line
    // break from the library can never add lines of its own to the settings file.
    std::string text(result);
    for (size_t i = 0; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) < 0x20) {
            text.resize(i);
            break;
        }
    // An empty text (nothing returned, or a control byte first) counts as cancelled: the zoom text
    // and the settings file stay as they were.
    if (text.empty()) {
        ui::message_box(hwnd, sj("キャンセルされた為、倍率は保存されません。"), sj(kZoomCaption), ui::MB_OK);
        return;
    }
    k.set.zoom_text = text;
    // The new text is written to the settings file at once.
    write_term_settings(k, hwnd, 1);
}

// ---- first display ----------------------------------------------------------------------

uint64_t memory_mb(uint64_t bytes) { return (bytes + 1048476ull) / 1048576ull; }

MemoryStatus read_memory_status() {
    MemoryStatus m;
    // A missing or unreadable file gives an empty stream, and every figure stays 0.
    std::istringstream in(plat::fs::read_host_file("/proc/meminfo").value_or(""));
    uint64_t total = 0, avail = 0, free_mem = 0, swap_total = 0, swap_free = 0;
    bool have_avail = false;
    // Each line is read as a name, a number in kB, then the rest of the line (the unit), which is
    // discarded; unknown names are skipped.
    for (std::string name; in >> name;) {
        uint64_t kb = 0;
        in >> kb;
        std::string unit;
        std::getline(in, unit);
        if (name == "MemTotal:") total = kb * 1024;
        else if (name == "MemAvailable:") { avail = kb * 1024; have_avail = true; }
        else if (name == "MemFree:") free_mem = kb * 1024;
        else if (name == "SwapTotal:") swap_total = kb * 1024;
        else if (name == "SwapFree:") swap_free = kb * 1024;
    }
    m.total_phys = total;
    // Falls back to MemFree when the system reports no MemAvailable line.
    m.avail_phys = have_avail ? avail : free_mem;
    // The "page" figures are physical memory plus swap, both for the total and for what is
    // available.
    m.total_page = total + swap_total;
    m.avail_page = m.avail_phys + swap_free;
    return m;
}

// Each line carries its y position in the box; the lines are drawn at x 50 by first_display_info.
std::array<InfoLine, 10> first_display_lines(const Kvt& k) {
    const auto& o = k.opt;
    const auto& m = k.col.mem;
    // The settings file's own path when one is known, otherwise the option's file name.
    const std::string& settings = k.set.path.empty() ? o.settings_file : k.set.path;
    return {{
        {40, fmt_sj(" 設定File : %s", settings.c_str())},
        {60, fmt_sj(" ﾒｲﾝ端末: %s", o.start_dir.c_str())},
        {80, fmt_sj(" 端末１ : %s", k.set.winjob.c_str())},
        {100, fmt_sj(" 端末２ : %s", k.set.winjob2.c_str())},
        {120, fmt(" Version : %.2f", o.edition / 100.0)},
        {150, fmt_sj(" 画面色数 : %d Bit色", k.col.bits_pixel)},
        {180, fmt_sj(" システムドライブ : %s", o.SysDrv.c_str())},
        {210, fmt_sj(" 起動ドライブ : %s", o.DoingDrv.c_str())},
        {240, fmt_sj(" 搭載物理メモリ:%lu Mbytes Memorys", static_cast<unsigned long>(memory_mb(m.total_phys)))},
        {270, fmt_sj(" 利用可能仮想メモリ:%lu Mbytes Disk", static_cast<unsigned long>(memory_mb(m.avail_page)))},
    }};
}

void first_display_info(Kvt& k, win::HWND hwnd) {
    // The setup below runs on the first call only; later paints only redraw the box.
    if (!k.opt.first_display_done) {
        k.opt.first_display_done = true;
        // The 100 ms timer. Id 0 is not accepted by the window layer; the frame has one
        // timer, so it takes id 1.
        k.opt.timer_id = win::set_timer(hwnd, 1, 100);
        fill_zoom_table(k);
        update_frame_menu(k, 0);
        // The values shown in the box are read once here and kept in k.col.
        k.col.bits_pixel = frame_bits_pixel(hwnd);
        // With no read_memory hook all memory figures are 0, so the memory warnings of
        // first_display_notices come up whenever they are enabled.
        k.col.mem = k.col.read_memory ? k.col.read_memory() : MemoryStatus{};
        // Starts the countdown that keeps the box on screen; the box is drawn only while it is
        // above 0.
        k.opt.flag_1st_disp = 20;
        // The boxes of the first display run their own loops: they wait until this paint
        // is over.
        win::post_message(hwnd, win::WM_COMMAND, IDM_FIRST_DISPLAY_NOTICES, 0);
    }
    // The box stays while the countdown runs: a repaint meanwhile draws it again; the
    // repaint at the end of the countdown erases it (the paint fills the window). A connect
    // started meanwhile takes the window for its status texts: the box is not drawn then.
    if (k.opt.flag_1st_disp <= 0 || link_status_shown(k.link)) return;
    gdi::PAINTSTRUCT ps{};
    gdi::HDC dc = gdi::begin_paint(hwnd, &ps);
    if (!dc) return;
    // The box is filled white and the text drawn black on white, whatever the colour table holds.
    win::RECT r{20, 20, 430, 340};
    gdi::fill_rect(dc, &r, static_cast<gdi::HBRUSH>(gdi::get_stock_object(gdi::WHITE_BRUSH)));
    gdi::set_bk_color(dc, 0xFFFFFF);
    gdi::set_text_color(dc, 0);
    for (const auto& line : first_display_lines(k))
        common::wTextOut(dc, 50, line.y, line.text, static_cast<int>(line.text.size()), 1);
    gdi::end_paint(hwnd, &ps);
}

void first_display_notices(Kvt& k) {
    const auto& m = k.col.mem;
    // Both memory boxes come only when mem_warning is not 0.
    const bool warn = k.opt.mem_warning != 0;
    // memory_mb rounds bytes to MB; e.g. exactly 32 MiB gives 32, so no box for it.
    if (warn && memory_mb(m.total_phys) < 32 && k.col.bits_pixel > 8)
        ui::message_box(0,
                        sj("２５６色を超える設定では画面が遅くなることがあります\nただし4GB以上メモリがある場合はこの限りではありません"),
                        "kvtw", ui::MB_SYSTEMMODAL | ui::MB_ICONINFORMATION);
    if (warn && memory_mb(m.avail_page) < 80)
        ui::message_box(0,
                        sj("ディスク容量の関係で正常に動作できないことがあります\nただし4GB以上メモリがある場合はこの限りではありません"),
                        "kvtw", ui::MB_OK);
    // The keyboard reminder: the reference is 1 only when the temporary folder lies on
    // drive A, so the box comes whenever the PC-98 keyboard option is on.
    const char first = k.opt.tmpbuf_file.empty() ? '\0' : k.opt.tmpbuf_file[0];
    const int reference = (first == 'A' || first == 'a') ? 1 : 0;
    const int pc98 = k.set.UP_DOWN_f & 1;
    if (pc98 != reference) {
        ui::message_box(0, pc98 ? sj("ＰＣ－９８ タイプのキーボード設定です") : sj("ＩＢＭ タイプのキーボード設定です"), "kvtw",
                        ui::MB_SYSTEMMODAL | ui::MB_ICONINFORMATION);
        // The window is repainted after the box.
        if (k.opt.hwnd) win::invalidate_rect(k.opt.hwnd, nullptr, true);
    }
}

// ---- environment --------------------------------------------------------------------------

std::string environment_text(const Kvt& k) {
    // Memory and colour depth are read afresh here, not taken from the first-display values.
    const MemoryStatus m = k.col.read_memory ? k.col.read_memory() : MemoryStatus{};
    const int bits = frame_bits_pixel(k.opt.hwnd);
    const auto& S = k.set;
    std::string t;
    t += fmt_sj("( 総 メ モ リ ) %lu Mbytes\n", static_cast<unsigned long>(memory_mb(m.total_phys)));
    // Rounded as memory_mb does, but shown as a fraction with two decimals.
    t += fmt_sj("( 未使用メモリ) %.2f Mbytes\n\n",
             static_cast<double>(m.avail_phys + 1048476ull) / 1048576.0);
    t += fmt_sj("( 画 面 の 色 ) %d ビット表示\n\n", bits);
    t += fmt_sj("(ページング搭載量) %lu Mbytes\n\n", static_cast<unsigned long>(memory_mb(m.total_page)));
    t += k.opt.own_path;
    t += fmt("[Version : %.2f]", k.opt.edition / 100.0);
    t += "\n $winjob = " + S.winjob;
    t += "\n $winjob2 = " + S.winjob2;
    t += "\n $winjob3 = " + S.winjob3;
    t += "\n $winjob4 = " + S.winjob4;
    t += "\n";
    static const char* const programs[] = {
        "\\qel\\QuillmarkII.exe",       "\\qel\\Quill_Mark.exe",
        "\\qel\\DoExcel\\Tabwright.exe", "\\qel\\ulex\\bin\\tax\\Fenwold.exe",
        "\\qel\\ulex\\bin\\ltax2\\bin\\Garrow.exe", "\\qel\\ulex\\bin\\Brevant.DLL",
        "\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe", "\\qel\\ulex\\bin\\Wendaro.exe",
        "\\qel\\ulex\\bin\\Pallisk.exe", "\\qel\\ulex\\bin\\Kestrum.exe",
        "\\qel\\ulex\\bin\\Istrel.exe"};
    // n counts the programs so a blank line follows the 3rd and the 7th.
    int n = 0;
    for (const char* p : programs) {
        ++n;
        const std::string path = k.opt.SysDrv + p;
        // The version is read only from files that exist; a missing file is listed as absent.
        if (program_file_exists(path))
            t += "\n " + path + fmt_sj("：有[Version : %.2f]", read_version_number(path) / 100.0);
        else
            t += "\n " + path + sj("：無");
        if (n == 3 || n == 7) t += "\n";
    }
    // messize is the length of the text before this last line is added.
    t += fmt("\n\n 1:%s\n 2:%s\n messize(%d)", k.opt.tmpbuf_file.c_str(), k.opt.tmp2_file.c_str(),
             static_cast<int>(t.size()));
    return t;
}

void show_environment(Kvt& k) {
    const std::string zor = "\\qel\\ZOR_INFO.exe";  // on the current drive
    if (program_file_exists(zor)) {
        plat::process::StartOptions so;
        so.show = plat::process::SW_SHOWNORMAL;
        // The program is started with the option " -kvt"; its own window shows the information, so
        // no box follows.
        auto proc = plat::process::create_process(zor + " -kvt", so);
        if (!proc) {
            ui::message_box(k.opt.hwnd,
                            fmt_sj("ZOR_INFO.EXE 実行エラー( Error No=%d )",
                                static_cast<int>(plat::error::last_error())),
                            sj("ZOR_INFO実行エラー"), ui::MB_OK);
            return;
        }
        // Waits only until the program is ready for input; the frame goes on without waiting for
        // it to end.
        proc->wait_input_idle();
        return;  // not awaited
    }
    // Without that program the text built by environment_text is shown in a box.
    ui::message_box(k.opt.hwnd, environment_text(k), sj("端末動作環境"), ui::MB_SYSTEMMODAL);
}

}  // namespace kvt
