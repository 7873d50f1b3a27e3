// The developer test menu of the test mode (a start without a command line, accepted as
// test mode): each press of the zoom buttons 1602 and 1701 while test_mode is 1 asks a
// chain of twelve OK/Cancel questions owned by the main window; OK runs that entry's test,
// Cancel goes on to the next question. Three entries end the process. Also the title cut
// check SelectTest and the short path routines the menu's entry 10 shows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kvgp2 {

struct Kvgp2;

// The menu. True when an entry ended the window (WM__EXIT was sent to the main window, its
// end-of-window steps asked the loop to end with code 0): the caller must do nothing more.
bool TestMenu(Kvgp2& k);

// Shows a sample title in a box, first cut to its first 50 bytes (never inside a
// double-byte character), then whole. Changes nothing.
void SelectTest(Kvgp2& k);
// The sample title SelectTest shows (CP932).
std::string select_test_title();

// ---- short paths (CP932 texts, '\\' and '/' both separate; a double-byte character is
// never cut and its trail byte is never a separator) ----------------------------------------

// A path fitted into at most max_len bytes: unchanged when it fits; else the folder part
// cut at its end followed by "..." and the separator sep before the file name
// ("C:\qel\ulex...\a.txt"); when even "..." + sep + the file name does not fit, the file
// name cut followed by "..."; with max_len below 3 as many dots as fit. nullopt (errno
// EINVAL) for max_len 0.
std::optional<std::string> compact_path(std::string_view path, std::size_t max_len, char sep = '\\');

// A path with its "." components dropped and each ".." taking the component before it
// away (never the drive or root before the first component; a ".." with nothing before it
// is dropped). Separators become '\\'; empty components are dropped; a drive "X:" and a
// leading separator stay; a path that ends in a component keeps no trailing separator,
// one that ends in "." or ".." after the root keeps the root's. nullopt (errno
// ENAMETOOLONG) when the result would be longer than 259 bytes.
std::optional<std::string> canonicalize_path(std::string_view path);

// Room of the full path buffer of the short path test, the terminator included.
inline constexpr std::size_t kFullPathRoom = 200;

}  // namespace kvgp2
