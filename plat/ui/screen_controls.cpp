// The controls of a screen: making them (Screen::add), their texts, items, states and
// handlers, and the keys they report.
#include "plat/ui/screen_qt.h"

#include "plat/ui/internal.h"
#include "plat/ui/screen_internal.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <stdexcept>

namespace plat::ui {

using namespace screen_detail;

namespace {

// Only these three kinds can host children. Screen::add accepts a parent only when it is one of
// them and its container widget is set: group_box and panel get it in add, tab_sheet in
// add_tab_sheet.
bool is_container(ControlKind k) {
    return k == ControlKind::tab_sheet || k == ControlKind::group_box || k == ControlKind::panel;
}

// Turns a mouse release inside a widget into a click.
class ClickFilter : public QObject {
public:
    // The filter is a child of the widget it watches, so it is destroyed with that widget and
    // needs no other owner.
    ClickFilter(QWidget* w, std::function<void()> f) : QObject(w), f_(std::move(f)) { w->installEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease) {
            auto* w = static_cast<QWidget*>(o);
            auto* m = static_cast<QMouseEvent*>(e);
            // Only a left-button release inside the widget's own rectangle calls the handler, so
            // pressing, dragging off the label and releasing there does nothing.
            if (m->button() == Qt::LeftButton && w->rect().contains(m->position().toPoint())) f_();
        }
        // Returning false lets the release go on to the widget and to any other filters.
        return false;
    }

private:
    std::function<void()> f_;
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

// Returns 0 for a key that is neither F1 to F12 nor in kKeys. F keys are found by offset, since
// both Qt's and Windows' F1 to F12 codes run in sequence: Qt::Key_F5 is four past Key_F1, so it
// gives VK_F1 + 4.
int vk_of_qt(int qt) {
    // kKeys lists only Key_Return, so the keypad code is folded into it and both Enter keys report
    // VK_RETURN.
    if (qt == Qt::Key_Enter) qt = Qt::Key_Return;  // the keypad's Enter
    if (qt >= Qt::Key_F1 && qt <= Qt::Key_F12) return plat::win::VK_F1 + (qt - Qt::Key_F1);
    for (const KeyName& k : kKeys)
        if (k.qt == qt) return k.vk;
    // 0 tells KeyFilter to let the key pass untouched.
    return 0;
}

// Keeps the anchored children of one container at their distances to its sides.
class AnchorLayout : public QObject {
public:
    // Reuses the AnchorLayout already among the container's children, or makes one. So each
    // container has at most one, shared by every set_anchors call on its children, and its event
    // filter is installed only once.
    static AnchorLayout* of(QWidget* container) {
        for (QObject* o : container->children())
            if (auto* a = dynamic_cast<AnchorLayout*>(o)) return a;
        auto* a = new AnchorLayout(container);
        container->installEventFilter(a);
        return a;
    }
    // Any earlier record for the same child is dropped first, so a second set_anchors keeps only
    // the latest anchors. The child's geometry and the container's size at this moment become the
    // design that later resizes are measured from.
    void keep(QWidget* child, unsigned anchors, QSize container_now) {
        items_.erase(std::remove_if(items_.begin(), items_.end(), [child](const Item& i) { return i.widget == child; }),
                     items_.end());
        items_.push_back({child, anchors, child->geometry(), container_now});
    }
    // On each resize of the container, every child whose QPointer is still alive is placed again
    // from its design rectangle. Deleted children read as null and are skipped.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Resize) {
            const QSize now = static_cast<QWidget*>(o)->size();
            for (const Item& i : items_)
                if (i.widget) i.widget->setGeometry(place(i, now));
        }
        // Returning false lets the container handle its own resize as usual.
        return false;
    }

private:
    explicit AnchorLayout(QWidget* container) : QObject(container) {}
    // One anchored child, with the geometry it had and the container size when set_anchors was
    // called.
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
    // Applies axis once horizontally, with the left and right bits, and once vertically, with the
    // top and bottom bits.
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

namespace screen_detail {

// The name comparison is exact and case-sensitive, so "enter" matches nothing. Names of two or
// three characters starting with 'F' are then tried as function keys. Rejecting '0' after the F
// refuses "F0" and "F01", and the number must be 1 to 12. The returned KeyName has an empty name
// and codes found by offset from F1.
std::optional<KeyName> key_named(std::string_view name) {
    for (const KeyName& k : kKeys)
        if (name == k.name) return k;
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && name[1] != '0') {
        if (auto n = parse_index(name.substr(1)); n && *n >= 1 && *n <= 12)
            return KeyName{"", Qt::Key_F1 + *n - 1, plat::win::VK_F1 + *n - 1};
    }
    return std::nullopt;
}

// Hands a key pressed on a control to its on_key before the control's own handling.
class KeyFilter : public QObject {
public:
    // Holds a pointer to the control's key function rather than a copy. A later on_key that
    // replaces the function therefore takes effect without a new filter.
    KeyFilter(QWidget* w, std::function<bool(int)>* f) : QObject(w), f_(f) { w->installEventFilter(this); }
    // Returning true swallows the press, so the widget never sees it. That happens only when the
    // key has a code and the handler returns true. Every key passes while no handler is set.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::KeyPress || !*f_) return false;
        const int vk = vk_of_qt(static_cast<QKeyEvent*>(e)->key());
        return vk != 0 && (*f_)(vk);
    }

private:
    std::function<bool(int)>* f_;
};

}  // namespace screen_detail

