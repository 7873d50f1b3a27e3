/*
 * Keeps an input method record for each window in a process-wide map and pushes onto the window's
 * Qt widget the parts that Qt can act on. The setters and most getters create the record on first
 * use, but only for a handle the window layer knows. ime_get_open_status never creates one. apply
 * switches the widget's input-method attribute, hands a cursor rectangle to the window layer, and
 * asks Qt to query again only while the widget has the focus. The conversion and sentence modes
 * are only stored and read back.
 */
#include "plat/ui/ime.h"
#include "plat/win/win_qt.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <map>

namespace plat::ui {

namespace {

// What a window reports before any setter runs; form starts with style CFS_DEFAULT, which apply
// leaves alone.
struct ImeState {
    bool open = false;
    UINT conversion = IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE | IME_CMODE_ROMAN;
    UINT sentence = IME_SMODE_PHRASEPREDICT;
    COMPOSITIONFORM form;
};

std::map<HWND, ImeState>& states() {
    static std::map<HWND, ImeState> s;
    return s;
}

// A record that exists is returned whatever create says; a new one is made only when create is set
// and the window layer knows the handle.
ImeState* state_of(HWND hwnd, bool create) {
    auto it = states().find(hwnd);
    if (it != states().end()) return &it->second;
    if (!create || !plat::win::is_window(hwnd)) return nullptr;
    return &states()[hwnd];
}

void apply(HWND hwnd, ImeState& s) {
    QWidget* w = plat::win::window_widget(hwnd);
    if (!w) return;
    w->setAttribute(Qt::WA_InputMethodEnabled, s.open);
    if (s.form.dwStyle != CFS_DEFAULT) {
        // A point (CFS_POINT, CFS_FORCE_POSITION) is where the composition starts; a rectangle
        // alone (CFS_RECT) is the area it keeps to.
        // The caller's point may be any int: the rectangle's edges are computed wide and
        // the window layer cuts them to its coordinate space.
        const int64_t x = s.form.ptCurrentPos.x, y = s.form.ptCurrentPos.y;
        auto edge = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
        // A point becomes a rectangle one pixel wide and 16 high: the point (10, 20) gives {10,
        // 20, 11, 36}.
        RECT r{edge(x), edge(y), edge(x + 1), edge(y + 16)};
        // The area is used as given only with CFS_RECT and no point bit; when both are set, the
        // point wins.
        if ((s.form.dwStyle & CFS_RECT) && !(s.form.dwStyle & (CFS_POINT | CFS_FORCE_POSITION)))
            r = s.form.rcArea;
        plat::win::set_ime_cursor_rect(hwnd, r);
    }
    // A plain QCoreApplication has no input method to tell.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && w->hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImEnabled | Qt::ImCursorRectangle);
}

}  // namespace

bool ime_get_open_status(HWND hwnd) {
    // Passes false so that a window never set reads as closed without growing the map.
    ImeState* s = state_of(hwnd, false);
    return s && s->open;
}

bool ime_set_open_status(HWND hwnd, bool open) {
    ImeState* s = state_of(hwnd, true);
    if (!s) return false;
    s->open = open;
    apply(hwnd, *s);
    return true;
}

bool ime_get_conversion_status(HWND hwnd, UINT* conversion, UINT* sentence) {
    // Creating the record here lets a window that was never set report the default modes.
    ImeState* s = state_of(hwnd, true);
    if (!s) return false;
    if (conversion) *conversion = s->conversion;
    if (sentence) *sentence = s->sentence;
    return true;
}

bool ime_set_conversion_status(HWND hwnd, UINT conversion, UINT sentence) {
    ImeState* s = state_of(hwnd, true);
    if (!s) return false;
    s->conversion = conversion;
    s->sentence = sentence;
    return true;
}

bool ime_set_composition_window(HWND hwnd, const COMPOSITIONFORM& form) {
    ImeState* s = state_of(hwnd, true);
    if (!s) return false;
    s->form = form;
    apply(hwnd, *s);
    return true;
}

bool ime_get_composition_window(HWND hwnd, COMPOSITIONFORM* form) {
    ImeState* s = state_of(hwnd, true);
    if (!s || !form) return false;
    *form = s->form;
    return true;
}

}  // namespace plat::ui
