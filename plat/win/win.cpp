// Windows, window procedures, the message loop and sending and posting.
#include "plat/win/win_internal.h"

#include "plat/base/process/process.h"
#include "plat/base/text/text.h"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QWheelEvent>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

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

// Runs an operation here or at the window's owner; returns the result and fills the
// reply's extras.
LRESULT op(HWND hwnd, wire::Op code, WPARAM wp = 0, LPARAM lp = 0, const int64_t* a = nullptr,
           Frame* out = nullptr) {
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
    if (!ipc_request(hwnd, req, {}, f)) return 0;
    return static_cast<LRESULT>(f->h.lparam);
}

// Tells the windows of other processes attached to hwnd where its client area is now.
void notify_foreign_children(HWND hwnd);
// Records the activation of a window's top level in the desktop's shared state (and, with
// raise, takes it to the top of the stacking order).
void note_activated(HWND hwnd, bool raise = true);
// The top-level window that holds hwnd (hwnd itself for a top-level window); 0 if none.
HWND top_of(HWND hwnd);

namespace {

// Under a real display, activation changes also come from the user and the window
// manager; under offscreen every activation is one of our own calls, recorded there.
bool window_system_activates() {
    const QString p = QGuiApplication::platformName();
    return p != QLatin1String("offscreen") && p != QLatin1String("minimal");
}

// Input state as of the input message being handled (GetKeyState).
Qt::KeyboardModifiers g_mods;
Qt::MouseButtons g_buttons;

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

std::string lower(std::string_view s) { return lower_ascii(s); }

QString to_qstring(std::string_view cp932) {
    std::u16string u = plat::text::cp932_to_utf16(cp932);
    return QString::fromUtf16(u.data(), static_cast<qsizetype>(u.size()));
}

// ---- the Qt widget of a window ----------------------------------------------------------

int vk_from_qt(const QKeyEvent* e) {
    const int k = e->key();
    const bool keypad = e->modifiers() & Qt::KeypadModifier;
    if (keypad) {
        if (k >= Qt::Key_0 && k <= Qt::Key_9) return VK_NUMPAD0 + (k - Qt::Key_0);
        switch (k) {
        case Qt::Key_Asterisk: return VK_MULTIPLY;
        case Qt::Key_Plus: return VK_ADD;
        case Qt::Key_Minus: return VK_SUBTRACT;
        case Qt::Key_Period: case Qt::Key_Comma: return VK_DECIMAL;
        case Qt::Key_Slash: return VK_DIVIDE;
        default: break;
        }
    }
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return 'A' + (k - Qt::Key_A);
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return '0' + (k - Qt::Key_0);
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return VK_F1 + (k - Qt::Key_F1);
    switch (k) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Clear: return VK_CLEAR;
    case Qt::Key_Return: case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_CapsLock: case Qt::Key_Eisu_toggle: return VK_CAPITAL;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Print: return VK_SNAPSHOT;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Help: return VK_HELP;
    case Qt::Key_Meta: case Qt::Key_Super_L: return VK_LWIN;
    case Qt::Key_Menu: return VK_APPS;
    case Qt::Key_NumLock: return VK_NUMLOCK;
    case Qt::Key_ScrollLock: return VK_SCROLL;
    case Qt::Key_Kanji: case Qt::Key_Zenkaku_Hankaku: case Qt::Key_Zenkaku: case Qt::Key_Hankaku:
        return VK_KANJI;
    case Qt::Key_Henkan: return VK_CONVERT;
    case Qt::Key_Muhenkan: return VK_NONCONVERT;
    case Qt::Key_Hiragana_Katakana: case Qt::Key_Hiragana: case Qt::Key_Katakana: return VK_OEM_COPY;
    case Qt::Key_Kana_Lock: case Qt::Key_Kana_Shift: return VK_KANA;
    // A Japanese keyboard: the key that carries a character, shifted or not.
    case Qt::Key_Exclam: return '1';
    case Qt::Key_QuoteDbl: return '2';
    case Qt::Key_NumberSign: return '3';
    case Qt::Key_Dollar: return '4';
    case Qt::Key_Percent: return '5';
    case Qt::Key_Ampersand: return '6';
    case Qt::Key_Apostrophe: return '7';
    case Qt::Key_ParenLeft: return '8';
    case Qt::Key_ParenRight: return '9';
    case Qt::Key_Colon: case Qt::Key_Asterisk: return VK_OEM_1;
    case Qt::Key_Semicolon: case Qt::Key_Plus: return VK_OEM_PLUS;
    case Qt::Key_Comma: case Qt::Key_Less: return VK_OEM_COMMA;
    case Qt::Key_Minus: case Qt::Key_Equal: return VK_OEM_MINUS;
    case Qt::Key_Period: case Qt::Key_Greater: return VK_OEM_PERIOD;
    case Qt::Key_Slash: case Qt::Key_Question: return VK_OEM_2;
    case Qt::Key_At: case Qt::Key_QuoteLeft: return VK_OEM_3;
    case Qt::Key_BracketLeft: case Qt::Key_BraceLeft: return VK_OEM_4;
    case Qt::Key_Backslash: case Qt::Key_Bar: case Qt::Key_yen: return VK_OEM_5;
    case Qt::Key_BracketRight: case Qt::Key_BraceRight: return VK_OEM_6;
    case Qt::Key_AsciiCircum: case Qt::Key_AsciiTilde: return VK_OEM_7;
    case Qt::Key_Underscore: return VK_OEM_102;
    default: return 0;
    }
}

