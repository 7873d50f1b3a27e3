// Screens built from code, driven by script lines that name their controls, with the
// boxes they open answering from the same script, their log lines and their pictures.
#include "ui_test_env.h"

#include "plat/base/text/text.h"

#include <QImage>
#include <QPlainTextEdit>

using namespace plat::ui;
using plat::text::sj;
using ui_test::Scripted;
namespace fs = std::filesystem;

namespace {

// Pictures go where people look at them, in a folder of their own for this test.
struct ShotFolder {
    // dir is declared before env because members are built in declaration order, and env reads
    // dir. The ScopedEnv keeps QEL_UI_SHOT_DIR pointing at this folder for as long as the
    // ShotFolder lives.
    fs::path dir = qel_test::artifacts_dir() / "screens";
    qel_test::ScopedEnv env{"QEL_UI_SHOT_DIR", dir.string()};
};

// Callbacks append here in the order they fire, and the tests compare the whole vector. Each Seen
// must outlive the screen whose callbacks hold a reference to it.
struct Seen {
    std::vector<std::string> events;
};

// A screen with one control of each kind, recording what its callbacks get.
std::unique_ptr<Screen> sample_screen(Seen& seen) {
    // The 420 by 300 client size is what the shot's size is later checked against.
    auto s = std::make_unique<Screen>("TSample1", "見本画面", 420, 300);
    // rec holds seen by reference. Each handler copies rec, so every copy writes into the same
    // Seen.
    auto rec = [&seen](std::string e) { seen.events.push_back(std::move(e)); };
    s->add(ControlKind::label, "Label1", {8, 8, 120, 16}, "名前");
    // The handler reads the text back through the screen, so it records the value after the
    // change, for example "change 山田".
    s->add(ControlKind::edit, "Edit1", {8, 28, 160, 22}).on_change([&seen, sp = s.get()] {
        seen.events.push_back("change " + sp->at("Edit1").text());
    });
    s->add(ControlKind::check_box, "CheckBox1", {180, 28, 120, 22}, "両面").on_click([&seen, sp = s.get()] {
        seen.events.push_back(std::string("click CheckBox1 ") + (sp->at("CheckBox1").checked() ? "1" : "0"));
    });
    s->add(ControlKind::radio_group, "RadioGroup1", {8, 56, 160, 80}, "用紙")
        .set_items({"A4", "B5"})
        .on_select([rec](int i) { rec("select RadioGroup1 " + std::to_string(i)); });
    // No "select RadioGroup1 0" appears in the expected events, so setting the index from code
    // does not run on_select.
    s->at("RadioGroup1").set_index(0);
    s->add(ControlKind::combo_box, "ComboBox1", {180, 56, 120, 22})
        .set_items({"一", "二", "三"})
        .on_select([rec](int i) { rec("select ComboBox1 " + std::to_string(i)); });
    // A select line may name a row by its first cell: "2026/12/02" is row 1. A later "dblclick
    // ListView1 0" first selects row 0 and then double-clicks it.
    s->add(ControlKind::list_view, "ListView1", {180, 84, 230, 90})
        .set_columns({{"日付", 90}, {"件名", 120}})
        .add_row({"2026/12/01", "請求書"})
        .add_row({"2026/12/02", "納品書"})
        .on_select([rec](int i) { rec("select ListView1 " + std::to_string(i)); })
        .on_dblclick([rec](int i) { rec("dblclick ListView1 " + std::to_string(i)); });
    // Index 0 is the first sheet added ("基本"). So at the start Button2 on TabSheet2 is not shown,
    // and clicking it logs "hidden".
    s->add(ControlKind::page_control, "PageControl1", {8, 180, 300, 110})
        .on_select([rec](int i) { rec("tab PageControl1 " + std::to_string(i)); });
    s->add_tab_sheet("TabSheet1", "PageControl1", "基本");
    s->add_tab_sheet("TabSheet2", "PageControl1", "詳細");
    // The last argument names the parent, and the rectangle is relative to that sheet.
    s->add(ControlKind::memo, "Memo1", {4, 4, 200, 60}, "", "TabSheet1");
    s->add(ControlKind::button, "Button2", {4, 4, 80, 24}, "実行", "TabSheet2").on_click([rec] { rec("click Button2"); });
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    // Image1 covers x 320 to 410 and y 190 to 250, which is where the shot's pixel (330, 200) is
    // checked for red.
    set_qt_image(s->add(ControlKind::image, "Image1", {320, 190, 90, 60}), red);
    // A disabled button's click line logs "disabled", and its handler never runs.
    s->add(ControlKind::button, "Button3", {320, 260, 40, 24}, "無効").set_enabled(false).on_click([rec] {
        rec("click Button3");
    });
    // IDNO leaves the screen open. IDYES closes it with kScreenOk, which the log shows as "closed
    // TSample1" with result 1.
    s->add(ControlKind::button, "Button1", {366, 260, 48, 24}, "OK").on_click([rec, sp = s.get()] {
        rec("click Button1");
        // The box's log line comes before this click's "ok" line, because a click is logged only
        // after its handler returns.
        if (message_box(sp->hwnd(), sj("終了しますか"), sj("確認"), MB_YESNO) == IDYES) sp->close(kScreenOk);
    });
    return s;
}

TEST(Screen, ScriptDrivesControlsBoxesAndShots) {
    ShotFolder shots;
    // Removing the old picture first means a successful load below proves this run wrote it.
    fs::remove(shots.dir / "ui-sample.png");
    Scripted script({
        "set Edit1 山田",
        "check CheckBox1 1",
        "select RadioGroup1 B5",
        "select ComboBox1 2",
        "click Button2",  // on the page not shown: a person cannot reach it
        "select ListView1 2026/12/02",
        "dblclick ListView1 0",
        "tab PageControl1 詳細",
        "click Button2",
        "click Button3",
        "click Button9",
        "select ComboBox1 四",
        "frobnicate Button1",
        "shot ui-sample",
        "shot ../escape",
        "click Button1",
        "IDNO",  // the box the click opens
        "click Button1",
        "IDYES",
        "click Button1",  // the screen is closed: this line stays for the next element
    });
    Seen seen;
    auto s = sample_screen(seen);
    EXPECT_EQ(s->show_modal(), kScreenOk);
    EXPECT_FALSE(s->is_open());
    // Nineteen of the twenty lines are used. The last click is left unread because the screen
    // closed on IDYES.
    EXPECT_EQ(script_position(), 19u);

    const std::vector<std::string> want_events = {
        "change 山田",       "click CheckBox1 1", "select RadioGroup1 1", "select ComboBox1 2",
        "select ListView1 1", "select ListView1 0", "dblclick ListView1 0", "tab PageControl1 1",
        "click Button2",     "click Button1",     "click Button1",
    };
    EXPECT_EQ(seen.events, want_events);
    EXPECT_EQ(s->at("Edit1").text(), "山田");
    EXPECT_TRUE(s->at("CheckBox1").checked());
    EXPECT_EQ(s->at("RadioGroup1").index(), 1);
    // "select ComboBox1 2" chose index 2 (三). The later "四" matched no item, so it changed
    // nothing.
    EXPECT_EQ(s->at("ComboBox1").text(), "三");
    EXPECT_EQ(s->at("ListView1").index(), 0);
    EXPECT_EQ(s->at("PageControl1").index(), 1);

    const std::string png = (shots.dir / "ui-sample.png").string();
    // Each line has the form kind|caption|script line|flags|result. The box line carries
    // MB_YESNO's flags as 0x4.
    const std::vector<std::string> want_log = {
        "screen|見本画面|open TSample1|0x0|modal",
        "screen|見本画面|set Edit1 山田|0x0|ok",
        "screen|見本画面|check CheckBox1 1|0x0|ok",
        "screen|見本画面|select RadioGroup1 B5|0x0|ok",
        "screen|見本画面|select ComboBox1 2|0x0|ok",
        "screen|見本画面|click Button2|0x0|hidden",
        "screen|見本画面|select ListView1 2026/12/02|0x0|ok",
        "screen|見本画面|dblclick ListView1 0|0x0|ok",
        "screen|見本画面|tab PageControl1 詳細|0x0|ok",
        "screen|見本画面|click Button2|0x0|ok",
        "screen|見本画面|click Button3|0x0|disabled",
        "screen|見本画面|click Button9|0x0|no control",
        "screen|見本画面|select ComboBox1 四|0x0|no item",
        "screen|見本画面|frobnicate Button1|0x0|bad line",
        "screen|見本画面|shot ui-sample|0x0|ok " + png,
        "screen|見本画面|shot ../escape|0x0|no shot",
        "box|確認|終了しますか|0x4|IDNO",
        "screen|見本画面|click Button1|0x0|ok",
        "box|確認|終了しますか|0x4|IDYES",
        "screen|見本画面|closed TSample1|0x0|1",
        "screen|見本画面|click Button1|0x0|ok",
    };
    EXPECT_EQ(script.log_lines(), want_log);

    // The picture is the client area: the red image inside its view, the disabled page
    // not shown.
    QImage shot(QString::fromStdString(png));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(420, 300));
    EXPECT_EQ(shot.pixelColor(330, 200), QColor(255, 0, 0));
    // The point (100, 100) lies in RadioGroup1, away from the red image.
    EXPECT_NE(shot.pixelColor(100, 100), QColor(255, 0, 0));
    // A shot name that leaves the folder is refused with "no shot", and no file is written next to
    // it.
    EXPECT_FALSE(fs::exists(shots.dir.parent_path() / "escape.png"));
}

