/*
 * Builds and runs the system menu of the print program, a modal screen whose controls carry the
 * form's design names. A column of buttons calls the hooks in the process-wide SettingsScreens,
 * and in the debug size a tab panel offers a print run, an analysis run, a log viewer with search,
 * plug-in tests, a bookmark tool test, spooler information and utilities. The print and analysis
 * tabs both end in RunPrint, which reads every setting off the screen into a DebugRecord and hands
 * it to job::PrintMain. Open dialogs take their start folder from SetDialogFolder, where the debug
 * preset combo wins over the per-dialog folders kept in Folders. The menu's screen lives only
 * while the TSysMenu1 does; one is built for each call of the system menu hook.
 */
#include "print/screens/sysmenu.h"

#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <map>

#include "plat/base/fs/fs.h"
#include "plat/base/fs/rewrite.h"
#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"
#include "plat/print/print.h"
#include "plat/ui/dialogs.h"
#include "plat/ui/msgbox.h"
#include "plat/win/animate.h"
#include "plat/ui/screen_qt.h"
#include "print/engine/engine.h"
#include "print/engine/printer.h"
#include "print/engine/select_dialog.h"
#include "print/job/cleanup.h"
#include "print/screens/history.h"
#include "print/screens/idisp.h"
#include "print/screens/pdatutil.h"
#include "print/screens/placement.h"
#include "print/screens/raku2.h"
#include "print/screens/spooler.h"

