// The script lines a screen carries out: click, set, check, select, tab, dblclick, key,
// text, shot, close.
#include "plat/ui/screen_qt.h"

#include "plat/ui/internal.h"
#include "plat/ui/screen_internal.h"
#include "plat/ui/script.h"
#include "plat/win/win_qt.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabWidget>
#include <QWidget>
#include <cstdio>

namespace plat::ui {

using namespace screen_detail;

namespace {

// Script text of a memo: the two characters \n stand for a line break, \\ for \.
std::string unescape(std::string_view t) {
    std::string out;
    // Builds the result one character at a time: the script text a\nb (four characters) becomes a,
    // a line break and b. A backslash before any other character, or at the end, is copied
    // unchanged.
    for (size_t i = 0; i < t.size(); ++i) {
        // An escape of the script text, not a path separator.
        if (t[i] == '\\' && i + 1 < t.size() && (t[i + 1] == 'n' || t[i + 1] == '\\')) {
            out += t[i + 1] == 'n' ? '\n' : '\\';
            // Skips the escaped character so that \\n gives a backslash followed by n, not a line
            // break.
            ++i;
        } else {
            out += t[i];
        }
    }
    return out;
}

}  // namespace

std::string Screen::run_script_line(std::string_view line) {
    // The caption is read before the line runs, so the log names the screen as it stood when the
    // line came, even if the line changes or closes it.
    const std::string caption_now = caption();
    ++detail::script_busy();
    std::string result = act(line);
    --detail::script_busy();
    log_element(ElementKind::screen, caption_now, line, 0, result);
    // A prefix test: plain "ok" and replies such as "ok " followed by a path or text pass quietly.
    // Any other reply ("no control", "hidden", …) is also written to stderr.
    if (result != "ok" && result.rfind("ok ", 0) != 0)
        std::fprintf(stderr, "qel ui script: screen %s: \"%.*s\": %s\n", name_.c_str(),
                     static_cast<int>(line.size()), line.data(), result.c_str());
    return result;
}

// Trailing spaces and CRs and leading spaces are trimmed, then the line splits at its first space.
// For example, "  click OK \r" gives cmd "click" and rest "OK".
std::string Screen::act(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    auto sp = line.find(' ');
    const std::string_view cmd = line.substr(0, sp);
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);

    if (cmd == "close") {
        request_close(kScreenCancel);  // as the close box: the close query decides
        return "ok";
    }
    if (cmd == "shot") {
        if (rest.empty()) return "bad line";
        auto path = save_shot(rest);
        return path ? "ok " + *path : std::string("no shot");
    }
    // Only close and shot take no control name. The commands listed here all name one first.
    if (cmd != "click" && cmd != "set" && cmd != "check" && cmd != "select" && cmd != "tab" && cmd != "dblclick" &&
        cmd != "key" && cmd != "text")
        return "bad line";
    auto sp2 = rest.find(' ');
    const std::string_view name = rest.substr(0, sp2);
    // Only the first space after the name splits, so "set Edit1 a b" sets Edit1 to "a b".
    const std::string_view arg = sp2 == std::string_view::npos ? std::string_view() : rest.substr(sp2 + 1);
    if (name.empty()) return "bad line";
    Control* c = find(name);
    if (!c || !qt_widget(*c)) return "no control";
    QWidget* w = qt_widget(*c);
    // What a person cannot reach, a line cannot either.
    if (c->kind() == ControlKind::tab_sheet ? !c->visible() : !w->isVisibleTo(plat::win::window_widget(hwnd_)))
        return "hidden";
    // What a person reads on the control (disabled or not), into the log.
    if (cmd == "text") {
        // The enabled test comes after this branch, so text is read from disabled controls too.
        if (!arg.empty()) return "bad line";
        return "ok " + c->text();
    }
    if (!w->isEnabled()) return "disabled";
    const ControlKind k = c->kind();
    Control::Impl& im = *c->impl_;

