// Fuzz target for the Windows path mapper: whatever the bytes, a mapped path lies in a drive
// folder of the tree (as written and with its links resolved), and the text helpers stay
// within their input.
// fuzz-max-len: 8192 (Windows paths past 260 bytes and host paths past PATH_MAX (4096))
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "fuzz_path: %s\n", what);
    std::abort();
}

// A small drive tree with case variants, double-byte names and links that point out of
// the tree, shared by every input. The working folder lies inside it.
struct Tree {
    fs::path base, root, outside;
    Tree() {
        std::string tmpl = (fs::temp_directory_path() / "qelfuzz.XXXXXX").string();
        if (!mkdtemp(tmpl.data())) fault("mkdtemp");
        base = tmpl;
        root = base / "drives";
        outside = base / "outside";
        fs::create_directories(root / "C" / "Qel" / "work");
        fs::create_directories(root / "C" / "\xE8\xA1\xA8");  // 表
        fs::create_directories(root / "D" / "data");
        fs::create_directories(outside);
        std::ofstream(root / "C" / "Qel" / "KVTERM.TXT") << "k";
        fs::create_directory_symlink(outside, root / "C" / "out");
        fs::create_directory_symlink("../../..", root / "C" / "Qel" / "up");
        fs::create_directory_symlink(root / "D", root / "C" / "tod");
        setenv("QEL_DRIVES", root.c_str(), 1);
        fs::current_path(root / "C" / "Qel" / "work");
    }
    ~Tree() {
        std::error_code ec;
        fs::current_path("/", ec);
        fs::remove_all(base, ec);
    }
};

bool in_drive(const fs::path& p, const fs::path& root) {
    fs::path rel;
    if (!plat::path::lexically_under(p, root, &rel)) return false;
    auto it = rel.begin();
    if (it == rel.end()) return false;
    std::string first = it->string();
    if (first.size() != 1 || first[0] < 'A' || first[0] > 'Z') return false;
    for (const auto& c : rel)
        if (c == "..") return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Tree tree;
    std::string_view in(reinterpret_cast<const char*>(data), size);

    if (auto host = plat::path::to_host(in)) {
        if (!in_drive(host->lexically_normal(), tree.root)) fault("mapped outside the tree");
        auto phys = plat::path::physical(*host);
        auto phys_root = plat::path::physical(tree.root);
        if (!phys || !phys_root || !in_drive(*phys, *phys_root))
            fault("mapped through a link out of the tree");
        if (!plat::path::to_windows(*host)) fault("mapped path has no Windows form");
    }
    if (auto full = plat::path::full_path(in)) {
        if (full->size() < 3 || (*full)[1] != ':' || (*full)[2] != '\\') fault("full path form");
    }
    auto sp = plat::path::split_path(in);
    if (sp.drive.size() + sp.dir.size() + sp.name.size() + sp.ext.size() != in.size())
        fault("split lost bytes");
    auto parsed = plat::path::parse(in);
    for (const auto& c : parsed.components)
        if (c.empty()) fault("empty component");

    // Masks: the first half against the second.
    std::string_view mask = in.substr(0, in.size() / 2), name = in.substr(in.size() / 2);
    (void)plat::fs::mask_match(mask, name);
    return 0;
}