WPARAM mk_flags(Qt::MouseButtons b, Qt::KeyboardModifiers m) {
    WPARAM f = 0;
    if (b & Qt::LeftButton) f |= MK_LBUTTON;
    if (b & Qt::RightButton) f |= MK_RBUTTON;
    if (b & Qt::MiddleButton) f |= MK_MBUTTON;
    if (m & Qt::ShiftModifier) f |= MK_SHIFT;
    if (m & Qt::ControlModifier) f |= MK_CONTROL;
    return f;
}

// The size of the frame around the client area of a top-level widget (0 until the window
// system has told us).
QSize frame_extra(QWidget* q) {
    if (!q->isWindow()) return {0, 0};
    QRect f = q->frameGeometry(), g = q->geometry();
    return {std::max(0, f.width() - g.width()), std::max(0, f.height() - g.height())};
}

class QelWidget : public QWidget {
public:
    QelWidget(HWND hwnd, QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags), hwnd_(hwnd) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_InputMethodEnabled);
        setAttribute(Qt::WA_KeyCompression, false);
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
    }
    HWND hwnd() const { return hwnd_; }

protected:
    bool focusNextPrevChild(bool) override { return false; }  // Tab is a key like others

    bool event(QEvent* e) override {
        switch (e->type()) {
        case QEvent::ShortcutOverride:
            e->accept();  // every key reaches the window procedure
            return true;
        // What other processes read of the window (registry.cpp) may have changed.
        case QEvent::Show: case QEvent::Hide: case QEvent::ShowToParent: case QEvent::HideToParent:
        case QEvent::Move: case QEvent::Resize: case QEvent::WindowStateChange:
        case QEvent::EnabledChange: case QEvent::ParentChange:
            reg_mark();
            break;
        default: break;
        }
        return QWidget::event(e);
    }

    void paintEvent(QPaintEvent* e) override {
        auto w = find_window(hwnd_);
        if (!w) return;
        QRect cr = client_in_widget(*w);
        w->update += e->region().translated(-cr.topLeft()).intersected(QRect(QPoint(0, 0), cr.size()));
        call_proc(hwnd_, WM_PAINT, 0, 0);
        w = find_window(hwnd_);
        if (!w) return;
        w->update = QRegion();
        w->erase_area = QRegion();
        cr = client_in_widget(*w);
        QPainter p(this);
        p.setClipRegion(e->region());
        if (cr != rect()) {
            // The bands behind the menu bar and scroll bars (and the corner between them).
            for (const QRect& r : QRegion(rect()) - QRegion(cr)) p.fillRect(r, palette().window());
        }
        p.drawImage(cr.topLeft(), w->surface, QRect(QPoint(0, 0), cr.size()));
    }

    void resizeEvent(QResizeEvent*) override { sync_size(); }

    void showEvent(QShowEvent* e) override {
        // The frame's size is known once a top-level window is shown: keep the whole
        // window at the size that was asked for.
        auto w = find_window(hwnd_);
        if (w && isWindow() && w->outer_wanted.isValid()) {
            QSize extra = frame_extra(this);
            QSize client = (w->outer_wanted - extra).expandedTo(QSize(0, 0));
            if (!extra.isNull() && client != size()) resize(client);
        }
        QWidget::showEvent(e);
    }

public:
    // Surface, WM_SIZE and WM_MOVE follow the geometry now, also while hidden (Qt delays
    // those events for hidden widgets; Windows does not).
    void sync_geometry() {
        sync_size();
        send_move();
    }