namespace quill::screens {

using plat::text::cp932_to_utf8;
using plat::text::sj;
using plat::text::utf8_to_cp932;
using plat::ui::ControlKind;
using plat::ui::Rect;
namespace job = quill::job;

namespace {

// The log search box shows this text until it gets focus; LogKeys clears it then, so the word is
// never searched for by accident.
constexpr const char* kPlaceholder = "ログ内検索ワード";
constexpr const char* kDataHint = "印刷基本設定でJPEG出力を行って画像を作成する必要があります。";

// Black background and yellow text of the report areas.
void dark_text(plat::ui::Control& c) {
    // The control must be a memo, whose widget is a QPlainTextEdit, for the cast below.
    qt_widget(c)->setStyleSheet("QPlainTextEdit { background: black; color: yellow; }");
    static_cast<QPlainTextEdit*>(qt_widget(c))->setLineWrapMode(QPlainTextEdit::NoWrap);
}

void append_line(plat::ui::Control& memo, const std::string& utf8) {
    static_cast<QPlainTextEdit*>(qt_widget(memo))->appendPlainText(QString::fromStdString(utf8));
}

// A radio group in small print with its items close together, so that every item reads
// whole in the group's room.
void compact(plat::ui::Control& group) {
    // Pixel size rather than point size, so the text fits the groups' fixed pixel rectangles on
    // any screen resolution.
    QFont f = qt_widget(group)->font();
    f.setPixelSize(11);
    qt_widget(group)->setFont(f);
    // Items already created get the font too, because changing the group's font alone does not
    // reach children that set their own.
    for (QWidget* item : qt_widget(group)->findChildren<QWidget*>()) item->setFont(f);
    if (QLayout* lay = qt_widget(group)->layout()) lay->setSpacing(0);
}

// Small print for the notes of the tabs.
void small(plat::ui::Control& c, int px = 11) {
    QFont f = qt_widget(c)->font();
    f.setPixelSize(px);
    qt_widget(c)->setFont(f);
}

// The keys F1 to F3 of the log viewer, wherever they are pressed.
class LogKeys : public QObject {
public:
    LogKeys(QObject* parent, TSysMenu1* menu) : QObject(parent), menu_(menu) {}
    // Installed on both the log view and the search box, so the keys work whichever of the two has
    // focus.
    bool eventFilter(QObject* o, QEvent* e) override {
        // Clears the placeholder only when it is still there; a word the user typed stays on
        // refocus.
        if (e->type() == QEvent::FocusIn && o->objectName() == "Edit1") {
            auto& edit = menu_->screen().at("Edit1");
            if (edit.text() == kPlaceholder) edit.set_text("");
        }
        if (e->type() != QEvent::KeyPress) return false;
        switch (static_cast<QKeyEvent*>(e)->key()) {
        // F1 and F2 are consumed; F3 returns false after searching, so the key also goes on to the
        // widget.
        case Qt::Key_F1: menu_->LogToStart(); return true;
        case Qt::Key_F2: menu_->LogToEnd(); return true;
        case Qt::Key_F3: menu_->SearchLog(); return false;
        default: return false;
        }
    }

private:
    TSysMenu1* menu_;
};

}  // namespace

// One instance per process: InstallSettingsScreens fills its hooks once, and every menu reads them
// when a button is built or pressed.
SettingsScreens& settings_screens() {
    static SettingsScreens s;
    return s;
}

void InstallSystemMenu(job::TForm1& form) {
    // Each call builds a new menu, shows it modally and destroys it, so nothing typed on the menu
    // survives to the next call.
    form.systemMenuHook = [](job::TForm1& f, bool debug) {
        TSysMenu1 menu(f, debug);
        menu.ShowModal();
    };
}

// Default start folders of the open dialogs (CP932), used when the debug preset combo has no
// choice.
struct TSysMenu1::Folders {
    std::map<std::string, std::string> stored;  // dialog component name -> folder (CP932)
    std::vector<std::string> presets;           // ComboBox2's items (CP932)
};

// The dialog names here are the keys that SetDialogFolder and SetStoredFolder use; a name missing
// from the map yields an empty folder.
TSysMenu1::TSysMenu1(job::TForm1& job, bool debug) : job_(job), debug_(debug), folders_(std::make_unique<Folders>()) {
    auto& st = folders_->stored;
    st["OpenDialog1"] = "c:\\qel";
    st["OpenDialog2"] = "c:\\vpdf";
    st["OpenDialog3"] = "c:\\vpdf";
    st["OpenDialog4"] = "C:\\Program Files";
    st["OpenDialog5"] = "";
    st["OpenDialog6"] = "";
    st["AnalyzeFOpen1"] = "c:\\qel\\palog";
    st["AnalyzeImageFOpen1"] = "c:\\qel\\palog";
    // baseDrive is joined with no separator added, so a value ending in a backslash gives paths
    // such as its drive followed by qel.
    const std::string b = job_.baseDrive;
    // The empty first item lets the user pick no preset, which sends SetDialogFolder back to the
    // stored folders.
    folders_->presets = {"",
                         b + "qel\\src\\QuillmarkII",
                         b + "qel\\src\\QuillmarkII\\resource",
                         b + "qel\\src\\QuillmarkII\\testdata",
                         b + "qel",
                         b + "qel\\plog",
                         b + "qel\\palog",
                         b + "qel\\pdatbackup"};
    // Build needs folders_ filled, since BuildColumn turns the presets into ComboBox2's items.
    Build();
}

TSysMenu1::~TSysMenu1() = default;

void TSysMenu1::Say(std::string_view utf8) {
    // The texts of the menu are UTF-8; the message box takes CP932, hence the conversion in both
    // helpers.
    plat::ui::message_box(hwnd(), utf8_to_cp932(utf8), "QuillmarkII", plat::ui::MB_OK);
}

int TSysMenu1::Ask(std::string_view utf8, unsigned style) {
    return plat::ui::message_box(hwnd(), utf8_to_cp932(utf8), "QuillmarkII", style);
}

int TSysMenu1::ShowModal() {
    // Every showing starts on the first tab, whatever tab was selected before.
    screen_->at("PageControl1").set_index(0);
    PlaceOnWorkArea(*screen_);
    return screen_->show_modal(job_.hwnd);
}

void TSysMenu1::Build() {
    std::string caption = "システムメニュー";
    if (!quill::SelfVersion.StringVersion.empty()) caption += "(" + quill::SelfVersion.StringVersion + ")";
    // The small menu's client area ends before the controls right of the column (x 464)
    // and above the tab panel (y 308).
    screen_ = debug_ ? std::make_unique<plat::ui::Screen>("TSysMenu1", caption, 1018, 768)
                     : std::make_unique<plat::ui::Screen>("TSysMenu1", caption, 464, 308);
    qt_client(*screen_)->setStyleSheet("QWidget#TSysMenu1 { background: #87CEEB; }");
    // However it closes, the window fades out over a second first, then the close goes on.
    screen_->on_close_query([this] {
        // Returning true lets the close go on after the blend-out has hidden the window.
        plat::win::animate_window(hwnd(), 1000, plat::win::AW_BLEND | plat::win::AW_HIDE);
        return true;
    });
    BuildColumn();
    auto& s = *screen_;
    auto& panel = s.add(ControlKind::panel, "Panel1", {0, 308, 1018, 460});
    // The plug-in folder list is refilled each time its tab is selected, and the log tab opens the
    // log dialog each time it is selected.
    s.add(ControlKind::page_control, "PageControl1", {4, 2, 1010, 454}, "", "Panel1").on_select([this](int i) {
        if (i == 1) FillPlugInFolder();
        if (i == 3) LoadAnalysisLog();
    });
    s.add_tab_sheet("TabSheet1", "PageControl1", "印刷基本設定");
    s.add_tab_sheet("TabSheet2", "PageControl1", "楽々テスト");
    s.add_tab_sheet("TabSheet3", "PageControl1", "PDAT解析");
    s.add_tab_sheet("TabSheet4", "PageControl1", "解析ログ");
    s.add_tab_sheet("TabSheet5", "PageControl1", "アウトライナー２");
    s.add_tab_sheet("TabSheet6", "PageControl1", "スプーラ情報（途中）");
    s.add_tab_sheet("TabSheet7", "PageControl1", "ユーティリティ");
    BuildPrintTab();
    BuildPlugInTab();
    BuildAnalysisTab();
    BuildLogTab();
    BuildBookmarkTab();
    BuildSpoolerTab();
    BuildUtilityTab();
    // Build order matters: every name hidden here must already have been added, or at() would find
    // nothing.
    if (!debug_) {
        // The small menu: what lies right of the column and the tab panel is hidden, not
        // merely outside the window, so neither keys nor scripts reach it.
        for (const char* name : {"Button12", "Button28", "Memo1", "Button39", "Button31", "Button37", "Button1",
                                 "Button36", "Label20", "ComboBox2"})
            s.at(name).set_visible(false);
        panel.set_visible(false);
    }
}

void TSysMenu1::BuildColumn() {
    auto& s = *screen_;
    auto& hooks = settings_screens();
    // A column button with the member of SettingsScreens that its click calls.
    struct Entry {
        const char* name;
        const char* caption;
        std::function<void(TSysMenu1&)> SettingsScreens::*hook;
    };
    const Entry column[] = {
        {"Button35", "プリンター指定", &SettingsScreens::printerToPaperColor},
        {"Button2", "フォントリスト出力", &SettingsScreens::fontList},
        {"Button16", "quill_mark.inf", &SettingsScreens::infSetting},
        {"Button27", "しおり追加処理", &SettingsScreens::addBookMark},
        {"Button29", "プリンタドライバリスト出力", &SettingsScreens::printerList},
        {"Button30", "印刷可能用紙リスト出力", &SettingsScreens::paperList},
        {"Button34", "網掛けパレット変更設定", &SettingsScreens::maskSetting},
        {"Button33", "印字フォント設定", &SettingsScreens::fontSetting},
    };
    // Buttons are 27 high, 29 apart: the eight entries end with the last at y 215, so Button38
    // lands at 244 and Button3 at 273, ending at 300 inside the small size's 308.
    int y = 12;
    for (const auto& e : column) {
        auto& b = s.add(ControlKind::button, e.name, {42, y, 377, 27}, e.caption);
        auto hook = e.hook;
        // Whether a hook is set is checked once at build time; the click itself calls through
        // settings_screens() again, so it runs the hook current at the press.
        if (hooks.*hook)
            b.on_click([this, hook] { (settings_screens().*hook)(*this); });
        else
            b.set_enabled(false);  // its screen is not part of this build
        y += 29;
    }
    s.add(ControlKind::button, "Button38", {42, y, 377, 27}, "プレビュー用印刷プリンタ設定").on_click([this] {
        job::SelectPreviewPrinter(job_);
    });
    y += 29;
    s.add(ControlKind::button, "Button3", {42, y, 377, 27}, "終　　了").on_click([this] {
        // Closing goes through the close query, so the fade-out also runs for this button.
        screen_->request_close(plat::ui::kScreenOk);
    });

    // Right of the column (the debug size only).
    s.add(ControlKind::button, "Button12", {464, 12, 120, 27}, "テスト用");
    s.add(ControlKind::button, "Button28", {592, 12, 120, 27}, "テスト2用");
    s.add(ControlKind::memo, "Memo1", {464, 44, 540, 76}, "テスト情報出力用\n適当な情報を表示するための領域");
    s.add(ControlKind::button, "Button39", {464, 128, 260, 27}, "Prev_ファイル削除").on_click([this] {
        job::DeletePreviewFiles(job_);
    });
    s.add(ControlKind::button, "Button31", {464, 160, 260, 27}, "Win直デフォルト印刷プリンタ設定").on_click([this] {
        job::SelectDefaultPrinter(job_);
    });
    s.add(ControlKind::button, "Button37", {732, 160, 272, 27}, "Win直デフォルト印刷プリンタ設定2").on_click([this] {
        job::SelectDefaultPrinterChecked(job_);
    });
    s.add(ControlKind::button, "Button1", {464, 192, 260, 27}, "PDF出力デバイス選択").on_click([this] { PdfDeviceChoice(); });
    auto& old = s.add(ControlKind::button, "Button36", {732, 192, 272, 27}, "旧プリンター指定");
    // Same rule as the column: disabled when no hook is installed when the menu is built.
    if (settings_screens().printerToPaper)
        old.on_click([this] { settings_screens().printerToPaper(*this); });
    else
        old.set_enabled(false);
    small(s.add(ControlKind::label, "Label20", {464, 228, 540, 16}, "デバッグ用オープンダイアログ初期表示ディレクトリ変更コンボボックス"));
    std::vector<std::string> items;
    // Presets are kept in CP932 and shown in UTF-8; SetDialogFolder converts the chosen text back.
    for (const auto& p : folders_->presets) items.push_back(cp932_to_utf8(p));
    s.add(ControlKind::combo_box, "ComboBox2", {464, 248, 540, 24}).set_items(items);
}

std::string TSysMenu1::SetDialogFolder(std::string_view dialog) {
    auto& preset = screen_->at("ComboBox2");
    // A chosen preset with text wins for every dialog; index 0 is the empty item and falls through
    // to the stored folder.
    if (preset.index() >= 0 && !preset.text().empty()) return utf8_to_cp932(preset.text());
    auto it = folders_->stored.find(std::string(dialog));
    // Unknown dialog names yield an empty folder, leaving the start folder to the dialog.
    return it == folders_->stored.end() ? std::string() : it->second;
}

void TSysMenu1::SetStoredFolder(std::string_view dialog, std::string folder_cp932) {
    // Replaces any earlier folder for that dialog.
    folders_->stored[std::string(dialog)] = std::move(folder_cp932);
}

std::vector<std::string> PrinterNamesOrThrow() {
    std::vector<std::string> names = quill::PrinterList();
    // The server's last error decides, not the list: a non-success error throws even when names
    // came back.
    if (plat::print::last_error() != plat::print::ERROR_SUCCESS) throw std::runtime_error("no printer list");
    return names;
}

void TSysMenu1::PdfDeviceChoice() {
    try {
        // A settings file that cannot be read, a printer list the server did not give and a
        // failed write each end the step with its message; a missing file reads as empty.
        quill::TSelPrn1 dlg;
        plat::profile::File inf(job_.settingsPath);
        plat::profile::Status read = plat::profile::Status::ok;
        // A missing file or key counts as readable and gives an empty device; any other read
        // status throws.
        std::string device = plat::profile::get_string(inf, "PDF", "$path", "", plat::profile::no_limit, &read);
        if (read != plat::profile::Status::ok && read != plat::profile::Status::missing)
            throw std::runtime_error("read");
        dlg.SetDevice(device);
        // Every printer of the list is offered, after the current device has been preset.
        for (const auto& name : PrinterNamesOrThrow()) dlg.AddDevice(name);
        dlg.ShowModal();
        // The device the dialog holds after it closes is written back to the PDF section of the
        // settings file.
        if (plat::profile::write_string(inf, "PDF", "$path", dlg.GetDevice()) != plat::profile::Status::ok)
            throw std::runtime_error("write");
    } catch (const std::exception&) {
        // One message covers every failure of the step; it suggests the settings file is held open
        // elsewhere.
        Say("PDFドライバ選択画面処理中に例外が発生しました。\nquill_mark.infを開いていないか確認して下さい。");
    }
}

// ---- tab 0: print run ------------------------------------------------------------------

void TSysMenu1::BuildPrintTab() {
    auto& s = *screen_;
    const char* tab = "TabSheet1";
    s.add(ControlKind::button, "Button4", {8, 8, 100, 27}, "データ選択", tab).on_click([this] { ChooseData(true); });
    s.add(ControlKind::combo_box, "SelectDataFolderCombo", {116, 10, 100, 24}, "", tab).set_items({"qel下", "開発下"});
    s.at("SelectDataFolderCombo").set_index(0);
    s.add(ControlKind::combo_box, "ComboBox1", {224, 10, 520, 24}, "", tab)
        .set_items({"旧コマンド片面印刷(quill_mark同様)",
                    "旧コマンド両面印刷(指定データが両面に印刷される：quill_mark同様）",
                    "新コマンド片面印刷(フォルダ内全pdat印刷指定）", "新コマンド両面印刷(フォルダ内全pdat印刷指定）",
                    "新コマンド片面印刷(フォルダ内全pdat印刷指定&プリンター選択）",
                    "新コマンド両面印刷(フォルダ内全pdat印刷指定&プリンター選択）"});
    // The label holds the chosen data; printing with an empty label is refused before anything
    // runs.
    s.add(ControlKind::button, "Button13", {752, 8, 120, 27}, "印刷実行", tab).on_click([this] {
        const std::string data = screen_->at("Label1").text();
        if (data.empty()) {
            Say("印刷するPDATデータファイルを選択してください");
            return;
        }
        RunPrint(0);
        // The history gets the data only after the print run has returned.
        AddHistory(job_.historyPath, utf8_to_cp932(data));
    });
    auto& l1 = s.add(ControlKind::label, "Label1", {8, 40, 985, 20}, "", tab);
    qt_widget(l1)->setStyleSheet("QLabel { background: white; border: 1px solid gray; }");
    // Clicking the label opens the pdat history, whose choice fills both data labels.
    l1.on_click([this] { OpenHistory(); });
    s.add(ControlKind::check_box, "CheckBox15", {8, 64, 480, 20}, "デバッグ印刷時に印刷されるpdatファイル名を印刷しない", tab);
    s.add(ControlKind::check_box, "CheckBox19", {496, 64, 497, 20}, "旧コマンドの両面印刷選択時に裏面を表面と同じものを印刷する", tab)
        .set_checked(true);
    small(s.add(ControlKind::label, "Label21", {8, 86, 985, 40},
                "・システムメニュー起動中にプリンタ切り替えを行った場合は、一旦終了してから再度システムメニューを起動しなおしてください。\n"
                "・印刷基本設定で設定した内容はPDAT解析に反映されます。注意して下さい。\n"
                "・新コマンド印刷(フォルダ指定）をした時にファルダ内に、plist.infが存在した場合、印刷はplist.infの内容に依存します（印刷データリスト指定テスト用）。",
                tab));
    // The print settings in small print (below), so that every choice reads whole in the group.
    s.add(ControlKind::group_box, "GroupBox1", {8, 128, 985, 290}, "印刷設定", tab);
    const char* g = "GroupBox1";
    // Radio groups are placed in GroupBox1's coordinates; their indexes go straight into the
    // DebugRecord in RunPrint.
    s.add(ControlKind::radio_group, "RadioGroup1", {8, 18, 196, 124}, "印刷用紙指定", g)
        .set_items({"指定なし（データ指定通り）", "印刷用紙A4強制指定", "印刷用紙B4強制指定", "印刷用紙A5強制指定"});
    s.add(ControlKind::radio_group, "RadioGroup2", {210, 18, 266, 224}, "塗り潰し方法指定", g)
        .set_items({"0：塗り潰しなし", "1：パターン塗り潰し", "2：ハッチ塗り潰し", "3：ビットマップ塗り潰し",
                    "4：グレー塗り潰し", "5：網掛け塗り潰し", "6：Windows塗り潰し", "7：Windows範囲塗り潰し（ベタテスト）"});
    s.add(ControlKind::radio_group, "RadioGroup3", {482, 18, 250, 76}, "印刷用紙判定指定", g)
        .set_items({"印刷定数でチェック（従来）", "印刷サイズでチェック（デフォルト）"});
    s.add(ControlKind::radio_group, "RadioGroup4", {482, 98, 250, 100}, "網掛けパターンパレット指定", g)
        .set_items({"0:デフォルト", "1:網1のみベタ", "2:個別設定"});
    auto& note = s.add(ControlKind::label, "Label22", {482, 200, 250, 30}, "※デバッグ時、網掛パターンはここで指定する必要があります。", g);
    static_cast<QLabel*>(qt_widget(note))->setWordWrap(true);
    small(note);
    s.add(ControlKind::radio_group, "RadioGroup5", {738, 18, 240, 152}, "画像コマンドで、画像ファイルが無い時", g)
        .set_items({"0:×を描画(デフォルト)", "1:画像は出力しない", "2:代わりにエラーメッセージを描画", "3:印刷しないで終了",
                    "4:印刷せず、印刷状況を表示(未実装)"});
    s.at("RadioGroup1").set_index(0);
    s.at("RadioGroup2").set_index(1);
    s.at("RadioGroup3").set_index(1);
    s.at("RadioGroup4").set_index(0);
    s.at("RadioGroup5").set_index(0);
    s.add(ControlKind::label, "LabeledEdit1Label", {738, 176, 130, 20}, "JPEG出力時DPI指定", g);
    auto& dpi = s.add(ControlKind::edit, "LabeledEdit1", {872, 174, 80, 22}, "350", g);
    // Digits only, so RunPrint sees either an empty text or a run of digits; its length check
    // still guards stoi.
    static_cast<QLineEdit*>(qt_widget(dpi))->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), qt_widget(dpi)));
    // The DPI and on-screen options start disabled and follow CheckBox11, since they only matter
    // for JPEG output.
    dpi.set_enabled(false);
    s.add(ControlKind::check_box, "CheckBox17", {738, 200, 240, 20}, "Jpeg出力時でも、画面表示する", g).set_enabled(false);
    s.add(ControlKind::check_box, "CheckBox11", {244, 248, 360, 20}, "JPEG出力(プリンタへ出ない／保存先は印刷データと同じ場所）", g)
        .on_click([this] {
            // JPEG and PDF output exclude each other: turning JPEG on clears PDF, and turning it
            // off disables the DPI field and CheckBox17.
            bool on = screen_->at("CheckBox11").checked();
            screen_->at("LabeledEdit1").set_enabled(on);
            screen_->at("CheckBox17").set_enabled(on);
            if (on) screen_->at("CheckBox13").set_checked(false);
        });
    s.add(ControlKind::check_box, "CheckBox13", {244, 270, 360, 20}, "PDF出力(プリンタへ出ない／quill_mark.infのPDF指定による）", g)
        .on_click([this] {
            // Unchecking PDF changes nothing else; checking it clears JPEG and disables its
            // options.
            if (!screen_->at("CheckBox13").checked()) return;
            screen_->at("CheckBox11").set_checked(false);
            screen_->at("LabeledEdit1").set_enabled(false);
            screen_->at("CheckBox17").set_enabled(false);
        });
    s.add(ControlKind::check_box, "CheckBox14", {612, 248, 366, 20}, "プリンタ選択画面表示(PDF出力を選択した場合は無効です）", g);
    s.add(ControlKind::check_box, "CheckBox12", {8, 148, 196, 20}, "印刷ログ出力", g);
    s.add(ControlKind::check_box, "CheckBox16", {8, 170, 196, 20}, "印刷リストログ出力", g);
    s.add(ControlKind::check_box, "CheckBox18", {8, 248, 230, 20}, "イメージ印刷コマンドテストをする", g);
    s.add(ControlKind::check_box, "PrvPrintChk", {8, 270, 230, 20}, "プレビュー用プリンターを使用して印刷", g);
    // Shrunk after all items are set, so the new items get the small font too.
    for (const char* name : {"RadioGroup1", "RadioGroup2", "RadioGroup3", "RadioGroup4", "RadioGroup5"}) compact(s.at(name));
    for (const char* name : {"LabeledEdit1Label", "CheckBox17", "CheckBox11", "CheckBox13", "CheckBox14", "CheckBox12",
                             "CheckBox16", "CheckBox18", "PrvPrintChk"})
        small(s.at(name));
}

