// The deletion rule for paths that a host or a settings file names: what may be deleted or
// replaced, and the deletes that keep to it.
#include "plat/base/fs/fs.h"
#include "plat/base/fs/fs_detail.h"

#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <optional>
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

// Whether a file of that status and those first bytes can be run: a regular file with
// execute permission that starts as an ELF file or a script ("#!").
bool is_runnable(const struct stat& st, std::string_view head) {
    return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
           (head.substr(0, 4) == std::string_view("\x7f" "ELF", 4) || head.substr(0, 2) == "#!");
}

// An existing regular file that can be run (is_runnable). Read without blocking (a FIFO is
// never opened).
bool is_runnable_file(const stdfs::path& p, const struct stat& st) {
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return false;
    const KeepLastError keep;
    auto head = read_regular_host_file(p, 4);
    return head && is_runnable(st, *head);
}

// Whether bytes hold a PEM private key ("-----BEGIN ... PRIVATE KEY-----", encrypted or not).
bool has_pem_private_key(std::string_view text) {
    const std::string_view begin = "-----BEGIN ", tail = "PRIVATE KEY-----";
    for (std::size_t at = text.find(begin); at != std::string_view::npos; at = text.find(begin, at + 1)) {
        const std::size_t end = text.find("-----", at + begin.size());
        if (end == std::string_view::npos) break;
        const std::size_t label_end = end + 5;
        if (label_end >= tail.size() && text.compare(label_end - tail.size(), tail.size(), tail) == 0 &&
            text.find('\n', at) >= label_end)
            return true;
    }
    return false;
}

// One DER length at `at` (short, long of up to four bytes, or BER's indefinite form);
// false when the bytes hold none.
bool skip_der_length(std::string_view b, std::size_t& at) {
    if (at >= b.size()) return false;
    const auto first = static_cast<unsigned char>(b[at++]);
    if (first < 0x80) return true;
    const std::size_t n = first & 0x7F;
    if (n > 4 || at + n > b.size()) return false;
    at += n;  // indefinite (n 0) or the length's bytes
    return true;
}

// Whether bytes begin as a PKCS#12 store: PFX ::= SEQUENCE { version INTEGER 3, authSafe
// ContentInfo ::= SEQUENCE { contentType pkcs7-data or pkcs7-signedData, ... }, ... }, the
// form every PKCS#12 reader takes (binary; a name's ending says nothing).
bool is_pkcs12(std::string_view b) {
    std::size_t at = 0;
    if (b.empty() || static_cast<unsigned char>(b[at++]) != 0x30 || !skip_der_length(b, at)) return false;
    if (b.substr(at, 3) != std::string_view("\x02\x01\x03", 3)) return false;
    at += 3;
    if (at >= b.size() || static_cast<unsigned char>(b[at++]) != 0x30 || !skip_der_length(b, at)) return false;
    static constexpr char kPkcs7[] = "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07";
    const std::string_view oid(kPkcs7, sizeof kPkcs7 - 1);
    if (b.substr(at, oid.size()) != oid || at + oid.size() >= b.size()) return false;
    const auto kind = static_cast<unsigned char>(b[at + oid.size()]);
    return kind == 0x01 || kind == 0x02;
}

// A key store by what it holds: a PKCS#12 store, or a PEM private key in the first
// kKeyScanMax bytes.
bool is_key_material(std::string_view head) { return is_pkcs12(head) || has_pem_private_key(head); }

