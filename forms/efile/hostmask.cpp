#include "forms/efile/hostmask.h"

#include <algorithm>

#include "common/get_suuji.h"
#include "forms/kvgp2.h"

namespace kvgp2::efile {

namespace {

// The parameter bytes of a sequence as the byte path reads them: numbers (blanks before
// them, commas inside them, a minus sign), separated by ';'.
bool is_param_byte(unsigned char c) { return (c >= '0' && c <= '9') || c == ';' || c == ',' || c == ' ' || c == '-'; }

// The length of the password text when the parameters and the final byte form a password
// command, else 0. The parameters are read as the byte path reads them (its loop, the
// same number reader, at most ESC_PARAMS numbers).
uint32_t secret_length(const std::string& params, char final) {
    if (final != 'W') return 0;
    const std::string seq = params + final;
    const char* p = seq.c_str();
    int32_t v[ESC_PARAMS] = {};
    int count = 0;
    for (;;) {
        bool neg = *p == '-';
        if (neg) ++p;
        int32_t x = common::get_suuji(&p);
        v[count++] = neg ? static_cast<int32_t>(0u - static_cast<uint32_t>(x)) : x;
        if (*p == ';') {
            ++p;
            if (count < ESC_PARAMS) continue;
        }
        break;
    }
    // The byte path's final byte must be this 'W', not a byte among the parameters.
    if (p != seq.c_str() + params.size()) return 0;
    const bool password = (v[0] == 201 && v[2] == 3) || (v[0] == 200 && v[2] == 6);
    if (!password || v[1] == 0) return 0;
    // The byte path waits for the text up to its longest sequence (SEQ_MAX; a negative
    // length reads as a huge one): no more bytes can belong to the password.
    const uint32_t len = static_cast<uint32_t>(v[1]);
    return std::min<uint32_t>(len, SEQ_MAX);
}

}  // namespace

std::string HostDataMask::apply(std::string_view block) {
    std::string out;
    out.reserve(block.size());
    for (char ch : block) {
        const auto c = static_cast<unsigned char>(ch);
        switch (state_) {
        case State::secret:
            // NUL bytes do not count: the byte path drops them.
            if (c != 0 && --left_ == 0) state_ = State::data;
            continue;
        case State::escape:
            out.push_back(ch);
            if (c == 0) continue;
            state_ = c == '[' ? State::params : c == 0x1B ? State::escape : State::data;
            params_.clear();
            continue;
        case State::params:
            out.push_back(ch);
            if (c == 0) continue;
            if (is_param_byte(c)) {
                // The byte path drops a sequence longer than SEQ_MAX.
                if (params_.size() < SEQ_MAX) {
                    params_.push_back(ch);
                    continue;
                }
                state_ = State::data;
                continue;
            }
            left_ = secret_length(params_, ch);
            state_ = left_ > 0 ? State::secret : c == 0x1B ? State::escape : State::data;
            if (left_ > 0) out += "****";
            continue;
        case State::data:
            out.push_back(ch);
            if (c == 0x1B) state_ = State::escape;
            continue;
        }
    }
    return out;
}

}  // namespace kvgp2::efile
