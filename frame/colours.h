// Colours, zoom and the information boxes of the frame: the colour table and its dialog,
// the zoom table and dialog, the first-paint information and the environment box.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "frame/gaiji.h"
#include "frame/tmpbuf.h"
#include "plat/win/win.h"

namespace kvt {

struct Kvt;

constexpr int ZOOM_TABLE_MAX = 20;          // items 3100..3119 of the hidden zoom menu
constexpr int IDM_ZOOM_FIRST = 3100;
constexpr int IDM_COLOUR_FIRST = 1700;      // 1700..1725: one entry of the colour table each
constexpr int IDM_COLOUR_RESET_WHITE = 1730;
constexpr int IDM_COLOUR_RESET_BLACK = 1731;
// Posted by the first paint to itself, so the notices of the first display (memory and
// keyboard boxes) are shown after the paint, not inside it. It lies in the routed range
// of the colour commands, where no menu item carries it.
constexpr int IDM_FIRST_DISPLAY_NOTICES = 1749;

// The machine's memory as the information boxes show it (bytes). The page file of the
// boxes is physical memory plus swap: total = MemTotal + SwapTotal, available =
// MemAvailable + SwapFree (/proc/meminfo).
struct MemoryStatus {
    uint64_t total_phys = 0;
    uint64_t avail_phys = 0;
    uint64_t total_page = 0;
    uint64_t avail_page = 0;
};
MemoryStatus read_memory_status();
// Whole megabytes as the boxes show them: (bytes + 1048476) / 1048576.
uint64_t memory_mb(uint64_t bytes);

// The signature of the zoom library's dialog export CreateBaiWindowEX: owner window, the
// current zoom text (100 bytes, read), the result buffer (100 bytes, cleared before the
// call): the new zoom text in the form of the settings value bairitu, or empty when the
// user cancelled.
using CreateBaiWindowEXFn = void (*)(uint32_t owner, const char* zoom_text, char* result);

// State of the colour and zoom dialogs and the first-paint information.
struct ColourState {
    // The hidden zoom menu's 20 ratios (fill_zoom_table).
    std::array<common::BaiRatio, ZOOM_TABLE_MAX> zoom_table{};
    bool zoom_table_filled = false;
    // Bits per pixel of the frame window, taken at the first paint (0: not yet taken; the
    // colour dialog then reads it from the window).
    int bits_pixel = 0;
    // The memory state taken at the first paint.
    MemoryStatus mem;
    // Where the memory state comes from (tests put a fixed state here).
    MemoryStatus (*read_memory)() = read_memory_status;
    // The external-character save's once-only marks (gaiji.h).
    GaijiState gaiji;
};

// Colour table defaults: kind 1 at start (dark text on white), kind 0 (light on black).
// Entries 26 to 29 are not part of a reset (0 in a fresh table).
std::array<uint32_t, 36> default_colour_table(int kind);
void set_default_colours(Kvt& k, int kind);

// The colour a display of the given depth shows for c (GetNearestColor): the colour itself
// from 24 bits up; 16 bits keep 5, 6 and 5 bits of red, green and blue; 8 bits and fewer
// take the nearest colour of the 20 static colours of the system palette (16 VGA colours
// from 4 bits down).
uint32_t nearest_colour(int bits_pixel, uint32_t c);

// WM_COMMAND 1700..1750: the colour dialog for entries 0..25 (1700..1725), the restores
// 1730 and 1731, and the first-display notices (IDM_FIRST_DISPLAY_NOTICES). Other ids of
// the range do nothing.
void choose_colour(Kvt& k, int id);

// The 20 zoom ratios of the hidden zoom menu.
void fill_zoom_table(Kvt& k);
// WM_COMMAND 3100..3120: 3100..3118 take zoom item id - 3100 into the three configured
// ratios, or remove it when it is configured; 3119 and 3120 do nothing.
void choose_zoom_ratio(Kvt& k, int id);
// WM_COMMAND 1097: the zoom library's dialog; its new zoom text is saved to kvterm.txt.
// The library is SysDrv\qel\Zumelk.dll, the suite folder (never the current folder).
void run_zoom_dialog(Kvt& k);

// Every paint of the frame: the first time it starts the 100 ms timer, fills the zoom
// table, takes the colour depth and the memory state, sets the 20-tick countdown and posts
// the first-display notices; while the countdown runs, each paint draws the information
// box into the frame.
void first_display_info(Kvt& k, plat::win::HWND hwnd);
// The notices of the first display: the memory warnings (option -won) and the keyboard
// reminder.
void first_display_notices(Kvt& k);
// The text lines of the information box (CP932), top to bottom, with their y positions.
struct InfoLine {
    int y;
    std::string text;
};
std::array<InfoLine, 10> first_display_lines(const Kvt& k);

// WM_COMMAND 1005: starts \qel\ZOR_INFO.exe -kvt of the current drive when it exists,
// else shows the environment box.
void show_environment(Kvt& k);
// The text of the environment box (CP932).
std::string environment_text(const Kvt& k);

}  // namespace kvt
