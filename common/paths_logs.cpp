#include "common/paths_logs.h"

#include <cstdio>
#include <cstring>

#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/log/log.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"
#include "plat/ui/msgbox.h"

namespace common {

namespace {

using plat::text::sj;

std::string_view up_to_nul(std::string_view s) {
    std::size_t nul = s.find('\0');
    return nul == std::string_view::npos ? s : s.substr(0, nul);
}

// The chosen parts of a path, or nullopt when a part does not fit its buffer (a drive
// holds 2 characters, the other parts 255 bytes and their terminator).
std::optional<std::string> path_parts(std::string_view path, unsigned flags) {
    plat::path::SplitPath sp = plat::path::split_path(up_to_nul(path));
    if (sp.drive.size() > 2 || sp.dir.size() >= kPathPartSize || sp.name.size() >= kPathPartSize ||
        sp.ext.size() >= kPathPartSize)
        return std::nullopt;
    std::string out;
    if (flags & kPartDrive) out += sp.drive;
    if (flags & kPartDir) out += sp.dir;
    if (flags & kPartName) out += sp.name;
    if (flags & kPartExt) out += sp.ext;
    return out;
}

// The drive of the current folder ("C:"), as the logs name their files.
std::string current_drive_part() {
    return path_parts(plat::path::current_directory(), kPartDrive).value_or("");
}

// Text formed in a buffer of `size` bytes: cut to size - 1 bytes, never inside a
// double-byte character.
std::string bounded(std::string_view text, std::size_t size) {
    return std::string(plat::text::truncate_cp932(text, size - 1));
}

std::string two_digits(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

// First occurrence of needle in hay starting on a character boundary; npos when none.
std::size_t find_cp932(std::string_view hay, std::string_view needle) {
    if (needle.empty()) return std::string_view::npos;
    for (std::size_t i = 0; i + needle.size() <= hay.size();
         i += plat::text::char_length_at(hay, i)) {
        if (hay.compare(i, needle.size(), needle) == 0) return i;
    }
    return std::string_view::npos;
}

}  // namespace

const char* GetPathParts(std::string_view path, unsigned flags) {
    static char buffer[kPathPartsSize];
    std::memset(buffer, 0, sizeof buffer);
    std::optional<std::string> parts = path_parts(path, flags);
    if (parts) {
        // At most 2 + 3 * 255 bytes, so it always fits; cut anyway should the limits change.
        std::string_view kept = plat::text::truncate_cp932(*parts, kPathPartsSize - 1);
        std::memcpy(buffer, kept.data(), kept.size());
    }
    return buffer;
}

void AppendLogFile(std::string_view file, std::string_view text, int stamp, int newline, int box,
                   std::string_view mode) {
    if (!mode.empty() && (mode[0] == 'a' || mode[0] == 'w')) {
        plat::log::LineOptions opt;
        opt.stamp = stamp == 1 ? plat::log::Stamp::hundredths : plat::log::Stamp::none;
        opt.newline = newline == 1;
        opt.text_mode = mode.find('b') == std::string_view::npos;
        opt.truncate = mode[0] == 'w';
        plat::log::append_log_file(up_to_nul(file), text, opt);
    }
    if (box == 1) plat::ui::message_box(0, text, "", plat::ui::MB_OK);
}

int DeleteFolderTree(std::string_view folder) {
    folder = up_to_nul(folder);
    auto host = plat::path::to_host(folder);
    if (!host || !plat::path::confined(*host)) return 0;
    // Guard here as well as in the layer: never a drive root or the suite folder, whatever
    // spelling of the path (case, "..", links) reaches them.
    auto phys = plat::path::physical(*host);
    if (!phys) return 0;
    auto same = [&](const std::optional<std::filesystem::path>& other) {
        if (!other) return false;
        auto p = plat::path::physical(*other);
        return p && *p == *phys;
    };
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (same(plat::path::drive_folder(letter))) return 0;
    if (same(plat::path::to_host(plat::path::suite_folder()))) return 0;
    if (!plat::fs::is_directory(folder)) return 0;
    plat::fs::delete_tree(folder);  // goes on after single failures
    return plat::fs::exists(folder) ? 0 : 1;
}

int MakeUserFolder(std::string_view path, int mode, int make) {
    path = up_to_nul(path);
    if (path.empty()) return kMufEmptyPath;
    const bool folder_mode = mode == 1;
    if (plat::fs::exists(path)) return kMufExists;
    if (make == 0) return folder_mode ? kMufMissing : kMufFileMissing;

    std::string target;
    if (folder_mode) {
        target = std::string(path);
    } else {
        std::optional<std::string> parent = path_parts(path, kPartDrive | kPartDir);
        if (!parent) {
            // The path does not even split; no folder can be named from it.
            return kMufParentOtherFailure;
        }
        target = *parent;
        // A bare file name lies in the current folder, which exists.
        if (target.empty() || plat::fs::is_directory(target)) return kMufParentExists;
    }

    if (plat::fs::create_directory(target)) return folder_mode ? kMufMade : kMufParentMade;
    const uint32_t err = plat::error::last_error();

    static const std::string caption = "User Folder Make Error!";
    static const std::string denied_text =
        sj(" にアクセスが許可されていません\n作成先パス、プロテクト、属性をチェックして下さい。");
    static const std::string missing_text =
        sj(" の対象となるファイルやディレクトリが存在していません\n"
           "作成先パス、プロテクト、属性をチェックして下さい。");
    const plat::ui::UINT style = plat::ui::MB_SYSTEMMODAL | plat::ui::MB_ICONERROR;

    if (err == plat::error::ERROR_ACCESS_DENIED) {
        plat::ui::message_box(0, bounded(std::string(path) + denied_text, 1000), caption, style);
        return folder_mode ? kMufAccessDenied : kMufParentAccessDenied;
    }
    if (err == plat::error::ERROR_PATH_NOT_FOUND || err == plat::error::ERROR_FILE_NOT_FOUND) {
        plat::ui::message_box(0, bounded(std::string(path) + missing_text, 1000), caption, style);
        return folder_mode ? kMufPathMissing : kMufParentPathMissing;
    }
    // The folder appeared meanwhile (another program made it): that is what was asked for.
    if (plat::fs::is_directory(target)) return folder_mode ? kMufMade : kMufParentMade;
    return folder_mode ? kMufOtherFailure : kMufParentOtherFailure;
}

std::string GetAdjustmentWindowTitle(int win_no, std::string_view title, std::string_view db_title,
                                     std::string_view fixed_text, int kind, int log_mode) {
    title = up_to_nul(title);
    db_title = up_to_nul(db_title);
    fixed_text = up_to_nul(fixed_text);
    if (kind == 2) return std::string(title);

    static const std::string kHead = sj("■win_no[");
    static const std::string kBefore = sj("調整前[");
    static const std::string kDbTitle = sj("削除対象 db_title option[");
    static const std::string kFixed = sj("削除対象 固定追加設定[");
    static const std::string kAdjusted = sj("GetAdjustmentWindowTitle : 調整有 : 削除後[");
    static const std::string kFinal = sj("GetAdjustmentWindowTitle : 最終文字列[");
    static const std::string kRemoved = sj("], 削除文字列[");
    static const std::string kFullWidthBlank = sj("　");

    const bool logging = log_mode == 7;
    const std::string log_file =
        logging ? current_drive_part() + "\\qel\\work\\GetAdjustmentWindowTitle.txt"
                : std::string();
    const std::string head = kHead + two_digits(win_no) + "]: ";
    auto log = [&](const std::string& line) {
        if (logging) AppendLogFile(log_file, line, 1, 1, 0, "a+t");
    };
    log("--------------- GetAdjustmentWindowTitle --------------------");
    log(head + kBefore + std::string(title) + "]");

    std::string removal = kind == 1 ? kFullWidthBlank : std::string();
    if (!db_title.empty()) {
        removal += db_title;
        log(head + kDbTitle + std::string(db_title) + "]");
    } else {
        removal += fixed_text;
        log(head + kFixed + std::string(fixed_text) + "]");
    }

    std::string result(title);
    std::size_t at = find_cp932(result, removal);
    if (at != std::string::npos) {
        result.erase(at, removal.size());
        log(head + kAdjusted + result + "]");
    }
    log(head + kFinal + result + kRemoved + removal + "]");
    return result;
}

std::string GetErrorMessageText(uint32_t error) {
    if (error == 0) error = plat::error::last_error();
    return plat::error::format_message(error).value_or(std::string());
}

std::u16string GetErrorMessageTextW(uint32_t error) {
    if (auto text = plat::error::format_message_w(error)) return *text;
    std::string digits = std::to_string(static_cast<int32_t>(error));
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace common
