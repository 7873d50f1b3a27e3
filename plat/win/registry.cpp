// The registry of this process's windows: one small file per window in the private runtime
// folder (<runtime>/w<hwnd>, see wire::RegRecord) that any process of the user reads to
// answer questions about the window (its text, class, visibility, state, rectangles,
// parent) without asking the owner's loop, so a busy or hung owner stalls nobody. The same
// file's presence tells that the window lives (ipc.cpp).
//
// The owner rewrites a record (a new file renamed over the old) when it differs from the
// last one written. Changes only mark the registry; the records are compared and written
// at the next flush: from the pump, and before any frame goes to another process, so what
// a peer is told about after a request or a message is already in the files.
#include "plat/win/win_internal.h"
#include "plat/base/fs/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat::win::detail {
namespace {

bool g_dirty = false;

std::string record_of(const Window& w) {
    wire::RegRecord r;
    QWidget* q = w.widget.data();
    if (q) {
        if (q->isVisible()) r.flags |= wire::kRegVisible;
        if (q->isEnabled()) r.flags |= wire::kRegEnabled;
        if (q->isWindow() && q->isMinimized()) r.flags |= wire::kRegIconic;
        if (q->isWindow() && q->isMaximized()) r.flags |= wire::kRegZoomed;
        const QRect g = outer_rect(q);
        // In the layer's coordinate space (fit_coord), computed wide: the edges of a
        // rectangle are its corner plus its size.
        r.window[0] = fit_coord(g.left());
        r.window[1] = fit_coord(g.top());
        r.window[2] = fit_coord(static_cast<int64_t>(g.left()) + g.width());
        r.window[3] = fit_coord(static_cast<int64_t>(g.top()) + g.height());
        const QRect c = client_in_widget(w);
        r.client_w = fit_size(c.width());
        r.client_h = fit_size(c.height());
        const QPoint o = q->mapToGlobal(c.topLeft());
        r.client_x = fit_coord(o.x());
        r.client_y = fit_coord(o.y());
    }
    if (w.top_level) r.flags |= wire::kRegTopLevel;
    r.parent = w.parent;
    const std::string_view cls = std::string_view(w.class_name).substr(0, wire::kRegMaxClass);
    const std::string_view text = std::string_view(w.text).substr(0, wire::kRegMaxText);
    r.class_len = static_cast<uint32_t>(cls.size());
    r.text_len = static_cast<uint32_t>(text.size());
    std::string out(sizeof r, '\0');
    std::memcpy(out.data(), &r, sizeof r);
    out += cls;
    out += text;
    return out;
}

bool write_record(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::path tmp = file;
    tmp += ".new";
    int fd = plat::fs::open_named_host(tmp, O_CREAT | O_WRONLY | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done != bytes.size() || ::rename(tmp.c_str(), file.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Writes the record of one window when it changed (or always with force).
bool sync_one(Window& w, bool force) {
    const std::filesystem::path file = ipc_window_file(w.hwnd);
    if (file.empty()) return false;
    std::string bytes = record_of(w);
    if (!force && bytes == w.reg_bytes) return true;
    if (!write_record(file, bytes)) return false;
    w.reg_bytes = std::move(bytes);
    return true;
}

struct Read {
    wire::RegRecord r;
    std::string cls, text;
};

// The record of another process's window; false when it is gone or the file is not a
// well-formed record of this user.
bool read_record(HWND hwnd, Read* out) {
    if (!handle_well_formed(hwnd)) return false;
    const std::filesystem::path file = ipc_window_file(hwnd);
    if (file.empty()) return false;
    int fd = plat::fs::open_named_host(file, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    const size_t max = sizeof(wire::RegRecord) + wire::kRegMaxClass + wire::kRegMaxText;
    std::string bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        st.st_size >= static_cast<off_t>(sizeof(wire::RegRecord)) && st.st_size <= static_cast<off_t>(max)) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        bytes.resize(done);
    }
    ::close(fd);
    if (bytes.size() < sizeof(wire::RegRecord)) return false;
    std::memcpy(&out->r, bytes.data(), sizeof out->r);
    const wire::RegRecord& r = out->r;
    if (r.magic != wire::kRegMagic || r.class_len > wire::kRegMaxClass || r.text_len > wire::kRegMaxText ||
        sizeof r + size_t(r.class_len) + r.text_len != bytes.size())
        return false;
    out->cls.assign(bytes, sizeof r, r.class_len);
    out->text.assign(bytes, sizeof r + r.class_len, r.text_len);
    // A file left behind by an owner that died is not a window.
    return pid_alive(owner_of(hwnd));
}

}  // namespace

void reg_mark() {
    if (g_dirty) return;
    g_dirty = true;
    schedule_pump();
}

void reg_flush() {
    if (!g_dirty) return;
    g_dirty = false;
    for (auto& [h, w] : state().windows)
        if (!w->destroying && !w->reg_bytes.empty()) sync_one(*w, false);
}

bool reg_create(HWND hwnd) {
    auto w = find_window(hwnd);
    return w && sync_one(*w, true);
}

bool reg_answers(uint32_t op) {
    switch (op) {
    case wire::kOpIsWindow: case wire::kOpGetText: case wire::kOpGetRect: case wire::kOpGetClientRect:
    case wire::kOpIsVisible: case wire::kOpGetParent: case wire::kOpIsEnabled: case wire::kOpIsIconic:
    case wire::kOpIsZoomed: case wire::kOpClientOrigin: case wire::kOpDescribe:
        return true;
    default:
        return false;
    }
}

bool reg_answer(const wire::Header& req, Frame* f) {
    if (!reg_answers(req.msg)) return false;
    Read rd;
    if (!read_record(req.hwnd, &rd)) return false;
    const wire::RegRecord& r = rd.r;
    f->h = wire::Header{};
    f->h.type = wire::kReply;
    f->h.hwnd = req.hwnd;
    f->payload.clear();
    LRESULT v = 0;
    switch (req.msg) {
    case wire::kOpIsWindow: v = 1; break;
    case wire::kOpGetText: f->payload = rd.text; v = 1; break;
    case wire::kOpGetRect:
        for (int i = 0; i < 4; ++i) f->h.a[i] = r.window[i];
        v = 1;
        break;
    case wire::kOpGetClientRect:
        f->h.a[2] = r.client_w;
        f->h.a[3] = r.client_h;
        v = 1;
        break;
    case wire::kOpIsVisible: v = (r.flags & wire::kRegVisible) != 0; break;
    case wire::kOpGetParent: v = r.parent; break;
    case wire::kOpIsEnabled: v = (r.flags & wire::kRegEnabled) != 0; break;
    case wire::kOpIsIconic: v = (r.flags & wire::kRegIconic) != 0; break;
    case wire::kOpIsZoomed: v = (r.flags & wire::kRegZoomed) != 0; break;
    case wire::kOpClientOrigin:
        f->h.a[0] = r.client_x;
        f->h.a[1] = r.client_y;
        v = 1;
        break;
    case wire::kOpDescribe:
        f->payload = rd.cls;
        f->payload += '\0';
        f->payload += rd.text;
        f->h.a[0] = (r.flags & wire::kRegTopLevel) ? 1 : 0;
        v = 1;
        break;
    default: return false;
    }
    f->h.lparam = v;
    return true;
}

}  // namespace plat::win::detail
