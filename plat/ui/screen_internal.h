// What the sources of the screens share (screen.cpp, screen_controls.cpp, screen_fit.cpp,
// screen_script.cpp): the insides of Screen and Control and the helpers more than one of
// them uses. Private to plat/ui.
#pragma once

#include "plat/ui/screen.h"

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QScrollArea>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QButtonGroup;
class QLabel;
class QTabWidget;
class QWidget;

namespace plat::ui {

namespace screen_detail {

inline QString q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }
inline std::string u(const QString& s) { return s.toStdString(); }

// "12" -> 12; nullopt for anything but decimal digits (at most 9).
inline std::optional<int> parse_index(std::string_view t) {
    if (t.empty() || t.size() > 9) return std::nullopt;
    int v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

struct KeyName {
    const char* name;
    int qt;
    int vk;
};
// The key of a name, F1 to F12 or one of the list in screen_controls.cpp: its Qt and
// Windows codes; nullopt for no key of the list.
std::optional<KeyName> key_named(std::string_view name);

// Hands a key pressed on a control to its on_key (screen_controls.cpp).
class KeyFilter;

// The scroll view of a fitted screen. The control that takes the focus, by Tab, Shift+Tab
// or a click, comes into view scrolled the least, together with a label of its row (one
// that stands left of it, on its line) when both fit the view: of those that fit, the
// one that starts the row. A control wider or taller than the view shows its left or top
// edge. `labels` gives the screen's label controls. (screen_fit.cpp)
class FittedView : public QScrollArea {
public:
    FittedView(QWidget* parent, std::function<std::vector<QWidget*>()> labels)
        : QScrollArea(parent), labels_(std::move(labels)) {}

    void show_control(QWidget* w);

protected:
    // Tab and Shift+Tab only move the focus; the focus change scrolls (the scroll area's own
    // scroll after a Tab adds margins and follows an edit's cursor, moving the row's label
    // out of view).
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }

private:
    std::function<std::vector<QWidget*>()> labels_;
};

}  // namespace screen_detail

struct Control::Impl {
    QPointer<QWidget> widget;
    QPointer<QWidget> container;  // where children go (tab sheet page, group box, panel)
    QButtonGroup* group = nullptr;  // radio group (owned by the widget)
    QPointer<QLabel> picture;       // image view
    QImage image;
    QPointer<QTabWidget> tabs;      // tab sheet: its page control
    std::function<void()> click, change;
    std::function<void(int)> select, dblclick;
    std::function<bool(int)> key;
    screen_detail::KeyFilter* key_filter = nullptr;
};

struct Screen::Impl {
    QPointer<QWidget> client;
    std::vector<std::unique_ptr<Control>> controls;
    bool pumping = false;  // a modeless pump is armed
    bool placed = false;   // moved by the program: not centred on the owner
    // fit_within: the bound of the client area (none when empty), the pinned controls and,
    // while the screen is fitted, its scroll area, its bottom row and where each pinned
    // control came from.
    QSize bound;
    int min_width = 0;  // set_min_width
    std::vector<std::string> pinned;
    QPointer<screen_detail::FittedView> scroll;
    QPointer<QWidget> footer;
    struct Moved {
        QPointer<QWidget> widget;
        QPointer<QWidget> parent;
        QRect geometry;
        bool hidden;
    };
    std::vector<Moved> moved;
    // The buttons Enter and Escape click (set_default, set_cancel).
    Control* default_button = nullptr;
    Control* cancel_button = nullptr;
};

}  // namespace plat::ui
