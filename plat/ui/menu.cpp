/*
 * Models Windows menus as a table of handles, each holding a list of items, and shows them through
 * Qt. Menu bars become QMenuBar widgets placed in the band the window reserves, and popups become
 * a QMenu run in a nested loop or are answered from a script line. The API functions edit the
 * model; an edit to a menu that is some bar's top level queues a rebuild of that bar, while
 * submenus refill from the model each time they open. A lookup by command searches submenus
 * depth-first, so an edit may land in a submenu. Owner-drawn items are measured and drawn by
 * sending WM_MEASUREITEM and WM_DRAWITEM to the owner, with a DC on an image.
 */
#include "plat/ui/menu.h"

#include "plat/ui/internal.h"
#include "plat/ui/script.h"
#include "plat/win/win_qt.h"
#include "plat/gdi/gdi_qt.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>
#include <QWidgetAction>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

namespace plat::ui {

using plat::win::send_message;
using plat::win::WM_COMMAND;
using plat::win::WM_INITMENUPOPUP;

namespace {

// Returned by the state, check, enable and id queries when the item is not there.
constexpr UINT kNotFound = 0xFFFFFFFFu;
// Flags an item keeps (the rest only steer the call: MF_BYPOSITION).
constexpr UINT kItemFlags = MF_GRAYED | MF_DISABLED | MF_BITMAP | MF_CHECKED | MF_POPUP |
                            MF_MENUBARBREAK | MF_MENUBREAK | MF_HILITE | MF_OWNERDRAW |
                            MF_SEPARATOR | MF_DEFAULT | MF_RIGHTJUSTIFY;

// sub is set only for MF_POPUP items and id only for the others; a separator keeps no text.
struct Item {
    UINT flags = 0;
    UINT id = 0;
    HMENU sub = 0;
    std::string text;  // CP932
    uintptr_t data = 0;
};

struct Menu {
    bool bar = false;
    std::vector<Item> items;
};

// Menus live on the window thread, as on Windows; the table is not locked.
std::map<HMENU, Menu>& menus() {
    static std::map<HMENU, Menu> m;
    return m;
}
// Each create takes the next value; the counter only ever goes up.
HMENU g_next_menu = 0x10000;

Menu* find_menu(HMENU h) {
    auto it = menus().find(h);
    return it == menus().end() ? nullptr : &it->second;
}

// The menu that actually holds the item, which may be a submenu reached by a command search, and
// the item's index in it.
struct Where {
    HMENU menu = 0;
    size_t index = 0;
};

// MF_BYCOMMAND searches depth-first, submenus included; MF_BYPOSITION is an index of
// this menu.
std::optional<Where> locate(HMENU h, UINT item, UINT flags) {
    // Popup items are only searched through, never matched by command, and the first match in item
    // order wins.
    Menu* m = find_menu(h);
    if (!m) return std::nullopt;
    if (flags & MF_BYPOSITION) {
        // The position 0xFFFFFFFF that append_menu passes always misses here, which is how an
        // append reaches the end.
        if (item >= m->items.size()) return std::nullopt;
        return Where{h, item};
    }
    for (size_t i = 0; i < m->items.size(); ++i) {
        const Item& it = m->items[i];
        if (it.flags & MF_POPUP) {
            if (auto w = locate(it.sub, item, flags)) return w;
        } else if (!(it.flags & MF_SEPARATOR) && it.id == item) {
            return Where{h, i};
        }
    }
    return std::nullopt;
}

// Valid only for a Where just returned by locate, with no change to the menus in between.
Item* item_at(const Where& w) { return &find_menu(w.menu)->items[w.index]; }

// Fails only when MF_POPUP names a handle that is not in the table. Steering flags such as
// MF_BYPOSITION are dropped from the stored flags.
std::optional<Item> make_item(UINT flags, uintptr_t id_or_submenu, std::string_view text,
                              uintptr_t data) {
    Item it;
    it.flags = flags & kItemFlags;
    if (flags & MF_POPUP) {
        if (!find_menu(static_cast<HMENU>(id_or_submenu))) return std::nullopt;
        it.sub = static_cast<HMENU>(id_or_submenu);
    } else {
        it.id = static_cast<UINT>(id_or_submenu);
    }
    if (!(flags & MF_SEPARATOR)) it.text = std::string(text);
    it.data = data;
    return it;
}

// The submenu handles are gathered before the erase, because the erase frees the item list being
// read.
void destroy_tree(HMENU h) {
    auto it = menus().find(h);
    if (it == menus().end()) return;
    std::vector<HMENU> subs;
    for (const Item& i : it->second.items)
        if (i.flags & MF_POPUP) subs.push_back(i.sub);
    menus().erase(it);
    for (HMENU s : subs) destroy_tree(s);
}

QString display_text(const std::string& cp932) {
    QString t = detail::from_cp932(cp932);
    t.remove(QChar(0x08));  // the right-justify marker of menu bar titles
    return t;
}

// Grayed and disabled are treated alike: either one makes the item impossible to choose.
bool item_enabled(const Item& it) { return !(it.flags & (MF_GRAYED | MF_DISABLED)); }

// Whether id is a command of the menu tree that can be chosen.
bool choosable(HMENU h, UINT id) {
    // Unlike locate, a disabled popup hides its whole subtree, so a command under it is not
    // choosable.
    Menu* m = find_menu(h);
    if (!m) return false;
    for (const Item& it : m->items) {
        if (!item_enabled(it)) continue;
        if (it.flags & MF_POPUP) {
            if (choosable(it.sub, id)) return true;
        } else if (!(it.flags & MF_SEPARATOR) && it.id == id) {
            return true;
        }
    }
    return false;
}

// One line per item, with depth shown by leading '>'. For example, a checked item 100 "Open", a
// separator, and a popup "Edit" holding 200 "Copy" give "100:Open [checked]\n-\n>Edit\n>200:Copy".
// The guard lists at most 17 levels.
void describe_into(HMENU h, int depth, std::string& out, int guard) {
    Menu* m = find_menu(h);
    if (!m || guard > 16) return;
    for (const Item& it : m->items) {
        if (!out.empty()) out += '\n';
        out += std::string(static_cast<size_t>(depth), '>');
        if (it.flags & MF_SEPARATOR) {
            out += '-';
            continue;
        }
        std::string text = detail::cp932_to_utf8(it.text);
        if (it.flags & MF_POPUP) {
            out += '>' + text;
            describe_into(it.sub, depth + 1, out, guard + 1);
            continue;
        }
        out += std::to_string(it.id) + ':' + text;
        if (it.flags & MF_CHECKED) out += " [checked]";
        if (it.flags & MF_GRAYED) out += " [grayed]";
        else if (it.flags & MF_DISABLED) out += " [disabled]";
    }
}

// ---- owner-drawn items ---------------------------------------------------------------------

bool owner_is_local(HWND owner) { return owner != 0 && plat::win::window_widget(owner); }

// The owner's WM_MEASUREITEM answer is used where it is nonzero. A zero side is taken from the
// application font's text size plus 8 wide or 4 high: a 40x15 text gives 48x19. Empty text is
// measured as a space so the height is never 0. The result is capped at 4096x1024.
QSize measure_item(HWND owner, HMENU menu, const Item& it) {
    MEASUREITEMSTRUCT mis;
    mis.CtlType = ODT_MENU;
    mis.itemID = it.id;
    mis.itemData = it.data;
    if (owner_is_local(owner))
        send_message(owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&mis));
    (void)menu;
    if (mis.itemWidth == 0 || mis.itemHeight == 0) {
        QFontMetrics fm(QApplication::font());
        QSize s = fm.size(Qt::TextSingleLine, display_text(it.text).isEmpty()
                                                  ? QStringLiteral(" ")
                                                  : display_text(it.text));
        if (mis.itemWidth == 0) mis.itemWidth = static_cast<UINT>(s.width() + 8);
        if (mis.itemHeight == 0) mis.itemHeight = static_cast<UINT>(s.height() + 4);
    }
    return QSize(static_cast<int>(std::min<UINT>(mis.itemWidth, 4096)),
                 static_cast<int>(std::min<UINT>(mis.itemHeight, 1024)));
}

// Asks the owner to draw the item into image; false when it did not.
bool draw_item(HWND owner, HMENU menu, const Item& it, UINT state, QImage& image) {
    // The DC wraps the caller's image and is deleted after the call; the owner's nonzero return
    // means it drew the item. hwndItem carries the menu handle.
    if (!owner_is_local(owner)) return false;
    DRAWITEMSTRUCT dis;
    dis.CtlType = ODT_MENU;
    dis.itemID = it.id;
    dis.itemAction = ODA_DRAWENTIRE;
    dis.itemState = state;
    dis.hwndItem = menu;
    dis.rcItem = {0, 0, image.width(), image.height()};
    dis.itemData = it.data;
    plat::gdi::HDC dc = plat::gdi::create_image_dc(&image);
    dis.hDC = reinterpret_cast<uintptr_t>(dc);
    const bool drawn = send_message(owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&dis)) != 0;
    if (dc) plat::gdi::delete_dc(dc);
    return drawn;
}

