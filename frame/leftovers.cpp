// Held temporary files, the removal of leftovers at start and the end by a signal.
#include "frame/leftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>

#include "frame/children.h"
#include "frame/framelog.h"
#include "frame/kvt.h"
#include "frame/link.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"

namespace kvt {

namespace stdfs = std::filesystem;

namespace {

// The descriptors that hold this process's files and folders, by host path.
std::map<std::string, int>& held() {
    static std::map<std::string, int> table;
    return table;
}

void keep(const stdfs::path& host, int fd) {
    auto [it, added] = held().emplace(host.string(), fd);
    if (!added) {
        ::close(it->second);
        it->second = fd;
    }
}

void let_go(std::string_view win_path) {
    auto host = plat::path::to_host(win_path);
    if (!host) return;
    auto it = held().find(host->string());
    if (it == held().end()) return;
    ::close(it->second);
    held().erase(it);
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// kvtXXXX.TMP / kv2XXXX.TMP as GetTempFileName names them: the prefix, 1 to 4 hex digits.
bool frame_temp_name(const std::string& name) {
    if (name.size() < 8 || name.size() > 11) return false;
    std::string u;
    for (char c : name) u += upper(c);
    if (u.compare(0, 3, "KVT") != 0 && u.compare(0, 3, "KV2") != 0) return false;
    if (u.compare(u.size() - 4, 4, ".TMP") != 0) return false;
    for (size_t i = 3; i + 4 < u.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(u[i]))) return false;
    return true;
}

// sl2XXXXXX as mkdtemp names the relay's report folder.
bool report_folder_name(const std::string& name) {
    if (name.size() != 9 || name.compare(0, 3, "sl2") != 0) return false;
    for (size_t i = 3; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

stdfs::path runtime_folder(const stdfs::path& given) {
    return given.empty() ? plat::win::runtime_dir() : given;
}

constexpr const char* kNotePrefix = "kvtput.";

// The put file a note names (nullopt when the note cannot be read or names no put file).
std::optional<stdfs::path> noted_file(int fd) {
    char buf[4096];
    ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
    stdfs::path p(std::string(buf, static_cast<size_t>(n)));
    if (!p.is_absolute() || !frame_temp_name(p.filename().string())) return std::nullopt;
    return p;
}

}  // namespace

std::string make_held_temp_file(std::string_view folder, std::string_view prefix) {
    int fd = -1;
    std::optional<std::string> win = plat::fs::temp_file_name(folder, prefix, 0, &fd);
    if (!win) return {};
    auto host = plat::path::to_host(*win);
    if (!host) {
        ::close(fd);
        return {};
    }
    keep(*host, fd);
    return *win;
}

void remove_held_file(std::string_view win_path) {
    if (win_path.empty()) return;
    plat::fs::delete_file(win_path);
    let_go(win_path);
}

bool hold_folder(std::string_view win_path) {
    auto host = plat::path::to_host(win_path);
    if (!host) return false;
    int fd = plat::fs::hold_folder(*host);
    if (fd < 0) return false;
    keep(*host, fd);
    return true;
}

void let_go_folder(std::string_view win_path) { let_go(win_path); }

PutNote note_put_file(const stdfs::path& temp) {
    PutNote note;
    static unsigned counter = 0;
    const stdfs::path dir = runtime_folder({});
    for (int attempt = 0; attempt < 100 && note.fd < 0; ++attempt) {
        stdfs::path p = dir / (std::string(kNotePrefix) + std::to_string(::getpid()) + "." + std::to_string(++counter));
        // Held from its making on: another frame's start removes the notes no frame holds.
        int fd = plat::fs::create_held_host(p);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return note;
        }
        const std::string text = temp.string();
        if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
            ::unlink(p.c_str());
            ::close(fd);
            return note;
        }
        note.fd = fd;
        note.path = p;
    }
    return note;
}

void forget_put_file(PutNote& note) {
    if (note.fd < 0) return;
    ::unlink(note.path.c_str());
    ::close(note.fd);
    note = PutNote{};
}

int remove_frame_leftovers(std::string_view temp_folder, const stdfs::path& runtime) {
    int removed = 0;
    std::error_code ec;
    if (auto tmp = plat::path::to_host(temp_folder)) {
        for (auto it = stdfs::directory_iterator(*tmp, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code ec2;
            if (it->is_symlink(ec2)) continue;
            const bool ours = it->is_directory(ec2) ? report_folder_name(name) : frame_temp_name(name);
            if (ours && plat::fs::remove_unheld_file(it->path())) ++removed;
        }
    }
    const stdfs::path dir = runtime_folder(runtime);
    for (auto it = stdfs::directory_iterator(dir, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kNotePrefix, 0) != 0) continue;
        int fd = plat::fs::open_named_host(it->path(), O_RDONLY | O_NOFOLLOW);
        if (fd < 0) continue;
        struct stat st;
        // A note its frame still holds belongs to a running put.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (auto file = noted_file(fd); file && plat::fs::remove_unheld_file(*file)) ++removed;
            ::unlink(it->path().c_str());
        }
        ::close(fd);
    }
    return removed;
}

void on_end_signal(Kvt& k, int sig) {
    if (k.opt.exited) return;
    frame_log(k, "netdown.txt", "ended by signal " + std::to_string(sig));
    // As the close, without asking: the child windows first, then the link, then the window
    // (its WM_DESTROY runs frame_exit: temporary files, relay folder, the loop's end).
    for (const CoproEntry& e : k.kids.copro)
        if (e.st != CO_ST_FREE) delwin(k, e.win_no, 0);
    clear_child_table(k);
    OnCut(k);
    if (k.opt.hwnd) plat::win::destroy_window(k.opt.hwnd);
    frame_exit(k);
}

}  // namespace kvt
