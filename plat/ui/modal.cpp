// Interactivity, the @N wait and small shared helpers.
#include "plat/ui/internal.h"
#include "plat/ui/script.h"

#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/win/win_qt.h"

#include <QGuiApplication>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace plat::ui {

bool is_interactive() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return false;
    // Tests of the real widgets ask for them under the offscreen platform too.
    if (const char* force = std::getenv("QEL_UI_INTERACTIVE"); force && std::string_view(force) == "1")
        return true;
    const QString p = QGuiApplication::platformName();
    return p != QLatin1String("offscreen") && p != QLatin1String("minimal");
}

void keep_open(int ms) {
    if (ms <= 0) return;
    ++detail::script_busy();
    struct Done {
        ~Done() { --detail::script_busy(); }
    } done;
    if (!QCoreApplication::instance()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    // The loop runs until the time-out, repeated for what is left when a coarse timer
    // ended it a little early. A loop that returns at once means the process is quitting;
    // the element then stops waiting, as a box does that gets the quit message. An ending
    // signal ends the wait too, as it ends an element a person would answer.
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::milliseconds(ms);
    auto ending = [] { return plat::process::end_signal() != 0; };
    for (auto now = clock::now(); now < until && !ending(); now = clock::now()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        plat::win::run_modal_loop(ending, static_cast<int>(left));
        if (clock::now() - now < std::chrono::microseconds(200) && left > 1) break;
    }
}

namespace detail {

QString from_cp932(std::string_view cp932) {
    return QString::fromStdU16String(plat::text::cp932_to_utf16(cp932));
}

std::string to_cp932(const QString& s) { return plat::text::utf16_to_cp932(s.toStdU16String()); }

std::string cp932_to_utf8(std::string_view cp932) { return plat::text::cp932_to_utf8(cp932); }

QWidget* owner_widget(plat::win::HWND owner) {
    if (owner == 0) return nullptr;
    QWidget* w = plat::win::window_widget(owner);
    return w ? w->window() : nullptr;
}

int& script_busy() {
    static int depth = 0;
    return depth;
}

bool wait_until(const std::function<bool()>& done) {
    if (done()) return true;
    return plat::win::run_modal_loop(done, -1);
}

}  // namespace detail
}  // namespace plat::ui
