// The steps around the print run that live outside the run itself: usage help, preview
// and print data clean-up, backup, document name and bookmark list. InstallPeriphery
// connects them to a form's hooks (the form's constructor does this).
#pragma once

#include "print/job/job.h"

namespace quill::job {

void InstallPeriphery(TForm1& form);
// Writes the base folder + "qel\quill_mark_help.txt" (CP932, CR LF) and says so in a box:
// "<full path>へ出力しました", or, when it could not be written, the path with the system's
// reason. False in that case.
bool WriteHelpFile(TForm1& form);

}  // namespace quill::job