void TSysMenu1::ChooseData(bool for_print) {
    auto& kind = screen_->at("ComboBox1");
    auto set_both = [this](const std::string& l1, const std::string& l4) {
        screen_->at("Label1").set_text(l1);
        screen_->at("Label4").set_text(l4);
    };
    if (for_print) {
        // For a print, the data folder combo decides the start folder: index 1 the development
        // folder, otherwise c:\qel. A chosen ComboBox2 preset still wins in SetDialogFolder.
        SetStoredFolder("OpenDialog1", screen_->at("SelectDataFolderCombo").index() == 1
                                           ? std::string("C:\\qel\\src\\QuillmarkII")
                                           : std::string("c:\\qel"));
    }
    // The analysis tab and the old commands (index 0, 1, or -1 with no choice) pick one file; the
    // new commands pick a folder.
    if (!for_print || kind.index() <= 1) {
        plat::ui::PathDialog d{plat::ui::PathDialogKind::open, "データ選択", SetDialogFolder("OpenDialog1"), "",
                               "pdat|*.pdat|全て|*.*"};
        // The dialog keeps its last file name: a cancel leaves the labels at that name.
        static thread_local std::string last;
        // The last choice is kept per thread for the process; a cancel before any choice writes
        // empty labels.
        if (auto chosen = plat::ui::path_dialog(hwnd(), d)) last = *chosen;
        set_both(cp932_to_utf8(last), cp932_to_utf8(last));
        return;
    }
    plat::ui::PathDialog d{plat::ui::PathDialogKind::folder, "フォルダ選択", "", "", ""};
    // A folder fills only the print label; the analysis label is cleared, since the analysis needs
    // a single file.
    if (auto chosen = plat::ui::path_dialog(hwnd(), d)) set_both(cp932_to_utf8(*chosen), "");
}

