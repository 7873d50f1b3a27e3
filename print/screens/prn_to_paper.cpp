// The paper-to-printer mapping screens TPrinterToAPaperColor (colour and monochrome
// printers per paper, a preview tab) and TPrinterToAPaper (the older one).
#include <string>
#include <vector>

#include "plat/base/text/text.h"
#include "plat/ui/screen_qt.h"
#include "print/engine/printer.h"
#include "print/screens/setting_screens.h"
#include "print/screens/placement.h"

namespace quill::screens {

namespace ui = plat::ui;
using plat::text::cp932_to_utf8;
using plat::text::utf8_to_cp932;
using quill::job::MappingList;
using quill::job::PrinterMapping;

namespace {

std::vector<std::string> utf8_items(const std::vector<std::string>& cp932) {
    std::vector<std::string> out;
    for (const auto& s : cp932) out.push_back(cp932_to_utf8(s));
    return out;
}

void add_list(ui::Screen& s, PrinterMapping& m, const MappingList& l, ui::Rect r, std::string_view parent) {
    ui::Control& c = s.add(ui::ControlKind::combo_box, l.name, r, {}, parent);
    c.set_items(utf8_items(m.Items(l.name)));
    c.set_index(m.Choice(l.name));
    std::string name = l.name;
    c.on_select([&m, name](int index) { m.Choose(name, index); });
}

}  // namespace

void ShowPrinterToAPaper(quill::job::TForm1& form, bool colour, plat::win::HWND owner) {
    const std::string caption = colour ? "プリンター設定ユーティリティ モノクロ・カラー切替版" : "プリンター設定ユーティリティ";
    PrinterMapping m(form, colour, quill::PrinterList(), quill::job::ScreenBox(utf8_to_cp932(caption)));
    if (!m.Usable()) return;  // the no-printer message was shown; nothing else happens

    // Wide enough for the longest choice of a printer list to read whole.
    const int width = colour ? 870 : 800, height = colour ? 600 : 420;
    ui::Screen s(colour ? "PrinterToAPaperColor" : "PrinterToAPaper", caption, width, height);
    std::string parent;  // the controls of the printer rows stand on the first tab (colour)
    if (colour) {
        s.add(ui::ControlKind::page_control, "PageControl1", {8, 8, width - 16, height - 64});
        s.add_tab_sheet("TabSheet1", "PageControl1", "WIN・PDF出力時");
        s.add_tab_sheet("TabSheet2", "PageControl1", "プレビュー印刷時");
        parent = "TabSheet1";
    }
    // The rows from top to bottom; a paper row of the colour screen shows its colour list
    // above its monochrome list.
    int y = colour ? 8 : 12, row = 0;
    for (const MappingList* l : quill::job::ScreenRows(colour)) {
        if (std::string_view(l->name).substr(0, 4) == "pcb1") continue;  // the preview tab's
        const bool mono = std::string_view(l->name).substr(0, 1) == "m";
        if (!mono) {
            s.add(ui::ControlKind::label, "Row" + std::to_string(++row), {8, y + 3, 250, 20}, l->caption, parent);
        } else {
            y -= 4;
        }
        const bool paper = std::string_view(l->item0).find("Win直") == 0;
        int x = 262;
        if (colour && paper) {
            s.add(ui::ControlKind::label, std::string(l->name) + "Kind", {262, y + 3, 60, 20}, mono ? "モノクロ" : "カラー",
                  parent);
            x = 326;
        }
        add_list(s, m, *l, {x, y, width - x - 40, 26}, parent);
        y += 32;
    }
    if (colour) {
        const std::string tab = "TabSheet2";
        s.add(ui::ControlKind::label, "PreviewRow", {8, 11, 250, 20}, "プレビュー印刷時プリンター設定", tab);
        add_list(s, m, quill::job::MappingLists(true).back(), {262, 8, width - 302, 26}, tab);
        int py = 52;
        for (quill::job::PreviewField& p : m.preview()) {
            s.add(ui::ControlKind::label, std::string(p.name) + "Caption", {8, py + 3, 250, 20},
                  std::string("[PreviewPrinter] ") + p.key, tab);
            ui::Control& e = s.add(ui::ControlKind::edit, p.name, {262, py, 220, 26}, {}, tab);
            e.set_max_length(p.limit).set_text(cp932_to_utf8(p.text));
            s.add(ui::ControlKind::label, p.referenceName, {262, py + 28, width - 302, 20}, cp932_to_utf8(p.reference),
                  tab);
            s.add(ui::ControlKind::label, p.warningName, {262, py + 48, width - 302, 20}, cp932_to_utf8(p.warning), tab);
            e.on_change([&m, &e, name = std::string(p.name)] {
                if (auto* f = m.Field(name)) f->text = utf8_to_cp932(e.text());
            });
            py += 76;
        }
        s.add(ui::ControlKind::label, "Label40", {8, py + 3, width - 40, 20},
              "プレビュー印刷時削除対象経過時間設定（秒指定 ex:30分=1800）", tab);
        s.add(ui::ControlKind::edit, "Edit1", {262, py + 26, 220, 26}, {}, tab).set_max_length(20);
        s.at("PageControl1").set_index(1);  // the screen opens on the preview tab
    }
    const int by = height - 48;
    s.add(ui::ControlKind::button, "SpeedButton1", {8, by, 220, 36}, "保存して終了").on_click([&] {
        if (m.Save()) s.request_close(ui::kScreenOk);
    });
    s.add(ui::ControlKind::button, "SpeedButton2", {236, by, 220, 36}, "キャンセルして終了").on_click([&] {
        m.CancelButton();
        s.request_close(ui::kScreenCancel);
    });
    s.add(ui::ControlKind::button, "SpeedButton3", {464, by, 220, 36}, "全部デフォルトに戻す").on_click([&] {
        if (m.Reset()) s.request_close(ui::kScreenOk);
    });
    // Closing asks unless the choices were saved or reset; Cancel in the question keeps
    // the screen up with its choices.
    s.on_close_query([&] { return m.CloseQuery(); });
    SetCancelButton(s, "SpeedButton2");
    s.at("SpeedButton1").set_default();  // Enter saves and closes, as its click does
    PlaceOnWorkArea(s, {"SpeedButton1", "SpeedButton2", "SpeedButton3"});
    s.show_modal(owner);
}

}  // namespace quill::screens
