// The settings screens joined to the program: the printer choice form of every printer
// choice, and the system menu's buttons of the settings screens.
#include "print/screens/setting_screens.h"

#include <stdexcept>

#include "plat/base/fs/fs.h"
#include "plat/base/text/text.h"
#include "plat/ui/msgbox.h"
#include "print/screens/sysmenu.h"

namespace quill::screens {

namespace {
// The screens of the system-menu run now going on (none outside it).
RunScreens*& current_run() {
    static RunScreens* run = nullptr;
    return run;
}
}  // namespace

void InstallSettingsScreens(quill::job::TForm1& form) {
    InstallPrinterChoiceForm();
    // A run that offers the system menu creates the font and fill pattern screens once, at
    // its start, and keeps them (with what the user left on them) until it ends.
    auto menu = form.systemMenuHook;
    if (menu) {
        form.systemMenuHook = [menu](quill::job::TForm1& f, bool debug) {
            RunScreens run(f);
            current_run() = &run;
            menu(f, debug);
            current_run() = nullptr;
        };
    }
    SettingsScreens& s = settings_screens();
    s.printerToPaperColor = [](TSysMenu1& m) { ShowPrinterToAPaper(m.job(), true, m.hwnd()); };
    s.printerToPaper = [](TSysMenu1& m) { ShowPrinterToAPaper(m.job(), false, m.hwnd()); };
    s.infSetting = [](TSysMenu1& m) { ShowInfSetting(m.job(), m.hwnd()); };
    s.fontSetting = [](TSysMenu1& m) {
        GuardedSettingsScreen(m, [&m](RunScreens& run) { run.fontSet.ShowModal(m.hwnd()); });
    };
    s.maskSetting = [](TSysMenu1& m) {
        GuardedSettingsScreen(m, [&m](RunScreens& run) {
            run.maskSetting.SetCancelCaption(plat::text::sj("キャンセル（現設定を変更しない）"));
            run.maskSetting.ShowModal(m.hwnd());
        });
    };
}

void GuardedSettingsScreen(TSysMenu1& menu, const std::function<void(RunScreens&)>& show) {
    RunScreens* run = current_run();
    if (!run) return;
    quill::job::TForm1& job = menu.job();
    auto say = [&menu](const std::string& text_cp932) {
        plat::ui::message_box(menu.hwnd(), text_cp932, "QuillmarkII", plat::ui::MB_OK);
    };
    try {
        if (!plat::fs::exists(job.settingsPath)) {
            say(job.settingsPath + plat::text::sj("が存在しないので、一度新規作成を行います。"));
            // The writer has said why it could not write: the screen is not opened then.
            if (!quill::job::WriteDefaultInf(job, job.settingsPath)) throw std::runtime_error("settings file");
        }
        show(*run);
    } catch (const std::exception&) {
        say(plat::text::sj("フォント設定画面処理中に例外が発生しました"));
    }
}

}  // namespace quill::screens
