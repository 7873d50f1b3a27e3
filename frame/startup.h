// Frame start-up: the command line, the start-up steps, the 100 ms tick, the paint and
// the end of the frame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plat/win/win.h"

namespace kvt {

struct Kvt;

// Command-line options and the frame-wide values set up at start.
struct Options {
    // Paths and drives (CP932).
    std::string SysDrv;        // base drive of every suite path, "C:"
    std::string DoingDrv;      // drive of the current directory at start
    std::string start_dir;     // current directory at start (first 99 bytes)
    std::string own_path;      // the program's own Windows path
    int32_t edition = 0;       // own FileVersion x 100 (-1 unreadable)
    std::string tmpbuf_file;   // start-up record file (prefix "kvt")
    uint32_t tmpbuf_error = 0;  // why it could not be made (Win32 error), when it is empty
    std::string tmp2_file;     // second temporary file (prefix "kv2")
    std::string settings_file; // -f= (empty: the default file)
    std::string option_host;   // -h=

    plat::win::HWND hwnd = 0;       // the frame window
    bool class_brush = false;       // the class background is made (entry 1)
    plat::win::UINT_PTR timer_id = 0;
    int32_t flag_1st_disp = 0;      // first-display countdown (ticks)
    bool first_display_done = false;
    bool exited = false;            // frame_exit ran
    int32_t debug_state = 0;        // -wrvx1..-wrvxa: 1..10
    int32_t debug = 0;              // -debug: 1; else the settings key debug
    // Host picked in the frame's own host selection dialog at start (-1: none); the
    // first-display connect goes to it.
    int32_t chosen_host = -1;

    // Flags of the command line.
    int32_t mem_warning = 0;   // -won / -woff
    int32_t datadump = 0;      // -datadump
    int32_t sysprint = 0;      // -sysprint
    int32_t sysbase = 1;       // -sysbase sets 0
    int32_t excelflg = 0;      // -excel
    int32_t printerr = 0;      // -printerr
    int32_t rvxlog = 0;        // -rvxlog
    int32_t prtql = 0;         // -prtql
    int32_t exceltest = 0;     // -exceltest
    int32_t nprint = 0;        // -nprint
    int32_t xp = 0;            // -xp
    bool help_shown = false;   // -?: the help box was shown, the program ends with 0
    bool option_refused = false;  // -f= / -h= too long: refused in a box, the program ends with 1
};

// Reads the options from the command line (CP932). Shows the option boxes (debug modes,
// -nprint, -excel diagnostics, -? help). Returns false when the program must end (-?, or a
// -f= or -h= value longer than its field, which is refused whole in a box).
bool parse_options(Kvt& k, std::string_view cmdline);

// The start-up steps before the window exists: locale, own path and edition, colours,
// temporary files, start-up record, drives and suite folder, options, settings and host
// choice, print program clean-up. Returns false when the program ends here (-?).
bool frame_startup(Kvt& k, std::string_view cmdline);
// Registers the class "kvterm" and creates and shows the main window. 0 on failure.
plat::win::HWND create_frame_window(Kvt& k, int show_state);
// The whole program: start-up, window, loop. Returns the exit code.
int WinMain(Kvt& k, std::string_view cmdline, int show_state);

// One 100 ms tick (WM_TIMER): the auto-exit countdown, edge scrolling, timeup, the link's
// flow control and poll, the check of children that never reported their window.
void on_timer_tick(Kvt& k);
void timeup(Kvt& k, plat::win::HWND hwnd);
// Connects the host chosen at start or by the host chooser: the single host of the
// settings, the -h= host, the host picked in the frame's own dialog (each OnConect returns
// at once once one has connected). trace: the netdown.txt lines of the debug modes 7 and 8.
void connect_chosen_host(Kvt& k, bool trace);
void paint_frame(Kvt& k, plat::win::HWND hwnd);
// Ends the frame: closes the link, stops the timer, removes the temporary files and posts
// WM_QUIT. Runs its work once; later calls do nothing.
void frame_exit(Kvt& k);

// The settings and host choice of start-up (settings read, rebuilt when missing or
// hostless, host chooser and the frame's own host dialog when the host is the factory
// value and no -h= was given).
void startup_settings(Kvt& k);
// Starts SysDrv\qel\QuillmarkII.exe -delprv when that program exists; no wait. Returns
// whether it was started.
bool start_preview_cleanup(Kvt& k);
// After the host chooser: reads its result and, when several hosts came back, lets the
// user pick one in the frame's own dialog (remembered in chosen_host).
void take_host_selection(Kvt& k, plat::win::HWND owner);

// The help text of -? (CP932).
std::string frame_help_text();

}  // namespace kvt