// A `text` line writes what a person reads on a control into the log: disabled controls
// too, hidden ones not.
TEST(Screen, TextLineLogsWhatTheControlShows) {
    // The C++ "\\n" is a backslash followed by n in the script. The set line turns it into a
    // newline, and the text line logs it back in the escaped form.
    Scripted script({"set Memo1 一行目\\n二行目", "text Memo1", "text Button3", "select ComboBox1 1", "text ComboBox1",
                     "text ComboBox1 more", "text Nothing9", "tab PageControl1 1", "text Memo1", "click Button1",
                     "IDYES"});
    Seen seen;
    auto s = sample_screen(seen);
    EXPECT_EQ(s->show_modal(), kScreenOk);
    const std::vector<std::string> want_log = {
        "screen|見本画面|open TSample1|0x0|modal",
        "screen|見本画面|set Memo1 一行目\\n二行目|0x0|ok",
        "screen|見本画面|text Memo1|0x0|ok 一行目\\n二行目",
        "screen|見本画面|text Button3|0x0|ok 無効",
        "screen|見本画面|select ComboBox1 1|0x0|ok",
        "screen|見本画面|text ComboBox1|0x0|ok 二",
        "screen|見本画面|text ComboBox1 more|0x0|bad line",
        "screen|見本画面|text Nothing9|0x0|no control",
        "screen|見本画面|tab PageControl1 1|0x0|ok",
        "screen|見本画面|text Memo1|0x0|hidden",
        "box|確認|終了しますか|0x4|IDYES",
        "screen|見本画面|closed TSample1|0x0|1",
        "screen|見本画面|click Button1|0x0|ok",
    };
    EXPECT_EQ(script.log_lines(), want_log);
}

