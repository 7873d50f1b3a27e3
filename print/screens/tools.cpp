// The system menu's list and bookmark buttons (see tools.h).
#include "print/screens/tools.h"

#include <QFont>
#include <QPalette>
#include <QWidget>

#include <exception>

#include "plat/base/text/text.h"
#include "plat/ui/dialogs.h"
#include "plat/ui/msgbox.h"
#include "plat/ui/screen_qt.h"
#include "print/engine/printer.h"
#include "print/engine/select_dialog.h"
#include "print/job/addbk.h"
#include "print/job/lists.h"
#include "print/screens/sysmenu.h"
#include "print/screens/placement.h"

namespace quill::screens {

namespace ui = plat::ui;
using plat::text::cp932_to_utf8;
using plat::text::sj;
using K = ui::ControlKind;

namespace {

// Applies font and text colour to a control's Qt widget, and does nothing when the control has
// none. With points 0 the widget keeps its font family and size and only boldness changes; a
// nonzero size also switches the family to Tahoma. The colour goes to both WindowText and
// ButtonText, so the same call colours labels, check boxes and push buttons.
void style(ui::Control& c, const QColor& colour, bool bold, int points = 0) {
    QWidget* w = qt_widget(c);
    if (!w) return;
    QFont f = w->font();
    if (points) {
        f.setFamily("Tahoma");
        f.setPointSize(points);
    }
    f.setBold(bold);
    w->setFont(f);
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::ButtonText, colour);
    w->setPalette(p);
}

// The silver path labels.
void path_label(ui::Control& c) {
    QWidget* w = qt_widget(c);
    if (!w) return;
    // Without auto-fill Qt does not paint the Window palette role behind the label, so the silver
    // colour set below would not show.
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, QColor(192, 192, 192));
    w->setPalette(p);
}

}  // namespace

// Fills four slots of the shared settings_screens() table. Each lambda reads the job of the menu
// that calls it, so the output paths are taken at click time, not at install time.
void InstallToolScreens() {
    SettingsScreens& s = settings_screens();
    s.fontList = [](TSysMenu1& menu) { quill::job::TFontList().Make(menu.job().fontListPath); };
    s.printerList = [](TSysMenu1& menu) { quill::job::TPrinterList().Make(menu.job().printerListPath); };
    s.paperList = [](TSysMenu1& menu) { PaperListOutput(menu.job()); };
    s.addBookMark = [](TSysMenu1& menu) { ShowAddBookMark(menu.job(), menu.hwnd()); };
}

void PaperListOutput(quill::job::TForm1& form) {
    std::string device;
    // Any std::exception thrown while the printer names are gathered or the dialog runs lands in
    // the catch, which shows a message and clears device.
    try {
        TSelPrn1 dialog;
        for (const std::string& name : PrinterNamesOrThrow()) dialog.AddDevice(name);
        dialog.SetEmptyWarning(sj("ドライバを選択しない場合は、用紙リスト出力を中止します。"));
        dialog.SetPrompt(sj("下から用紙リストを出力するデバイスを選択して下さい。"));
        dialog.SetCaption(sj("印刷可能用紙リスト出力画面"));
        dialog.ShowModal();
        device = dialog.GetDevice();
    } catch (const std::exception&) {
        ui::message_box(0, sj("プリンタドライバ選択画面処理中に例外が発生しました"), "QuillmarkII", ui::MB_OK);
        device.clear();
    }
    // An empty device writes no list, whether it comes from the catch or from a dialog closed with
    // no choice. Otherwise the CP932 name is passed on as UTF-16.
    if (!device.empty()) quill::job::TPrinterPaperList().Make(form.paperListPath, plat::text::cp932_to_utf16(device));
}

