// The frame's debug log writer and small shared helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plat/ui/menu.h"

struct Kvt;

// State of the debug log writer (one per process).
struct FrameLog {
    std::string run_folder;    // "%Y%m%d_%ld", formed at the first line
    std::string current_file;  // Windows path of the file taking the lines
    int32_t counter = 0;       // raised before each new file
};

constexpr long FRAME_LOG_MAX_BYTES = 500000;
constexpr long FRAME_LOG_KEEP_SECONDS = 604800;

// Appends one time-stamped line under SysDrv\qel\kvtlog\<run folder>\. Silent on failure.
void frame_log(Kvt& k, std::string_view file_name, std::string_view text, int type = 0);
// Deletes run folders in SysDrv\qel\kvtlog older than a week.
void purge_old_logs(Kvt& k);
// Deletes a folder with its content: 1 done, 0 on failure.
int delete_log_folder(Kvt& k, std::string_view win_path);

// Shift-JIS aware compare of n bytes, folding single-byte letters: 0 equal, 1 different.
int strcmp2(const char* a, const char* b, int n);
int strcmp1(const char* a, const char* b);
// The leading decimal number of a version text (digits with at most one point) times 100,
// truncated, computed exactly ("5.19" -> 519, "1.5.3.2" -> 150).
int32_t version_text_number(std::string_view text);
// FileVersion x 100 of a program (Windows path); -1 when unreadable.
int32_t read_version_number(std::string_view win_path);
void check_menu_item(plat::ui::HMENU menu, unsigned item, int flag);
