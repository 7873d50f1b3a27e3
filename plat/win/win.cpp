// Windows, window procedures, the message loop and sending and posting: the table of this
// process's windows and their handles, the classes, the posted-message queue and its pump,
// sends and posts to any window, and the operations on any window (run here or asked of
// the window's owner). The widget of a window is in widget.cpp, what a window of this
// process does when asked in requests.cpp, the desktop in desktop.cpp.
#include "plat/win/win_internal.h"
#include "plat/win/waits.h"

#include "plat/base/fs/fs.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plat::win {
namespace detail {

State& state() {
    static State s;
    return s;
}

std::string lower_ascii(std::string_view s) {
    std::string r(s);
    for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

namespace {
// The process id, asked of the kernel once (the owner check runs many times per message);
// a child made by fork() asks again.
pid_t g_own_pid = 0;
void forget_own_pid() { g_own_pid = 0; }
}  // namespace

pid_t own_pid() {
    if (g_own_pid == 0) {
        static const bool hooked = [] { return ::pthread_atfork(nullptr, nullptr, forget_own_pid) == 0; }();
        (void)hooked;
        g_own_pid = ::getpid();
    }
    return g_own_pid;
}

bool is_local(HWND hwnd) {
    return hwnd != 0 && static_cast<pid_t>(hwnd >> 9) == own_pid() && (hwnd & 0x1FF) != 0;
}

std::shared_ptr<Window> find_window(HWND hwnd) {
    if (!is_local(hwnd)) return nullptr;
    auto& s = state();
    auto it = s.windows.find(hwnd);
    if (it == s.windows.end() || it->second->destroying) return nullptr;
    return it->second;
}

QRect client_in_widget(const Window& w) {
    QWidget* q = w.widget.data();
    if (!q) return {};
    const int W = q->width(), H = q->height();
    const int top = std::min(w.band[BAND_MENU], H);
    const int right = std::min(w.band[BAND_VSCROLL], W);
    const int bottom = std::min(w.band[BAND_HSCROLL], H - top);
    return QRect(0, top, std::max(0, W - right), std::max(0, H - top - bottom));
}

uint32_t class_background(const Window& w) {
    auto& s = state();
    auto it = s.classes.find(lower_ascii(w.class_name));
    return it == s.classes.end() ? kNoBackground : it->second.background;
}

QColor colour_of(uint32_t colorref) {
    return QColor(static_cast<int>(colorref & 0xFF), static_cast<int>((colorref >> 8) & 0xFF),
                  static_cast<int>((colorref >> 16) & 0xFF));
}

LRESULT call_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto w = find_window(hwnd);
    if (!w) {
        // WM_DESTROY reaches a window while it is being taken down.
        auto& s = state();
        auto it = s.windows.find(hwnd);
        if (it == s.windows.end() || msg != WM_DESTROY) return 0;
        w = it->second;
    }
    WNDPROC proc = w->proc;
    if (!proc) return def_window_proc(hwnd, msg, wParam, lParam);
    return proc(hwnd, msg, wParam, lParam);
}

namespace {
// The bound of a wait for another process to carry out an operation on its window
// (set_window_op_bound).
int g_window_op_bound_ms = kWindowOpBoundMs;
}  // namespace

int window_op_bound() { return g_window_op_bound_ms; }

// Runs an operation here or at the window's owner; returns the result and fills the
// reply's extras. At another process the wait for its answer has the operations' bound
// and the rule of a bounded send (ipc_request): an owner that does not answer in time is
// given up once, and until it has answered, what follows for it goes out behind without a
// wait.
LRESULT op(HWND hwnd, wire::Op code, WPARAM wp, LPARAM lp, const int64_t* a, Frame* out) {
    wire::Header req;
    req.type = wire::kOp;
    req.hwnd = hwnd;
    req.msg = code;
    req.wparam = wp;
    req.lparam = lp;
    if (a) std::copy(a, a + 4, req.a);
    Frame local;
    Frame* f = out ? out : &local;
    if (is_local(hwnd)) {
        wire::Header rep;
        if (!find_window(hwnd)) return 0;
        run_local_op(req, rep, f->payload);
        f->h = rep;
        return static_cast<LRESULT>(rep.lparam);
    }
    // Questions about another process's window are answered from the registry its owner
    // keeps: a busy or hung owner stalls nobody.
    if (reg_answers(code)) return reg_answer(req, f) ? static_cast<LRESULT>(f->h.lparam) : 0;
    if (!ipc_request(hwnd, req, {}, f, window_op_bound())) return 0;
    return static_cast<LRESULT>(f->h.lparam);
}

namespace {

constexpr QEvent::Type kPumpEvent = static_cast<QEvent::Type>(QEvent::User + 0x51E);

class Pump : public QObject {
public:
    bool event(QEvent* e) override;
};

Pump* pump() {
    static Pump* p = new Pump;
    return p;
}

void exit_innermost_for_quit() {
    auto& s = state();
    if (!s.levels.empty()) s.levels.back().loop->exit(1);
}

bool Pump::event(QEvent* e) {
    if (e->type() != kPumpEvent) return QObject::event(e);
    auto& s = state();
    s.pump_pending = false;
    reg_flush();
    ipc_handle_buffered();
    // Dispatch what is queued now; later arrivals wait for the next round, so paint,
    // input and socket events interleave with a long run of posts.
    size_t n = s.queue.size();
    while (n-- > 0 && !s.queue.empty()) {
        Posted p = s.queue.front();
        s.queue.pop_front();
        // The timer may be pending again only after this one is taken.
        if (p.timer) timer_taken(p.hwnd, p.wparam);
        if (find_window(p.hwnd)) call_proc(p.hwnd, p.msg, p.wparam, p.lparam);
        check_modal_done();
    }
    if (!s.queue.empty()) {
        schedule_pump();
    } else if (s.quit_pending) {
        exit_innermost_for_quit();
    }
    return true;
}

QString to_qstring(std::string_view cp932) {
    std::u16string u = plat::text::cp932_to_utf16(cp932);
    return QString::fromUtf16(u.data(), static_cast<qsizetype>(u.size()));
}

HWND allocate_handle() {
    auto& s = state();
    const uint32_t pid = static_cast<uint32_t>(own_pid());
    if (pid == 0 || pid >= (1u << 22)) return 0;
    for (int tries = 0; tries < 511; ++tries) {
        uint32_t index = s.next_index;
        s.next_index = s.next_index >= 511 ? 1 : s.next_index + 1;
        HWND h = (pid << 9) | index;
        if (!s.windows.count(h)) return h;
    }
    return 0;
}

}  // namespace

void schedule_pump() {
    auto& s = state();
    if (s.pump_pending || !QCoreApplication::instance()) return;
    s.pump_pending = true;
    QCoreApplication::postEvent(pump(), new QEvent(kPumpEvent));
}

void check_modal_done() {
    auto& s = state();
    if (s.levels.empty()) return;
    auto& lv = s.levels.back();
    if (lv.modal && lv.done && (*lv.done)()) lv.loop->exit(0);
}

void remove_posted_of(HWND hwnd) {
    auto& q = state().queue;
    q.erase(std::remove_if(q.begin(), q.end(), [&](const Posted& p) { return p.hwnd == hwnd; }), q.end());
}

}  // namespace detail