// With no lines left and no person present, show_modal closes the screen at once with
// kScreenCancel, logged as 2. No callbacks run.
TEST(Screen, WithoutScriptOffscreenAModalScreenIsCancelledAtOnce) {
    Scripted none({});
    Seen seen;
    auto s = sample_screen(seen);
    EXPECT_EQ(s->show_modal(), kScreenCancel);
    EXPECT_TRUE(seen.events.empty());
    EXPECT_EQ(none.log_lines(), (std::vector<std::string>{"screen|見本画面|open TSample1|0x0|modal",
                                                          "screen|見本画面|closed TSample1|0x0|2"}));
    // It can be shown again.
    EXPECT_EQ(s->show_modal(), kScreenCancel);
}

TEST(Screen, ModelessScreenTakesLinesFromTheLoopAndANestedModalOneTakesItsOwn) {
    // The nested modal screen takes "set Edit1 inner" and the first "close" for itself. Its close
    // is logged before the outer "click Open", whose handler returns only then. The "@30" suffix
    // is not part of the text that is set, nor of the logged line.
    Scripted script({"set Edit1 abc", "click Open", "set Edit1 inner", "close", "set Edit1 def@30", "close"});
    Screen outer("TOuter", "外", 200, 100);
    outer.add(ControlKind::edit, "Edit1", {4, 4, 100, 22});
    Screen inner("TInner", "内", 150, 80);
    inner.add(ControlKind::edit, "Edit1", {4, 4, 100, 22});
    int inner_result = -1;
    outer.add(ControlKind::button, "Open", {4, 40, 60, 24}, "開く").on_click([&] {
        // show_modal blocks inside the click handler until a script line closes inner.
        inner_result = inner.show_modal(outer.hwnd());
    });
    int closed_with = -1;
    outer.on_closed([&](int r) { closed_with = r; });
    outer.show();
    EXPECT_TRUE(outer.is_open());
    EXPECT_EQ(open_screens(), std::vector<Screen*>{&outer});
    // The loop feeds lines to the modeless screen until it closes or 5000 passes, and returns
    // false on timeout.
    ASSERT_TRUE(plat::win::run_modal_loop([&] { return !outer.is_open(); }, 5000));
    EXPECT_EQ(closed_with, kScreenCancel);
    EXPECT_EQ(inner_result, kScreenCancel);
    EXPECT_EQ(outer.at("Edit1").text(), "def");
    EXPECT_EQ(inner.at("Edit1").text(), "inner");
    EXPECT_TRUE(open_screens().empty());
    auto log = script.log_lines();
    const std::vector<std::string> want = {
        "screen|外|open TOuter|0x0|modeless", "screen|外|set Edit1 abc|0x0|ok",
        "screen|内|open TInner|0x0|modal",    "screen|内|set Edit1 inner|0x0|ok",
        "screen|内|closed TInner|0x0|2",      "screen|内|close|0x0|ok",
        "screen|外|click Open|0x0|ok",        "screen|外|set Edit1 def|0x0|ok",
        "screen|外|closed TOuter|0x0|2",      "screen|外|close|0x0|ok",
    };
    EXPECT_EQ(log, want);
}

