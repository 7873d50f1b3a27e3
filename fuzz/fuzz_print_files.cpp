// Fuzz target for the print program's own files, each through its real reader in a scratch
// drive tree (C:\qel):
//   0  the settings file quill_mark.inf (ReadInf): every setting's text stays in its line
//   1  the paper-to-printer mapping file WinPrinterSet.inf as the mapping screens load it
//      (both screens): every list's choice is an item of the list
//   2  the print history print_history_pdat.txt (AddHistory): adding a path that is in the
//      history already leaves the file as it is, and the file still reads as a profile
// The first input byte picks the file; the rest is its bytes. Boxes answer OK.
// fuzz-libs: qel_print_job qel_print_screens
// fuzz-max-len: 1048576 (settings, mapping and history files of many thousand keys)
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plat/base/profile/profile.h"
#include "print/job/job.h"
#include "print/job/setting_forms.h"
#include "print/screens/history.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using namespace quill::job;

fs::path qel_host;

void init_once() {
    static bool done = false;
    if (done) return;
    done = true;
    qel_host = fuzz_support::drive("printfiles", 'C') / "qel";
    fs::create_directories(qel_host);
}

void put(const char* name, std::string_view bytes) {
    std::ofstream(qel_host / name, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_back(const char* name) {
    std::ifstream in(qel_host / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool within_line(const std::string& s) { return s.find('\n') == std::string::npos; }

void settings_file(std::string_view bytes) {
    put("quill_mark.inf", bytes);
    auto form = std::make_unique<TForm1>();
    SetupPaths(*form, "C:\\qel\\QuillmarkII.exe");
    bool missing = false;
    (void)ReadInf(*form, form->settingsPath, &missing);
    CHECK(!missing);
    for (const SettingKey& key : SettingsKeys()) CHECK(within_line(SettingText(*form, key)));
}

void mapping_file(std::string_view bytes) {
    put("WinPrinterSet.inf", bytes);
    auto form = std::make_unique<TForm1>();
    SetupPaths(*form, "C:\\qel\\QuillmarkII.exe");
    const std::vector<std::string> printers{"QEL_PDF", "QEL_OFFICE", "Office]Colour"};
    for (bool colour : {true, false}) {
        PrinterMapping m(*form, colour, printers, [](std::string_view, unsigned) { return 1; });
        for (const MappingList& list : MappingLists(colour)) {
            const int c = m.Choice(list.name);
            CHECK(c >= 0 && c < static_cast<int>(m.Items(list.name).size()));
        }
    }
}

void history_file(std::string_view bytes) {
    put("print_history_pdat.txt", bytes);
    const std::string file = "C:\\qel\\print_history_pdat.txt";
    const std::string path = "C:\\data\\new.pdat";
    if (!quill::screens::AddHistory(file, path)) return;
    const std::string once = read_back("print_history_pdat.txt");
    // The path is in the history now: adding it again changes nothing.
    CHECK(quill::screens::AddHistory(file, path));
    CHECK(read_back("print_history_pdat.txt") == once);
    auto loaded = plat::profile::load(plat::profile::File(qel_host / "print_history_pdat.txt"));
    CHECK(loaded.status == plat::profile::Status::ok);
    CHECK(!loaded.document.keys("HISTORY").empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    init_once();
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: settings_file(bytes); break;
        case 1: mapping_file(bytes); break;
        case 2: history_file(bytes); break;
    }
    return 0;
}