// Gives 0 for an unknown name, the same value vk_of_qt gives for keys it cannot report.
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
    // Reached only for a value outside the listed enumerators.
    return "control";
}

// Impl starts with no widget. Screen::add or add_tab_sheet sets it, so every accessor below checks
// for a null widget first.
Control::Control(Screen* screen, std::string name, ControlKind kind)
    : screen_(screen), name_(std::move(name)), kind_(kind), impl_(std::make_unique<Impl>()) {}
Control::~Control() = default;

// Reads the text by kind. A list box gives the entry index() reports, so a current row without a
// selection yields an empty string. A tab sheet finds its own page in the page control and reads
// that tab's title. Panels and images have no text.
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
    // Gives the first column of the selected row. cell returns an empty string when index() is -1.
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

// Signals are blocked during the change, so setting a text from code does not run the control's
// on_change, on_click or on_select. Kinds not listed below are left unchanged.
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
            // The combo box's line edit is a separate object with its own signals, so it is
            // blocked as well.
            QSignalBlocker quiet_edit(c->lineEdit());
            c->setEditText(t);
        } else {
            // Picks the item whose text matches exactly. Without a match findText gives -1, and
            // the box is left with nothing selected.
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

// True only for button, check box or radio button widgets that are checked. Every other kind gives
// false.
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

// -1 means nothing is chosen. For a radio group, checkedId equals the button's position, because
// add_item numbers the ids 0, 1, 2 in order.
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
        // The row number of the selected item among the top-level rows.
        return sel.isEmpty() ? -1 : t->indexOfTopLevelItem(sel.front());
    }
    case ControlKind::radio_group: return impl_->group ? impl_->group->checkedId() : -1;
    case ControlKind::page_control: return static_cast<QTabWidget*>(w)->currentIndex();
    default: return -1;
    }
}

// Accepts -1, meaning clear, up to count() - 1. Anything else returns false without a change. For
// kinds with no entries count() is 0, so only -1 gets past this check, and the switch's default
// then refuses it. Signals are blocked, so selecting from code never runs on_select.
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
            // Makes the row current and scrolls it into view.
            t->setCurrentItem(t->topLevelItem(i));
            t->scrollToItem(t->topLevelItem(i));
        }
        return true;
    }
    case ControlKind::radio_group: {
        if (!impl_->group) return false;
        // The blocker on w covers only the group box, so the button group gets its own.
        QSignalBlocker quiet_group(impl_->group);
        if (i < 0) {
            // An exclusive group will not let its last checked button be unchecked. Exclusivity is
            // therefore switched off while clearing and switched back on afterwards.
            impl_->group->setExclusive(false);
            for (auto* b : impl_->group->buttons()) b->setChecked(false);
            impl_->group->setExclusive(true);
        } else if (auto* b = impl_->group->button(i)) {
            b->setChecked(true);
        }
        return true;
    }
    case ControlKind::page_control:
        // A page control cannot be set to no page. -1 returns false.
        if (i < 0) return false;
        static_cast<QTabWidget*>(w)->setCurrentIndex(i);
        return true;
    default: return false;
    }
}

// Replaces all entries. An editable combo box keeps its typed text through the refill, while a
// non-editable one ends with nothing selected. A radio group's buttons are deleted and rebuilt
// through add_item, so their ids count again from 0. Other kinds are ignored.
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
        // buttons() returns a list, not a live view, so removing buttons while looping over it is
        // sound.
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

