// The screen, the work area, the mouse cursor and the system metrics.
#include "plat/win/win_internal.h"

#include <QApplication>
#include <QCursor>
#include <QVariant>
#include <QWidget>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>

#include <algorithm>

namespace plat::win {
namespace {

QScreen* primary() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
    return QGuiApplication::primaryScreen();
}

QStyle* style() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::style() : nullptr;
}

// The height of a one-line menu bar as the user-interface layer shows it.
int menu_bar_height() {
    static int h = [] {
        QMenuBar bar;
        bar.setNativeMenuBar(false);
        bar.addAction(QStringLiteral("X"));
        return bar.sizeHint().height();
    }();
    return h;
}

}  // namespace

bool get_work_area(RECT* rect) {
    QScreen* s = primary();
    if (!rect || !s) return false;
    QRect a = s->availableGeometry();
    *rect = {a.left(), a.top(), a.left() + a.width(), a.top() + a.height()};
    return true;
}

QSize top_level_bound() {
    RECT wa{};
    if (!get_work_area(&wa)) return QSize(SIZE_MAX_SIDE, SIZE_MAX_SIDE);
    return QSize(std::clamp<int32_t>(wa.right - wa.left, 1, SIZE_MAX_SIDE),
                 std::clamp<int32_t>(wa.bottom - wa.top, 1, SIZE_MAX_SIDE));
}

QSize child_bound(const QWidget* q) {
    QSize bound = top_level_bound();
    const QWidget* parent = q ? q->parentWidget() : nullptr;
    if (!parent) return bound;
    // What the parent shows of its children: its client area (less its menu and scroll bar
    // bands) when it is a window of the layer, else the whole parent widget.
    QSize shows = parent->size();
    if (auto* pw = dynamic_cast<const detail::QelWidget*>(parent))
        if (auto w = detail::find_window(pw->hwnd())) shows = detail::client_in_widget(*w).size();
    return bound.boundedTo(shows.expandedTo(QSize(0, 0)));
}

QSize fit_window_size(const QWidget* q, int64_t cx, int64_t cy) {
    QSize s(fit_size(cx), fit_size(cy));
    if (!q) return s;
    // A child window (WS_CHILD) shows inside its parent; any other window, also one owned
    // by a window of this process that Qt holds inside its owner's widget, is bounded like
    // a top-level window.
    const bool child = !q->isWindow() && q->property(kChildProperty).toBool();
    return s.boundedTo(child ? child_bound(q) : top_level_bound());
}

bool system_parameters_info(UINT action, UINT, void* pv, UINT) {
    if (action != SPI_GETWORKAREA) return false;
    return get_work_area(static_cast<RECT*>(pv));
}

int get_system_metrics(int index) {
    QScreen* s = primary();
    if (!s) return 0;
    QStyle* st = style();
    switch (index) {
    case SM_CXSCREEN: return s->geometry().width();
    case SM_CYSCREEN: return s->geometry().height();
    case SM_CXFULLSCREEN: return s->availableGeometry().width();
    case SM_CYFULLSCREEN:
        return std::max(0, s->availableGeometry().height() - (st ? st->pixelMetric(QStyle::PM_TitleBarHeight) : 0));
    case SM_CXVSCROLL: case SM_CYHSCROLL: return st ? st->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
    case SM_CYCAPTION: return st ? st->pixelMetric(QStyle::PM_TitleBarHeight) : 0;
    case SM_CYMENU: return st ? menu_bar_height() : 0;
    case SM_CXFRAME: case SM_CYFRAME: return st ? st->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth) : 0;
    default: return 0;
    }
}

bool get_cursor_pos(POINT* point) {
    if (!point || !primary()) return false;
    QPoint p = QCursor::pos();
    *point = {p.x(), p.y()};
    return true;
}

bool set_cursor_pos(int x, int y) {
    if (!primary()) return false;
    QCursor::setPos(fit_coord(x), fit_coord(y));
    return true;
}

bool set_window_cursor(HWND hwnd, int idc) {
    QWidget* w = window_widget(hwnd);
    if (!w) return false;
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (idc) {
    case IDC_IBEAM: shape = Qt::IBeamCursor; break;
    case IDC_WAIT: shape = Qt::WaitCursor; break;
    case IDC_CROSS: shape = Qt::CrossCursor; break;
    case IDC_SIZENWSE: shape = Qt::SizeFDiagCursor; break;
    case IDC_SIZENESW: shape = Qt::SizeBDiagCursor; break;
    case IDC_SIZEWE: shape = Qt::SizeHorCursor; break;
    case IDC_SIZENS: shape = Qt::SizeVerCursor; break;
    case IDC_SIZEALL: shape = Qt::SizeAllCursor; break;
    case IDC_HAND: shape = Qt::PointingHandCursor; break;
    default: idc = IDC_ARROW; break;
    }
    w->setCursor(QCursor(shape));
    w->setProperty("qel_cursor", idc);
    return true;
}

int get_window_cursor(HWND hwnd) {
    QWidget* w = window_widget(hwnd);
    if (!w) return 0;
    QVariant v = w->property("qel_cursor");
    return v.isValid() ? v.toInt() : IDC_ARROW;
}

}  // namespace plat::win
