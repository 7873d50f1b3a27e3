// Per-form user files: what a form keeps on the workstation between runs.
//
// The host's FN names the form (formcmd.cpp builds the folder texts in `ft`) and then runs
// `fn_user_files`, which reads everything below once per form. The popups read and change
// the lists through the routines here; the window procedure changes the geometry.
//
//   <SaveDir>                       = base + "qel\kvinf\" + job + "\"
//   <SaveDir>StInfo.txt             kind table: "kind:file name" lines, ";...;" comments
//   <SaveDir>SpButton.txt           special button texts, one a line (19 bytes each)
//   <SaveDir>文字登録\<StFile[kind]> the string list of a field kind, one string a line
//   <SaveDir>ﾎﾞﾀﾝ登録\SB<SaveFile>   the five child-form call buttons (160 bytes, binary)
//   <SaveDir><SizeDir><ChoboDir>\<ReadData[0]>  the form's settings: position, size, zoom
//                                   ratio and scroll position of each of the 3 zoom steps
//
// Every file is written whole into a temporary file beside it and renamed into place, so a
// reader never sees half a file; the read-modify-write of StInfo.txt runs under the file's
// lock. Texts are CP932; lines end in CR LF (a reader also takes a bare LF).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvgp2 {

struct Kvgp2;

inline constexpr int GEOM_STEPS = 3;          // zoom steps 1..3 of the settings file
inline constexpr int KIND_TABLE = 100;        // StFile entries
inline constexpr std::size_t KIND_NAME_MAX = 19;
inline constexpr int STRING_LIST = 50;        // string list entries
inline constexpr std::size_t STRING_ENTRY_MAX = 49;
inline constexpr int STRING_LINES_READ = 40;  // lines a list keeps
inline constexpr std::size_t STRING_REGISTER_MAX = 40;  // longest string that is registered
inline constexpr int CALL_BUTTONS = 5;        // SetButton records (buttons 2000..2004)
inline constexpr std::size_t CALL_BUTTON_RECORD = 32;  // text 20, used, lParam, code
inline constexpr int SP_BUTTONS = 100;
inline constexpr std::size_t SP_BUTTON_MAX = 19;

// One settings record: the title and, per zoom step 0..2, window left/top/width/height,
// the step's zoom ratio and the scroll position.
struct FormGeometry {
    std::string title;  // at most 49 bytes
    std::array<int32_t, GEOM_STEPS> wx{}, wy{}, width{}, height{};
    std::array<int32_t, GEOM_STEPS> muld{}, divd{};  // "ht<n>w" / "ht<n>h"
    std::array<int32_t, GEOM_STEPS> scx{}, scy{};
};

struct CallButton {
    std::string text;  // at most 19 bytes
    int32_t used = 0;
    int32_t lParam = 0;
    int32_t code = 0;
};

struct UserFiles {
    int32_t screen_mode = 0;                  // always 0 (the standard layout)
    std::array<FormGeometry, 2> file{};       // by screen mode: as read or last registered
    std::array<FormGeometry, 2> geom{};       // by screen mode: the window as it is now
    int32_t renewal = 0;                      // 1: `file` is to be written
    int32_t base_flg = 0;                     // result of the screen-size check (logged only)
    bool just_read = false;                   // the settings file matched the form
    std::array<std::string, KIND_TABLE> StFile{};  // string-list file of each field kind
    std::array<std::string, STRING_LIST> strings{};  // the list of the current field's kind
    int32_t string_count = 0;                 // lines of `strings` in use (see ReadStrFile)
    int32_t string_kind = -1;                 // the kind `strings` was read for
    std::array<CallButton, CALL_BUTTONS> SetButton{};
    std::array<std::string, SP_BUTTONS> SpButton{};
};

// ---- folders ------------------------------------------------------------------------------

