// The printer choice dialog as a loop of scripted modal elements.
#include "print/engine/select_dialog.h"

#include <utility>

#include "plat/base/text/text.h"
#include "plat/ui/dialogs.h"
#include "plat/ui/msgbox.h"

namespace quill {

using plat::text::sj;
namespace ui = plat::ui;

namespace {
// A function-local static, so one installed form is shared by every dialog for the life of the
// process; while it is empty, ShowModal uses the scripted loop.
PrinterChoiceForm& choice_form() {
    static PrinterChoiceForm form;
    return form;
}
}  // namespace

void SetPrinterChoiceForm(PrinterChoiceForm form) { choice_form() = std::move(form); }

// Delegates with the plain dialog's chosen-line prefix; the twin with checks passes its own.
TSelPrn1::TSelPrn1() : TSelPrn1(sj("選択されたデバイス：")) {}

TSelPrn1::TSelPrn1(std::string prefix)
    : caption_(sj("PDF出力デバイス選択画面")),
      prompt_(sj("下のリストからＰＤＦ出力するデバイスを選択して下さい。")),
      warning_(sj("PDF出力をするデバイスが選択されていません。\nPDF出力はキャンセルされますがよろしいですか？")),
      default_question_(sj("通常使うプリンタを設定をしますか？")),
      prefix_(std::move(prefix)) {
    ResetChoice();
}

void TSelPrn1::AddDevice(std::string_view name) { devices_.emplace_back(name); }

void TSelPrn1::SetDevice(std::string_view name) {
    device_ = name;
    chosen_line_ = prefix_ + device_;
}

void TSelPrn1::ResetChoice() {
    confirmed_ = false;
    device_.clear();
    chosen_line_ = prefix_;
}

bool TSelPrn1::ConfirmChoice(int index) {
    // Kept so that a No answer puts back the choice shown before, whether preset or empty.
    std::string previous = device_;
    if (devices_.empty()) {
        confirmed_ = false;
        return false;
    }
    // An index outside the list leaves confirmed_ as it was; only an empty list clears it.
    if (index < 0 || index >= static_cast<int>(devices_.size())) return false;
    SetDevice(devices_[static_cast<size_t>(index)]);
    confirmed_ = true;
    int a = ui::message_box(0, device_ + sj("を選択しました。\nよろしいですか？"), caption_,
                            ui::MB_YESNO | ui::MB_ICONINFORMATION |
                                (stay_on_top_ ? ui::MB_TOPMOST : 0));
    if (a == ui::IDYES) return true;
    confirmed_ = false;
    // SetDevice also rebuilds the chosen line, so the shown text matches the restored device.
    SetDevice(previous);
    return false;
}

bool TSelPrn1::CloseQuery() {
    const ui::UINT style = ui::MB_YESNO | ui::MB_ICONWARNING | (stay_on_top_ ? ui::MB_TOPMOST : 0);
    if (device_.empty()) {
        // Yes keeps device_ empty, giving "" as the result; either answer closes the dialog.
        if (ui::message_box(0, warning_, caption_, style) == ui::IDNO) device_ = "Cancel";
        return true;
    }
    if (confirmed_) return true;
    if (ui::message_box(0, sj("何も変更せずに終了しますか？"), caption_, style) == ui::IDYES) return true;
    if (ui::message_box(0, default_question_, caption_, style) == ui::IDYES) {
        device_ = "Default";
        return true;
    }
    return false;
}

void TSelPrn1::ShowModal() {
    // Each showing starts unconfirmed, so a confirmation from an earlier run cannot skip the
    // closing questions.
    confirmed_ = false;
    int initial = FormShow();
    // An installed form takes over the whole showing, and the loop below never runs.
    if (choice_form()) {
        choice_form()(*this, initial);
        return;
    }
    for (;;) {
        // The prompt with the chosen-device line under it, as the form shows them.
        std::string prompt = prompt_ + "\n" + chosen_line_;
        int index = ui::list_choice_dialog(0, caption_, prompt, devices_, initial);
        // A negative index is the close button, which goes straight to the closing questions.
        if (index >= 0) {
            // A refused confirmation, or a closing question answered to stay, shows the list
            // again.
            if (ConfirmChoice(index) && CloseQuery()) return;
            continue;
        }
        if (CloseQuery()) return;
    }
}

}  // namespace quill
