// The Qt widget of a window: Qt's events become the window's messages (input, paint,
// size, move, activation, focus, the input method), and the surface it shows with the
// parts waiting to be painted.
#include "plat/win/win_internal.h"

#include "plat/base/text/text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>
#include <QWheelEvent>
#include <qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace plat::win {
namespace detail {

bool window_system_activates() {
    const QString p = QGuiApplication::platformName();
    return p != QLatin1String("offscreen") && p != QLatin1String("minimal");
}

namespace {

// Input state as of the input message being handled (GetKeyState).
Qt::KeyboardModifiers g_mods;
Qt::MouseButtons g_buttons;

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

}  // namespace

namespace {

// The frame's margins around a top-level widget's client area as the window system tells
// them now (none until the window manager has framed the window).
QMargins frame_margins(QWidget* q) {
    if (!q->isWindow()) return {};
    if (QWindow* wh = q->windowHandle(); wh && q->testAttribute(Qt::WA_WState_Created)) return wh->frameMargins();
    const QRect f = q->frameGeometry(), g = q->geometry();
    return {g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom()};
}

// Whether the window system frames windows at all (not the offscreen ones of tests and
// headless runs).
bool framing_platform() {
    const QString p = QGuiApplication::platformName();
    return p != QLatin1String("offscreen") && p != QLatin1String("minimal");
}

}  // namespace

// The size of the frame around the client area of a top-level widget (0 until the window
// system has told us).
QSize frame_extra(QWidget* q) {
    const QMargins m = frame_margins(q);
    return {std::max(0, m.left() + m.right()), std::max(0, m.top() + m.bottom())};
}

QRect outer_rect(QWidget* q) {
    if (!q->isWindow()) return QRect(q->mapToGlobal(QPoint(0, 0)), q->size());
    return q->geometry().marginsAdded(frame_margins(q));
}

namespace {

// The client area that gives the whole window the corner and size last asked for, within
// the frame's margins m.
QRect settle_target(const Window& w, QWidget* q, const QMargins& m) {
    QRect client = q->geometry();
    if (w.outer_wanted.isValid())
        client.setSize((w.outer_wanted - QSize(m.left() + m.right(), m.top() + m.bottom())).expandedTo(QSize(0, 0)));
    if (w.outer_pos_wanted) client.moveTopLeft(*w.outer_pos_wanted + QPoint(m.left(), m.top()));
    return client;
}

// The next look of a running settle; none once the settle is over (the window got where
// it was asked meanwhile: keep_outer_rect).
void continue_settle(HWND hwnd) {
    if (auto w = find_window(hwnd); w && w->settling) settle_frame(hwnd);
}

}  // namespace

void settle_frame(HWND hwnd) {
    auto w = find_window(hwnd);
    auto* q = widget_of(w);
    if (!q || !q->isWindow() || !framing_platform()) return;
    const auto now = std::chrono::steady_clock::now();
    if (!w->settling) {
        // Each placement or show gives the window manager this long to frame the window.
        w->settle_until = now + std::chrono::milliseconds(3000);
        w->settling = true;
        w->frame_pending = false;
        w->settle_framed = false;
        QTimer::singleShot(0, q, [hwnd] { continue_settle(hwnd); });
        return;
    }
    const bool normal = !(q->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    if (q->isHidden() || !normal) {
        w->settling = false;
        return;
    }
    const QMargins m = frame_margins(q);
    if (!m.isNull() && !w->settle_framed) {
        // Framed now (late when the settle's loop ran late): the window manager gets its
        // time to take the placement from here.
        w->settle_framed = true;
        w->settle_until = now + std::chrono::milliseconds(3000);
    }
    if (now >= w->settle_until) {
        // Not framed yet: a busy window manager may frame the window any time later, and
        // the placement is applied then (keep_outer_rect).
        w->settling = false;
        w->frame_pending = m.isNull();
        return;
    }
    if (m.isNull()) {
        QTimer::singleShot(20, q, [hwnd] { continue_settle(hwnd); });  // not framed yet
        return;
    }
    const QRect client = settle_target(*w, q, m);
    if (client == q->geometry()) {
        // Where it was asked to be: settled; others read the frame's rectangle from now on.
        w->settling = false;
        reg_mark();
        return;
    }
    q->setGeometry(client);
    q->sync_geometry();
    reg_mark();
    // Once more, a little later: the window manager may not have taken that yet.
    QTimer::singleShot(50, q, [hwnd] { continue_settle(hwnd); });
}

QelWidget::QelWidget(HWND hwnd, QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags), hwnd_(hwnd) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_KeyCompression, false);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

bool QelWidget::focusNextPrevChild(bool next) {
    auto top = find_window(top_of(hwnd_));
    if (!top || !top->dialog) return false;  // the key goes on to the procedure
    return QWidget::focusNextPrevChild(next);
}

bool QelWidget::event(QEvent* e) {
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

void QelWidget::paintEvent(QPaintEvent* e) {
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

void QelWidget::keep_outer_rect() {
    auto w = find_window(hwnd_);
    if (w && w->settling && isWindow() && !isHidden() && framing_platform() &&
        !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))) {
        // The window system put the window where the settle asks: the placement is over
        // now, not at the settle's next look, so a move that follows is the user's and is
        // kept (below, at that move), where the settle's next look would have undone it.
        const QMargins m = frame_margins(this);
        if (!m.isNull() && settle_target(*w, this, m) == geometry()) {
            w->settling = false;
            reg_mark();
        }
        return;
    }
    if (w && w->frame_pending && isWindow() && !w->settling && !frame_margins(this).isNull()) {
        // The window manager framed the window after the last settle ended: the placement
        // asked before goes on now, once; later moves are the user's.
        w->frame_pending = false;
        settle_frame(hwnd_);
        return;
    }
    if (!w || !isWindow() || w->settling || w->own_state_change || !isVisible() || !framing_platform()) return;
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    const QMargins m = frame_margins(this);
    if (m.isNull()) return;  // not framed yet: the layer still places it
    const QRect outer = geometry().marginsAdded(m);
    w->outer_pos_wanted = QPoint(fit_coord(outer.x()), fit_coord(outer.y()));
    w->outer_wanted = outer.size();
}

bool QelWidget::nativeEvent(const QByteArray& type, void* message, qintptr* result) {
    // Once Qt has taken the event in (the frame's margins are read afresh after it).
    if (auto w = find_window(hwnd_); w && w->frame_pending)
        QTimer::singleShot(0, this, [this] { keep_outer_rect(); });
    return QWidget::nativeEvent(type, message, result);
}

void QelWidget::showEvent(QShowEvent* e) {
    // The frame's size may be known once a top-level window is shown: keep the whole
    // window at the size that was asked for; until the window manager has framed it, the
    // layer keeps at it (settle_frame).
    auto w = find_window(hwnd_);
    if (w && isWindow() && w->outer_wanted.isValid()) {
        QSize extra = frame_extra(this);
        QSize client = (w->outer_wanted - extra).expandedTo(QSize(0, 0));
        if (!extra.isNull() && client != size()) resize(client);
    }
    QWidget::showEvent(e);
    if (w && isWindow()) settle_frame(hwnd_);
    // Once the window system has shown the window (after this event).
    if (w && isWindow() && w->parent && !w->foreign_parent)
        QTimer::singleShot(0, this, [h = hwnd_] { keep_above_owner(h); });
}

uint32_t shown_window_id(QWidget* top) {
    top->winId();  // a native window when it had none yet
    const QWindow* handle = top->windowHandle();
    const WId id = handle ? handle->winId() : 0;
    return id <= WId(UINT32_MAX) ? static_cast<uint32_t>(id) : 0;
}

void keep_above_owner(HWND hwnd) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    auto w = find_window(hwnd);
    if (!c || !w || !w->parent || w->foreign_parent || !widget_of(w) || !widget_of(w)->isWindow()) return;
    // The owner's process tells its window's id at each show: the owner too may have been
    // shown in a new X window since (a request like any other: a busy owner is waited
    // for, a gone one answers nothing).
    Frame f;
    if (!op(w->parent, wire::kOpNativeWindow, 0, 0, nullptr, &f)) return;
    w = find_window(hwnd);  // the wait may have run other requests
    if (!w || f.h.a[0] <= 0 || f.h.a[0] > int64_t(UINT32_MAX)) return;
    QelWidget* q = widget_of(w);
    if (!q || !q->isVisible() || !q->windowHandle()) return;
    const xcb_window_t self = shown_window_id(q);
    const auto owner = static_cast<xcb_window_t>(f.h.a[0]);
    if (!self || self == owner) return;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, self, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &owner);
    xcb_flush(c);
}

