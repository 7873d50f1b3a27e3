// CSI handler of the text window: ESC [ parameters ; ... final.
//
// The handler is called at every byte of the open sequence; it waits, carries the sequence
// out, or rejects it. The parse state of the open sequence is kept in Crt, so a byte costs
// only a new look at the parameter it belongs to. A complete sequence is closed before its
// action runs (see crt.h). Counts and positions from the host are worked in 64 bits and
// bounded to the screen, so no value of a parameter can move the cursor off the screen or
// overflow.
#include <algorithm>
#include <cstring>
#include <string>

#include "common/get_suuji.h"
#include "textwin/crt.h"
#include "textwin/kvtw.h"

namespace kvtw {

namespace {

int32_t clamp64(int64_t v, int64_t lo, int64_t hi) {
    if (hi < lo) hi = lo;
    return static_cast<int32_t>(std::clamp(v, lo, hi));
}

void close_sequence(Crt& c) {
    c.seq_len = 0;
    c.seq[0] = 0;
    c.csi_len = 0;
}

// Texts with length: the text after the final byte (up to end), once it holds len bytes
// (unsigned: a negative length waits until the sequence limit drops the sequence). False:
// wait.
bool take_text(const char* after_final, const char* end, int32_t len, std::string& out) {
    size_t want = static_cast<uint32_t>(len);
    size_t have = static_cast<size_t>(end - after_final);
    if (have < want) return false;
    out.assign(after_final, want);
    return true;
}

void apply_attribute(Screen& s, int32_t v) {
    auto colour = [&](uint8_t c) { s.attr = static_cast<uint8_t>((s.attr & ATTR_REVERSE) | c); };
    switch (v) {
    case 0: case 27: s.attr = ATTR_NORMAL; break;
    case 7: s.attr |= ATTR_REVERSE; break;
    case 31: colour(4); break;
    case 32: colour(2); break;
    case 33: colour(6); break;
    case 34: colour(1); break;
    case 35: colour(5); break;
    case 36: colour(3); break;
    case 37: colour(7); break;
    default: break;
    }
}

}  // namespace

namespace {

// The parser proper. Parameters p.p[0 .. n-1] are already read; reading goes on at s, the
// start of parameter n. On a wait (nullptr), *resume is the start of the parameter still
// open and n the count before it: every parameter ends at its ';', which later bytes cannot
// change, so carrying on from there later gives what a parse from the start would give.
const char* csi_scan(const char* s, CsiParams& p, int32_t& n, const char** resume) {
    for (;;) {
        *resume = s;
        if (*s == 0) return nullptr;
        bool neg = false;
        if (*s == '-') {
            neg = true;
            ++s;
        }
        int32_t v = common::get_suuji(&s);
        if (neg) v = static_cast<int32_t>(0u - static_cast<uint32_t>(v));
        p.p[static_cast<size_t>(n)] = v;
        if (*s == 0) return nullptr;
        ++n;
        if (*s == ';') {
            ++s;
            if (n < CSI_PARAM_MAX) continue;
        }
        break;
    }
    p.count = n;
    p.final = *s;
    return s;
}

}  // namespace

const char* csi_parse(const char* text, CsiParams& p) {
    p = CsiParams{};
    int32_t n = 0;
    const char* resume = text;
    return csi_scan(text, p, n, &resume);
}

bool w_command_has_text(int32_t code) {
    switch (code) {
    case 105: case 230: case 240: case 250: case 251: case 252:
    case 300: case 900: case 901: case 920: case 960:
        return true;
    default:
        return false;
    }
}

void esc_bracket(Kvtw& k, const char* text) {
    Crt& c = k.crt;
    Screen& s = k.scr;
    CsiParams p;
    const char* f;
    const char* end;
    if (text == c.seq.data() + 2 && c.seq_len >= 2) {
        // The open sequence: its bytes never change, one is added per call (a NUL never is),
        // so the parse carries on from where the last call stopped.
        end = c.seq.data() + c.seq_len;
        if (c.csi_len <= 0 || c.csi_len > c.seq_len) {
            c.csi = CsiParams{};
            c.csi_n = 0;
            c.csi_resume = 0;
            c.csi_final = -1;
        }
        if (c.csi_final < 0) {
            const char* resume = text;
            f = csi_scan(text + c.csi_resume, c.csi, c.csi_n, &resume);
            c.csi_len = c.seq_len;
            if (!f) {
                c.csi_resume = static_cast<int32_t>(resume - text);
                return;   // wait
            }
            c.csi_final = static_cast<int32_t>(f - text);
        } else {
            f = text + c.csi_final;
            c.csi_len = c.seq_len;
        }
        p = c.csi;   // the action works on its own copy: a nested crt may reuse the state
    } else {
        f = csi_parse(text, p);
        if (!f) return;   // wait
        end = f + std::strlen(f);
    }
    const int64_t n = p.p[0];
    const int64_t count = n == 0 ? 1 : n;
    const char fin = p.final;
    if (fin < '>' || fin > 'z') {
        close_sequence(c);
        return;
    }
    switch (fin) {
    case 'A': {
        close_sequence(c);
        int64_t r = static_cast<int64_t>(s.row) - count;
        if (r < s.top) r = s.top;
        s.row = clamp64(r, 0, s.rows - 1);
        break;
    }
    case 'B': {
        close_sequence(c);
        int64_t r = static_cast<int64_t>(s.row) + count;
        if (r > s.bottom - 1) r = s.bottom - 1;
        s.row = clamp64(r, 0, s.rows - 1);
        break;
    }
    case 'C':
        close_sequence(c);
        s.col = clamp64(static_cast<int64_t>(s.col) + count, 0, s.cols - 1);
        break;
    case 'D':
        close_sequence(c);
        s.col = clamp64(static_cast<int64_t>(s.col) - count, 0, s.cols - 1);
        break;
    case 'F':
        close_sequence(c);
        if (!c.hooks) break;
        if (n == 0 || n == 1) {
            c.hooks->ime_switch(static_cast<int>(n));
        } else if (n == 2) {
            c.hooks->key_in(0x7F);
            c.hooks->key_in('A');
        }
        break;
    case 'G':
        close_sequence(c);
        if (c.hooks) c.hooks->ruled_line(p);
        break;
    case 'H':
    case 'f':
        close_sequence(c);
        s.row = clamp64(n - 1, 0, s.rows - 1);
        s.col = clamp64(static_cast<int64_t>(p.p[1]) - 1, 0, s.cols - 1);
        clamp_cursor(s);
        break;
    case 'J':
        close_sequence(c);
        erase_in_screen(k, p.p[0]);
        break;
    case 'K':
        close_sequence(c);
        erase_in_line(k, p.p[0]);
        break;
    case 'L': case 'M': case 'S': case 'T': {
        close_sequence(c);
        if (s.row < s.top || s.row >= s.bottom) break;
        int32_t cnt = p.p[0];   // 0 or less moves one line; the scroll bounds the rest
        if (fin == 'L') scroll_down(k, s.row, cnt);
        if (fin == 'M') scroll_up(k, s.row, cnt);
        if (fin == 'S') scroll_up(k, s.top, cnt);
        if (fin == 'T') scroll_down(k, s.top, cnt);
        break;
    }
    case 'm':
        close_sequence(c);
        for (int i = 0; i < std::max(p.count, 1); ++i) apply_attribute(s, p.p[static_cast<size_t>(i)]);
        break;
    case 'r': {
        close_sequence(c);
        int64_t top = std::max<int64_t>(n - 1, 0);
        int64_t bottom = std::min<int64_t>(p.p[1], s.rows);
        if (bottom - top <= 2) break;
        s.top = static_cast<int32_t>(top);
        s.bottom = static_cast<int32_t>(bottom);
        s.col = 0;
        s.row = s.top;
        break;
    }
    case 's':
        close_sequence(c);
        c.csi_s = SavedCursor{s.col, s.row, s.attr, s.caret_visible};
        break;
    case 'u':
        close_sequence(c);
        s.col = std::clamp(c.csi_s.col, 0, s.cols);
        s.row = std::clamp(c.csi_s.row, 0, std::max(s.rows - 1, 0));
        s.attr = c.csi_s.attr;
        s.caret_visible = c.csi_s.caret;
        break;
    case 'v':
        close_sequence(c);
        if (n == 0) s.caret_visible = 1;
        if (n == 1) s.caret_visible = 0;
        break;
    case 'z': {
        std::string t;
        if (!take_text(f + 1, end, p.p[1], t)) return;
        close_sequence(c);
        if (p.p[0] != 0) set_key_text(k.keys, p.p[0], t);
        break;
    }
    case '>': {
        if (f[1] == 0) return;
        if (f[1] != '3') {
            close_sequence(c);
            break;
        }
        if (f[2] == 0) return;
        char m = f[2];
        close_sequence(c);
        if (m == 'l') set_line_mode(k, 25);
        if (m == 'h') set_line_mode(k, 20);
        break;
    }
    case 'W': {
        if (c.hooks) c.hooks->w_recognised(k, p);
        std::string t;
        if (w_command_has_text(p.p[0]) && !take_text(f + 1, end, p.p[1], t)) return;
        close_sequence(c);
        if (c.hooks) c.hooks->w_command(k, p, t);
        break;
    }
    default:
        close_sequence(c);
        break;
    }
}

}  // namespace kvtw
