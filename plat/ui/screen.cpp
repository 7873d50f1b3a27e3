#include "plat/ui/screen_qt.h"

#include "plat/base/fs/fs.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/ui/internal.h"
#include "plat/ui/script.h"
#include "plat/win/win_qt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace plat::ui {

using plat::win::HWND;

namespace {

constexpr const char* kClassName = "QelScreen";

std::vector<Screen*>& stack() {
    static std::vector<Screen*> s;
    return s;
}

std::function<void(Screen&)>& shown_hook() {
    static std::function<void(Screen&)> hook;
    return hook;
}

QString q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }
std::string u(const QString& s) { return s.toStdString(); }

void register_screen_class(plat::win::WNDPROC proc) {
    static const bool done = [proc] {
        plat::win::WNDCLASS wc;
        wc.class_name = kClassName;
        wc.proc = proc;
        wc.unicode = true;
        wc.dialog = true;  // Tab walks the controls
        return plat::win::register_class(wc);
    }();
    (void)done;
}

bool is_container(ControlKind k) {
    return k == ControlKind::tab_sheet || k == ControlKind::group_box || k == ControlKind::panel;
}

// "12" -> 12; nullopt for anything but decimal digits (at most 9).
std::optional<int> parse_index(std::string_view t) {
    if (t.empty() || t.size() > 9) return std::nullopt;
    int v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Script text of a memo: the two characters \n stand for a line break, \\ for \.
std::string unescape(std::string_view t) {
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        // An escape of the script text, not a path separator.
        if (t[i] == '\\' && i + 1 < t.size() && (t[i + 1] == 'n' || t[i + 1] == '\\')) {
            out += t[i + 1] == 'n' ? '\n' : '\\';
            ++i;
        } else {
            out += t[i];
        }
    }
    return out;
}

bool plain_file_name(std::string_view n) {
    if (n.empty() || n.size() > 128 || n.front() == '.') return false;
    for (char c : n)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-'))
            return false;
    return true;
}

// The least move of a view at `pos`, `length` long, that shows the span [from, from + size):
// none when it shows it already; a span longer than the view shows its start.
int least_scroll(int pos, int length, int from, int size) {
    if (size > length || from < pos) return from;
    if (from + size > pos + length) return from + size - length;
    return pos;
}

// The scroll view of a fitted screen. The control that takes the focus, by Tab, Shift+Tab
// or a click, comes into view scrolled the least, together with a label of its row (one
// that stands left of it, on its line) when both fit the view: of those that fit, the
// one that starts the row. A control wider or taller than the view shows its left or top
// edge. `labels` gives the screen's label controls.
class FittedView : public QScrollArea {
public:
    FittedView(QWidget* parent, std::function<std::vector<QWidget*>()> labels)
        : QScrollArea(parent), labels_(std::move(labels)) {}

    void show_control(QWidget* w) {
        QWidget* client = widget();
        if (!client || !w || !client->isAncestorOf(w)) return;
        const QRect c(w->mapTo(client, QPoint(0, 0)), w->size());
        const QSize port = viewport()->size();
        std::vector<QRect> row;
        for (QWidget* l : labels_()) {
            if (!l || !client->isAncestorOf(l) || !l->isVisibleTo(client)) continue;
            const QRect r(l->mapTo(client, QPoint(0, 0)), l->size());
            const int common = std::min(r.bottom(), c.bottom()) - std::max(r.top(), c.top()) + 1;
            if (r.left() < c.left() && r.right() < c.center().x() && 2 * common >= std::min(r.height(), c.height()))
                row.push_back(r);
        }
        std::sort(row.begin(), row.end(), [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
        QRect target = c;
        for (const QRect& r : row) {
            const QRect both = r | c;
            if (both.width() <= port.width() && both.height() <= port.height()) {
                target = both;
                break;
            }
        }
        horizontalScrollBar()->setValue(least_scroll(horizontalScrollBar()->value(), port.width(), target.left(), target.width()));
        verticalScrollBar()->setValue(least_scroll(verticalScrollBar()->value(), port.height(), target.top(), target.height()));
    }

protected:
    // Tab and Shift+Tab only move the focus; the focus change scrolls (the scroll area's own
    // scroll after a Tab adds margins and follows an edit's cursor, moving the row's label
    // out of view).
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }

private:
    std::function<std::vector<QWidget*>()> labels_;
};

// Turns a mouse release inside a widget into a click.
class ClickFilter : public QObject {
public:
    ClickFilter(QWidget* w, std::function<void()> f) : QObject(w), f_(std::move(f)) { w->installEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease) {
            auto* w = static_cast<QWidget*>(o);
            auto* m = static_cast<QMouseEvent*>(e);
            if (m->button() == Qt::LeftButton && w->rect().contains(m->position().toPoint())) f_();
        }
        return false;
    }

private:
    std::function<void()> f_;
};

struct KeyName {
    const char* name;
    int qt;
    int vk;
};
// The keys a `key` line names (and on_key reports) besides F1 to F12, with their Qt and
// Windows codes.
const KeyName kKeys[] = {
    {"Enter", Qt::Key_Return, plat::win::VK_RETURN},    {"Escape", Qt::Key_Escape, plat::win::VK_ESCAPE},
    {"Tab", Qt::Key_Tab, plat::win::VK_TAB},            {"Backspace", Qt::Key_Backspace, plat::win::VK_BACK},
    {"Space", Qt::Key_Space, plat::win::VK_SPACE},      {"Up", Qt::Key_Up, plat::win::VK_UP},
    {"Down", Qt::Key_Down, plat::win::VK_DOWN},         {"Left", Qt::Key_Left, plat::win::VK_LEFT},
    {"Right", Qt::Key_Right, plat::win::VK_RIGHT},      {"Home", Qt::Key_Home, plat::win::VK_HOME},
    {"End", Qt::Key_End, plat::win::VK_END},            {"PageUp", Qt::Key_PageUp, plat::win::VK_PRIOR},
    {"PageDown", Qt::Key_PageDown, plat::win::VK_NEXT}, {"Insert", Qt::Key_Insert, plat::win::VK_INSERT},
    {"Delete", Qt::Key_Delete, plat::win::VK_DELETE},
};

// The key of a name: its Qt and Windows codes; nullopt for no key of the list.
std::optional<KeyName> key_named(std::string_view name) {
    for (const KeyName& k : kKeys)
        if (name == k.name) return k;
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && name[1] != '0') {
        if (auto n = parse_index(name.substr(1)); n && *n >= 1 && *n <= 12)
            return KeyName{"", Qt::Key_F1 + *n - 1, plat::win::VK_F1 + *n - 1};
    }
    return std::nullopt;
}

int vk_of_qt(int qt) {
    if (qt == Qt::Key_Enter) qt = Qt::Key_Return;  // the keypad's Enter
    if (qt >= Qt::Key_F1 && qt <= Qt::Key_F12) return plat::win::VK_F1 + (qt - Qt::Key_F1);
    for (const KeyName& k : kKeys)
        if (k.qt == qt) return k.vk;
    return 0;
}

