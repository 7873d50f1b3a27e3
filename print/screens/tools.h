// The system menu's list and bookmark buttons: the font, printer and paper list files
// (print/job/lists.h) and the PDF bookmark screen AddBookMark1 (print/job/addbk.h holds
// its work). InstallToolScreens registers them in the menu's settings_screens().
#pragma once

#include "print/job/job.h"

namespace quill::screens {

void InstallToolScreens();

// The bookmark screen, shown modally over owner; returns when "終     了" or the window's
// close button closes it.
int ShowAddBookMark(quill::job::TForm1& form, plat::win::HWND owner = 0);

// "印刷可能用紙リスト出力": the device choice, then the paper list of the chosen device.
void PaperListOutput(quill::job::TForm1& form);

}  // namespace quill::screens
