// Stand-in of a document-filing plug-in program (RkFileCnv, RkViewCtl, RkBindEdt,
// RkBindOpe, RkLinkFolderInfo, RkBindFind). Its last argument is the INI file (a Windows
// path). It answers in the program's result section "<program>_Output" (RkFileCnv:
// "RkPdfCnv_Output") with every key of the file's section "Input" (so a test prepares
// Result, CreateFilePath, FolderNum, LinkFolder1, ... there); without an Input Result it
// writes Result=0. Each call is logged (QEL_STANDIN_LOG).
#include <string>

#include "plat/base/process/process.h"
#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"
#include "standins/standin_log.h"

int main(int argc, char** argv) {
    plat::process::init();
    const std::string program = QEL_RAKU2_PROGRAM;
    standin::log_call_quoted(program.c_str(), argc, argv);
    if (argc < 2) return 2;
    plat::profile::File ini{plat::text::utf8_to_cp932(argv[argc - 1])};
    const std::string section = program == "RkFileCnv" ? std::string("RkPdfCnv_Output") : program + "_Output";
    auto loaded = plat::profile::load(ini);
    if (loaded.status == plat::profile::Status::unreadable) return 3;
    plat::profile::Document doc = std::move(loaded.document);
    bool has_result = false;
    for (const auto& [key, value] : doc.entries("Input")) {
        doc.set_string(section, key, value);
        has_result = has_result || key == "Result";
    }
    if (!has_result) doc.set_string(section, "Result", "0");
    return plat::profile::save(ini, doc) == plat::profile::Status::ok ? 0 : 4;
}