// Hands a key pressed on a control to its on_key before the control's own handling.
class KeyFilter : public QObject {
public:
    KeyFilter(QWidget* w, std::function<bool(int)>* f) : QObject(w), f_(f) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::KeyPress || !*f_) return false;
        const int vk = vk_of_qt(static_cast<QKeyEvent*>(e)->key());
        return vk != 0 && (*f_)(vk);
    }

private:
    std::function<bool(int)>* f_;
};

// Keeps the anchored children of one container at their distances to its sides.
class AnchorLayout : public QObject {
public:
    static AnchorLayout* of(QWidget* container) {
        for (QObject* o : container->children())
            if (auto* a = dynamic_cast<AnchorLayout*>(o)) return a;
        auto* a = new AnchorLayout(container);
        container->installEventFilter(a);
        return a;
    }
    void keep(QWidget* child, unsigned anchors, QSize container_now) {
        items_.erase(std::remove_if(items_.begin(), items_.end(), [child](const Item& i) { return i.widget == child; }),
                     items_.end());
        items_.push_back({child, anchors, child->geometry(), container_now});
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Resize) {
            const QSize now = static_cast<QWidget*>(o)->size();
            for (const Item& i : items_)
                if (i.widget) i.widget->setGeometry(place(i, now));
        }
        return false;
    }

private:
    explicit AnchorLayout(QWidget* container) : QObject(container) {}
    struct Item {
        QPointer<QWidget> widget;
        unsigned anchors;
        QRect design;        // its place in the container's design size
        QSize design_outer;  // the container's size then
    };
    // One axis: the start and length for the container's length now.
    static std::pair<int, int> axis(int start, int length, int outer, int now, bool near, bool far) {
        const int far_gap = outer - (start + length);
        if (far && near) return {start, std::max(0, now - start - far_gap)};
        if (far) return {now - far_gap - length, length};
        return {start, length};
    }
    static QRect place(const Item& i, QSize now) {
        auto [x, w] = axis(i.design.x(), i.design.width(), i.design_outer.width(), now.width(),
                           i.anchors & kAnchorLeft, i.anchors & kAnchorRight);
        auto [y, h] = axis(i.design.y(), i.design.height(), i.design_outer.height(), now.height(),
                           i.anchors & kAnchorTop, i.anchors & kAnchorBottom);
        return QRect(x, y, w, h);
    }
    std::vector<Item> items_;
};

// Connects a widget's signal to a handler of its control and hands the widget back.
template <class W, class Signal, class Handler>
W* wired(W* widget, Signal signal, Handler handler) {
    QObject::connect(widget, signal, widget, handler);
    return widget;
}

}  // namespace

int key_code(std::string_view name) {
    auto k = key_named(name);
    return k ? k->vk : 0;
}

const char* control_kind_name(ControlKind kind) {
    switch (kind) {
    case ControlKind::label: return "label";
    case ControlKind::button: return "button";
    case ControlKind::edit: return "edit";
    case ControlKind::memo: return "memo";
    case ControlKind::check_box: return "check_box";
    case ControlKind::radio_button: return "radio_button";
    case ControlKind::radio_group: return "radio_group";
    case ControlKind::combo_box: return "combo_box";
    case ControlKind::list_box: return "list_box";
    case ControlKind::list_view: return "list_view";
    case ControlKind::page_control: return "page_control";
    case ControlKind::tab_sheet: return "tab_sheet";
    case ControlKind::group_box: return "group_box";
    case ControlKind::panel: return "panel";
    case ControlKind::image: return "image";
    }
    return "control";
}

// ---- controls ---------------------------------------------------------------------------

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
    KeyFilter* key_filter = nullptr;
};

Control::Control(Screen* screen, std::string name, ControlKind kind)
    : screen_(screen), name_(std::move(name)), kind_(kind), impl_(std::make_unique<Impl>()) {}
Control::~Control() = default;

std::string Control::text() const {
    QWidget* w = impl_->widget;
    if (!w) return {};
    switch (kind_) {
    case ControlKind::label: return u(static_cast<QLabel*>(w)->text());
    case ControlKind::button:
    case ControlKind::check_box:
    case ControlKind::radio_button: return u(static_cast<QAbstractButton*>(w)->text());
    case ControlKind::radio_group:
    case ControlKind::group_box: return u(static_cast<QGroupBox*>(w)->title());
    case ControlKind::edit: return u(static_cast<QLineEdit*>(w)->text());
    case ControlKind::memo: return u(static_cast<QPlainTextEdit*>(w)->toPlainText());
    case ControlKind::combo_box: return u(static_cast<QComboBox*>(w)->currentText());
    case ControlKind::list_box: {
        const int i = index();
        return i >= 0 ? u(static_cast<QListWidget*>(w)->item(i)->text()) : std::string();
    }
    case ControlKind::list_view: return cell(index(), 0);
    case ControlKind::tab_sheet:
        if (impl_->tabs) return u(impl_->tabs->tabText(impl_->tabs->indexOf(w)));
        return {};
    case ControlKind::page_control: {
        auto* t = static_cast<QTabWidget*>(w);
        return t->currentIndex() >= 0 ? u(t->tabText(t->currentIndex())) : std::string();
    }
    case ControlKind::panel:
    case ControlKind::image: return {};
    }
    return {};
}

Control& Control::set_text(std::string_view utf8) {
    QWidget* w = impl_->widget;
    if (!w) return *this;
    QSignalBlocker quiet(w);
    const QString t = q(utf8);
    switch (kind_) {
    case ControlKind::label: static_cast<QLabel*>(w)->setText(t); break;
    case ControlKind::button:
    case ControlKind::check_box:
    case ControlKind::radio_button: static_cast<QAbstractButton*>(w)->setText(t); break;
    case ControlKind::radio_group:
    case ControlKind::group_box: static_cast<QGroupBox*>(w)->setTitle(t); break;
    case ControlKind::edit: static_cast<QLineEdit*>(w)->setText(t); break;
    case ControlKind::memo: static_cast<QPlainTextEdit*>(w)->setPlainText(t); break;
    case ControlKind::combo_box: {
        auto* c = static_cast<QComboBox*>(w);
        if (c->isEditable()) {
            QSignalBlocker quiet_edit(c->lineEdit());
            c->setEditText(t);
        } else {
            c->setCurrentIndex(c->findText(t, Qt::MatchExactly));
        }
        break;
    }
    case ControlKind::tab_sheet:
        if (impl_->tabs) impl_->tabs->setTabText(impl_->tabs->indexOf(w), t);
        break;
    default: break;
    }
    return *this;
}

bool Control::checked() const {
    auto* b = qobject_cast<QAbstractButton*>(impl_->widget.data());
    return b && b->isChecked();
}

Control& Control::set_checked(bool on) {
    if (auto* b = qobject_cast<QAbstractButton*>(impl_->widget.data())) {
        QSignalBlocker quiet(b);
        b->setChecked(on);
    }
    return *this;
}