private:
    void sync_size() {
        auto w = find_window(hwnd_);
        if (!w) return;
        QSize sz = client_in_widget(*w).size();
        if (w->surface.size() != sz && sz.width() > 0 && sz.height() > 0) {
            const QSize old = w->surface.isNull() ? QSize(0, 0) : w->surface.size();
            const uint32_t bg = class_background(*w);
            QImage img(sz, QImage::Format_RGB32);
            img.fill(bg == kNoBackground ? QColor(Qt::white) : colour_of(bg));
            if (!w->surface.isNull()) {
                QPainter p(&img);
                p.drawImage(0, 0, w->surface);
            }
            w->surface = std::move(img);
            if (bg != kNoBackground) {
                // What the resize added waits for an erase with the class background (all
                // of the client for a class that redraws on resize), as on Windows.
                QRegion added = QRegion(QRect(QPoint(0, 0), sz)) - QRegion(QRect(QPoint(0, 0), old));
                if (w->class_style & (CS_HREDRAW | CS_VREDRAW)) added = QRegion(QRect(QPoint(0, 0), sz));
                if (!added.isEmpty()) {
                    w->update += added;
                    w->erase_area += added;
                    update(added.translated(client_in_widget(*w).topLeft()));
                }
            }
        }
        send_size();
    }

    void moveEvent(QMoveEvent*) override { send_move(); }

    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::WindowStateChange && isWindow()) {
            auto w = find_window(hwnd_);
            if (!w) return;
            auto* sc = static_cast<QWindowStateChangeEvent*>(e);
            if (!w->own_state_change) {
                // The title bar's buttons: ask the procedure as Windows does, and undo the
                // change when it does not pass the command on to def_window_proc.
                WPARAM cmd = isMinimized() ? SC_MINIMIZE : isMaximized() ? SC_MAXIMIZE : SC_RESTORE;
                w->syscommand_defaulted = false;
                call_proc(hwnd_, WM_SYSCOMMAND, cmd, 0);
                w = find_window(hwnd_);
                if (!w) return;
                if (!w->syscommand_defaulted) {
                    w->own_state_change = true;
                    setWindowState(sc->oldState());
                    w->own_state_change = false;
                    return;
                }
            }
            send_size();
        } else if (e->type() == QEvent::ActivationChange && isWindow()) {
            if (window_system_activates()) {
                if (isActiveWindow()) note_activated(hwnd_);
                else desk_inactive(hwnd_);
            }
            send_message(hwnd_, WM_ACTIVATE, isActiveWindow() ? WA_ACTIVE : WA_INACTIVE, 0);
        }
        QWidget::changeEvent(e);
    }

    void closeEvent(QCloseEvent* e) override {
        e->ignore();  // the procedure decides (WM_CLOSE -> destroy_window by default)
        if (find_window(hwnd_)) call_proc(hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0);
    }

    void focusInEvent(QFocusEvent*) override {
        auto& s = state();
        HWND old = s.focus;
        s.focus = hwnd_;
        if (HWND t = top_of(hwnd_); t && desk_active_top() == t) desk_active(t, hwnd_);
        call_proc(hwnd_, WM_SETFOCUS, old, 0);
    }
    void focusOutEvent(QFocusEvent*) override {
        auto& s = state();
        if (s.focus == hwnd_) s.focus = 0;
        QWidget* next = QApplication::focusWidget();
        HWND to = 0;
        if (auto* q = dynamic_cast<QelWidget*>(next)) to = q->hwnd();
        call_proc(hwnd_, WM_KILLFOCUS, to, 0);
    }

    void mousePressEvent(QMouseEvent* e) override { mouse(e, 0); }
    void mouseReleaseEvent(QMouseEvent* e) override { mouse(e, 1); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { mouse(e, 2); }
    void mouseMoveEvent(QMouseEvent* e) override {
        g_mods = e->modifiers();
        g_buttons = e->buttons();
        auto w = find_window(hwnd_);
        if (!w) return;
        QPoint p = e->position().toPoint() - client_in_widget(*w).topLeft();
        call_proc(hwnd_, WM_MOUSEMOVE, mk_flags(e->buttons(), e->modifiers()), MAKELPARAM(p.x(), p.y()));
    }
    void wheelEvent(QWheelEvent* e) override {
        g_mods = e->modifiers();
        g_buttons = e->buttons();
        QPoint g = e->globalPosition().toPoint();
        int delta = e->angleDelta().y();
        call_proc(hwnd_, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<int>(mk_flags(e->buttons(), e->modifiers())), delta),
                  MAKELPARAM(g.x(), g.y()));
    }

    void keyPressEvent(QKeyEvent* e) override { key(e, true); }
    void keyReleaseEvent(QKeyEvent* e) override { key(e, false); }

    void inputMethodEvent(QInputMethodEvent* e) override {
        QString commit = e->commitString();
        if (!commit.isEmpty()) deliver_chars(commit, WM_CHAR, 1);
        e->accept();
    }
    QVariant inputMethodQuery(Qt::InputMethodQuery q) const override {
        if (q == Qt::ImCursorRectangle || q == Qt::ImAnchorRectangle) {
            auto w = find_window(hwnd_);
            if (w && w->ime_rect.isValid()) return w->ime_rect.translated(client_in_widget(*w).topLeft());
            return QRect(0, 0, 1, 16);
        }
        if (q == Qt::ImEnabled) return true;
        return QWidget::inputMethodQuery(q);
    }

