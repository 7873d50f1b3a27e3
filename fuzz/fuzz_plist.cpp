// Fuzz target for the print program's print order file: arbitrary bytes as plist.inf of a
// folder run (C:\job\plist.inf in a scratch drive tree), read by ReadPlist as a folder run
// reads it. The folder holds a.pdat, b.pdat, 1.pdat and a folder dir.pdat; C:\other holds
// d.pdat. Boxes take their default answers.
//
// Checks, for every input:
//  - every path in the list is an existing data file, named by a key 1..KeyMax in key order
//    (the key's value, with the folder put before a bare name), at most 100,000 of them;
//  - the count of open errors returned is the number of keys 1..KeyMax whose file is not
//    there, so listed and missing together are the keys with a value;
//  - a second read of the same file gives the same list.
// fuzz-libs: qel_print_job
// fuzz-max-len: 8192 (some 1,300 keys with values at most: each key costs a file look, a missing one a line of the open-error log, so the largest input takes seconds under the sanitizers, well within the time-out; the 100,000-key bound is the print tests' matter)
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/profile/profile.h"
#include "print/job/job.h"

namespace {

namespace fs = std::filesystem;
using namespace quill::job;

fs::path g_plist;

bool set_up_once() {
    const fs::path c = fuzz_support::drive("plist", 'C');
    fs::create_directories(c / "qel");  // where the job log goes
    fs::create_directories(c / "job" / "dir.pdat");
    fs::create_directories(c / "other");
    for (const char* name : {"job/a.pdat", "job/b.pdat", "job/1.pdat", "other/d.pdat"})
        if (!fuzz_support::put_file(c / name, "x", 1)) return false;
    g_plist = c / "job" / "plist.inf";
    return fuzz_support::window_layer("plist");
}

std::vector<std::string> read_list(TForm1& form, int& missing) {
    std::vector<std::string> list;
    missing = ReadPlist(form, list, "C:\\job");
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = set_up_once();
    CHECK(ready);
    CHECK(fuzz_support::put_file(g_plist, data, size));
    auto form = std::make_unique<TForm1>();
    SetupPaths(*form, "C:\\qel\\QuillmarkII.exe");
    form->plistPath = "C:\\job\\plist.inf";
    int missing = -1;
    const std::vector<std::string> list = read_list(*form, missing);
    CHECK(missing >= 0);
    CHECK(list.size() <= 100000);

    // What the keys 1..KeyMax name, from one walk over the section's listing (each key once,
    // its first line), not from a lookup per key as the reader makes them.
    namespace pf = plat::profile;
    const pf::Document doc = pf::Document::parse(
        std::string_view(reinterpret_cast<const char*>(data), size));
    const int keymax = doc.get_int("PrintData", "KeyMax", 0);
    std::map<int, std::string> by_number;
    for (const auto& [key, value] : doc.entries("PrintData")) {
        const std::optional<int> n = pf::parse_int(key);
        if (!n || *n < 1 || *n > keymax || *n > 100000 || std::to_string(*n) != key) continue;
        if (!value.empty()) by_number.emplace(*n, value);
    }
    std::vector<std::string> named;
    for (const auto& [n, v] : by_number)
        named.push_back(plat::path::last_separator(v) != std::string::npos ? v : "C:\\job\\" + v);
    // The list is the named files that exist, in key order; the rest are the open errors.
    std::size_t at = 0, absent = 0;
    for (const std::string& path : named) {
        if (at < list.size() && list[at] == path) {
            CHECK(plat::fs::file_exists(path));
            ++at;
        } else {
            ++absent;
        }
    }
    CHECK(at == list.size());
    CHECK(static_cast<std::size_t>(missing) == absent);

    int again_missing = -1;
    CHECK(read_list(*form, again_missing) == list && again_missing == missing);

    // The open errors went to the critical log in C:\qel: emptied for the next input.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(g_plist.parent_path().parent_path() / "qel", ec))
        fs::remove_all(e.path(), ec);
    return 0;
}
