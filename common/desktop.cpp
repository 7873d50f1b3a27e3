/*
 * Answers cursor, client-origin and work-area queries through Qt; each returns false when the
 * pointer is null or there is no GUI application or widget.
 */
#include "common/desktop.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace common::desktop {

namespace {
bool have_gui() {
    // qobject_cast gives null for a plain QCoreApplication or for none, so QCursor and QScreen are
    // never asked without a GUI.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}
}  // namespace

bool cursor_pos(plat::win::POINT* point) {
    if (!point || !have_gui()) return false;
    QPoint p = QCursor::pos();
    *point = {p.x(), p.y()};
    return true;
}

bool client_to_screen(plat::win::HWND hwnd, plat::win::POINT* point) {
    QWidget* w = plat::win::window_widget(hwnd);
    if (!point || !w) return false;
    // The client origin is added in place: a point (5,5) in a widget whose origin is at screen
    // (100,200) becomes (105,205).
    QPoint origin = w->mapToGlobal(QPoint(0, 0));
    point->x += origin.x();
    point->y += origin.y();
    return true;
}

bool work_area(plat::win::RECT* rect) {
    if (!rect || !have_gui()) return false;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return false;
    // Right and bottom are left plus width and top plus height, so 0,0 with 1920 by 1040 gives
    // {0,0,1920,1040}.
    QRect a = screen->availableGeometry();
    *rect = {a.left(), a.top(), a.left() + a.width(), a.top() + a.height()};
    return true;
}

}  // namespace common::desktop