int Control::index() const {
    QWidget* w = impl_->widget;
    if (!w) return -1;
    switch (kind_) {
    case ControlKind::combo_box: return static_cast<QComboBox*>(w)->currentIndex();
    case ControlKind::list_box: {
        // The selected entry: the focus alone (a current row not selected) chooses nothing.
        auto* l = static_cast<QListWidget*>(w);
        return l->currentRow() >= 0 && l->item(l->currentRow())->isSelected() ? l->currentRow() : -1;
    }
    case ControlKind::list_view: {
        auto* t = static_cast<QTreeWidget*>(w);
        auto sel = t->selectedItems();
        return sel.isEmpty() ? -1 : t->indexOfTopLevelItem(sel.front());
    }
    case ControlKind::radio_group: return impl_->group ? impl_->group->checkedId() : -1;
    case ControlKind::page_control: return static_cast<QTabWidget*>(w)->currentIndex();
    default: return -1;
    }
}

bool Control::set_index(int i) {
    QWidget* w = impl_->widget;
    if (!w || i < -1 || i >= count()) return false;
    QSignalBlocker quiet(w);
    switch (kind_) {
    case ControlKind::combo_box: static_cast<QComboBox*>(w)->setCurrentIndex(i); return true;
    case ControlKind::list_box: {
        auto* l = static_cast<QListWidget*>(w);
        l->setCurrentRow(i);
        if (i < 0) {
            l->clearSelection();
            detail::keep_no_entry(l);
        }
        return true;
    }
    case ControlKind::list_view: {
        auto* t = static_cast<QTreeWidget*>(w);
        if (i < 0) {
            t->clearSelection();
            t->setCurrentItem(nullptr);
        } else {
            t->setCurrentItem(t->topLevelItem(i));
            t->scrollToItem(t->topLevelItem(i));
        }
        return true;
    }
    case ControlKind::radio_group: {
        if (!impl_->group) return false;
        QSignalBlocker quiet_group(impl_->group);
        if (i < 0) {
            impl_->group->setExclusive(false);
            for (auto* b : impl_->group->buttons()) b->setChecked(false);
            impl_->group->setExclusive(true);
        } else if (auto* b = impl_->group->button(i)) {
            b->setChecked(true);
        }
        return true;
    }
    case ControlKind::page_control:
        if (i < 0) return false;
        static_cast<QTabWidget*>(w)->setCurrentIndex(i);
        return true;
    default: return false;
    }
}

Control& Control::set_items(const std::vector<std::string>& items) {
    QWidget* w = impl_->widget;
    if (!w) return *this;
    QSignalBlocker quiet(w);
    switch (kind_) {
    case ControlKind::combo_box: {
        auto* c = static_cast<QComboBox*>(w);
        QString keep = c->isEditable() ? c->currentText() : QString();
        c->clear();
        for (const auto& s : items) c->addItem(q(s));
        if (c->isEditable()) {
            QSignalBlocker quiet_edit(c->lineEdit());
            c->setEditText(keep);
        } else {
            c->setCurrentIndex(-1);
        }
        break;
    }
    case ControlKind::list_box: {
        auto* l = static_cast<QListWidget*>(w);
        l->clear();
        for (const auto& s : items) l->addItem(q(s));
        detail::keep_no_entry(l);
        break;
    }
    case ControlKind::radio_group: {
        if (!impl_->group) break;
        for (auto* b : impl_->group->buttons()) {
            impl_->group->removeButton(b);
            delete b;
        }
        for (const auto& s : items) add_item(s);
        break;
    }
    default: break;
    }
    return *this;
}

Control& Control::add_item(std::string_view utf8) {
    QWidget* w = impl_->widget;
    if (!w) return *this;
    QSignalBlocker quiet(w);
    switch (kind_) {
    case ControlKind::combo_box: {
        auto* c = static_cast<QComboBox*>(w);
        int keep = c->currentIndex();
        c->addItem(q(utf8));
        if (!c->isEditable()) c->setCurrentIndex(keep);
        break;
    }
    case ControlKind::list_box: static_cast<QListWidget*>(w)->addItem(q(utf8)); break;
    case ControlKind::radio_group: {
        if (!impl_->group) break;
        auto* b = new QRadioButton(q(utf8), w);
        impl_->group->addButton(b, static_cast<int>(impl_->group->buttons().size()));
        w->layout()->addWidget(b);
        b->show();
        break;
    }
    default: break;
    }
    return *this;
}

std::vector<std::string> Control::items() const {
    std::vector<std::string> out;
    QWidget* w = impl_->widget;
    if (!w) return out;
    switch (kind_) {
    case ControlKind::combo_box: {
        auto* c = static_cast<QComboBox*>(w);
        for (int i = 0; i < c->count(); ++i) out.push_back(u(c->itemText(i)));
        break;
    }
    case ControlKind::list_box: {
        auto* l = static_cast<QListWidget*>(w);
        for (int i = 0; i < l->count(); ++i) out.push_back(u(l->item(i)->text()));
        break;
    }
    case ControlKind::radio_group:
        if (impl_->group)
            for (int i = 0; i < static_cast<int>(impl_->group->buttons().size()); ++i)
                out.push_back(u(impl_->group->button(i)->text()));
        break;
    case ControlKind::list_view:
        for (int i = 0; i < count(); ++i) out.push_back(cell(i, 0));
        break;
    case ControlKind::page_control: {
        auto* t = static_cast<QTabWidget*>(w);
        for (int i = 0; i < t->count(); ++i) out.push_back(u(t->tabText(i)));
        break;
    }
    default: break;
    }
    return out;
}

int Control::count() const {
    QWidget* w = impl_->widget;
    if (!w) return 0;
    switch (kind_) {
    case ControlKind::combo_box: return static_cast<QComboBox*>(w)->count();
    case ControlKind::list_box: return static_cast<QListWidget*>(w)->count();
    case ControlKind::list_view: return static_cast<QTreeWidget*>(w)->topLevelItemCount();
    case ControlKind::radio_group: return impl_->group ? static_cast<int>(impl_->group->buttons().size()) : 0;
    case ControlKind::page_control: return static_cast<QTabWidget*>(w)->count();
    default: return 0;
    }
}

Control& Control::set_columns(const std::vector<std::pair<std::string, int>>& columns) {
    auto* t = qobject_cast<QTreeWidget*>(impl_->widget.data());
    if (!t || kind_ != ControlKind::list_view) return *this;
    QStringList titles;
    for (const auto& c : columns) titles << q(c.first);
    t->setColumnCount(static_cast<int>(columns.size()));
    t->setHeaderLabels(titles);
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) t->setColumnWidth(i, columns[static_cast<size_t>(i)].second);
    return *this;
}

Control& Control::clear_rows() {
    if (auto* t = qobject_cast<QTreeWidget*>(impl_->widget.data()); t && kind_ == ControlKind::list_view) {
        QSignalBlocker quiet(t);
        t->clear();
    }
    return *this;
}

Control& Control::add_row(const std::vector<std::string>& cells) {
    auto* t = qobject_cast<QTreeWidget*>(impl_->widget.data());
    if (!t || kind_ != ControlKind::list_view) return *this;
    QSignalBlocker quiet(t);
    QStringList texts;
    for (const auto& c : cells) texts << q(c);
    t->addTopLevelItem(new QTreeWidgetItem(texts));
    return *this;
}

