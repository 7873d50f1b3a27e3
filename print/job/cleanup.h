// Backup of printed data and the clean-up of old print data and preview files.
//
// Every deletion stays inside the folder the settings name for it: a drive root, the
// suite folder itself, an empty path, a path with a ".." part or one whose links lead out
// of its root is refused with a critical job log line, and nothing is deleted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "print/job/job.h"

namespace quill::job {

// The information file of a print data file, as the folder run names it: the data file's
// folder + "I" + its name from the second character on (at most 100 characters), with the
// extension replaced by ".txt" (P0042.pdat gives I0042.txt).
std::string InformationFileOf(std::string_view data);
// Copies file into folder (never over an existing copy). 0 copied, -1 backup switched
// off ($pdatbkup 0), -2 the copy failed, -3 an error during the copy.
int BackupPdat(TForm1& form, const std::string& file, const std::string& folder);
// The backup step after printing (pathKind 0 single run, 1 folder run; the list holds the
// job's files or every file of the print folder).
void BackupStep(TForm1& form, int pathKind, const std::vector<std::string>& list);
// Deletes the entries base + folder + mask whose modification time + seconds lies before
// now; keeps everything while $pdat is not 0.
void deleteOldPdat(TForm1& form, const std::string& base, const std::string& folder,
                   int seconds, const std::string& mask);
// The folder run's clean-up modes 0 to 9 over $pdat2_Folder (see cleanup.cpp).
void deleteOldPdat2(TForm1& form, const std::string& folder, int seconds, int mode,
                    const std::string& masks);
// Old preview files: drive + folder + mask older than seconds.
void DeleteOldPreview(TForm1& form, const std::string& drive, const std::string& folder,
                      int seconds, const std::string& mask);
// Reads the preview keys of WinPrinterSet.inf and deletes the old preview files.
void DeletePreviewFiles(TForm1& form);
// The clean-up at the end of a run: single run (pathKind 0) or folder run (1).
void CleanUpAfterRun(TForm1& form, int pathKind);

}  // namespace quill::job
