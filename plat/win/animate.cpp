// The fade-out of AnimateWindow (see animate.h), on the layer's public operations.
#include "plat/win/animate.h"
#include "plat/win/win_qt.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <thread>

namespace plat::win {

bool animate_window(HWND hwnd, UINT time_ms, UINT flags) {
    if (flags != (AW_BLEND | AW_HIDE)) return false;
    QWidget* top = window_widget(hwnd);
    if (!top || !top->isWindow() || top->isHidden()) return false;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qint64 elapsed = clock.elapsed();
        const double left = elapsed >= time_ms ? 0.0 : 1.0 - static_cast<double>(elapsed) / time_ms;
        top->setWindowOpacity(left);
        top->update();
        // Painting only: the updates of every window of the process are carried out; no
        // message of the layer is dispatched while the caller waits.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        if (elapsed >= time_ms) break;
        const qint64 rest = static_cast<qint64>(time_ms) - elapsed;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<qint64>(rest, 16)));
    }
    show_window(hwnd, SW_HIDE);
    top->setWindowOpacity(1.0);  // shown again, it is whole
    return true;
}

}  // namespace plat::win
