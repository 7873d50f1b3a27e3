// Inputs of a print run: what the first -p entry names, the print data files of a folder
// and the print order file plist.inf.
#include <algorithm>
#include <string>

#include "common/core/strfmt.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"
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

void GetFileList(TForm1& f, std::vector<std::string>& list, const std::string& folder, int skip,
                 std::string_view mask) {
    auto found = plat::fs::find_files(folder + std::string(mask));
    for (const auto& e : found) {
        bool dir = (e.attributes & plat::fs::FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (skip == 1 && (e.name == "." || e.name == ".." || dir)) continue;
        list.push_back(folder + e.name);
        if (list.size() == 1) {
            // The information file of the folder run: "I" + the name from its second
            // character, with the extension ".txt" (P0042.pdat gives I0042.txt).
            std::string rest = e.name.size() > 1 ? e.name.substr(1) : std::string();
            size_t dot = rest.rfind('.');
            if (dot != std::string::npos) rest.resize(dot);
            std::string info = folder + "I" + rest + ".txt";
            f.infoListPath = std::string(plat::text::truncate_cp932(info, 100 + folder.size()));
        }
    }
    std::stable_sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
        return plat::text::compare_nocase_cp932(a, b) < 0;
    });
}

int ReadPlist(TForm1& f, std::vector<std::string>& list, const std::string& folder) {
    namespace pf = plat::profile;
    pf::Loaded loaded = pf::load(pf::File(f.plistPath));
    int keymax = loaded.status == pf::Status::ok ? loaded.document.get_int("PrintData", "KeyMax", 0) : 0;
    if (keymax <= 0) {
        f.ShowBox(sj("plist.infが印刷指定フォルダ内に存在しています\nしかし、plist.infのKeyMaxが0以下又は存在しない可能性があります\n印刷を行いません"));
        return 0;
    }
    // A named file that is not there is print data the host asked for: each gets the open
    // error's log line, and one box names them (the first few), so the run is known to be
    // incomplete while the others still print.
    constexpr int kNamedInBox = 10;
    int missing = 0;
    std::string box;
    for (int i = 1; i <= keymax && i <= 100000; ++i) {
        std::string v = loaded.document.get_string("PrintData", std::to_string(i), "");
        if (v.empty()) continue;
        bool has_folder = plat::path::last_separator(v) != std::string::npos;
        std::string path = has_folder ? v : folder + "\\" + v;
        if (plat::fs::file_exists(path)) {
            list.push_back(path);
            continue;
        }
        std::string line = sj("印刷データオープンまたは読み込みで例外発生(") + path + ") \n";
        f.WriteLog(line, 2);
        if (++missing <= kNamedInBox) box += line;
    }
    if (missing > kNamedInBox) box += common::fmt_sj("ほか%d件\n", missing - kNamedInBox);
    if (missing > 0) f.ShowBox(box);
    if (list.empty())
        f.ShowBox(sj("plist.infが印刷指定フォルダ内も存在しています。\n印刷指定されているデータファイルが存在しない\n又はplist.inf内に問題がある可能性があります。\n印刷は行いません"));
    return missing;
}

}  // namespace quill::job