// Appends one entry. Kinds without entries ignore the call.
Control& Control::add_item(std::string_view utf8) {
    QWidget* w = impl_->widget;
    if (!w) return *this;
    QSignalBlocker quiet(w);
    switch (kind_) {
    case ControlKind::combo_box: {
        auto* c = static_cast<QComboBox*>(w);
        int keep = c->currentIndex();
        c->addItem(q(utf8));
        // Adding to an empty box would make the new item current. Restoring the earlier index
        // keeps a box with nothing chosen at -1.
        if (!c->isEditable()) c->setCurrentIndex(keep);
        break;
    }
    case ControlKind::list_box: static_cast<QListWidget*>(w)->addItem(q(utf8)); break;
    case ControlKind::radio_group: {
        if (!impl_->group) break;
        auto* b = new QRadioButton(q(utf8), w);
        // The id is the number of buttons before this one, so the third button gets id 2. This
        // matches the positions that index, set_index and items use.
        impl_->group->addButton(b, static_cast<int>(impl_->group->buttons().size()));
        // The QVBoxLayout made in Screen::add, so the buttons stack downwards.
        w->layout()->addWidget(b);
        // The group box may already be visible, and a child added to a visible widget must be
        // shown explicitly.
        b->show();
        break;
    }
    default: break;
    }
    return *this;
}

// For a radio group the texts come in id order, which is the order they were added. For a list
// view they come from the first column of each row, and for a page control from each tab's title.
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

// 0 for kinds without entries. This count is the upper bound that set_index checks against.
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

// Each pair gives a column's title and its width. This replaces the single column titled with the
// caption in Screen::add, and any columns beyond the list are dropped.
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

// With signals blocked, removing the selected row does not reach the selection handler.
Control& Control::clear_rows() {
    if (auto* t = qobject_cast<QTreeWidget*>(impl_->widget.data()); t && kind_ == ControlKind::list_view) {
        QSignalBlocker quiet(t);
        t->clear();
    }
    return *this;
}

// Each cell fills the next column. Cells beyond the column count are kept in the row, but cell
// never reads them.
Control& Control::add_row(const std::vector<std::string>& cells) {
    auto* t = qobject_cast<QTreeWidget*>(impl_->widget.data());
    if (!t || kind_ != ControlKind::list_view) return *this;
    QSignalBlocker quiet(t);
    QStringList texts;
    for (const auto& c : cells) texts << q(c);
    t->addTopLevelItem(new QTreeWidgetItem(texts));
    return *this;
}

// Gives an empty string for any row or column out of range, and for a control that is not a list
// view.
std::string Control::cell(int row, int column) const {
    auto* t = qobject_cast<QTreeWidget*>(impl_->widget.data());
    if (!t || kind_ != ControlKind::list_view || row < 0 || row >= t->topLevelItemCount() || column < 0 ||
        column >= t->columnCount())
        return {};
    return u(t->topLevelItem(row)->text(column));
}

// Chosen by widget type, not kind. A combo box is affected only when editable, since only then
// does it have a line edit. Other widgets are left as they are.
Control& Control::set_read_only(bool on) {
    QWidget* w = impl_->widget;
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->setReadOnly(on);
    else if (auto* m = qobject_cast<QPlainTextEdit*>(w)) m->setReadOnly(on);
    else if (auto* c = qobject_cast<QComboBox*>(w); c && c->lineEdit()) c->lineEdit()->setReadOnly(on);
    return *this;
}

// A tab sheet is switched through its tab in the page control. Every other control is switched
// through its widget.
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

// isHidden reflects the control's own flag, so a control can report visible while its screen or
// parent is hidden.
bool Control::visible() const {
    if (!impl_->widget) return false;
    if (kind_ == ControlKind::tab_sheet && impl_->tabs)
        return impl_->tabs->isTabVisible(impl_->tabs->indexOf(impl_->widget));
    return !impl_->widget->isHidden();
}

