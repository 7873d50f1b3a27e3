// The printer choice forms: TSelPrn1 and its twin with checks TSelPrn2, as screens.
#include "print/screens/setting_screens.h"
#include "print/screens/placement.h"

#include <QLabel>

#include "plat/base/text/text.h"
#include "plat/ui/screen_qt.h"
#include "print/engine/select_dialog.h"
#include "print/job/select_dialog2.h"

namespace quill::screens {

namespace ui = plat::ui;
using plat::text::cp932_to_utf8;
using plat::text::sj;

void ShowPrinterChoice(quill::TSelPrn1& dlg, int initial) {
    auto* checked = dynamic_cast<quill::job::TSelPrn2*>(&dlg);
    ui::Screen s(checked ? "SelPrn2" : "SelPrn1", cp932_to_utf8(dlg.caption()), 428, 390);
    s.add(ui::ControlKind::label, "Label1", {8, 8, 412, 19}, cp932_to_utf8(dlg.prompt()));
    ui::Control& list = s.add(ui::ControlKind::list_box, "ListBox1", {8, 32, 410, 250});
    std::vector<std::string> items;
    for (const auto& d : dlg.devices()) items.push_back(cp932_to_utf8(d));
    list.set_items(items);
    list.set_index(initial);
    ui::Control& chosen = s.add(ui::ControlKind::label, "Label2", {8, 288, 410, 19}, cp932_to_utf8(dlg.chosen_line()));
    if (checked) {
        // The three lines of the instructions read whole.
        s.add(ui::ControlKind::memo, "RichEdit1", {8, 312, 410, 72},
              cp932_to_utf8(quill::job::TSelPrn2::Instructions()))
            .set_read_only(true);
    } else {
        static_cast<QLabel*>(ui::qt_widget(s.add(ui::ControlKind::label, "Label3", {8, 314, 410, 52},
                                   "デバイス名をダブルクリック又はカーソル上下で移動し、ＥＮＴERキーで選択できます。")))
            ->setWordWrap(true);
    }
    auto refresh = [&] { chosen.set_text(cp932_to_utf8(dlg.chosen_line())); };
    // The form stays on top of other windows unless its caller changed the style.
    s.set_stay_on_top(dlg.stays_on_top());
    // Double click or Enter confirms the selected entry; Yes in the confirmation closes.
    auto confirm = [&](int index) {
        if (dlg.ConfirmChoice(index)) s.request_close(ui::kScreenOk);
        refresh();
    };
    list.on_dblclick(confirm);
    list.on_key([&](int vk) {
        if (vk == plat::win::VK_RETURN) confirm(list.index());
        return false;
    });
    if (checked) list.on_select([&](int index) {
        checked->ListBox1Click(index);
        refresh();
    });
    // Every way of closing runs the closing questions; a No keeps the form up as it is.
    s.on_close_query([&] {
        const bool go = dlg.CloseQuery();
        refresh();
        return go;
    });
    PlaceOnWorkArea(s);
    s.show_modal();
}

void InstallPrinterChoiceForm() { quill::SetPrinterChoiceForm(ShowPrinterChoice); }

}  // namespace quill::screens
