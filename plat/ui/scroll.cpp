/*
 * Keeps Win32 scroll-bar state for each (handle, bar) pair in one process-wide map and mirrors it
 * into Qt scroll bars. The public calls find a Bar through bar_of, creating a window's own bar on
 * first use, and change its ScrollState through apply. refresh then copies the state into the
 * QScrollBar and, for a window's own bars, sets the window's bands and bar geometry. User actions
 * on a bar are sent back as WM_HSCROLL or WM_VSCROLL requests to the notify window. The bar moves
 * only when that window calls set_scroll_pos or set_scroll_info. forget_scroll_bars drops a
 * handle's entries.
 */
#include "plat/ui/scroll.h"

#include "plat/ui/internal.h"
#include "plat/win/win_qt.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QWidget>
#include <climits>
#include <map>
#include <utility>

namespace plat::ui {

using plat::win::LPARAM;
using plat::win::WPARAM;

// Range 0..99 with page 10 gives 99 - 9 = 90; with page 0 it gives 99. The result is never below
// min, and the arithmetic is done in int64_t so it cannot overflow.
int ScrollState::max_pos() const {
    int64_t p = static_cast<int64_t>(max) - std::max<int64_t>(static_cast<int64_t>(page) - 1, 0);
    return static_cast<int>(std::max<int64_t>(p, min));
}

// Range 0..99 (span 100) with page 10 can scroll; with page 100 it cannot. A range of a single
// value, where max equals min, never scrolls.
bool ScrollState::scrollable() const {
    return static_cast<int64_t>(max) - min + 1 > static_cast<int64_t>(page) && max > min;
}

// The page is cut to the span only after the range is set, so narrowing the range also cuts an
// older page. For example, range 0..9 with page 20 gives page 10, max_pos 0 and pos 0. track is
// reset to the clamped position.
int ScrollState::apply(const SCROLLINFO& si) {
    if (si.fMask & SIF_PAGE) page = si.nPage;
    if (si.fMask & SIF_RANGE) {
        // An invalid range becomes 0..0 instead of keeping the old one, so the span is always at
        // least 1.
        if (si.nMin > si.nMax || static_cast<int64_t>(si.nMax) - si.nMin > INT_MAX) {
            min = 0;
            max = 0;
        } else {
            min = si.nMin;
            max = si.nMax;
        }
    }
    int64_t span = static_cast<int64_t>(max) - min + 1;
    if (static_cast<int64_t>(page) > span) page = static_cast<UINT>(span);
    if (si.fMask & SIF_POS) pos = si.nPos;
    if (si.fMask & SIF_DISABLENOSCROLL) disable_no_scroll = true;
    if (pos < min) pos = min;
    if (pos > max_pos()) pos = max_pos();
    track = pos;
    return pos;
}

namespace {

// view becomes null if its widget is deleted. forced_hidden comes from show_scroll_bar, and
// is_control marks SB_CTL bars, whose visibility sync_view leaves alone.
struct Bar {
    ScrollState state;
    QPointer<QScrollBar> view;
    bool forced_hidden = false;
    bool is_control = false;
    HWND notify = 0;  // where WM_xSCROLL goes
    HWND control = 0; // lParam of the notification (SB_CTL)
    bool vertical = true;
};

using Key = std::pair<HWND, int>;
// std::map keeps each element at the same address across inserts, so the Bar* returned by bar_of
// stays valid until that entry is erased.
std::map<Key, Bar>& bars() {
    static std::map<Key, Bar> b;
    return b;
}

void send_request(const Bar& b, UINT code, int pos) {
    // Only the low 16 bits of pos are sent. For example, pos 300 with SB_THUMBTRACK (5) gives
    // wParam 0x012C0005.
    WPARAM wp = (static_cast<WPARAM>(static_cast<uint16_t>(pos)) << 16) | (code & 0xFFFF);
    plat::win::send_message(b.notify, b.vertical ? plat::win::WM_VSCROLL : plat::win::WM_HSCROLL,
                            wp, static_cast<LPARAM>(b.control));
}

void sync_view(Bar& b) {
    QScrollBar* v = b.view;
    if (!v) return;
    const ScrollState& s = b.state;
    // The view's signals are blocked while the state is copied into it.
    QSignalBlocker block(v);
    int page = static_cast<int>(std::min<UINT>(s.page, INT_MAX));
    // QScrollBar's maximum is the last position, so max_pos is used here and not max. The page
    // step is at least 1.
    v->setRange(s.min, s.max_pos());
    v->setPageStep(page > 0 ? page : 1);
    v->setSingleStep(1);
    v->setValue(s.pos);
    bool can = s.scrollable() && s.disabled_arrows != ESB_DISABLE_BOTH;
    v->setEnabled(can);
    // Only a window's own bars get their visibility here: shown when they can scroll, or when
    // SIF_DISABLENOSCROLL was set, unless show_scroll_bar hid them.
    if (!b.is_control) v->setVisible(!b.forced_hidden && (s.scrollable() || s.disable_no_scroll));
}

void place_window_bars(QWidget* host, HWND hwnd);

// A window's own bars are non-client parts: the mouse moving over one gives the window
// WM_NCMOUSEMOVE with the hit-test code of the bar and the point in screen coordinates.
class NcMoveReporter : public QObject {
public:
    // The reporter is a child of the view, so it is deleted with it. Mouse tracking makes move
    // events arrive even with no button held.
    NcMoveReporter(QScrollBar* view, HWND hwnd, bool vertical) : QObject(view), hwnd_(hwnd), vertical_(vertical) {
        view->setMouseTracking(true);
        view->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseMove) {
            const QPoint p = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
            // Each coordinate passes through int16_t, so a negative screen coordinate keeps its
            // sign within its 16 bits.
            plat::win::send_message(hwnd_, plat::win::WM_NCMOUSEMOVE, vertical_ ? HTVSCROLL : HTHSCROLL,
                                    plat::win::MAKELPARAM(static_cast<uint16_t>(static_cast<int16_t>(p.x())),
                                                          static_cast<uint16_t>(static_cast<int16_t>(p.y()))));
        }
        // Returning false lets the scroll bar still handle the move.
        return false;
    }

private:
    HWND hwnd_;
    bool vertical_;
};

class BarPlacer : public QObject {
public:
    BarPlacer(QWidget* host, HWND hwnd) : QObject(host), hwnd_(hwnd) {
        host->installEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        // Every resize of the host places its bars again.
        if (e->type() == QEvent::Resize) place_window_bars(static_cast<QWidget*>(o), hwnd_);
        return false;
    }

private:
    HWND hwnd_;
};

void place_window_bars(QWidget* host, HWND hwnd) {
    // A bar's band is as wide as the style's scroll-bar extent when the bar is visible, and 0 when
    // it is not.
    int ext = host->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    auto visible = [&](int which) {
        auto it = bars().find({hwnd, which});
        return it != bars().end() && it->second.view && it->second.view->isVisibleTo(host);
    };
    // The bars get bands of their own beside the client area (the window gets WM_SIZE).
    plat::win::set_window_band(hwnd, plat::win::BAND_VSCROLL, visible(SB_VERT) ? ext : 0);
    plat::win::set_window_band(hwnd, plat::win::BAND_HSCROLL, visible(SB_HORZ) ? ext : 0);
    for (int which : {SB_VERT, SB_HORZ}) {
        auto it = bars().find({hwnd, which});
        plat::win::RECT r;
        if (it == bars().end() || !it->second.view || !visible(which) ||
            !plat::win::get_band_rect(hwnd, which == SB_VERT ? plat::win::BAND_VSCROLL : plat::win::BAND_HSCROLL, &r))
            continue;
        it->second.view->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
}

void connect_view(QScrollBar* view, Key key) {
    // The entry is looked up again on every action because send_message can run window code that
    // erases it; hence the count check before each later use.
    QObject::connect(view, &QAbstractSlider::actionTriggered, view, [key, view](int action) {
        auto it = bars().find(key);
        if (it == bars().end()) return;
        Bar& b = it->second;
        UINT code = SB_ENDSCROLL;
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
        case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
        case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
        case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
        case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
        case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
        case QAbstractSlider::SliderMove:
            // Dragging updates track and sends SB_THUMBTRACK with the slider's position. No
            // SB_ENDSCROLL is sent until the slider is released.
            b.state.track = view->sliderPosition();
            send_request(b, SB_THUMBTRACK, b.state.track);
            return;
        default: return;
        }
        // The window decides where the bar goes (it calls set_scroll_pos); the slider
        // keeps its position until then, as a Windows scroll bar does.
        view->setSliderPosition(b.state.pos);
        send_request(b, code, b.state.pos);
        if (bars().count(key)) send_request(bars()[key], SB_ENDSCROLL, 0);
    });
    QObject::connect(view, &QAbstractSlider::sliderReleased, view, [key, view] {
        auto it = bars().find(key);
        if (it == bars().end()) return;
        int p = view->sliderPosition();
        // After SB_THUMBPOSITION and SB_ENDSCROLL, sync_view puts the slider at state.pos. That is
        // wherever the window set it, or the old position if it did not.
        send_request(it->second, SB_THUMBPOSITION, p);
        if (bars().count(key)) send_request(bars()[key], SB_ENDSCROLL, 0);
        if (bars().count(key)) sync_view(bars()[key]);
    });
}

// The bar of a window or control; nullptr when the window is unknown.
Bar* bar_of(HWND hwnd, int which, bool create) {
    // SB_CTL entries are never created here, only by register_scroll_control. A window's own bar
    // is created only when create is set and the handle is a live window.
    if (which != SB_HORZ && which != SB_VERT && which != SB_CTL) return nullptr;
    auto it = bars().find({hwnd, which});
    if (it != bars().end()) return &it->second;
    if (which == SB_CTL || !create || !plat::win::is_window(hwnd)) return nullptr;
    Bar& b = bars()[{hwnd, which}];
    // Range 0..100, page 0, position 0.
    b.state.max = 100;  // the default range of a window's own bars
    b.notify = hwnd;
    b.vertical = which == SB_VERT;
    QWidget* host = plat::win::window_widget(hwnd);
    // A view is made only when a QApplication exists and the window has a widget. Otherwise the
    // bar keeps state only, and sync_view returns at once.
    if (host && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        b.view = new QScrollBar(b.vertical ? Qt::Vertical : Qt::Horizontal, host);
        b.view->hide();
        connect_view(b.view, {hwnd, which});
        new NcMoveReporter(b.view, hwnd, b.vertical);
        // The property lets a host get one BarPlacer even when it has both bars.
        if (!host->property("qel_ui_scroll_placer").toBool()) {
            host->setProperty("qel_ui_scroll_placer", true);
            new BarPlacer(host, hwnd);
        }
    }
    return &b;
}

void refresh(HWND hwnd, Bar& b) {
    sync_view(b);
    if (!b.is_control)
        if (QWidget* host = plat::win::window_widget(hwnd)) place_window_bars(host, hwnd);
}

}  // namespace