// Handlers are only stored here. The signal lambdas in Screen::add look them up at each signal, so
// a handler can be set or replaced at any time.
Control& Control::on_click(std::function<void()> f) { impl_->click = std::move(f); return *this; }
Control& Control::on_change(std::function<void()> f) { impl_->change = std::move(f); return *this; }
Control& Control::on_select(std::function<void(int)> f) { impl_->select = std::move(f); return *this; }
Control& Control::on_dblclick(std::function<void(int)> f) { impl_->dblclick = std::move(f); return *this; }
// The filter is made once, on the first call that finds a widget. Later calls only replace the
// function it reads through its pointer. An empty function leaves the filter in place, which then
// passes every key.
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
    // Maps 32767 back to 0. A limit set to exactly 32767 therefore reads back as 0, meaning no
    // limit.
    return e && kind_ == ControlKind::edit && e->maxLength() != 32767 ? e->maxLength() : 0;
}

// The geometry at this moment becomes the design, so anchors should be set after the control is
// placed. Tab sheets are skipped, since the page control places its pages, and so is a widget with
// no parent.
Control& Control::set_anchors(unsigned anchors) {
    QWidget* w = impl_->widget;
    if (!w || kind_ == ControlKind::tab_sheet || !w->parentWidget()) return *this;
    AnchorLayout::of(w->parentWidget())->keep(w, anchors, w->parentWidget()->size());
    return *this;
}

// The screen records at most one default button. Making another button the default first clears
// the old one's drawn default flag. Turning off a button that is not the recorded default changes
// only its own look.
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

// Records this button as the screen's cancel button, replacing any earlier one. Turning it off
// clears the record only if this button holds it.
Control& Control::set_cancel(bool on) {
    if (kind_ != ControlKind::button) return *this;
    Control*& c = screen_->impl_->cancel_button;
    if (on)
        c = this;
    else if (c == this)
        c = nullptr;
    return *this;
}

// Checks run before anything is built, so a throw leaves the screen unchanged. A control without a
// parent is placed on the screen's client widget; with a parent, it goes into that container's
// widget. The Control is moved into the screen's list only at the end, after its widget is set.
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
    // The lambdas capture the raw Control pointer. The screen's list owns the Control, and each
    // connection ends with its widget.
    auto click = [self] {
        if (self->impl_->click) self->impl_->click();
    };
    auto change = [self] {
        if (self->impl_->change) self->impl_->change();
    };
    // Negative indexes, which Qt signals give when nothing is chosen, never reach on_select or
    // on_dblclick.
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
    // textEdited fires only for typing. The memo's textChanged also fires for changes made from
    // code, which is why set_text and set_items block signals.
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
        // idClicked passes the clicked button's id, which is its position in the group.
        im.group = wired(new QButtonGroup(g), &QButtonGroup::idClicked, select);
        im.group->setExclusive(true);
        w = g;
        break;
    }
    // activated fires only for a choice made by the user.
    case ControlKind::combo_box: w = wired(new QComboBox(host), &QComboBox::activated, select); break;
    case ControlKind::list_box: {
        auto* l = new QListWidget(host);
        // Reports a row only when it is also selected, matching what index() calls a choice.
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
        // The caption titles the only column until set_columns replaces the header.
        t->setHeaderLabels({cap});
        QObject::connect(t, &QTreeWidget::itemSelectionChanged, t, [t, select] {
            auto sel = t->selectedItems();
            // A cleared selection gives an empty list and is ignored.
            if (!sel.isEmpty()) select(t->indexOfTopLevelItem(sel.front()));
        });
        QObject::connect(t, &QTreeWidget::itemDoubleClicked, t,
                         [t, dblclick](QTreeWidgetItem* it, int) { dblclick(t->indexOfTopLevelItem(it)); });
        w = t;
        break;
    }
    // currentChanged also fires for tab changes made from code. Both set_index and add_tab_sheet
    // block it.
    case ControlKind::page_control: w = wired(new QTabWidget(host), &QTabWidget::currentChanged, select); break;
    // Only group boxes and panels get a container here. A radio group is not a container.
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
        // The picture keeps its own size instead of fitting the area, so a larger picture scrolls.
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
    // Rect coordinates are relative to the host widget.
    w->setGeometry(r.x, r.y, r.w, r.h);
    // Widgets created under a parent that is already shown stay hidden until shown.
    w->show();
    im.widget = w;
    impl_->controls.push_back(std::move(c));
    return *self;
}

// The new page serves as both the control's widget and its container, so Screen::add can place
// children on it by the sheet's name. The tab widget is kept so text, enabling and visibility can
// find the page's tab through indexOf.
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
        // The first tab added becomes current and would fire currentChanged. Blocking it keeps
        // on_select from running.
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

}  // namespace plat::ui
