// Shared set-up of the user-interface tests: an offscreen Qt application through the
// window layer, a window class that records what its procedure receives, and helpers to
// write a script and read the log.
#pragma once

#include "plat/ui/controls_qt.h"
#include "plat/ui/screen_qt.h"
#include "plat/ui/ui.h"
#include "plat/win/win.h"
#include "support/test_support.h"
#include "support/window_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ui_test {

using namespace plat::win;

struct Msg {
    HWND hwnd;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
};

inline std::vector<Msg>& received() {
    static std::vector<Msg> r;
    return r;
}

// Extra behaviour a test gives the recording procedure.
inline std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool&)>& hook() {
    static std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool&)> h;
    return h;
}

inline LRESULT recording_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    received().push_back({h, m, w, l});
    if (hook()) {
        bool handled = false;
        LRESULT r = hook()(h, m, w, l, handled);
        if (handled) return r;
    }
    return def_window_proc(h, m, w, l);
}

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(qel_test::init_window_layer("ui_test"));
        WNDCLASS wc;
        wc.class_name = "qel_ui_test";
        wc.proc = &recording_proc;
        register_class(wc);
    }
};

inline ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// A fresh top-level window of the recording class.
inline HWND make_window() {
    return create_window("qel_ui_test", "test", WS_OVERLAPPEDWINDOW, 0, 0, 200, 150);
}

// A script file with the given lines, named by QEL_UI_SCRIPT, and a log named by
// QEL_UI_LOG, while the object lives. The script is read afresh.
class Scripted {
public:
    explicit Scripted(const std::vector<std::string>& lines)
        : script_env_("QEL_UI_SCRIPT", (dir_.path() / "script.txt").string()),
          log_env_("QEL_UI_LOG", (dir_.path() / "log.txt").string()) {
        std::ofstream out(dir_.path() / "script.txt", std::ios::binary);
        for (const auto& l : lines) out << l << "\n";
        out.close();
        plat::ui::reset_script();
    }
    ~Scripted() { plat::ui::reset_script(); }
    std::vector<std::string> log_lines() const {
        std::vector<std::string> out;
        std::ifstream in(dir_.path() / "log.txt", std::ios::binary);
        std::string line;
        while (std::getline(in, line)) out.push_back(line);
        return out;
    }

private:
    qel_test::TempDir dir_;
    qel_test::ScopedEnv script_env_;
    qel_test::ScopedEnv log_env_;
};

// Runs act on the first visible top-level widget of type T (other than `not_this`) once one
// appears; the timer is returned so that a caller can stop it when none came.
template <class T>
QPointer<QTimer> when_shown(std::function<void(T*)> act, QWidget* not_this = nullptr) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, not_this] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<T*>(w); t && t != not_this && t->isVisible()) {
                timer->stop();
                timer->deleteLater();
                act(t);
                return;
            }
    });
    timer->start(20);
    return timer;
}

// Lets posted messages arrive.
inline void pump(int ms = 30) { run_modal_loop([] { return false; }, ms); }

}  // namespace ui_test
