/*
 * Builds the blocks the host sends to the frame, computes the CRC-16/ARC check and link key files,
 * runs the scrambling key stream, and splits the frame's unscrambled byte stream back into items.
 * FrameParser::feed is a byte-by-byte state machine whose state survives between calls, so a block
 * or reply may arrive split over many feeds. Idle collects raw bytes until STX; Block collects a
 * fixed-size block; an 'f' block is followed by a get reply read as decimal length, ':', payload
 * and two check bytes. The remaining helpers turn bytes into quoted or hex text and glob-match
 * them.
 */
#include "tools/testhost/wire.h"

#include <cstdio>

namespace testhost {

namespace {

// The sign is dropped and only the last two digits are kept: 123 gives "23", -7 gives "07".
void put2(std::string& out, int v) {
    if (v < 0) v = -v;
    v %= 100;
    out.push_back(static_cast<char>('0' + v / 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

// Yields -1 when fewer than two bytes remain at `at` or either is not an ASCII digit.
int digits2(std::string_view s, size_t at) {
    if (s.size() < at + 2) return -1;
    char a = s[at], b = s[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
}

}  // namespace

std::string fixed_block(int win, char letter, std::string_view data, int length) {
    size_t size = letter == 'L' ? kBlockL : kBlock;
    std::string b;
    b.reserve(size);
    b.push_back(static_cast<char>(STX));
    put2(b, win);
    b.push_back(letter);
    put2(b, length < 0 ? static_cast<int>(data.size()) : length);
    // The header takes 6 bytes (STX, two window digits, letter, two length digits), so a 64-byte
    // block carries at most 58 data bytes.
    b.append(data.substr(0, size - 6));
    // Pads the block with NUL bytes to exactly its fixed size.
    b.resize(size, '\0');
    return b;
}

std::string variable_block(int win, char letter, std::string_view data, int length) {
    std::string b;
    b.push_back(static_cast<char>(SOH));
    put2(b, win);
    b.push_back(letter);
    put2(b, length < 0 ? static_cast<int>(data.size()) : length);
    b.append(data);
    b.push_back(static_cast<char>(EOT));
    return b;
}

// Bitwise reflected CRC; passing an earlier result as crc continues the check over data given in
// pieces.
uint16_t crc16_arc(std::string_view bytes, uint16_t crc) {
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

std::string crc16_wire(std::string_view bytes) {
    uint16_t c = crc16_arc(bytes);
    return std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
}

std::string key_file_bytes(int number, std::string_view body) {
    std::string f;
    f.push_back(static_cast<char>(number & 0xFF));
    f.push_back(static_cast<char>((number >> 8) & 0xFF));
    f.append(body);
    // The check covers the number bytes and the body, so that a CRC over the whole file comes out
    // 0.
    f += crc16_wire(f);
    return f;
}

uint8_t KeyStream::next() {
    // With no block every byte is 0, so apply leaves the data unchanged.
    if (block_.empty()) return 0;
    // pos_ starts at the block's end, so the very first call raises every byte by the addend
    // before returning one.
    if (pos_ >= block_.size()) {
        pos_ = 0;
        for (auto& c : block_) c = static_cast<char>(static_cast<uint8_t>(c) + addend_);
    }
    return static_cast<uint8_t>(block_[pos_++]);
}

std::string FrameMsg::text() const {
    // A block holding only the 6-byte header has no data.
    if (block.size() <= 6) return {};
    std::string_view d(block);
    d.remove_prefix(6);
    size_t nul = d.find('\0');
    return std::string(nul == std::string_view::npos ? d : d.substr(0, nul));
}

void FrameParser::flush_raw(std::vector<Out>& out) {
    if (raw_.empty()) return;
    Out o;
    o.kind = Out::Raw;
    o.raw = std::move(raw_);
    // Clearing after the move leaves raw_ in a known empty state for the next run.
    raw_.clear();
    out.push_back(std::move(o));
}

void FrameParser::feed(std::string_view bytes, std::vector<Out>& out) {
    for (char ch : bytes) {
        auto c = static_cast<uint8_t>(ch);
        switch (state_) {
        case State::Idle:
            if (c == STX) {
                flush_raw(out);
                cur_.assign(1, ch);
                state_ = State::Block;
            } else {
                raw_.push_back(ch);
            }
            break;
        case State::Block: {
            cur_.push_back(ch);
            // The letter at index 3 is only known once four bytes are in; before that kBlock is
            // used, which a 4-byte buffer cannot reach.
            size_t need = (cur_.size() > 3 && cur_[3] == 'L') ? kBlockL : kBlock;
            if (cur_.size() == need) {
                Out o;
                o.kind = Out::Frame;
                o.frame.block = std::move(cur_);
                o.frame.win = digits2(o.frame.block, 1);
                o.frame.letter = o.frame.block[3];
                o.frame.length = digits2(o.frame.block, 4);
                cur_.clear();
                // Only an 'f' block is followed by a get reply.
                bool get = o.frame.letter == 'f';
                out.push_back(std::move(o));
                if (get) {
                    state_ = State::GetLen;
                    len_digits_.clear();
                    get_ = GetReply{};
                } else {
                    state_ = State::Idle;
                }
            }
            break;
        }
        case State::GetLen:
            // At most 9 digits are taken, so stol cannot overflow; a tenth digit ends the attempt
            // through the raw branch.
            if (c >= '0' && c <= '9' && len_digits_.size() < 9) {
                len_digits_.push_back(ch);
            } else if (c == ':' && !len_digits_.empty()) {
                long n = std::stol(len_digits_);
                // The length counts the two check bytes: "5:" means 3 payload bytes. For 0 or 1
                // there is no payload and length_ok is false; two check bytes are still read.
                get_need_ = n >= 2 ? static_cast<size_t>(n - 2) : 0;
                get_.length_ok = n >= 2;
                state_ = get_need_ ? State::GetData : State::GetCheck;
                if (state_ == State::GetCheck) get_need_ = 2;
            } else {
                // Not a get reply after all: what came is raw.
                get_.length_ok = false;
                // The digits already consumed become raw bytes, and the current byte is handled as
                // Idle would.
                raw_ += len_digits_;
                len_digits_.clear();
                state_ = State::Idle;
                if (c == STX) {
                    flush_raw(out);
                    cur_.assign(1, ch);
                    state_ = State::Block;
                } else {
                    raw_.push_back(ch);
                }
            }
            break;
        case State::GetData:
            get_.payload.push_back(ch);
            if (--get_need_ == 0) {
                state_ = State::GetCheck;
                get_need_ = 2;
            }
            break;
        case State::GetCheck:
            // The check is built in arrival order, first byte high.
            get_.check = static_cast<uint16_t>((get_.check << 8) | c);
            if (--get_need_ == 0) {
                uint16_t crc = crc16_arc(get_.payload);
                // A CRC of 0xBB3D travels as 3D BB, giving check 0x3DBB, which equals this
                // byte-swapped value.
                uint16_t wire = static_cast<uint16_t>(((crc & 0xFF) << 8) | (crc >> 8));
                get_.check_ok = get_.check == wire;
                Out o;
                o.kind = Out::Get;
                o.get = std::move(get_);
                get_ = GetReply{};
                out.push_back(std::move(o));
                state_ = State::Idle;
            }
            break;
        }
    }
}

std::string quote_bytes(std::string_view bytes) {
    std::string s = "\"";
    for (unsigned char c : bytes) {
        switch (c) {
        case '\\': s += "\\\\"; break;
        case '"': s += "\\\""; break;
        case '\r': s += "\\r"; break;
        case '\n': s += "\\n"; break;
        case '\t': s += "\\t"; break;
        default:
            // Printable ASCII is 0x20 to 0x7E; anything else, for example ESC, becomes "\x1b".
            if (c >= 0x20 && c < 0x7F) {
                s.push_back(static_cast<char>(c));
            } else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                s += buf;
            }
        }
    }
    s += "\"";
    return s;
}

std::string hex(std::string_view bytes) {
    static const char* d = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        s.push_back(d[c >> 4]);
        s.push_back(d[c & 15]);
    }
    return s;
}

bool glob_match(std::string_view p, std::string_view t, const std::vector<bool>& literal) {
    auto lit = [&](size_t i) { return i < literal.size() && literal[i]; };
    // star is the last unescaped '*' seen and mark the text position where its run currently ends,
    // which allows backtracking.
    size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == '*' && !lit(pi)) {
            star = pi++;
            mark = ti;
        } else if (pi < p.size() && ((p[pi] == '?' && !lit(pi)) || p[pi] == t[ti])) {
            ++pi;
            ++ti;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*' && !lit(pi)) ++pi;
    return pi == p.size();
}

}  // namespace testhost
