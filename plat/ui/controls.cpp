/*
 * Wraps Qt widgets as the child-window controls "BUTTON", "COMBOBOX", "EDIT" and "SCROLLBAR" of
 * plat::win, keeping a map from each window handle to a Control record that holds its id, parent,
 * style, CP932 text and Qt widget. create_control registers the four classes once, makes the
 * window, fills the record and builds a widget that a Filler keeps sized to the window's host
 * widget. control_proc is the window procedure of all four classes: it handles text, font and
 * destruction for every kind, then the button, combo and edit messages, and passes the rest to
 * def_window_proc. Qt signals come back as WM_COMMAND notifications to the parent through notify.
 * The record lives until WM_DESTROY erases it, after which the handle gets only default handling.
 */
#include "plat/ui/controls_qt.h"

#include "plat/base/text/text.h"
#include "plat/ui/internal.h"
#include "plat/ui/scroll.h"
#include "plat/win/win_qt.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QGroupBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace plat::ui {

namespace detail {
void register_scroll_control(HWND ctl, HWND parent, QScrollBar* view);
void forget_scroll_bars(HWND hwnd);
}  // namespace detail

using plat::win::send_message;
using plat::win::WM_COMMAND;
using plat::win::WM_DESTROY;
using plat::win::WM_GETTEXT;
using plat::win::WM_GETTEXTLENGTH;
using plat::win::WM_SETTEXT;