// The screen-size folder of a resolution ("15", "15L", "17", "SXGA", "21"; width and height
// 0: the screen's) with "\" into *out; 0 when <SaveDir><name> exists, -1 when it did not
// (it is then created).
int32_t inch_folder(Kvgp2& k, std::string* out, int32_t w, int32_t h);
// SizeDir from the screen; the base size text is the same.
void basePathMake(Kvgp2& k);
// FN's screen-size check on SaveDir: the resolution logs, SizeDir and base_flg.
void screen_size_check(Kvgp2& k);
// FN's reads once the folder texts are built: the call buttons (parent forms 1..255), the
// settings (UserFileRead), the window state ("Active"), the kind table and the special
// buttons.
void fn_user_files(Kvgp2& k);

// ---- the form's settings file ---------------------------------------------------------------

// <WindowSaveDir><ReadData[0]>.
std::string settings_path(const Kvgp2& k);
// The file's text from a record (title line = `name`), and a record from a file's text:
// true when its title equals `name` (only then are the values taken).
std::string encode_settings(const FormGeometry& g, std::string_view name);
bool decode_settings(std::string_view text, std::string_view name, FormGeometry* g);

void UserFileRead(Kvgp2& k);
void SaveUserDefinition(Kvgp2& k, int32_t all);
void ReadDataCheck(Kvgp2& k);
void WindowSet(Kvgp2& k);
void WinPosSet(Kvgp2& k);
void WinScrSet(Kvgp2& k);
void UserFileValueCheck(Kvgp2& k);
// Writes the settings file when flag is not 0 and renewal is 1.
void UserFileSave(Kvgp2& k, int32_t flag);
// Stores the window's geometry into both records of the current screen mode for the zoom
// steps from..to-1: bits 1 ratio, 2 size, 4 position, 8 scroll position of the current
// step (15: also of step i), exactly 255: all, and the ratios become the zoom steps.
void setUsx(Kvgp2& k, int32_t bits, int32_t from, int32_t to);
// The registration commands 1000..1005 of the settings popup: setUsx as the command says,
// then renewal := 1 and UserFileSave(1). False for any other id (nothing done).
bool RegisterGeometry(Kvgp2& k, unsigned id);
// WM_MOVE / WM_SIZE of the main window: the current record's step bai_no follows it.
void geometry_moved(Kvgp2& k, int32_t left, int32_t top);
void geometry_sized(Kvgp2& k, int32_t width, int32_t height);
// A zoom chosen from the zoom list: the current record's ratio of step bai_no follows it.
void geometry_zoomed(Kvgp2& k);

// ---- kind table and string lists ------------------------------------------------------------

// <SaveDir>StInfo.txt and <StringSaveDir><StFile[kind]>.
std::string stinfo_path(const Kvgp2& k);
std::string string_list_path(const Kvgp2& k, int32_t kind);
// The kind table from StInfo.txt's text (entries not named keep their value).
void decode_stinfo(std::string_view text, std::array<std::string, KIND_TABLE>* table);
void ReadStInfo(Kvgp2& k);
void WriteStInfo(Kvgp2& k, std::string_view name, std::string_view kind_text);
// The kind of the current input field (its extra value); -1 when outside the table.
int32_t current_kind(const Kvgp2& k);
// Reads the string list of the current field's kind into `strings` / `string_count`
// (a kind without a file name gets "Kind<k>辞書.txt" entered into StInfo.txt first).
void ReadStrFile(Kvgp2& k);
void StringTrim(Kvgp2& k);
int32_t StringCheck(Kvgp2& k);
void StringSort(Kvgp2& k);
void AllStringSort(Kvgp2& k, int32_t descending);
void DelStringFile(Kvgp2& k, int32_t n);
// Registers held_text (flag 0; refused when StringCheck is -1) and writes the list file.
void WriteStringFile(Kvgp2& k, int32_t flag);

// ---- buttons ----------------------------------------------------------------------------------

std::string call_buttons_path(const Kvgp2& k);
std::string encode_call_buttons(const std::array<CallButton, CALL_BUTTONS>& b);
// False (records left empty) unless the bytes hold exactly the five records.
bool decode_call_buttons(std::string_view bytes, std::array<CallButton, CALL_BUTTONS>* b);
void ReadButtonSet(Kvgp2& k);
void WriteButtonSet(Kvgp2& k);
// SpButton.txt: one text a line into the next entry (cut to 19 bytes); blank lines skipped.
void ReadChildStrSet(Kvgp2& k);

}  // namespace kvgp2
