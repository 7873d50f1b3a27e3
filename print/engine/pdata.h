// Print data files: 16-byte drawing records in units of 1/160 inch, an end record
// (opcode 255) and a text area behind it holding NUL-terminated texts.
//
// PdatFile holds one file in its record table (at most 600,000 records, 9,600,000 bytes,
// end record and text area included) and gives bounded access to it: every record field
// is decoded from the table with fixed offsets, every text is read inside the table and
// inside the 600,000-byte text buffer, and a text that runs to the end of the table
// without a NUL ends there. No input can make a reader step outside its buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

// Opcodes of the records.
enum PdatOpcode : uint8_t {
    CMD_LINE = 1,
    CMD_PAINT = 2,
    CMD_CIRCLE = 3,
    CMD_STRING = 5,
    CMD_PAPER_SET = 16,
    CMD_PALLET = 17,
    CMD_IMAGE = 18,
    CMD_END = 255,
};

struct LineRecord {
    uint8_t colour = 0;
    uint16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint16_t pattern = 0;  // 0xFFFF solid, 0xF0F0 dash, 0x3333 dot, 0xFAFA, 0xEAEA
};
struct PaintRecord {
    uint8_t colour = 0;
    uint16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint8_t pattern = 0;  // 0..50 built-in, 0..30 user patterns
};
struct CircleRecord {
    uint8_t colour = 0;
    uint16_t cx = 0, cy = 0, end_angle = 0, start_angle = 0, radius = 0;
};
struct StringRecord {
    uint8_t colour = 0;
    uint16_t x = 0, y = 0;
    uint8_t font_class = 0, kind = 0, width = 0, height = 0;
    int16_t pitch = 0;
    uint32_t text = 0;  // offset in the text area
    // Kinds 3 to 5 are double-byte (JIS pair) texts.
    bool double_byte() const { return kind >= 3 && kind <= 5; }
};
struct PaperSetRecord {
    uint8_t orientation = 0;
    int16_t paper = 0, data_size = 0;
    uint8_t copies = 0;
};
struct PalletRecord {
    uint8_t index = 0, red = 0, green = 0, blue = 0;
};
struct ImageRecord {
    uint8_t kind = 0;  // 1 PNG, 2 BMP, 3 GIF, 4 JPEG
    uint16_t x = 0, y = 0, width = 0, height = 0;  // height 0: same as width
    uint32_t path = 0;  // offset in the text area
};

class PdatFile {
public:
    static constexpr std::size_t max_records = 600000;
    static constexpr std::size_t record_size = 16;
    static constexpr std::size_t table_bytes = max_records * record_size;  // 9,600,000
    static constexpr std::size_t text_buffer = 600000;  // GetDataText's buffer
    static constexpr std::size_t max_item_text = 9999;  // string texts and picture paths
    static constexpr std::size_t palette_size = 50;
    static constexpr int max_builtin_pattern = 50;
    static constexpr int max_user_pattern = 30;

    PdatFile();

    // Clears the table and loads the bytes (at most table_bytes of them); finds the end
    // record. Returns the number of bytes taken.
    std::size_t Load(std::string_view bytes);
    // Clears the table and reads the file (host path); at most table_bytes. false when the
    // file cannot be opened or read, or is no regular file (a FIFO, a device, a folder).
    bool LoadFile(const std::string& host_path);
    // Clears the table to 0 and forgets the end record.
    void Clear();
    // Finds the first end record: strcnt := its index, or 0 without one.
    void FindEnd();

    int strcnt() const { return strcnt_; }
    bool has_end() const { return has_end_; }
    // Records each pass visits: strcnt with an end record, all 600,000 without one.
    std::size_t visit_count() const { return has_end_ ? static_cast<std::size_t>(strcnt_) : max_records; }
    std::size_t loaded_bytes() const { return loaded_; }
    // Byte position of the text area in the table.
    std::size_t text_start() const { return record_size * (static_cast<std::size_t>(strcnt_) + 1); }

    uint8_t opcode(std::size_t index) const { return record(index)[0]; }
    // The 16 bytes of a record; index must be below max_records.
    const uint8_t* record(std::size_t index) const { return table_.get() + index * record_size; }

    LineRecord Line(std::size_t index) const;
    PaintRecord Paint(std::size_t index) const;
    CircleRecord Circle(std::size_t index) const;
    StringRecord String(std::size_t index) const;
    PaperSetRecord PaperSet(std::size_t index) const;
    PalletRecord Pallet(std::size_t index) const;
    ImageRecord Image(std::size_t index) const;

    // The text at an offset of the text area as a NUL-free view into the engine's buffer,
    // valid until the next call. mode 1: double-byte (JIS pairs to Shift-JIS in place, rows
    // 86/87 into the user-defined area; the text ends at the first pair that does not
    // convert); any other mode: the bytes as they stand. An offset outside the table gives
    // an empty text; a text without a NUL ends at the end of the table, and no text is
    // longer than the 600,000-byte buffer less its NUL.
    std::string_view GetDataText(uint32_t offset, int mode);
    // The text of a string record, at most 9999 bytes (cut before a split double-byte
    // character).
    std::string StringText(const StringRecord& rec);
    // The picture path of an image record; a path longer than 9999 bytes is refused
    // (empty), since a cut path would name another file.
    std::string ImagePath(const ImageRecord& rec);

    // 7-bit JIS X 0208 pair to Shift-JIS; 0 when either byte is outside 0x21..0x7F.
    static uint16_t JisToSjis(uint8_t b1, uint8_t b2);
    // A fill pattern number in range for its table (built-in 0..50 or user 0..30), or
    // nullopt when the number lies outside it.
    static std::optional<int> BoundedPattern(unsigned number, bool user_patterns);
    // True for the picture kinds 1 to 4.
    static bool KnownImageKind(uint8_t kind) { return kind >= 1 && kind <= 4; }

private:
    std::unique_ptr<uint8_t[]> table_;
    std::unique_ptr<char[]> text_;
    int strcnt_ = 0;
    bool has_end_ = false;
    std::size_t loaded_ = 0;
    std::size_t dirty_ = 0;  // bytes of the table a load may have written
};

}  // namespace quill
