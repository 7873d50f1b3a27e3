// The frame's debug log writer and small shared helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/core/text.h"
#include "common/core/version.h"
#include "plat/ui/menu.h"

namespace kvt {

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

// The first line of every debug log file the frame creates (CP932, line end included): the
// logs hold keystrokes and host data.
const std::string& frame_log_header();

// Text comparisons and version numbers shared with the other programs (common/core).
using common::own_version_number;
using common::read_version_number;
using common::strcmp1;
using common::strcmp2;
using common::version_text_number;
void check_menu_item(plat::ui::HMENU menu, unsigned item, int flag);

}  // namespace kvt
