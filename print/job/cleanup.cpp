// Backup of printed data; clean-up of old print data (single and folder runs) and of old
// preview files.
#include "print/job/cleanup.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>

#include "common/core/strfmt.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/profile/profile.h"
#include "plat/base/text/names.h"
#include "plat/base/text/text.h"
#include "print/engine/engine.h"
#include "print/job/filectl.h"

namespace quill::job {

using plat::text::sj;
namespace stdfs = std::filesystem;

namespace {

// ---- confinement of deletions ----

// Separators are judged by character throughout: a name may end in the byte 0x5C (表, ソ).
bool has_dotdot_part(std::string_view win) {
    for (const auto& part : plat::path::parse(win).components)
        if (part == "..") return true;
    return false;
}

std::string_view without_trailing_sep(std::string_view p) { return plat::path::without_trailing_separators(p); }

// Where a Windows path leads on the host: ".." parts resolved (never above the drive),
// names matched without regard to case, links followed; one spelling per place (no "."
// part, no trailing separator). nullopt when empty, outside the drive tree or in a link
// loop.
std::optional<stdfs::path> place_of(std::string_view win) {
    std::string_view p = without_trailing_sep(win);
    if (p.empty()) return std::nullopt;
    auto host = plat::path::to_host(p);
    if (!host) return std::nullopt;
    auto phys = plat::path::physical(*host);
    if (!phys || !plat::path::confined(*phys)) return std::nullopt;
    stdfs::path n = phys->lexically_normal();
    if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
    return n;
}

// The physical host location of a Windows path that a deletion may use: refused (nullopt)
// besides when it has a ".." part.
std::optional<stdfs::path> physical_of(std::string_view win) {
    if (has_dotdot_part(without_trailing_sep(win))) return std::nullopt;
    return place_of(win);
}

void refuse(TForm1& f, std::string_view what, std::string_view path) {
    f.WriteLog(sj("【pdat削除処理】：印刷データのフォルダ外のため削除しません(") + std::string(what) +
                   ")[" + std::string(path) + "]\n",
               2);
}

// The platform's rule for named paths, with the word for the log when it refuses.
bool refused_by_rule(std::string_view win, std::string* why) {
    auto r = plat::fs::removal_refusal(win);
    if (r == plat::fs::Refusal::none) return false;
    if (why) *why = std::string(plat::fs::refusal_text(r));
    return true;
}

// Whether a folder of the suite folder holds a program or a library itself (not only in a
// sub-folder), or is named like one: a program's own folder, never print data.
bool is_program_folder(std::string_view win) {
    auto is_program = [](std::string name) {
        name = plat::text::lower_cp932(name);
        return name.size() > 4 && (name.ends_with(".exe") || name.ends_with(".dll"));
    };
    std::string dir(without_trailing_sep(win));
    size_t sep = plat::path::last_separator(dir);
    if (is_program(sep == std::string::npos ? dir : dir.substr(sep + 1))) return true;
    for (const auto& e : plat::fs::find_files(dir + "\\*"))
        if (!e.is_directory() && is_program(e.name)) return true;
    return false;
}

// A folder whose entries may be deleted: a real folder of the tree, without a ".." part,
// that the rule lets go (not a drive root, not the suite folder or what holds it, no
// folder of the suite's programs). A program further down, in a sub-folder, refuses only
// the entry that holds it (each entry is judged by the rule on its own), so the others are
// still cleaned up.
std::optional<stdfs::path> deletable_folder(TForm1& f, std::string_view win) {
    auto phys = physical_of(win);
    auto r = phys ? plat::fs::removal_refusal(win) : plat::fs::Refusal::none;
    if (r == plat::fs::Refusal::suite_program && !is_program_folder(win)) r = plat::fs::Refusal::none;
    if (!phys || r != plat::fs::Refusal::none) {
        refuse(f, phys ? plat::fs::refusal_text(r) : "folder", win);
        return std::nullopt;
    }
    return phys;
}

// True when `win` lies at or below one of the roots (root itself only with allow_equal),
// with every link of the path resolved, and the rule lets it go.
bool inside_roots(std::string_view win, const std::vector<std::string>& roots, bool allow_equal) {
    auto phys = physical_of(win);
    if (!phys || refused_by_rule(win, nullptr)) return false;
    for (const auto& r : roots) {
        auto pr = physical_of(r);
        if (!pr) continue;
        stdfs::path rel;
        if (!plat::path::lexically_under(*phys, *pr, &rel)) continue;
        if (rel.empty() || rel == ".") {
            if (allow_equal) return true;
            continue;
        }
        return true;
    }
    return false;
}

std::string strip_trailing_sep(const std::string& s) { return std::string(without_trailing_sep(s)); }

// base + folder, with one separator where both bring one.
std::string join_base(const std::string& base, const std::string& folder) { return plat::path::concat(base, folder); }

// Takes what is about to be deleted for this clean-up alone: an unlocked object when a
// running print holds it (or anything below it), which the clean-up then skips.
plat::fs::FileLock take_for_delete(TForm1& f, const std::string& win) {
    auto host = plat::path::to_host(win);
    plat::fs::FileLock lock;
    if (host) lock = plat::fs::FileLock::try_acquire(*host, true);
    if (!lock)
        f.WriteLog(sj("【pdat削除処理】：他の印刷が使用中のため削除しません[") + win + "]\n", 0);
    return lock;
}

// ---- the log dump ----

std::string stamp(int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return common::fmt_sj("%ld,%04d/%02d/%02d %02d:%02d:%02d", static_cast<long>(t), tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

struct Times {
    int64_t m = 0, c = 0, a = 0;
    bool ok = false;
};

Times times_of(const std::string& win) {
    Times t;
    auto host = plat::path::to_host(win);
    struct stat st{};
    if (host && ::lstat(host->c_str(), &st) == 0) {
        t.m = st.st_mtime;
        t.c = st.st_ctime;
        t.a = st.st_atime;
        t.ok = true;
    }
    return t;
}

void dump(TForm1& f, const std::string& path, int64_t ref, const Times& t) {
    if (!f.jobLogStream) return;
    f.WriteLog("fname(" + path + ")\n tt:" + stamp(ref) + "\n m_time:" + stamp(t.m) + "\n c_time:" +
                   stamp(t.c) + "\n a_time:" + stamp(t.a) + "\n",
               0);
}

void log_delete(TForm1& f, const std::string& path) {
    if (f.jobLogStream) f.WriteLog(sj("■delete ") + path + sj(" ■\n"), 0);
}

// An entry a clean-up is about to delete: refused (with its log line) when the rule keeps
// it, skipped when a running print holds it; otherwise its lock, the deletion logged.
plat::fs::FileLock claim_entry(TForm1& f, const std::string& path) {
    std::string why;
    if (refused_by_rule(path, &why)) {
        refuse(f, why, path);
        return {};
    }
    auto lock = take_for_delete(f, path);
    if (lock) log_delete(f, path);
    return lock;
}

// Age clean-up of base + folder + mask (files only; a link is deleted as itself).
void delete_old_files(TForm1& f, const std::string& first, const std::string& folder, int seconds,
                      const std::string& mask, bool keep_all) {
    std::string dir = join_base(first, folder);
    auto found = plat::fs::find_files(dir + mask);
    if (found.empty()) return;
    // Files of the suite folder itself may be print data here (the rule keeps its programs
    // and settings files); a drive root's files never are.
    auto phys = physical_of(dir);
    auto r = plat::fs::removal_refusal(dir);
    if (!phys || r == plat::fs::Refusal::empty_path || r == plat::fs::Refusal::outside_tree ||
        r == plat::fs::Refusal::drive_root) {
        refuse(f, phys ? plat::fs::refusal_text(r) : "folder", dir);
        return;
    }
    int64_t now = std::time(nullptr);
    for (const auto& e : found) {
        if (e.name == "." || e.name == "..") continue;
        std::string path = dir + e.name;
        Times t = times_of(path);
        dump(f, path, now, t);
        if (keep_all || !t.ok || t.m + seconds >= now) continue;
        if (e.is_directory()) continue;  // the file deletion leaves folders alone
        auto lock = claim_entry(f, path);
        if (!lock) continue;
        plat::fs::delete_file(path);
    }
}

// The name of `win` when it lies directly in the folder at `place` (links resolved), else
// nullopt.
std::optional<std::string> name_in(const std::string& win, const stdfs::path& place) {
    const size_t sep = plat::path::last_separator(win);
    if (sep == std::string::npos) return std::nullopt;
    auto parent = physical_of(win.substr(0, sep));
    if (!parent || *parent != place) return std::nullopt;
    std::string name = win.substr(sep + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

// Mode 9 on the printed folder (held by the caller): what this run made of it goes, the
// files it printed, the JPEG pages it wrote there, the information files of the printed
// data and the print order file; then the folder, only when nothing else is left in it.
// Anything else (data written while the run printed, a sub-folder, a file the print order
// file does not name) stays, with a job log line naming it.
void delete_printed_job(TForm1& f, const std::string& folder) {
    auto place = physical_of(folder);
    if (!place) return;
    std::vector<std::string> mine;
    for (const auto& file : f.printedFiles) {
        mine.push_back(file);
        mine.push_back(InformationFileOf(file));
    }
    mine.insert(mine.end(), f.outputFiles.begin(), f.outputFiles.end());
    if (!f.plistPath.empty()) mine.push_back(f.plistPath);
    const std::string dir = std::string(without_trailing_sep(folder));
    std::vector<std::string> done;
    for (const auto& file : mine) {
        auto name = name_in(file, *place);
        if (!name) continue;
        const std::string path = dir + "\\" + *name;
        if (!plat::fs::file_exists(path)) continue;
        if (std::find_if(done.begin(), done.end(), [&](const std::string& d) {
                return plat::text::compare_nocase_cp932(d, *name) == 0;
            }) != done.end())
            continue;
        done.push_back(*name);
        Times t = times_of(path);
        dump(f, path, 0, t);
        auto lock = claim_entry(f, path);
        if (!lock) continue;
        plat::fs::delete_named_file(path);
    }
    bool left = false;
    std::vector<std::string> unlisted, unspellable;
    for (const auto& e : plat::fs::find_files(dir + "\\*", &unlisted, &unspellable)) {
        if (e.name == "." || e.name == "..") continue;
        left = true;
        f.WriteLog(sj("【pdat削除処理】：今回印刷していないため削除しません[") + dir + "\\" + e.name + "]\n", 0);
    }
    // What no Windows name reaches keeps the folder too, and is named as well: a link out
    // of the tree or to nowhere, and a file whose name CP932 cannot spell (its other
    // characters shown as their bytes: a<E3 80 9C>.pdat).
    for (const auto& name : unlisted) {
        left = true;
        f.WriteLog(sj("【pdat削除処理】：今回印刷していないため削除しません[") + dir + "\\" + name + "]\n", 0);
    }
    std::sort(unspellable.begin(), unspellable.end());
    for (const auto& name : unspellable) {
        left = true;
        f.WriteLog(sj("【pdat削除処理】：名前をWindowsの文字で表せないため削除しません[") + dir + "\\" + name + "]\n", 0);
    }
    if (left) return;
    log_delete(f, dir);
    plat::fs::remove_directory(dir);  // only an empty folder: anything written meanwhile stays
}

// The $pdat2_Folder the settings file names (the run may have replaced the field with
// the print folder for mode 9).
std::string configured_pdat2_folder(TForm1& f) {
    return plat::profile::get_string(plat::profile::File(f.settingsPath), "QK2", "$pdat2_Folder",
                                     "\\qel\\bunsho");
}

// True when the configured print data folder lies at or below `folder`, in any spelling of
// either (case, "." and ".." parts, trailing separators, links). A value without a drive is
// read both on the current drive and on the base drive, where the folder clean-up looks.
// Whatever cannot be placed counts as holding it: the deletion is refused, never allowed
// on a guess. An empty value names no folder.
bool holds_configured_folder(TForm1& f, std::string_view folder, const std::string& configured) {
    auto place = place_of(folder);
    if (!place) return true;
    if (configured.empty()) return false;
    std::vector<std::string> spellings{configured};
    if (configured.size() < 2 || configured[1] != ':') spellings.push_back(join_base(f.baseDrive, configured));
    for (const auto& s : spellings) {
        auto kept = place_of(s);
        if (!kept || plat::path::lexically_under(*kept, *place, nullptr)) return true;
    }
    return false;
}

// The masks of $pdat2_ext: the lenient comma-separated split, with the blanks around each
// mask and a quote left at either end (of a pair split by blanks around the separator, or
// dropped by the profile layer) removed; an empty entry counts as the mask "0".
std::vector<std::string> masks_of(const std::string& masks) {
    TCsvComma2 split;
    split.SplitLenient(plat::text::cp932_to_utf16(masks), 0);
    std::vector<std::string> out;
    for (int i = 0; i < split.Count(); ++i) {
        std::u16string m = split.GetColumn(i, u"");
        auto trim = [&m] {
            while (!m.empty() && (m.front() == u' ' || m.front() == u'\t')) m.erase(0, 1);
            while (!m.empty() && (m.back() == u' ' || m.back() == u'\t')) m.pop_back();
        };
        trim();
        if (!m.empty() && m.front() == u'"') m.erase(0, 1);
        if (!m.empty() && m.back() == u'"') m.pop_back();
        trim();
        out.push_back(m.empty() ? std::string("0") : plat::text::utf16_to_cp932(m));
    }
    return out;
}

// A mask that can match a file name: no quote, no character a name cannot hold, no control
// character ("*" and "?" are its wildcards).
bool usable_mask(std::string_view mask) {
    for (size_t i = 0; i < mask.size(); i += plat::text::char_length_at(mask, i)) {
        const unsigned char c = static_cast<unsigned char>(mask[i]);
        if (plat::text::char_length_at(mask, i) != 1) continue;  // a double-byte character
        if (c < 0x20 || c == '"' || c == '<' || c == '>' || c == '|' || c == ':') return false;
    }
    return !mask.empty();
}

}  // namespace

std::string InformationFileOf(std::string_view data) {
    const size_t sep = plat::path::last_separator(data);
    const std::string_view folder = sep == std::string_view::npos ? std::string_view() : data.substr(0, sep + 1);
    // Counted in characters: the first one may be a double-byte character (ア0042.pdat and
    // 表0042.pdat give I0042.txt), and a name is never cut inside one.
    std::string rest(plat::text::substr_chars(data.substr(folder.size()), 1, 100));
    if (const size_t dot = plat::text::rfind_char_cp932(rest, '.'); dot != std::string::npos) rest.resize(dot);
    return std::string(folder) + "I" + rest + ".txt";
}

int BackupPdat(TForm1& f, const std::string& file, const std::string& folder) {
    if (f.pdatbkup == 0) return -1;
    try {
        size_t sep = plat::path::last_separator(file);
        std::string name = sep == std::string::npos ? file : file.substr(sep + 1);
        std::string target = strip_trailing_sep(folder) + "\\" + name;
        if (!plat::fs::copy_file(file, target, true)) {
            // A copy that was not made is never silent: the data may be cleaned up later.
            const uint32_t err = plat::error::last_error();
            std::string reason = plat::error::format_message(err).value_or(std::string());
            while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
            f.WriteLog(sj("【pdatバックアップ処理】：バックアップに失敗しました[") + file + "] -> [" + target + "] " +
                           common::fmt_sj("(%u) ", err) + reason + "\n",
                       2);
            return -2;
        }
        return 0;
    } catch (const std::exception&) {
        f.WriteLog(sj("【pdatバックアップ処理】：バックアップ処理で例外が発生しましため処理しません"), 0);
        return -3;
    }
}

void BackupStep(TForm1& f, int pathKind, const std::vector<std::string>& list) {
    f.WriteLog(sj("【pdatバックアップ処理開始(option指定があった場合)】\n"), 0);
    if (f.pdatbkup == 1) {
        std::string folder = strip_trailing_sep(f.pdatbkupdir);
        bool ok = true;
        // A folder run from the command line backs up into a sub-folder named after the
        // printed folder; a run from the debug screen into the backup folder itself.
        if (pathKind == 1 && f.runMode == 2) {
            if (list.empty()) {
                f.WriteLog(sj("【pdatバックアップ処理】：バックアップ先フォルダ検索処理で例外が発生したため処理しません"), 2);
                ok = false;
            } else {
                // The folder that holds the first file names the backup's sub-folder.
                std::string parent = list[0];
                size_t sep = plat::path::last_separator(parent);
                parent = sep == std::string::npos ? std::string() : parent.substr(0, sep);
                size_t sep2 = plat::path::last_separator(parent);
                std::string last = sep2 == std::string::npos ? parent : parent.substr(sep2 + 1);
                // The folder's name is used whole: a name over 100 bytes backs up nothing (cut,
                // it would be the backup folder of another print folder).
                if (last.empty() || last.size() > 100 || last == "." || last == ".." ||
                    plat::text::find_char_cp932(last, ':') != std::string::npos) {
                    f.WriteLog(sj("【pdatバックアップ処理】：バックアップ先フォルダ検索処理で例外が発生したため処理しません"), 2);
                    ok = false;
                }
                folder += "\\" + last;  // folder has no trailing separator
            }
        }
        if (ok && !plat::fs::is_directory(folder) && TFileControl().MakeFolder(folder, 0) != 0) {
            f.WriteLog(sj("【pdatバックアップ処理】：バックアップ先フォルダが存在していないため処理しません"), 2);
            ok = false;
        }
        if (ok)
            for (const auto& file : list) BackupPdat(f, file, folder);
    }
    f.WriteLog(sj("【pdatバックアップ処理終了】\n"), 0);
}

void deleteOldPdat(TForm1& f, const std::string& base, const std::string& folder, int seconds,
                   const std::string& mask) {
    delete_old_files(f, base, folder, seconds, mask, f.pdat != 0);
}

void DeleteOldPreview(TForm1& f, const std::string& drive, const std::string& folder, int seconds,
                      const std::string& mask) {
    delete_old_files(f, drive, folder, seconds, mask, false);
}

void DeletePreviewFiles(TForm1& f) {
    namespace pf = plat::profile;
    pf::File map(f.winPrinterSetPath);
    std::string drive = pf::get_string(map, "PreviewPrinter", "Drive", f.baseDrive);
    std::string folder = pf::get_string(map, "PreviewPrinter", "Folder", "vpdf\\");
    std::string header = pf::get_string(map, "PreviewPrinter", "TitleHeader", "Prev_");
    std::string file = pf::get_string(map, "PreviewPrinter", "File", "*.pdf");
    int seconds = pf::get_int(map, "PreviewPrinter", "DeleteTime", 0);
    DeleteOldPreview(f, drive, folder, seconds, header + file);
}

void deleteOldPdat2(TForm1& f, const std::string& folder, int seconds, int mode,
                    const std::string& masks) {
    if (mode < 2 || mode > 9) return;
    TFileControl fc;
    std::string configured = configured_pdat2_folder(f);
    if (mode == 2 || mode == 9) {
        // Mode 2 deletes the folder the settings name; mode 9 the printed folder, which must
        // lie inside that folder or inside the suite folder (never one of them itself).
        std::vector<std::string> roots;
        bool allow_equal = mode == 2;
        if (mode == 2) roots = {configured};
        else roots = {configured, join_base(f.baseDrive, "qel")};
        // Mode 9 never takes the configured folder itself (nor a folder holding it), however
        // the printed folder was spelt: the jobs waiting in it are not this run's.
        if (!inside_roots(folder, roots, allow_equal) ||
            (mode == 9 && holds_configured_folder(f, folder, configured))) {
            refuse(f, mode == 2 ? "2" : "9", folder);
            return;
        }
        if (f.jobLogStream) {
            Times t = times_of(folder);
            dump(f, folder, 0, t);
        }
        auto lock = take_for_delete(f, folder);
        if (!lock) return;
        if (mode == 9) {
            delete_printed_job(f, folder);
            return;
        }
        log_delete(f, folder);
        fc.Delete(folder, f.hwnd, 0);
        return;
    }
    std::string dir = join_base(f.baseDrive, folder);
    if (!deletable_folder(f, dir)) return;
    std::vector<std::string> list;
    if (mode <= 5)
        list.push_back("*.*");
    else
        list = masks_of(masks);
    bool files = mode == 3 || mode == 4 || mode == 6 || mode == 7;
    bool folders = mode == 3 || mode == 5 || mode == 6 || mode == 8;
    bool aged = mode >= 6;
    int64_t start = std::time(nullptr);
    for (const auto& mask : list) {
        if (plat::path::first_separator(mask) != std::string::npos || has_dotdot_part(mask)) {
            refuse(f, "mask", mask);
            continue;
        }
        if (!usable_mask(mask)) {
            f.WriteLog(sj("【pdat削除処理】：ファイルマスクに使えない文字があるため使用しません[") + mask + "]\n", 2);
            continue;
        }
        auto found = plat::fs::find_files(plat::path::join(dir, mask));
        for (const auto& e : found) {
            if (e.name == "." || e.name == "..") continue;
            std::string path = plat::path::join(dir, e.name);
            Times t = times_of(path);
            bool is_dir = e.is_directory();
            bool wanted = (is_dir && folders) || (!is_dir && files);
            bool old = !aged || (t.ok && t.m + seconds < start);
            dump(f, path, aged ? start : 0, t);
            if (!wanted || !old) continue;
            auto lock = claim_entry(f, path);
            if (!lock) continue;
            fc.Delete(path, f.hwnd, 0);
        }
    }
}

void CleanUpAfterRun(TForm1& f, int pathKind) {
    ReleasePrintHolds(f);  // this run's own data is printed: only other runs hold theirs
    // Only a run that printed every file it listed may clean up: after a failure, a cancel,
    // an early exit or a refusal the data is the only copy of what the host asked for, and
    // a path kind below 0 never named a folder this run printed.
    if (f.printIncomplete == kPrintFailed) {
        f.WriteLog(sj("【pdat削除処理】：印刷が中止又は失敗したため印刷データを削除しません\n"), 2);
        return;
    }
    if (f.printIncomplete != 0 || pathKind < 0) {
        f.WriteLog(sj("【pdat削除処理】：印刷を行わなかったため印刷データを削除しません\n"), 2);
        return;
    }
    if (pathKind == 1) {
        deleteOldPdat2(f, f.pdat2_Folder, f.pdat2_time, f.pdat2, f.pdat2_ext);
        f.WriteLog(common::fmt_sj("【pdat削除処理(複数データ指定時)】：deleteOldPdat2(%s,%d,%s,%d)\n",
                                  f.pdat2_Folder.c_str(), f.pdat2_time, f.pdat2_ext.c_str(), f.pdat2),
                   0);
    } else {
        deleteOldPdat(f, f.baseDrive, "qel\\", 1800, "*.pdat");
        f.WriteLog(common::fmt_sj("【pdat削除処理(単数起動印刷時)】：deleteOldPdat(%s,qel\\,*.pdat,1800)\n",
                                  f.baseDrive.c_str()),
                   0);
    }
}

}  // namespace quill::job