namespace detail {
// A "SCROLLBAR" control: its bar is SB_CTL of the control's handle.
void register_scroll_control(HWND ctl, HWND parent, QScrollBar* view) {
    // operator[] reuses an existing entry for this handle and keeps its state.
    Bar& b = bars()[{ctl, SB_CTL}];
    b.is_control = true;
    b.notify = parent;
    b.control = ctl;
    b.vertical = view->orientation() == Qt::Vertical;
    b.view = view;
    connect_view(view, {ctl, SB_CTL});
    sync_view(b);
}
void forget_scroll_bars(HWND hwnd) {
    for (int w : {SB_HORZ, SB_VERT, SB_CTL}) {
        auto it = bars().find({hwnd, w});
        if (it == bars().end()) continue;
        // Only the views of a window's own bars are deleted here; a control's view is not.
        if (!it->second.is_control) delete it->second.view.data();
        bars().erase(it);
    }
}
}  // namespace detail

int set_scroll_info(HWND hwnd, int which, const SCROLLINFO& si, bool) {
    Bar* b = bar_of(hwnd, which, true);
    if (!b) return 0;
    // The redraw argument is not used; the view is always refreshed.
    int p = b->state.apply(si);
    refresh(hwnd, *b);
    return p;
}

bool get_scroll_info(HWND hwnd, int which, SCROLLINFO& si) {
    // With create set, asking a live window for a bar it never set creates one with the default
    // range and returns true.
    Bar* b = bar_of(hwnd, which, true);
    if (!b) return false;
    if (si.fMask & SIF_RANGE) {
        si.nMin = b->state.min;
        si.nMax = b->state.max;
    }
    if (si.fMask & SIF_PAGE) si.nPage = b->state.page;
    if (si.fMask & SIF_POS) si.nPos = b->state.pos;
    if (si.fMask & SIF_TRACKPOS) si.nTrackPos = b->state.track;
    return true;
}