// Joins the numbers of the checked boxes named prefix1..prefixcount; with 1, 3 and 5 checked the
// result is 1,3,5, and with none it is empty.
std::string TSysMenu1::CheckedNumbers(std::string_view prefix, int count) {
    std::string out;
    for (int i = 1; i <= count; ++i) {
        // Boxes not found are skipped, so a missing name reads as unchecked.
        auto* c = screen_->find(std::string(prefix) + std::to_string(i), true);
        if (c && c->checked()) out += std::to_string(i) + ",";
    }
    // Drops the trailing comma; any checked box leaves at least two characters.
    if (out.size() > 1) out.pop_back();
    return out;
}

void TSysMenu1::CheckAll(std::string_view prefix, int count, bool on) {
    // Sets the state of each box of the series that exists; missing names are skipped.
    for (int i = 1; i <= count; ++i)
        if (auto* c = screen_->find(std::string(prefix) + std::to_string(i), true)) c->set_checked(on);
}

void TSysMenu1::RunPrint(int mode) {
    auto& s = *screen_;
    job::DebugRecord r;
    // No choice (-1) is read as 0, the data's own paper; the other groups pass -1 on as it is.
    r.pcPaper = std::max(0, s.at("RadioGroup1").index());
    r.pmap = s.at("RadioGroup2").index();
    r.pPCheck = s.at("RadioGroup3").index();
    r.pMaskOption = s.at("RadioGroup4").index();
    // The settings file's value is read fresh for every run, and a difference only asks; OK prints
    // with the debug screen's value.
    const int file_mask = plat::profile::get_int(plat::profile::File(job_.settingsPath), "SETTING", "$pMaskOption", 0);
    if (file_mask != r.pMaskOption &&
        Ask("quill_mark.infの$pMaskOptionとデバッグで指定されている塗り潰し指定が違っています。\n"
            "デバッグからの印刷では、quill_mark.infの$pMaskOptionは無視されます。\n"
            "デフォルト以外の網掛けが必要な場合は網掛けパターンパレット指定で指定して下さい\n"
            "デバッグ設定の網掛けパターンパレット指定値で印刷してもよろしいですか？",
            plat::ui::MB_OKCANCEL | plat::ui::MB_ICONINFORMATION) == plat::ui::IDCANCEL)
        return;
    const int kind = s.at("ComboBox1").index();
    // Quotes a path so a space in it survives the comma-separated list.
    auto q = [](const std::string& x) { return "\"" + x + "\""; };
    std::string entries;
    if (mode == 0) {
        r.alog = 0;
        const std::string data = utf8_to_cp932(s.at("Label1").text());
        switch (kind) {
        // Double-sided old command: front and back; the back is the same data unless CheckBox19 is
        // off and a back file is chosen. Cancelling that dialog prints the front on both sides.
        case 1: {
            std::string back = data;
            if (!s.at("CheckBox19").checked()) {
                plat::ui::PathDialog d{plat::ui::PathDialogKind::open, "裏面データ選択", SetDialogFolder("OpenDialog6"), "", ""};
                if (auto chosen = plat::ui::path_dialog(hwnd(), d)) back = *chosen;
            }
            entries = q(data) + "," + q(back);
            break;
        }
        // Example for kind 3 with PDF checked and data C:\qel\a.pdat: the entry list is the quoted
        // path followed by ,2; without PDF, ,1.
        case 2: entries = q(data) + ",0"; break;
        case 3: entries = q(data) + (s.at("CheckBox13").checked() ? ",2" : ",1"); break;
        case 4: entries = q(data) + ",3"; break;
        case 5: entries = q(data) + ",4"; break;
        default: entries = q(data); break;
        }
    } else {
        // Analysis run: the exclusion filters come from the analysis tab's check boxes, and the
        // data is taken from Label4 without quotes.
        r.alog = 1;
        r.filters[0] = CheckedNumbers("patcheck", 15);
        r.filters[1] = CheckedNumbers("linepat", 5);
        r.filters[2] = CheckedNumbers("circle", 1);
        r.filters[3] = CheckedNumbers("strsize", 5);
        r.filters[4] = CheckedNumbers("font", 2);
        r.filters[5] = CheckedNumbers("Pimage", 1);
        r.jpeg = 1;
        entries = utf8_to_cp932(s.at("Label4").text());
    }
    // The warning is given for the two folder commands only when the on-screen option is checked;
    // cancelling stops the run.
    if ((kind == 2 || kind == 3) && s.at("CheckBox17").checked() &&
        Ask("新コマンドを選択しています。\n複数印刷になる場合、都度画面が表示されますがよろしいですか？",
            plat::ui::MB_OKCANCEL | plat::ui::MB_ICONINFORMATION) == plat::ui::IDCANCEL)
        return;
    r.keepData = 1;
    r.jdpi = 350;
    auto& dpi = s.at("LabeledEdit1");
    // DPI counts only while the field is enabled, which CheckBox11 controls; otherwise 350 and the
    // showPage default stay.
    if (dpi.enabled() && !dpi.text().empty()) {
        r.jpeg = 1;
        const std::string t = dpi.text();
        // At most nine digits, so stoi cannot overflow an int. Example: 0600 gives 600; 0 or ten
        // digits give 0, the message and 350.
        bool number = t.size() <= 9 && t.find_first_not_of("0123456789") == std::string::npos;
        int v = number ? std::stoi(t) : 0;
        if (v <= 0) {
            Say("JPEG出力時DPI指定値には、自然数(0を除く)を指定して下さい。\n今回の出力は、350DPIで出力を行います。");
            v = 350;
        }
        r.jdpi = v;
        r.showPage = s.at("CheckBox17").checked() ? 1 : 0;
    }
    r.plog = s.at("CheckBox12").checked() ? 1 : 0;
    r.dolog = s.at("CheckBox16").checked() ? 1 : 0;
    r.outputKind = s.at("CheckBox13").checked() ? 1 : 0;
    r.PrinterSelect = s.at("CheckBox14").checked() ? 1 : 0;
    r.debugCaptionOff = s.at("CheckBox15").checked() ? 1 : 0;
    r.imageCommandTest = s.at("CheckBox18").checked() ? 1 : 0;
    r.IsImage = s.at("RadioGroup5").index();
    r.previewRun = s.at("PrvPrintChk").checked() ? 1 : 0;
    // mode 0 prints, mode 1 analyses; the record carries everything read off the screen.
    job::PrintMain(job_, {"-p", entries}, mode, r);
    // PrintMain leaves the progress form shown; it is hidden again so the menu stays in front.
    if (job_.hwnd) plat::win::show_window(job_.hwnd, plat::win::SW_HIDE);  // the progress form
}

