// The start-up record `tmpbuf`: a 456-byte little-endian record that the frame writes
// into its temporary file before each child start and whose path it puts on the child's
// command line (-l, -t). Children read exactly 456 bytes from the start of the file.
//
//   offset size            field
//        0 24 x int32      wcolor            colours 0x00BBGGRR (frame colour table 2..25)
//       96 int32           up_down_invf      key option bits
//      100 int32           fep_auto_disf     input-method auto control off when non-zero
//      104 int32           f_hwnd            the frame's main window (0 in the first record)
//      108 int32           char_size         16, 20, 24 or 32
//      112 int32           edition           frame version x 100, -1 when unknown
//      116 2 x int16       shoki             first zoom ratio (numerator, denominator)
//      120 6 x int16       bai               three zoom ratios, largest first
//      132 int32           winpr_f           1 when the host list names "winpr"
//      136 4 bytes         (0)
//      140 100 bytes       font1             CP932, NUL-terminated in the field
//      240 100 bytes       font2
//      340 3 x int32       fepposition       kind, vertical offset, horizontal offset
//      352 int32           max_graphic_file  40
//      356 100 bytes       graphic_save_dir  the frame's second temporary file
//
// This header is the record's codec, shared by the frame (writer, frame/tmpbuf.h) and the
// child programs (readers).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

inline constexpr std::size_t TMPBUF_SIZE = 456;
inline constexpr std::size_t TMPBUF_TEXT_FIELD = 100;  // font1, font2, graphic_save_dir
inline constexpr int32_t TMPBUF_MAX_GRAPHIC_FILE = 40;

namespace tmpbuf_offset {
inline constexpr std::size_t wcolor = 0, up_down_invf = 96, fep_auto_disf = 100, f_hwnd = 104,
                             char_size = 108, edition = 112, shoki = 116, bai = 120,
                             winpr_f = 132, font1 = 140, font2 = 240, fepposition = 340,
                             max_graphic_file = 352, graphic_save_dir = 356;
}

struct Tmpbuf {
    std::array<uint32_t, 24> wcolor{};
    int32_t up_down_invf = 0;
    int32_t fep_auto_disf = 0;
    int32_t f_hwnd = 0;
    int32_t char_size = 0;
    int32_t edition = 0;
    std::array<int16_t, 2> shoki{};
    std::array<int16_t, 6> bai{};
    int32_t winpr_f = 0;
    std::string font1;  // CP932; at most 99 bytes are stored (cut on a character boundary)
    std::string font2;
    std::array<int32_t, 3> fepposition{};
    int32_t max_graphic_file = TMPBUF_MAX_GRAPHIC_FILE;
    std::string graphic_save_dir;  // a name: stored whole (at most 99 bytes, no NUL) or not at all
};

using TmpbufBytes = std::array<uint8_t, TMPBUF_SIZE>;

// Whether a name fits whole into a text field (at most 99 bytes, no NUL).
bool tmpbuf_name_fits(std::string_view name);
// The 456 bytes of a record; bytes no field fills are 0. The fonts are cut to their field;
// graphic_save_dir names a file and is written whole or left empty.
TmpbufBytes encode_tmpbuf(const Tmpbuf& r);
// Parses a record. False (and *out untouched) when fewer than 456 bytes are given; bytes
// past 456 are ignored. Texts end at their first NUL or at the end of their field.
bool decode_tmpbuf(const uint8_t* data, std::size_t size, Tmpbuf* out);
// Reads the record from the start of a file (Windows path, CP932). False when the file
// cannot be opened or holds fewer than 456 bytes.
bool read_tmpbuf(std::string_view win_path, Tmpbuf* out);

// ---- zoom ratios -----------------------------------------------------------------------
// One entry of the frame's ratio table (settings key bairitu); empty when a number is 0.
struct BaiRatio {
    int32_t num = 0;
    int32_t den = 0;
    double quot = 0.0;
};
// -1 when a's quotient is larger, 1 when smaller, 0 when equal (largest first).
int bai_compare(const BaiRatio& a, const BaiRatio& b);
// Fills shoki and bai from the ratio table (table order, unchanged): the three ratios
// sorted largest first, a duplicate quotient cleared to 0/0 in place, empty ratios last;
// an empty first table entry gives shoki 1/1 and bai entry 0 1/1.
void make_zoom_fields(const std::array<BaiRatio, 3>& table, std::array<int16_t, 2>* shoki,
                      std::array<int16_t, 6>* bai);

}  // namespace common
