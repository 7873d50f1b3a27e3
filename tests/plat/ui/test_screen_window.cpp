// Screens as windows a person handles: keys pressed on a control, the length an edit takes,
// the close query, the stay-on-top style and a screen opened maximised with its anchored
// controls.
#include "ui_test_env.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>

using namespace plat::ui;
using ui_test::Scripted;
namespace fs = std::filesystem;
namespace win = plat::win;

namespace {

// The last field of each log line (the result of a screen line).
std::vector<std::string> results(const Scripted& script) {
    std::vector<std::string> out;
    for (const auto& l : script.log_lines()) out.push_back(l.substr(l.rfind('|') + 1));
    return out;
}

// Enter and Escape as in a dialog, pressed on controls that leave them alone: Enter presses
// the focused button, else the default one; Escape presses the cancel button, and a
// screen without one takes Escape as its close box (its close query asked). A memo keeps
// its Enter.
TEST(ScreenKeys, EnterPressesTheDefaultButtonAndEscapeTheCancelButtonOrTheCloseBox) {
    std::vector<std::string> seen;
    {
        Scripted script({"key Edit1 Enter", "key Memo1 Enter", "key Button3 Enter", "key Edit1 Escape"});
        Screen s("TDialogKeys", "ダイアログ", 300, 200);
        s.add(ControlKind::edit, "Edit1", {4, 4, 120, 22}, "abc");
        s.add(ControlKind::memo, "Memo1", {4, 30, 120, 60});
        s.add(ControlKind::button, "Button1", {4, 100, 80, 24}, "OK").set_default().on_click([&] { seen.push_back("ok"); });
        s.add(ControlKind::button, "Button2", {90, 100, 80, 24}, "取消").set_cancel().on_click([&] {
            seen.push_back("cancel");
            s.close(kScreenCancel);
        });
        s.add(ControlKind::button, "Button3", {180, 100, 80, 24}, "他").on_click([&] { seen.push_back("other"); });
        EXPECT_EQ(s.show_modal(), kScreenCancel);
        EXPECT_EQ(s.at("Memo1").text(), "\n");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"ok", "other", "cancel"}));
    // No cancel button: Escape is the close box, whose query may keep the screen.
    seen.clear();
    Scripted script({"key Edit1 Escape", "key Edit1 Escape"});
    Screen s("TNoCancel", "取消なし", 200, 100);
    s.add(ControlKind::edit, "Edit1", {4, 4, 120, 22});
    int asked = 0;
    s.on_close_query([&] { return ++asked == 2; });
    EXPECT_EQ(s.show_modal(), kScreenCancel);
    EXPECT_EQ(asked, 2);  // the first Escape: the query kept the screen; the second closed it
    const auto lines = script.log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "screen|取消なし|closed TNoCancel|0x0|2"), lines.end());
}

TEST(ScreenKeys, KeyLinesArePressedOnTheControlAndItsOwnHandlingRuns) {
    Scripted script({"key ListBox1 Enter", "key ListBox1 Down", "key ListBox1 Down", "key ListBox1 Enter",
                     "key ListBox1 Up", "key Edit1 Backspace", "key Edit2 Backspace", "key Edit1 Frob",
                     "key Hidden1 Enter", "key Nothing Enter", "key ListBox1", "close"});
    Screen s("TKeys", "キー", 300, 200);
    std::vector<std::string> seen;
    auto& list = s.add(ControlKind::list_box, "ListBox1", {4, 4, 150, 100}).set_items({"一", "二", "三"});
    list.on_key([&](int vk) {
        seen.push_back("key " + std::to_string(vk) + " at " + std::to_string(list.index()));
        return false;
    });
    list.on_select([&](int i) { seen.push_back("select " + std::to_string(i)); });
    auto& e1 = s.add(ControlKind::edit, "Edit1", {160, 4, 120, 22}, "abc");
    e1.on_change([&] { seen.push_back("change " + e1.text()); });
    // A handler that takes the key: the edit never sees it.
    auto& e2 = s.add(ControlKind::edit, "Edit2", {160, 30, 120, 22}, "xyz");
    e2.on_key([&](int vk) {
        seen.push_back("swallowed " + std::to_string(vk));
        return true;
    });
    s.add(ControlKind::edit, "Hidden1", {160, 56, 120, 22}).set_visible(false);
    EXPECT_EQ(list.index(), -1);
    EXPECT_EQ(s.show_modal(), kScreenCancel);

    const std::vector<std::string> want = {
        "key 13 at -1",  // Enter with nothing selected: the handler sees no entry
        "key 40 at -1",  "select 0",  "key 40 at 0", "select 1", "key 13 at 1", "key 38 at 1", "select 0",
        "change ab",     // the edit's own Backspace
        "swallowed 8",
    };
    EXPECT_EQ(seen, want);
    EXPECT_EQ(e1.text(), "ab");
    EXPECT_EQ(e2.text(), "xyz");
    EXPECT_EQ(list.index(), 0);
    EXPECT_EQ(results(script), (std::vector<std::string>{"modal", "ok", "ok", "ok", "ok", "ok", "ok", "ok", "bad line",
                                                         "hidden", "no control", "bad line", "2", "ok"}));
    EXPECT_EQ(key_code("Enter"), win::VK_RETURN);
    EXPECT_EQ(key_code("F12"), win::VK_F12);
    EXPECT_EQ(key_code("enter"), 0);
}

