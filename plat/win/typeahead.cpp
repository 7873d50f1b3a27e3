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
#include <QWindow>

#include <xcb/xcb.h>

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

class TypeAhead final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) override {
        if (type != "xcb_generic_event_t" || !message) return false;
        auto* ev = static_cast<xcb_generic_event_t*>(message);
        const uint8_t kind = ev->response_type & 0x7f;
        if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
        QWindow* modal = QGuiApplication::modalWindow();
        if (!modal || !modal->isVisible() || !modal->handle()) return false;
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
        const auto modal_id = static_cast<xcb_window_t>(modal->winId());
        if (key->event == modal_id) return false;
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            if (!w->handle() || static_cast<xcb_window_t>(w->winId()) != key->event) continue;
            // A popup (a menu) takes its own keys; a window the modal one does not block too.
            if (w->type() == Qt::Popup || !blocks(modal, w)) return false;
            key->event = modal_id;
            key->child = XCB_NONE;
            return false;  // the toolkit goes on with the key, now the modal window's
        }
        return false;
    }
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
