// The document name of a folder run (from its information file) and the bookmark list
// that the bookmark tool reads beside PDF output.
#pragma once

#include <optional>
#include <string>

#include "print/job/job.h"

namespace quill::job {

// The document name from the information file at `path` (section DATA: nendo, username,
// program_name, usercode), cleaned so that it is one file name: never a path, never empty
// of meaning ("" when there is no information file, so the engine's own title applies).
// nullopt when no form of the name fits whole: at most 200 characters, and every file named
// after it ("<name>.pdf", "<name>.csv", "<name>_bk.pdf") a file name the file system takes.
// May set $pdf_fn_length to 1.
std::optional<std::string> MakeDocumentName(TForm1& form, const std::string& path);
// Writes pdfFolder + document name + ".csv" from the information files folder + mask.
void MakeBookmarkCsv(TForm1& form, const std::string& folder, const std::string& mask);

}  // namespace quill::job