// The item's flags are mapped to ODS bits, and selected marks the hovered row.
UINT draw_state(const Item& it, bool selected) {
    UINT s = selected ? ODS_SELECTED : 0;
    if (it.flags & MF_GRAYED) s |= ODS_GRAYED;
    if (it.flags & MF_DISABLED) s |= ODS_DISABLED;
    if (it.flags & MF_CHECKED) s |= ODS_CHECKED;
    return s;
}

// Without a screen the owner is still asked to measure and draw the owner-drawn items of
// the menu's first level, as Windows asks when the menu opens.
void exercise_owner_draw(HWND owner, HMENU menu) {
    Menu* m = find_menu(menu);
    if (!m || !owner_is_local(owner)) return;
    std::vector<Item> items = m->items;  // the owner may change the menu meanwhile
    for (const Item& it : items) {
        // Separators and popups are skipped even when flagged owner-drawn; the drawing goes into a
        // white scratch image and is then discarded.
        if (!(it.flags & MF_OWNERDRAW) || (it.flags & (MF_SEPARATOR | MF_POPUP))) continue;
        QSize s = measure_item(owner, menu, it);
        QImage img(s, QImage::Format_RGB32);
        img.fill(Qt::white);
        draw_item(owner, menu, it, draw_state(it, false), img);
    }
}