using namespace detail;

// ---- set-up and loop ----------------------------------------------------------------------

namespace {

bool ascii(std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The toolkit reads the arguments of its platform (QT_QPA_PLATFORM, "name:arg:arg") as
// Latin-1, so a configuration file named with other characters (a folder in Japanese)
// names no file there, and the program ends at once. Such a file is read here, through the
// file gate, into a descriptor of this process, and the platform text with
// configfile=/proc/self/fd/N instead of the name is returned, for a -platform argument
// (the variable stays as it was for the programs this one starts). nullopt when the
// platform text needs nothing or the file cannot be read (the toolkit then says so).
std::optional<std::string> readable_platform_spec() {
    const char* env = std::getenv("QT_QPA_PLATFORM");
    if (!env || ascii(env)) return std::nullopt;
    const std::string spec = env;
    static constexpr std::string_view kKey = "configfile=";
    for (size_t pos = spec.find(':'); pos != std::string::npos;) {
        const size_t start = pos + 1, end = spec.find(':', start);
        const std::string arg = spec.substr(start, end == std::string::npos ? std::string::npos : end - start);
        pos = end;
        if (arg.compare(0, kKey.size(), kKey) != 0 || ascii(arg)) continue;
        bool more = false;
        const std::optional<std::string> bytes =
            plat::fs::read_regular_host_file(std::filesystem::path(arg.substr(kKey.size())), 1u << 20, &more);
        if (!bytes || more) return std::nullopt;
        const int fd = ::memfd_create("qpa-config", MFD_CLOEXEC);
        if (fd < 0) return std::nullopt;
        for (size_t done = 0; done < bytes->size();) {
            const ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
            if (n <= 0) {
                ::close(fd);
                return std::nullopt;
            }
            done += static_cast<size_t>(n);
        }
        return spec.substr(0, start) + std::string(kKey) + "/proc/self/fd/" + std::to_string(fd) +
               (end == std::string::npos ? std::string() : spec.substr(end));
    }
    return std::nullopt;
}

}  // namespace

bool init(int& argc, char** argv) {
    // The start-up every program of the suite makes first (SIGXFSZ: a write past the
    // file-size limit fails instead of ending the process).
    plat::process::init();
    auto& s = state();
    if (!QApplication::instance()) {
        // A login without a runtime folder (a service, su, a plain remote command): the
        // toolkit gets a private one of the suite's instead of warning at each start and
        // leaving a folder of its own in the temporary folder.
        if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); !rt || !*rt) {
            if (auto dir = plat::fs::toolkit_runtime_folder()) ::setenv("XDG_RUNTIME_DIR", dir->c_str(), 1);
        }
        if (std::optional<std::string> spec = readable_platform_spec()) {
            // The arguments with "-platform <spec>" added; what the toolkit leaves of them
            // goes back to the caller (it lives as long as the process).
            static std::vector<std::string> args;
            static std::vector<char*> ptrs;
            static int count = 0;
            for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
            args.emplace_back("-platform");
            args.push_back(*spec);
            for (std::string& a : args) ptrs.push_back(a.data());
            ptrs.push_back(nullptr);
            count = static_cast<int>(args.size());
            s.app = new QApplication(count, ptrs.data());
            for (int i = 0; i < count && i < argc; ++i) argv[i] = ptrs[static_cast<size_t>(i)];
            argc = std::min(argc, count);
            argv[argc] = nullptr;
        } else {
            s.app = new QApplication(argc, argv);
        }
    }
    QApplication::setQuitOnLastWindowClosed(false);
    install_japanese_ui();
    keep_typed_ahead_keys();
    // A wait for a started program's input idle keeps this process's messages flowing.
    plat::process::set_wait_dispatcher([](uint32_t max_ms) {
        if (state().quit_pending) {
            ::usleep(max_ms * 1000);
            return;
        }
        run_modal_loop([] { return false; }, static_cast<int>(max_ms));
    });
    std::string why;
    if (!ipc_init(&why)) {
        std::fprintf(stderr, "qel: no message endpoint: %s\n", why.c_str());
        return false;
    }
    return true;
}

