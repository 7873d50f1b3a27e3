// The document-filing plug-in programs (TRaku2) and the bookmark tool of the debug screen:
// each starts one outside program with an argument list, waits for its end and, for the
// plug-ins, reads the result the program leaves in its INI file. Paths are Windows paths
// (CP932); the fixed program paths lie in the drive tree's C:\Program Files, which only
// the installation writes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plat/win/win.h"

namespace quill::screens {

class TRaku2 {
public:
    explicit TRaku2(plat::win::HWND owner = 0) : owner_(owner) {}
    std::string inputFile, binderFile, searchRoot;
    std::string fileCnvIni, viewCtlIni, bindEdtIni, bindOpeIni, linkFolderIni, bindFindIni;
    static const char* const kProgramNames[6];
    static std::string ProgramPath(int i);  // "C:\Program Files\PFU\Raku2\plugin\" + name
    int linkFolderCount = 0;
    std::unique_ptr<std::vector<std::string>> linkFolderPaths, linkFolderNames;

    // 0 success, -2 the program reported an error (or never ran), -99 an exception; the
    // link folder operation also -3 to -7 for a missing output key.
    int RunFileCnv(int n);
    int RunViewCtl(int a, int b);
    int RunBindEdt(int n);
    int RunBindOpe();
    int RunLinkFolderInfo();
    int RunBindFind();

private:
    // Starts program i with the arguments, waits for its end and reads Result from the
    // section of the INI file; -10000 when the program could not be started or wrote none.
    int Run(int i, const std::vector<std::string>& args, const std::string& ini, const char* section);
    int Check(int result, const char* error_utf8);
    void Say(const std::string& utf8);
    plat::win::HWND owner_;
};

// The tests of the debug screen's plug-in tab (fixed INI files in C:\qel\bunsho\).
int Raku2TestFileCnv(plat::win::HWND owner);
int Raku2TestViewCtl(plat::win::HWND owner);
int Raku2TestBindEdt(plat::win::HWND owner);
int Raku2TestBindOpe(plat::win::HWND owner);
int Raku2TestLinkFolder(plat::win::HWND owner);
int Raku2TestBindFind(plat::win::HWND owner);
int Raku2TestFlow(plat::win::HWND owner);

// The bookmark tool test: checks the tool path, then runs it with /D pdf /O pdf_add /B list
// /V as separate arguments and waits for its end. 0 started and ended, -1 refused or failed.
int RunBookmarkTool(plat::win::HWND owner, const std::string& tool, const std::string& pdf, const std::string& list);

}  // namespace quill::screens
