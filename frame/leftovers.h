// What a frame leaves behind when it does not end through its own clean-up, and the end by
// a signal (SIGTERM, SIGHUP, SIGINT, SIGQUIT).
//
// The frame's temporary files (the start-up record kvtXXXX.TMP and kv2XXXX.TMP in C:\temp,
// the relay's report folder C:\temp\sl2XXXXXX, a put's kvtXXXX.TMP beside its target) are
// held under an exclusive advisory lock (flock) for as long as the frame uses them. A frame
// that is killed loses its locks with its descriptors, so the next frame's start can tell
// its files from those of frames that still run, and removes only what nobody holds. A
// put's file can lie in any folder: while the put runs, a note in the runtime folder (held
// the same way) names it.
//
// An ending signal ends the frame as its close does: the window layer turns it into
// WM__END_SIGNAL to the frame window (plat::win::route_end_signals), which closes the child
// windows (without asking), cuts the link and ends.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "plat/win/win.h"

namespace kvt {

struct Kvt;

// The frame's own message: a signal ends the frame (wParam: the signal).
inline constexpr plat::win::UINT WM__END_SIGNAL = 7790;

// ---- held files ------------------------------------------------------------------------
// A fresh temporary file (GetTempFileName in a Windows folder with a 3-character prefix),
// held until remove_held_file. Empty when it cannot be made.
std::string make_held_temp_file(std::string_view folder, std::string_view prefix);
// Removes the file (Windows path) and then lets go of its lock.
void remove_held_file(std::string_view win_path);
// Holds a folder this frame made (Windows path); false when someone else holds it or it is
// gone. let_go_folder ends the hold (after the folder was removed).
bool hold_folder(std::string_view win_path);
void let_go_folder(std::string_view win_path);

// The note of a running put: its file in the runtime folder (holding the put file's host
// path) and the descriptor that holds it.
struct PutNote {
    int fd = -1;
    std::filesystem::path path;
};
// Notes the put file `temp` (host path); an empty note when the runtime folder cannot take
// one (the put goes on).
PutNote note_put_file(const std::filesystem::path& temp);
// Removes the note once the put's file is renamed or removed.
void forget_put_file(PutNote& note);

// What a frame's start removes: in the temporary folder (Windows path) every kvtXXXX.TMP
// and kv2XXXX.TMP file and sl2XXXXXX folder that nobody holds, and the put files named by
// notes in the runtime folder (runtime empty: that of the window layer) that nobody holds.
// Returns how many were removed.
int remove_frame_leftovers(std::string_view temp_folder, const std::filesystem::path& runtime = {});

// ---- the end by a signal -----------------------------------------------------------------
// WM__END_SIGNAL: ends the frame as its close does: its child windows are closed without
// the question, the link is cut, the window destroyed.
void on_end_signal(Kvt& k, int sig);

}  // namespace kvt
