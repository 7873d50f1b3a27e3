// Stand-in for the journal conversion program. The host names the program and its whole
// command line; the form window splits that line into items (Windows rules, no shell),
// starts the program and waits only until it is ready. The one answer the host gets is the
// result file, which the form window deletes before the start and the program writes:
//   SiwakeConv <journal file> <result file>     (Windows paths)
// The stand-in logs the call with every argument quoted (QEL_STANDIN_LOG), reads the
// journal file and writes the result file (CP932 text, CR LF line ends, written whole and
// renamed into place so the host never reads half of it):
//   the journal read:      "[STATUS]" "OK"                                   exit 0
//   the journal unreadable: "[STATUS]" "ABNORMAL" "[NOTE]" "実行時エラー"     exit 1
// Before the journal is read the result file holds the ABNORMAL answer (a run killed or
// broken off leaves it, never an earlier OK); an ending signal (SIGTERM, SIGINT, SIGHUP,
// SIGQUIT) also answers ABNORMAL (standins/result_file.h), and OK is written only at the end.
// Without both items it writes nothing and ends with 2; a result file where the first
// answer cannot be written, or the journal itself, ends it with 3 before the journal is read.
#include <string>

#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "standins/efile/result_clash.h"
#include "standins/result_file.h"
#include "standins/standin_log.h"

int main(int argc, char** argv) {
    plat::process::init();
    standin::hold_end_signals();
    standin::log_call_quoted("SiwakeConv", argc, argv);
    if (argc != 3) return 2;
    // Arguments arrive as UTF-8; the file layer takes Windows paths in CP932.
    const std::string journal = plat::text::utf8_to_cp932(argv[1]);
    const std::string result = plat::text::utf8_to_cp932(argv[2]);
    const std::string abnormal = "[STATUS]\r\nABNORMAL\r\n[NOTE]\r\n" + plat::text::utf8_to_cp932("実行時エラー") + "\r\n";
    if (auto clash = efile::result_clash(result, journal, "the journal file"))
        return efile::refuse_clashing_result("SiwakeConv", result, *clash);
    if (!standin::begin_result(result, abnormal, abnormal)) return 3;
    const bool read = plat::fs::read_file(journal).has_value();
    if (!standin::end_result(read ? std::string("[STATUS]\r\nOK\r\n") : abnormal)) return 3;
    return read ? 0 : 1;
}
