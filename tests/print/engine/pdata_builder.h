// Builds small print data files for the engine tests: records of 16 bytes, an end record
// and a text area.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Builds print data in two strings: records_ takes 16-byte records and texts_ takes the text area.
// bytes() joins them with the records first, so an offset from text() counts from the start of the
// text area, not from the start of the file.
class PdatBuilder {
public:
    // A raw 16-byte record.
    PdatBuilder& raw(std::string_view sixteen) {
        // Longer input is cut to 16 bytes and shorter input is padded with zero bytes, so later
        // records stay on 16-byte boundaries.
        std::string r(sixteen.substr(0, 16));
        r.resize(16, '\0');
        records_ += r;
        return *this;
    }
    PdatBuilder& line(uint8_t colour, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1,
                      uint16_t pattern) {
        std::string r(16, '\0');
        // Type byte 1. The coordinates and the two-byte pattern fill bytes 2 to 11, low byte
        // first, and bytes 12 to 15 stay zero.
        r[0] = 1;
        r[1] = char(colour);
        put16(r, 2, x0), put16(r, 4, y0), put16(r, 6, x1), put16(r, 8, y1), put16(r, 10, pattern);
        records_ += r;
        return *this;
    }
    PdatBuilder& paint(uint8_t colour, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1,
                       uint8_t pattern) {
        std::string r(16, '\0');
        r[0] = 2;
        r[1] = char(colour);
        put16(r, 2, x0), put16(r, 4, y0), put16(r, 6, x1), put16(r, 8, y1);
        // Unlike line(), the pattern here is a single byte at offset 10.
        r[10] = char(pattern);
        records_ += r;
        return *this;
    }
    PdatBuilder& string(uint8_t colour, uint16_t x, uint16_t y, uint8_t font, uint8_t kind,
                        uint8_t w, uint8_t h, int16_t pitch, uint32_t text) {
        std::string r(16, '\0');
        r[0] = 5;
        r[1] = char(colour);
        put16(r, 2, x), put16(r, 4, y);
        r[6] = char(font), r[7] = char(kind), r[8] = char(w), r[9] = char(h);
        // A negative pitch is stored in two's complement, so -1 becomes bytes 0xFF 0xFF.
        put16(r, 10, uint16_t(pitch));
        // The text field holds an offset returned by text(), not the text itself.
        put32(r, 12, text);
        records_ += r;
        return *this;
    }
    PdatBuilder& paper(uint8_t orientation, int16_t paper, int16_t data_size, uint8_t copies) {
        std::string r(16, '\0');
        r[0] = 16;
        r[1] = char(orientation);
        put16(r, 2, uint16_t(paper)), put16(r, 4, uint16_t(data_size));
        // Byte 6 stays zero, and the copy count goes in byte 7.
        r[7] = char(copies);
        records_ += r;
        return *this;
    }
    PdatBuilder& pallet(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
        std::string r(16, '\0');
        r[0] = 17, r[1] = char(index), r[2] = char(red), r[3] = char(green), r[4] = char(blue);
        records_ += r;
        return *this;
    }
    PdatBuilder& image(uint8_t kind, uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint32_t path) {
        std::string r(16, '\0');
        r[0] = 18, r[1] = char(kind);
        put16(r, 2, x), put16(r, 4, y), put16(r, 6, w), put16(r, 8, h);
        put32(r, 12, path);
        records_ += r;
        return *this;
    }
    PdatBuilder& end() {
        std::string r(16, '\0');
        r[0] = char(0xFF);
        records_ += r;
        return *this;
    }
    // Appends bytes to the text area and returns their offset.
    uint32_t text(std::string_view bytes, bool nul = true) {
        // The offset is the text area's length before this append. For example, a first call with
        // "C:\a" returns 0 and the next call returns 5 (four bytes plus the NUL). With nul false,
        // the next text follows with no terminator between them.
        uint32_t at = uint32_t(texts_.size());
        texts_ += bytes;
        if (nul) texts_.push_back('\0');
        return at;
    }
    std::string bytes() const { return records_ + texts_; }

private:
    static void put16(std::string& r, int at, uint16_t v) {
        // Little-endian order: 0x1234 is written as 0x34, 0x12.
        r[at] = char(v & 0xFF), r[at + 1] = char(v >> 8);
    }
    static void put32(std::string& r, int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) r[at + i] = char((v >> (8 * i)) & 0xFF);
    }
    std::string records_, texts_;
};
