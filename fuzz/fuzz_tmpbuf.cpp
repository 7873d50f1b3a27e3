// Fuzz target for the start-up record reader: arbitrary bytes as a record, from memory and
// from a file in a private drive tree. A record that parses must come out the same from
// the file, and writing it back and reading that again must give the same record (texts
// as the writer keeps them: at most 99 bytes, cut on a character boundary) and the same
// bytes on a second round.
// fuzz-libs: qel_common
// fuzz-max-len: 1024 (a start-up record (456 bytes), and files longer than one)
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/tmpbuf.h"
#include "plat/base/text/text.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

fs::path g_root;

bool set_up_once() {
    g_root = fuzz_support::scratch("tmpbuf") / "drives";
    fs::create_directories(g_root / "C" / "temp");
    fs::create_directories(g_root / "D");
    return true;
}

bool same(const common::Tmpbuf& a, const common::Tmpbuf& b) {
    return a.wcolor == b.wcolor && a.up_down_invf == b.up_down_invf && a.fep_auto_disf == b.fep_auto_disf &&
           a.f_hwnd == b.f_hwnd && a.char_size == b.char_size && a.edition == b.edition && a.shoki == b.shoki &&
           a.bai == b.bai && a.winpr_f == b.winpr_f && a.font1 == b.font1 && a.font2 == b.font2 &&
           a.fepposition == b.fepposition && a.max_graphic_file == b.max_graphic_file &&
           a.graphic_save_dir == b.graphic_save_dir;
}

// A text as the writer stores it.
std::string kept(const std::string& s) { return std::string(plat::text::truncate_cp932(s, common::TMPBUF_TEXT_FIELD - 1)); }
// A name is written whole or not at all.
std::string kept_name(const std::string& s) { return common::tmpbuf_name_fits(s) ? s : std::string(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = set_up_once();
    CHECK(ready);

    common::Tmpbuf r;
    r.font1 = "untouched";
    const bool parsed = common::decode_tmpbuf(data, size, &r);
    CHECK(parsed == (size >= common::TMPBUF_SIZE));
    if (!parsed) {
        CHECK(r.font1 == "untouched");
    } else {
        for (const std::string* t : {&r.font1, &r.font2, &r.graphic_save_dir}) {
            CHECK(t->size() <= common::TMPBUF_TEXT_FIELD);
            CHECK(t->find('\0') == std::string::npos);
        }
    }

    // The same bytes from a file: what a child reads from the path on its command line.
    {
        CHECK(fuzz_support::put_file(g_root / "C" / "temp" / "kvtF.tmp", data, size));
        common::Tmpbuf f;
        const bool read = common::read_tmpbuf("C:\\temp\\kvtF.tmp", &f);
        CHECK(read == parsed);
        if (read) CHECK(same(f, r));
    }
    if (!parsed) return 0;

    // Written back and read again: the record as the writer keeps it.
    const common::TmpbufBytes once = common::encode_tmpbuf(r);
    common::Tmpbuf again;
    CHECK(common::decode_tmpbuf(once.data(), once.size(), &again));
    common::Tmpbuf want = r;
    want.font1 = kept(r.font1);
    want.font2 = kept(r.font2);
    want.graphic_save_dir = kept_name(r.graphic_save_dir);
    CHECK(same(again, want));
    // Bytes no field covers are written as 0; a second round changes nothing.
    CHECK(common::encode_tmpbuf(again) == once);
    for (size_t i = 136; i < 140; ++i) CHECK(once[i] == 0);
    return 0;
}