// Stands for one owner-drawn item inside a QMenu. It keeps a copy of the item, so a model change
// reaches it only when the menu is filled again.
class OwnerDrawWidget : public QWidget {
public:
    OwnerDrawWidget(HWND owner, HMENU menu, Item item, QAction* action, QSize size)
        : owner_(owner), menu_(menu), item_(std::move(item)), action_(action), size_(size) {
        setMouseTracking(true);
        setFixedSize(size);
    }
    QSize sizeHint() const override { return size_; }

protected:
    // The owner is asked at every paint. When it does not draw, the text is painted plainly,
    // highlighted while the pointer is over it.
    void paintEvent(QPaintEvent*) override {
        QImage img(size(), QImage::Format_RGB32);
        img.fill(palette().color(QPalette::Window));
        bool drawn = draw_item(owner_, menu_, item_, draw_state(item_, hover_), img);
        QPainter p(this);
        if (drawn) {
            p.drawImage(0, 0, img);
            return;
        }
        if (hover_) p.fillRect(rect(), palette().color(QPalette::Highlight));
        p.setPen(palette().color(!item_enabled(item_) ? QPalette::PlaceholderText
                                 : hover_            ? QPalette::HighlightedText
                                                     : QPalette::WindowText));
        p.drawText(rect().adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   display_text(item_.text));
    }
    void enterEvent(QEnterEvent*) override { hover_ = true; update(); }
    void leaveEvent(QEvent*) override { hover_ = false; update(); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Both buttons choose an item, left and right alike.
        if (e->button() != Qt::LeftButton && e->button() != Qt::RightButton) return;
        if (!item_enabled(item_) || !action_) return;
        // Triggering runs the chosen callback, and then every visible top-level QMenu is closed,
        // so a whole cascade ends together.
        action_->trigger();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) m->close();
    }