private:
    void send_size() {
        auto w = find_window(hwnd_);
        if (!w) return;
        int type = isMinimized() ? SIZE_MINIMIZED : isMaximized() ? SIZE_MAXIMIZED : SIZE_RESTORED;
        QSize client = client_in_widget(*w).size();
        int cw = type == SIZE_MINIMIZED ? 0 : client.width();
        int ch = type == SIZE_MINIMIZED ? 0 : client.height();
        if (type == w->last_size_type && cw == w->last_w && ch == w->last_h) return;
        w->last_size_type = type;
        w->last_w = cw;
        w->last_h = ch;
        call_proc(hwnd_, WM_SIZE, static_cast<WPARAM>(type), MAKELPARAM(cw, ch));
    }
    void send_move() {
        auto w = find_window(hwnd_);
        if (!w) return;
        QPoint p = isWindow() ? geometry().topLeft() : pos();
        if (w->foreign_parent) {
            // Attached to a window of another process: its client area is the origin.
            w->offset = pos() - w->parent_origin;
            p = geometry().topLeft() - w->parent_origin;
        }
        if (!w->foreign_children.empty()) notify_foreign_children(hwnd_);
        w = find_window(hwnd_);
        if (!w) return;
        if (w->moved_once && p.x() == w->last_x && p.y() == w->last_y) return;
        w->moved_once = true;
        w->last_x = p.x();
        w->last_y = p.y();
        call_proc(hwnd_, WM_MOVE, 0, MAKELPARAM(p.x(), p.y()));
    }
    void mouse(QMouseEvent* e, int kind) {
        g_mods = e->modifiers();
        g_buttons = e->buttons();
        auto w = find_window(hwnd_);
        if (!w) return;
        UINT base;
        switch (e->button()) {
        case Qt::LeftButton: base = WM_LBUTTONDOWN; break;
        case Qt::RightButton: base = WM_RBUTTONDOWN; break;
        case Qt::MiddleButton: base = WM_MBUTTONDOWN; break;
        default: return;
        }
        UINT msg = base;  // DOWN; UP = base + 1; DBLCLK = base + 2
        if (kind == 1) msg = base + 1;
        if (kind == 2 && (w->class_style & CS_DBLCLKS)) msg = base + 2;
        const QRect cr = client_in_widget(*w);
        // A press on a band (the corner between the scroll bars) is not the client's.
        if (kind != 1 && !cr.contains(e->position().toPoint())) return;
        QPoint p = e->position().toPoint() - cr.topLeft();
        call_proc(hwnd_, msg, mk_flags(e->buttons(), e->modifiers()), MAKELPARAM(p.x(), p.y()));
    }
    void key(QKeyEvent* e, bool down) {
        g_mods = e->modifiers();
        const bool alt = e->modifiers() & Qt::AltModifier;
        const bool ctrl = e->modifiers() & Qt::ControlModifier;
        int vk = vk_from_qt(e);
        LPARAM lp = 1 | (static_cast<LPARAM>(e->nativeScanCode() & 0xFF) << 16);
        if (alt) lp |= LPARAM(1) << 29;
        if (down && e->isAutoRepeat()) lp |= LPARAM(1) << 30;
        if (!down) lp |= (LPARAM(1) << 30) | (LPARAM(1) << 31);
        if (vk) {
            bool sys = alt || vk == VK_F10 || (vk == VK_MENU);
            UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
            call_proc(hwnd_, msg, static_cast<WPARAM>(vk), lp);
        }
        if (!down || !find_window(hwnd_)) return;
        // The characters the key makes (TranslateMessage).
        QString text;
        const int k = e->key();
        if (ctrl && !alt && k >= Qt::Key_A && k <= Qt::Key_Z) {
            text = QChar(static_cast<char16_t>(k - Qt::Key_A + 1));
        } else if (k == Qt::Key_Return || k == Qt::Key_Enter) {
            text = QChar(u'\r');
        } else if (k == Qt::Key_Backspace) {
            text = QChar(u'\b');
        } else if (k == Qt::Key_Tab || k == Qt::Key_Backtab) {
            text = QChar(u'\t');
        } else if (k == Qt::Key_Escape) {
            text = QChar(u'\x1b');
        } else if (!ctrl || alt) {
            text = e->text();
            // Keys that make no character (arrows, function keys) may still carry a
            // control code in text() on some platforms.
            if (text.size() == 1 && text[0].unicode() < 0x20) text.clear();
            if (!text.isEmpty() && text[0].unicode() == 0x7F) text.clear();
        }
        if (!text.isEmpty()) deliver_chars(text, alt ? WM_SYSCHAR : WM_CHAR, lp);
    }
    void deliver_chars(const QString& text, UINT msg, LPARAM lp) {
        auto w = find_window(hwnd_);
        if (!w) return;
        if (w->unicode) {
            for (QChar c : text) {
                if (!find_window(hwnd_)) return;
                call_proc(hwnd_, msg, c.unicode(), lp);
            }
            return;
        }
        std::u16string u(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
        std::string bytes = plat::text::utf16_to_cp932(u);
        for (unsigned char b : bytes) {
            if (!find_window(hwnd_)) return;
            call_proc(hwnd_, msg, b, lp);
        }
    }

    HWND hwnd_;
};

