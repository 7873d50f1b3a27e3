// Fuzz target for the file dialog's reading of a typed name (plat::ui::judge_typed_name,
// which the dialog and a script's answer both go through): whatever is typed, in whichever
// kind of dialog and folder, the name is refused or its result lies inside a drive of the
// tree, as written and with its links resolved; a folder shown is a folder; a file a save
// takes or replaces is one the suite's deletion rule lets be replaced, and one it takes
// without asking does not exist yet.
// Input: one byte choosing the dialog's kind and folder, then the typed text (UTF-8, any
// bytes).
// fuzz-libs: qel_plat_ui
// fuzz-max-len: 4096 (names past the 260-byte path bound and the 255-byte component bound)
#include "fuzz_support.h"

#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/ui/path_dialog.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

constexpr const char* kName = "typed_name";

// The scratch tree: the suite folder with a program, a settings file and a key store, a
// folder with a full-width blank in its name, a second drive, and links out of the tree
// and up to its root.
const fs::path& tree() {
    static const fs::path outside = [] {
        const fs::path c = fuzz_support::drive(kName, 'C');
        const fs::path out = fuzz_support::scratch(kName) / "outside";
        fs::create_directories(out);
        fs::create_directories(c / "qel" / "ulex" / "bin" / "cert");
        fs::create_directories(c / "qel" / "work" / "\xE3\x80\x80sub");  // "　sub"
        fs::create_directories(fuzz_support::drive(kName, 'D') / "data");
        fuzz_support::put_file(c / "qel" / "QuillmarkII.exe", "\x7f" "ELF", 4);
        fuzz_support::put_file(c / "qel" / "kvterm.txt", "[a]\r\n", 5);
        fuzz_support::put_file(c / "qel" / "ulex" / "bin" / "cert" / "sign.p12", "0\x82", 2);
        fuzz_support::put_file(c / "qel" / "work" / "a.txt", "a", 1);
        fuzz_support::put_file(out / "secret.txt", "s", 1);
        fs::create_directory_symlink(out, c / "qel" / "work" / "out");
        fs::create_symlink(out / "secret.txt", c / "qel" / "work" / "link.txt");
        fs::create_directory_symlink("../../..", c / "qel" / "work" / "up");
        return out;
    }();
    (void)outside;
    static const fs::path root = fuzz_support::scratch(kName) / "drives";
    return root;
}

// Whether a host path lies in a drive folder of the tree (X below the root, no "..").
bool in_drive(const fs::path& p, const fs::path& root) {
    fs::path rel;
    if (!plat::path::lexically_under(p, root, &rel)) return false;
    auto it = rel.begin();
    if (it == rel.end()) return false;
    const std::string first = it->string();
    if (first.size() != 1 || first[0] < 'A' || first[0] > 'Z') return false;
    for (const auto& c : rel)
        if (c == "..") return false;
    return true;
}

void check_inside(const std::string& win) {
    CHECK(win.size() >= 3 && win[1] == ':' && win[2] == '\\');
    const auto host = plat::path::to_host(win);
    CHECK(host);
    CHECK(in_drive(host->lexically_normal(), tree()));
    const auto phys = plat::path::physical(*host);
    const auto phys_root = plat::path::physical(tree());
    CHECK(phys && phys_root && in_drive(*phys, *phys_root));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tree();
    if (size == 0) return 0;
    using plat::ui::NameVerdict;
    using plat::ui::PathDialogKind;
    static const char* const kFolders[] = {"C:\\qel\\work", "C:\\", "C:\\qel", "D:\\data"};
    const auto kind = static_cast<PathDialogKind>(data[0] % 3);
    const char* folder = kFolders[(data[0] / 3) % 4];
    const std::string_view typed(reinterpret_cast<const char*>(data + 1), size - 1);
    const plat::ui::TypedName t = plat::ui::judge_typed_name(kind, folder, typed);
    switch (t.verdict) {
    case NameVerdict::none: CHECK(typed.empty()); break;
    case NameVerdict::refuse: CHECK(!t.reason.empty()); break;
    case NameVerdict::show:
        check_inside(t.path);
        CHECK(kind != PathDialogKind::folder && plat::fs::is_directory(t.path));
        break;
    case NameVerdict::take:
    case NameVerdict::replace:
        check_inside(t.path);
        if (kind == PathDialogKind::folder) CHECK(t.verdict == NameVerdict::take && plat::fs::is_directory(t.path));
        if (kind == PathDialogKind::open) CHECK(t.verdict == NameVerdict::take && plat::fs::file_exists(t.path));
        if (kind == PathDialogKind::save) {
            CHECK(plat::fs::removal_refusal(t.path) == plat::fs::Refusal::none && !plat::fs::is_key_store(t.path));
            CHECK(plat::fs::exists(t.path) == (t.verdict == NameVerdict::replace));
        }
        break;
    }
    return 0;
}