int set_scroll_pos(HWND hwnd, int which, int pos, bool redraw) {
    Bar* b = bar_of(hwnd, which, true);
    if (!b) return 0;
    // The old position is read before set_scroll_info clamps the new one. For example, range
    // 0..100, page 0 and pos 150 becomes 100, and the call returns the previous position.
    int old = b->state.pos;
    SCROLLINFO si;
    si.fMask = SIF_POS;
    si.nPos = pos;
    set_scroll_info(hwnd, which, si, redraw);
    return old;
}

int get_scroll_pos(HWND hwnd, int which) {
    Bar* b = bar_of(hwnd, which, true);
    return b ? b->state.pos : 0;
}

bool set_scroll_range(HWND hwnd, int which, int min, int max, bool redraw) {
    // The range is checked before any bar is created, so a rejected call leaves no new entry.
    if (static_cast<int64_t>(max) - min > INT_MAX) return false;
    Bar* b = bar_of(hwnd, which, true);
    if (!b) return false;
    SCROLLINFO si;
    si.fMask = SIF_RANGE;
    si.nMin = min;
    si.nMax = max;
    set_scroll_info(hwnd, which, si, redraw);
    return true;
}

bool get_scroll_range(HWND hwnd, int which, int* min, int* max) {
    Bar* b = bar_of(hwnd, which, true);
    if (!b) return false;
    if (min) *min = b->state.min;
    if (max) *max = b->state.max;
    return true;
}

