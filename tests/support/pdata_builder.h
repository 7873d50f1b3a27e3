// Builds small print data files for the engine tests: records of 16 bytes, an end record
// and a text area.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Builds each 16-byte record as a std::string and appends it to records_, while text() collects
// strings in texts_; bytes() joins the two, so records always come before the text area, whatever
// order the calls were made in.
class PdatBuilder {
public:
    // A raw 16-byte record.
    PdatBuilder& raw(std::string_view sixteen) {
        // substr(0, 16) cuts longer input to 16 bytes and resize pads shorter input with zero
        // bytes, so "AB" becomes 'A', 'B' and 14 NULs.
        std::string r(sixteen.substr(0, 16));
        r.resize(16, '\0');
        return add(r);
    }
    PdatBuilder& line(uint8_t colour, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1,
                      uint16_t pattern) {
        // Opcode 1: five little-endian 16-bit fields fill bytes 2 to 11, and bytes 12 to 15 stay
        // zero.
        std::string r = record(1, colour);
        put16(r, 2, x0), put16(r, 4, y0), put16(r, 6, x1), put16(r, 8, y1), put16(r, 10, pattern);
        return add(r);
    }
    PdatBuilder& paint(uint8_t colour, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1,
                       uint8_t pattern) {
        std::string r = record(2, colour);
        put16(r, 2, x0), put16(r, 4, y0), put16(r, 6, x1), put16(r, 8, y1);
        // Unlike line(), the pattern here is a single byte at offset 10.
        r[10] = char(pattern);
        return add(r);
    }
    // Angles in the record's units; end angle before start angle, as the record holds them.
    PdatBuilder& circle(uint8_t colour, uint16_t cx, uint16_t cy, uint16_t end_angle, uint16_t start_angle,
                        uint16_t radius) {
        std::string r = record(3, colour);
        put16(r, 2, cx), put16(r, 4, cy), put16(r, 6, end_angle), put16(r, 8, start_angle), put16(r, 10, radius);
        return add(r);
    }
    PdatBuilder& string(uint8_t colour, uint16_t x, uint16_t y, uint8_t font, uint8_t kind,
                        uint8_t w, uint8_t h, int16_t pitch, uint32_t text) {
        std::string r = record(5, colour);
        put16(r, 2, x), put16(r, 4, y);
        r[6] = char(font), r[7] = char(kind), r[8] = char(w), r[9] = char(h);
        // The signed pitch is stored in two's complement, so -1 is written as 0xFF 0xFF.
        put16(r, 10, uint16_t(pitch));
        // text is usually an offset returned by text(), written little-endian into bytes 12 to 15.
        put32(r, 12, text);
        return add(r);
    }
    PdatBuilder& paper(uint8_t orientation, int16_t paper, int16_t data_size, uint8_t copies) {
        // The orientation goes in the second byte, byte 6 stays zero, and copies is byte 7.
        std::string r = record(16, orientation);
        put16(r, 2, uint16_t(paper)), put16(r, 4, uint16_t(data_size));
        r[7] = char(copies);
        return add(r);
    }
    PdatBuilder& pallet(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
        std::string r = record(17, index);
        r[2] = char(red), r[3] = char(green), r[4] = char(blue);
        return add(r);
    }
    PdatBuilder& image(uint8_t kind, uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint32_t path) {
        std::string r = record(18, kind);
        put16(r, 2, x), put16(r, 4, y), put16(r, 6, w), put16(r, 8, h);
        put32(r, 12, path);
        return add(r);
    }
    PdatBuilder& end() { return add(record(0xFF, 0)); }
    // Appends bytes to the text area and returns their offset.
    uint32_t text(std::string_view bytes, bool nul = true) {
        // The offset counts from the start of the text area, not the file, and includes each
        // earlier terminating NUL: text("ab") then text("c") returns 0, then 3.
        uint32_t at = uint32_t(texts_.size());
        texts_ += bytes;
        if (nul) texts_.push_back('\0');
        return at;
    }
    std::string bytes() const { return records_ + texts_; }

private:
    // A record of the opcode, its second byte given (colour, kind, ...), the rest zero.
    static std::string record(uint8_t opcode, uint8_t second) {
        std::string r(16, '\0');
        r[0] = char(opcode), r[1] = char(second);
        return r;
    }
    PdatBuilder& add(const std::string& r) {
        records_ += r;
        return *this;
    }
    static void put16(std::string& r, int at, uint16_t v) {
        // Little-endian: 0x1234 gives r[at] = 0x34 and r[at + 1] = 0x12.
        r[at] = char(v & 0xFF), r[at + 1] = char(v >> 8);
    }
    static void put32(std::string& r, int at, uint32_t v) {
        // Low byte first: 0x01020304 is written as 04 03 02 01.
        for (int i = 0; i < 4; ++i) r[at + i] = char((v >> (8 * i)) & 0xFF);
    }
    std::string records_, texts_;
};