bool shown_iconic_top(HWND hwnd) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    xcb_window_t id = 0;
    if (auto w = find_window(hwnd); w && widget_of(w)) {
        QWidget* top = widget_of(w)->window();
        if (top->isMinimized()) return true;
        // No X window yet: nothing the window manager could have iconified.
        if (!c || !top->windowHandle()) return false;
        id = shown_window_id(top);
    } else {
        if (!c) return is_iconic(hwnd);
        Frame f;
        if (!op(hwnd, wire::kOpNativeWindow, 0, 0, nullptr, &f)) return false;
        if (f.h.a[0] <= 0 || f.h.a[0] > int64_t(UINT32_MAX)) return is_iconic(hwnd);
        id = static_cast<xcb_window_t>(f.h.a[0]);
    }
    if (!id) return false;
    // WM_STATE as the window manager set it (ICCCM 4.1.3.1): its first item is the state,
    // 3 for iconic.
    static xcb_atom_t wm_state = XCB_ATOM_NONE;
    if (wm_state == XCB_ATOM_NONE) {
        static const char kName[] = "WM_STATE";
        xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof kName - 1, kName), nullptr);
        if (a) wm_state = a->atom;
        std::free(a);
        if (wm_state == XCB_ATOM_NONE) return is_iconic(hwnd);
    }
    xcb_get_property_reply_t* r = xcb_get_property_reply(c, xcb_get_property(c, 0, id, wm_state, wm_state, 0, 1), nullptr);
    bool iconic = false;
    if (r && xcb_get_property_value_length(r) >= 4) {
        uint32_t st = 0;
        std::memcpy(&st, xcb_get_property_value(r), 4);
        iconic = st == 3;
    }
    std::free(r);
    return iconic;
}

