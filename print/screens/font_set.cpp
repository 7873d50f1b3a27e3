// The font settings screen TFontSet: faces of Mincho and Gothic text, the substitution
// lists of half-width and full-width texts, the compared text's blank flags and the
// automatic font width.
#include <QFont>
#include <QWidget>
#include <string>
#include <vector>

#include "plat/base/text/text.h"
#include "plat/gdi/gdi.h"
#include "plat/ui/screen_qt.h"
#include "print/screens/setting_screens.h"
#include "print/screens/placement.h"

namespace quill::screens {

namespace ui = plat::ui;
using plat::text::cp932_to_utf8;
using plat::text::utf8_to_cp932;

namespace {

// The caption as UTF-8: the screen's title, and, converted to CP932, the text handed to the
// settings object's ScreenBox.
constexpr const char* kCaption = "印字フォント設定画面";

// Splits memo text (UTF-8) at '\n' into CP932 lines and drops a '\r' before each break; e.g.
// "a\r\nb\n" gives "a", "b", "", and the trailing "" is then removed, leaving {"a", "b"}. Only one
// trailing empty line is removed, so "a\n\n" gives {"a", ""}.
std::vector<std::string> memo_lines(const std::string& utf8) {
    std::vector<std::string> out;
    size_t start = 0;
    // The bound is <= rather than < so the piece after the last '\n' is still taken as a line,
    // even when it is empty.
    while (start <= utf8.size()) {
        size_t end = utf8.find('\n', start);
        std::string line = utf8.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(utf8_to_cp932(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // A memo that holds nothing has no lines; the line end after the last line adds none.
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

// The reverse of memo_lines: joins the CP932 lines as UTF-8 with '\n' between them and none at the
// end, so {"a", "b"} becomes "a\nb" and splits back to the same two lines.
std::string memo_text(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += cp932_to_utf8(lines[i]);
    }
    return out;
}

}  // namespace

// The model is owned by settings_ and outlives each ShowModal call; its fields are what the
// controls read at build time and write back on every change.
TFontSet::TFontSet(quill::job::TForm1& form) {
    settings_ = std::make_unique<quill::job::FontSettings>(form, plat::gdi::installed_faces(),
                                                          quill::job::ScreenBox(utf8_to_cp932(kCaption)));
}

TFontSet::~TFontSet() = default;

// Rebuilds every control on each call from the model's current values. Each control's handler
// writes straight into m, so Save and ResetAll act on the model, not on the widgets. Handlers
// capture locals of this function by reference, which holds because show_modal blocks here until
// the screen closes.
void TFontSet::ShowModal(plat::win::HWND owner) {
    quill::job::FontSettings& m = *settings_;
    ui::Screen s("FontSet", kCaption, 900, 660);
    std::vector<std::string> faces;
    // One converted face list serves all six combo boxes, so every index in m.combo is a position
    // in m.faces().
    for (const auto& f : m.faces()) faces.push_back(cp932_to_utf8(f));

    // The five lines of the note read whole: in small print.
    ui::Control& note = s.add(ui::ControlKind::memo, "Memo5", {8, 8, 884, 92},
          "全GP文字データには、明朝体かゴシックで出力する設定がされてます\n"
          "印刷フォント設定では、明朝体とゴシックそれぞれで印刷するフォントを選択します\n"
          "特定文字のフォント設定では、指定した文字（列）だけを別のフォントで印刷します\n"
          "比較する印字文字列から制御文字を取り除く場合は、その指定をします\n"
          "フォント幅をフォント高に合わせる場合は、自動調整の指定をします");
    note.set_read_only(true);
    {
        QFont f = qt_widget(note)->font();
        f.setPixelSize(11);
        qt_widget(note)->setFont(f);
    }
    // The label shows m.CountLine() converted to UTF-8.
    s.add(ui::ControlKind::label, "Label1", {8, 106, 400, 20}, cp932_to_utf8(m.CountLine()));

    // Adds "ComboBox<i+1>" under the given parent, shows m.combo[i] as its selection and writes
    // each new selection back to m.combo[i]; the clear buttons use -1 for no selection.
    auto combo = [&](int i, ui::Rect r, std::string_view parent) {
        ui::Control& c = s.add(ui::ControlKind::combo_box, "ComboBox" + std::to_string(i + 1), r, {}, parent);
        c.set_items(faces);
        c.set_index(m.combo[static_cast<size_t>(i)]);
        c.on_select([&m, i](int index) { m.combo[static_cast<size_t>(i)] = index; });
        return &c;
    };
    // Slots 0 and 1 hold the Mincho and Gothic faces; slots 2 to 5 hold the four panels in the
    // order of panels[].
    ui::Control* combos[6];

    s.add(ui::ControlKind::group_box, "GroupBox1", {8, 130, 884, 84}, "印刷フォント設定");
    s.add(ui::ControlKind::label, "Label2", {12, 24, 120, 20}, "明朝体", "GroupBox1");
    combos[0] = combo(0, {140, 20, 300, 26}, "GroupBox1");
    s.add(ui::ControlKind::label, "Label3", {12, 52, 120, 20}, "ゴシック", "GroupBox1");
    combos[1] = combo(1, {140, 48, 300, 26}, "GroupBox1");

    // The four panels: half-width Mincho and Gothic, full-width Mincho and Gothic.
    struct PanelView {
        const char* group;
        const char* title;
        const char* face;
        int x, y;
        const char* check;  // the visible half-width group box, or nullptr
        // The model's int whose bit 1 the panel's check box sets; only the two half-width panels
        // have one.
        int* bits;
        const char* clear;
    } panels[] = {
        {"GroupBox2", "フォントを変更したい特定半角文字のフォント設定", "明朝体", 8, 220, "hanmin_chk1", &m.minGrp, "BitBtn3"},
        {"GroupBox3", "フォントを変更したい特定半角文字のフォント設定", "ゴシック", 452, 220, "hangot_chk1", &m.gotGrp, "BitBtn4"},
        {"GroupBox4", "フォントを変更したい特定全角文字のフォント設定", "明朝体", 8, 400, nullptr, nullptr, "BitBtn5"},
        {"GroupBox5", "フォントを変更したい特定全角文字のフォント設定", "ゴシック", 452, 400, nullptr, nullptr, "BitBtn6"},
    };
    // checks stays nullptr for panels 2 and 3, which have no check box.
    ui::Control* memos[4];
    ui::Control* checks[2] = {nullptr, nullptr};
    for (int p = 0; p < 4; ++p) {
        const PanelView& v = panels[p];
        s.add(ui::ControlKind::group_box, v.group, {v.x, v.y, 440, 176}, std::string(v.title) + "（" + v.face + "）");
        combos[2 + p] = combo(2 + p, {8, 22, 268, 26}, v.group);
        ui::Control& memo =
            s.add(ui::ControlKind::memo, "Memo" + std::to_string(p + 1), {8, 54, 268, 112},
                  memo_text(m.memo[static_cast<size_t>(p)]), v.group);
        // The whole text is re-split on every change, so m.memo[p] always matches what the memo
        // shows.
        memo.on_change([&m, &memo, p] { m.memo[static_cast<size_t>(p)] = memo_lines(memo.text()); });
        memos[p] = &memo;
        if (v.check) {
            ui::Control& c = s.add(ui::ControlKind::check_box, v.check, {282, 22, 152, 40}, "半角英数字一括設定[1]", v.group);
            // Only bit 1 changes, e.g. minGrp 6 becomes 7 when ticked and 6 again when unticked.
            c.set_checked(*v.bits & 1);
            int* bits = v.bits;
            c.on_click([&c, bits] { *bits = c.checked() ? (*bits | 1) : (*bits & ~1); });
            checks[p] = &c;
        }
        // The panel's clear button: the model clears the panel first, then the combo, memo and,
        // for half-width panels only, the check box are reset to match.
        s.add(ui::ControlKind::button, v.clear, {282, 130, 152, 34}, "初期化", v.group).on_click([&, p] {
            m.ClearPanel(p);
            combos[2 + p]->set_index(-1);
            memos[p]->set_text("");
            if (p < 2) checks[p]->set_checked(false);
        });
    }

    s.add(ui::ControlKind::group_box, "GroupBox6", {8, 580 - 2, 560, 76 - 4}, "比較印字文字列の制御文字判定処理指定");
    const char* escapeCaptions[3] = {"印字文字列の左側制御文字は削除して判定[1]", "印字文字列の右側制御文字は削除して判定[2]",
                                     "印字文字列内の全ての制御文字は削除して判定[4]"};
    ui::Control* escapes[3];
    // Bits 1, 2 and 4 of m.escape, as shown in the captions; boxes 0 and 1 share the first row (x
    // 8 and 284), and box 2 sits alone on the second row at y 44 with a wider width.
    for (int b = 0; b < 3; ++b) {
        ui::Control& c = s.add(ui::ControlKind::check_box, "CheckBox" + std::to_string(b + 1),
                               {8 + (b % 2) * 276, 20 + (b / 2) * 24, b == 2 ? 320 : 272, 22}, escapeCaptions[b], "GroupBox6");
        const int bit = 1 << b;
        c.set_checked(m.escape & bit);
        // Only this box's bit changes, e.g. escape 5 with the [4] box unticked becomes 1.
        c.on_click([&m, &c, bit] { m.escape = c.checked() ? (m.escape | bit) : (m.escape & ~bit); });
        escapes[b] = &c;
    }
    s.add(ui::ControlKind::group_box, "GroupBox7", {576, 578, 316, 48}, "フォント幅をフォント高に合わせて自動調整する設定");
    ui::Control& autoWidth = s.add(ui::ControlKind::check_box, "CheckBox4", {8, 20, 200, 22}, "自動調整する[1]", "GroupBox7");
    autoWidth.set_checked(m.autoWidth);
    autoWidth.on_click([&] { m.autoWidth = autoWidth.checked(); });

    // Closes only when Save reports success; otherwise the screen stays open with the edits in
    // place.
    s.add(ui::ControlKind::button, "BitBtn1", {576, 628, 100, 28}, "設定保存").on_click([&] {
        if (m.Save()) s.close(ui::kScreenOk);
    });
    s.add(ui::ControlKind::button, "BitBtn2", {684, 628, 100, 28}, "キャンセル").on_click([&] { s.close(ui::kScreenCancel); });
    // The controls are reset only after ResetAll succeeds: the faces go to list positions 0 and 1,
    // the panel combos to none, and all bits, flags and memos are cleared.
    s.add(ui::ControlKind::button, "BitBtn7", {792, 628, 100, 28}, "全初期化").on_click([&] {
        if (!m.ResetAll()) return;
        combos[0]->set_index(0);
        combos[1]->set_index(1);
        for (int i = 2; i < 6; ++i) combos[i]->set_index(-1);
        for (auto* e : escapes) e->set_checked(false);
        autoWidth.set_checked(false);
        for (auto* c : checks) c->set_checked(false);
        for (auto* mm : memos) mm->set_text("");
    });
    SetCancelButton(s, "BitBtn2");
    PlaceOnWorkArea(s, {"BitBtn1", "BitBtn2", "BitBtn7"});
    // The result is not used. Cancel never calls Save, so edits live only in the model's fields.
    s.show_modal(owner);
}

}  // namespace quill::screens
