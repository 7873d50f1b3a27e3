#include "print/engine/pdata.h"

#include <cstring>

#include "plat/base/fs/fs.h"
#include "plat/base/text/text.h"

namespace quill {

namespace {

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
int16_t s16(const uint8_t* p) { return static_cast<int16_t>(u16(p)); }
uint32_t u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Cuts a CP932 text to at most max bytes without leaving half a double-byte character.
std::string cut_cp932(std::string_view text, std::size_t max) {
    if (text.size() <= max) return std::string(text);
    std::size_t i = 0;
    while (i < max) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t len = plat::text::is_lead_byte(c) ? 2 : 1;
        if (i + len > max) break;
        i += len;
    }
    return std::string(text.substr(0, i));
}

}  // namespace

PdatFile::PdatFile()
    : table_(new uint8_t[table_bytes]()), text_(new char[text_buffer]()) {}

void PdatFile::Clear() {
    // Only the bytes a load wrote can be other than 0.
    std::memset(table_.get(), 0, dirty_);
    dirty_ = 0;
    strcnt_ = 0;
    has_end_ = false;
    loaded_ = 0;
}

std::size_t PdatFile::Load(std::string_view bytes) {
    Clear();
    loaded_ = bytes.size() < table_bytes ? bytes.size() : table_bytes;
    if (loaded_) std::memcpy(table_.get(), bytes.data(), loaded_);
    dirty_ = loaded_;
    FindEnd();
    return loaded_;
}

bool PdatFile::LoadFile(const std::string& host_path) {
    Clear();
    // Only a regular file is read: a FIFO would block the run for good, a device would be
    // read to the table's end. Bytes beyond the table are not read.
    auto bytes = plat::fs::read_regular_host_file(host_path, table_bytes);
    if (!bytes) return false;
    Load(*bytes);
    return true;
}

void PdatFile::FindEnd() {
    strcnt_ = 0;
    has_end_ = false;
    // The records past the loaded bytes are 0, never an end record.
    const std::size_t loaded_records = (loaded_ + record_size - 1) / record_size;
    for (std::size_t i = 0; i < loaded_records && i < max_records; ++i) {
        if (table_[i * record_size] == CMD_END) {
            strcnt_ = static_cast<int>(i);
            has_end_ = true;
            return;
        }
    }
}

LineRecord PdatFile::Line(std::size_t i) const {
    const uint8_t* r = record(i);
    return {r[1], u16(r + 2), u16(r + 4), u16(r + 6), u16(r + 8), u16(r + 10)};
}

PaintRecord PdatFile::Paint(std::size_t i) const {
    const uint8_t* r = record(i);
    return {r[1], u16(r + 2), u16(r + 4), u16(r + 6), u16(r + 8), r[10]};
}

CircleRecord PdatFile::Circle(std::size_t i) const {
    const uint8_t* r = record(i);
    return {r[1], u16(r + 2), u16(r + 4), u16(r + 6), u16(r + 8), u16(r + 10)};
}

StringRecord PdatFile::String(std::size_t i) const {
    const uint8_t* r = record(i);
    StringRecord s;
    s.colour = r[1];
    s.x = u16(r + 2);
    s.y = u16(r + 4);
    s.font_class = r[6];
    s.kind = r[7];
    s.width = r[8];
    s.height = r[9];
    s.pitch = s16(r + 10);
    s.text = u32(r + 12);
    return s;
}

PaperSetRecord PdatFile::PaperSet(std::size_t i) const {
    const uint8_t* r = record(i);
    return {r[1], s16(r + 2), s16(r + 4), r[7]};
}

PalletRecord PdatFile::Pallet(std::size_t i) const {
    const uint8_t* r = record(i);
    return {r[1], r[2], r[3], r[4]};
}

ImageRecord PdatFile::Image(std::size_t i) const {
    const uint8_t* r = record(i);
    return {r[1], u16(r + 2), u16(r + 4), u16(r + 6), u16(r + 8), u32(r + 12)};
}

uint16_t PdatFile::JisToSjis(uint8_t b1, uint8_t b2) {
    int h = b1 - 0x20, l = b2 - 0x20;
    if (h < 1 || h > 0x5F || l < 1 || l > 0x5F) return 0;
    if (h % 2 == 0) l += 0x5E;
    l += 0x3F;
    if (l >= 0x7F) l += 1;
    h = (h - 1) / 2 + 0x81;
    if (h >= 0xA0) h += 0x40;
    return static_cast<uint16_t>(h * 256 + l);
}

std::string_view PdatFile::GetDataText(uint32_t offset, int mode) {
    char* buf = text_.get();
    buf[0] = 0;
    const std::size_t start = text_start();
    if (start >= table_bytes || offset >= table_bytes - start) return {};
    const uint8_t* src = table_.get() + start + offset;
    // Bytes before the first NUL, bounded by the table's end and by the buffer (one byte
    // of which stays the terminating NUL).
    std::size_t avail = table_bytes - start - offset;
    if (avail > text_buffer - 1) avail = text_buffer - 1;
    const void* nul = std::memchr(src, 0, avail);
    const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - src) : avail;

    if (mode != 1) {
        std::memcpy(buf, src, n);
        buf[n] = 0;
        return {buf, n};
    }
    std::size_t i = 0;
    while (i < n) {
        // The byte after the last one is the NUL (or the end of the bounded text, which
        // reads as 0 here as well).
        uint8_t second = i + 1 < n ? src[i + 1] : 0;
        uint16_t code = JisToSjis(src[i], second);
        if (code == 0) break;
        if (src[i] == 0x76 || src[i] == 0x77) code = static_cast<uint16_t>(code + 0x0C00);
        buf[i] = static_cast<char>(code >> 8);
        buf[i + 1] = static_cast<char>(code & 0xFF);
        i += 2;
    }
    if (i < text_buffer) buf[i] = 0;
    return {buf, i};
}

std::string PdatFile::StringText(const StringRecord& rec) {
    return cut_cp932(GetDataText(rec.text, rec.double_byte() ? 1 : 0), max_item_text);
}

std::string PdatFile::ImagePath(const ImageRecord& rec) {
    std::string_view path = GetDataText(rec.path, 0);
    if (path.size() > max_item_text) return {};
    return std::string(path);
}

std::optional<int> PdatFile::BoundedPattern(unsigned number, bool user_patterns) {
    const unsigned max = user_patterns ? max_user_pattern : max_builtin_pattern;
    if (number > max) return std::nullopt;
    return static_cast<int>(number);
}

}  // namespace quill
