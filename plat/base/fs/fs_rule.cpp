// The deletion rule for paths that a host or a settings file names: what may be deleted or
// replaced, and the deletes that keep to it.
#include "plat/base/fs/fs.h"
#include "plat/base/fs/fs_detail.h"

#include "plat/base/path/path.h"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <string>

namespace stdfs = std::filesystem;

namespace plat::fs {

using namespace detail;

namespace {

std::string lower_ascii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string extension_of(const std::string& lower_name) {
    auto dot = lower_name.rfind('.');
    return dot == std::string::npos ? std::string() : lower_name.substr(dot);
}

// A program or a library: what the suite runs and loads.
bool is_program_name(const stdfs::path& p) {
    std::string ext = extension_of(lower_ascii(p.filename().string()));
    return ext == ".exe" || ext == ".dll";
}

// A certificate or key store: the sealed TLS trust file cert_velmorac.pem and the signing
// certificates (C:\qel\ulex\bin\cert) are what the suite trusts and signs with.
bool is_certificate_name(const stdfs::path& p) {
    std::string ext = extension_of(lower_ascii(p.filename().string()));
    return ext == ".pem" || ext == ".p12" || ext == ".pfx";
}

// A settings file of the suite folder: the profile files (*.inf, *.ini), the terminal
// programs' settings files (kvterm.txt, kv<number>.txt, kvtwterm.txt, kvgp2term.txt,
// kvqelhost.txt: every kv*.txt) and the print program's offset and font files.
bool is_settings_name(const stdfs::path& p) {
    std::string name = lower_ascii(p.filename().string());
    std::string ext = extension_of(name);
    if (ext == ".inf" || ext == ".ini") return true;
    if (ext == ".txt" && name.rfind("kv", 0) == 0) return true;
    return name == "pofset.txt" || name == "pfont.txt";
}

// Whether p lies strictly below folder (rel not empty).
bool strictly_under(const stdfs::path& p, const stdfs::path& folder) {
    stdfs::path rel;
    return plat::path::lexically_under(p, folder, &rel) && !rel.empty() && rel != ".";
}

// What a file below the suite folder is protected as, by its name.
Refusal protected_file(const stdfs::path& p) {
    if (is_program_name(p)) return Refusal::suite_program;
    if (is_certificate_name(p)) return Refusal::suite_certificate;
    return Refusal::none;
}

// Whether the folder tree at phys holds a protected file, as the refusal: a program when it
// holds one, else a certificate (links are not followed, as the tree delete does not follow
// them either).
Refusal tree_protection(const stdfs::path& phys) {
    Refusal found = Refusal::none;
    std::error_code ec;
    stdfs::recursive_directory_iterator it(
        phys, stdfs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ec2;
        if (it->is_symlink(ec2) || !it->is_regular_file(ec2)) continue;
        const Refusal r = protected_file(it->path());
        if (r == Refusal::suite_program) return r;
        if (r != Refusal::none) found = r;
    }
    return found;
}

}  // namespace

Refusal removal_refusal(std::string_view win_path) {
    std::string_view trimmed = win_path;
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    if (trimmed.empty()) return Refusal::empty_path;  // would name the current folder
    auto host = plat::path::to_host(win_path);
    if (!host) return Refusal::outside_tree;  // UNC, device, a link out of the tree
    const stdfs::path lexical = host->lexically_normal();
    auto phys = plat::path::physical(*host);
    if (!phys || !plat::path::confined(*phys)) return Refusal::outside_tree;  // loop or out

    // Both the name as written and where its links lead: a delete of a link removes the
    // link, but a replace writes where it leads, and the rule serves both.
    const std::array<stdfs::path, 2> names = {lexical, phys->lexically_normal()};
    for (const auto& n : names)
        if (is_drive_root_or_above(n)) return Refusal::drive_root;

    auto suite = plat::path::to_host(plat::path::suite_folder());
    std::vector<stdfs::path> suites;
    if (suite) {
        suites.push_back(suite->lexically_normal());
        if (auto sp = plat::path::physical(*suite)) suites.push_back(sp->lexically_normal());
    }
    for (const auto& n : names)
        for (const auto& s : suites)
            if (plat::path::lexically_under(s, n, nullptr)) return Refusal::suite_folder;

    struct stat st;
    bool is_dir = ::stat(phys->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    for (const auto& n : names)
        for (const auto& s : suites) {
            if (!strictly_under(n, s)) continue;
            if (Refusal r = protected_file(n); r != Refusal::none) return r;
            if (n.parent_path() == s && is_settings_name(n)) return Refusal::suite_settings;
        }
    if (is_dir) {
        bool in_suite = false;
        for (const auto& s : suites) in_suite = in_suite || strictly_under(names[1], s);
        if (in_suite)
            if (Refusal r = tree_protection(names[1]); r != Refusal::none) return r;
    }
    return Refusal::none;
}

std::string_view refusal_text(Refusal r) {
    switch (r) {
    case Refusal::none: return "allowed";
    case Refusal::empty_path: return "empty path";
    case Refusal::outside_tree: return "outside the drive tree";
    case Refusal::drive_root: return "drive root";
    case Refusal::suite_folder: return "suite folder";
    case Refusal::suite_program: return "suite program";
    case Refusal::suite_settings: return "suite settings file";
    case Refusal::suite_certificate: return "suite certificate";
    }
    return "refused";
}

bool may_remove(std::string_view win_path) {
    if (removal_refusal(win_path) != Refusal::none) return fail(ERROR_ACCESS_DENIED);
    plat::error::set_last_error(ERROR_SUCCESS);
    return true;
}

bool delete_named_file(std::string_view win_path) {
    if (!may_remove(win_path)) return false;
    return delete_file(win_path);
}

bool delete_named_tree(std::string_view win_path) {
    if (!may_remove(win_path)) return false;
    return delete_tree(win_path);
}

}  // namespace plat::fs