private:
    HWND owner_;
    HMENU menu_;
    Item item_;
    // Becomes null if the action is deleted; a release then does nothing.
    QPointer<QAction> action_;
    QSize size_;
    bool hover_ = false;
};

// Fills a Qt menu from the model. Submenus fill themselves when they open, after their
// owner got WM_INITMENUPOPUP.
void populate(QMenu* qm, HMENU menu, HWND owner, bool notify,
              const std::function<void(UINT)>& chosen) {
    // Cleared first because a submenu fills itself again each time it opens.
    qm->clear();
    Menu* m = find_menu(menu);
    if (!m) return;
    // A copy, because measure_item sends WM_MEASUREITEM and the owner may change the menu while
    // the loop runs.
    std::vector<Item> items = m->items;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        if (it.flags & MF_SEPARATOR) {
            qm->addSeparator();
            continue;
        }
        if (it.flags & MF_POPUP) {
            QMenu* sub = qm->addMenu(display_text(it.text));
            sub->setEnabled(item_enabled(it));
            HMENU subh = it.sub;
            // Everything is captured by value. WM_INITMENUPOPUP carries the submenu handle and its
            // index in the parent, and the submenu is filled only after that, so it shows what the
            // owner changed.
            QObject::connect(sub, &QMenu::aboutToShow, sub, [=] {
                if (notify && owner)
                    send_message(owner, WM_INITMENUPOPUP, subh, static_cast<LPARAM>(i));
                populate(sub, subh, owner, notify, chosen);
            });
            continue;
        }
        QAction* act = nullptr;
        if (it.flags & MF_OWNERDRAW) {
            auto* wa = new QWidgetAction(qm);
            QSize s = measure_item(owner, menu, it);
            wa->setDefaultWidget(new OwnerDrawWidget(owner, menu, it, wa, s));
            qm->addAction(wa);
            act = wa;
        } else {
            act = qm->addAction(display_text(it.text));
            act->setCheckable(it.flags & MF_CHECKED);
            act->setChecked(it.flags & MF_CHECKED);
        }
        act->setEnabled(item_enabled(it));
        UINT id = it.id;
        // The connection has qm as its context, so it goes away with the menu.
        QObject::connect(act, &QAction::triggered, qm, [=] { chosen(id); });
    }
}

// Shows the menu and returns the chosen command, or 0 when nothing was chosen. With TPM_RIGHTALIGN
// at x=500, a menu 120 wide opens at 380. The QPointer notices if the owner's widget deletes the
// menu during the nested loop.
UINT show_real_popup(HMENU menu, UINT flags, int x, int y, HWND owner) {
    QPointer<QMenu> qm = new QMenu(detail::owner_widget(owner));
    UINT result = 0;
    bool hidden = false;
    populate(qm, menu, owner, !(flags & TPM_NONOTIFY), [&](UINT id) { result = id; });
    QObject::connect(qm, &QMenu::aboutToHide, qm, [&] { hidden = true; });
    QSize sz = qm->sizeHint();
    if (flags & TPM_RIGHTALIGN) x -= sz.width();
    else if (flags & TPM_CENTERALIGN) x -= sz.width() / 2;
    if (flags & TPM_BOTTOMALIGN) y -= sz.height();
    else if (flags & TPM_VCENTERALIGN) y -= sz.height() / 2;
    qm->popup(QPoint(x, y));
    // The loop ends when the menu is hidden or deleted; without a choice, result stays 0.
    detail::wait_until([&] { return qm.isNull() || hidden; });
    // A click on an item hides the menu before the item's signal: let both arrive.
    QCoreApplication::processEvents();
    delete qm.data();
    return result;
}

