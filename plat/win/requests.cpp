// What this process does with one of its own windows when it is asked to, by its own
// calls or by another process (the wire::Op requests): show, place, enable, activate,
// describe, picture, attach windows of other processes; and the activation it records for the
// desktop.
#include "plat/win/win_internal.h"

#include "plat/base/process/process.h"

#include <QBuffer>

#include <algorithm>
#include <string>
#include <vector>

namespace plat::win::detail {

namespace {

void set_state(QelWidget* q, const std::shared_ptr<Window>& w, Qt::WindowStates st) {
    w->own_state_change = true;
    q->setWindowState(st);
    w->own_state_change = false;
}

}  // namespace

// ---- operations on a window of this process (also run for other processes) ------------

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
        if (q->isWindow() && shown_iconic_top(hwnd)) {
            // An iconic window is shown as it stands: neither restored nor activated (an
            // activation would have the window manager restore it).
            if (q->isHidden()) {
                q->setAttribute(Qt::WA_ShowWithoutActivating, true);
                q->show();
                q->setAttribute(Qt::WA_ShowWithoutActivating, false);
            }
            break;
        }
        q->show();
        if (q->isWindow()) q->activateWindow();
        if (top) note_activated(hwnd);
        break;
    }
    return was;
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

namespace {

bool local_set_pos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    x = fit_coord(x);
    y = fit_coord(y);
    auto w = find_window(hwnd);
    auto* q = widget_of(w);
    if (!q) return false;
    const QSize fitted = fit_window_size(q, cx, cy);
    cx = fitted.width();
    cy = fitted.height();
    if (!(flags & SWP_NOMOVE)) {
        if (w->foreign_parent) {
            // Relative to the parent's client area, as for a child window on Windows.
            Frame f;
            if (op(w->parent, wire::kOpClientOrigin, 0, 0, nullptr, &f))
                w->parent_origin = QPoint(fit_coord(f.h.a[0]), fit_coord(f.h.a[1]));
            w = find_window(hwnd);
            q = widget_of(w);
            if (!q) return false;
            w->offset = QPoint(x, y);
            q->move(w->parent_origin + w->offset);
        } else {
            q->move(x, y);
            if (q->isWindow()) w->outer_pos_wanted = QPoint(x, y);
        }
    }
    if (!(flags & SWP_NOSIZE)) {
        QSize extra = frame_extra(q);
        w->outer_wanted = QSize(cx, cy);
        q->resize(std::max(0, cx - extra.width()), std::max(0, cy - extra.height()));
    }
    if ((flags & (SWP_NOSIZE | SWP_NOMOVE)) != (SWP_NOSIZE | SWP_NOMOVE)) {
        q->sync_geometry();
        w = find_window(hwnd);
        q = widget_of(w);
        if (!q) return true;
        // The whole window, not the client area, goes where it was asked, also while the
        // window manager has yet to frame it.
        if (q->isWindow() && !q->isHidden()) settle_frame(hwnd);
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
    // An iconic window is not activated (the window system would restore it).
    if (q && !(flags & SWP_NOACTIVATE) && q->isWindow() && q->isVisible() && !shown_iconic_top(hwnd)) {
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
    const QRect g = outer_rect(q);
    *r = {fit_coord(g.left()), fit_coord(g.top()), fit_coord(static_cast<int64_t>(g.left()) + g.width()),
          fit_coord(static_cast<int64_t>(g.top()) + g.height())};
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
    // An iconic window stays down: the window system activates a window only by restoring
    // it.
    if (shown_iconic_top(hwnd)) return false;
    top->raise();
    top->activateWindow();
    note_activated(hwnd);
    return true;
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
        r = local_set_pos(h, static_cast<HWND>(req.lparam), fit_coord(req.a[0]), fit_coord(req.a[1]),
                          fit_size(req.a[2]), fit_size(req.a[3]), static_cast<UINT>(req.wparam));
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
            // A top-level window is also activated (BringWindowToTop), unless it is iconic.
            q->raise();
            if (q->isWindow() && !shown_iconic_top(h)) {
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
            RECT rc{fit_coord(req.a[0]), fit_coord(req.a[1]), fit_coord(req.a[2]), fit_coord(req.a[3])};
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
            w->parent_origin = QPoint(fit_coord(req.a[0]), fit_coord(req.a[1]));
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
    case wire::kOpNativeWindow:
        // What an owned window of another process names as its owner (WM_TRANSIENT_FOR).
        if (q) {
            rep.a[0] = static_cast<int64_t>(shown_window_id(q->window()));
            r = 1;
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
        Frame f;
        const bool ok = op(ch, wire::kOpParentMoved, 0, 0, a, &f) != 0;
        w = find_window(hwnd);
        if (!w) return;
        // Gone, or detached meanwhile (it answered no). One that did not answer within the
        // operations' bound (stopped, busy) stays attached: the move reaches it once it
        // answers again.
        if (!ok && (f.h.type == wire::kReply || !alive_anywhere(ch))) std::erase(w->foreign_children, ch);
    }
}

}  // namespace plat::win::detail
