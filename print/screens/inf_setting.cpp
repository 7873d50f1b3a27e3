// The settings file screen TInfSetting: quill_mark.inf as text, five switches, and the
// reset to a new file's keys.
#include <QLabel>
#include <string>

#include "plat/base/text/text.h"
#include "plat/ui/screen_qt.h"
#include "print/screens/setting_screens.h"
#include "print/screens/placement.h"

namespace quill::screens {

namespace ui = plat::ui;
using plat::text::cp932_to_utf8;
using plat::text::utf8_to_cp932;

// The model m and the screen s are locals; every handler captures them by reference, which holds
// only while show_modal runs inside this function.
void ShowInfSetting(quill::job::TForm1& form, plat::win::HWND owner) {
    constexpr const char* kCaption = "quill_mark.inf設定画面";
    quill::job::InfSettings m(form, quill::job::ScreenBox(utf8_to_cp932(kCaption)));
    ui::Screen s("InfSetting", kCaption, 860, 560);
    ui::Control& view = s.add(ui::ControlKind::memo, "RichEdit3", {8, 8, 500, 544});
    view.set_read_only(true);

    s.add(ui::ControlKind::group_box, "GroupBox1", {516, 8, 336, 200}, "ログ関係設定部");
    // Ties each check box to a bool member of InfSettings through a pointer to member: the first
    // three go in GroupBox1 and the last two in GroupBox2.
    struct Box {
        const char* name;
        const char* caption;
        bool quill::job::InfSettings::*flag;
        const char* group;
        ui::Rect rect;
    } boxes[] = {
        {"plogCheck", "ログ出力を行う($plog)", &quill::job::InfSettings::plog, "GroupBox1", {8, 22, 320, 22}},
        {"dologCheck", "動作ログ出力を行う($dolog)", &quill::job::InfSettings::dolog, "GroupBox1", {8, 48, 320, 22}},
        {"alogCheck", "解析ログ出力を行う($alog)", &quill::job::InfSettings::alog, "GroupBox1", {8, 140, 320, 22}},
        {"pdatCheck", "pdatの削除を行わない($pdat)", &quill::job::InfSettings::pdat, "GroupBox2", {8, 22, 320, 22}},
        {"pdatbkupCheck", "pdatの自動バックアップを行う($pdatbkup)", &quill::job::InfSettings::pdatbkup, "GroupBox2",
         {8, 48, 320, 22}},
    };
    // The notes wrap within their room.
    static_cast<QLabel*>(ui::qt_widget(s.add(ui::ControlKind::label, "Label1", {8, 76, 320, 60},
                               "有効期限が設定されている場合は、有効期限がなくなります", "GroupBox1")))
        ->setWordWrap(true);
    s.add(ui::ControlKind::group_box, "GroupBox2", {516, 216, 336, 84}, "データ操作関係設定部");
    std::vector<ui::Control*> checks;
    for (const Box& b : boxes) {
        ui::Control& c = s.add(ui::ControlKind::check_box, b.name, b.rect, b.caption, b.group);
        auto flag = b.flag;
        // Each click writes only the box's state into the model's member.
        c.on_click([&m, &c, flag] { m.*flag = c.checked(); });
        checks.push_back(&c);
    }
    auto show_checks = [&] {
        // Relies on checks[i] belonging to boxes[i], since the loop above pushes them in table
        // order.
        for (size_t i = 0; i < checks.size(); ++i) checks[i]->set_checked(m.*(boxes[i].flag));
    };
    // Joins the model's CP932 lines as UTF-8 with '\n' between them.
    auto show_text = [&] {
        std::string text;
        for (size_t i = 0; i < m.lines.size(); ++i) {
            if (i) text += '\n';
            text += cp932_to_utf8(m.lines[i]);
        }
        view.set_text(text);
    };
    static_cast<QLabel*>(ui::qt_widget(s.add(ui::ControlKind::label, "Label2", {516, 308, 336, 60},
                               "※設定を変更した場合は設定保存をしないとinfファイルに反映されません。")))
        ->setWordWrap(true);
    // Only the text is refreshed after Reload; the check boxes keep what they showed.
    s.add(ui::ControlKind::button, "Reload", {516, 376, 164, 36}, "inf読み込み").on_click([&] {
        m.Reload();
        show_text();
    });
    s.add(ui::ControlKind::button, "InfSave", {688, 376, 164, 36}, "設定保存").on_click([&] {
        m.Save();
        show_text();
    });
    s.add(ui::ControlKind::button, "DefaultBack", {516, 420, 164, 36}, "初期値へ戻す").on_click([&] {
        // The text view is refreshed even when DefaultBack fails.
        if (m.DefaultBack()) show_checks();  // the boxes show what the new file holds
        show_text();
    });
    s.add(ui::ControlKind::button, "Cancel", {688, 420, 164, 36}, "キャンセル").on_click([&] { s.close(ui::kScreenCancel); });
    // FormShow runs before show_checks, so the boxes open showing the flags as FormShow leaves
    // them.
    m.FormShow();
    show_checks();
    SetCancelButton(s, "Cancel");
    PlaceOnWorkArea(s, {"Reload", "InfSave", "DefaultBack", "Cancel"});
    s.show_modal(owner);
}

}  // namespace quill::screens