// ---- menu bars ----------------------------------------------------------------------------

// Keeps the bar in the band the window layer reserves for it above the client area.
class BarFollower : public QObject {
public:
    // Parented to the bar so it dies with it; the filter on the host follows its resizes.
    BarFollower(QWidget* host, QMenuBar* bar, HWND hwnd) : QObject(bar), bar_(bar), hwnd_(hwnd) {
        host->installEventFilter(this);
        place();
    }
    // Gives the band back (height 0) when the bar goes away.
    ~BarFollower() override { plat::win::set_window_band(hwnd_, plat::win::BAND_MENU, 0); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) place();
        // Returns false so the host still handles its own resize.
        return false;
    }
    void place() {
        if (!bar_) return;
        // The band is reserved first, with height 0 while the bar is hidden, and the rectangle is
        // then read back; the bar is moved only when the rectangle is not empty.
        plat::win::set_window_band(hwnd_, plat::win::BAND_MENU, bar_->isHidden() ? 0 : bar_->sizeHint().height());
        plat::win::RECT r;
        if (bar_ && plat::win::get_band_rect(hwnd_, plat::win::BAND_MENU, &r) && r.bottom > r.top)
            bar_->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }

private:
    QPointer<QMenuBar> bar_;
    HWND hwnd_;
};

// A menu bar takes the keyboard as a Windows one does, whatever the style's habit: Alt
// pressed and released alone marks its first title, and Alt in an open menu closes it.
// The marked title (the current one, no menu open: marked by the keyboard, or under the
// mouse as Windows marks it too) is drawn as an open menu's title is: the style marks only
// that one, so Alt alone would change nothing that can be seen, though the arrows, Enter
// and Down act on the mark.
class BarKeyStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override {
        // Alt navigation is forced on whatever the underlying style answers.
        if (hint == SH_MenuBar_AltKeyNavigation) return 1;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
    void drawControl(ControlElement ce, const QStyleOption* o, QPainter* p, const QWidget* w) const override {
        // A title that is selected but not pressed is drawn as pressed, so a title marked by the
        // keyboard or the mouse looks like an open one.
        if (ce == CE_MenuBarItem && (o->state & State_Selected) && !(o->state & State_Sunken)) {
            if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(o)) {
                QStyleOptionMenuItem marked = *item;
                marked.state |= State_Sunken;
                QProxyStyle::drawControl(ce, &marked, p, w);
                return;
            }
        }
        QProxyStyle::drawControl(ce, o, p, w);
    }
};

// BarFollower has no Q_OBJECT: found among the bar's children by dynamic_cast.
void place_bar(QMenuBar* qb) {
    // Calls place on each follower found among the bar's children.
    for (QObject* o : qb->children())
        if (auto* f = dynamic_cast<BarFollower*>(o)) f->place();
}

struct Bar {
    HMENU menu = 0;
    // A QPointer because the widget dies with its host window.
    QPointer<QMenuBar> widget;
};
std::map<HWND, Bar>& bars() {
    static std::map<HWND, Bar> b;
    return b;
}