bool show_scroll_bar(HWND hwnd, int which, bool show) {
    bool any = false;
    for (int w : {SB_HORZ, SB_VERT, SB_CTL}) {
        // SB_BOTH selects both of a window's own bars but not SB_CTL; any other value selects only
        // the bar it names.
        if (!(w == which || (which == SB_BOTH && w != SB_CTL))) continue;
        Bar* b = bar_of(hwnd, w, true);
        if (!b) continue;
        any = true;
        b->forced_hidden = !show;
        // A control's view is shown or hidden directly, because sync_view leaves a control's
        // visibility alone.
        if (b->is_control && b->view) b->view->setVisible(show);
        refresh(hwnd, *b);
    }
    return any;
}

bool enable_scroll_bar(HWND hwnd, int which, UINT arrows) {
    bool any = false;
    for (int w : {SB_HORZ, SB_VERT, SB_CTL}) {
        if (!(w == which || (which == SB_BOTH && w != SB_CTL))) continue;
        Bar* b = bar_of(hwnd, w, true);
        if (!b) continue;
        any = true;
        // Only the two arrow bits are kept. sync_view disables the view only when both are set.
        b->state.disabled_arrows = arrows & ESB_DISABLE_BOTH;
        refresh(hwnd, *b);
    }
    return any;
}

}  // namespace plat::ui
