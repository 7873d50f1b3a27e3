#include "plat/base/path/path.h"
#include "plat/base/path/place.h"

#include "plat/base/error/error.h"
#include "plat/base/text/names.h"
#include "plat/base/text/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;

namespace plat::path {

namespace {

bool is_sep_byte(char c) { return c == '\\' || c == '/'; }

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Length of the character starting at s[i] (the text module's walking rule: a lead byte
// followed by a possible trail byte makes one double-byte character).
std::size_t char_len(std::string_view s, std::size_t i) {
    std::size_t n = text::char_length_at(s, i);
    return n == 0 ? 1 : n;
}

// Splits a Shift-JIS text at its separators; empty pieces are dropped.
std::vector<std::string> split_components(std::string_view s) {
    std::vector<std::string> out;
    std::string cur;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = char_len(s, i);
        if (n == 1 && is_sep_byte(s[i])) {
            if (!cur.empty()) out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur.append(s.substr(i, n));
        }
        i += n;
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

}  // namespace

bool valid_name(std::string_view name) {
    bool ascii = true;
    for (std::size_t i = 0; i < name.size();) {
        std::size_t n = char_len(name, i);
        if (n == 1) {
            unsigned char c = static_cast<unsigned char>(name[i]);
            if (c < 0x20 || std::strchr("<>:\"|?*", c)) return false;
            if (c >= 0x80) ascii = false;
        } else {
            ascii = false;
        }
        i += n;
    }
    // A name that is no exact CP932 text would map onto the file of another name.
    return ascii || text::cp932_to_utf8_exact(name).has_value();
}

uint32_t refusal_error(std::string_view win_path) {
    const Parsed p = parse(win_path);
    if (p.kind != Kind::unc)
        for (const auto& c : p.components)
            if (!valid_name(c)) return plat::error::ERROR_INVALID_NAME;
    // A file's name with a separator after it.
    if (p.trailing_separator)
        if (auto file = to_host(without_trailing_separators(win_path)))
            if (struct stat st {}; ::stat(file->c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                return plat::error::ERROR_INVALID_NAME;
    return plat::error::ERROR_PATH_NOT_FOUND;
}

namespace {

// Windows drops trailing dots and spaces of a name.
std::string strip_trailing(std::string_view name) {
    std::size_t end = name.size();
    // Only single-byte dots and spaces count; a trail byte 0x20/0x2E cannot occur (trail
    // bytes are >= 0x40), so stripping from the end is safe.
    while (end > 0 && (name[end - 1] == '.' || name[end - 1] == ' ')) --end;
    return std::string(name.substr(0, end));
}

// Folds one character (1 or 2 bytes) to its upper-case form, appended to out.
void fold_char(std::string_view s, std::size_t i, std::size_t n, std::string& out) {
    if (n == 1) {
        out.push_back(upper(s[i]));
        return;
    }
    unsigned char a = static_cast<unsigned char>(s[i]);
    unsigned char b = static_cast<unsigned char>(s[i + 1]);
    // The characters of CP932 that NTFS's case table folds (its other letters have no
    // case): ａ-ｚ, α-ω, а-я with ё, ⅰ-ⅹ (U+2170-2179, whose code is FA 40-49; Ⅰ-Ⅹ is
    // 87 54-5D, the duplicates EE EF-F8 and FA 4A-53 being no valid name).
    if (a == 0xFA && b >= 0x40 && b <= 0x49) {
        a = 0x87;
        b = static_cast<unsigned char>(b + 0x14);
    } else if (a == 0x82 && b >= 0x81 && b <= 0x9A) b = static_cast<unsigned char>(b - 0x21);  // ａ-ｚ
    else if (a == 0x83 && b >= 0xBF && b <= 0xD6) b = static_cast<unsigned char>(b - 0x20);  // α-ω
    else if (a == 0x84 && b >= 0x70 && b <= 0x91 && b != 0x7F)  // а-я
        b = static_cast<unsigned char>(0x40 + (b <= 0x7E ? b - 0x70 : b - 0x71));
    out.push_back(static_cast<char>(a));
    out.push_back(static_cast<char>(b));
}

std::string fold(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = char_len(s, i);
        fold_char(s, i, n, out);
        i += n;
    }
    return out;
}

bool all_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Whether the code page maps every ASCII byte but NUL to itself both ways; then an ASCII
// name is the same text in CP932 and UTF-8 and needs no conversion. Checked once.
bool ascii_same_both_ways() {
    static const bool same = [] {
        for (int c = 1; c < 0x80; ++c) {
            const std::string one(1, static_cast<char>(c));
            if (text::cp932_to_utf8(one) != one || text::utf8_to_cp932(one) != one) return false;
        }
        return true;
    }();
    return same;
}

// Whether the ASCII name `n` folds to `key` (a folded name): ASCII bytes are single
// characters, so folding is upper-casing byte by byte.
bool ascii_folds_to(std::string_view n, std::string_view key) {
    if (n.size() != key.size()) return false;
    for (std::size_t i = 0; i < n.size(); ++i)
        if (upper(n[i]) != key[i]) return false;
    return true;
}

}  // namespace

bool lexically_under(const fs::path& p, const fs::path& root, fs::path* rel_out) {
    auto pi = p.begin();
    for (auto ri = root.begin(); ri != root.end(); ++ri) {
        if (ri->empty()) continue;  // trailing separator of the root
        if (pi == p.end() || *pi != *ri) return false;
        ++pi;
    }
    fs::path rel;
    for (; pi != p.end(); ++pi)
        if (!pi->empty() && *pi != ".") rel /= *pi;
    if (rel_out) *rel_out = rel;
    return true;
}

namespace {

// Pushes the components of a host path text onto `todo`, the first one last.
void push_reversed(std::vector<std::string>& todo, std::string_view q) {
    std::size_t end = q.size();
    while (end > 0) {
        const std::size_t slash = q.rfind('/', end - 1);
        const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
        if (end > start) todo.emplace_back(q.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        end = slash;
    }
}

// The link-resolving walk of physical(): `todo` holds the components still to walk, the
// next one last; `cur` is the physical path walked so far ("/" at the start) and `links`
// the links followed so far. The walk works on one string and reads links into a buffer on
// the stack: it runs for every path a program resolves, so it makes as few heap blocks as
// it can. False on a link loop or a link that cannot be read.
bool walk_physical(std::string& cur, std::vector<std::string>& todo, int& links) {
    while (!todo.empty()) {
        std::string c = std::move(todo.back());
        todo.pop_back();
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            const std::size_t slash = cur.rfind('/');
            cur.resize(slash == 0 ? 1 : slash);
            continue;
        }
        const std::size_t keep = cur.size();
        if (keep > 1) cur += '/';
        cur += c;
        struct stat st;
        if (::lstat(cur.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            if (++links > 40) return false;
            char target[PATH_MAX];
            const ssize_t len = ::readlink(cur.c_str(), target, sizeof target);
            if (len < 0) return false;
            cur.resize(keep);
            if (len > 0 && target[0] == '/') cur = '/';
            push_reversed(todo, std::string_view(target, static_cast<std::size_t>(len)));
        }
    }
    return true;
}

// Whether the physical path `real` lies in a drive folder of the physical root `root`
// (both as physical() gives them: absolute, without empty, "." or ".." components): its
// first component below the root is one upper-case letter.
bool in_drive_folder(std::string_view real, std::string_view root) {
    std::string_view rel;
    if (root == "/") {
        rel = real.substr(1);
    } else {
        if (real.size() <= root.size() + 1 || real.compare(0, root.size(), root) != 0 ||
            real[root.size()] != '/')
            return false;
        rel = real.substr(root.size() + 1);
    }
    const std::size_t slash = rel.find('/');
    const std::string_view first = rel.substr(0, slash);
    return first.size() == 1 && first[0] >= 'A' && first[0] <= 'Z';
}

// The drive tree's root as host path text, as drives_root() gives it. A plain absolute
// value (no empty, "." or ".." component) is taken as it is, without its trailing
// separator; anything else goes through drives_root().
std::string root_text();

// Whether the absolute host path text `host` (below the root text `root`) lies, with its
// links resolved, in a drive folder: the root is walked once and the walk goes on below
// it, which gives the same physical paths as resolving both on their own.
bool confined_below(const std::string& root, std::string_view host) {
    if (root.empty() || root[0] != '/') return confined(fs::path(host));
    std::vector<std::string> todo;
    push_reversed(todo, root);
    std::string cur = "/";
    int links = 0;
    if (!walk_physical(cur, todo, links)) return false;
    const std::string physical_root = cur;
    push_reversed(todo, host.substr(root.size()));
    if (!walk_physical(cur, todo, links)) return false;
    return in_drive_folder(cur, physical_root);
}

}  // namespace

std::optional<fs::path> physical(const fs::path& p) {
    std::vector<std::string> todo;
    const fs::path abs = p.is_absolute() ? p : fs::absolute(p);
    push_reversed(todo, abs.native());
    std::string cur = "/";
    int links = 0;
    if (!walk_physical(cur, todo, links)) return std::nullopt;
    return fs::path(std::move(cur));
}

bool confined(const fs::path& host) {
    auto root = physical(fs::path(root_text()));
    auto real = physical(host);
    if (!root || !real) return false;
    return in_drive_folder(real->native(), root->native());
}

namespace {

// dir/name, as host path text (one separator between them).
std::string join_host(const std::string& dir, std::string_view name) {
    std::string out;
    out.reserve(dir.size() + 1 + name.size());
    out = dir;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

// Calls visit(name, d_type) for every entry of the folder dir but "." and ".."; false
// when the folder cannot be read. The folder is read into a buffer on the stack: a
// directory stream would take a 32 KB buffer from the heap for every folder read.
template <class Visit>
bool each_entry(const std::string& dir, Visit&& visit) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    alignas(dirent64) char buf[8192];
    ssize_t got;
    while ((got = ::getdents64(fd, buf, sizeof buf)) > 0) {
        for (ssize_t off = 0; off < got;) {
            const auto* e = reinterpret_cast<const dirent64*>(buf + off);
            off += e->d_reclen;
            std::string_view n = e->d_name;
            if (n == "." || n == "..") continue;
            visit(n, e->d_type);
        }
    }
    ::close(fd);
    return true;
}

// A folder entry as found: its host name and its folder entry's type.
struct Entry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

// Among several entries that match one Windows name, the smallest host name (bytes) is
// taken, so the choice never depends on directory order.
void keep_smallest(std::optional<Entry>& best, std::string_view n, unsigned char type) {
    if (!best || n < best->name) best = Entry{std::string(n), type};
}

// The listings of the folders looked in while a FolderIndexScope is open on this thread:
// each folder is read once, into a table from the folded Windows name to its entry, so a
// batch of lookups of names that do not exist as written (the files a run is about to
// write, thousands in one folder) costs one reading of the folder, not one per name. The
// listing is the folder as it was when first looked in, which is what a batch of checks
// made at one moment needs.
class FolderIndexes {
public:
    // The entry of dir whose Windows name folds to key; nullopt when none (or the folder
    // cannot be read).
    const Entry* find(const std::string& dir, const std::string& key) {
        auto it = folders_.find(dir);
        if (it == folders_.end()) it = folders_.emplace(dir, read(dir)).first;
        if (!it->second) return nullptr;
        auto e = it->second->find(key);
        return e == it->second->end() ? nullptr : &*e->second;
    }

private:
    // Folded Windows name -> the entry taken for it (always set once listed).
    using Listing = std::unordered_map<std::string, std::optional<Entry>>;
    static std::optional<Listing> read(const std::string& dir) {
        const bool ascii_direct = ascii_same_both_ways();
        Listing out;
        const bool ok = each_entry(dir, [&](std::string_view n, unsigned char type) {
            if (ascii_direct && all_ascii(n)) {
                keep_smallest(out[fold(n)], n, type);
            } else if (auto cp = text::utf8_to_cp932_exact(n)) {
                keep_smallest(out[fold(*cp)], n, type);
            }
            // (A host name that is no exact CP932 text is never taken for a Windows name.)
        });
        if (!ok) return std::nullopt;
        return out;
    }
    std::unordered_map<std::string, std::optional<Listing>> folders_;
};

thread_local FolderIndexes* t_folder_indexes = nullptr;

// Opens the listings above for this thread while it lives (an outer scope's stay in use).
class FolderIndexScope {
public:
    FolderIndexScope() {
        if (!t_folder_indexes) t_folder_indexes = owned_ = &indexes_;
    }
    ~FolderIndexScope() {
        if (owned_) t_folder_indexes = nullptr;
    }
    FolderIndexScope(const FolderIndexScope&) = delete;
    FolderIndexScope& operator=(const FolderIndexScope&) = delete;

private:
    FolderIndexes indexes_;
    FolderIndexes* owned_ = nullptr;
};

}  // namespace

struct FolderListings::Held {
    FolderIndexScope scope;
};

FolderListings::FolderListings() : held_(std::make_unique<Held>()) {}
FolderListings::~FolderListings() = default;

namespace {

// The existing entry of dir that matches a Windows name (CP932) ignoring case. An exact
// match wins; among several others, the smallest host name (bytes) is taken. *maybe_link
// is set when the entry found may be a symbolic link (its lstat says so, or its folder
// entry does or does not say).
std::optional<std::string> find_entry(const std::string& dir, std::string_view win_name,
                                      const std::string& host_name, bool* maybe_link) {
    struct stat st;
    if (::lstat(join_host(dir, host_name).c_str(), &st) == 0) {
        *maybe_link = S_ISLNK(st.st_mode);
        return host_name;
    }
    const std::string key = fold(win_name);
    std::optional<Entry> best;
    if (t_folder_indexes) {
        if (const Entry* e = t_folder_indexes->find(dir, key)) best = *e;
    } else {
        const bool ascii_direct = ascii_same_both_ways();
        each_entry(dir, [&](std::string_view n, unsigned char type) {
            // Most names are ASCII: those compare without a conversion.
            if (ascii_direct && all_ascii(n)) {
                if (!ascii_folds_to(n, key)) return;
            } else if (auto cp = text::utf8_to_cp932_exact(n); !cp || fold(*cp) != key) {
                // A host name that is no exact CP932 text is never taken for a Windows name.
                return;
            }
            keep_smallest(best, n, type);
        });
    }
    if (!best) return std::nullopt;
    *maybe_link = best->type == DT_LNK || best->type == DT_UNKNOWN;
    return std::move(best->name);
}

struct Location {
    char drive = 'C';
    std::vector<std::string> components;  // CP932
    bool folder_only = false;  // written with a trailing separator: it names a folder
};

Location current_location() {
    Location loc;
    Parsed p = parse(current_directory());
    if (p.kind == Kind::drive_absolute) {
        loc.drive = p.drive;
        loc.components = std::move(p.components);
    }
    return loc;
}

// Resolves a Windows path to drive + normalised components (CP932); nullopt when refused.
std::optional<Location> resolve(std::string_view win_path) {
    if (win_path.empty()) return std::nullopt;
    if (win_path.find('\0') != std::string_view::npos) return std::nullopt;
    Parsed p = parse(win_path);
    if (p.kind == Kind::unc) return std::nullopt;
    for (const auto& c : p.components)
        if (!valid_name(c)) return std::nullopt;

    Location out;
    const bool folder_only = p.trailing_separator;
    if (p.kind == Kind::drive_absolute) {
        out.drive = p.drive;
    } else {
        Location cur = current_location();
        if (p.kind == Kind::root_relative) {
            out.drive = cur.drive;
        } else if (p.kind == Kind::relative) {
            out = std::move(cur);
        } else {  // drive-relative: relative to the current folder on the current drive,
                  // to the root on any other (no per-drive folders are kept)
            out.drive = p.drive;
            if (p.drive == cur.drive) out.components = std::move(cur.components);
        }
    }
    for (const auto& c : p.components) {
        if (c == ".") continue;
        if (c == "..") {
            if (!out.components.empty()) out.components.pop_back();
            continue;
        }
        std::string name = strip_trailing(c);
        if (name.empty()) continue;  // "..." or " " name nothing: as "."
        out.components.push_back(std::move(name));
    }
    out.folder_only = folder_only && !out.components.empty();
    return out;
}

fs::path home_folder() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

}  // namespace

// ---- the drive tree ------------------------------------------------------------------

namespace {

// The drive tree's root as set: $QEL_DRIVES, or its place below the home folder.
std::string configured_root() {
    if (const char* v = std::getenv("QEL_DRIVES"); v && *v) return v;
    return (home_folder() / ".local" / "share" / "qel" / "drives").native();
}

std::string root_text() {
    std::string v = configured_root();
    // Plain: absolute, and no component is empty (but a last one: a trailing separator),
    // "." or "..".
    bool plain = !v.empty() && v[0] == '/';
    for (std::size_t start = 1; plain && start < v.size();) {
        std::size_t end = v.find('/', start);
        if (end == std::string::npos) end = v.size();
        const std::string_view c = std::string_view(v).substr(start, end - start);
        if ((c.empty() && end != v.size()) || c == "." || c == "..") plain = false;
        start = end + 1;
    }
    if (!plain) return drives_root().native();
    if (v.size() > 1 && v.back() == '/') v.pop_back();
    return v;
}

}  // namespace

fs::path drives_root() {
    fs::path root = configured_root();
    std::error_code ec;
    if (!root.is_absolute()) root = fs::absolute(root, ec);
    root = root.lexically_normal();
    if (!root.has_filename() && root.has_parent_path() && root != root.root_path())
        root = root.parent_path();
    return root;
}

std::optional<fs::path> drive_folder(char letter) {
    if (!is_letter(letter)) return std::nullopt;
    return drives_root() / std::string(1, upper(letter));
}

std::optional<fs::path> to_host(std::string_view win_path) {
    auto loc = resolve(win_path);
    if (!loc) return std::nullopt;
    if (!is_letter(loc->drive)) return std::nullopt;
    // Built as text and made a path once (a path re-reads its components on every append).
    const std::string root = root_text();
    std::string host = root;
    if (!host.empty() && host.back() != '/') host += '/';
    host += upper(loc->drive);
    // Whether a link may lie below the root on the way: the drive folder and every entry
    // found are looked at without following links (the lookups' own lstat answers for the
    // entries), and only then does the path need the full link walk.
    struct stat st;
    bool maybe_link = ::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    const bool ascii_direct = ascii_same_both_ways();
    bool missing = false;
    for (const auto& c : loc->components) {
        std::string name;
        if (ascii_direct && all_ascii(c)) {
            name = c;
        } else if (auto exact = text::cp932_to_utf8_exact(c)) {
            name = std::move(*exact);
        } else {
            return std::nullopt;  // resolve() let no such name through; never a substitute
        }
        if (name.empty() || name == "." || name == ".." ||
            name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
            return std::nullopt;
        if (!missing) {
            bool link = false;
            if (auto found = find_entry(host, c, name, &link)) {
                name = std::move(*found);
                maybe_link = maybe_link || link;
            } else {
                missing = true;  // nothing below a missing entry exists either
            }
        }
        host = join_host(host, name);
    }
    // Without a link below the root, the path lies in its drive folder wherever the root
    // itself leads, as long as the root resolves (one stat: its own links, loops and
    // permissions). A link below the root, a root that does not resolve, or a text too long
    // to look up as it is take the full walk.
    bool inside;
    if (!maybe_link && !root.empty() && root[0] == '/' && host.size() < PATH_MAX &&
        ::stat(root.c_str(), &st) == 0)
        inside = true;
    else
        inside = confined_below(root, host);
    if (!inside) return std::nullopt;
    if (loc->folder_only) {
        // A path that ends in a separator names a folder only (Windows refuses it for a
        // file with 123). An existing file by that name is refused here; a missing name keeps
        // the separator, so the system makes a folder by it but never opens or makes a file.
        if (::stat(host.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return std::nullopt;
        } else {
            host += '/';
        }
    }
    return fs::path(std::move(host));
}

std::optional<std::string> to_windows(const fs::path& host) {
    std::error_code ec;
    fs::path h = host.is_absolute() ? host : fs::absolute(host, ec);
    h = h.lexically_normal();
    fs::path root = drives_root();
    fs::path rel;
    if (!lexically_under(h, root, &rel)) {
        auto proot = physical(root);
        auto ph = physical(h);
        if (!proot || !ph || !lexically_under(*ph, *proot, &rel)) return std::nullopt;
    }
    auto it = rel.begin();
    if (it == rel.end()) return std::nullopt;
    std::string letter = it->string();
    if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z') return std::nullopt;
    std::string out = letter + ":";
    bool any = false;
    for (++it; it != rel.end(); ++it) {
        if (it->empty()) continue;
        if (*it == "..") return std::nullopt;
        // A host name that is no exact CP932 text has no Windows name: one made with a
        // substitute character would name another file.
        auto name = text::utf8_to_cp932_exact(it->string());
        if (!name) return std::nullopt;
        out += '\\';
        out += *name;
        any = true;
    }
    if (!any) out += '\\';
    return out;
}

std::string current_directory() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec) {
        if (auto w = to_windows(cwd)) return *w;
    }
    return "C:\\";
}

bool set_current_directory(std::string_view win_path) {
    auto host = to_host(win_path);
    if (!host) return false;
    struct stat st;
    if (::stat(host->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return ::chdir(host->c_str()) == 0;
}

char current_drive() { return current_directory()[0]; }

std::string suite_folder() { return "C:\\qel"; }

std::string module_file_name(std::string_view program_name) {
    std::string name(program_name);
    auto sep = last_separator(name);
    if (sep != std::string::npos) name.erase(0, sep + 1);
    std::string low = name;
    for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (low.size() < 4 || low.compare(low.size() - 4, 4, ".exe") != 0) name += ".exe";
    return suite_folder() + "\\" + name;
}

std::string system_directory() { return "C:\\Windows\\System32"; }
std::string windows_directory() { return "C:\\Windows"; }

std::string temp_directory() {
    if (auto c = drive_folder('C')) {
        std::error_code ec;
        fs::create_directories(*c / "temp", ec);
    }
    return "C:\\temp\\";
}

// ---- Windows path text -----------------------------------------------------------------

Parsed parse(std::string_view w) {
    Parsed p;
    if (w.size() >= 2 && is_sep_byte(w[0]) && is_sep_byte(w[1])) {
        p.kind = Kind::unc;
        return p;
    }
    std::string_view rest = w;
    if (w.size() >= 2 && is_letter(w[0]) && w[1] == ':') {
        p.drive = upper(w[0]);
        rest = w.substr(2);
        p.kind = (!rest.empty() && is_sep_byte(rest[0])) ? Kind::drive_absolute
                                                          : Kind::drive_relative;
    } else {
        p.kind = (!w.empty() && is_sep_byte(w[0])) ? Kind::root_relative : Kind::relative;
    }
    p.components = split_components(rest);
    std::size_t last = last_separator(rest);
    p.trailing_separator = !p.components.empty() && last != std::string_view::npos &&
                           last + 1 == rest.size();
    return p;
}

bool is_separator_at(std::string_view s, std::size_t i) {
    if (i >= s.size()) return false;
    std::size_t j = 0;
    while (j < i) j += char_len(s, j);
    return j == i && is_sep_byte(s[i]);
}

std::size_t last_separator(std::string_view s) {
    std::size_t last = std::string_view::npos;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = char_len(s, i);
        if (n == 1 && is_sep_byte(s[i])) last = i;
        i += n;
    }
    return last;
}

std::size_t first_separator(std::string_view s, std::size_t from) {
    for (std::size_t i = from; i < s.size();) {
        std::size_t n = char_len(s, i);
        if (n == 1 && is_sep_byte(s[i])) return i;
        i += n;
    }
    return std::string_view::npos;
}

bool ends_with_separator(std::string_view s) {
    return !s.empty() && last_separator(s) == s.size() - 1;
}

std::string_view without_trailing_separators(std::string_view s) {
    std::size_t keep = 0;  // just past the last character that is no separator
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = char_len(s, i);
        if (n != 1 || !is_sep_byte(s[i])) keep = i + n;
        i += n;
    }
    return s.substr(0, std::min(keep, s.size()));
}

std::string_view last_component(std::string_view s) {
    std::size_t last = last_separator(s);
    return last == std::string_view::npos ? s : s.substr(last + 1);
}

std::string_view before_last_separator(std::string_view s) {
    std::size_t last = last_separator(s);
    return last == std::string_view::npos ? std::string_view() : s.substr(0, last);
}

std::optional<std::string> full_path(std::string_view win_path) {
    auto loc = resolve(win_path);
    if (!loc) return std::nullopt;
    std::string out(1, loc->drive);
    out += ":";
    for (const auto& c : loc->components) out += "\\" + c;
    if (loc->components.empty()) out += "\\";
    else if (parse(win_path).trailing_separator) out += "\\";
    return out;
}

std::string join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty()) return std::string(name);
    std::size_t last = last_separator(out);
    if (last == std::string::npos || last + 1 != out.size()) out += '\\';
    out += name;
    return out;
}

std::string concat(std::string_view head, std::string_view tail) {
    if (ends_with_separator(head) && !tail.empty() && is_sep_byte(tail[0]))
        tail.remove_prefix(1);  // a first byte is never a trail byte
    std::string out(head);
    out += tail;
    return out;
}

SplitPath split_path(std::string_view w) {
    SplitPath sp;
    std::string_view rest = w;
    if (w.size() >= 2 && w[1] == ':') {
        sp.drive = std::string(w.substr(0, 2));
        rest = w.substr(2);
    }
    std::size_t last = last_separator(rest);
    std::string_view file = rest;
    if (last != std::string_view::npos) {
        sp.dir = std::string(rest.substr(0, last + 1));
        file = rest.substr(last + 1);
    }
    // '.' is never a trail byte, so the last dot is found bytewise. A name of dots only
    // ("." or "..") has no extension.
    std::size_t dot = file.rfind('.');
    bool only_dots = file.find_first_not_of('.') == std::string_view::npos;
    if (dot != std::string_view::npos && !only_dots) {
        sp.name = std::string(file.substr(0, dot));
        sp.ext = std::string(file.substr(dot));
    } else {
        sp.name = std::string(file);
    }
    return sp;
}

std::string make_path(std::string_view drive, std::string_view dir, std::string_view name,
                      std::string_view ext) {
    std::string out;
    if (!drive.empty()) {
        out += drive[0];
        out += ':';
    }
    if (!dir.empty()) {
        out += dir;
        std::size_t last = last_separator(dir);
        if (last == std::string_view::npos || last + 1 != dir.size()) out += '\\';
    }
    out += name;
    if (!ext.empty()) {
        if (ext[0] != '.') out += '.';
        out += ext;
    }
    return out;
}

bool names_equal(std::string_view a, std::string_view b) { return fold(a) == fold(b); }

std::string folded(std::string_view name) { return fold(name); }

bool name_less(std::string_view a, std::string_view b) {
    std::string fa = fold(a), fb = fold(b);
    if (fa != fb) return fa < fb;
    return a < b;
}

std::optional<std::string> file_place(std::string_view win_path) {
    if (win_path.empty()) return std::nullopt;
    auto host = to_host(win_path);
    auto phys = host ? physical(*host) : std::nullopt;
    return phys ? to_windows(*phys) : std::nullopt;
}

bool same_file(std::string_view a, std::string_view b) {
    auto pa = file_place(a), pb = file_place(b);
    return pa && pb && names_equal(*pa, *pb);
}

std::optional<std::size_t> first_clash(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs) {
    // Each path's place is found and folded once; clashes are then found through hashed
    // sets of the folded places (every output counted, every input noted), so a list of n
    // lines costs n places, not n * n comparisons. The places are found with each folder
    // read once (the outputs do not exist yet: each would otherwise read its whole folder
    // for a name in another case).
    FolderListings folders;
    std::vector<std::optional<std::string>> out(outputs.size());
    std::unordered_map<std::string, std::size_t> outputs_named;  // folded place -> outputs naming it
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (auto p = file_place(outputs[i])) {
            out[i] = fold(*p);
            ++outputs_named[*out[i]];
        }
    }
    std::unordered_set<std::string> read;
    for (const auto& i : inputs)
        if (auto p = file_place(i)) read.insert(fold(*p));
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i] && (outputs_named[*out[i]] > 1 || read.count(*out[i]))) return i;
    return std::nullopt;
}

}  // namespace plat::path