void TSysMenu1::OpenHistory() {
    // The history form is only opened when its file exists.
    if (!plat::fs::exists(job_.historyPath)) {
        Say("pdat履歴ファイルは存在していません。");
        return;
    }
    THistoryPdatForm form(hwnd());
    form.phdinf = job_.historyPath;
    form.ShowModal();
    // Closing the history form without a choice leaves both labels as they were.
    if (!form.SelectPdat.empty()) {
        screen_->at("Label1").set_text(cp932_to_utf8(form.SelectPdat));
        screen_->at("Label4").set_text(cp932_to_utf8(form.SelectPdat));
    }
}

// ---- tab 2: analysis run ---------------------------------------------------------------

void TSysMenu1::BuildAnalysisTab() {
    auto& s = *screen_;
    const char* tab = "TabSheet3";
    s.add(ControlKind::button, "Button14", {8, 8, 100, 27}, "データ選択", tab).on_click([this] { ChooseData(false); });
    s.add(ControlKind::button, "Button15", {116, 8, 100, 27}, "解析実行", tab).on_click([this] {
        // The old result is cleared before the check, so a refused run also leaves an empty view.
        screen_->at("RichEdit1").set_text("");
        const std::string data = screen_->at("Label4").text();
        if (data.empty()) {
            Say("解析するPDATデータファイルを選択してください");
            return;
        }
        RunPrint(1);
        AddHistory(job_.historyPath, utf8_to_cp932(data));
    });
    auto& l4 = s.add(ControlKind::label, "Label4", {224, 12, 769, 20}, "", tab);
    qt_widget(l4)->setStyleSheet("QLabel { background: white; border: 1px solid gray; }");
    l4.on_click([this] { OpenHistory(); });
    small(s.add(ControlKind::label, "Label23", {8, 40, 985, 30},
                "システムメニュー起動中にプリンタ切り替えを行った場合は、一旦終了してから再度システムメニューを起動しなおしてください。\n"
                "印刷基本設定で設定した内容で解析します。注意して下さい。",
                tab));
    s.add(ControlKind::group_box, "GroupBox2", {8, 74, 985, 344}, "解析設定", tab);
    const char* g = "GroupBox2";
    s.add(ControlKind::group_box, "GroupBox3", {8, 18, 480, 140}, "解析ログ除外：網掛けパターン選択", g);
    // Fifteen boxes in rows of five, 92 apart and 24 high: box 8 (i 7) sits at x 192, y 46, and
    // the last row ends above the buttons at y 100.
    for (int i = 0; i < 15; ++i)
        s.add(ControlKind::check_box, "patcheck" + std::to_string(i + 1), {8 + (i % 5) * 92, 22 + (i / 5) * 24, 88, 20},
              "パターン" + std::to_string(i + 1), "GroupBox3");
    s.add(ControlKind::button, "Button17", {8, 100, 140, 26}, "オールチェック", "GroupBox3").on_click([this] {
        CheckAll("patcheck", 15, true);
    });
    s.add(ControlKind::button, "Button18", {156, 100, 160, 26}, "オールチェック解除", "GroupBox3").on_click([this] {
        CheckAll("patcheck", 15, false);
    });
    s.add(ControlKind::group_box, "GroupBox4", {496, 18, 480, 90}, "解析ログ除外：線種選択", g);
    const char* lines[] = {"実線", "破線", "点線", "一点鎖線", "二点鎖線"};
    for (int i = 0; i < 5; ++i)
        s.add(ControlKind::check_box, "LinePat" + std::to_string(i + 1), {8 + i * 92, 22, 88, 20}, lines[i], "GroupBox4");
    s.add(ControlKind::button, "Button19", {8, 52, 140, 26}, "オールチェック", "GroupBox4").on_click([this] {
        CheckAll("linepat", 5, true);
    });
    s.add(ControlKind::button, "Button20", {156, 52, 160, 26}, "オールチェック解除", "GroupBox4").on_click([this] {
        CheckAll("linepat", 5, false);
    });
    s.add(ControlKind::group_box, "GroupBox5", {8, 166, 230, 54}, "解析ログ除外：円選択", g);
    s.add(ControlKind::check_box, "circle1", {8, 24, 200, 20}, "解析しない", "GroupBox5");
    s.add(ControlKind::group_box, "GroupBox6", {246, 166, 730, 120}, "解析ログ除外：文字選択", g);
    const char* kinds[] = {"半角英数", "カタカナ半角", "全角(JIS)", "外字(86,87区)", "13区"};
    for (int i = 0; i < 5; ++i)
        s.add(ControlKind::check_box, "strsize" + std::to_string(i + 1), {8 + i * 140, 22, 136, 20}, kinds[i], "GroupBox6");
    s.add(ControlKind::check_box, "font1", {8, 48, 136, 20}, "ゴシック", "GroupBox6");
    s.add(ControlKind::check_box, "font2", {148, 48, 136, 20}, "明朝", "GroupBox6");
    s.add(ControlKind::button, "Button21", {8, 80, 140, 26}, "オールチェック", "GroupBox6").on_click([this] {
        // Character kinds and fonts share one pair of buttons, so both series are set together.
        CheckAll("strsize", 5, true);
        CheckAll("font", 2, true);
    });
    s.add(ControlKind::button, "Button22", {156, 80, 160, 26}, "オールチェック解除", "GroupBox6").on_click([this] {
        CheckAll("strsize", 5, false);
        CheckAll("font", 2, false);
    });
    s.add(ControlKind::group_box, "GroupBox7", {8, 228, 230, 54}, "解析ログ除外：画像選択", g);
    s.add(ControlKind::check_box, "Pimage1", {8, 24, 200, 20}, "解析しない", "GroupBox7");
}