TEST(ScreenEdits, MaxLengthIsWhatTypingPastingAndSetLinesMeet) {
    Screen s("TLimit", "桁", 300, 120);
    auto& e = s.add(ControlKind::edit, "Edit1", {4, 4, 200, 22});
    auto* line = static_cast<QLineEdit*>(qt_widget(e));
    struct Case {
        const char* what;
        int limit;
        const char* before;
        std::function<void()> act;
        const char* after;
    };
    auto type = [&](const char* ch) {
        line->setCursorPosition(static_cast<int>(line->text().size()));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString::fromUtf8(ch));
        QApplication::sendEvent(line, &press);
    };
    auto paste = [&](const char* text) {
        QApplication::clipboard()->setText(QString::fromUtf8(text));
        line->setCursorPosition(static_cast<int>(line->text().size()));
        line->paste();
    };
    const Case cases[] = {
        {"typing into a full field", 4, "abcd", [&] { type("e"); }, "abcd"},
        {"typing below the limit", 4, "abc", [&] { type("e"); }, "abce"},
        {"a paste is cut to the room left", 6, "ab", [&] { paste("123456789"); }, "ab1234"},
        {"characters, not bytes", 3, "", [&] { paste("網掛けパターン"); }, "網掛け"},
        {"no limit", 0, "ab", [&] { paste("1234567890123456789"); }, "ab1234567890123456789"},
    };
    for (const Case& c : cases) {
        e.set_max_length(0).set_text(c.before);
        e.set_max_length(c.limit);
        EXPECT_EQ(e.max_length(), c.limit) << c.what;
        c.act();
        EXPECT_EQ(e.text(), c.after) << c.what;
    }

    // A `set` line types its text: cut at the limit, then on_change with what the field holds.
    Scripted script({"set Edit1 0123456789ABCDEFXYZ", "close"});
    e.set_max_length(16).set_text("");
    std::string changed;
    e.on_change([&] { changed = e.text(); });
    s.show_modal();
    EXPECT_EQ(e.text(), "0123456789ABCDEF");
    EXPECT_EQ(changed, "0123456789ABCDEF");
    // Other kinds have no limit.
    auto& memo = s.add(ControlKind::memo, "Memo1", {4, 30, 200, 60});
    EXPECT_EQ(memo.set_max_length(2).max_length(), 0);
}

TEST(ScreenClose, TheCloseQueryDecidesForTheCloseBoxTheCloseLineAndRequestClose) {
    // The query answers in turn: the first close line is refused, the second goes through.
    Scripted script({"close", "close"});
    Screen s("TQuery", "終了確認", 200, 100);
    std::vector<bool> answers = {false, true};
    int asked = 0;
    s.on_close_query([&] { return answers[static_cast<size_t>(asked++)]; });
    EXPECT_EQ(s.show_modal(), kScreenCancel);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(results(script), (std::vector<std::string>{"modal", "ok", "2", "ok"}));

    // The window's close box (WM_CLOSE from the window layer) on a modeless screen.
    Scripted none({});
    answers = {false, true};
    asked = 0;
    s.on_closed([](int) {});
    {
        qel_test::ScopedEnv person("QEL_UI_INTERACTIVE", "1");  // someone is there: no auto-cancel
        s.show();
        ASSERT_TRUE(win::request_close(s.hwnd()));
        ui_test::pump(60);
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(s.is_open()) << "the query said no";
        ASSERT_TRUE(win::request_close(s.hwnd()));
        ui_test::pump(60);
        EXPECT_EQ(asked, 2);
        EXPECT_FALSE(s.is_open());
        EXPECT_EQ(s.result(), kScreenCancel);

        // request_close with a result; the program's own close() does not ask.
        answers = {true};
        asked = 0;
        s.show();
        s.request_close(kScreenOk);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(s.result(), kScreenOk);
        s.show();
        s.close(7);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(s.result(), 7);
    }
}