std::string Control::cell(int row, int column) const {
    auto* t = qobject_cast<QTreeWidget*>(impl_->widget.data());
    if (!t || kind_ != ControlKind::list_view || row < 0 || row >= t->topLevelItemCount() || column < 0 ||
        column >= t->columnCount())
        return {};
    return u(t->topLevelItem(row)->text(column));
}

Control& Control::set_read_only(bool on) {
    QWidget* w = impl_->widget;
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->setReadOnly(on);
    else if (auto* m = qobject_cast<QPlainTextEdit*>(w)) m->setReadOnly(on);
    else if (auto* c = qobject_cast<QComboBox*>(w); c && c->lineEdit()) c->lineEdit()->setReadOnly(on);
    return *this;
}

Control& Control::set_enabled(bool on) {
    if (kind_ == ControlKind::tab_sheet && impl_->tabs)
        impl_->tabs->setTabEnabled(impl_->tabs->indexOf(impl_->widget), on);
    else if (impl_->widget)
        impl_->widget->setEnabled(on);
    return *this;
}

bool Control::enabled() const { return impl_->widget && impl_->widget->isEnabled(); }

Control& Control::set_visible(bool on) {
    if (kind_ == ControlKind::tab_sheet && impl_->tabs)
        impl_->tabs->setTabVisible(impl_->tabs->indexOf(impl_->widget), on);
    else if (impl_->widget)
        impl_->widget->setVisible(on);
    return *this;
}

bool Control::visible() const {
    if (!impl_->widget) return false;
    if (kind_ == ControlKind::tab_sheet && impl_->tabs)
        return impl_->tabs->isTabVisible(impl_->tabs->indexOf(impl_->widget));
    return !impl_->widget->isHidden();
}

Control& Control::on_click(std::function<void()> f) { impl_->click = std::move(f); return *this; }
Control& Control::on_change(std::function<void()> f) { impl_->change = std::move(f); return *this; }
Control& Control::on_select(std::function<void(int)> f) { impl_->select = std::move(f); return *this; }
Control& Control::on_dblclick(std::function<void(int)> f) { impl_->dblclick = std::move(f); return *this; }
Control& Control::on_key(std::function<bool(int)> f) {
    impl_->key = std::move(f);
    if (!impl_->key_filter && impl_->widget) impl_->key_filter = new KeyFilter(impl_->widget, &impl_->key);
    return *this;
}

Control& Control::set_max_length(int characters) {
    if (auto* e = qobject_cast<QLineEdit*>(impl_->widget.data()); e && kind_ == ControlKind::edit)
        e->setMaxLength(characters > 0 ? characters : 32767);
    return *this;
}

int Control::max_length() const {
    auto* e = qobject_cast<QLineEdit*>(impl_->widget.data());
    return e && kind_ == ControlKind::edit && e->maxLength() != 32767 ? e->maxLength() : 0;
}

Control& Control::set_anchors(unsigned anchors) {
    QWidget* w = impl_->widget;
    if (!w || kind_ == ControlKind::tab_sheet || !w->parentWidget()) return *this;
    AnchorLayout::of(w->parentWidget())->keep(w, anchors, w->parentWidget()->size());
    return *this;
}

// ---- screens ----------------------------------------------------------------------------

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
    QPointer<FittedView> scroll;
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

Control& Control::set_default(bool on) {
    if (kind_ != ControlKind::button) return *this;
    Control*& d = screen_->impl_->default_button;
    if (on) {
        if (d && d != this && d->impl_->widget) static_cast<QPushButton*>(d->impl_->widget.data())->setDefault(false);
        d = this;
    } else if (d == this) {
        d = nullptr;
    }
    // Drawn as the default button.
    if (impl_->widget) static_cast<QPushButton*>(impl_->widget.data())->setDefault(on);
    return *this;
}

Control& Control::set_cancel(bool on) {
    if (kind_ != ControlKind::button) return *this;
    Control*& c = screen_->impl_->cancel_button;
    if (on)
        c = this;
    else if (c == this)
        c = nullptr;
    return *this;
}

// What the Qt side (screen_qt.h) reaches inside the classes.
struct ScreenQt {
    static QWidget* widget(const Control& c) { return c.impl_->widget.data(); }
    static Control& set_image(Control& c, const QImage& image) {
        if (c.kind_ != ControlKind::image || !c.impl_->picture) return c;
        c.impl_->image = image;
        c.impl_->picture->setPixmap(QPixmap::fromImage(image));
        c.impl_->picture->resize(image.size());
        return c;
    }
    static QImage image(const Control& c) { return c.impl_->image; }
    static QWidget* client(const Screen& s) { return s.impl_->client.data(); }
    static QImage grab(const Screen& s) {
        QWidget* top = plat::win::window_widget(s.hwnd_);
        if (!top) return {};
        // The client area as shown: the designed size (a narrower one laid out for the
        // bound), or the fitted window's.
        QWidget* c = s.impl_->client;
        return top->grab(s.fitted() ? QRect(QPoint(0, 0), top->size()) : QRect(0, 0, c ? c->width() : s.width_, s.height_))
            .toImage();
    }
};

QWidget* qt_widget(const Control& control) { return ScreenQt::widget(control); }
Control& set_qt_image(Control& control, const QImage& image) { return ScreenQt::set_image(control, image); }
QImage qt_image(const Control& control) { return ScreenQt::image(control); }
QWidget* qt_client(const Screen& screen) { return ScreenQt::client(screen); }
QImage grab_screen(const Screen& screen) { return ScreenQt::grab(screen); }

Screen::Screen(std::string name, std::string_view caption_utf8, int width, int height)
    : name_(std::move(name)), width_(width), height_(height), impl_(std::make_unique<Impl>()) {
    register_screen_class(&Screen::proc);
    const std::string caption = plat::text::utf8_to_cp932(caption_utf8);
    hwnd_ = plat::win::create_window(kClassName, caption,
                                     plat::win::WS_CAPTION | plat::win::WS_SYSMENU | plat::win::WS_MINIMIZEBOX,
                                     plat::win::CW_USEDEFAULT, plat::win::CW_USEDEFAULT, width, height);
    if (!hwnd_) throw std::runtime_error("screen " + name_ + ": the window cannot be created");
    plat::win::set_window_long_ptr(hwnd_, plat::win::GWLP_USERDATA, reinterpret_cast<intptr_t>(this));
    QWidget* top = plat::win::window_widget(hwnd_);
    top->setWindowTitle(q(caption_utf8));
    auto* client = new QWidget(top);
    client->setObjectName(q(name_));
    client->setAutoFillBackground(true);
    client->setGeometry(0, 0, width, height);
    impl_->client = client;
    resize(width, height);
}

Screen::~Screen() {
    if (open_) {
        on_closed_ = nullptr;
        close(kScreenCancel);
    }
    finish();
    // No callback runs while the widgets go.
    for (auto& c : impl_->controls)
        if (c->impl_->widget) c->impl_->widget->blockSignals(true);
    delete impl_->client.data();
    plat::win::set_window_long_ptr(hwnd_, plat::win::GWLP_USERDATA, 0);
    plat::win::destroy_window(hwnd_);
}

std::string Screen::caption() const { return plat::text::cp932_to_utf8(plat::win::get_window_text(hwnd_)); }

