// The view of a screen fitted into a smaller bound (its controls in a scroll view) around
// its focused control, judged on the widgets' geometry as a person sees it: the control
// whole in view (one wider than the view: its left edge), the label that heads its row in
// view whenever label and control fit the view side by side, and when they do not, the
// label cut no more than the view's width makes it. For the tests of the screens and of
// the print program's screens (link Qt Widgets).
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>
#include <string>

#include "plat/ui/screen_qt.h"

namespace qel_test {

inline std::string rect_text(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + " at " + std::to_string(r.x()) + "," +
           std::to_string(r.y());
}

// What is wrong with the view of the fitted screen around its focused control ("" when
// nothing is; the row of action buttons along the bottom is always in view). The row's
// label: of the label controls left of the focused control on its line, the first. With
// label_in_view, the label must be in view whatever the sizes (a screen laid out narrower
// for its bound, so each row's label and control fit the view together).
inline std::string fitted_view_problem(plat::ui::Screen& s, bool label_in_view = false) {
    QWidget* client = plat::ui::qt_client(s);
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus->window() != client->window()) return "no control of the screen has the focus";
    auto* view = qobject_cast<QScrollArea*>(client->parentWidget() ? client->parentWidget()->parentWidget() : nullptr);
    if (!view) return "the screen is not fitted";
    if (!client->isAncestorOf(focus)) return {};
    QWidget* port = view->viewport();
    auto rect_in_port = [port](const QWidget* w) { return QRect(w->mapTo(port, QPoint(0, 0)), w->size()); };
    const QRect shown = port->rect(), c = rect_in_port(focus);
    const QLabel* label = nullptr;
    QRect l;
    for (QLabel* each : client->findChildren<QLabel*>()) {
        if (each->objectName().isEmpty() || each->objectName().startsWith("qt_") || !each->isVisibleTo(client)) continue;
        const QRect r = rect_in_port(each);
        const int common = std::min(r.bottom(), c.bottom()) - std::max(r.top(), c.top()) + 1;
        if (r.right() < c.left() && 2 * common >= std::min(r.height(), c.height()) && (!label || r.left() < l.left())) {
            label = each;
            l = r;
        }
    }
    const std::string where = focus->objectName().toStdString() + " " + rect_text(c) + " in the view " + rect_text(shown);
    if (c.width() > shown.width())
        return c.left() == 0 ? "" : where + ": a control wider than the view does not show its left edge";
    if (!shown.contains(c)) return where + ": the focused control is not whole in view";
    if (!label) return {};
    const QRect both = l | c;
    const std::string with = where + ", its label " + label->objectName().toStdString() + " " + rect_text(l);
    if (label_in_view || (both.width() <= shown.width() && both.height() <= shown.height()))
        return shown.contains(l) ? "" : with + (label_in_view ? ": the label is out of view" : ": the label is out of view though both fit");
    return l.left() >= shown.width() - both.width() ? "" : with + ": the label is cut more than the view needs";
}

// Presses and releases Tab (Shift+Tab with back) on the focused control, as the keyboard
// does.
inline void press_tab(bool back = false) {
    QWidget* w = QApplication::focusWidget();
    if (!w) return;
    const Qt::Key key = back ? Qt::Key_Backtab : Qt::Key_Tab;
    const Qt::KeyboardModifiers mods = back ? Qt::ShiftModifier : Qt::NoModifier;
    QKeyEvent press(QEvent::KeyPress, key, mods, "\t");
    QCoreApplication::sendEvent(w, &press);
    if (QWidget* now = QApplication::focusWidget()) {
        QKeyEvent release(QEvent::KeyRelease, key, mods, "\t");
        QCoreApplication::sendEvent(now, &release);
    }
}

}  // namespace qel_test