// ---- tab 3: analysis log viewer ----------------------------------------------------------

void TSysMenu1::BuildLogTab() {
    auto& s = *screen_;
    const char* tab = "TabSheet4";
    s.add(ControlKind::panel, "Panel3", {0, 0, 1002, 34}, "", tab);
    const char* p = "Panel3";
    s.add(ControlKind::button, "SpeedButton6", {4, 4, 110, 26}, "解析ログ選択", p).on_click([this] { LoadAnalysisLog(); });
    s.add(ControlKind::button, "SpeedButton1", {118, 4, 80, 26}, "保  存", p).on_click([this] { SaveAnalysisLog(); });
    s.add(ControlKind::button, "SpeedButton4", {202, 4, 150, 26}, "F1 解析ログの先頭へ", p).on_click([this] { LogToStart(); });
    s.add(ControlKind::button, "SpeedButton5", {356, 4, 150, 26}, "F2 解析ログの最終へ", p).on_click([this] { LogToEnd(); });
    auto& edit = s.add(ControlKind::edit, "Edit1", {510, 6, 200, 22}, kPlaceholder, p);
    s.add(ControlKind::button, "SpeedButton2", {714, 4, 140, 26}, "F3 下 へ 検　索", p).on_click([this] { SearchLog(); });
    auto& view = s.add(ControlKind::memo, "RichEdit1", {0, 36, 1002, 384}, "", tab);
    dark_text(view);
    // Parented to the view, so the filter is deleted with it.
    auto* keys = new LogKeys(qt_widget(view), this);
    qt_widget(view)->installEventFilter(keys);
    qt_widget(edit)->installEventFilter(keys);
}

