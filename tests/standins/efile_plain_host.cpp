// A program that loads an e-filing library but has no user-interface or window layer to
// lend it (it exports nothing). It calls what needs them and prints the results:
//   efile_plain_host <output file> <library host path> brevant
//   efile_plain_host <output file> <library host path> elsket <result file, Windows path>
#include <cstdio>
#include <cstring>

#include "plat/base/dynlib/dynlib.h"
#include "forms/efile/exports.h"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    FILE* out = std::fopen(argv[1], "w");
    if (!out) return 2;
    ++argv;
    --argc;
    auto lib = plat::dynlib::load_library_host(argv[1]);
    if (!lib) {
        std::fprintf(out, "load failed: %s\n", plat::dynlib::last_load_detail().c_str());
        std::fclose(out);
        return 1;
    }
    using plat::dynlib::get_proc;
    if (std::strcmp(argv[2], "brevant") == 0) {
        auto init = get_proc<efile::BrevantInit>(lib, "Init");
        auto get = get_proc<efile::BrevantGetCertificate>(lib, "GetCertificate");
        auto term = get_proc<efile::BrevantTerm>(lib, "Term");
        if (!init || !get || !term) return 3;
        std::fprintf(out, "Init=%d\n", init(0));
        std::fprintf(out, "GetCertificate=%d\n", get());
        term();
    } else if (argc >= 4) {
        auto init = get_proc<efile::ElsketInitialize>(lib, "Initialize");
        auto msg = get_proc<efile::ElsketGamenGNG01010>(lib, "Gamen_GNG01010_l");
        auto term = get_proc<efile::ElsketTerminate>(lib, "Terminate");
        if (!init || !msg || !term) return 3;
        std::fprintf(out, "Initialize=%d\n", init("C:\\", "u", "n", "p", 0, ""));
        std::fprintf(out, "Gamen_GNG01010_l=%d\n", msg(argv[3]));
        term();
    }
    plat::dynlib::free_library(lib);
    std::fclose(out);
    return 0;
}
