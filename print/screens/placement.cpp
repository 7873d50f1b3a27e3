// Screens inside the work area; Escape as the cancel button.
#include "print/screens/placement.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <algorithm>

#include "plat/ui/screen_qt.h"
#include "plat/win/win.h"
#include "plat/win/win_qt.h"

namespace quill::screens {

namespace {

namespace win = plat::win;

// The window's outer size: the client size with the title bar and the borders. Before the
// window is shown first the window system may not know its frame yet, so the frame of a
// captioned window is allowed for whichever is larger.
void outer_size(const plat::ui::Screen& s, int* w, int* h) {
    const int border = std::max(0, win::get_system_metrics(win::SM_CXFRAME));
    const int caption = std::max(0, win::get_system_metrics(win::SM_CYCAPTION));
    *w = s.width() + 2 * border;
    *h = s.height() + caption + 2 * border;
    win::RECT r{};
    if (win::get_window_rect(s.hwnd(), &r)) {
        *w = std::max(*w, static_cast<int>(r.right - r.left));
        *h = std::max(*h, static_cast<int>(r.bottom - r.top));
    }
}

// The top left corner that keeps a length inside [lo, hi): the middle, or lo when it does
// not fit.
int centred(int lo, int hi, int length) { return lo + std::max(0, ((hi - lo) - length) / 2); }

// The Escape key of one screen: a key press that reached the window without being taken.
class EscapeToCancel : public QObject {
public:
    EscapeToCancel(QObject* parent, QAbstractButton* button) : QObject(parent), button_(button) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() != Qt::Key_Escape || (k->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        if (!button_ || !button_->isVisible() || !button_->isEnabled()) return false;
        button_->click();
        return true;
    }

private:
    QPointer<QAbstractButton> button_;
};

}  // namespace

void PlaceOnWorkArea(plat::ui::Screen& s) {
    if (s.maximized()) return;
    win::RECT area{};
    if (!win::get_work_area(&area)) return;
    int w = 0, h = 0;
    outer_size(s, &w, &h);
    s.move(centred(area.left, area.right, w), centred(area.top, area.bottom, h));
}

void MoveToWorkAreaCorner(plat::ui::Screen& s) {
    win::RECT area{};
    if (win::get_work_area(&area))
        s.move(area.left, area.top);
    else
        s.move(0, 0);
}

void SetCancelButton(plat::ui::Screen& s, std::string_view button) {
    QWidget* top = win::window_widget(s.hwnd());
    auto* b = qobject_cast<QAbstractButton*>(qt_widget(s.at(button)));
    if (!top || !b) return;
    top->installEventFilter(new EscapeToCancel(top, b));
}

}  // namespace quill::screens
