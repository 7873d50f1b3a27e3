// The desktop as this user's processes see it together: the stacking order of their
// top-level windows and the window activated last, kept in one small file of the private
// runtime folder (<runtime>/desktop). Every process updates it when one of its windows is
// created, raised, lowered, activated, deactivated or destroyed; readers skip entries of
// windows that are gone.
//
// The file is text:
//   qel-desktop 1
//   active <top-level handle> <focus handle>
//   z <handle>[+] <handle>[+] ...        (top first; '+' marks a topmost window)
// It is read and rewritten under flock(), so updates of several processes do not mix.
//
// The desktop calls of the layer (top_level_windows, get_window, get_foreground_window,
// get_desktop_focus, find_window) read it, at the end of this file.
#include "plat/win/win_internal.h"
#include "plat/base/fs/fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace plat::win::detail {
namespace {

// More entries than any session has windows: a damaged or hostile file cannot make a
// reader allocate without bound.
constexpr size_t kMaxEntries = 8192;
constexpr size_t kMaxFileBytes = kMaxEntries * 12 + 256;

struct Entry {
    HWND hwnd = 0;
    bool topmost = false;
};

struct Desk {
    HWND active = 0, focus = 0;
    std::vector<Entry> z;
};

bool parse_handle(const std::string& tok, HWND* out) {
    if (tok.empty() || tok.size() > 10) return false;
    for (char c : tok)
        if (c < '0' || c > '9') return false;
    unsigned long v = std::strtoul(tok.c_str(), nullptr, 10);
    if (v == 0 || v > 0x7FFFFFFFul || (v & 0x1FF) == 0) return false;
    *out = static_cast<HWND>(v);
    return true;
}

// A malformed file reads as an empty desktop (and is rewritten by the next update).
Desk parse(const std::string& text) {
    Desk d;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != "qel-desktop 1") return {};
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string tag;
        ls >> tag;
        if (tag == "active") {
            std::string a, f;
            ls >> a >> f;
            HWND ha = 0, hf = 0;
            if (parse_handle(a, &ha)) d.active = ha;
            if (parse_handle(f, &hf)) d.focus = hf;
        } else if (tag == "z") {
            std::string tok;
            while (ls >> tok && d.z.size() < kMaxEntries) {
                Entry e;
                if (!tok.empty() && tok.back() == '+') {
                    e.topmost = true;
                    tok.pop_back();
                }
                if (!parse_handle(tok, &e.hwnd)) continue;
                bool dup = std::any_of(d.z.begin(), d.z.end(), [&](const Entry& x) { return x.hwnd == e.hwnd; });
                if (!dup) d.z.push_back(e);
            }
        }
    }
    return d;
}

std::string format(const Desk& d) {
    std::string s = "qel-desktop 1\nactive " + std::to_string(d.active) + " " + std::to_string(d.focus) + "\nz";
    for (const Entry& e : d.z) {
        s += ' ';
        s += std::to_string(e.hwnd);
        if (e.topmost) s += '+';
    }
    s += '\n';
    return s;
}