void Screen::set_caption(std::string_view utf8) {
    plat::win::set_window_text(hwnd_, plat::text::utf8_to_cp932(utf8));
    if (QWidget* top = plat::win::window_widget(hwnd_)) top->setWindowTitle(q(utf8));
}

void Screen::resize(int width, int height) {
    width_ = width;
    height_ = height;
    apply_fit();
}

void Screen::fit_within(int max_width, int max_height, std::vector<std::string> pinned) {
    impl_->bound = max_width > 0 && max_height > 0 ? QSize(max_width, max_height) : QSize();
    impl_->pinned = std::move(pinned);
    apply_fit();
}

void Screen::set_min_width(int width) {
    impl_->min_width = std::max(0, width);
    apply_fit();
}

int Screen::min_width() const { return impl_->min_width; }

bool Screen::fitted() const { return impl_->scroll; }

// Lays the screen out for its designed size and its bound: as designed when it fits (or is
// maximised), else in a scroll area with the pinned controls in a row along the bottom.
// Then the window gets the client size that came out.
void Screen::apply_fit() {
    QWidget* top = plat::win::window_widget(hwnd_);
    QWidget* client = impl_->client;
    if (!top || !client) return;
    // Back to the design first: the pinned controls to their places, the client to the window.
    for (auto& m : impl_->moved) {
        if (!m.widget || !m.parent) continue;
        m.widget->setParent(m.parent);
        m.widget->setGeometry(m.geometry);
        m.widget->setHidden(m.hidden);
    }
    impl_->moved.clear();
    if (impl_->scroll) {
        impl_->scroll->takeWidget();
        client->setParent(top);
        client->show();
        delete impl_->scroll.data();
    }
    delete impl_->footer.data();
    const QSize bound = impl_->bound;
    const int bar = top->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // A screen that may be laid out narrower than designed takes the bound's width, or the
    // view's beside the vertical scroll bar that a screen too tall for its bound gets, down
    // to its narrowest; its anchored controls follow.
    int lay_w = width_;
    if (!maximized_ && bound.isValid() && width_ > bound.width() && impl_->min_width > 0) {
        lay_w = std::max(impl_->min_width, height_ <= bound.height() ? bound.width() : bound.width() - bar);
        lay_w = std::min(lay_w, width_);
    }
    client->setGeometry(0, 0, lay_w, height_);
    QSize shown(lay_w, height_);
    if (!maximized_ && bound.isValid() && (lay_w > bound.width() || height_ > bound.height())) {
        // The pinned controls, left to right as designed, in a row at the bottom right.
        std::vector<QWidget*> row;
        for (const std::string& name : impl_->pinned) {
            Control* c = find(name);
            QWidget* w = c ? c->impl_->widget.data() : nullptr;
            if (w && w->parentWidget() && std::find(row.begin(), row.end(), w) == row.end()) row.push_back(w);
        }
        std::sort(row.begin(), row.end(), [client](QWidget* a, QWidget* b) {
            const QPoint pa = a->mapTo(client, QPoint(0, 0)), pb = b->mapTo(client, QPoint(0, 0));
            return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
        });
        constexpr int kGap = 8;
        int row_h = 0, row_w = 0;
        for (QWidget* w : row) {
            row_h = std::max(row_h, w->height());
            row_w += w->width();
        }
        const int footer_h = row.empty() ? 0 : row_h + 2 * kGap;
        // The scroll bars take room from the view: a bar for a side that does not fit.
        const int need_h = height_ + footer_h + (lay_w > bound.width() ? bar : 0);
        const int need_w = lay_w + (need_h > bound.height() ? bar : 0);
        shown = QSize(std::min(need_w, bound.width()), std::min(need_h, bound.height()));
        // Buttons that would not fit side by side share the width alike.
        const int room = shown.width() - (int(row.size()) + 1) * kGap;
        const double squeeze = row_w > room && row_w > 0 ? std::max(0.0, double(room) / row_w) : 1.0;

        auto* scroll = new FittedView(top, [this] {
            std::vector<QWidget*> labels;
            for (auto& c : impl_->controls)
                if (c->kind_ == ControlKind::label && c->impl_->widget) labels.push_back(c->impl_->widget.data());
            return labels;
        });
        scroll->setObjectName("qt_screen_scroll");
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(false);
        scroll->setWidget(client);
        // The view is no stop of the Tab walk (its controls are), and whatever control
        // takes the focus is scrolled into view with its row's label.
        scroll->setFocusPolicy(Qt::NoFocus);
        scroll->horizontalScrollBar()->setFocusPolicy(Qt::NoFocus);
        scroll->verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
        QObject::connect(qApp, &QApplication::focusChanged, scroll,
                         [scroll](QWidget*, QWidget* now) { scroll->show_control(now); });
        scroll->setGeometry(0, 0, shown.width(), std::max(0, shown.height() - footer_h));
        scroll->show();
        impl_->scroll = scroll;
        if (!row.empty()) {
            auto* footer = new QWidget(top);
            footer->setObjectName("qt_screen_footer");
            footer->setAutoFillBackground(true);
            footer->setGeometry(0, shown.height() - footer_h, shown.width(), footer_h);
            int used = 0;
            std::vector<int> widths;
            for (QWidget* w : row) {
                widths.push_back(std::max(16, int(w->width() * squeeze)));
                used += widths.back() + kGap;
            }
            int x = std::max(kGap, shown.width() - used);
            for (size_t i = 0; i < row.size(); ++i) {
                QWidget* w = row[i];
                impl_->moved.push_back({w, w->parentWidget(), w->geometry(), w->isHidden()});
                const bool hidden = w->isHidden();
                w->setParent(footer);
                w->setGeometry(x, kGap + (row_h - w->height()) / 2, widths[i], w->height());
                w->setHidden(hidden);
                x += widths[i] + kGap;
            }
            footer->show();
            impl_->footer = footer;
        }
    }
    // Sizes of windows count the frame: add what the frame takes from the client area.
    plat::win::RECT wr, cr;
    plat::win::get_window_rect(hwnd_, &wr);
    plat::win::get_client_rect(hwnd_, &cr);
    int extra_w = std::max(0, (wr.right - wr.left) - (cr.right - cr.left));
    int extra_h = std::max(0, (wr.bottom - wr.top) - (cr.bottom - cr.top));
    if (maximized_) return;
    plat::win::set_window_pos(hwnd_, 0, 0, 0, shown.width() + extra_w, shown.height() + extra_h,
                              plat::win::SWP_NOMOVE | plat::win::SWP_NOZORDER | plat::win::SWP_NOACTIVATE);
    top->setFixedSize(shown);
}