namespace {

// Chosen by kind_of from the class name; decides which messages control_proc handles and which
// widget make_widget builds.
enum class Kind { button, combo, edit, scrollbar };

// One record per control handle, held in controls() from create_control until WM_DESTROY.
struct Control {
    Kind kind = Kind::button;
    // Only its low 16 bits travel in the WM_COMMAND wParam.
    UINT id = 0;
    // Receives the notifications; 0 makes notify send nothing.
    HWND parent = 0;
    // Style bits as passed to create_control; make_widget and the CBS_SORT check of CB_ADDSTRING
    // read them.
    UINT style = 0;
    // The handle last given by WM_SETFONT, answered unchanged by WM_GETFONT.
    uintptr_t font = 0;
    // Only stored by CB_SETHORIZONTALEXTENT and answered by CB_GETHORIZONTALEXTENT.
    int horizontal_extent = 0;
    // Inserts and deletes mirror the widget's item list at the same index, so item data stays with
    // its item; new items start at 0.
    std::vector<uintptr_t> item_data;  // combo box: one per item
    // The last text set; buttons, group boxes and scroll bars answer it, while edit and combo
    // controls read their widget instead.
    std::string text;                  // CP932
    // QPointer turns null if Qt deletes the widget; qobject_cast of null gives null, so
    // widget-specific messages then fall to the default procedure.
    QPointer<QWidget> widget;
};

// A function-local static, built on first use.
std::map<HWND, Control>& controls() {
    static std::map<HWND, Control> c;
    return c;
}

// Empty until set_font_lookup; while empty, WM_SETFONT only stores the handle.
FontLookup& font_lookup() {
    static FontLookup f;
    return f;
}

Control* find(HWND h) {
    auto it = controls().find(h);
    return it == controls().end() ? nullptr : &it->second;
}

// Sent, not posted. Example: id 0x10005 with BN_CLICKED gives wParam MAKEWPARAM(5, 0) and the
// control's handle as lParam.
void notify(HWND hwnd, UINT code) {
    Control* c = find(hwnd);
    if (!c || !c->parent) return;
    send_message(c->parent, WM_COMMAND, MAKEWPARAM(static_cast<int>(c->id & 0xFFFF),
                                                   static_cast<int>(code)),
                 static_cast<LPARAM>(hwnd));
}

// A null lParam reads as empty text instead of being dereferenced.
std::string_view c_text(LPARAM lp) {
    const char* s = reinterpret_cast<const char*>(lp);
    return s ? std::string_view(s) : std::string_view();
}

// Copies text with its NUL into a caller's buffer of size bytes (WM_GETTEXT rules: cut to
// size - 1 bytes, never in the middle of a double-byte character).
LRESULT copy_out(const std::string& text, WPARAM size, LPARAM buffer) {
    char* out = reinterpret_cast<char*>(buffer);
    // A null buffer or zero size writes nothing and answers 0.
    if (!out || size == 0) return 0;
    // Example: text "ab" followed by one two-byte character (4 bytes), size 4: n = 3, cut goes 0,
    // 1, 2, then the pair would reach 4 > 3, so "ab" is copied and 2 returned.
    size_t n = std::min<size_t>(text.size(), size - 1);
    size_t cut = 0;
    while (cut < n) {
        size_t step = plat::text::is_lead_byte(static_cast<unsigned char>(text[cut])) ? 2 : 1;
        if (cut + step > n) break;
        cut += step;
    }
    std::memcpy(out, text.data(), cut);
    out[cut] = '\0';
    return static_cast<LRESULT>(cut);
}

// Reports the list popup: CBN_DROPDOWN before it opens, so a parent can change the items first,
// and CBN_CLOSEUP after it closes.
class ComboBox : public QComboBox {
public:
    ComboBox(QWidget* parent, HWND hwnd) : QComboBox(parent), hwnd_(hwnd) {}
    void showPopup() override {
        notify(hwnd_, CBN_DROPDOWN);
        QComboBox::showPopup();
    }
    void hidePopup() override {
        QComboBox::hidePopup();
        notify(hwnd_, CBN_CLOSEUP);
    }

private:
    HWND hwnd_;
};

// Keeps the Qt widget the size of its window.
class Filler : public QObject {
public:
    // Parented to the child, so it is deleted with it; the filter on the host resizes the child on
    // every host resize.
    Filler(QWidget* host, QWidget* child) : QObject(child), child_(child) {
        host->installEventFilter(this);
        child->setGeometry(0, 0, host->width(), host->height());
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        // child_ can be null while the host lives on.
        if (e->type() == QEvent::Resize && child_) {
            auto* host = static_cast<QWidget*>(o);
            child_->setGeometry(0, 0, host->width(), host->height());
        }
        // False lets the host handle its resize as well.
        return false;
    }

private:
    QPointer<QWidget> child_;
};

// Pushes the stored CP932 text into whichever widget type is present; scroll bars and non-editable
// combos show nothing.
void show_text(Control& c) {
    QString t = detail::from_cp932(c.text);
    if (auto* b = qobject_cast<QAbstractButton*>(c.widget)) b->setText(t);
    else if (auto* g = qobject_cast<QGroupBox*>(c.widget)) g->setTitle(t);
    else if (auto* e = qobject_cast<QLineEdit*>(c.widget)) e->setText(t);
    else if (auto* cb = qobject_cast<QComboBox*>(c.widget); cb && cb->isEditable())
        cb->setEditText(t);
}

// Edit and combo widgets answer their live text, converted to CP932; for a drop-down list that is
// the selected item's text.
std::string current_text(const Control& c) {
    if (auto* e = qobject_cast<QLineEdit*>(c.widget)) return detail::to_cp932(e->text());
    if (auto* cb = qobject_cast<QComboBox*>(c.widget)) return detail::to_cp932(cb->currentText());
    return c.text;
}

// Handles the CB_ messages on the widget, keeping item_data in step with its items; CB_ERR if the
// widget is gone.
LRESULT combo_message(HWND hwnd, Control& c, UINT msg, WPARAM wp, LPARAM lp) {
    auto* cb = qobject_cast<QComboBox*>(c.widget);
    if (!cb) return CB_ERR;
    const int count = cb->count();
    // The signed cast rejects -1: a WPARAM of all ones becomes -1 and fails the first test.
    auto index_ok = [&](WPARAM i) { return static_cast<intptr_t>(i) >= 0 &&
                                           static_cast<intptr_t>(i) < count; };
    switch (msg) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
        QString t = detail::from_cp932(c_text(lp));
        int at = count;
        // CB_INSERTSTRING: an index equal to count or any negative index appends; past count is
        // CB_ERR.
        if (msg == CB_INSERTSTRING) {
            intptr_t i = static_cast<intptr_t>(wp);
            if (i > count) return CB_ERR;
            if (i >= 0) at = static_cast<int>(i);
        } else if (c.style & CBS_SORT) {
            at = 0;
            while (at < count && QString::compare(cb->itemText(at), t, Qt::CaseInsensitive) <= 0)
                ++at;
        }
        // No signals reach connected slots while the list changes.
        QSignalBlocker block(cb);
        const bool none = cb->currentIndex() < 0;
        cb->insertItem(at, t);
        if (none) cb->setCurrentIndex(-1);  // Qt would select the first item added
        c.item_data.insert(c.item_data.begin() + at, 0);
        return at;
    }
    case CB_DELETESTRING: {
        if (!index_ok(wp)) return CB_ERR;
        QSignalBlocker block(cb);
        cb->removeItem(static_cast<int>(wp));
        c.item_data.erase(c.item_data.begin() + static_cast<long>(wp));
        // Answers the number of items left.
        return cb->count();
    }
    case CB_RESETCONTENT: {
        QSignalBlocker block(cb);
        cb->clear();
        c.item_data.clear();
        return CB_OKAY;
    }
    case CB_GETCOUNT: return count;
    case CB_GETCURSEL: return cb->currentIndex() < 0 ? CB_ERR : cb->currentIndex();
    case CB_SETCURSEL: {
        // No CBN_SELCHANGE: only the user's choice notifies. -1 or an index out of range
        // clears the selection; out of range also answers CB_ERR.
        QSignalBlocker block(cb);
        if (!index_ok(wp)) {
            cb->setCurrentIndex(-1);
            return CB_ERR;
        }
        cb->setCurrentIndex(static_cast<int>(wp));
        return static_cast<LRESULT>(wp);
    }
    case CB_GETLBTEXT: {
        if (!index_ok(wp) || !lp) return CB_ERR;
        std::string t = detail::to_cp932(cb->itemText(static_cast<int>(wp)));
        // Writes the whole text and its NUL; callers size the buffer with CB_GETLBTEXTLEN. Answers
        // the byte count without the NUL.
        std::memcpy(reinterpret_cast<char*>(lp), t.c_str(), t.size() + 1);
        return static_cast<LRESULT>(t.size());
    }
    case CB_GETLBTEXTLEN:
        if (!index_ok(wp)) return CB_ERR;
        // CP932 bytes, which can differ from the QString length.
        return static_cast<LRESULT>(detail::to_cp932(cb->itemText(static_cast<int>(wp))).size());
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT: {
        // Searches from the item after wParam (-1: from the start), wrapping around; case
        // is ignored; CB_FINDSTRING matches a prefix.
        QString t = detail::from_cp932(c_text(lp));
        // An empty search text matches the first item searched under CB_FINDSTRING, since every
        // item starts with it.
        if (count == 0) return CB_ERR;
        intptr_t start = static_cast<intptr_t>(wp);
        // Example: 3 items, wParam 2: first = 3, so items 0, 1, 2 are tried and the start item
        // comes last.
        int first = (start < 0 || start >= count) ? 0 : static_cast<int>(start) + 1;
        for (int k = 0; k < count; ++k) {
            int i = (first + k) % count;
            QString item = cb->itemText(i);
            bool hit = msg == CB_FINDSTRINGEXACT
                           ? QString::compare(item, t, Qt::CaseInsensitive) == 0
                           : item.startsWith(t, Qt::CaseInsensitive);
            if (hit) return i;
        }
        return CB_ERR;
    }
    case CB_SETITEMDATA:
        if (!index_ok(wp)) return CB_ERR;
        c.item_data[wp] = static_cast<uintptr_t>(lp);
        return CB_OKAY;
    case CB_GETITEMDATA:
        if (!index_ok(wp)) return CB_ERR;
        return static_cast<LRESULT>(c.item_data[wp]);
    case CB_SHOWDROPDOWN:
        // Goes through the ComboBox overrides, so a requested open or close also sends
        // CBN_DROPDOWN or CBN_CLOSEUP.
        if (wp) cb->showPopup();
        else cb->hidePopup();
        return 1;
    case CB_GETDROPPEDSTATE: return cb->view() && cb->view()->isVisible() ? 1 : 0;
    case CB_SETDROPPEDWIDTH:
        if (cb->view()) cb->view()->setMinimumWidth(static_cast<int>(wp));
        // Answers the larger of the asked width and the widget's width, e.g. 50 against 120 gives
        // 120.
        return static_cast<LRESULT>(std::max<WPARAM>(wp, static_cast<WPARAM>(cb->width())));
    case CB_GETDROPPEDWIDTH:
        return std::max(cb->width(), cb->view() ? cb->view()->minimumWidth() : 0);
    case CB_SETHORIZONTALEXTENT:
        c.horizontal_extent = static_cast<int>(wp);
        return 0;
    case CB_GETHORIZONTALEXTENT: return c.horizontal_extent;
    }
    (void)hwnd;
    // Messages in the combo range without a case here, such as CB_GETEDITSEL, get default
    // handling.
    return plat::win::def_window_proc(hwnd, msg, wp, lp);
}

