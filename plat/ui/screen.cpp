// Screens: the window of a form built from code, its showing and closing, and its shots.
#include "plat/ui/screen_qt.h"

#include "plat/base/fs/fs.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/ui/internal.h"
#include "plat/ui/screen_internal.h"
#include "plat/ui/script.h"
#include "plat/win/win_qt.h"

#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace plat::ui {

using plat::win::HWND;
using namespace screen_detail;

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

bool plain_file_name(std::string_view n) {
    if (n.empty() || n.size() > 128 || n.front() == '.') return false;
    for (char c : n)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-'))
            return false;
    return true;
}

}  // namespace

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

}  // namespace plat::ui
