// The start-up record: layout, zoom-ratio fields, file reading.
#include "common/tmpbuf.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "plat/base/fs/fs.h"
#include "plat/base/text/text.h"

namespace common {

namespace {

// Stores v little-endian, lowest byte first: 0x12345678 becomes the bytes 78 56 34 12 from off on.
void put32(TmpbufBytes& b, std::size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(TmpbufBytes& b, std::size_t off, uint16_t v) {
    b[off] = static_cast<uint8_t>(v);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
}
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// Joins two bytes little-endian and reads them as signed: FF FF gives -1, 34 12 gives 0x1234.
int16_t get16(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

// A text field: at most 99 bytes and a NUL; a cut never leaves half a double-byte
// character, and a NUL inside the text ends it.
void put_text(TmpbufBytes& b, std::size_t off, std::string_view text) {
    // find gives npos when there is no NUL, so min keeps the whole text; otherwise the text ends
    // before its first NUL.
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    // One byte of the field is kept free; since encode_tmpbuf starts from a zeroed record, that
    // byte stays the terminating NUL.
    std::string_view cut = plat::text::truncate_cp932(text, TMPBUF_TEXT_FIELD - 1);
    std::memcpy(b.data() + off, cut.data(), cut.size());
}
// A name field (a file or folder): the whole name when it fits into 99 bytes, else the
// field stays empty (a cut or a name ended early at a NUL names another file).
void put_name(TmpbufBytes& b, std::size_t off, std::string_view name) {
    // A name that does not fit leaves the field all zeros, which get_text reads back as an empty
    // name.
    if (!tmpbuf_name_fits(name)) return;
    std::memcpy(b.data() + off, name.data(), name.size());
}
std::string get_text(const uint8_t* p) {
    // Reads up to the first NUL inside the field; a field with no NUL is taken at its full width.
    const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, TMPBUF_TEXT_FIELD));
    std::size_t n = end ? static_cast<std::size_t>(end - p) : TMPBUF_TEXT_FIELD;
    return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

// Shorter than the field so a NUL still follows it, and no inner NUL that would end it early on
// reading.
bool tmpbuf_name_fits(std::string_view name) {
    return name.size() < TMPBUF_TEXT_FIELD && name.find('\0') == std::string_view::npos;
}

TmpbufBytes encode_tmpbuf(const Tmpbuf& r) {
    using namespace tmpbuf_offset;
    // b{} zero-fills the record, so unused bytes and the ends of text and name fields are all
    // zero.
    TmpbufBytes b{};
    for (std::size_t i = 0; i < r.wcolor.size(); ++i) put32(b, wcolor + 4 * i, r.wcolor[i]);
    put32(b, up_down_invf, static_cast<uint32_t>(r.up_down_invf));
    put32(b, fep_auto_disf, static_cast<uint32_t>(r.fep_auto_disf));
    put32(b, f_hwnd, static_cast<uint32_t>(r.f_hwnd));
    put32(b, char_size, static_cast<uint32_t>(r.char_size));
    put32(b, edition, static_cast<uint32_t>(r.edition));
    for (std::size_t i = 0; i < 2; ++i) put16(b, shoki + 2 * i, static_cast<uint16_t>(r.shoki[i]));
    for (std::size_t i = 0; i < 6; ++i) put16(b, bai + 2 * i, static_cast<uint16_t>(r.bai[i]));
    put32(b, winpr_f, static_cast<uint32_t>(r.winpr_f));
    put_text(b, font1, r.font1);
    put_text(b, font2, r.font2);
    for (std::size_t i = 0; i < 3; ++i)
        put32(b, fepposition + 4 * i, static_cast<uint32_t>(r.fepposition[i]));
    put32(b, max_graphic_file, static_cast<uint32_t>(r.max_graphic_file));
    put_name(b, graphic_save_dir, r.graphic_save_dir);
    return b;
}

bool decode_tmpbuf(const uint8_t* data, std::size_t size, Tmpbuf* out) {
    using namespace tmpbuf_offset;
    // A buffer shorter than the record fails without touching *out; bytes past TMPBUF_SIZE are
    // ignored.
    if (data == nullptr || out == nullptr || size < TMPBUF_SIZE) return false;
    // Filled in a local record and moved out only at the end, so *out is replaced whole or not at
    // all.
    Tmpbuf r;
    for (std::size_t i = 0; i < r.wcolor.size(); ++i) r.wcolor[i] = get32(data + wcolor + 4 * i);
    r.up_down_invf = static_cast<int32_t>(get32(data + up_down_invf));
    r.fep_auto_disf = static_cast<int32_t>(get32(data + fep_auto_disf));
    r.f_hwnd = static_cast<int32_t>(get32(data + f_hwnd));
    r.char_size = static_cast<int32_t>(get32(data + char_size));
    r.edition = static_cast<int32_t>(get32(data + edition));
    for (std::size_t i = 0; i < 2; ++i) r.shoki[i] = get16(data + shoki + 2 * i);
    for (std::size_t i = 0; i < 6; ++i) r.bai[i] = get16(data + bai + 2 * i);
    r.winpr_f = static_cast<int32_t>(get32(data + winpr_f));
    r.font1 = get_text(data + font1);
    r.font2 = get_text(data + font2);
    for (std::size_t i = 0; i < 3; ++i)
        r.fepposition[i] = static_cast<int32_t>(get32(data + fepposition + 4 * i));
    r.max_graphic_file = static_cast<int32_t>(get32(data + max_graphic_file));
    r.graphic_save_dir = get_text(data + graphic_save_dir);
    *out = std::move(r);
    return true;
}

bool read_tmpbuf(std::string_view win_path, Tmpbuf* out) {
    int fd = plat::fs::create_file(win_path, false, plat::fs::Disposition::open_existing);
    if (fd < 0) return false;
    uint8_t buf[TMPBUF_SIZE];
    std::size_t got = 0;
    while (got < TMPBUF_SIZE) {
        ssize_t n = ::read(fd, buf + got, TMPBUF_SIZE - got);
        // A read cut short by a signal is retried; end of file or any other error stops the loop,
        // and decode_tmpbuf then rejects a short count.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return decode_tmpbuf(buf, got, out);
}

// Larger quotient first: a.quot 2.0 against b.quot 0.5 gives -1, so the sort below runs from the
// largest ratio down.
int bai_compare(const BaiRatio& a, const BaiRatio& b) {
    if (a.quot > b.quot) return -1;
    if (a.quot < b.quot) return 1;
    return 0;
}

void make_zoom_fields(const std::array<BaiRatio, 3>& table, std::array<int16_t, 2>* shoki,
                      std::array<int16_t, 6>* bai) {
    (*shoki)[0] = static_cast<int16_t>(table[0].num);
    (*shoki)[1] = static_cast<int16_t>(table[0].den);
    // A sorted copy, so the caller's table is left as it was.
    std::array<BaiRatio, 3> s{};
    for (int i = 0; i < 3; ++i) {
        s[i] = table[i];
        if (s[i].num == 0 || s[i].den == 0) {
            s[i].num = s[i].den = 0;
            // Entry 0 gets 0, entry 2 gets 0.00002, so two empty entries never compare equal and
            // are never zeroed as duplicates.
            s[i].quot = i * 0.00001;  // empty entries below every ratio, later ones first
        } else {
            s[i].quot = static_cast<double>(s[i].num) / static_cast<double>(s[i].den);
        }
    }
    // Equal quotients keep their table order.
    std::stable_sort(s.begin(), s.end(),
                     [](const BaiRatio& a, const BaiRatio& b) { return bai_compare(a, b) < 0; });
    // Equal ratios sit side by side after sorting. For table {2/1, 1/2, 2/1} the order is 2/1,
    // 2/1, 1/2; the second 2/1 is zeroed, giving bai 2,1,0,0,1,2. Only quot is compared, so
    // zeroing num and den here leaves the next check unchanged.
    if (s[2].quot == s[1].quot) s[2].num = s[2].den = 0;
    if (s[1].quot == s[0].quot) s[1].num = s[1].den = 0;
    for (int i = 0; i < 3; ++i) {
        (*bai)[2 * i] = static_cast<int16_t>(s[i].num);
        (*bai)[2 * i + 1] = static_cast<int16_t>(s[i].den);
    }
    // The product is taken in 64 bits so it cannot overflow. For table {0/0, 3/2, 1/1}, bai
    // becomes 3,2,1,1,0,0 and then starts 1,1, with shoki 1,1.
    if (static_cast<int64_t>(table[0].num) * table[0].den == 0) {
        (*shoki)[0] = (*shoki)[1] = 1;
        (*bai)[0] = (*bai)[1] = 1;
    }
}

}  // namespace common