LRESULT control_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Control* c = find(hwnd);
    if (!c) return plat::win::def_window_proc(hwnd, msg, wp, lp);
    switch (msg) {
    // After the erase c dangles, so this returns at once; find then fails and no more
    // notifications go out.
    case WM_DESTROY:
        detail::forget_scroll_bars(hwnd);
        controls().erase(hwnd);
        return plat::win::def_window_proc(hwnd, msg, wp, lp);
    case WM_SETTEXT:
        // Stores the bytes as given, then lets the window layer see the text; the answer is 1
        // either way.
        c->text = std::string(c_text(lp));
        show_text(*c);
        plat::win::def_window_proc(hwnd, msg, wp, lp);
        return 1;
    case WM_GETTEXT: return copy_out(current_text(*c), wp, lp);
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(current_text(*c).size());
    case WM_SETFONT:
        c->font = static_cast<uintptr_t>(wp);
        // The font changes only when a lookup is set and it yields a font; a nonzero lParam asks
        // for a repaint.
        if (font_lookup() && c->widget)
            if (auto f = font_lookup()(c->font)) c->widget->setFont(*f);
        if (lp && c->widget) c->widget->update();
        return 0;
    case WM_GETFONT: return static_cast<LRESULT>(c->font);
    }
    switch (c->kind) {
    case Kind::button:
        // Group boxes are not QAbstractButtons, so BM_ messages to them go to the default
        // procedure.
        if (auto* b = qobject_cast<QAbstractButton*>(c->widget)) {
            if (msg == BM_GETCHECK) return b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
            if (msg == BM_SETCHECK) {
                QSignalBlocker block(b);
                // Any value but BST_CHECKED unchecks; blocked signals keep connected slots from
                // running.
                b->setChecked(wp == BST_CHECKED);
                return 0;
            }
            if (msg == BM_CLICK) {
                // click() emits clicked, so the slot from make_widget runs: the manual toggle-back
                // and BN_CLICKED.
                b->click();
                return 0;
            }
        }
        break;
    case Kind::combo:
        // 0x140 to 0x160 covers every CB_ message declared for the controls.
        if (msg >= CB_GETEDITSEL && msg <= CB_SETDROPPEDWIDTH)
            return combo_message(hwnd, *c, msg, wp, lp);
        break;
    case Kind::edit:
        if (auto* e = qobject_cast<QLineEdit*>(c->widget)) {
            if (msg == EM_LIMITTEXT) {
                // 0 means 32767 and larger values are cut to it, e.g. 100000 gives 32767.
                e->setMaxLength(wp == 0 ? 32767 : static_cast<int>(std::min<WPARAM>(wp, 32767)));
                return 0;
            }
            if (msg == EM_SETREADONLY) {
                e->setReadOnly(wp != 0);
                return 1;
            }
            if (msg == EM_SETSEL) {
                // Positions count QString units, not CP932 bytes. A negative start deselects; a
                // negative end or one past the text means its end; the pair is ordered. Example:
                // length 5, (3, 1) selects 1..3; (4, -1) selects from 4 to 5.
                intptr_t s = static_cast<intptr_t>(wp), f = static_cast<intptr_t>(lp);
                int len = static_cast<int>(e->text().size());
                if (s < 0) {
                    e->deselect();
                } else {
                    if (f < 0 || f > len) f = len;
                    if (s > len) s = len;
                    e->setSelection(static_cast<int>(std::min(s, f)),
                                    static_cast<int>(std::abs(f - s)));
                }
                return 0;
            }
        }
        break;
    case Kind::scrollbar: break;
    }
    return plat::win::def_window_proc(hwnd, msg, wp, lp);
}