namespace {

void first_loop_runs() {
    auto& s = state();
    if (s.input_idle_signalled) return;
    s.input_idle_signalled = true;
    // Once the loop dispatches, this process takes input (WaitForInputIdle of a parent).
    QTimer::singleShot(0, [] { plat::process::signal_input_idle(); });
}

}  // namespace

int run_message_loop() {
    auto& s = state();
    if (s.quit_pending && s.queue.empty()) {
        s.quit_pending = false;
        return s.quit_code;
    }
    first_loop_runs();
    QEventLoop loop;
    s.levels.push_back({&loop, nullptr, false});
    schedule_pump();
    for (;;) {
        loop.exec();
        if (s.quit_pending && s.queue.empty()) break;
        schedule_pump();
    }
    s.levels.pop_back();
    s.quit_pending = false;
    return s.quit_code;
}

void post_quit_message(int code) {
    auto& s = state();
    s.quit_pending = true;
    s.quit_code = code;
    schedule_pump();
}

bool run_modal_loop(const std::function<bool()>& done, int timeout_ms) {
    auto& s = state();
    if (done()) return true;
    if (s.quit_pending) return false;
    // A wait without a time limit (a box, a menu, a dialog, a screen) is one a person ends:
    // an ending signal ends it as its cancel, so that the program's own close can run. A
    // wait with a limit ends by itself and runs to it.
    const bool ends_on_signal = timeout_ms < 0;
    auto ending = [ends_on_signal] { return ends_on_signal && plat::process::end_signal() != 0; };
    if (ending()) return false;
    first_loop_runs();
    QEventLoop loop;
    s.levels.push_back({&loop, &done, true});
    // The condition may also change through Qt events that are not messages (a dialog's
    // buttons): look at it now and then as well.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done() || state().quit_pending || ending()) loop.exit(0);
    });
    poll.start();
    QTimer deadline;
    bool timed_out = false;
    if (timeout_ms >= 0) {
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [&] {
            timed_out = true;
            loop.exit(0);
        });
        deadline.start(timeout_ms);
    }
    schedule_pump();
    for (;;) {
        loop.exec();
        if (timed_out || s.quit_pending || done() || ending()) break;
    }
    s.levels.pop_back();
    if (s.quit_pending) schedule_pump();  // the outer loop takes the quit
    return !s.quit_pending && done();
}

// ---- classes and windows ------------------------------------------------------------------

bool register_class(const WNDCLASS& wc) {
    if (wc.class_name.empty() || !wc.proc) return false;
    return state().classes.emplace(lower_ascii(wc.class_name), wc).second;
}