plat::win::LRESULT Screen::proc(HWND h, plat::win::UINT m, plat::win::WPARAM w, plat::win::LPARAM l) {
    auto* s = reinterpret_cast<Screen*>(plat::win::get_window_long_ptr(h, plat::win::GWLP_USERDATA));
    if (m == plat::win::WM_CLOSE) {
        // The close box: the screen's close query decides (the window stays until the Screen goes).
        if (s) s->request_close(kScreenCancel);
        return 0;
    }
    // Enter and Escape that no control took (a control that uses them, a memo's Enter or an
    // open list's Escape, keeps them).
    if (m == plat::win::WM_KEYDOWN && s && (w == plat::win::VK_RETURN || w == plat::win::VK_ESCAPE)) {
        s->dialog_key(w);
        return 0;
    }
    if (m == plat::win::WM_SIZE && s && s->maximized_ && w != plat::win::SIZE_MINIMIZED)
        s->follow_client_size(plat::win::LOWORD(static_cast<uintptr_t>(l)), plat::win::HIWORD(static_cast<uintptr_t>(l)));
    return plat::win::def_window_proc(h, m, w, l);
}

// Enter clicks the focused button, else the default button; Escape the cancel button, else
// it is the close box (as a dialog's Escape and close box are both its cancel).
void Screen::dialog_key(plat::win::WPARAM vk) {
    if (!open_) return;
    auto usable = [](Control* c) {
        QWidget* b = c ? c->impl_->widget.data() : nullptr;
        return b && b->isVisible() && b->isEnabled() ? static_cast<QPushButton*>(b) : nullptr;
    };
    if (vk == plat::win::VK_RETURN) {
        QWidget* top = plat::win::window_widget(hwnd_);
        // The screen's own focus child: the control that has the focus while the screen is
        // active, and keeps it while another window is (or no window is active at all).
        auto* focused = top ? qobject_cast<QPushButton*>(top->focusWidget()) : nullptr;
        if (focused && focused->window() == top && focused->isEnabled()) {
            focused->click();
        } else if (QPushButton* b = usable(impl_->default_button)) {
            b->click();
        }
        return;
    }
    if (QPushButton* b = usable(impl_->cancel_button))
        b->click();
    else
        request_close(kScreenCancel);
}

void Screen::follow_client_size(int width, int height) {
    if (width <= 0 || height <= 0 || (width == width_ && height == height_)) return;
    width_ = width;
    height_ = height;
    if (impl_->client) impl_->client->setGeometry(0, 0, width, height);  // the anchors follow
}

void Screen::move(int x, int y) {
    plat::win::set_window_pos(hwnd_, 0, x, y, 0, 0, plat::win::SWP_NOSIZE | plat::win::SWP_NOZORDER | plat::win::SWP_NOACTIVATE);
    impl_->placed = true;
}

void Screen::set_maximized(bool on) {
    maximized_ = on;
    QWidget* top = plat::win::window_widget(hwnd_);
    if (!top) return;
    if (on) {
        apply_fit();  // as designed: the window system gives the size
        // A window that is maximised can be sized: no fixed size.
        top->setMinimumSize(0, 0);
        top->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        resize(width_, height_);
    }
}

void Screen::set_stay_on_top(bool on) {
    plat::win::set_window_pos(hwnd_, on ? plat::win::HWND_TOPMOST : plat::win::HWND_NOTOPMOST, 0, 0, 0, 0,
                              plat::win::SWP_NOMOVE | plat::win::SWP_NOSIZE | plat::win::SWP_NOACTIVATE);
}

bool Screen::stays_on_top() const {
    QWidget* top = plat::win::window_widget(hwnd_);
    return top && (top->windowFlags() & Qt::WindowStaysOnTopHint);
}

Control* Screen::find(std::string_view name, bool ignore_case) {
    for (auto& c : impl_->controls)
        if (ignore_case ? QString::fromStdString(c->name()).compare(q(name), Qt::CaseInsensitive) == 0
                        : c->name() == name)
            return c.get();
    return nullptr;
}

Control& Screen::at(std::string_view name) {
    if (Control* c = find(name)) return *c;
    throw std::out_of_range("screen " + name_ + " has no control " + std::string(name));
}

Control& Screen::add(ControlKind kind, std::string name, Rect r, std::string_view caption_utf8,
                     std::string_view parent) {
    if (name.empty() || find(name)) throw std::invalid_argument("screen " + name_ + ": control name \"" + name + "\" is empty or taken");
    if (kind == ControlKind::tab_sheet) throw std::invalid_argument("tab sheets are added with add_tab_sheet");
    QWidget* host = impl_->client;
    if (!parent.empty()) {
        Control* p = find(parent);
        if (!p || !is_container(p->kind()) || !p->impl_->container)
            throw std::invalid_argument("screen " + name_ + ": \"" + std::string(parent) + "\" is no container");
        host = p->impl_->container;
    }
    auto c = std::unique_ptr<Control>(new Control(this, std::move(name), kind));
    Control::Impl& im = *c->impl_;
    Control* self = c.get();
    const QString cap = q(caption_utf8);
    auto click = [self] {
        if (self->impl_->click) self->impl_->click();
    };
    auto change = [self] {
        if (self->impl_->change) self->impl_->change();
    };
    auto select = [self](int i) {
        if (i >= 0 && self->impl_->select) self->impl_->select(i);
    };
    auto dblclick = [self](int i) {
        if (i >= 0 && self->impl_->dblclick) self->impl_->dblclick(i);
    };
    QWidget* w = nullptr;
    switch (kind) {
    case ControlKind::label: {
        auto* l = new QLabel(cap, host);
        new ClickFilter(l, click);  // labels with an on_click act on a press, as VCL labels do
        w = l;
        break;
    }
    case ControlKind::button: w = wired(new QPushButton(cap, host), &QPushButton::clicked, click); break;
    case ControlKind::check_box: w = wired(new QCheckBox(cap, host), &QAbstractButton::clicked, click); break;
    case ControlKind::radio_button: w = wired(new QRadioButton(cap, host), &QAbstractButton::clicked, click); break;
    case ControlKind::edit: w = wired(new QLineEdit(cap, host), &QLineEdit::textEdited, change); break;
    case ControlKind::memo: {
        auto* m = wired(new QPlainTextEdit(cap, host), &QPlainTextEdit::textChanged, change);
        m->setLineWrapMode(QPlainTextEdit::NoWrap);
        w = m;
        break;
    }
    case ControlKind::radio_group: {
        auto* g = new QGroupBox(cap, host);
        auto* lay = new QVBoxLayout(g);
        lay->setContentsMargins(8, 4, 8, 4);
        im.group = wired(new QButtonGroup(g), &QButtonGroup::idClicked, select);
        im.group->setExclusive(true);
        w = g;
        break;
    }
    case ControlKind::combo_box: w = wired(new QComboBox(host), &QComboBox::activated, select); break;
    case ControlKind::list_box: {
        auto* l = new QListWidget(host);
        QObject::connect(l, &QListWidget::currentRowChanged, l, [l, select](int row) {
            if (row >= 0 && l->item(row)->isSelected()) select(row);
        });
        QObject::connect(l, &QListWidget::itemDoubleClicked, l, [l, dblclick](QListWidgetItem* it) { dblclick(l->row(it)); });
        detail::keep_no_entry(l);
        detail::first_entry_current(l, select);
        w = l;
        break;
    }
    case ControlKind::list_view: {
        auto* t = new QTreeWidget(host);
        t->setRootIsDecorated(false);
        t->setItemsExpandable(false);
        t->setUniformRowHeights(true);
        t->setSelectionMode(QAbstractItemView::SingleSelection);
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        t->setAllColumnsShowFocus(true);
        t->setHeaderLabels({cap});
        QObject::connect(t, &QTreeWidget::itemSelectionChanged, t, [t, select] {
            auto sel = t->selectedItems();
            if (!sel.isEmpty()) select(t->indexOfTopLevelItem(sel.front()));
        });
        QObject::connect(t, &QTreeWidget::itemDoubleClicked, t,
                         [t, dblclick](QTreeWidgetItem* it, int) { dblclick(t->indexOfTopLevelItem(it)); });
        w = t;
        break;
    }
    case ControlKind::page_control: w = wired(new QTabWidget(host), &QTabWidget::currentChanged, select); break;
    case ControlKind::group_box: w = im.container = new QGroupBox(cap, host); break;
    case ControlKind::panel: {
        auto* f = new QFrame(host);
        f->setFrameShape(QFrame::NoFrame);
        w = im.container = f;
        break;
    }
    case ControlKind::image: {
        auto* area = new QScrollArea(host);
        auto* pic = new QLabel;
        pic->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        area->setWidget(pic);
        area->setWidgetResizable(false);
        area->setBackgroundRole(QPalette::Dark);
        im.picture = pic;
        w = area;
        break;
    }
    case ControlKind::tab_sheet: break;
    }
    if (kind == ControlKind::button || kind == ControlKind::memo || kind == ControlKind::list_box ||
        kind == ControlKind::list_view)
        w->setStyle(detail::screen_style());  // the focus seen apart from the default button
    w->setObjectName(q(c->name()));
    w->setGeometry(r.x, r.y, r.w, r.h);
    w->show();
    im.widget = w;
    impl_->controls.push_back(std::move(c));
    return *self;
}

