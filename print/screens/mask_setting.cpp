// The fill pattern screen TMaskSetting: the pattern option of quill_mark.inf and the user's
// own 8x8 patterns (16 hexadecimal digits a row), for printers in general or one printer.
#include <cstdio>
#include <string>
#include <vector>

#include "plat/base/text/text.h"
#include "plat/ui/screen_qt.h"
#include "print/engine/engine.h"
#include "print/engine/printer.h"
#include "print/screens/setting_screens.h"
#include "print/screens/placement.h"

namespace quill::screens {

namespace ui = plat::ui;
using plat::text::cp932_to_utf8;
using plat::text::sj;
using plat::text::utf8_to_cp932;
using quill::job::MaskSettings;

namespace {
constexpr const char* kCaption = "網掛けパレット変更設定";
constexpr int kSmallW = 400, kSmallH = 220, kLargeW = 850, kLargeH = 640;
constexpr int kPatternChars = 16;  // a pattern field takes 16 characters (hexadecimal digits)
}  // namespace

TMaskSetting::TMaskSetting(quill::job::TForm1& form) {
    settings_ = std::make_unique<MaskSettings>(form, quill::job::ScreenBox(utf8_to_cp932(kCaption)));
}

TMaskSetting::~TMaskSetting() = default;

void TMaskSetting::ShowModal(plat::win::HWND owner) {
    MaskSettings& m = *settings_;
    m.FormShow();  // each showing starts with the option buttons only
    ui::Screen s("MaskSetting", kCaption, kSmallW, kSmallH);
    s.add(ui::ControlKind::button, "SpeedButton1", {8, 8, 384, 40}, "0：デフォルト網掛けパターン指定");
    s.add(ui::ControlKind::button, "SpeedButton2", {8, 56, 384, 40}, "1：網掛け1番をベタ塗りに指定");
    s.add(ui::ControlKind::button, "SpeedButton3", {8, 104, 384, 40}, "2：個別設定");
    ui::Control& finish = s.add(ui::ControlKind::button, "SpeedButton4", {8, 152, 384, 40}, cp932_to_utf8(m.finishCaption()));

    // The pattern panel beside the option buttons: 30 rows, of which 1 to 16 are used.
    ui::Control& panel = s.add(ui::ControlKind::panel, "Panel1", {396, 8, 450, 624});
    ui::Control& help = s.add(ui::ControlKind::panel, "Panel2", {396, 8, 450, 624});
    s.add(ui::ControlKind::label, "Label33", {8, 4, 426, 20}, "工事中 ex) 1010101010101010", "Panel2");
    help.set_visible(false);
    s.add(ui::ControlKind::label, "Label31", {8, 4, 200, 20}, "網掛けパターン変更", "Panel1");
    ui::Control& target = s.add(ui::ControlKind::label, "Label32", {8, 26, 426, 20}, cp932_to_utf8(m.TargetLine()), "Panel1");
    std::vector<ui::Control*> fields;
    for (int n = 1; n <= MaskSettings::kRows; ++n) {
        const int col = (n - 1) / 15, row = (n - 1) % 15;
        const int x = 4 + col * 224, y = 52 + row * 30;
        char label[32];
        std::snprintf(label, sizeof label, "パターン%02d", n);
        ui::Control& l = s.add(ui::ControlKind::label, "Label" + std::to_string(n), {x, y + 4, 66, 20}, label, "Panel1");
        ui::Control& e = s.add(ui::ControlKind::edit, "MPat" + std::to_string(n), {x + 66, y, 110, 26}, {}, "Panel1");
        e.set_max_length(kPatternChars).set_text(cp932_to_utf8(m.field[static_cast<size_t>(n - 1)]));
        ui::Control& b = s.add(ui::ControlKind::button, "SpeedButton" + std::to_string(n + 4), {x + 178, y, 44, 26},
                               "ﾃﾞﾌｫﾙﾄ", "Panel1");
        const bool used = n <= MaskSettings::kEditable;
        for (ui::Control* c : {&l, &e, &b}) c->set_enabled(used);
        if (used) {
            e.on_change([&m, &e, n] { m.field[static_cast<size_t>(n - 1)] = utf8_to_cp932(e.text()); });
            b.on_click([&m, &e, n] {
                m.SetDefaultPattern(n);
                e.set_text(cp932_to_utf8(m.field[static_cast<size_t>(n - 1)]));
            });
        }
        fields.push_back(&e);
    }
    auto show_fields = [&] {
        for (int n = 1; n <= MaskSettings::kEditable; ++n)
            fields[static_cast<size_t>(n - 1)]->set_text(cp932_to_utf8(m.field[static_cast<size_t>(n - 1)]));
        target.set_text(cp932_to_utf8(m.TargetLine()));
    };
    s.add(ui::ControlKind::button, "SpeedButton35", {8, 512, 136, 36}, "設定保存", "Panel1").on_click([&] { m.SavePatterns(); });
    s.add(ui::ControlKind::button, "SpeedButton36", {152, 512, 136, 36}, "全デフォルト", "Panel1").on_click([&] {
        m.SetAllDefaultPatterns();
        show_fields();
    });
    s.add(ui::ControlKind::button, "SpeedButton37", {296, 512, 136, 36}, "プリンタ指定", "Panel1").on_click([&] {
        // A print engine serves only for its printer choice dialog: nothing is printed.
        std::string result;
        {
            quill::TQuillmarkII engine;
            result = quill::SelectPrinterDialog(
                engine, sj("プリンター個別パレット設定選択画面"), sj("パレット設定するデバイスを選択して下さい。"),
                sj("パレット設定をするプリンターが選択されていません。\n特定プリンターへのパレット設定はキャンセルしますか？"));
        }
        m.ChoosePrinter(result);
        show_fields();
    });
    // The help button stands under the option buttons, in view with the pattern panel.
    ui::Control& helpButton = s.add(ui::ControlKind::button, "PatHelp1", {8, 228, 384, 36}, "パターンヘルプ");
    helpButton.on_click([&] {
        const bool showHelp = panel.visible();
        panel.set_visible(!showHelp);
        help.set_visible(showHelp);
        helpButton.set_text(showHelp ? "ヘルプを閉じる" : "パターンヘルプ");
    });
    // The large window stands at the top left corner of the screen, the pattern panel in view.
    // In the small window the panels and the help button are hidden, not merely outside it,
    // so neither keys nor script lines reach them.
    auto large = [&](bool on) {
        if (on) {
            s.resize(kLargeW, kLargeH);
            MoveToWorkAreaCorner(s);
        } else {
            s.resize(kSmallW, kSmallH);
        }
        panel.set_visible(on);
        help.set_visible(false);
        helpButton.set_visible(on);
        helpButton.set_text("パターンヘルプ");
    };

    s.at("SpeedButton1").on_click([&] {
        if (m.Option0()) s.close(ui::kScreenOk);
    });
    s.at("SpeedButton2").on_click([&] {
        if (m.Option1()) s.close(ui::kScreenOk);
    });
    s.at("SpeedButton3").on_click([&] {
        m.Option2();
        finish.set_text(cp932_to_utf8(m.finishCaption()));
        show_fields();
        large(true);
    });
    finish.on_click([&] { s.close(ui::kScreenCancel); });
    SetCancelButton(s, "SpeedButton4");
    large(false);
    // The large size is larger than a small work area: its save, defaults and printer
    // buttons then stand in the row that stays in view, as on the other fitted screens.
    PlaceOnWorkArea(s, {"SpeedButton35", "SpeedButton36", "SpeedButton37"});
    s.show_modal(owner);
}

}  // namespace quill::screens
