// The steps around the print run that live outside the run itself: usage help, preview
// and print data clean-up, backup, document name and bookmark list. InstallPeriphery
// connects them to a form's hooks (the form's constructor does this).
#pragma once

#include "print/job/job.h"

namespace quill::job {

void InstallPeriphery(TForm1& form);
// Writes the base folder + "qel\quill_mark_help.txt" (CP932, CR LF). False when the file
// could not be written.
bool WriteHelpFile(TForm1& form);

}  // namespace quill::job
