// Modal dialogs: text input, a choice from a list, and the colour dialog (ChooseColor).
// All are scripted and logged as "dialog" elements (script.h); without a script line they
// are cancelled under the offscreen platform.
#pragma once

#include "plat/win/win.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::ui {

using plat::win::HWND;
using plat::win::UINT;

using COLORREF = uint32_t;  // 0x00BBGGRR
constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
           (static_cast<COLORREF>(b) << 16);
}
constexpr uint8_t GetRValue(COLORREF c) { return static_cast<uint8_t>(c & 0xFF); }
constexpr uint8_t GetGValue(COLORREF c) { return static_cast<uint8_t>((c >> 8) & 0xFF); }
constexpr uint8_t GetBValue(COLORREF c) { return static_cast<uint8_t>((c >> 16) & 0xFF); }

// Asks for a line of text. Script answer: the text itself (UTF-8 in the script file);
// the line IDCANCEL cancels. Log: caption, prompt, style 0, answer the text or IDCANCEL.
// Returns the text in CP932, nullopt when cancelled.
std::optional<std::string> input_text_dialog(HWND owner, std::string_view caption_cp932,
                                             std::string_view prompt_cp932,
                                             std::string_view initial_cp932 = {});

// Asks for one of the items. Script answer: the item's index (decimal), or its text;
// IDCANCEL or -1 cancels. Log: caption, prompt, style 0, answer the index or IDCANCEL.
// Returns the index, -1 when cancelled.
int list_choice_dialog(HWND owner, std::string_view caption_cp932, std::string_view prompt_cp932,
                       const std::vector<std::string>& items_cp932, int initial = 0);

// ---- file and folder dialogs --------------------------------------------------------------
enum class PathDialogKind { open = 0, save = 1, folder = 2 };
struct PathDialog {
    PathDialogKind kind = PathDialogKind::open;
    std::string caption;  // UTF-8 (the title; also the log's caption)
    std::string folder;   // start folder, a Windows path (CP932); empty: the current folder
    std::string name;     // preset file name (CP932)
    // Filter as the Windows dialogs take it, pairs of text and masks separated by "|"
    // ("pdat|*.pdat|全て|*.*", UTF-8); empty: every file.
    std::string filter;
};
// Asks for a file (open, save) or a folder; returns its Windows path (CP932), nullopt when
// cancelled. Script answer: the Windows path (UTF-8 in the script); IDCANCEL or an empty
// line cancels. Log: caption, text the start folder and "|" the preset name, style the kind
// (0 open, 1 save, 2 folder), answer the path or IDCANCEL. With a display a dialog of the
// drive tree opens in the folder (else the current folder): Japanese captions, the drives
// shown as "C:\", only Windows paths; a name outside the tree (a link out of it, a path
// of another machine, a drive not in it) is refused with a box and the dialog stays open.
// After it, the control that opened it has the focus again.
std::optional<std::string> path_dialog(HWND owner, const PathDialog& d);

// ---- colour dialog -------------------------------------------------------------------------
constexpr UINT CC_RGBINIT = 0x1, CC_FULLOPEN = 0x2, CC_PREVENTFULLOPEN = 0x4,
               CC_SHOWHELP = 0x8, CC_SOLIDCOLOR = 0x80, CC_ANYCOLOR = 0x100;

struct CHOOSECOLOR {
    HWND hwndOwner = 0;
    COLORREF rgbResult = 0;           // in: the initial colour (CC_RGBINIT); out: the choice
    COLORREF* lpCustColors = nullptr;  // 16 custom colours, read and written back
    UINT Flags = 0;
};

// ChooseColor: true when a colour was chosen (rgbResult holds it); false when cancelled
// (rgbResult unchanged). Script answer: a decimal COLORREF (8421520), 0x followed by its
// hex digits, or #RRGGBB; IDCANCEL cancels. Log: caption "", text the initial colour as a
// decimal COLORREF, style the flags, answer the chosen COLORREF in decimal or IDCANCEL.
bool choose_color(CHOOSECOLOR& cc);

// Parses a colour answer as above; nullopt for anything else.
std::optional<COLORREF> parse_color_answer(std::string_view text);

}  // namespace plat::ui
