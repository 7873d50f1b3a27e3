// The frame's debug log writer and the small shared helpers.
#include "frame/framelog.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "common/paths_logs.h"
#include "frame/kvt.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"

namespace kvt {

namespace {

// "%Y%m%d" of the local date, "_", the seconds since 1970.
std::string make_run_folder_name(std::time_t now) {
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d_%ld", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, static_cast<long>(now));
    return buf;
}

// The stamp of a run folder name ("20240503_1714712345" -> 1714712345); -1 when the name
// is not one of ours (eight digits, "_", digits), so foreign folders are never purged.
long long run_folder_stamp(std::string_view name) {
    if (name.size() < 10 || name[8] != '_') return -1;
    for (size_t i = 0; i < 8; ++i)
        if (name[i] < '0' || name[i] > '9') return -1;
    long long v = 0;
    for (size_t i = 9; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        if (v > 100000000000LL) return -1;
        v = v * 10 + (name[i] - '0');
    }
    return v;
}

std::string kvtlog_folder(const Kvt& k) { return k.opt.SysDrv + "\\qel\\kvtlog"; }

// A folder only its owner can enter (an existing one is made so as well). False when it
// cannot be made. The Windows path is mapped once: the log writes a line at a time.
bool make_private_folder(const std::string& win_folder) {
    const auto host = plat::path::to_host(win_folder);
    if (!host) return false;
    struct stat st;
    if (::stat(host->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (::mkdir(host->c_str(), 0700) != 0) return false;
    }
    ::chmod(host->c_str(), 0700);
    return true;
}

}  // namespace

const std::string& frame_log_header() {
    static const std::string header = plat::text::sj(
        "■この記録には打鍵とホストのデータ(keystrokes, host data)が含まれます。"
        "他人に渡さず、使用後は削除して下さい\n");
    return header;
}

void frame_log(Kvt& k, std::string_view file_name, std::string_view text, int /*type*/) {
    FrameLog& L = k.flog;
    const bool first = L.current_file.empty();
    if (L.run_folder.empty()) L.run_folder = make_run_folder_name(std::time(nullptr));

    // The logs hold what the user typed and what the host sent: folders and files are the
    // user's own (0700, 0600).
    std::string folder = kvtlog_folder(k);
    if (!make_private_folder(folder)) return;
    folder += "\\" + L.run_folder;
    if (first) {
        purge_old_logs(k);
        if (!make_private_folder(folder)) return;
    }
    const std::string path = folder + "\\" + std::string(file_name);

    // The file taking the lines is mapped once per line: its size, whether it is there and
    // the opening all use the one host path.
    std::optional<std::filesystem::path> host;
    struct stat st;
    bool there = false;
    auto look = [&] {
        host = plat::path::to_host(L.current_file);
        there = host && ::stat(host->c_str(), &st) == 0;
    };
    bool next = first;
    if (!first) {
        look();
        const uint64_t size = there && !S_ISDIR(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
        if (size >= static_cast<uint64_t>(FRAME_LOG_MAX_BYTES)) next = true;
    }
    if (next) {
        auto parts = plat::path::split_path(path);
        ++L.counter;
        L.current_file = parts.drive + parts.dir + parts.name + "_" + std::to_string(L.counter) +
                         parts.ext;
        look();
    }

    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "<%4d/%2d/%d %2d:%2d:%2d> ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string line = plat::text::sj("■");
    line += stamp;
    line.append(text.data(), text.size());
    line += '\n';
    if (!host) return;
    const bool fresh = !there;
    FILE* f = plat::fs::open_host_file(*host, "a+t", true);
    if (!f) return;
    if (fresh) std::fwrite(frame_log_header().data(), 1, frame_log_header().size(), f);
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}

void purge_old_logs(Kvt& k) {
    const std::string folder = kvtlog_folder(k);
    const long long now = static_cast<long long>(std::time(nullptr));
    for (const auto& e : plat::fs::find_files(folder + "\\*")) {
        if (e.name == "." || e.name == "..") continue;
        if (!e.is_directory()) continue;
        long long stamp = run_folder_stamp(e.name);
        if (stamp < 0) continue;
        if (now - stamp > FRAME_LOG_KEEP_SECONDS) delete_log_folder(k, folder + "\\" + e.name);
    }
}

int delete_log_folder(Kvt& /*k*/, std::string_view win_path) {
    const std::string p(plat::path::without_trailing_separators(win_path));
    return common::DeleteFolderTree(p) == 1 ? 1 : 0;
}

void check_menu_item(plat::ui::HMENU menu, unsigned item, int flag) {
    plat::ui::check_menu_item(menu, item, flag ? plat::ui::MF_CHECKED : plat::ui::MF_UNCHECKED);
}

}  // namespace kvt
