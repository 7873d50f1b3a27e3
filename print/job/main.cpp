// QuillmarkII: the print program. One process performs one run over its command line and
// ends: print data files to a printer, the PDF device or JPEG files, the printer choices
// of -winprt and -prvprt, and the reply WM__PRINTOUT to the caller window; without options
// (or with -debug) the system menu.
#include <optional>
#include <string>
#include <vector>

#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/print/print.h"
#include "plat/win/win.h"
#include "print/engine/engine.h"
#include "print/job/job.h"
#include "print/screens/setting_screens.h"
#include "print/screens/sysmenu.h"
#include "print/screens/tools.h"

int main(int argc, char** argv) {
    plat::win::init(argc, argv);
    quill::InitVersionRecords();
    quill::job::TForm1 form;
    quill::job::CreateFormWindow(form);
    // SIGTERM, SIGHUP, SIGINT and SIGQUIT end a run as a cancel: the form's close asks for
    // it and the document being printed is cancelled (its CUPS job, its temporary file).
    plat::win::route_end_signals(form.hwnd, plat::win::WM_CLOSE);
    // Temporary files and unfinished jobs of print programs that were killed.
    plat::print::remove_print_leftovers();
    quill::screens::InstallSystemMenu(form);
    quill::screens::InstallSettingsScreens(form);
    quill::screens::InstallToolScreens();
    // Item 0 is the program path, then every argument as Windows splits the command line.
    // The names in it are taken only as their exact CP932 text.
    const std::optional<std::string> line = plat::process::command_line_exact();
    std::vector<std::string> args = plat::process::split_command_line(line ? *line : plat::process::command_line());
    std::string program = plat::path::module_file_name("QuillmarkII");
    if (args.empty()) args.push_back(program);
    if (!line) {
        // An argument CP932 cannot spell exactly (given from a terminal or by another
        // starter): its display form names another file. Nothing is printed or cleaned up;
        // the box says why and the caller window still gets its end reply.
        quill::job::SetupPaths(form, program);
        form.ShowBox(plat::text::sj("コマンドラインにファイル名として使えない文字があるため、印刷しないで終了します。\n") +
                     plat::process::command_line());
        quill::job::ReplyAtExit(form, args);
        return 1;
    }
    // A print run that did not print everything it was asked to print ends with 1, as the
    // engine's own ends do: data the engine refused or could not print, and every refusal
    // or early exit (a refused entry, a wrong code, nothing listed, a listed file missing).
    // The caller's window learns nothing from WM__PRINTOUT but the end.
    return quill::job::FormCreate(form, args, program);
}