QelWidget* widget_of(const std::shared_ptr<Window>& w) {
    return w ? static_cast<QelWidget*>(w->widget.data()) : nullptr;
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

void set_state(QelWidget* q, const std::shared_ptr<Window>& w, Qt::WindowStates st) {
    w->own_state_change = true;
    q->setWindowState(st);
    w->own_state_change = false;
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

// ---- operations on a window of this process (also run for other processes) ------------

namespace {

bool local_show(HWND hwnd, int cmd) {
    auto w = find_window(hwnd);
    auto* q = widget_of(w);
    if (!q) return false;
    const bool was = !q->isHidden();
    const bool show = cmd != SW_HIDE;
    if (show != was) {
        call_proc(hwnd, WM_SHOWWINDOW, show ? 1 : 0, 0);
        w = find_window(hwnd);
        q = widget_of(w);
        if (!q) return was;
    }
    const bool top = q->isWindow() && w->top_level;
    switch (cmd) {
    case SW_HIDE:
        q->hide();
        if (top) desk_inactive(hwnd);  // a hidden window is not the active one
        break;
    case SW_SHOWMINIMIZED: case SW_MINIMIZE: case SW_SHOWMINNOACTIVE: case SW_FORCEMINIMIZE:
        if (q->isWindow()) set_state(q, w, (q->windowState() & ~Qt::WindowMaximized) | Qt::WindowMinimized);
        q->show();
        if (top && cmd != SW_SHOWMINIMIZED) desk_inactive(hwnd);
        break;
    case SW_SHOWMAXIMIZED:
        if (q->isWindow()) set_state(q, w, (q->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
        q->show();
        if (q->isWindow()) q->activateWindow();
        if (top) note_activated(hwnd);
        break;
    case SW_SHOWNORMAL: case SW_RESTORE: case SW_SHOWDEFAULT:
        if (q->isWindow()) set_state(q, w, q->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
        q->show();
        if (q->isWindow()) q->activateWindow();
        if (top) note_activated(hwnd);
        break;
    case SW_SHOWNOACTIVATE: case SW_SHOWNA:
        q->setAttribute(Qt::WA_ShowWithoutActivating, true);
        q->show();
        q->setAttribute(Qt::WA_ShowWithoutActivating, false);
        break;
    default:  // SW_SHOW
        q->show();
        if (q->isWindow()) q->activateWindow();
        if (top) note_activated(hwnd);
        break;
    }
    return was;
}

bool local_set_pos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    auto w = find_window(hwnd);
    auto* q = widget_of(w);
    if (!q) return false;
    if (!(flags & SWP_NOMOVE)) {
        if (w->foreign_parent) {
            // Relative to the parent's client area, as for a child window on Windows.
            Frame f;
            if (op(w->parent, wire::kOpClientOrigin, 0, 0, nullptr, &f))
                w->parent_origin = QPoint(static_cast<int>(f.h.a[0]), static_cast<int>(f.h.a[1]));
            w = find_window(hwnd);
            q = widget_of(w);
            if (!q) return false;
            w->offset = QPoint(x, y);
            q->move(w->parent_origin + w->offset);
        } else {
            q->move(x, y);
        }
    }
    if (!(flags & SWP_NOSIZE)) {
        QSize extra = frame_extra(q);
        w->outer_wanted = QSize(std::max(0, cx), std::max(0, cy));
        q->resize(std::max(0, cx - extra.width()), std::max(0, cy - extra.height()));
    }
    if ((flags & (SWP_NOSIZE | SWP_NOMOVE)) != (SWP_NOSIZE | SWP_NOMOVE)) {
        q->sync_geometry();
        w = find_window(hwnd);
        q = widget_of(w);
        if (!q) return true;
    }
    if (!(flags & SWP_NOZORDER)) {
        if (after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
            if (q->isWindow()) {
                bool on = after == HWND_TOPMOST;
                if (q->testAttribute(Qt::WA_WState_Created) ? bool(q->windowFlags() & Qt::WindowStaysOnTopHint) != on
                                                            : true) {
                    bool vis = !q->isHidden();
                    q->setWindowFlag(Qt::WindowStaysOnTopHint, on);  // hides a shown window
                    if (vis) q->show();
                }
                q->raise();
                if (w->top_level) desk_topmost(hwnd, on);
            }
        } else if (after == HWND_BOTTOM) {
            q->lower();
            if (w->top_level) desk_stack(hwnd, kStackBottom);
        } else if (after == HWND_TOP) {
            q->raise();
            if (w->top_level) desk_stack(hwnd, kStackTop);
        } else {
            if (auto other = widget_of(find_window(after)); other && other->parentWidget() == q->parentWidget())
                q->stackUnder(other);
            // Directly below `after`, also a window of another process.
            if (w->top_level && after != hwnd && alive_anywhere(after)) desk_stack(hwnd, kStackAfter, after);
        }
    }
    if (flags & SWP_SHOWWINDOW) {
        if (q->isHidden()) local_show(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    } else if (flags & SWP_HIDEWINDOW) {
        if (!q->isHidden()) local_show(hwnd, SW_HIDE);
    }
    w = find_window(hwnd);
    q = widget_of(w);
    if (q && !(flags & SWP_NOACTIVATE) && q->isWindow() && q->isVisible()) {
        q->activateWindow();
        if (w->top_level) {
            // Activation takes the window to the top unless it was just placed.
            if (flags & SWP_NOZORDER) desk_stack(hwnd, kStackTop);
            note_activated(hwnd, false);
        }
    }
    return true;
}

bool local_rect(HWND hwnd, RECT* r, bool client) {
    auto* q = widget_of(find_window(hwnd));
    if (!q) return false;
    if (client) {
        QSize c = client_in_widget(*find_window(hwnd)).size();
        *r = {0, 0, c.width(), c.height()};
        return true;
    }
    QRect g;
    if (q->isWindow()) {
        g = q->frameGeometry();
    } else {
        QPoint tl = q->mapToGlobal(QPoint(0, 0));
        g = QRect(tl, q->size());
    }
    *r = {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    return true;
}

bool local_enable(HWND hwnd, bool enable) {
    auto w = find_window(hwnd);
    auto* q = widget_of(w);
    if (!q) return false;
    bool was_disabled = !q->isEnabled();
    if (was_disabled == enable) {
        q->setEnabled(enable);
        if (enable) w->style &= ~WS_DISABLED;
        else w->style |= WS_DISABLED;
        call_proc(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
    }
    return was_disabled;
}

bool local_foreground(HWND hwnd) {
    auto* q = widget_of(find_window(hwnd));
    if (!q) return false;
    QWidget* top = q->window();
    top->raise();
    top->activateWindow();
    note_activated(hwnd);
    return true;
}

// The show state the starter asked for replaces the command of this process's first
// show of a top-level window (STARTUPINFO's wShowWindow); SW_SHOWDEFAULT always means it.
int startup_show(HWND hwnd, int cmd) {
    static bool first_done = false;
    auto* q = widget_of(find_window(hwnd));
    if (!q || !q->isWindow()) return cmd;
    if (!first_done) {
        first_done = true;
        int st = plat::process::start_show_state(-1);
        if (st >= 0) return st == SW_SHOWDEFAULT ? SW_SHOWNORMAL : st;
    }
    if (cmd == SW_SHOWDEFAULT) return plat::process::start_show_state(SW_SHOWNORMAL);
    return cmd;
}

}  // namespace

void run_local_op(const wire::Header& req, wire::Header& rep, std::string& rp) {
    const HWND h = req.hwnd;
    reg_mark();  // an operation may change what other processes read of the window
    auto* q = widget_of(find_window(h));
    LRESULT r = 0;
    switch (req.msg) {
    case wire::kOpIsWindow: r = q != nullptr; break;
    case wire::kOpShow: r = local_show(h, static_cast<int>(req.wparam)); break;
    case wire::kOpSetPos:
        r = local_set_pos(h, static_cast<HWND>(req.lparam), static_cast<int>(req.a[0]), static_cast<int>(req.a[1]),
                          static_cast<int>(req.a[2]), static_cast<int>(req.a[3]), static_cast<UINT>(req.wparam));
        break;
    case wire::kOpGetText:
        if (auto w = find_window(h)) {
            rp = w->text;
            r = 1;
        }
        break;
    case wire::kOpGetRect: case wire::kOpGetClientRect: {
        RECT rc;
        if (local_rect(h, &rc, req.msg == wire::kOpGetClientRect)) {
            rep.a[0] = rc.left;
            rep.a[1] = rc.top;
            rep.a[2] = rc.right;
            rep.a[3] = rc.bottom;
            r = 1;
        }
        break;
    }
    case wire::kOpEnable: r = local_enable(h, req.wparam != 0); break;
    case wire::kOpIsVisible: r = q && q->isVisible(); break;
    case wire::kOpSetForeground: r = local_foreground(h); break;
    case wire::kOpGetParent:
        if (auto w = find_window(h)) r = w->parent;
        break;
    case wire::kOpIsEnabled: r = q && q->isEnabled(); break;
    case wire::kOpIsIconic: r = q && q->isWindow() && q->isMinimized(); break;
    case wire::kOpBringToTop:
        if (q) {
            // A top-level window is also activated (BringWindowToTop).
            q->raise();
            if (q->isWindow()) {
                q->activateWindow();
                note_activated(h);
            }
            r = 1;
        }
        break;
    case wire::kOpIsZoomed: r = q && q->isWindow() && q->isMaximized(); break;
    case wire::kOpClientOrigin:
        if (q) {
            QPoint o = q->mapToGlobal(client_in_widget(*find_window(h)).topLeft());
            rep.a[0] = o.x();
            rep.a[1] = o.y();
            r = 1;
        }
        break;
    case wire::kOpInvalidate:
        if (q) {
            RECT rc{static_cast<int32_t>(req.a[0]), static_cast<int32_t>(req.a[1]), static_cast<int32_t>(req.a[2]),
                    static_cast<int32_t>(req.a[3])};
            invalidate_rect(h, (req.wparam & 1) ? &rc : nullptr, (req.wparam & 2) != 0);
            r = 1;
        }
        break;
    case wire::kOpDescribe:
        if (auto w = find_window(h)) {
            rp = w->class_name;
            rp += '\0';
            rp += w->text;
            rep.a[0] = w->top_level ? 1 : 0;
            r = 1;
        }
        break;
    case wire::kOpAttachChild:
        if (auto w = find_window(h)) {
            HWND child = static_cast<HWND>(req.wparam);
            auto& v = w->foreign_children;
            std::erase(v, child);
            if (req.lparam && !is_local(child) && v.size() < 511) v.push_back(child);
            QPoint o = q->mapToGlobal(client_in_widget(*w).topLeft());
            rep.a[0] = o.x();
            rep.a[1] = o.y();
            r = 1;
        }
        break;
    case wire::kOpParentMoved:
        if (auto w = find_window(h); w && w->foreign_parent && q) {
            w->parent_origin = QPoint(static_cast<int>(req.a[0]), static_cast<int>(req.a[1]));
            q->move(w->parent_origin + w->offset);
            q->sync_geometry();
            r = 1;
        }
        break;
    case wire::kOpParentGone:
        if (auto w = find_window(h); w && w->foreign_parent) {
            w->foreign_parent = false;
            w->parent = 0;
            r = 1;
        }
        break;
    case wire::kOpPicture:
        if (q) {
            QByteArray png;
            QBuffer buffer(&png);
            const QImage picture = q->grab().toImage().convertToFormat(QImage::Format_RGB32);
            if (buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG")) {
                rp.assign(png.constData(), static_cast<std::size_t>(png.size()));
                r = 1;
            }
        }
        break;
    default: break;
    }
    rep.lparam = r;
}

HWND top_of(HWND hwnd) {
    auto* q = widget_of(find_window(hwnd));
    if (!q) return 0;
    auto* t = dynamic_cast<QelWidget*>(q->window());
    return t ? t->hwnd() : 0;
}

void note_activated(HWND hwnd, bool raise) {
    HWND t = top_of(hwnd);
    auto w = find_window(t);
    if (!w || !w->top_level) return;
    if (raise) desk_stack(t, kStackTop);
    // The focus stays where it was inside that window, else the window itself.
    HWND f = state().focus;
    desk_active(t, f && top_of(f) == t ? f : t);
}

void notify_foreign_children(HWND hwnd) {
    auto w = find_window(hwnd);
    auto* q = widget_of(w);
    if (!q || w->foreign_children.empty()) return;
    QPoint o = q->mapToGlobal(client_in_widget(*w).topLeft());
    int64_t a[4] = {o.x(), o.y(), 0, 0};
    for (HWND ch : std::vector<HWND>(w->foreign_children)) {
        bool ok = op(ch, wire::kOpParentMoved, 0, 0, a) != 0;
        w = find_window(hwnd);
        if (!w) return;
        if (!ok) std::erase(w->foreign_children, ch);  // gone or detached meanwhile
    }
}

}  // namespace detail

using namespace detail;

// ---- set-up and loop ----------------------------------------------------------------------

bool init(int& argc, char** argv) {
    auto& s = state();
    if (!QApplication::instance()) {
        s.app = new QApplication(argc, argv);
    }
    QApplication::setQuitOnLastWindowClosed(false);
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
    first_loop_runs();
    QEventLoop loop;
    s.levels.push_back({&loop, &done, true});
    // The condition may also change through Qt events that are not messages (a dialog's
    // buttons): look at it now and then as well.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done() || state().quit_pending) loop.exit(0);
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
        if (timed_out || s.quit_pending || done()) break;
    }
    s.levels.pop_back();
    if (s.quit_pending) schedule_pump();  // the outer loop takes the quit
    return !s.quit_pending && done();
}

// ---- classes and windows ------------------------------------------------------------------

bool register_class(const WNDCLASS& wc) {
    if (wc.class_name.empty() || !wc.proc) return false;
    return state().classes.emplace(lower(wc.class_name), wc).second;
}

HWND create_window(std::string_view class_name, std::string_view title, uint32_t style, int x, int y,
                   int width, int height, HWND parent, void* create_param) {
    auto& s = state();
    if (!QApplication::instance()) return 0;
    auto cit = s.classes.find(lower(class_name));
    if (cit == s.classes.end()) return 0;
    HWND h = allocate_handle();
    if (!h) return 0;

    auto w = std::make_shared<Window>();
    w->hwnd = h;
    w->class_name = cit->second.class_name;
    w->proc = cit->second.proc;
    w->class_style = cit->second.style;
    w->unicode = cit->second.unicode;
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
    w->widget = q;
    if (q->isWindow()) q->setWindowTitle(to_qstring(w->text));

    // Position and size (the whole window).
    if (q->isWindow()) {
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
    q->move(x, y);
    q->resize(std::max(0, width), std::max(0, height));
    w->outer_wanted = QSize(std::max(0, width), std::max(0, height));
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
    auto w = find_window(hwnd);
    if (!w) return 0;
    if (index == GWLP_USERDATA) return w->user_data;
    if (index == GWL_STYLE) return static_cast<intptr_t>(w->style);
    return 0;
}

uint32_t set_class_background(HWND hwnd, uint32_t colour) {
    auto w = find_window(hwnd);
    if (!w) return kNoBackground;
    auto& s = state();
    auto it = s.classes.find(lower(w->class_name));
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
        if (wParam == static_cast<WPARAM>(VK_F4) && (lParam & (LPARAM(1) << 29)))
            call_proc(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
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
        default: break;
        }
        return 0;
    }
    default:
        return 0;
    }
}

// ---- sending and posting ------------------------------------------------------------------

LRESULT send_message(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (hwnd == 0) return 0;
    if (is_local(hwnd)) return find_window(hwnd) ? call_proc(hwnd, msg, wParam, lParam) : 0;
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
    if (!ipc_request(hwnd, h, payload, &reply)) return 0;
    if (msg == WM_GETTEXT && lParam && wParam > 0) {
        char* buf = reinterpret_cast<char*>(lParam);
        size_t n = std::min<size_t>(reply.payload.size(), wParam - 1);
        std::memcpy(buf, reply.payload.data(), n);
        buf[n] = '\0';
        return static_cast<LRESULT>(n);
    }
    return static_cast<LRESULT>(reply.h.lparam);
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

bool set_window_pos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
    int64_t a[4] = {x, y, cx, cy};
    return op(hwnd, wire::kOpSetPos, flags, static_cast<LPARAM>(insert_after), a) != 0;
}

bool move_window(HWND hwnd, int x, int y, int width, int height, bool repaint) {
    return set_window_pos(hwnd, 0, x, y, width, height,
                          SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

bool set_window_text(HWND hwnd, std::string_view text) {
    if (!is_window(hwnd)) return false;
    std::string t(text);
    return send_message(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(t.c_str())) != 0;
}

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
bool set_foreground_window(HWND hwnd) { return op(hwnd, wire::kOpSetForeground) != 0; }
bool bring_window_to_top(HWND hwnd) { return op(hwnd, wire::kOpBringToTop) != 0; }
HWND get_parent(HWND hwnd) { return static_cast<HWND>(op(hwnd, wire::kOpGetParent)); }
bool request_close(HWND hwnd) { return post_message(hwnd, WM_CLOSE, 0, 0); }
bool is_zoomed(HWND hwnd) { return op(hwnd, wire::kOpIsZoomed) != 0; }

bool client_to_screen(HWND hwnd, POINT* point) {
    Frame f;
    if (!point || !op(hwnd, wire::kOpClientOrigin, 0, 0, nullptr, &f)) return false;
    point->x += static_cast<int32_t>(f.h.a[0]);
    point->y += static_cast<int32_t>(f.h.a[1]);
    return true;
}

bool screen_to_client(HWND hwnd, POINT* point) {
    Frame f;
    if (!point || !op(hwnd, wire::kOpClientOrigin, 0, 0, nullptr, &f)) return false;
    point->x -= static_cast<int32_t>(f.h.a[0]);
    point->y -= static_cast<int32_t>(f.h.a[1]);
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
            w->parent_origin = QPoint(static_cast<int>(f.h.a[0]), static_cast<int>(f.h.a[1]));
            w->offset = q->pos() - w->parent_origin;
        }
    }
    w->parent = new_parent;
    reg_mark();
    if (visible && q->isHidden()) q->show();  // a new Qt parent hides the widget
    q->sync_geometry();
    return old;
}

// ---- the desktop ------------------------------------------------------------------------------

std::vector<HWND> top_level_windows() { return desk_stack_list(); }

HWND get_window(HWND hwnd, UINT cmd) {
    std::vector<HWND> v = desk_stack_list();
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

HWND get_foreground_window() { return desk_active_top(); }
HWND get_desktop_focus() { return desk_active_focus(); }

HWND find_window(const char* class_name, const char* title) {
    const std::string want_class = class_name ? lower(class_name) : std::string();
    for (HWND h : desk_stack_list()) {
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
        if (class_name && lower(cls) != want_class) continue;
        if (title && text != title) continue;
        return h;
    }
    return 0;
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
        if (HWND t = top_of(hwnd); t && desk_active_top() == t) desk_active(t, hwnd);
    }
    return old;
}

HWND get_focus() {
    auto& s = state();
    return find_window(s.focus) ? s.focus : 0;
}

int16_t get_key_state(int vk) {
    bool down = false;
    switch (vk) {
    case VK_SHIFT: down = g_mods & Qt::ShiftModifier; break;
    case VK_CONTROL: down = g_mods & Qt::ControlModifier; break;
    case VK_MENU: down = g_mods & Qt::AltModifier; break;
    case 1: down = g_buttons & Qt::LeftButton; break;
    case 2: down = g_buttons & Qt::RightButton; break;
    case 4: down = g_buttons & Qt::MiddleButton; break;
    default: break;
    }
    return down ? static_cast<int16_t>(0x8000) : 0;
}

// ---- surface ------------------------------------------------------------------------------

QImage* window_surface(HWND hwnd) {
    auto w = find_window(hwnd);
    return w ? &w->surface : nullptr;
}

void invalidate_rect(HWND hwnd, const RECT* rect, bool erase) {
    auto w = find_window(hwnd);
    if (!w) return;
    QRect r = rect ? QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1))
                   : QRect(QPoint(0, 0), w->surface.size());
    r = r.intersected(QRect(QPoint(0, 0), w->surface.size()));
    if (r.isEmpty()) return;
    w->update += r;
    if (erase) w->erase_area += r;
    if (auto* q = w->widget.data()) q->update(r.translated(client_in_widget(*w).topLeft()));
}

bool get_update_rect(HWND hwnd, RECT* rect) {
    auto w = find_window(hwnd);
    if (!w || w->update.isEmpty()) {
        if (rect) *rect = {};
        return false;
    }
    QRect b = w->update.boundingRect();
    if (rect) *rect = {b.left(), b.top(), b.left() + b.width(), b.top() + b.height()};
    return true;
}

bool update_needs_erase(HWND hwnd) {
    auto w = find_window(hwnd);
    return w && !w->erase_area.isEmpty();
}

bool erase_background(HWND hwnd, uintptr_t dc) {
    auto w = find_window(hwnd);
    if (!w || w->erase_area.isEmpty()) return false;
    const bool erased = call_proc(hwnd, WM_ERASEBKGND, dc, 0) != 0;
    if (auto w2 = find_window(hwnd)) w2->erase_area = QRegion();
    return !erased;
}

void validate_rect(HWND hwnd, const RECT* rect) {
    auto w = find_window(hwnd);
    if (!w) return;
    if (!rect) {
        w->update = QRegion();
        w->erase_area = QRegion();
        return;
    }
    const QRect r(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1));
    w->update -= r;
    w->erase_area -= r;
    if (w->update.isEmpty()) w->erase_area = QRegion();
}

void update_window(HWND hwnd) {
    auto w = find_window(hwnd);
    if (!w || w->update.isEmpty()) return;
    if (auto* q = w->widget.data(); q && q->isVisible())
        q->repaint(w->update.translated(client_in_widget(*w).topLeft()));
}

QWidget* window_widget(HWND hwnd) {
    auto w = find_window(hwnd);
    return w ? w->widget.data() : nullptr;
}

bool set_window_band(HWND hwnd, int band, int size) {
    auto w = find_window(hwnd);
    auto* q = widget_of(w);
    if (!q || band < BAND_MENU || band > BAND_HSCROLL) return false;
    size = std::clamp(size, 0, 4096);
    if (w->band[band] == size) return true;
    w->band[band] = size;
    reg_mark();
    q->sync_geometry();  // the surface and WM_SIZE follow the new client size
    if (!find_window(hwnd)) return true;
    if (band == BAND_MENU) notify_foreign_children(hwnd);
    if (auto* q2 = widget_of(find_window(hwnd))) q2->update();
    return true;
}

bool get_band_rect(HWND hwnd, int band, RECT* rect) {
    auto w = find_window(hwnd);
    auto* q = widget_of(w);
    if (!q || !rect || band < BAND_MENU || band > BAND_HSCROLL) return false;
    const QRect c = client_in_widget(*w);
    QRect r;
    switch (band) {
    case BAND_MENU: r = QRect(0, 0, q->width(), c.top()); break;
    case BAND_VSCROLL: r = QRect(c.right() + 1, c.top(), q->width() - c.width(), c.height()); break;
    default: r = QRect(0, c.bottom() + 1, c.width(), q->height() - c.top() - c.height()); break;
    }
    if (w->band[band] == 0) r = QRect();
    *rect = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    return true;
}

void add_destroy_hook(std::function<void(HWND)> hook) {
    if (hook) state().destroy_hooks.push_back(std::move(hook));
}

void set_ime_cursor_rect(HWND hwnd, const RECT& r) {
    auto w = find_window(hwnd);
    if (!w) return;
    w->ime_rect = QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
    if (w->widget && QGuiApplication::focusObject() == w->widget.data())
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

}  // namespace plat::win