int ShowAddBookMark(quill::job::TForm1& job, plat::win::HWND owner) {
    quill::job::TAddBookMark1 bk(job);
    // The design size is 842 by 570. A control given a group box name as its last argument has its
    // rectangle measured from that box. The four path labels show the TAddBookMark1 strings
    // converted from CP932 to UTF-8.
    ui::Screen form("AddBookMark1", "しおり追加処理画面", 842, 570);
    form.add(K::group_box, "GroupBox1", {8, 8, 826, 170}, "環境設定");
    form.add(K::label, "Label1", {16, 26, 600, 20}, "アウトライナーコマンド実行プログラムパス設定", "GroupBox1");
    auto& l10 = form.add(K::label, "Label10", {16, 50, 680, 24}, cp932_to_utf8(bk.Label10), "GroupBox1");
    auto& b26 = form.add(K::button, "Button26", {712, 44, 100, 34}, "参照", "GroupBox1");
    form.add(K::label, "Label4", {16, 94, 600, 20}, "しおり付加後PDFファイル保存フォルダ設定", "GroupBox1");
    auto& l5 = form.add(K::label, "Label5", {16, 118, 680, 24}, cp932_to_utf8(bk.Label5), "GroupBox1");
    auto& b2 = form.add(K::button, "Button2", {712, 112, 100, 34}, "参照", "GroupBox1");
    form.add(K::group_box, "GroupBox2", {8, 186, 826, 170}, "対象ファイル設定");
    form.add(K::label, "Label2", {16, 26, 600, 20}, "しおり追加対象PDFファイルパス指定", "GroupBox2");
    auto& l8 = form.add(K::label, "Label8", {16, 50, 680, 24}, cp932_to_utf8(bk.Label8), "GroupBox2");
    auto& b23 = form.add(K::button, "Button23", {712, 44, 100, 34}, "参照", "GroupBox2");
    form.add(K::label, "Label3", {16, 94, 600, 20}, "しおり追加設定CSVファイルパス指定", "GroupBox2");
    auto& l9 = form.add(K::label, "Label9", {16, 118, 680, 24}, cp932_to_utf8(bk.Label9), "GroupBox2");
    auto& b25 = form.add(K::button, "Button25", {712, 112, 100, 34}, "参照", "GroupBox2");
    form.add(K::label, "Label11", {8, 366, 826, 24},
             "※ しおり付きのPDFファイルは、選択したPDFファイルに _bk が付いたファイル名で保存されます。");
    auto& check = form.add(K::check_box, "CheckBox1", {16, 400, 300, 28}, "作成後にPDFを開く");
    auto& b24 = form.add(K::button, "Button24", {16, 448, 390, 100}, "しおり付加実行");
    auto& b1 = form.add(K::button, "Button1", {436, 448, 390, 100}, "終     了");
    for (ui::Control* l : {&l10, &l5, &l8, &l9}) path_label(*l);
    style(check, QColor(Qt::blue), true);
    // All six buttons get red, non-bold 19-point Tahoma. The check box above only gets blue and
    // bold in its current font.
    for (ui::Control* b : {&b26, &b2, &b23, &b25, &b24, &b1}) style(*b, QColor(Qt::red), false, 19);
    check.set_checked(bk.CheckBox1);
    // On a work area narrower than the design the path fields give up width and their 参照
    // buttons stay at the right edge, so each field, its heading and its button are seen
    // together; the hint and the check box fit down to the narrowest width.
    for (const char* name : {"GroupBox1", "GroupBox2", "Label10", "Label5", "Label8", "Label9", "Label11"})
        form.at(name).set_anchors(ui::kAnchorLeft | ui::kAnchorTop | ui::kAnchorRight);
    // Anchored top and right but not left, these buttons move with the right edge instead of
    // stretching.
    for (ui::Control* b : {&b26, &b2, &b23, &b25}) b->set_anchors(ui::kAnchorTop | ui::kAnchorRight);
    form.set_min_width(640);

    // Each path button passes its dialog result to TAddBookMark1, which may change any of the four
    // label strings, so refresh copies all four back after every click.
    auto refresh = [&] {
        l10.set_text(cp932_to_utf8(bk.Label10));
        l5.set_text(cp932_to_utf8(bk.Label5));
        l8.set_text(cp932_to_utf8(bk.Label8));
        l9.set_text(cp932_to_utf8(bk.Label9));
    };
    // Opens the path dialog over this screen's window with an empty fourth field; the result is
    // passed unchanged to the TAddBookMark1 click method.
    auto ask = [&](ui::PathDialogKind kind, const char* caption, const std::string& folder, const char* filter) {
        return ui::path_dialog(form.hwnd(), ui::PathDialog{kind, caption, folder, "", filter});
    };
    // The handlers capture the TAddBookMark1 object, form and the controls by reference. This
    // holds because every handler runs inside show_modal at the end of this function.
    b23.on_click([&] {  // OpenDialog2
        bk.Button23Click(ask(ui::PathDialogKind::open, "PDFファイルの選択", bk.OpenDialogFolder, "pdf|*.pdf|全て|*.*"));
        refresh();
    });
    b25.on_click([&] {  // OpenDialog3
        bk.Button25Click(
            ask(ui::PathDialogKind::open, "しおり設定ファイルの選択", bk.OpenDialogFolder, "csv|*.csv|xml|*.xml|全て|*.*"));
        refresh();
    });
    b26.on_click([&] {  // OpenDialog1
        // Unlike the other two open dialogs, this one always starts in a fixed folder instead of
        // OpenDialogFolder.
        bk.Button26Click(ask(ui::PathDialogKind::open, "OutlinerCmdの選択", "C:\\Program Files", "exe|*.exe|com|*.com|全て|*.*"));
        refresh();
    });
    b2.on_click([&] {  // the folder dialog, after the settings file was found
        // When SettingsFileOpenable() is false the click does nothing: no dialog opens and no
        // refresh happens. The folder dialog starts at the folder the label currently shows.
        if (!bk.SettingsFileOpenable()) return;
        bk.Button2Click(ask(ui::PathDialogKind::folder, "フォルダの選択", bk.Label5, ""));
        refresh();
    });
    check.on_click([&] { bk.CheckBox1 = check.checked(); });
    b24.on_click([&] {
        // The box state is copied again just before the run, so Button24Click sees the box as
        // shown; the labels are not refreshed afterwards.
        bk.CheckBox1 = check.checked();
        bk.Button24Click();
    });
    // Button1 closes with kScreenOk and is also registered below, by name, as the screen's cancel
    // button.
    b1.on_click([&] { form.close(ui::kScreenOk); });
    SetCancelButton(form, "Button1");
    PlaceOnWorkArea(form, {"Button24", "Button1"});
    return form.show_modal(owner);
}

}  // namespace quill::screens