std::optional<Kind> kind_of(std::string_view name) {
    std::string n(name);
    // Only ASCII letters are uppercased, so the comparison ignores their case.
    for (auto& ch : n) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (n == "BUTTON") return Kind::button;
    if (n == "COMBOBOX") return Kind::combo;
    if (n == "EDIT") return Kind::edit;
    if (n == "SCROLLBAR") return Kind::scrollbar;
    return std::nullopt;
}

const char* class_of(Kind k) {
    switch (k) {
    case Kind::button: return "BUTTON";
    case Kind::combo: return "COMBOBOX";
    case Kind::edit: return "EDIT";
    case Kind::scrollbar: return "SCROLLBAR";
    }
    return "";
}

// Registers each class once per process; all four share control_proc.
void ensure_classes() {
    static bool done = false;
    if (done) return;
    done = true;
    for (Kind k : {Kind::button, Kind::combo, Kind::edit, Kind::scrollbar}) {
        plat::win::WNDCLASS wc;
        wc.class_name = class_of(k);
        wc.proc = &control_proc;
        plat::win::register_class(wc);
    }
}

QWidget* make_widget(Kind kind, Control& c, HWND hwnd, QWidget* host) {
    const UINT s = c.style;
    switch (kind) {
    case Kind::button: {
        // Unknown type values make a push button; group boxes get no click connection and send no
        // BN_CLICKED.
        UINT type = s & BS_TYPEMASK;
        if (type == BS_GROUPBOX) return new QGroupBox(host);
        QAbstractButton* b = nullptr;
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX) {
            b = new QCheckBox(host);
        } else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
            auto* r = new QRadioButton(host);
            // Qt's own exclusive grouping is off; the check changes only by clicks and
            // BM_SETCHECK.
            r->setAutoExclusive(false);
            b = r;
        } else {
            auto* p = new QPushButton(host);
            p->setDefault(type == BS_DEFPUSHBUTTON);
            b = p;
        }
        // A check box or radio button without "auto" keeps its state until the window
        // sets it (BM_SETCHECK); Qt would toggle it on the click.
        bool manual = type == BS_CHECKBOX || type == BS_RADIOBUTTON;
        QObject::connect(b, &QAbstractButton::clicked, b, [hwnd, b, manual] {
            if (manual) {
                QSignalBlocker block(b);
                // clicked arrives after Qt has toggled the check, so toggling back restores the
                // state from before the click.
                b->setChecked(!b->isChecked());
            }
            notify(hwnd, BN_CLICKED);
        });
        return b;
    }
    case Kind::combo: {
        auto* cb = new ComboBox(host, hwnd);
        // The low two bits: 1 (simple) and 2 (drop-down) are editable, 3 (drop-down list) is not.
        cb->setEditable((s & 0x3) == CBS_DROPDOWN || (s & 0x3) == CBS_SIMPLE);
        // No selection at first, so CB_GETCURSEL answers CB_ERR until a choice is made.
        cb->setCurrentIndex(-1);
        // activated comes only from the user's choice, not from setCurrentIndex, so CB_SETCURSEL
        // sends nothing.
        QObject::connect(cb, QOverload<int>::of(&QComboBox::activated), cb, [hwnd](int) {
            notify(hwnd, CBN_SELCHANGE);
            notify(hwnd, CBN_SELENDOK);
        });
        return cb;
    }
    case Kind::edit: {
        auto* e = new QLineEdit(host);
        if (s & ES_PASSWORD) e->setEchoMode(QLineEdit::Password);
        if (s & ES_READONLY) e->setReadOnly(true);
        if (s & ES_NUMBER)
            e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
        // ES_RIGHT wins when both alignment bits are set.
        e->setAlignment((s & ES_RIGHT) ? Qt::AlignRight
                        : (s & ES_CENTER) ? Qt::AlignHCenter
                                          : Qt::AlignLeft);
        // textChanged also fires for text set by the program, such as WM_SETTEXT, so those send
        // EN_CHANGE too.
        QObject::connect(e, &QLineEdit::textChanged, e, [hwnd] { notify(hwnd, EN_CHANGE); });
        return e;
    }
    case Kind::scrollbar:
        return new QScrollBar((s & SBS_VERT) ? Qt::Vertical : Qt::Horizontal, host);
    }
    return nullptr;
}

}  // namespace