    // The item an argument names: its index, else the item whose text it is.
    auto item_of = [&](std::string_view a) -> int {
        // A string of digits is always taken as an index and never matched against the item texts.
        // An index at or beyond count() gives -1, which callers report as "no item".
        if (auto i = parse_index(a)) return *i < c->count() ? *i : -1;
        auto all = c->items();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == a) return static_cast<int>(i);
        return -1;
    };

    if (cmd == "key") {
        const auto key = key_named(arg);
        if (!key) return "bad line";
        // A real key press and release on the control, which has the focus then (as after a
        // click into it: a list gets no current entry of its own), as when a person types:
        // the control's own handling and its on_key run.
        w->setFocus(Qt::MouseFocusReason);
        // Only space, Return, Tab and Escape carry text with the event. Other keys are sent with
        // an empty text.
        const QString text = key->qt == Qt::Key_Space ? QStringLiteral(" ")
                             : key->qt == Qt::Key_Return ? QStringLiteral("\r")
                             : key->qt == Qt::Key_Tab ? QStringLiteral("\t")
                             : key->qt == Qt::Key_Escape ? QString(QChar(0x1B)) : QString();
        // The press may destroy the control (a key that closes the screen). The QPointer goes null
        // then, and the release is not sent.
        QPointer<QWidget> guard(w);
        QKeyEvent press(QEvent::KeyPress, key->qt, Qt::NoModifier, text);
        QCoreApplication::sendEvent(w, &press);
        if (guard) {
            QKeyEvent release(QEvent::KeyRelease, key->qt, Qt::NoModifier, text);
            QCoreApplication::sendEvent(guard.data(), &release);
        }
        return "ok";
    }
    if (cmd == "click") {
        if (k == ControlKind::label && im.click) {
            im.click();
            return "ok";
        }
        if (k != ControlKind::button && k != ControlKind::check_box && k != ControlKind::radio_button)
            return "not clickable";
        // The cast rests on the kind test above: these three kinds are QAbstractButton widgets.
        static_cast<QAbstractButton*>(w)->click();
        return "ok";
    }
    if (cmd == "check") {
        if (k != ControlKind::check_box && k != ControlKind::radio_button) return "not a check box";
        if (arg != "0" && arg != "1") return "bad line";
        auto* b = static_cast<QAbstractButton*>(w);
        if (b->isChecked() != (arg == "1")) {
            // Clearing a checked radio button is refused, since its group clears it only when
            // another button is checked.
            if (k == ControlKind::radio_button && arg == "0") return "a radio button is cleared by another";
            // click() flips the state as a person's click would, so the button's own signals fire.
            b->click();
        }
        return "ok";
    }
    if (cmd == "set") {
        // Only a memo's argument is unescaped. An edit or combo box takes it as written,
        // backslashes included.
        std::string text = k == ControlKind::memo ? unescape(arg) : std::string(arg);
        if (k == ControlKind::edit) {
            if (static_cast<QLineEdit*>(w)->isReadOnly()) return "read-only";
        } else if (k == ControlKind::memo) {
            if (static_cast<QPlainTextEdit*>(w)->isReadOnly()) return "read-only";
        } else if (k == ControlKind::combo_box && static_cast<QComboBox*>(w)->isEditable()) {
            auto* le = static_cast<QComboBox*>(w)->lineEdit();
            if (le && le->isReadOnly()) return "read-only";
        } else {
            return "not editable";
        }
        c->set_text(text);
        // The change handler is called after set_text here.
        if (im.change) im.change();
        return "ok";
    }
    if (cmd == "select" || cmd == "tab" || cmd == "dblclick") {
        if (cmd == "tab" && k != ControlKind::page_control) return "not a page control";
        if (cmd == "dblclick" && k != ControlKind::list_box && k != ControlKind::list_view)
            return "not a list";
        if (k != ControlKind::combo_box && k != ControlKind::list_box && k != ControlKind::list_view &&
            k != ControlKind::radio_group && k != ControlKind::page_control)
            return "not a list";
        // Both the index and the text of an item are accepted, through item_of.
        int i = item_of(arg);
        if (i < 0) return "no item";
        if (k == ControlKind::page_control) {
            auto* t = static_cast<QTabWidget*>(w);
            // A tab that is disabled or hidden cannot be chosen, just as a person could not click
            // it.
            if (!t->isTabEnabled(i) || !t->isTabVisible(i)) return "disabled";
        } else if (k == ControlKind::radio_group) {
            if (auto* b = im.group->button(i); !b || !b->isEnabled()) return "disabled";
        }
        const bool changed = c->index() != i;
        c->set_index(i);
        // select and tab report the choice even when it is already current. dblclick reports a
        // selection only when the index changes. For example, with a list at 2, "dblclick 2" calls
        // dblclick(2) alone, while "dblclick 3" calls select(3) and then dblclick(3).
        if ((changed || cmd == "select" || cmd == "tab") && im.select) im.select(i);
        if (cmd == "dblclick" && im.dblclick) im.dblclick(i);
        return "ok";
    }
    return "bad line";
}

}  // namespace plat::ui
