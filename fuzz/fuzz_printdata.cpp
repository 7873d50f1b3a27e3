// Fuzz target: the print data reader. Any file is loaded, every record a pass visits is
// decoded, and every text a string or picture record names is read in both encodings;
// texts must stay inside their buffers and hold no NUL.
// fuzz-libs: qel_print_engine
// fuzz-max-len: 65536 (print data of some thousand records)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "print/engine/pdata.h"

using namespace quill;

namespace {
void check(std::string_view t, std::size_t max) {
    if (t.empty()) return;
    if (t.size() > max || std::memchr(t.data(), 0, t.size()) != nullptr) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto f = std::make_unique<PdatFile>();
    f->Load(std::string_view(reinterpret_cast<const char*>(data), size));
    // Files without an end record make every pass visit the whole table; the records past
    // the loaded bytes are zero and decode to nothing, so stop at the loaded ones.
    std::size_t visits = f->visit_count();
    const std::size_t loaded_records = (f->loaded_bytes() + 15) / 16;
    if (visits > loaded_records) visits = loaded_records;
    for (std::size_t i = 0; i < visits; ++i) {
        switch (f->opcode(i)) {
        case CMD_STRING: {
            StringRecord s = f->String(i);
            check(f->GetDataText(s.text, 0), PdatFile::text_buffer - 1);
            check(f->GetDataText(s.text, 1), PdatFile::text_buffer - 1);
            check(f->StringText(s), PdatFile::max_item_text);
            break;
        }
        case CMD_IMAGE: {
            ImageRecord r = f->Image(i);
            check(f->ImagePath(r), PdatFile::max_item_text);
            (void)PdatFile::KnownImageKind(r.kind);
            break;
        }
        case CMD_PAINT:
            (void)PdatFile::BoundedPattern(f->Paint(i).pattern, false);
            break;
        case CMD_LINE: (void)f->Line(i); break;
        case CMD_CIRCLE: (void)f->Circle(i); break;
        case CMD_PAPER_SET: (void)f->PaperSet(i); break;
        case CMD_PALLET: (void)f->Pallet(i); break;
        default: break;
        }
    }
    return 0;
}
