// The deletion rule for paths that a host or a settings file names: what may be deleted or
// replaced, and the deletes that keep to it.
#include "plat/base/fs/fs.h"
#include "plat/base/fs/fs_detail.h"

#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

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

// A certificate or key store by its name: the sealed TLS trust file cert_velmorac.pem and
// the signing certificates (C:\qel\ulex\bin\cert) are what the suite trusts and signs with.
bool is_certificate_name(const stdfs::path& p) {
    std::string ext = extension_of(lower_ascii(p.filename().string()));
    return ext == ".pem" || ext == ".p12" || ext == ".pfx";
}

// A key store by its name (PKCS#12).
bool is_key_store_name(const stdfs::path& p) {
    std::string ext = extension_of(lower_ascii(p.filename().string()));
    return ext == ".p12" || ext == ".pfx";
}

bool iequals_ascii(const std::string& a, const std::string& b) {
    return a.size() == b.size() && lower_ascii(a) == lower_ascii(b);
}

// A file the installation lays as a program or library, by the one rule of program names
// (the name itself, without its .exe/.dll ending, or with .exe). Host paths compare
// ignoring ASCII case, as the drive tree's names do.
bool is_installed_program(const stdfs::path& p) {
    // The list's host paths, made by the letters alone (the files need not be there): the
    // drive's folder, then the path's ASCII components.
    std::vector<stdfs::path> installed;
    for (const auto& win : plat::process::installed_programs()) {
        auto drive = plat::path::drive_folder(win[0]);
        if (!drive) continue;
        stdfs::path host = *drive;
        const std::string_view rest = std::string_view(win).substr(3);
        for (std::size_t at = 0; at < rest.size();) {
            std::size_t sep = plat::path::first_separator(rest, at);
            if (sep == std::string_view::npos) sep = rest.size();
            if (sep > at) host /= std::string(rest.substr(at, sep - at));
            at = sep + 1;
        }
        installed.push_back(host.lexically_normal());
    }
    const std::string name = plat::text::utf8_to_cp932(p.filename().string());
    if (name.empty()) return false;
    for (const auto& v : plat::process::program_names(name)) {
        const std::string candidate = (p.parent_path() / plat::text::cp932_to_utf8(v)).lexically_normal().string();
        for (const auto& i : installed)
            if (iequals_ascii(candidate, i.string())) return true;
    }
    return false;
}

// Keeps the thread's last error as it was (the rule does not touch it; its reads would).
class KeepLastError {
public:
    KeepLastError() : saved_(plat::error::last_error()) {}
    ~KeepLastError() { plat::error::set_last_error(saved_); }
    KeepLastError(const KeepLastError&) = delete;
    KeepLastError& operator=(const KeepLastError&) = delete;

private:
    uint32_t saved_;
};

// An existing regular file that can be run: execute permission and the start of an ELF
// file or a script ("#!"). Read without blocking (a FIFO is never opened).
bool is_runnable_file(const stdfs::path& p, const struct stat& st) {
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return false;
    const KeepLastError keep;
    auto head = read_regular_host_file(p, 4);
    if (!head) return false;
    return (head->size() == 4 && head->compare(0, 4, "\x7f" "ELF") == 0) ||
           (head->size() >= 2 && (*head)[0] == '#' && (*head)[1] == '!');
}

// An existing regular file that holds a PEM private key ("-----BEGIN ... PRIVATE KEY-----")
// in its first kKeyScanMax bytes.
bool holds_private_key(const stdfs::path& p, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return false;
    const KeepLastError keep;
    auto text = read_regular_host_file(p, kKeyScanMax);
    if (!text) return false;
    const std::string begin = "-----BEGIN ", tail = "PRIVATE KEY-----";
    for (std::size_t at = text->find(begin); at != std::string::npos; at = text->find(begin, at + 1)) {
        const std::size_t end = text->find("-----", at + begin.size());
        if (end == std::string::npos) break;
        const std::size_t label_end = end + 5;
        if (label_end >= tail.size() && text->compare(label_end - tail.size(), tail.size(), tail) == 0 &&
            text->find('\n', at) >= label_end)
            return true;
    }
    return false;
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

// What a file is protected as: by its name below the suite folder (in_suite), and wherever
// it lies by the list of installed programs and by what an existing file is.
Refusal protected_file(const stdfs::path& p, bool in_suite) {
    if (in_suite) {
        if (is_program_name(p)) return Refusal::suite_program;
        if (is_certificate_name(p)) return Refusal::suite_certificate;
    }
    if (is_installed_program(p)) return Refusal::suite_program;
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Refusal::none;
    if (is_program_name(p) || is_runnable_file(p, st)) return Refusal::suite_program;
    if (is_certificate_name(p) || holds_private_key(p, st)) return Refusal::suite_certificate;
    return Refusal::none;
}

// Whether the folder tree at phys holds a protected file, as the refusal: a program when it
// holds one, else a certificate (links are not followed, as the tree delete does not follow
// them either).
Refusal tree_protection(const stdfs::path& phys, bool in_suite) {
    Refusal found = Refusal::none;
    std::error_code ec;
    stdfs::recursive_directory_iterator it(
        phys, stdfs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ec2;
        if (it->is_symlink(ec2) || !it->is_regular_file(ec2)) continue;
        const Refusal r = protected_file(it->path(), in_suite);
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
    auto below_suite = [&suites](const stdfs::path& n) {
        for (const auto& s : suites)
            if (strictly_under(n, s)) return true;
        return false;
    };
    for (const auto& n : names) {
        if (Refusal r = protected_file(n, below_suite(n)); r != Refusal::none) return r;
        for (const auto& s : suites)
            if (strictly_under(n, s) && n.parent_path() == s && is_settings_name(n)) return Refusal::suite_settings;
    }
    if (is_dir)
        if (Refusal r = tree_protection(names[1], below_suite(names[1])); r != Refusal::none) return r;
    return Refusal::none;
}

bool is_key_store(std::string_view win_path) {
    auto host = plat::path::to_host(win_path);
    if (!host) return false;
    std::vector<stdfs::path> names{host->lexically_normal()};
    if (auto phys = plat::path::physical(*host)) names.push_back(phys->lexically_normal());
    for (const auto& n : names)
        if (is_key_store_name(n)) return true;
    struct stat st;
    return ::stat(host->c_str(), &st) == 0 && holds_private_key(*host, st);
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