// Surface, WM_SIZE and WM_MOVE follow the geometry now, also while hidden (Qt delays
// those events for hidden widgets; Windows does not).
void QelWidget::sync_geometry() {
    sync_size();
    send_move();
}

void QelWidget::sync_size() {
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

void QelWidget::changeEvent(QEvent* e) {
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

void QelWidget::closeEvent(QCloseEvent* e) {
    e->ignore();  // the procedure decides (WM_CLOSE -> destroy_window by default)
    if (find_window(hwnd_)) call_proc(hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void QelWidget::focusInEvent(QFocusEvent*) {
    auto& s = state();
    HWND old = s.focus;
    s.focus = hwnd_;
    if (HWND t = top_of(hwnd_); t && get_foreground_window() == t) desk_active(t, hwnd_);
    call_proc(hwnd_, WM_SETFOCUS, old, 0);
}

void QelWidget::focusOutEvent(QFocusEvent*) {
    auto& s = state();
    if (s.focus == hwnd_) s.focus = 0;
    QWidget* next = QApplication::focusWidget();
    HWND to = 0;
    if (auto* q = dynamic_cast<QelWidget*>(next)) to = q->hwnd();
    call_proc(hwnd_, WM_KILLFOCUS, to, 0);
}

void QelWidget::mouseMoveEvent(QMouseEvent* e) {
    g_mods = e->modifiers();
    g_buttons = e->buttons();
    auto w = find_window(hwnd_);
    if (!w) return;
    QPoint p = e->position().toPoint() - client_in_widget(*w).topLeft();
    call_proc(hwnd_, WM_MOUSEMOVE, mk_flags(e->buttons(), e->modifiers()), MAKELPARAM(p.x(), p.y()));
}

void QelWidget::wheelEvent(QWheelEvent* e) {
    g_mods = e->modifiers();
    g_buttons = e->buttons();
    QPoint g = e->globalPosition().toPoint();
    int delta = e->angleDelta().y();
    call_proc(hwnd_, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<int>(mk_flags(e->buttons(), e->modifiers())), delta),
              MAKELPARAM(g.x(), g.y()));
}

void QelWidget::inputMethodEvent(QInputMethodEvent* e) {
    QString commit = e->commitString();
    if (!commit.isEmpty()) deliver_chars(commit, WM_CHAR, 1);
    e->accept();
}

QVariant QelWidget::inputMethodQuery(Qt::InputMethodQuery q) const {
    if (q == Qt::ImCursorRectangle || q == Qt::ImAnchorRectangle) {
        auto w = find_window(hwnd_);
        if (w && w->ime_rect.isValid()) return w->ime_rect.translated(client_in_widget(*w).topLeft());
        return QRect(0, 0, 1, 16);
    }
    if (q == Qt::ImEnabled) return true;
    return QWidget::inputMethodQuery(q);
}

void QelWidget::send_size() {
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

void QelWidget::send_move() {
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

void QelWidget::mouse(QMouseEvent* e, int kind) {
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

void QelWidget::key(QKeyEvent* e, bool down) {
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

void QelWidget::deliver_chars(const QString& text, UINT msg, LPARAM lp) {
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

namespace {

// The mnemonic of a title ("ﾌｧｲﾙ(&F)" -> F; "&&" is a plain ampersand), upper case; none: 0.
QChar mnemonic_of(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&') continue;
        if (text[i + 1] == u'&') {
            ++i;
            continue;
        }
        return text[i + 1].toUpper();
    }
    return QChar();
}

}  // namespace

bool open_menu_bar(HWND hwnd, unsigned ch) {
    QelWidget* q = widget_of(find_window(hwnd));
    if (!q) return false;
    // The user-interface layer puts a window's menu bar in its menu band, a child of its
    // widget.
    QMenuBar* bar = nullptr;
    for (QMenuBar* b : q->findChildren<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly))
        if (b->isVisible() && !b->actions().isEmpty()) bar = b;
    if (!bar) return false;
    // F10 (0): the bar's first title; the toolkit's bar has no public way to be marked
    // without its menu open, so that menu opens (the arrows move along the bar from there,
    // Escape leaves it).
    const QChar want = ch < 0x80 ? QChar(static_cast<char16_t>(ch)).toUpper() : QChar(static_cast<char16_t>(ch));
    for (QAction* a : bar->actions()) {
        if (a->isSeparator() || !a->isVisible() || !a->isEnabled() || (ch != 0 && mnemonic_of(a->text()) != want)) continue;
        if (!a->menu()) {
            if (ch == 0) continue;
            a->trigger();  // a command on the bar itself runs
            return true;
        }
        // Its menu opens with its first item marked, as a menu opened by the keyboard is
        // (Enter chooses it; the arrows move on).
        bar->setActiveAction(a);
        if (QMenu* m = a->menu(); m && m->isVisible())
            for (QAction* item : m->actions())
                if (!item->isSeparator() && item->isVisible() && item->isEnabled()) {
                    m->setActiveAction(item);
                    break;
                }
        return true;
    }
    return false;
}

QelWidget* widget_of(const std::shared_ptr<Window>& w) {
    return w ? static_cast<QelWidget*>(w->widget.data()) : nullptr;
}

}  // namespace detail

using namespace detail;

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

bool copy_window_surface(HWND hwnd, std::vector<uint32_t>& out, int* w, int* h) {
    out.clear();
    const QImage* img = window_surface(hwnd);
    if (!img) return false;
    const int width = img->width(), height = img->height();
    out.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(img->constScanLine(y));
        uint32_t* dst = out.data() + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) dst[x] = row[x] | 0xFF000000u;
    }
    if (w) *w = width;
    if (h) *h = height;
    return true;
}

void invalidate_rect(HWND hwnd, const RECT* rect, bool erase) {
    auto w = find_window(hwnd);
    if (!w) return;
    const RECT f = rect ? fit_rect(*rect) : RECT{};
    QRect r = rect ? QRect(QPoint(f.left, f.top), QPoint(f.right - 1, f.bottom - 1)) : QRect(QPoint(0, 0), w->surface.size());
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
    const RECT f = fit_rect(*rect);
    const QRect r(QPoint(f.left, f.top), QPoint(f.right - 1, f.bottom - 1));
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

void set_ime_cursor_rect(HWND hwnd, const RECT& r) {
    auto w = find_window(hwnd);
    if (!w) return;
    const RECT f = fit_rect(r);
    w->ime_rect = QRect(QPoint(f.left, f.top), QPoint(f.right - 1, f.bottom - 1));
    if (w->widget && QGuiApplication::focusObject() == w->widget.data())
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

}  // namespace plat::win
