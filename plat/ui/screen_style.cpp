// How the screens' controls show the focus and the default button, as a Windows dialog
// shows them, over the toolkit's style: the toolkit draws the focus and the default
// button alike (one blue outline), so a focused default button looks as it does without
// the focus, and a focused other button puts a second outline beside the default one's.
// Here a push button with the focus acts as the default one while it has it (Enter
// presses it, Screen::dialog_key) and so carries the default outline, the screen's
// default button losing it meanwhile: one button is framed at a time. The focus itself
// is a dotted rectangle inside the focused button's face. A memo or list with the focus
// has the focus outline around it, as a one-line edit has (a read-only memo shows no
// caret, and a list's own marks do not show it). A focused tool button has both the
// outline and the dotted rectangle, a focused combo box the outline.
#include "plat/ui/internal.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>

namespace plat::ui::detail {

namespace {

// Whether the button is drawn as the default one: it has the focus, or it is the default
// button and no other push button of its window has the focus (the window's focus child,
// which it keeps while another window is active).
bool acts_as_default(const QPushButton* b) {
    const QWidget* top = b->window();
    const auto* focused = top ? qobject_cast<const QPushButton*>(top->focusWidget()) : nullptr;
    if (focused && focused->isEnabled()) return focused == b;
    return b->isDefault();
}

class ScreenStyle : public QProxyStyle {
public:
    explicit ScreenStyle(QStyle* base) : QProxyStyle(base) {
        // The default button gives the outline up while another button has the focus and
        // takes it back after: it is drawn again whenever the focus moves, once the move is
        // done (the focus also moves while a window is being destroyed, its children half
        // gone: a window that is gone by then is passed over).
        QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
            for (QWidget* w : {old, now}) {
                if (!w) continue;
                QPointer<QWidget> top = w->window();
                QMetaObject::invokeMethod(this, [top] {
                    if (!top) return;
                    for (QPushButton* b : top->findChildren<QPushButton*>())
                        if (b->isDefault()) b->update();
                }, Qt::QueuedConnection);
            }
        });
    }

    void drawPrimitive(PrimitiveElement pe, const QStyleOption* o, QPainter* p, const QWidget* w) const override {
        const auto* button = qobject_cast<const QPushButton*>(w);
        if (pe == PE_PanelButtonCommand && button) {
            if (const auto* b = qstyleoption_cast<const QStyleOptionButton*>(o)) {
                QStyleOptionButton c = *b;
                c.state &= ~State_HasFocus;  // the focus has its own mark
                c.features.setFlag(QStyleOptionButton::DefaultButton, acts_as_default(button));
                QProxyStyle::drawPrimitive(pe, &c, p, w);
                return;
            }
        }
        if (pe == PE_FrameFocusRect && button) return;  // drawn with the button (drawControl)
        if (pe == PE_FrameFocusRect && qobject_cast<const QAbstractItemView*>(w)) {
            // A list's current entry: framed in the focus outline's colour, drawn whole (the
            // style's own frame is a faint blend that hardly shows on white).
            outline(p, o->rect, o->palette);
            return;
        }
        QProxyStyle::drawPrimitive(pe, o, p, w);
    }

    void drawControl(ControlElement ce, const QStyleOption* o, QPainter* p, const QWidget* w) const override {
        QProxyStyle::drawControl(ce, o, p, w);
        const bool focused = o->state & State_HasFocus;
        if (ce == CE_PushButton && focused && qobject_cast<const QPushButton*>(w)) {
            dotted(p, o->rect.adjusted(4, 4, -5, -5), o->palette);
        } else if (ce == CE_ShapedFrame && focused && qobject_cast<const QAbstractScrollArea*>(w)) {
            outline(p, o->rect, o->palette);  // as a focused one-line edit has
        }
    }

    void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* o, QPainter* p,
                            const QWidget* w) const override {
        const bool focused = o->state & State_HasFocus;
        const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(o);
        if (cc == CC_ToolButton && focused && tool) {
            // A tool button (the file dialog's 上へ) shows the focus as the other buttons
            // do, a dotted rectangle inside its face, and is outlined as a focused list is
            // (it is too small for the dotted line alone to be seen at once).
            QStyleOptionToolButton c = *tool;
            c.state &= ~State_HasFocus;
            QProxyStyle::drawComplexControl(cc, &c, p, w);
            outline(p, o->rect, o->palette);
            dotted(p, o->rect.adjusted(3, 3, -4, -4), o->palette);
            return;
        }
        QProxyStyle::drawComplexControl(cc, o, p, w);
        if (cc == CC_ComboBox && focused) outline(p, o->rect, o->palette);  // as a focused one-line edit has
    }

private:
    // The focus rectangle: dotted, in the text's colour.
    static void dotted(QPainter* p, const QRect& r, const QPalette& palette) {
        p->save();
        p->setPen(QPen(palette.color(QPalette::ButtonText), 1, Qt::DotLine));
        p->setBrush(Qt::NoBrush);
        p->drawRect(r);
        p->restore();
    }

    // A one-pixel frame along the inside of r in the colour of the style's focus outline.
    static void outline(QPainter* p, const QRect& r, const QPalette& palette) {
        p->save();
        p->setPen(palette.color(QPalette::Highlight).darker(125));
        p->setBrush(Qt::NoBrush);
        p->drawRect(r.adjusted(0, 0, -1, -1));
        p->restore();
    }
};

}  // namespace

void keep_no_entry(QListWidget* l) {
    if (l->currentRow() < 0) static_cast<QAbstractItemView*>(l)->setCurrentIndex(QModelIndex());
}

namespace {

// The first entry made current at the focus, and chosen by the first Up or Down.
class CurrentEntry : public QObject {
public:
    CurrentEntry(QListWidget* l, std::function<void(int)> select) : QObject(l), l_(l), select_(std::move(select)) {
        l->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::FocusIn && l_->currentRow() < 0 && l_->count() > 0) {
            l_->selectionModel()->setCurrentIndex(l_->model()->index(0, 0), QItemSelectionModel::NoUpdate);
        } else if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            const int row = l_->currentRow();
            if ((key == Qt::Key_Up || key == Qt::Key_Down) && row >= 0 && !l_->item(row)->isSelected()) {
                l_->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
                if (select_) select_(row);
                return true;
            }
        }
        return false;
    }

private:
    QListWidget* l_;
    std::function<void(int)> select_;
};

}  // namespace

void first_entry_current(QListWidget* l, std::function<void(int)> chosen) { new CurrentEntry(l, std::move(chosen)); }

QStyle* screen_style() {
    // One for the process, over the application's style, never deleted (the controls that
    // use it may outlive any owner it could have).
    static QStyle* style = new ScreenStyle(QStyleFactory::create(QApplication::style()->name()));
    return style;
}

}  // namespace plat::ui::detail