Control& Screen::add_tab_sheet(std::string name, std::string_view page_control, std::string_view caption_utf8) {
    if (name.empty() || find(name)) throw std::invalid_argument("screen " + name_ + ": control name \"" + name + "\" is empty or taken");
    Control* pc = find(page_control);
    if (!pc || pc->kind() != ControlKind::page_control)
        throw std::invalid_argument("screen " + name_ + ": \"" + std::string(page_control) + "\" is no page control");
    auto* tabs = static_cast<QTabWidget*>(qt_widget(*pc));
    auto c = std::unique_ptr<Control>(new Control(this, std::move(name), ControlKind::tab_sheet));
    auto* page = new QWidget;
    page->setObjectName(q(c->name()));
    {
        QSignalBlocker quiet(tabs);
        tabs->addTab(page, q(caption_utf8));
    }
    c->impl_->widget = page;
    c->impl_->container = page;
    c->impl_->tabs = tabs;
    Control* self = c.get();
    impl_->controls.push_back(std::move(c));
    return *self;
}

void set_screen_shown_hook(std::function<void(Screen&)> hook) { shown_hook() = std::move(hook); }

std::vector<Screen*> open_screens() { return stack(); }

std::string shot_folder() {
    if (const char* d = std::getenv("QEL_UI_SHOT_DIR"); d && *d) return d;
    if (const char* d = std::getenv("QEL_TEST_ARTIFACTS_DIR"); d && *d) return std::string(d) + "/screens";
    return {};
}

std::optional<std::string> Screen::save_shot(std::string_view name) const {
    const std::string folder = shot_folder();
    if (folder.empty() || !plain_file_name(name)) return std::nullopt;
    if (!QDir().mkpath(QString::fromStdString(folder))) return std::nullopt;
    const std::string path = folder + "/" + std::string(name) + ".png";
    // Encoded in memory and written through the gate, which refuses a FIFO or a device
    // laid at the name instead of blocking on it.
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !grab_screen(*this).save(&buffer, "PNG")) return std::nullopt;
    if (!plat::fs::write_file_atomic(path, std::string_view(png.constData(), static_cast<std::size_t>(png.size()))))
        return std::nullopt;
    return path;
}

void Screen::open_window(HWND owner, bool modal) {
    if (open_) throw std::logic_error("screen " + name_ + " is shown already");
    open_ = true;
    modal_ = modal;
    result_ = kScreenCancel;
    QWidget* top = plat::win::window_widget(hwnd_);
    if (top) top->setWindowModality(modal ? Qt::ApplicationModal : Qt::NonModal);
    if (owner && !maximized_ && !impl_->placed) {
        // In the middle of the owner, as forms centred on their owner are.
        plat::win::RECT orc;
        if (plat::win::get_window_rect(owner, &orc))
            plat::win::set_window_pos(hwnd_, 0, orc.left + std::max(0, ((orc.right - orc.left) - width_) / 2),
                                      orc.top + std::max(0, ((orc.bottom - orc.top) - height_) / 2), 0, 0,
                                      plat::win::SWP_NOSIZE | plat::win::SWP_NOZORDER);
    }
    stack().push_back(this);
    if (maximized_) {
        plat::win::show_window(hwnd_, plat::win::SW_SHOWMAXIMIZED);
        // The window system tells the new size through the loop: the screen is at its
        // maximised size before a line or a person acts on it.
        plat::win::run_modal_loop([top] { return !top || top->isMaximized(); }, 2000);
    } else {
        plat::win::show_window(hwnd_, plat::win::SW_SHOW);
    }
    // The control that has the focus shows it from the start, not only after the first
    // Tab (the toolkit draws focus frames once the keyboard has moved the focus).
    if (top) top->setAttribute(Qt::WA_KeyboardFocusChange);
    log_element(ElementKind::screen, caption(), "open " + name_, 0, modal ? "modal" : "modeless");
    if (shown_hook()) {
        auto hook = shown_hook();  // the hook may show screens of its own, or replace itself
        hook(*this);
    }
}

void Screen::finish() {
    auto& st = stack();
    st.erase(std::remove(st.begin(), st.end(), this), st.end());
}

void Screen::close(int result) {
    if (!open_) return;
    open_ = false;
    result_ = result;
    finish();
    plat::win::show_window(hwnd_, plat::win::SW_HIDE);
    log_element(ElementKind::screen, caption(), "closed " + name_, 0, std::to_string(result));
    if (!modal_ && on_closed_) {
        auto f = on_closed_;  // the callback may replace it
        f(result);
    }
}

void Screen::request_close(int result) {
    if (!open_ || asking_) return;
    if (close_query_) {
        asking_ = true;
        const bool go = close_query_();
        asking_ = false;
        if (!go) return;
    }
    close(result);
}

int Screen::show_modal(HWND owner) {
    open_window(owner, true);
    while (open_) {
        // The program is ending (an ending signal): the screen closes as cancelled.
        if (plat::process::end_signal() != 0) {
            close(kScreenCancel);
            continue;
        }
        if (auto line = next_script_answer()) {
            Screen* target = stack().empty() ? this : stack().back();
            ++detail::script_busy();
            keep_open(line->delay_ms);
            // Ended while it stood open: the next round closes it as cancelled.
            if (plat::process::end_signal() == 0) target->run_script_line(line->text);
            --detail::script_busy();
            continue;
        }
        if (is_interactive()) {
            if (!detail::wait_until([this] { return !open_; })) close(kScreenCancel);
        } else {
            close(kScreenCancel);  // nobody can answer: cancelled, as a dialog is
        }
    }
    return result_;
}

