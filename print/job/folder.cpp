// Inputs of a print run: what the first -p entry names, the print data files of a folder
// and the print order file plist.inf.
#include <algorithm>
#include <string>
#include <sys/stat.h>

#include "common/core/strfmt.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"
#include "print/job/cleanup.h"
#include "print/job/job.h"

namespace quill::job {

using plat::text::sj;

int GetPathKind(std::string_view path) {
    if (path.empty()) return -1;
    std::string p(path);
    if (plat::fs::is_directory(p)) return 1;
    if (plat::fs::exists(p)) return 0;
    return -2;
}

namespace {

// Names the run must print but cannot open: each gets the open error's log line, and one
// box names them (the first few), so the run is known to be incomplete while the others
// still print. Returns how many.
int ReportOpenErrors(TForm1& f, const std::vector<std::string>& paths) {
    constexpr std::size_t kNamedInBox = 10;
    std::string box;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::string line = sj("印刷データオープンまたは読み込みで例外発生(") + paths[i] + ") \n";
        f.WriteLog(line, 2);
        if (i < kNamedInBox) box += line;
    }
    if (paths.size() > kNamedInBox) box += common::fmt_sj("ほか%d件\n", static_cast<int>(paths.size() - kNamedInBox));
    if (!paths.empty()) f.ShowBox(box);
    return static_cast<int>(paths.size());
}

}  // namespace

int GetFileList(TForm1& f, std::vector<std::string>& list, const std::string& folder, int skip,
                std::string_view mask, bool report_refused) {
    std::vector<std::string> unlisted;
    auto found = plat::fs::find_files(folder + std::string(mask), &unlisted);
    for (const auto& e : found) {
        bool dir = (e.attributes & plat::fs::FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (skip == 1 && (e.name == "." || e.name == ".." || dir)) continue;
        list.push_back(folder + e.name);
        if (list.size() == 1) f.infoListPath = InformationFileOf(list.back());
    }
    std::stable_sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
        return plat::text::compare_nocase_cp932(a, b) < 0;
    });
    if (!report_refused) return 0;
    // A member that is a link out of the drive tree (to a device, say) or to nowhere is no
    // print data the run may read: it is an open error, never skipped silently.
    std::vector<std::string> refused;
    for (const auto& name : unlisted) refused.push_back(folder + name);
    std::sort(refused.begin(), refused.end(), [](const std::string& a, const std::string& b) {
        return plat::text::compare_nocase_cp932(a, b) < 0;
    });
    return ReportOpenErrors(f, refused);
}

std::string PlistCandidate(const std::string& folder) {
    // Anything at that name makes it the folder's print order file, whatever its kind: a
    // folder, a FIFO or a link to a device there is a print order file that cannot be read
    // (refused with the open error), never a reason to print every data file instead.
    const std::string candidate = folder + "\\plist.inf";
    struct stat st;
    if (auto host = plat::path::to_host(candidate); host && ::lstat(host->c_str(), &st) == 0) return candidate;
    if (auto dir = plat::path::to_host(folder); dir && ::lstat((*dir / "plist.inf").c_str(), &st) == 0)
        return candidate;
    return {};
}

int ReadPlist(TForm1& f, std::vector<std::string>& list, const std::string& folder) {
    namespace pf = plat::profile;
    // The profile reader opens only a regular file of its bound (a FIFO, a device, a
    // folder or an oversized file is "unreadable"): that is an open error of the run.
    pf::Loaded loaded = pf::load(pf::File(f.plistPath));
    if (loaded.status != pf::Status::ok) return ReportOpenErrors(f, {f.plistPath});
    int keymax = loaded.document.get_int("PrintData", "KeyMax", 0);
    if (keymax <= 0) {
        f.ShowBox(sj("plist.infが印刷指定フォルダ内に存在しています\nしかし、plist.infのKeyMaxが0以下又は存在しない可能性があります\n印刷を行いません"));
        return 0;
    }
    // A named file that is not there is print data the host asked for: an open error.
    std::vector<std::string> missing;
    for (int i = 1; i <= keymax && i <= 100000; ++i) {
        std::string v = loaded.document.get_string("PrintData", std::to_string(i), "");
        if (v.empty()) continue;
        bool has_folder = plat::path::last_separator(v) != std::string::npos;
        std::string path = has_folder ? v : folder + "\\" + v;
        if (plat::fs::file_exists(path)) {
            list.push_back(path);
            continue;
        }
        missing.push_back(path);
    }
    const int count = ReportOpenErrors(f, missing);
    if (list.empty())
        f.ShowBox(sj("plist.infが印刷指定フォルダ内も存在しています。\n印刷指定されているデータファイルが存在しない\n又はplist.inf内に問題がある可能性があります。\n印刷は行いません"));
    return count;
}

}  // namespace quill::job
