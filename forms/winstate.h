// The window-state table WindowInfo.txt that the form windows of one form family share:
// one 232-byte record per window number (main window, level, parent's window number, state
// word, title). A parent form that becomes active hides the child forms of other parents
// and shows its own; the windows tell each other to re-read the table with WM__COM.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "plat/win/win.h"

namespace kvgp2 {

struct Kvgp2;

inline constexpr std::size_t WSTATE_RECORD = 232;
inline constexpr std::size_t WSTATE_RECORDS = 100;
inline constexpr std::size_t WSTATE_BYTES = WSTATE_RECORD * WSTATE_RECORDS;  // 23200

struct WState {
    uint32_t hw = 0;      // main window of that form window; 0: record unused
    int32_t level = 0;    // 1 parent form, 2 child form
    int32_t pwNo = 0;     // window number of the parent
    std::string Text;     // "Active", "NActive", "Show", "Hide", "AHide" (at most 19 bytes)
    std::string title;    // at most 199 bytes
};

using WStateTable = std::array<WState, WSTATE_RECORDS>;

// The file's bytes from a table, and a table from the file's bytes: whole records only (a
// short file replaces the records it holds completely); texts end at their first NUL or
// at the end of their field.
std::string encode_wstate(const WStateTable& t);
void decode_wstate(std::string_view bytes, WStateTable* t);

// The file holds the tables of several frames, one after the other, each of WSTATE_BYTES:
// every frame numbers its form windows from 1, so one table for all would let the windows
// of two frames overwrite and clear each other's records. A frame's table carries its frame
// in record 0 (`hw` the frame window, `Text` kFrameMark), which no form window of a frame
// uses (their numbers are 1 to 99); a table without the mark is the one of the windows
// without a frame (a file as older versions wrote it is such a table).
inline constexpr const char* kFrameMark = "FRAME";
// Record 0's title holds the frame's run mark (frame_run_mark), so a later writer can tell
// a table whose frame ended (killed, or its last window's clean-up lost) from a live one.
struct WStateFrameTable {
    uint32_t frame = 0;  // the frame window; 0: the windows without a frame
    std::string bytes;   // the table (the last may be short)
    std::string mark;    // the frame's run mark as written (empty: none)
};
std::vector<WStateFrameTable> wstate_tables(std::string_view bytes);
// What tells the run of the process that owns a frame window from any later process with
// the same id: its start time since boot and the boot's id. Empty when that process does
// not run (gone, or died and not yet waited for: state Z or X) or cannot be looked at.
std::string frame_run_mark(uint32_t frame);
// The file's bytes with the table of `frame` replaced by t (added when missing, left out
// when none of its records is used), carrying own_mark; every other table as it was, except
// an empty one and one of a frame for which `runs` (given the frame and its mark) says no.
std::string wstate_replace(std::string_view bytes, uint32_t frame, const WStateTable& t, std::string_view own_mark = {},
                           const std::function<bool(uint32_t, std::string_view)>& runs = {});

// The most WindowInfo.txt may hold: the tables of 64 frames at once (about 1.5 MB). A longer
// file, like a FIFO, a device or a folder in its place, is neither read nor replaced.
inline constexpr std::size_t kWindowInfoMax = 64 * WSTATE_BYTES;

// <SaveDir>WindowInfo.txt.
std::string window_info_path(const Kvgp2& k);
// Reads the table (nothing while FileNo is 0 or less, or when the file cannot be read).
void ReadWindowInfo(Kvgp2& k);
// Writes the table whole (nothing while FileNo is 0 or less).
void WriteWindowInfo(Kvgp2& k);
// Clears the own record in the file.
void DeleteWindowInfo(Kvgp2& k);
// The own record with the state word and the transitions of the others, read and written
// under the file's lock.
void SetWindowInfo(Kvgp2& k, std::string_view state);
void CheckParent(Kvgp2& k);
void CheckChild(Kvgp2& k);
// Sends msg to every other window of the frame's handle table.
void ShowMessageSend(Kvgp2& k, plat::win::UINT msg, plat::win::WPARAM wp);
// WM__COM: re-read the table and show or hide the own window by its state word.
void on_wm_com(Kvgp2& k);
// Another form window to the front: its record marked "Show" (under the file's lock), the
// others told, the window activated.
void CallForegroundWindow(Kvgp2& k, plat::win::HWND window);
// Asks every other form window of this window's group to close (WM_CLOSE).
void AllListClose(Kvgp2& k);
// The information boxes of the settings popup: the form's registered geometry (as read or
// last registered), and the window as it is now.
void printWindowInfoF(Kvgp2& k);
void printWindowInfoN(Kvgp2& k);
// Whether a handle from the table is a window of this frame (its handle table) or the own.
bool known_window(const Kvgp2& k, uint32_t hw);

}  // namespace kvgp2