void rebuild_bar(HWND hwnd) {
    auto bit = bars().find(hwnd);
    if (bit == bars().end()) return;
    Bar& b = bit->second;
    // The widget is made lazily, and only with a QApplication and a host widget. Otherwise the
    // entry keeps its menu handle, so get_menu still answers and the next rebuild tries again.
    if (!b.widget) {
        QWidget* host = plat::win::window_widget(hwnd);
        if (!host || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
        b.widget = new QMenuBar(host);
        b.widget->setNativeMenuBar(false);
        auto* keys = new BarKeyStyle;
        keys->setParent(b.widget);
        b.widget->setStyle(keys);
        new BarFollower(host, b.widget, hwnd);
    }
    QMenuBar* qb = b.widget;
    qb->clear();
    Menu* m = find_menu(b.menu);
    // A menu that has gone hides the bar; place then gives its band back.
    if (!m) {
        qb->hide();
        place_bar(qb);
        return;
    }
    // Bar commands are posted rather than sent, so the window handles them from its message queue,
    // not inside Qt's triggered signal.
    auto post = [hwnd](UINT id) { plat::win::post_message(hwnd, WM_COMMAND, id, 0); };
    HMENU barh = b.menu;
    std::vector<Item> items = m->items;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        // Separators are left out of a bar.
        if (it.flags & MF_SEPARATOR) continue;
        if (it.flags & MF_POPUP) {
            QMenu* sub = qb->addMenu(display_text(it.text));
            sub->setEnabled(item_enabled(it));
            HMENU subh = it.sub;
            // Each opening sends WM_INITMENU for the bar, then WM_INITMENUPOPUP for this title,
            // and then fills the submenu with notify on.
            QObject::connect(sub, &QMenu::aboutToShow, sub, [=] {
                send_message(hwnd, WM_INITMENU, barh, 0);
                send_message(hwnd, WM_INITMENUPOPUP, subh, static_cast<LPARAM>(i));
                populate(sub, subh, hwnd, true, post);
            });
        } else {
            QAction* act = qb->addAction(display_text(it.text));
            act->setEnabled(item_enabled(it));
            UINT id = it.id;
            QObject::connect(act, &QAction::triggered, qb, [=] { post(id); });
        }
    }
    qb->show();
    // Raised so the client area's widgets do not cover it.
    qb->raise();
    place_bar(qb);
}

// Bars whose top level is this menu are rebuilt once the current message is handled.
void bar_changed(HMENU menu) {
    // Only bars with a widget are queued. The widget is the call's context, so a bar deleted
    // before the queue runs drops the call, and each edit queues its own full rebuild.
    for (auto& [hwnd, b] : bars()) {
        if (b.menu != menu || !b.widget) continue;
        HWND h = hwnd;
        QMetaObject::invokeMethod(b.widget, [h] { rebuild_bar(h); }, Qt::QueuedConnection);
    }
}

bool put_item(HMENU menu, UINT position, UINT flags, uintptr_t id_or_submenu,
              std::string_view text, uintptr_t data, bool replace) {
    // Made first, so that a bad submenu handle fails before anything changes.
    auto item = make_item(flags, id_or_submenu, text, data);
    if (!item) return false;
    Menu* m = find_menu(menu);
    if (!m) return false;
    HMENU target = menu;
    size_t index = m->items.size();
    // Inserting by position 5 into a menu of 3 misses locate and appends at index 3. Inserting by
    // command can land in the submenu that holds that command.
    if (auto w = locate(menu, position, flags)) {
        target = w->menu;
        index = w->index;
    } else if (replace || !(flags & MF_BYPOSITION)) {
        // An insert by a position past the end appends; a missing command fails.
        return false;
    }
    Menu* tm = find_menu(target);
    if (replace) {
        Item& old = tm->items[index];
        // Replacing a popup with a different submenu destroys the old tree; replacing it with the
        // same submenu keeps it.
        if ((old.flags & MF_POPUP) && old.sub != item->sub) destroy_tree(old.sub);
        old = *item;
    } else {
        // The new item goes before the one at that index.
        tm->items.insert(tm->items.begin() + static_cast<long>(index), *item);
    }
    bar_changed(target);
    return true;
}

}  // namespace

HMENU create_menu() {
    HMENU h = g_next_menu++;
    // Marks the handle as a bar menu; create_popup_menu marks it false.
    menus()[h].bar = true;
    return h;
}

HMENU create_popup_menu() {
    HMENU h = g_next_menu++;
    menus()[h].bar = false;
    return h;
}