HWND create_control(std::string_view class_name, std::string_view text_cp932, UINT style, int x,
                    int y, int width, int height, HWND parent, UINT id) {
    auto kind = kind_of(class_name);
    // Widgets need a QApplication; with none, or with only a core application, no control is made.
    if (!kind || !qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
    ensure_classes();
    HWND hwnd = plat::win::create_window(class_of(*kind), text_cp932, style, x, y, width, height,
                                         parent);
    if (!hwnd) return 0;
    // The record exists before the widget, since make_widget reads its style.
    Control& c = controls()[hwnd];
    c.kind = *kind;
    c.id = id;
    c.parent = parent;
    c.style = style;
    c.text = std::string(text_cp932);
    // Without a host widget the control lives with no widget, and widget messages fall to the
    // default procedure.
    if (QWidget* host = plat::win::window_widget(hwnd)) {
        c.widget = make_widget(*kind, c, hwnd, host);
        new Filler(host, c.widget);
        c.widget->show();
        show_text(c);
        // The scroll layer gets the bar with the parent that receives its scroll messages.
        if (*kind == Kind::scrollbar)
            detail::register_scroll_control(hwnd, parent, static_cast<QScrollBar*>(c.widget.data()));
    }
    return hwnd;
}

UINT control_id(HWND control) {
    Control* c = find(control);
    return c ? c->id : 0;
}

HWND control_parent(HWND control) {
    Control* c = find(control);
    return c ? c->parent : 0;
}

QWidget* control_widget(HWND control) {
    Control* c = find(control);
    return c ? c->widget.data() : nullptr;
}

bool set_control_text(HWND control, std::string_view text_cp932) {
    if (!find(control)) return false;
    std::string t(text_cp932);
    // The NUL-terminated copy goes through WM_SETTEXT, so control_proc handles it like any other
    // text change.
    send_message(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(t.c_str()));
    return true;
}

bool set_control_text_w(HWND control, std::u16string_view text) {
    Control* c = find(control);
    if (!c) return false;
    // The Qt widget shows the UTF-16 text as it is (no detour through CP932).
    c->text = plat::text::utf16_to_cp932(text);
    QString t = QString::fromStdU16String(std::u16string(text));
    // Only button widgets take the UTF-16 text directly; the others get the CP932 copy through
    // show_text.
    if (auto* b = qobject_cast<QAbstractButton*>(c->widget)) b->setText(t);
    else show_text(*c);
    return true;
}

std::optional<std::string> get_control_text(HWND control) {
    Control* c = find(control);
    // nullopt tells an unknown handle apart from a control whose text is empty.
    if (!c) return std::nullopt;
    return current_text(*c);
}

void set_font_lookup(FontLookup lookup) { font_lookup() = std::move(lookup); }

}  // namespace plat::ui