// The open, locked state file; -1 without a runtime folder.
class Locked {
public:
    explicit Locked(bool write) {
        std::filesystem::path dir = ipc_dir();
        if (dir.empty()) return;
        fd_ = plat::fs::open_named_host(dir / "desktop", O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
        if (fd_ < 0) return;
        while (::flock(fd_, write ? LOCK_EX : LOCK_SH) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~Locked() {
        if (fd_ >= 0) ::close(fd_);  // also releases the lock
    }
    bool ok() const { return fd_ >= 0; }

    Desk read() const {
        std::string text;
        char buf[8192];
        off_t off = 0;
        for (;;) {
            ssize_t n = ::pread(fd_, buf, sizeof buf, off);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
            off += n;
            if (text.size() > kMaxFileBytes) return {};
        }
        return parse(text);
    }

    void write(const Desk& d) const {
        std::string s = format(d);
        size_t done = 0;
        while (done < s.size()) {
            ssize_t n = ::pwrite(fd_, s.data() + done, s.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
        (void)!::ftruncate(fd_, static_cast<off_t>(s.size()));
    }

private:
    int fd_ = -1;
};

// Drops the entries of windows that are gone.
void prune(Desk& d) {
    std::erase_if(d.z, [](const Entry& e) { return !alive_anywhere(e.hwnd); });
    if (d.active && !alive_anywhere(d.active)) d.active = d.focus = 0;
    if (d.focus && !alive_anywhere(d.focus)) d.focus = 0;
}

template <class F>
void update(F change) {
    Locked f(true);
    if (!f.ok()) return;
    Desk d = f.read();
    prune(d);
    change(d);
    f.write(d);
}

Desk snapshot() {
    Locked f(false);
    if (!f.ok()) return {};
    Desk d = f.read();
    prune(d);
    return d;
}

// Where a window that is not topmost goes when it comes to the top: below the topmost ones.
size_t first_plain(const Desk& d) {
    size_t i = 0;
    while (i < d.z.size() && d.z[i].topmost) ++i;
    return i;
}

}  // namespace

void desk_stack(HWND hwnd, StackWhere where, HWND after) {
    update([&](Desk& d) {
        bool topmost = false;
        auto it = std::find_if(d.z.begin(), d.z.end(), [&](const Entry& e) { return e.hwnd == hwnd; });
        if (it != d.z.end()) {
            topmost = it->topmost;
            d.z.erase(it);
        }
        if (where == kStackRemove) {
            if (d.active == hwnd) d.active = d.focus = 0;
            return;
        }
        if (d.z.size() >= kMaxEntries) return;
        Entry e{hwnd, topmost};
        size_t pos = topmost ? 0 : first_plain(d);
        if (where == kStackBottom) {
            e.topmost = false;  // HWND_BOTTOM also ends topmost, as on Windows
            pos = d.z.size();
        } else if (where == kStackAfter) {
            auto a = std::find_if(d.z.begin(), d.z.end(), [&](const Entry& x) { return x.hwnd == after; });
            if (a != d.z.end()) {
                pos = static_cast<size_t>(a - d.z.begin()) + 1;
                // A plain window cannot go among the topmost ones.
                if (!e.topmost) pos = std::max(pos, first_plain(d));
            }
        }
        d.z.insert(d.z.begin() + static_cast<ptrdiff_t>(std::min(pos, d.z.size())), e);
    });
}

void desk_topmost(HWND hwnd, bool on) {
    update([&](Desk& d) {
        auto it = std::find_if(d.z.begin(), d.z.end(), [&](const Entry& e) { return e.hwnd == hwnd; });
        if (it != d.z.end()) d.z.erase(it);
        if (d.z.size() >= kMaxEntries) return;
        // HWND_TOPMOST and HWND_NOTOPMOST both place the window at the top of its group.
        size_t pos = on ? 0 : first_plain(d);
        d.z.insert(d.z.begin() + static_cast<ptrdiff_t>(pos), Entry{hwnd, on});
    });
}

void desk_active(HWND top, HWND focus) {
    update([&](Desk& d) {
        d.active = top;
        d.focus = focus ? focus : top;
    });
}

void desk_inactive(HWND top) {
    update([&](Desk& d) {
        if (d.active == top) d.active = d.focus = 0;
    });
}

void desk_forget(HWND hwnd) {
    update([&](Desk& d) {
        std::erase_if(d.z, [&](const Entry& e) { return e.hwnd == hwnd; });
        if (d.active == hwnd) d.active = d.focus = 0;
        if (d.focus == hwnd) d.focus = d.active;
    });
}

}  // namespace plat::win::detail

namespace plat::win {

using namespace detail;

// ---- the desktop ------------------------------------------------------------------------------

std::vector<HWND> top_level_windows() {
    std::vector<HWND> v;
    for (const Entry& e : snapshot().z) v.push_back(e.hwnd);
    return v;
}

HWND get_window(HWND hwnd, UINT cmd) {
    std::vector<HWND> v = top_level_windows();
    if (v.empty()) return 0;
    switch (cmd) {
    case GW_HWNDFIRST: return v.front();
    case GW_HWNDLAST: return v.back();
    case GW_HWNDNEXT: case GW_HWNDPREV: {
        auto it = std::find(v.begin(), v.end(), hwnd);
        if (it == v.end()) return 0;
        if (cmd == GW_HWNDNEXT) return it + 1 == v.end() ? 0 : *(it + 1);
        return it == v.begin() ? 0 : *(it - 1);
    }
    default: return 0;
    }
}

HWND get_foreground_window() { return snapshot().active; }
HWND get_desktop_focus() { return snapshot().focus; }

HWND find_window(const char* class_name, const char* title) {
    const std::string want_class = class_name ? lower_ascii(class_name) : std::string();
    for (HWND h : top_level_windows()) {
        std::string cls, text;
        if (auto w = detail::find_window(h)) {
            if (!w->top_level) continue;
            cls = w->class_name;
            text = w->text;
        } else {
            Frame f;
            if (!op(h, wire::kOpDescribe, 0, 0, nullptr, &f) || f.h.a[0] != 1) continue;
            size_t nul = f.payload.find('\0');
            if (nul == std::string::npos) continue;
            cls = f.payload.substr(0, nul);
            text = f.payload.substr(nul + 1);
        }
        if (class_name && lower_ascii(cls) != want_class) continue;
        if (title && text != title) continue;
        return h;
    }
    return 0;
}

}  // namespace plat::win