void TSysMenu1::LoadAnalysisLog() {
    plat::ui::PathDialog d{plat::ui::PathDialogKind::open, "解析ログ選択", SetDialogFolder("AnalyzeFOpen1"), "",
                           "解析ファイル|*.txt|全て|*.*"};
    auto chosen = plat::ui::path_dialog(hwnd(), d);
    if (!chosen) return;
    // A log that is there but cannot be shown is told apart from a missing one: the user
    // would otherwise run the analysis again for a log that exists.
    const plat::fs::FileRead file = plat::fs::read_file_judged(*chosen, plat::fs::kWholeFileMax);
    // The three cases are told apart in this order: missing, too large, then unreadable.
    if (file.found == plat::fs::Found::missing) {
        Say("解析ログが見つかりません。\n解析実行後に再度選択して下さい");
        return;
    }
    if (file.error == plat::fs::ERROR_FILE_TOO_LARGE) {
        Say("解析ログが大きすぎるため表示できません(64MBまで)。\n" + cp932_to_utf8(*chosen));
        return;
    }
    if (file.found == plat::fs::Found::unreadable) {
        Say("解析ログを読み込みできません。\n" + cp932_to_utf8(*chosen));
        return;
    }
    const std::string* bytes = &file.bytes;
    // The analysis log is text of the system code page.
    std::string text = cp932_to_utf8(*bytes);
    // Example: a\r\nb\rc becomes three lines a, b and c, so each line of the view is one line of
    // the file.
    std::string lines;  // CR LF and CR end a line as LF does
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines += '\n';
        } else {
            lines += text[i];
        }
    }
    screen_->at("RichEdit1").set_text(lines);
}

void TSysMenu1::SaveAnalysisLog() {
    // No log shown: nothing to save, and no file is replaced by an empty one.
    const std::string text = screen_->at("RichEdit1").text();
    // Text is read from the view, so edits made there are saved too.
    if (text.empty()) {
        Say("保存する解析ログがありません。\n解析ログ選択で解析ログを読み込んでから保存して下さい。");
        return;
    }
    // The dialog asks before it replaces a file and refuses the suite's own files.
    plat::ui::PathDialog d{plat::ui::PathDialogKind::save, "名前を付けて保存", "", "analyzetest.txt", "txt|*.txt"};
    auto chosen = plat::ui::path_dialog(hwnd(), d);
    if (!chosen || chosen->empty()) return;
    std::string out;
    // Lines are written back with CR LF and a final line end, in the system code page the log was
    // read in.
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    if (!text.empty() && text.back() != '\n') out += "\r\n";
    // A failed write only says so; the text stays in the view for another try.
    if (!plat::fs::write_file(*chosen, utf8_to_cp932(out))) Say("保存できませんでした: " + cp932_to_utf8(*chosen));
}

void TSysMenu1::LogToStart() {
    auto* e = static_cast<QPlainTextEdit*>(qt_widget(screen_->at("RichEdit1")));
    QTextCursor c = e->textCursor();
    c.movePosition(QTextCursor::Start);
    e->setTextCursor(c);
    // The caret is made visible and the view focused, so F1 to F3 keep working from here.
    e->ensureCursorVisible();
    e->setFocus();
}

void TSysMenu1::LogToEnd() {
    auto* e = static_cast<QPlainTextEdit*>(qt_widget(screen_->at("RichEdit1")));
    QTextCursor c = e->textCursor();
    c.movePosition(QTextCursor::End);
    // Moves to the start of the last line, so the view shows it from its left edge rather than
    // scrolled to its end.
    c.movePosition(QTextCursor::StartOfBlock);
    e->setTextCursor(c);
    e->ensureCursorVisible();
    e->setFocus();
}

bool TSysMenu1::SearchLog() {
    auto* e = static_cast<QPlainTextEdit*>(qt_widget(screen_->at("RichEdit1")));
    const QString word = QString::fromStdString(screen_->at("Edit1").text());
    QTextDocument* doc = e->document();
    QTextCursor cur = e->textCursor();
    // From the caret, or one past the start of a found word, so each search finds the next.
    const int from = cur.hasSelection() ? cur.selectionStart() + 1 : cur.position();
    // An empty word finds nothing and ends in the not-found message.
    QTextCursor hit = word.isEmpty() ? QTextCursor() : doc->find(word, from);
    // Searches once more from the top when the rest of the text had no hit; starting at 0 already
    // covered everything.
    if (hit.isNull() && !word.isEmpty() && from > 0) hit = doc->find(word, 0);  // once round from the start
    if (hit.isNull()) {
        Say("検索文字列：[" + word.toStdString() + "] は見つかりませんでした。");
        return false;
    }
    e->setFocus();
    e->setTextCursor(hit);
    e->ensureCursorVisible();
    return true;
}

// ---- tab 1: document-filing plug-in tests ------------------------------------------------

void TSysMenu1::BuildPlugInTab() {
    auto& s = *screen_;
    const char* tab = "TabSheet2";
    s.add(ControlKind::label, "Label24", {8, 8, 300, 18}, "印刷データフォルダ指定", tab);
    s.add(ControlKind::list_box, "DirectoryListBox1", {8, 28, 300, 380}, "", tab);
    struct Test {
        const char* name;
        const char* caption;
        // Each test takes the owner window; the result it returns is not shown.
        int (*run)(plat::win::HWND);
    };
    const Test tests[] = {
        {"Button5", "ファイル作成", &Raku2TestFileCnv},     {"Button6", "ビューア表示", &Raku2TestViewCtl},
        {"Button7", "バインダ編集", &Raku2TestBindEdt},     {"Button8", "バインダ操作", &Raku2TestBindOpe},
        {"Button9", "リンクフォルダ取得", &Raku2TestLinkFolder}, {"Button10", "バインダ検索", &Raku2TestBindFind},
        {"Button11", "流れテスト", &Raku2TestFlow},
    };
    // Buttons 30 high, 36 apart: the seventh starts at y 244 beside the 380-high folder list.
    int y = 28;
    for (const auto& t : tests) {
        auto run = t.run;
        // The test function is captured by value, not the array entry, which ends with Build.
        s.add(ControlKind::button, t.name, {320, y, 200, 30}, t.caption, tab).on_click([this, run] { run(hwnd()); });
        y += 36;
    }
}