HWND create_window(std::string_view class_name, std::string_view title, uint32_t style, int x, int y,
                   int width, int height, HWND parent, void* create_param) {
    auto& s = state();
    if (!QApplication::instance()) return 0;
    auto cit = s.classes.find(lower_ascii(class_name));
    if (cit == s.classes.end()) return 0;
    HWND h = allocate_handle();
    if (!h) return 0;

    auto w = std::make_shared<Window>();
    w->hwnd = h;
    w->class_name = cit->second.class_name;
    w->proc = cit->second.proc;
    w->class_style = cit->second.style;
    w->unicode = cit->second.unicode;
    w->dialog = cit->second.dialog;
    w->style = style;
    w->parent = parent;
    w->text = std::string(title);

    auto pw = find_window(parent);
    QWidget* parent_widget = pw ? pw->widget.data() : nullptr;
    const bool owned_popup = (style & WS_POPUP) && !(style & WS_CHILD);
    Qt::WindowFlags flags;
    QWidget* qparent = nullptr;
    if (parent_widget && !owned_popup) {
        qparent = parent_widget;
    } else {
        flags = Qt::Window;
        if (parent_widget) qparent = parent_widget;  // owned: stays above its owner
        if (!(style & WS_SYSMENU)) {
            // No system menu: no close button and no minimize or maximize button (Windows
            // shows them only with the system menu). An overlapped window keeps its caption.
            flags |= Qt::CustomizeWindowHint;
            if ((style & WS_CAPTION) == WS_CAPTION || !(style & WS_POPUP)) flags |= Qt::WindowTitleHint;
        } else if (!(style & WS_MAXIMIZEBOX) && (style & WS_CAPTION) == WS_CAPTION) {
            flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
            if (style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
            flags |= Qt::CustomizeWindowHint;
        }
    }
    auto* q = new QelWidget(h, qparent, flags);
    q->setProperty(kChildProperty, (style & WS_CHILD) != 0);
    // A dialog's Tab walk stops at its controls only: the window takes the focus when
    // clicked or activated with no control to take it.
    if (w->dialog) q->setFocusPolicy(Qt::ClickFocus);
    w->widget = q;
    if (q->isWindow()) q->setWindowTitle(to_qstring(w->text));

    // Position and size (the whole window).
    if (q->isWindow()) {
        if (x != CW_USEDEFAULT) w->outer_pos_wanted = QPoint(fit_coord(x), fit_coord(y));
        QRect avail = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                       : QRect(0, 0, 1024, 768);
        if (width == CW_USEDEFAULT) {
            width = avail.width() * 3 / 4;
            height = avail.height() * 3 / 4;
        }
        if (x == CW_USEDEFAULT) {
            x = avail.left();
            y = avail.top();
        }
    } else {
        if (width == CW_USEDEFAULT) width = height = 0;
        if (x == CW_USEDEFAULT) x = y = 0;
    }
    x = fit_coord(x);
    y = fit_coord(y);
    const QSize fitted = fit_window_size(q, width, height);
    width = fitted.width();
    height = fitted.height();
    q->move(x, y);
    q->resize(width, height);
    w->outer_wanted = QSize(width, height);
    QImage img(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
    const uint32_t bg = cit->second.background;
    img.fill(bg == kNoBackground ? QColor(Qt::white) : colour_of(bg));
    w->surface = std::move(img);
    if (bg != kNoBackground) {
        // The first paint erases the whole client with the class background.
        w->update = QRegion(QRect(QPoint(0, 0), w->surface.size()));
        w->erase_area = w->update;
    }
    if (style & WS_DISABLED) q->setEnabled(false);
    if (!q->isWindow() && !(style & WS_VISIBLE)) q->hide();

    s.windows[h] = w;
    w->top_level = q->isWindow();
    ipc_window_created(h);
    if (q->isWindow()) {
        // A new top-level window starts at the top of the stacking order, as on Windows.
        desk_stack(h, kStackTop);
    }

    CREATESTRUCT cs;
    cs.lpCreateParams = create_param;
    cs.hwndParent = parent;
    cs.cx = width;
    cs.cy = height;
    cs.x = x;
    cs.y = y;
    cs.style = style;
    std::string name_copy = w->text, class_copy = w->class_name;
    cs.lpszName = name_copy.c_str();
    cs.lpszClass = class_copy.c_str();
    if (call_proc(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        destroy_window(h);
        return 0;
    }
    if (!find_window(h)) return 0;
    // Sizes and positions as the procedure sees them from now on.
    w->last_size_type = SIZE_RESTORED;
    w->last_w = q->width();
    w->last_h = q->height();
    call_proc(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(q->width(), q->height()));  // no bands yet
    if (!find_window(h)) return 0;
    QPoint p = q->isWindow() ? q->geometry().topLeft() : q->pos();
    w->moved_once = true;
    w->last_x = p.x();
    w->last_y = p.y();
    call_proc(h, WM_MOVE, 0, MAKELPARAM(p.x(), p.y()));
    if (!find_window(h)) return 0;
    if (style & WS_VISIBLE) {
        int cmd = (style & WS_MINIMIZE) ? SW_SHOWMINIMIZED : (style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : SW_SHOW;
        local_show(h, startup_show(h, cmd));
    }
    return find_window(h) ? h : 0;
}

bool destroy_window(HWND hwnd) {
    auto& s = state();
    auto it = s.windows.find(hwnd);
    if (!is_local(hwnd) || it == s.windows.end() || it->second->destroying) return false;
    auto w = it->second;
    w->destroying = true;
    if (auto* q = w->widget.data()) q->hide();
    call_proc(hwnd, WM_DESTROY, 0, 0);
    // Children after their parent, as Windows does.
    std::vector<HWND> children;
    for (auto& [ch, cw] : s.windows)
        if (cw->parent == hwnd && !cw->destroying) children.push_back(ch);
    for (HWND ch : children) destroy_window(ch);
    remove_timers_of(hwnd);
    remove_posted_of(hwnd);
    // Windows of other processes attached to this one are let go (they stay); an attached
    // window leaves its parent's list.
    std::vector<HWND> foreign = std::move(w->foreign_children);
    w->foreign_children.clear();
    for (HWND ch : foreign) op(ch, wire::kOpParentGone);
    if (w->foreign_parent) op(w->parent, wire::kOpAttachChild, hwnd, 0);
    desk_forget(hwnd);
    for (auto& hook : std::vector<std::function<void(HWND)>>(s.destroy_hooks)) hook(hwnd);
    ipc_window_destroyed(hwnd);
    if (s.focus == hwnd) s.focus = 0;
    // The widget may be in the middle of one of its own event handlers: it goes later.
    if (auto* q = w->widget.data()) q->deleteLater();
    w->widget = nullptr;
    s.windows.erase(hwnd);
    return true;
}

intptr_t set_window_long_ptr(HWND hwnd, int index, intptr_t value) {
    auto w = find_window(hwnd);
    if (!w || index != GWLP_USERDATA) return 0;
    return std::exchange(w->user_data, value);
}

intptr_t get_window_long_ptr(HWND hwnd, int index) {
    // Also while the window is being destroyed: its WM_DESTROY still reaches its object.
    auto& s = state();
    auto it = is_local(hwnd) ? s.windows.find(hwnd) : s.windows.end();
    if (it == s.windows.end()) return 0;
    const auto& w = it->second;
    if (index == GWLP_USERDATA) return w->user_data;
    if (index == GWL_STYLE) return static_cast<intptr_t>(w->style);
    return 0;
}

uint32_t set_class_background(HWND hwnd, uint32_t colour) {
    auto w = find_window(hwnd);
    if (!w) return kNoBackground;
    auto& s = state();
    auto it = s.classes.find(lower_ascii(w->class_name));
    if (it == s.classes.end()) return kNoBackground;
    return std::exchange(it->second.background, colour);
}

namespace {
unsigned g_beeps = 0;
}

bool message_beep(UINT) {
    ++g_beeps;
    // The window system's bell (the X bell under X11); the offscreen platform has none.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
    return true;
}

unsigned beep_count() { return g_beeps; }

bool is_window(HWND hwnd) {
    if (hwnd == 0) return false;
    if (is_local(hwnd)) return find_window(hwnd) != nullptr;
    return remote_alive(hwnd);
}

LRESULT def_window_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto w = find_window(hwnd);
    if (!w) return 0;
    switch (msg) {
    case WM_CLOSE:
        destroy_window(hwnd);
        return 0;
    case WM_PAINT:
        // As BeginPaint / EndPaint would: the background first when it waits for an erase.
        erase_background(hwnd, 0);
        validate_rect(hwnd, nullptr);
        return 0;
    case WM_ERASEBKGND: {
        // The class background over the part waiting to be painted (all of the client when
        // nothing waits); without one nothing is erased (0), as on Windows.
        const uint32_t bg = class_background(*w);
        if (bg == kNoBackground || w->surface.isNull()) return 0;
        QRegion area = w->erase_area.isEmpty() ? QRegion(w->surface.rect()) : w->erase_area;
        QPainter p(&w->surface);
        for (const QRect& r : area) p.fillRect(r, colour_of(bg));
        return 1;
    }
    case WM_SETTEXT: {
        const char* t = reinterpret_cast<const char*>(lParam);
        w->text = t ? std::string(t) : std::string();
        if (auto* q = w->widget.data(); q && q->isWindow()) q->setWindowTitle(to_qstring(w->text));
        reg_mark();
        return 1;
    }
    case WM_GETTEXT: {
        char* buf = reinterpret_cast<char*>(lParam);
        if (!buf || wParam == 0) return 0;
        size_t n = std::min<size_t>(w->text.size(), wParam - 1);
        std::memcpy(buf, w->text.data(), n);
        buf[n] = '\0';
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(w->text.size());
    case WM_SYSKEYDOWN:
        // Keys the procedure passed on: Alt+F4 closes, F10 alone selects the menu bar.
        if (wParam == static_cast<WPARAM>(VK_F4) && (lParam & (LPARAM(1) << 29)))
            call_proc(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        else if (wParam == static_cast<WPARAM>(VK_F10) && !(lParam & (LPARAM(1) << 29)) &&
                 get_key_state(VK_SHIFT) >= 0 && get_key_state(VK_CONTROL) >= 0)
            call_proc(hwnd, WM_SYSCOMMAND, SC_KEYMENU, 0);
        return 0;
    case WM_SYSCHAR:
        // Alt+character the procedure passed on: the menu with that mnemonic (a child window
        // passes the command on to its top-level window, below).
        if (lParam & (LPARAM(1) << 29)) call_proc(hwnd, WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wParam));
        return 0;
    case WM_SYSCOMMAND: {
        w->syscommand_defaulted = true;
        auto* q = w->widget.data();
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            // A window without a system menu offers no close command: the close button is
            // not there, and a close from the window manager or Alt+F4 does nothing.
            if (w->style & WS_SYSMENU) call_proc(hwnd, WM_CLOSE, 0, 0);
            break;
        case SC_MINIMIZE: if (q && !q->isMinimized()) local_show(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: if (q && !q->isMaximized()) local_show(hwnd, SW_SHOWMAXIMIZED); break;
        case SC_RESTORE:
            if (q && (q->isMinimized() || q->isMaximized())) local_show(hwnd, SW_RESTORE);
            break;
        case SC_KEYMENU:
            if (HWND top = top_of(hwnd); top && top != hwnd) call_proc(top, WM_SYSCOMMAND, wParam, lParam);
            else open_menu_bar(hwnd, static_cast<unsigned>(lParam));
            break;
        default: break;
        }
        return 0;
    }
    default:
        return 0;
    }
}

// ---- sending and posting ------------------------------------------------------------------

namespace {

// A send to another process's window: false when it was not answered (the window is gone,
// the time limit passed, an ending signal gave it up).
bool send_remote(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, int timeout_ms, LRESULT* result) {
    *result = 0;
    wire::Header h;
    h.type = wire::kSend;
    h.msg = msg;
    h.wparam = wParam;
    h.lparam = lParam;
    std::string_view payload;
    std::string text;
    switch (msg) {
    case WM_COPYDATA: {
        auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        h.data_kind = wire::kDataCopy;
        h.lparam = 0;
        if (cds) {
            if (cds->cbData > wire::kMaxPayload || (cds->cbData && !cds->lpData)) return 0;
            h.a[0] = static_cast<int64_t>(cds->dwData);
            if (cds->cbData) payload = std::string_view(static_cast<const char*>(cds->lpData), cds->cbData);
        }
        break;
    }
    case WM_SETTEXT:
        h.data_kind = wire::kDataText;
        h.lparam = 0;
        if (lParam) payload = reinterpret_cast<const char*>(lParam);
        else h.a[1] = 1;  // a null text pointer
        break;
    case WM_GETTEXT:
        h.data_kind = wire::kDataTextBuffer;
        h.lparam = 0;
        break;
    default: break;
    }
    Frame reply;
    if (!ipc_request(hwnd, h, payload, &reply, timeout_ms)) return false;
    if (msg == WM_GETTEXT && lParam && wParam > 0) {
        char* buf = reinterpret_cast<char*>(lParam);
        size_t n = std::min<size_t>(reply.payload.size(), wParam - 1);
        std::memcpy(buf, reply.payload.data(), n);
        buf[n] = '\0';
        *result = static_cast<LRESULT>(n);
        return true;
    }
    *result = static_cast<LRESULT>(reply.h.lparam);
    return true;
}

}  // namespace

LRESULT send_message(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (hwnd == 0) return 0;
    if (is_local(hwnd)) return find_window(hwnd) ? call_proc(hwnd, msg, wParam, lParam) : 0;
    // Another process's window: the bound and the rule of the operations (a child window's
    // send to a stopped frame costs it one bound, as the frame's send to a stopped child).
    LRESULT r = 0;
    send_remote(hwnd, msg, wParam, lParam, window_op_bound(), &r);
    return r;
}

bool send_message_timeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, int timeout_ms, LRESULT* result) {
    LRESULT ignored = 0;
    if (!result) result = &ignored;
    *result = 0;
    if (hwnd == 0) return false;
    if (is_local(hwnd)) {
        if (!find_window(hwnd)) return false;
        *result = call_proc(hwnd, msg, wParam, lParam);
        return true;
    }
    return send_remote(hwnd, msg, wParam, lParam, timeout_ms < 0 ? 0 : timeout_ms, result);
}

bool post_message(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (hwnd == 0 || msg == WM_COPYDATA || msg == WM_SETTEXT || msg == WM_GETTEXT) return false;
    if (is_local(hwnd)) {
        if (!find_window(hwnd)) return false;
        state().queue.push_back({hwnd, msg, wParam, lParam, false});
        schedule_pump();
        return true;
    }
    return ipc_post(hwnd, msg, wParam, lParam);
}

// ---- operations that work on any window ---------------------------------------------------

bool show_window(HWND hwnd, int cmd) {
    if (is_local(hwnd)) cmd = startup_show(hwnd, cmd);
    return op(hwnd, wire::kOpShow, static_cast<WPARAM>(cmd)) != 0;
}

bool scroll_window(HWND hwnd, int dx, int dy) {
    auto w = find_window(hwnd);
    if (!w || !widget_of(w)) return false;
    std::vector<HWND> kids;
    for (const auto& [h, c] : state().windows)
        if (c->parent == hwnd && c->widget && !c->widget->isWindow()) kids.push_back(h);
    const QPoint origin = client_in_widget(*w).topLeft();
    for (HWND h : kids) {
        auto c = find_window(h);  // a WM_MOVE before may have destroyed it
        if (!c || !c->widget) continue;
        const QPoint at = c->widget->pos() - origin;
        set_window_pos(h, 0, fit_coord(int64_t(at.x()) + dx), fit_coord(int64_t(at.y()) + dy), 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    invalidate_rect(hwnd, nullptr, true);
    return true;
}

bool set_window_pos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
    int64_t a[4] = {fit_coord(x), fit_coord(y), fit_size(cx), fit_size(cy)};
    return op(hwnd, wire::kOpSetPos, flags, static_cast<LPARAM>(insert_after), a) != 0;
}

bool move_window(HWND hwnd, int x, int y, int width, int height, bool repaint) {
    return set_window_pos(hwnd, 0, x, y, width, height,
                          SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

bool set_window_text(HWND hwnd, std::string_view text) {
    if (!is_window(hwnd)) return false;
    std::string t(text);
    const LPARAM p = reinterpret_cast<LPARAM>(t.c_str());
    if (is_local(hwnd)) return send_message(hwnd, WM_SETTEXT, 0, p) != 0;
    // Another process's window: an operation like the others, with their bound.
    LRESULT r = 0;
    return send_remote(hwnd, WM_SETTEXT, 0, p, window_op_bound(), &r) && r != 0;
}

void set_window_op_bound(int timeout_ms) { g_window_op_bound_ms = timeout_ms; }

std::string get_window_text(HWND hwnd) {
    Frame f;
    if (!op(hwnd, wire::kOpGetText, 0, 0, nullptr, &f)) return {};
    return f.payload;
}

std::string print_window(HWND hwnd) {
    Frame f;
    if (!op(hwnd, wire::kOpPicture, 0, 0, nullptr, &f)) return {};
    return f.payload;
}

namespace {
bool rect_op(HWND hwnd, wire::Op code, RECT* r) {
    Frame f;
    if (!r || !op(hwnd, code, 0, 0, nullptr, &f)) return false;
    *r = {static_cast<int32_t>(f.h.a[0]), static_cast<int32_t>(f.h.a[1]), static_cast<int32_t>(f.h.a[2]),
          static_cast<int32_t>(f.h.a[3])};
    return true;
}
}  // namespace

bool get_window_rect(HWND hwnd, RECT* rect) { return rect_op(hwnd, wire::kOpGetRect, rect); }
bool get_client_rect(HWND hwnd, RECT* rect) { return rect_op(hwnd, wire::kOpGetClientRect, rect); }
bool enable_window(HWND hwnd, bool enable) { return op(hwnd, wire::kOpEnable, enable ? 1 : 0) != 0; }
bool is_window_enabled(HWND hwnd) { return op(hwnd, wire::kOpIsEnabled) != 0; }
bool is_window_visible(HWND hwnd) { return op(hwnd, wire::kOpIsVisible) != 0; }
bool is_iconic(HWND hwnd) { return op(hwnd, wire::kOpIsIconic) != 0; }
bool shown_iconic(HWND hwnd) { return detail::shown_iconic_top(hwnd); }
bool window_manager_activates() { return detail::window_system_activates(); }
bool set_foreground_window(HWND hwnd) { return op(hwnd, wire::kOpSetForeground) != 0; }
bool bring_window_to_top(HWND hwnd) { return op(hwnd, wire::kOpBringToTop) != 0; }
HWND get_parent(HWND hwnd) { return static_cast<HWND>(op(hwnd, wire::kOpGetParent)); }
bool request_close(HWND hwnd) { return post_message(hwnd, WM_CLOSE, 0, 0); }
bool is_zoomed(HWND hwnd) { return op(hwnd, wire::kOpIsZoomed) != 0; }

bool client_to_screen(HWND hwnd, POINT* point) {
    Frame f;
    if (!point || !op(hwnd, wire::kOpClientOrigin, 0, 0, nullptr, &f)) return false;
    point->x = fit_coord(static_cast<int64_t>(point->x) + f.h.a[0]);
    point->y = fit_coord(static_cast<int64_t>(point->y) + f.h.a[1]);
    return true;
}

bool screen_to_client(HWND hwnd, POINT* point) {
    Frame f;
    if (!point || !op(hwnd, wire::kOpClientOrigin, 0, 0, nullptr, &f)) return false;
    point->x = fit_coord(static_cast<int64_t>(point->x) - f.h.a[0]);
    point->y = fit_coord(static_cast<int64_t>(point->y) - f.h.a[1]);
    return true;
}

bool invalidate_window_rect(HWND hwnd, const RECT* rect, bool erase) {
    int64_t a[4] = {0, 0, 0, 0};
    WPARAM how = erase ? 2 : 0;
    if (rect) {
        a[0] = rect->left;
        a[1] = rect->top;
        a[2] = rect->right;
        a[3] = rect->bottom;
        how |= 1;
    }
    return op(hwnd, wire::kOpInvalidate, how, 0, a) != 0;
}

HWND set_parent(HWND hwnd, HWND new_parent) {
    auto w = find_window(hwnd);
    auto* q = widget_of(w);
    if (!q || new_parent == hwnd) return 0;
    if (new_parent && !alive_anywhere(new_parent)) return 0;
    const HWND old = w->parent;
    if (new_parent == old) return old;
    // No loops: the new parent may not be one of this window's descendants.
    for (auto p = find_window(new_parent); p; p = find_window(p->parent))
        if (p->hwnd == hwnd) return 0;
    // Leave the old parent.
    if (w->foreign_parent) {
        op(old, wire::kOpAttachChild, hwnd, 0);
        w = find_window(hwnd);
        if (!w) return 0;
        w->foreign_parent = false;
    }
    q = widget_of(w);
    const bool visible = !q->isHidden();
    if (auto pw = find_window(new_parent)) {
        // A window of this process: a child widget, positioned in the parent's client area.
        QPoint at = q->pos();
        q->setParent(pw->widget.data(), Qt::Widget);
        q->move(at);
        if (w->top_level) {
            w->top_level = false;
            desk_forget(hwnd);
        }
    } else {
        if (!q->isWindow()) {
            // Back to (or still) a top-level window of the window system.
            QPoint at = q->mapToGlobal(QPoint(0, 0));
            q->setParent(nullptr, Qt::Window);
            q->move(at);
        }
        if (!w->top_level) {
            w->top_level = true;
            desk_stack(hwnd, kStackTop);
        }
        if (new_parent) {
            Frame f;
            if (!op(new_parent, wire::kOpAttachChild, hwnd, 1, nullptr, &f)) return 0;
            w = find_window(hwnd);
            if (!w) return 0;
            w->foreign_parent = true;
            w->parent_origin = QPoint(fit_coord(f.h.a[0]), fit_coord(f.h.a[1]));
            w->offset = q->pos() - w->parent_origin;
        }
    }
    w->parent = new_parent;
    reg_mark();
    if (visible && q->isHidden()) q->show();  // a new Qt parent hides the widget
    q->sync_geometry();
    return old;
}

// ---- focus and keys -------------------------------------------------------------------------

HWND set_focus(HWND hwnd) {
    auto& s = state();
    HWND old = s.focus;
    if (auto* q = widget_of(find_window(hwnd))) {
        q->setFocus(Qt::OtherFocusReason);
        // Without a window system (or before the window is active) Qt keeps the focus
        // request for later; the procedure is told now, as Windows does.
        if (s.focus != hwnd) {
            s.focus = hwnd;
            if (old && find_window(old)) call_proc(old, WM_KILLFOCUS, hwnd, 0);
            call_proc(hwnd, WM_SETFOCUS, old, 0);
        }
        // When this window's top level is the desktop's active window, the desktop's
        // focus moves with it.
        if (HWND t = top_of(hwnd); t && get_foreground_window() == t) desk_active(t, hwnd);
    }
    return old;
}

HWND get_focus() {
    auto& s = state();
    return find_window(s.focus) ? s.focus : 0;
}

void add_destroy_hook(std::function<void(HWND)> hook) {
    if (hook) state().destroy_hooks.push_back(std::move(hook));
}

}  // namespace plat::win
