// The print program's settings screens: the printer choice forms (TSelPrn1, and TSelPrn2
// with checks), the paper-to-printer mapping screens, the font settings (TFontSet), the
// settings file screen (TInfSetting) and the fill pattern screen (TMaskSetting). Each is a
// plat::ui::Screen whose controls carry the names of the form's design, driven by a person
// or by QEL_UI_SCRIPT lines; what the buttons do is print/job/setting_forms.h.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "plat/win/win.h"
#include "print/job/job.h"
#include "print/job/setting_forms.h"

namespace quill {
class TSelPrn1;
}

namespace quill::screens {

// Shows a printer choice form for the dialog (its devices, texts and preset), starting on
// entry `initial`; returns when it closed (the result is the dialog's GetDevice).
void ShowPrinterChoice(quill::TSelPrn1& dialog, int initial);
// Makes every printer choice of the process (the engine's, -winprt, -prvprt, the system
// menu's) show that form.
void InstallPrinterChoiceForm();
// The printer choice form, and the settings screens on the system menu's buttons (after
// InstallSystemMenu): the font and fill pattern screens are created once per menu run.
void InstallSettingsScreens(quill::job::TForm1& form);

// The paper-to-printer mapping screens: "プリンター指定" (colour true) and "旧プリンター指定".
// Built, shown modally and destroyed; without an installed printer only the message.
void ShowPrinterToAPaper(quill::job::TForm1& form, bool colour, plat::win::HWND owner = 0);

// The settings file screen, one per opening.
void ShowInfSetting(quill::job::TForm1& form, plat::win::HWND owner = 0);

// The font settings screen: created once per run (with the run's settings path) and shown
// as often as asked; it keeps what the user left on it between showings.
class TFontSet {
public:
    explicit TFontSet(quill::job::TForm1& form);
    ~TFontSet();
    void ShowModal(plat::win::HWND owner = 0);
    quill::job::FontSettings& settings() { return *settings_; }

private:
    std::unique_ptr<quill::job::FontSettings> settings_;
};

// The fill pattern screen: created once per run, shown as often as asked.
class TMaskSetting {
public:
    explicit TMaskSetting(quill::job::TForm1& form);
    ~TMaskSetting();
    // The system menu sets this caption of SpeedButton4 before each showing.
    void SetCancelCaption(std::string caption_cp932) { settings_->SetFinishCaption(std::move(caption_cp932)); }
    void ShowModal(plat::win::HWND owner = 0);
    quill::job::MaskSettings& settings() { return *settings_; }

private:
    std::unique_ptr<quill::job::MaskSettings> settings_;
};

// The screens a run that offers the system menu creates once: the font settings and the
// fill patterns.
struct RunScreens {
    explicit RunScreens(quill::job::TForm1& form) : fontSet(form), maskSetting(form) {}
    TFontSet fontSet;
    TMaskSetting maskSetting;
};

class TSysMenu1;
// The font and fill pattern buttons of the system menu: when the settings file is missing,
// a box says that it is created now, a new file's keys are written, and then `show` opens
// the screen of this menu run. A file that cannot be written, or anything thrown on the
// way, ends in the box "フォント設定画面処理中に例外が発生しました" (the screen is not opened).
void GuardedSettingsScreen(TSysMenu1& menu, const std::function<void(RunScreens&)>& show);

}  // namespace quill::screens