void TSysMenu1::FillPlugInFolder() {
    std::vector<std::string> names;
    for (const auto& e : plat::fs::find_files("c:\\qel\\bunsho\\*"))
        if (e.is_directory() && e.name != "." && e.name != "..") names.push_back(cp932_to_utf8(e.name));
    // Sorted by the bytes of their UTF-8 names.
    std::sort(names.begin(), names.end());
    screen_->at("DirectoryListBox1").set_items(names);
}

// ---- tab 4: bookmark tool test ---------------------------------------------------------

void TSysMenu1::BuildBookmarkTab() {
    auto& s = *screen_;
    const char* tab = "TabSheet5";
    s.add(ControlKind::button, "Button26", {8, 8, 160, 27}, "OutlinerCmdパス", tab).on_click([this] {
        plat::ui::PathDialog d{plat::ui::PathDialogKind::open, "OutlinerCmdパス", SetDialogFolder("OpenDialog4"), "", "exe|*.exe"};
        // Each of the three dialogs keeps its own last choice; a cancel before any choice replaces
        // the default shown in the label with an empty text.
        static thread_local std::string last;
        if (auto c = plat::ui::path_dialog(hwnd(), d)) last = *c;
        screen_->at("Label10").set_text(cp932_to_utf8(last));
    });
    s.add(ControlKind::label, "Label10", {176, 12, 820, 20}, "C:\\Program Files\\Antenna\\Outliner\\OutlinerCmd.exe", tab);
    s.add(ControlKind::button, "Button23", {8, 40, 160, 27}, "PDF選択", tab).on_click([this] {
        plat::ui::PathDialog d{plat::ui::PathDialogKind::open, "PDF選択", SetDialogFolder("OpenDialog2"), "", "pdf|*.pdf|全て|*.*"};
        static thread_local std::string last;
        if (auto c = plat::ui::path_dialog(hwnd(), d)) last = *c;
        screen_->at("Label8").set_text(cp932_to_utf8(last));
    });
    s.add(ControlKind::label, "Label8", {176, 44, 820, 20}, "C:\\qel\\bunsho\\2007_法人テスト_総勘定元帳.pdf", tab);
    s.add(ControlKind::button, "Button25", {8, 72, 160, 27}, "しおり設定選択", tab).on_click([this] {
        plat::ui::PathDialog d{plat::ui::PathDialogKind::open, "しおり設定選択", SetDialogFolder("OpenDialog3"), "",
                               "csv|*.csv|xml|*.xml|全て|*.*"};
        static thread_local std::string last;
        if (auto c = plat::ui::path_dialog(hwnd(), d)) last = *c;
        screen_->at("Label9").set_text(cp932_to_utf8(last));
    });
    s.add(ControlKind::label, "Label9", {176, 76, 820, 20}, "C:\\qel\\bunsho\\2007_法人テスト_総勘定元帳_bm.csv", tab);
    s.add(ControlKind::button, "Button24", {8, 110, 160, 30}, "しおり付加", tab).on_click([this] {
        // Passes the three label texts in CP932; an empty or wrong path is left to RunBookmarkTool
        // to refuse.
        RunBookmarkTool(hwnd(), utf8_to_cp932(screen_->at("Label10").text()), utf8_to_cp932(screen_->at("Label8").text()),
                        utf8_to_cp932(screen_->at("Label9").text()));
    });
    small(s.add(ControlKind::label, "Label11", {8, 150, 985, 20},
                "しおりが付いたＰＤＦファイルは、選択したＰＤＦファイルに_Addという名前が付いたファイルで同じファイルパスに作成されます。", tab),
          12);
}

// ---- tab 5: spooler information ----------------------------------------------------------

void TSysMenu1::BuildSpoolerTab() {
    auto& s = *screen_;
    const char* tab = "TabSheet6";
    s.add(ControlKind::button, "Button32", {4, 4, 110, 27}, "情報取得", tab).on_click([this] { SpoolerInfo(); });
    dark_text(s.add(ControlKind::memo, "RichEdit2", {0, 36, 1002, 384}, "", tab));
}

void TSysMenu1::SpoolerInfo() {
    auto& out = screen_->at("RichEdit2");
    // The current printer's name, given in CP932, is converted to the UTF-8 the report expects;
    // each press appends below the earlier ones.
    for (const auto& line : SpoolerReport(cp932_to_utf8(quill::CurrentPrinterName()))) append_line(out, line);
}

// ---- tab 6: utilities ------------------------------------------------------------------

void TSysMenu1::BuildUtilityTab() {
    auto& s = *screen_;
    const char* tab = "TabSheet7";
    s.add(ControlKind::button, "SpeedButton7", {8, 8, 300, 32}, "イメージを表示する", tab).on_click([this] {
        // The image viewer starts in the folder SetDialogFolder gives for AnalyzeImageFOpen1.
        TIDisp viewer(hwnd(), SetDialogFolder("AnalyzeImageFOpen1"));
        viewer.ShowModal();
    });
    qt_widget(s.at("SpeedButton7"))->setToolTip(QString::fromUtf8(kDataHint));
    s.add(ControlKind::button, "SpeedButton9", {8, 46, 300, 32}, "pdatユーティリティー", tab).on_click([this] {
        TPDatUtility util(hwnd(), job_.baseDrive);
        util.ShowModal();
    });
    qt_widget(s.at("SpeedButton9"))->setToolTip(QString::fromUtf8(kDataHint));
    s.add(ControlKind::button, "SpeedButton8", {8, 84, 300, 32}, "WinPrinterSet.infを表示(TEXTなら表示可能)", tab)
        .on_click([this] {
            const std::string folder = job_.baseDrive + "qel";
            plat::ui::PathDialog d{plat::ui::PathDialogKind::open, "WinPrinterSet.inf", folder,
                                   folder + "\\WinPrinterSet.inf", ""};
            auto chosen = plat::ui::path_dialog(hwnd(), d);
            // A cancel, a vanished file or a folder leaves the view unchanged.
            if (!chosen || !plat::fs::exists(*chosen) || plat::fs::is_directory(*chosen)) return;
            // A file that cannot be read also leaves the view as it was.
            if (auto bytes = plat::fs::read_file(*chosen)) screen_->at("RichEdit3").set_text(cp932_to_utf8(*bytes));
        });
    qt_widget(s.at("SpeedButton8"))->setToolTip(QString::fromUtf8(kDataHint));
    auto& hint = s.add(ControlKind::label, "Label25", {8, 124, 300, 60}, kDataHint, tab);
    static_cast<QLabel*>(qt_widget(hint))->setWordWrap(true);
    auto& view = s.add(ControlKind::memo, "RichEdit3", {320, 8, 676, 412}, "", tab);
    // The view only shows the file; nothing here writes it back.
    view.set_read_only(true);
}

}  // namespace quill::screens
