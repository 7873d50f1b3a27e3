// The system menu's list and bookmark buttons: the font, printer and paper list files
// (print/job/lists.h) and the PDF bookmark screen AddBookMark1 (print/job/addbk.h holds
// its work). InstallToolScreens registers them in the menu's settings_screens().
#pragma once

#include "print/engine/select_dialog.h"
#include "print/job/job.h"

namespace quill::screens {

void InstallToolScreens();

// The printer choice form: the dialog's prompt, device list, chosen-device line and hint
// (SelPrn2: the instruction box, and a single click shows an entry), shown modally until
// a confirmed double click or a close that the closing questions let through.
void ShowPrinterChoiceForm(quill::TSelPrn1& dialog, int initial);

// The bookmark screen, shown modally over owner; returns when "終     了" or the window's
// close button closes it.
int ShowAddBookMark(quill::job::TForm1& form, plat::win::HWND owner = 0);

// "印刷可能用紙リスト出力": the device choice, then the paper list of the chosen device.
void PaperListOutput(quill::job::TForm1& form);

}  // namespace quill::screens