TEST(Screen, ReadOnlyAndWrongKindsAreRefusedAndNamesAreChecked) {
    // Each line is refused for its own reason: a label is not editable, not a check box and not a
    // page control, an edit is not a list, and Edit1 is read-only.
    Scripted script({"set Memo1 a\\nb", "set Label1 x", "check Label1 1", "tab Label1 0", "dblclick Edit1 0",
                     "set Edit1 y", "close"});
    Screen s("TRo", "読取", 200, 150);
    s.add(ControlKind::memo, "Memo1", {4, 4, 100, 50});
    s.add(ControlKind::label, "Label1", {4, 60, 100, 20}, "ラベル");
    s.add(ControlKind::edit, "Edit1", {4, 90, 100, 22}).set_read_only(true);
    // A name already on the screen, and a parent that cannot hold controls, both throw before
    // anything is added.
    EXPECT_THROW(s.add(ControlKind::label, "Label1", {0, 0, 1, 1}), std::invalid_argument);
    EXPECT_THROW(s.add(ControlKind::label, "Label2", {0, 0, 1, 1}, "", "Edit1"), std::invalid_argument);
    EXPECT_THROW(s.at("Nope"), std::out_of_range);
    EXPECT_EQ(s.show_modal(), kScreenCancel);
    EXPECT_EQ(s.at("Memo1").text(), "a\nb");
    std::vector<std::string> results;
    // Only the text after the last '|' is kept, which is the result field of each line.
    for (const auto& l : script.log_lines()) results.push_back(l.substr(l.rfind('|') + 1));
    EXPECT_EQ(results, (std::vector<std::string>{"modal", "ok", "not editable", "not a check box",
                                                 "not a page control", "not a list", "read-only", "2",
                                                 "ok"}));
}

}  // namespace