// The first max bytes of an open file, read without moving its offset.
std::string head_of(int fd, std::size_t max) {
    std::string out(max, '\0');
    std::size_t got = 0;
    while (got < max) {
        const ssize_t n = ::pread(fd, out.data() + got, max - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

// An existing regular file that holds a key (is_key_material).
bool holds_private_key(const stdfs::path& p, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return false;
    const KeepLastError keep;
    auto text = read_regular_host_file(p, kKeyScanMax);
    return text && is_key_material(*text);
}

// ---- identities of the protected files ----------------------------------------------
// A file is the one it is, whatever name reaches it: a hard link or a link to a protected
// file is that file. Taken afresh at every judgement (files are laid and replaced meanwhile).

struct Identity {
    dev_t dev;
    ino_t ino;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(const stdfs::path& p) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}

// The suite's certificate folders: the stores of the signing components (the national-tax
// library's C:\qel\ulex\bin\cert, the local-tax program's C:\qel\ulex\bin\ltax2\bin\cert).
std::vector<stdfs::path> certificate_folders() {
    std::vector<stdfs::path> out;
    for (const char* rel : {"\\ulex\\bin\\cert", "\\ulex\\bin\\ltax2\\bin\\cert"})
        if (auto host = plat::path::to_host(plat::path::suite_folder() + rel)) out.push_back(*host);
    return out;
}

// The most entries a certificate folder's walk looks at (a store holds a handful).
constexpr int kCertificateWalkMax = 4096;

// The files below the certificate folders (links followed to what they name); with
// keys_only, only those that are certificates or keys by name or content (other files
// there, old print data say, are no certificate to keep from a clean-up).
std::vector<Identity> certificate_files(bool keys_only = false) {
    std::vector<Identity> out;
    int seen = 0;
    for (const auto& folder : certificate_folders()) {
        std::error_code ec;
        stdfs::recursive_directory_iterator it(folder, stdfs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != stdfs::recursive_directory_iterator() && ++seen <= kCertificateWalkMax; it.increment(ec)) {
            struct stat st;
            if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (keys_only && !is_certificate_name(it->path()) && !holds_private_key(it->path(), st)) continue;
            out.push_back({st.st_dev, st.st_ino});
        }
    }
    return out;
}

// What existing files are protected as by their identity: the installed programs, the
// settings files, programs and certificates of the suite folder itself, and the files of the
// certificate folders. Gathered on first use, once per judgement.
class ProtectedFiles {
public:
    Refusal of(const Identity& id) {
        if (!loaded_) load();
        for (const auto& [file, why] : files_)
            if (file == id) return why;
        return Refusal::none;
    }

private:
    void add(const std::optional<Identity>& id, Refusal why) {
        if (id) files_.emplace_back(*id, why);
    }
    void load() {
        loaded_ = true;
        for (const auto& win : plat::process::installed_programs())
            if (auto file = plat::process::program_file(win)) add(identity_of(*file), Refusal::suite_program);
        for (const auto& c : certificate_files(true)) add(c, Refusal::suite_certificate);
        const auto suite = plat::path::to_host(plat::path::suite_folder());
        if (!suite) return;
        std::error_code ec;
        for (stdfs::directory_iterator it(*suite, ec), end; !ec && it != end; it.increment(ec)) {
            const stdfs::path& e = it->path();
            if (is_program_name(e)) add(identity_of(e), Refusal::suite_program);
            else if (is_certificate_name(e)) add(identity_of(e), Refusal::suite_certificate);
            else if (is_settings_name(e)) add(identity_of(e), Refusal::suite_settings);
        }
    }
    bool loaded_ = false;
    std::vector<std::pair<Identity, Refusal>> files_;
};

// Whether the host path, its links resolved, is a certificate folder or lies in one (each
// folder on its way compared by identity).
bool in_certificate_folder_host(const stdfs::path& host) {
    std::vector<Identity> folders;
    for (const auto& f : certificate_folders())
        if (auto id = identity_of(f)) folders.push_back(*id);
    if (folders.empty()) return false;
    const auto phys = plat::path::physical(host);
    if (!phys) return true;  // a loop: nothing is read by it anyway
    const stdfs::path root = plat::path::drives_root();
    for (stdfs::path p = phys->lexically_normal(); p.has_relative_path(); p = p.parent_path()) {
        if (p.filename().empty()) continue;
        if (auto id = identity_of(p); id && std::find(folders.begin(), folders.end(), *id) != folders.end()) return true;
        if (p == root) break;
    }
    return false;
}

// Whether p lies strictly below folder (rel not empty).
bool strictly_under(const stdfs::path& p, const stdfs::path& folder) {
    stdfs::path rel;
    return plat::path::lexically_under(p, folder, &rel) && !rel.empty() && rel != ".";
}

// What a file is protected as: by its name below the suite folder (in_suite), and wherever
// it lies by the list of installed programs and by what an existing file is.
Refusal protected_file(const stdfs::path& p, bool in_suite, ProtectedFiles& files) {
    if (in_suite) {
        if (is_program_name(p)) return Refusal::suite_program;
        if (is_certificate_name(p)) return Refusal::suite_certificate;
    }
    if (is_installed_program(p)) return Refusal::suite_program;
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Refusal::none;
    if (is_program_name(p) || is_runnable_file(p, st)) return Refusal::suite_program;
    if (is_certificate_name(p) || holds_private_key(p, st)) return Refusal::suite_certificate;
    return files.of({st.st_dev, st.st_ino});
}

// Whether the folder tree at phys holds a protected file, as the refusal: a program when it
// holds one, else a certificate (links are not followed, as the tree delete does not follow
// them either).
Refusal tree_protection(const stdfs::path& phys, bool in_suite, ProtectedFiles& files) {
    Refusal found = Refusal::none;
    std::error_code ec;
    stdfs::recursive_directory_iterator it(
        phys, stdfs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ec2;
        if (it->is_symlink(ec2) || !it->is_regular_file(ec2)) continue;
        const Refusal r = protected_file(it->path(), in_suite, files);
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
    ProtectedFiles files;
    for (const auto& n : names) {
        if (Refusal r = protected_file(n, below_suite(n), files); r != Refusal::none) return r;
        for (const auto& s : suites)
            if (strictly_under(n, s) && n.parent_path() == s && is_settings_name(n)) return Refusal::suite_settings;
    }
    if (is_dir)
        if (Refusal r = tree_protection(names[1], below_suite(names[1]), files); r != Refusal::none) return r;
    return Refusal::none;
}

bool is_key_store_place(std::string_view win_path) {
    auto host = plat::path::to_host(win_path);
    if (!host) return false;
    std::vector<stdfs::path> names{host->lexically_normal()};
    if (auto phys = plat::path::physical(*host)) names.push_back(phys->lexically_normal());
    for (const auto& n : names)
        if (is_key_store_name(n)) return true;
    return in_certificate_folder_host(*host);
}

bool is_key_store_file(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return true;  // nothing known of it: not handed out
    if (!S_ISREG(st.st_mode)) return false;
    const Identity id{st.st_dev, st.st_ino};
    for (const auto& c : certificate_files())
        if (c == id) return true;
    return is_key_material(head_of(fd, kKeyScanMax));
}

bool is_key_store(std::string_view win_path) {
    if (is_key_store_place(win_path)) return true;
    const KeepLastError keep;
    const int fd = open_named(win_path, O_RDONLY);
    if (fd < 0) return false;
    const bool key = is_key_store_file(fd);
    ::close(fd);
    return key;
}

Refusal file_refusal(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return Refusal::outside_tree;  // nothing known of it
    if (!S_ISREG(st.st_mode)) return Refusal::none;
    const std::string head = head_of(fd, kKeyScanMax);
    if (is_runnable(st, head)) return Refusal::suite_program;
    if (is_key_material(head)) return Refusal::suite_certificate;
    ProtectedFiles files;
    return files.of({st.st_dev, st.st_ino});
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
