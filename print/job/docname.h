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

// What the name is made of (CP932): the information file's name without its extension,
// and its DATA keys (all empty for an empty file; usercode "000" when the key is missing).
struct DocumentNameParts {
    std::string base, nendo, user, program, usercode = "000";
};
// The name MakeDocumentName gives for those parts, with $pdf_fn_string and $pdf_fn_check
// (the characters replaced or removed) and $pdf_fn_length (0: the user code form may be
// tried; set to 1 when that is too long as well). A name that ends as a bookmarked copy
// does ("<name>_bk", "_" after it too) gets one "_" more, so no document is named as the
// bookmarked copy of another.
std::optional<std::string> DocumentName(const DocumentNameParts& parts, const std::string& fn_string, int fn_check,
                                        int* fn_length);
// Writes pdfFolder + document name + ".csv" from the information files folder + mask.
void MakeBookmarkCsv(TForm1& form, const std::string& folder, const std::string& mask);

}  // namespace quill::job
