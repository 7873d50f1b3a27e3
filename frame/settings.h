// The frame's settings file kvterm.txt and the host selection (host chooser kvhost,
// host-name setter Tolvane, result file kvqelhost.txt).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "frame/tmpbuf.h"
#include "plat/win/win.h"

namespace kvt {

struct Kvt;

constexpr int HOST_MAX = 200;          // entries of the host tables
constexpr int HOST_READ_MAX = 40;      // host items taken per read of kvterm.txt
constexpr int HOST_WRITE_MAX = 50;     // host lines written
constexpr int WCOLOR_MAX = 36;
constexpr int UCOLOR_MAX = 16;         // custom colours; 0..7 come from the file
constexpr int LOGIN_MSG_MAX = 4;
constexpr int LOGIN_MSG_LEN = 199;     // bytes of one login text
constexpr int PROG_TEXT_LEN = 99;      // bytes of a program text (100-byte fields)
constexpr int FONT_LEN = 49;           // bytes of a font name
constexpr int AUTO_START_LEN = 105;
constexpr int HOST_TEXT_LEN = 99;
constexpr const char* FACTORY_HOST = "velmorac";


// The values of kvterm.txt. The start values of the file's keys come from the key table
// in settings.cpp (Settings()), which also drives reading and writing the file.
struct Settings {
    std::string path;  // the settings file, fixed by the first read (or -f=)

    int32_t printer_sel{};
    int32_t winprint{};
    int32_t ftpscommand{};
    bool through_command_log = false;  // ftpscommand was above 1
    uint8_t winsock_major = 0;         // 0: not set (the connection asks for 1.1)
    uint8_t winsock_minor = 0;
    int32_t ftpscnt{};
    int32_t ftpswait{};
    int32_t ftpssize{};
    double pmagi{};
    int32_t auto_size{};
    int32_t perr{};
    int32_t pmap{};
    int32_t m_kind{};
    int32_t linewidth{};
    int32_t plog{};
    int32_t pdat{};
    int32_t pwait{};

    std::array<std::string, HOST_MAX> host_name;  // an empty entry ends the list
    std::array<std::string, HOST_MAX> host_ango;  // link-scrambling parameter text

    int32_t size{};
    std::string winjob;
    std::string winjob2;
    std::string winjob3;
    std::string winjob4;
    std::string bang;        // " x": the character after the last "!" of the file
    int32_t step{};
    std::array<uint32_t, WCOLOR_MAX> WColor{};
    std::array<std::string, LOGIN_MSG_MAX> login_msg;  // secret: never logged in the clear
    std::array<uint32_t, UCOLOR_MAX> UColor{};
    int32_t UP_DOWN_f{};
    int32_t FEPOMIT{};
    int32_t fep_kind = 2, fep_v = 0, fep_h = 0;  // FEP_POS
    std::string font1;
    std::string font2;
    int16_t f_autoexit = 1;       // working value (the exit countdown changes it)
    int16_t f_autoexit_save = 1;  // the value read and written
    std::string auto_start;
    // The three zoom ratios, most recent first.
    std::array<common::BaiRatio, 3> bairitu{{{3, 4, 0.75}, {3, 5, 0.6}, {1, 2, 0.5}}};
    std::string zoom_text = "3/4:3/5:1/2:";  // "%d/%d:%d/%d:%d/%d:"
    std::string zoom_mid = "3/5";            // middle ratio "%d/%d"
    std::string debug_title;

    // The values as this frame last read or wrote the file (null before the first read):
    // a save changes in the file only the keys whose value differs from these.
    std::shared_ptr<const Settings> synced;
    // The user was told that the file is read-only and the saves are refused (once a run).
    bool read_only_told = false;
    // The file is there but could not be read (too large, no read right, no regular file):
    // it is kept as it is, never replaced by the values of this run.
    bool unreadable = false;

    int16_t gpx_flag = 0;       // form-window flag: kvgp2's version equals the frame's
    int32_t job1_version = -1;  // versions shown by the information box
    int32_t job2_version = -1;

    Settings();
};

// Reads the settings file. 0 after a read; -1 when the file cannot be read (`unreadable`
// tells a file that is there from a missing one).
int read_term_settings(Kvt& k);
// Writes the settings file. mode 0: the ratio table, no confirmation; 1: the zoom text and
// the confirmation box. owner: owner window of the boxes (0 at start).
void write_term_settings(Kvt& k, plat::win::HWND owner, int mode);
// Resolves a program text to an existing file (drive root or suite folder).
std::string winjob_check(Kvt& k, std::string_view text, int quiet);
// Runs the host chooser (winjob3) and waits for its end. 0, or -1 when it cannot start.
int run_host_chooser(Kvt& k);
// Reads kvqelhost.txt into the host table. "exit" ends the process with code 1 (through
// host_selection_exit, replaceable for tests).
void read_host_selection(Kvt& k);
// Runs SysDrv\qel\Tolvane.exe and waits for its end.
void run_host_name_setter(Kvt& k);
// The frame's own host selection dialog: lets the user pick one of the configured hosts
// (scriptable through the user-interface layer). Returns the index, or -1 when cancelled
// or when there is nothing to choose.
int select_host_dialog(Kvt& k, plat::win::HWND owner);

// The hook read_host_selection calls for "exit"; by default std::exit(1).
extern void (*host_selection_exit)(int code);

// Number of hosts in the list (up to the first empty entry).
int host_count(const Kvt& k);
// "****" for a non-empty secret, "" for an empty one: how login texts appear in logs.
std::string mask_secret(std::string_view secret);

}  // namespace kvt
