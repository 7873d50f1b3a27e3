// Keys typed ahead of a modal window. A person types on while the program is busy; the X
// server queues those keys for the window that had the keyboard then. When the program
// opens a modal window (a box, a dialog) before it reads them, the toolkit drops every key
// meant for a window the modal one blocks, so what was typed was lost. Windows hands a
// typed-ahead key to whichever window has the focus when the program reads it, and the box
// takes the focus as it opens: here such keys go to the modal window too.
#include "plat/win/win_internal.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>
#include <qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <vector>

namespace plat::win::detail {

namespace {

// Whether modal blocks window: an application-modal window blocks every other window of
// the process but its own children; a window-modal one the windows it is transient for.
bool blocks(QWindow* modal, QWindow* window) {
    for (QWindow* w = window; w; w = w->transientParent())
        if (w == modal) return false;  // the modal window itself or one of its own
    if (modal->modality() == Qt::ApplicationModal) return true;
    for (QWindow* p = modal->transientParent(); p; p = p->transientParent())
        if (p == window) return true;
    return false;
}

// The toolkit hands a key to the window it last saw take the keyboard, whatever window the
// X server addressed it to; a box shown a moment ago has not yet been seen to take it.
// Keys that arrive while a modal window is open but a window it blocks still holds the
// keyboard are held here, and sent again to the modal window once it has the keyboard (or
// to the window that has it once the modal window closed first).
class TypeAhead final : public QObject, public QAbstractNativeEventFilter {
public:
    TypeAhead() {
        QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* now) { release(now); });
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) override {
        if (type != "xcb_generic_event_t" || !message) return false;
        auto* ev = static_cast<xcb_generic_event_t*>(message);
        const uint8_t kind = ev->response_type & 0x7f;
        if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
        QWindow* modal = QGuiApplication::modalWindow();
        if (!modal || !modal->isVisible() || !modal->handle()) return false;
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
        QWindow* to = QGuiApplication::focusWindow();
        if (!to) {
            for (QWindow* w : QGuiApplication::topLevelWindows())
                if (w->handle() && static_cast<xcb_window_t>(w->winId()) == key->event) to = w;
        }
        // A popup (a menu) takes its own keys; a window the modal one does not block too.
        if (!to || to->type() == Qt::Popup || !blocks(modal, to)) return false;
        if (held_.size() >= kMaxHeld) return false;  // a flood is not kept: the toolkit drops it
        held_.push_back(*key);
        held_for_ = modal;
        return true;
    }

private:
    static constexpr size_t kMaxHeld = 256;

    void release(QWindow* now) {
        if (held_.empty() || !now) return;
        // While the modal window is open and another window it blocks has the keyboard, the
        // keys wait for it. Once it has the keyboard, or has closed meanwhile, they go to the
        // window that has the keyboard now, as Windows hands a typed-ahead key to the focus
        // of the moment it is read.
        const bool modal_open = held_for_ && held_for_->isVisible();
        if (modal_open && now != held_for_ && blocks(held_for_, now)) return;
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* c = x11 ? x11->connection() : nullptr;
        if (c) {
            const auto id = static_cast<xcb_window_t>(now->winId());
            for (xcb_key_press_event_t ev : held_) {
                ev.event = id;
                ev.child = XCB_NONE;
                const uint8_t kind = ev.response_type & 0x7f;
                ev.response_type = kind;
                xcb_send_event(c, 0, id, kind == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                               reinterpret_cast<const char*>(&ev));
            }
            xcb_flush(c);
        }
        held_.clear();
    }

    std::vector<xcb_key_press_event_t> held_;
    QPointer<QWindow> held_for_;
};

}  // namespace

void keep_typed_ahead_keys() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    static TypeAhead* filter = nullptr;
    if (filter) return;
    filter = new TypeAhead;
    QCoreApplication::instance()->installNativeEventFilter(filter);
}

}  // namespace plat::win::detail
