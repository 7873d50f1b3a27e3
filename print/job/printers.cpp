// The printer mapping file WinPrinterSet.inf on the job control's side: a first file, and
// the default and preview printer choices of -winprt and -prvprt.
#include <string>

#include "plat/base/fs/fs.h"
#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"
#include "print/engine/printer.h"
#include "print/engine/select_dialog.h"
#include "print/job/job.h"
#include "print/job/select_dialog2.h"

namespace quill::job {

namespace pf = plat::profile;
using plat::text::sj;

void CreateDefaultWinPrinterSet(TForm1& f, const std::string& path) {
    // An existing file needs no lock (a screen may hold it while it shows a box); a missing
    // one is created under the lock, so two runs or a run and a screen never write it twice.
    if (plat::fs::exists(path)) return;
    pf::MemFile mem{pf::File(path)};
    if (mem.load_status() != pf::Status::missing) return;  // an existing file stays as it is
    for (const char* key : {"SelectPrinter", "A5", "A4", "A3", "B5", "B4"})
        mem.set_string("DefaultPrinter", key, "");
    if (mem.update_file() != pf::Status::ok)
        f.ShowBox(sj("infが生成できませんでした(") + path + ")");
}

int HasPrinters() { return PrinterList().empty() ? 0 : 1; }

namespace {

// The choice of one SelectPrinter key with the dialog D (TSelPrn1, or TSelPrn2 with checks).
template <class D>
void choose(TForm1& f, const char* section, const char* caption_utf8, const char* prompt_utf8) {
    if (!HasPrinters()) {
        // A print server that gave no list says why; an ending signal ends the choice as
        // its cancel, with nothing written and nothing shown.
        bool ending = false;
        const std::string trouble = PrintServerTrouble(&ending);
        if (ending) return;
        f.ShowBox(!trouble.empty() ? trouble
                                   : sj("Windowsに登録されているプリンタードライバーが１つもありません\nプリンタードライバーをインストール後に設定可能です"));
        return;
    }
    const std::string& map = f.winPrinterSetPath;
    pf::Status st = pf::Status::ok;
    std::string current = pf::get_string(pf::File(map), section, "SelectPrinter", "Default",
                                         pf::no_limit, &st);
    if (st == pf::Status::unreadable) {
        f.ShowBox(sj("infが読めませんでした(") + map + ")");
        return;  // a file that cannot be read is never written over
    }
    D dlg;
    for (const auto& name : PrinterList()) dlg.AddDevice(name);
    dlg.SetCaption(sj(caption_utf8));
    dlg.SetPrompt(sj(prompt_utf8));
    dlg.SetEmptyWarning(sj("常に印刷をするプリンタが選択されていません。\n印刷には通常使うプリンターが使用されますがよろしいですか？"));
    dlg.SetDevice(current);
    dlg.SetStayOnTop(f.PrnSelFormStyle != 1);
    dlg.ShowModal();
    std::string result = dlg.GetDevice();
    if (result.empty()) result = "Default";
    if (result == "Cancel")
        result = pf::get_string(pf::File(map), section, "SelectPrinter", "Default");
    const pf::Status w = pf::write_string(pf::File(map), section, "SelectPrinter", "\"" + result + "\"");
    if (w != pf::Status::ok) f.ShowBox(sj("infが保存できませんでした(") + map + ")");
}

}  // namespace

void SelectDefaultPrinter(TForm1& f) {
    choose<TSelPrn1>(f, "DefaultPrinter", "デフォルト印刷プリンター選択画面",
                     "Win直で常に印刷するデバイスを選択して下さい。");
}

void SelectDefaultPrinterChecked(TForm1& f) {
    choose<TSelPrn2>(f, "DefaultPrinter", "デフォルト印刷プリンター選択画面",
                     "Win直で常に印刷するデバイスを選択して下さい。");
}

void SelectPreviewPrinter(TForm1& f) {
    choose<TSelPrn1>(f, "PreviewPrinter", "プレビュー用印刷プリンター選択画面",
           "プレビューで常に印刷するデバイスを選択して下さい。");
}

}  // namespace quill::job
