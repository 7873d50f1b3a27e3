// The printer choice dialog: the user picks one printer (or PDF device) from a list the
// caller fills. Result after ShowModal (GetDevice): a device name, "Default", "Cancel" or "".
//
// The dialog is a loop of scripted elements (plat/ui): the list itself is a list dialog
// whose answer is the entry the user confirms (double click or Enter; a script answers the
// index or the name); IDCANCEL there is the window's close button. Confirming asks
// "<name>を選択しました。\nよろしいですか？" (Yes closes, No restores the earlier choice and
// shows the list again). Closing runs the closing questions: with no device the empty-
// device warning (Yes: "", No: "Cancel"); with a preset device that was not confirmed
// "何も変更せずに終了しますか？" (Yes: unchanged; No: the default-printer question, whose
// Yes gives "Default" and whose No shows the list again).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

class TSelPrn1;
// The form that shows a printer choice (the program's screens install it): called by
// ShowModal with the dialog and the entry to select first; it returns when the dialog
// closed. Without one, the dialog is the loop of scripted elements described above.
using PrinterChoiceForm = std::function<void(TSelPrn1& dialog, int initial)>;
void SetPrinterChoiceForm(PrinterChoiceForm form);

class TSelPrn1 {
public:
    TSelPrn1();
    virtual ~TSelPrn1() = default;
    void AddDevice(std::string_view name);
    void SetDevice(std::string_view name);
    std::string GetDevice() const { return device_; }
    void SetPrompt(std::string_view text) { prompt_ = text; }
    void SetCaption(std::string_view text) { caption_ = text; }
    void SetEmptyWarning(std::string_view text) { warning_ = text; }
    // true: stays on top of other windows (the design); false: an ordinary window.
    void SetStayOnTop(bool on) { stay_on_top_ = on; }
    void ResetChoice();
    // Confirms the entry at index (the list's selection); false when nothing changed.
    bool ConfirmChoice(int index);
    // Runs the dialog modally until it closes.
    void ShowModal();
    // The closing questions (FormCloseQuery); true when the dialog closes.
    bool CloseQuery();

    // The texts it shows (CP932), for callers and tests.
    const std::string& caption() const { return caption_; }
    const std::string& prompt() const { return prompt_; }
    const std::string& chosen_line() const { return chosen_line_; }
    const std::vector<std::string>& devices() const { return devices_; }
    bool stays_on_top() const { return stay_on_top_; }

protected:
    // The prefix of the chosen-device line (the twin with checks has its own).
    TSelPrn1(std::string prefix);
    // Showing: returns the entry the list starts on (-1: none). The twin with checks
    // selects the preset device there and reports what it found.
    virtual int FormShow() { return -1; }

protected:
    std::vector<std::string> devices_;
    std::string device_;
    bool confirmed_ = false;
    std::string caption_, prompt_, warning_, default_question_, prefix_, chosen_line_;
    bool stay_on_top_ = true;
};

}  // namespace quill
