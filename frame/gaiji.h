// Saving the external characters (the user-defined rows of CP932) as dot patterns to the
// pattern files gaiji.pat (16, 24 and 36 dots) and gaiji2.pat (64 dots) in the suite
// folder, the files the text windows draw their external characters from.
//
// A record is a 16-byte header "%05X:%04d:%04d:" (JIS code, byte count, size) and the
// pattern bytes: size columns left to right, each (size + 7) / 8 bytes top to bottom,
// bit 0 of a byte the top dot of its eight. "FFFF:" ends the file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "plat/win/win.h"

namespace kvt {

struct Kvt;

// The once-only marks of the two saves (kept in Kvt::col.gaiji).
struct GaijiState {
    bool saved = false;    // gaiji.pat: the question was answered Yes
    bool saved64 = false;  // gaiji2.pat
};

// One pattern record of a pattern file.
struct GaijiRecord {
    int jis = 0;
    int size = 0;
    std::vector<uint8_t> bits;
};

// Bytes of one pattern (size 16, 24, 36 or 64), 0 for any other size.
int gaiji_pattern_bytes(int size);
// The header and bytes of one record.
std::string gaiji_record(int jis, int size, const std::vector<uint8_t>& bits);
// The records of a pattern file, up to "FFFF:" or the first malformed record.
std::vector<GaijiRecord> read_gaiji_records(std::string_view file);
// The Shift-JIS code of a JIS code the files use (rows 0x76, 0x77 and 0x2D), or 0.
uint16_t gaiji_sjis_from_jis(int jis);

// The characters of a file in the order they are written: Shift-JIS code and JIS code.
// Blocks 1 and 2 (0xF79F.., 0xF840.., 188 characters), then for gaiji.pat block 3
// (0xF9A1.., 92 characters).
struct GaijiChar {
    uint16_t sjis;
    int jis;
};
std::vector<GaijiChar> gaiji_characters(bool with_block3);

// The pattern of one character at one size, drawn with the face "ＭＳ明朝" in a font cell of
// the size's width and height at the size's drawing origin on a 100 x 100 monochrome
// bitmap and read back dot by dot. The drawing layer draws external characters from the
// patterns registered with it. Empty for a size other than 16, 24, 36 and 64.
std::vector<uint8_t> render_gaiji_pattern(int size, uint16_t sjis);

// Where the characters come from on this system: the patterns of the suite folder's
// gaiji.pat and gaiji2.pat (SysDrv\qel), by character and size. add_gaiji_sources takes
// the patterns of one file's bytes (a later one replaces an earlier one of the same
// character and size).
using GaijiSources = std::map<uint16_t, std::map<int, std::vector<uint8_t>>>;
void add_gaiji_sources(GaijiSources& sources, std::string_view file_bytes);

// The whole content of gaiji.pat (with64 false) or gaiji2.pat (true) drawn from the
// sources: for each size, each character is drawn from its pattern of that size when it
// has one (16, 24, 64), else from its largest pattern (64, then 24, then 16; a 36-dot
// pattern holds its character shifted inside its box and is never a source). A character
// without any pattern is saved blank.
std::string build_gaiji_file(const GaijiSources& sources, bool with64);

// WM_COMMAND 1098: save_gaiji_main, then save_gaiji64.
void save_gaiji(Kvt& k);
// gaiji.pat: asks "外字の保存をしますか" until answered Yes once, then rebuilds the file from
// both files' patterns, read under the file's lock, and writes it whole (beside it, then
// renamed over it). Either file there but unreadable (past its bound, no read right, no
// regular file) saves nothing: the target's patterns would be lost, the other's drawn from
// another source. A failure is reported and the file stays as it was; the question is then
// asked again at the next command.
void save_gaiji_main(Kvt& k);
// gaiji2.pat, the same with its own question and mark.
void save_gaiji64(Kvt& k);

}  // namespace kvt