TEST(ScreenStyle, StayOnTopKeepsTheScreenAboveWindowsShownAfterIt) {
    auto place = [](win::HWND h) {
        auto all = win::top_level_windows();
        return std::find(all.begin(), all.end(), h) - all.begin();
    };
    Screen s("TTop", "最前面", 200, 100);
    EXPECT_FALSE(s.stays_on_top());
    s.set_stay_on_top(true);
    EXPECT_TRUE(s.stays_on_top());
    qel_test::ScopedEnv person("QEL_UI_INTERACTIVE", "1");
    Scripted none({});
    s.show();
    win::HWND plain = ui_test::make_window();
    win::show_window(plain, win::SW_SHOW);
    ASSERT_TRUE(win::bring_window_to_top(plain));
    EXPECT_LT(place(s.hwnd()), place(plain)) << "a later, plain window stays below";
    EXPECT_TRUE(win::is_window_visible(s.hwnd()));

    // Back to an ordinary window: the plain one comes above it.
    s.set_stay_on_top(false);
    EXPECT_FALSE(s.stays_on_top());
    ASSERT_TRUE(win::bring_window_to_top(plain));
    EXPECT_GT(place(s.hwnd()), place(plain));
    s.close();
    win::destroy_window(plain);
}

TEST(ScreenStyle, MaximisedScreenFillsTheWorkAreaAndItsControlsFollowTheirAnchors) {
    const fs::path shots = qel_test::artifacts_dir() / "screens";
    qel_test::ScopedEnv shot_dir("QEL_UI_SHOT_DIR", shots.string());
    fs::remove(shots / "ui-maximised.png");
    Screen s("TMax", "最大化", 300, 200);
    auto& view = s.add(ControlKind::image, "Image1", {0, 0, 300, 160});
    auto& panel = s.add(ControlKind::panel, "Panel1", {0, 160, 300, 40});
    auto& button = s.add(ControlKind::button, "Button1", {8, 8, 80, 24}, "終了", "Panel1");
    auto& corner = s.add(ControlKind::button, "Button2", {250, 8, 40, 24}, "右", "Panel1");
    auto& fixed = s.add(ControlKind::label, "Label1", {10, 10, 50, 20}, "固定");
    view.set_anchors(kAnchorLeft | kAnchorTop | kAnchorRight | kAnchorBottom);
    panel.set_anchors(kAnchorLeft | kAnchorRight | kAnchorBottom);
    corner.set_anchors(kAnchorTop | kAnchorRight);
    QImage blue(2000, 2000, QImage::Format_RGB32);
    blue.fill(QColor(0, 0, 255));
    set_qt_image(view, blue);
    s.set_maximized(true);
    EXPECT_TRUE(s.maximized());
    int w = 0, h = 0;
    button.on_click([&] {
        w = s.width();
        h = s.height();
        s.close(kScreenOk);
    });
    Scripted script({"shot ui-maximised", "click Button1"});
    EXPECT_EQ(s.show_modal(), kScreenOk);

    win::RECT work{};
    ASSERT_TRUE(win::get_work_area(&work));
    EXPECT_GT(w, 300);
    EXPECT_GT(h, 200);
    EXPECT_LE(w, work.right - work.left);
    EXPECT_LE(h, work.bottom - work.top);
    // The view takes the gain, the panel keeps its height at the bottom, the right button
    // keeps its distance to the right edge, the label stays where it was put.
    EXPECT_EQ(qt_widget(view)->geometry(), QRect(0, 0, w, h - 40));
    EXPECT_EQ(qt_widget(panel)->geometry(), QRect(0, h - 40, w, 40));
    EXPECT_EQ(qt_widget(corner)->geometry(), QRect(w - 50, 8, 40, 24));
    EXPECT_EQ(qt_widget(button)->geometry(), QRect(8, 8, 80, 24));
    EXPECT_EQ(qt_widget(fixed)->geometry(), QRect(10, 10, 50, 20));
    QImage shot(QString::fromStdString((shots / "ui-maximised.png").string()));
    ASSERT_EQ(shot.size(), QSize(w, h));
    EXPECT_EQ(shot.pixelColor(w - 60, h - 80), QColor(0, 0, 255)) << "the picture reaches the grown corner";
}

}  // namespace
