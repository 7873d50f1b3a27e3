// The version note every suite program and stand-in carries (written at build time).
//
// cmake/QelVersion.cmake generates one small source per target that includes this header
// and emits the note with QEL_VERSION_NOTE_EMIT. The note lives in the ELF section
// ".note.qel.version" (type SHT_NOTE, note name "QEL", note type 1), so another process
// reads the version from the file without running it (plat/base/version/version.h).
//
// Descriptor layout, all numbers little-endian, every piece padded to 4 bytes:
//   u32 magic 'QVN1' | u32 file MS | u32 file LS | u32 product MS | u32 product LS
//   u32 flags (bit 0: window program, idle for input only once its message loop runs;
//             bit 1: holds the ending signals, started with them blocked)
//   u32 translation count | count x (u16 language, u16 code page)
//   u32 table count | per table: u16 language, u16 code page, u32 entry count,
//       per entry: u32 key length, key bytes, pad, u32 value length, value bytes, pad
//   (keys and values are UTF-8)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qel_version_note {

constexpr uint32_t kMagic = 0x314E5651u;  // "QVN1"
constexpr uint32_t kNoteType = 1;
constexpr uint32_t kFlagWindowProgram = 1u;
constexpr uint32_t kFlagHoldsEndSignals = 2u;
constexpr uint16_t kLanguage = 0x0411;  // Japanese
constexpr uint16_t kCodePage = 0x03A4;  // 932

struct Spec {
    uint16_t file[4];
    uint16_t product[4];
    uint32_t flags;
    // key, value, key, value, ... of the one string table (language 0411, code page 03A4)
    std::span<const std::string_view> strings;
};

constexpr std::size_t pad4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

constexpr std::size_t desc_size(const Spec& s) {
    std::size_t n = 4 * 6 + 4 + 4 + 4 + 8;  // header, translation list of one, table header
    for (std::size_t i = 0; i + 1 < s.strings.size(); i += 2)
        n += 8 + pad4(s.strings[i].size()) + pad4(s.strings[i + 1].size());
    return n;
}

// Note header (12 bytes) + name "QEL\0" + descriptor.
constexpr std::size_t size(const Spec& s) { return 12 + 4 + desc_size(s); }

template <std::size_t N>
constexpr std::array<unsigned char, N> build(const Spec& s) {
    std::array<unsigned char, N> out{};
    std::size_t at = 0;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at++] = static_cast<unsigned char>(v >> (8 * i));
    };
    auto u16 = [&](uint16_t v) {
        out[at++] = static_cast<unsigned char>(v);
        out[at++] = static_cast<unsigned char>(v >> 8);
    };
    auto text = [&](std::string_view t) {
        u32(static_cast<uint32_t>(t.size()));
        for (char c : t) out[at++] = static_cast<unsigned char>(c);
        while (at % 4) out[at++] = 0;
    };
    u32(4);                                             // name size
    u32(static_cast<uint32_t>(desc_size(s)));           // descriptor size
    u32(kNoteType);                                     // type
    out[at++] = 'Q'; out[at++] = 'E'; out[at++] = 'L'; out[at++] = 0;
    u32(kMagic);
    u32((uint32_t{s.file[0]} << 16) | s.file[1]);
    u32((uint32_t{s.file[2]} << 16) | s.file[3]);
    u32((uint32_t{s.product[0]} << 16) | s.product[1]);
    u32((uint32_t{s.product[2]} << 16) | s.product[3]);
    u32(s.flags);
    u32(1);
    u16(kLanguage);
    u16(kCodePage);
    u32(1);
    u16(kLanguage);
    u16(kCodePage);
    u32(static_cast<uint32_t>(s.strings.size() / 2));
    for (std::size_t i = 0; i + 1 < s.strings.size(); i += 2) {
        text(s.strings[i]);
        text(s.strings[i + 1]);
    }
    return out;
}

}  // namespace qel_version_note

#if defined(__has_attribute)
#if __has_attribute(retain)
#define QEL_VERSION_NOTE_RETAIN , retain
#endif
#endif
#ifndef QEL_VERSION_NOTE_RETAIN
#define QEL_VERSION_NOTE_RETAIN
#endif

// Emits the note for a constexpr Spec. "used" and "retain" keep it through -O2, LTO and
// --gc-sections; nothing references it at run time.
#define QEL_VERSION_NOTE_EMIT(spec)                                                         \
    __attribute__((section(".note.qel.version"), aligned(4), used QEL_VERSION_NOTE_RETAIN)) \
    constexpr std::array<unsigned char, ::qel_version_note::size(spec)>                     \
        qel_version_note_bytes = ::qel_version_note::build<::qel_version_note::size(spec)>(spec);