bool destroy_menu(HMENU menu) {
    // Destroys the whole subtree and removes any bar that shows this menu, deleting the bar's
    // widget.
    if (!find_menu(menu)) return false;
    destroy_tree(menu);
    for (auto it = bars().begin(); it != bars().end();) {
        if (it->second.menu == menu) {
            delete it->second.widget.data();
            it = bars().erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

bool is_menu(HMENU menu) { return find_menu(menu) != nullptr; }

bool append_menu(HMENU menu, UINT flags, uintptr_t id_or_submenu, std::string_view text,
                 uintptr_t item_data) {
    // MF_BYPOSITION with 0xFFFFFFFF never locates an item, so put_item takes its append path.
    return put_item(menu, 0xFFFFFFFFu, (flags | MF_BYPOSITION), id_or_submenu, text, item_data,
                    false);
}

bool insert_menu(HMENU menu, UINT position, UINT flags, uintptr_t id_or_submenu,
                 std::string_view text, uintptr_t item_data) {
    return put_item(menu, position, flags, id_or_submenu, text, item_data, false);
}

bool modify_menu(HMENU menu, UINT position, UINT flags, uintptr_t id_or_submenu,
                 std::string_view text, uintptr_t item_data) {
    // Replacing needs an existing item: a missing position or command fails.
    return put_item(menu, position, flags, id_or_submenu, text, item_data, true);
}

namespace {
bool take_item(HMENU menu, UINT position, UINT flags, bool destroy) {
    // The item is copied before the erase. delete_menu frees a submenu's tree, while remove_menu
    // leaves its handle valid for other use.
    auto w = locate(menu, position, flags);
    if (!w) return false;
    Menu* m = find_menu(w->menu);
    Item it = m->items[w->index];
    m->items.erase(m->items.begin() + static_cast<long>(w->index));
    if (destroy && (it.flags & MF_POPUP)) destroy_tree(it.sub);
    bar_changed(w->menu);
    return true;
}
}  // namespace

bool delete_menu(HMENU menu, UINT position, UINT flags) {
    return take_item(menu, position, flags, true);
}

bool remove_menu(HMENU menu, UINT position, UINT flags) {
    return take_item(menu, position, flags, false);
}

// Returns the previous MF_CHECKED bit (0 or MF_CHECKED). Only MF_CHECKED is taken from flags; the
// rest steer the lookup.
UINT check_menu_item(HMENU menu, UINT item, UINT flags) {
    auto w = locate(menu, item, flags);
    if (!w) return kNotFound;
    Item* it = item_at(*w);
    UINT old = it->flags & MF_CHECKED;
    it->flags = (it->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    return old;
}

UINT enable_menu_item(HMENU menu, UINT item, UINT flags) {
    auto w = locate(menu, item, flags);
    if (!w) return kNotFound;
    Item* it = item_at(*w);
    UINT old = it->flags & (MF_GRAYED | MF_DISABLED);
    it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    // A bar is rebuilt only when the enable bits actually change.
    if (old != (it->flags & (MF_GRAYED | MF_DISABLED))) bar_changed(w->menu);
    return old;
}

UINT get_menu_state(HMENU menu, UINT item, UINT flags) {
    auto w = locate(menu, item, flags);
    if (!w) return kNotFound;
    const Item* it = item_at(*w);
    // For a popup, the submenu's item count goes above the low byte of its flags: 3 items give
    // 0x300 ORed with that byte.
    if (it->flags & MF_POPUP) {
        Menu* sub = find_menu(it->sub);
        UINT n = sub ? static_cast<UINT>(sub->items.size()) : 0;
        return (n << 8) | (it->flags & 0xFF);
    }
    return it->flags;
}

int get_menu_item_count(HMENU menu) {
    Menu* m = find_menu(menu);
    return m ? static_cast<int>(m->items.size()) : -1;
}

// Popups and out-of-range positions both give kNotFound.
UINT get_menu_item_id(HMENU menu, int position) {
    Menu* m = find_menu(menu);
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return kNotFound;
    const Item& it = m->items[static_cast<size_t>(position)];
    return (it.flags & MF_POPUP) ? kNotFound : it.id;
}

HMENU get_sub_menu(HMENU menu, int position) {
    Menu* m = find_menu(menu);
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return 0;
    const Item& it = m->items[static_cast<size_t>(position)];
    return (it.flags & MF_POPUP) ? it.sub : 0;
}

// Returns the stored CP932 text; a separator gives an empty string.
std::optional<std::string> get_menu_string(HMENU menu, UINT item, UINT flags) {
    auto w = locate(menu, item, flags);
    if (!w) return std::nullopt;
    return item_at(*w)->text;
}

bool set_menu_item_text(HMENU menu, UINT item, UINT flags, std::string_view text_cp932) {
    auto w = locate(menu, item, flags);
    if (!w) return false;
    Item* it = item_at(*w);
    if (it->flags & MF_SEPARATOR) return false;
    it->text = std::string(text_cp932);
    bar_changed(w->menu);
    return true;
}

// A handle of 0 removes the bar and deletes its widget. Another menu reuses the existing widget
// and rebuilds it at once.
bool set_menu(HWND hwnd, HMENU menu) {
    if (menu != 0 && !find_menu(menu)) return false;
    if (menu == 0) {
        auto it = bars().find(hwnd);
        if (it != bars().end()) {
            delete it->second.widget.data();
            bars().erase(it);
        }
        return true;
    }
    bars()[hwnd].menu = menu;
    rebuild_bar(hwnd);
    return true;
}

HMENU get_menu(HWND hwnd) {
    auto it = bars().find(hwnd);
    return it == bars().end() ? 0 : it->second.menu;
}

// Rebuilds at once rather than queueing, and only for a window that has a bar entry.
bool draw_menu_bar(HWND hwnd) {
    if (!bars().count(hwnd)) return false;
    rebuild_bar(hwnd);
    return true;
}

std::string describe_menu(HMENU menu) {
    std::string out;
    describe_into(menu, 0, out, 0);
    return out;
}

// Scripted runs and runs without a screen still exercise the owner-drawn items. The script answer
// must be decimal digits, at most 10, naming a choosable command. The answers "0" and an empty
// line cancel silently, while any other text, or an unknown number, cancels with a note on stderr.
// The choice is logged with the menu's description as it stands after the owner's messages.
int track_popup_menu(HMENU menu, UINT flags, int x, int y, HWND owner) {
    if (!find_menu(menu)) return 0;
    // Notifications need an owner and no TPM_NONOTIFY.
    const bool notify = !(flags & TPM_NONOTIFY) && owner != 0;
    if (notify) {
        send_message(owner, WM_INITMENU, menu, 0);
        send_message(owner, WM_INITMENUPOPUP, menu, 0);
    }
    if (!find_menu(menu)) return 0;  // the owner destroyed it
    UINT chosen = 0;
    if (auto line = next_script_answer()) {
        exercise_owner_draw(owner, menu);
        keep_open(line->delay_ms);
        UINT want = 0;
        bool number = !line->text.empty() && line->text.size() <= 10;
        for (char c : line->text) number = number && c >= '0' && c <= '9';
        if (number) want = static_cast<UINT>(std::stoul(line->text));
        if (want != 0 && choosable(menu, want)) {
            chosen = want;
        } else if (want != 0 || (!number && !line->text.empty())) {
            std::fprintf(stderr,
                         "qel ui script: \"%s\" is no item of this menu that can be chosen; "
                         "the menu is cancelled\n",
                         line->text.c_str());
        }
    } else if (is_interactive()) {
        chosen = show_real_popup(menu, flags, x, y, owner);
    } else {
        exercise_owner_draw(owner, menu);
    }
    log_element(ElementKind::menu, "", describe_menu(menu), flags, std::to_string(chosen));
    // With TPM_RETURNCMD the command is returned (0 when cancelled). Otherwise the call returns 1
    // even when cancelled, and WM_COMMAND is posted only for a choice made with an owner.
    if (flags & TPM_RETURNCMD) return static_cast<int>(chosen);
    if (chosen != 0 && owner != 0) plat::win::post_message(owner, WM_COMMAND, chosen, 0);
    return 1;
}

}  // namespace plat::ui