void Screen::show() {
    open_window(0, false);
    if (!impl_->pumping) {
        impl_->pumping = true;
        QTimer::singleShot(0, impl_->client.data(), [this] { pump_modeless(); });
    }
}

void Screen::pump_modeless() {
    impl_->pumping = false;
    if (!open_) return;
    auto rearm = [this](int ms) {
        impl_->pumping = true;
        QTimer::singleShot(ms, impl_->client.data(), [this] { pump_modeless(); });
    };
    const auto& st = stack();
    bool modal_up = std::any_of(st.begin(), st.end(), [](Screen* s) { return s->modal_; });
    if (detail::script_busy() > 0 || modal_up || st.empty() || st.back() != this) {
        rearm(20);
        return;
    }
    if (auto line = next_script_answer()) {
        ++detail::script_busy();
        keep_open(line->delay_ms);
        run_script_line(line->text);
        --detail::script_busy();
        if (open_) rearm(0);
        return;
    }
    if (!is_interactive()) close(kScreenCancel);
}

std::string Screen::run_script_line(std::string_view line) {
    const std::string caption_now = caption();
    ++detail::script_busy();
    std::string result = act(line);
    --detail::script_busy();
    log_element(ElementKind::screen, caption_now, line, 0, result);
    if (result != "ok" && result.rfind("ok ", 0) != 0)
        std::fprintf(stderr, "qel ui script: screen %s: \"%.*s\": %s\n", name_.c_str(),
                     static_cast<int>(line.size()), line.data(), result.c_str());
    return result;
}

std::string Screen::act(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    auto sp = line.find(' ');
    const std::string_view cmd = line.substr(0, sp);
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);

    if (cmd == "close") {
        request_close(kScreenCancel);  // as the close box: the close query decides
        return "ok";
    }
    if (cmd == "shot") {
        if (rest.empty()) return "bad line";
        auto path = save_shot(rest);
        return path ? "ok " + *path : std::string("no shot");
    }
    if (cmd != "click" && cmd != "set" && cmd != "check" && cmd != "select" && cmd != "tab" && cmd != "dblclick" &&
        cmd != "key" && cmd != "text")
        return "bad line";
    auto sp2 = rest.find(' ');
    const std::string_view name = rest.substr(0, sp2);
    const std::string_view arg = sp2 == std::string_view::npos ? std::string_view() : rest.substr(sp2 + 1);
    if (name.empty()) return "bad line";
    Control* c = find(name);
    if (!c || !qt_widget(*c)) return "no control";
    QWidget* w = qt_widget(*c);
    // What a person cannot reach, a line cannot either.
    if (c->kind() == ControlKind::tab_sheet ? !c->visible() : !w->isVisibleTo(plat::win::window_widget(hwnd_)))
        return "hidden";
    // What a person reads on the control (disabled or not), into the log.
    if (cmd == "text") {
        if (!arg.empty()) return "bad line";
        return "ok " + c->text();
    }
    if (!w->isEnabled()) return "disabled";
    const ControlKind k = c->kind();
    Control::Impl& im = *c->impl_;

    // The item an argument names: its index, else the item whose text it is.
    auto item_of = [&](std::string_view a) -> int {
        if (auto i = parse_index(a)) return *i < c->count() ? *i : -1;
        auto all = c->items();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == a) return static_cast<int>(i);
        return -1;
    };

    if (cmd == "key") {
        const auto key = key_named(arg);
        if (!key) return "bad line";
        // A real key press and release on the control, which has the focus then (as after a
        // click into it: a list gets no current entry of its own), as when a person types:
        // the control's own handling and its on_key run.
        w->setFocus(Qt::MouseFocusReason);
        const QString text = key->qt == Qt::Key_Space ? QStringLiteral(" ")
                             : key->qt == Qt::Key_Return ? QStringLiteral("\r")
                             : key->qt == Qt::Key_Tab ? QStringLiteral("\t")
                             : key->qt == Qt::Key_Escape ? QString(QChar(0x1B)) : QString();
        QPointer<QWidget> guard(w);
        QKeyEvent press(QEvent::KeyPress, key->qt, Qt::NoModifier, text);
        QCoreApplication::sendEvent(w, &press);
        if (guard) {
            QKeyEvent release(QEvent::KeyRelease, key->qt, Qt::NoModifier, text);
            QCoreApplication::sendEvent(guard.data(), &release);
        }
        return "ok";
    }
    if (cmd == "click") {
        if (k == ControlKind::label && im.click) {
            im.click();
            return "ok";
        }
        if (k != ControlKind::button && k != ControlKind::check_box && k != ControlKind::radio_button)
            return "not clickable";
        static_cast<QAbstractButton*>(w)->click();
        return "ok";
    }
    if (cmd == "check") {
        if (k != ControlKind::check_box && k != ControlKind::radio_button) return "not a check box";
        if (arg != "0" && arg != "1") return "bad line";
        auto* b = static_cast<QAbstractButton*>(w);
        if (b->isChecked() != (arg == "1")) {
            if (k == ControlKind::radio_button && arg == "0") return "a radio button is cleared by another";
            b->click();
        }
        return "ok";
    }
    if (cmd == "set") {
        std::string text = k == ControlKind::memo ? unescape(arg) : std::string(arg);
        if (k == ControlKind::edit) {
            if (static_cast<QLineEdit*>(w)->isReadOnly()) return "read-only";
        } else if (k == ControlKind::memo) {
            if (static_cast<QPlainTextEdit*>(w)->isReadOnly()) return "read-only";
        } else if (k == ControlKind::combo_box && static_cast<QComboBox*>(w)->isEditable()) {
            auto* le = static_cast<QComboBox*>(w)->lineEdit();
            if (le && le->isReadOnly()) return "read-only";
        } else {
            return "not editable";
        }
        c->set_text(text);
        if (im.change) im.change();
        return "ok";
    }
    if (cmd == "select" || cmd == "tab" || cmd == "dblclick") {
        if (cmd == "tab" && k != ControlKind::page_control) return "not a page control";
        if (cmd == "dblclick" && k != ControlKind::list_box && k != ControlKind::list_view)
            return "not a list";
        if (k != ControlKind::combo_box && k != ControlKind::list_box && k != ControlKind::list_view &&
            k != ControlKind::radio_group && k != ControlKind::page_control)
            return "not a list";
        int i = item_of(arg);
        if (i < 0) return "no item";
        if (k == ControlKind::page_control) {
            auto* t = static_cast<QTabWidget*>(w);
            if (!t->isTabEnabled(i) || !t->isTabVisible(i)) return "disabled";
        } else if (k == ControlKind::radio_group) {
            if (auto* b = im.group->button(i); !b || !b->isEnabled()) return "disabled";
        }
        const bool changed = c->index() != i;
        c->set_index(i);
        if ((changed || cmd == "select" || cmd == "tab") && im.select) im.select(i);
        if (cmd == "dblclick" && im.dblclick) im.dblclick(i);
        return "ok";
    }
    return "bad line";
}

}  // namespace plat::ui
