// CSI handler of the text window: ESC [ parameters ; ... final.
//
// The handler is called at every byte of the open sequence; it waits, carries the sequence
// out, or rejects it. Two parts: the parser (csi_collect) collects the sequence into a
// CsiSequence, or says to wait; the dispatch (csi_dispatch) acts on a collected one. The
// parse state of the open sequence is kept in Crt, so a byte costs only a new look at the
// parameter it belongs to. A complete sequence is closed before its action runs (see
// crt.h). Counts and positions from the host are worked in 64 bits and bounded to the
// screen, so no value of a parameter can move the cursor off the screen or overflow.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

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

std::optional<CsiSequence> csi_collect(Crt& c, const char* text) {
    CsiSequence q;
    if (text == c.seq.data() + 2 && c.seq_len >= 2) {
        // The open sequence: its bytes never change, one is added per call (a NUL never is),
        // so the parse carries on from where the last call stopped.
        q.end = c.seq.data() + c.seq_len;
        if (c.csi_len <= 0 || c.csi_len > c.seq_len) {
            c.csi = CsiParams{};
            c.csi_n = 0;
            c.csi_resume = 0;
            c.csi_final = -1;
        }
        if (c.csi_final < 0) {
            const char* resume = text;
            const char* f = csi_scan(text + c.csi_resume, c.csi, c.csi_n, &resume);
            c.csi_len = c.seq_len;
            if (!f) {
                c.csi_resume = static_cast<int32_t>(resume - text);
                return std::nullopt;   // wait
            }
            c.csi_final = static_cast<int32_t>(f - text);
        } else {
            c.csi_len = c.seq_len;
        }
        q.final_at = text + c.csi_final;
        q.params = c.csi;   // the action works on its own copy: a nested crt may reuse the state
    } else {
        q.final_at = csi_parse(text, q.params);
        if (!q.final_at) return std::nullopt;   // wait
        q.end = q.final_at + std::strlen(q.final_at);
    }
    return q;
}

namespace {

// ---- commands complete at their final byte -------------------------------------------------

// CSI n A / B / C / D: the cursor n rows up or down (not past the scroll region's edge) or n
// columns left or right, kept on the screen; 0 moves one.
void move_cursor(Screen& s, char fin, int64_t count) {
    switch (fin) {
    case 'A': {
        int64_t r = static_cast<int64_t>(s.row) - count;
        if (r < s.top) r = s.top;
        s.row = clamp64(r, 0, s.rows - 1);
        break;
    }
    case 'B': {
        int64_t r = static_cast<int64_t>(s.row) + count;
        if (r > s.bottom - 1) r = s.bottom - 1;
        s.row = clamp64(r, 0, s.rows - 1);
        break;
    }
    case 'C': s.col = clamp64(static_cast<int64_t>(s.col) + count, 0, s.cols - 1); break;
    case 'D': s.col = clamp64(static_cast<int64_t>(s.col) - count, 0, s.cols - 1); break;
    default: break;
    }
}

// CSI n F: the input method off (0) or on (1); 2 hands the frame DEL and 'A'.
void input_method(CrtHooks* hooks, int64_t n) {
    if (!hooks) return;
    if (n == 0 || n == 1) {
        hooks->ime_switch(static_cast<int>(n));
    } else if (n == 2) {
        hooks->key_in(0x7F);
        hooks->key_in('A');
    }
}

// CSI row ; col H (and f): the cursor to a cell, kept on the screen.
void set_position(Screen& s, const CsiParams& p) {
    s.row = clamp64(static_cast<int64_t>(p.p[0]) - 1, 0, s.rows - 1);
    s.col = clamp64(static_cast<int64_t>(p.p[1]) - 1, 0, s.cols - 1);
    clamp_cursor(s);
}

// CSI n L / M / S / T: n lines inserted or deleted at the cursor's row, or the region
// scrolled up or down; only with the cursor inside the region. 0 or less moves one line;
// the scroll bounds the rest.
void scroll_lines(Kvtw& k, char fin, int32_t cnt) {
    Screen& s = k.scr;
    if (s.row < s.top || s.row >= s.bottom) return;
    if (fin == 'L') scroll_down(k, s.row, cnt);
    if (fin == 'M') scroll_up(k, s.row, cnt);
    if (fin == 'S') scroll_up(k, s.top, cnt);
    if (fin == 'T') scroll_down(k, s.top, cnt);
}

// CSI top ; bottom r: the scroll region, when it keeps more than two rows; the cursor to its
// first row.
void set_region(Screen& s, const CsiParams& p) {
    int64_t top = std::max<int64_t>(static_cast<int64_t>(p.p[0]) - 1, 0);
    int64_t bottom = std::min<int64_t>(p.p[1], s.rows);
    if (bottom - top <= 2) return;
    s.top = static_cast<int32_t>(top);
    s.bottom = static_cast<int32_t>(bottom);
    s.col = 0;
    s.row = s.top;
}

// CSI u: the cursor, attribute and caret flag CSI s saved, kept on the screen.
void restore_saved(Screen& s, const SavedCursor& saved) {
    s.col = std::clamp(saved.col, 0, s.cols);
    s.row = std::clamp(saved.row, 0, std::max(s.rows - 1, 0));
    s.attr = saved.attr;
    s.caret_visible = saved.caret;
}

// A command that is complete at its final byte (the sequence is closed already).
void act(Kvtw& k, const CsiParams& p) {
    Crt& c = k.crt;
    Screen& s = k.scr;
    const int64_t n = p.p[0];
    switch (p.final) {
    case 'A': case 'B': case 'C': case 'D': move_cursor(s, p.final, n == 0 ? 1 : n); break;
    case 'F': input_method(c.hooks, n); break;
    case 'G': if (c.hooks) c.hooks->ruled_line(p); break;
    case 'H': case 'f': set_position(s, p); break;
    case 'J': erase_in_screen(k, p.p[0]); break;
    case 'K': erase_in_line(k, p.p[0]); break;
    case 'L': case 'M': case 'S': case 'T': scroll_lines(k, p.final, p.p[0]); break;
    case 'm':
        for (int i = 0; i < std::max(p.count, 1); ++i) apply_attribute(s, p.p[static_cast<size_t>(i)]);
        break;
    case 'r': set_region(s, p); break;
    case 's': c.csi_s = SavedCursor{s.col, s.row, s.attr, s.caret_visible}; break;
    case 'u': restore_saved(s, c.csi_s); break;
    case 'v':
        if (n == 0) s.caret_visible = 1;
        if (n == 1) s.caret_visible = 0;
        break;
    default: break;   // unknown: rejected, never shown
    }
}

// ---- commands with bytes after their final byte: each waits for them ------------------------

// CSI id ; len z text: the text of a function key (id 0 sets none).
void key_text(Kvtw& k, const CsiSequence& q) {
    std::string t;
    if (!take_text(q.final_at + 1, q.end, q.params.p[1], t)) return;
    close_sequence(k.crt);
    if (q.params.p[0] != 0) set_key_text(k.keys, q.params.p[0], t);
}

// CSI > 3 l / CSI > 3 h: 25 or 20 lines; any other byte after the '>' (or after the 3)
// rejects the sequence.
void line_mode(Kvtw& k, const CsiSequence& q) {
    const std::string_view after = q.after_final();
    if (after.empty()) return;
    if (after[0] != '3') {
        close_sequence(k.crt);
        return;
    }
    if (after.size() < 2) return;
    const char m = after[1];
    close_sequence(k.crt);
    if (m == 'l') set_line_mode(k, 25);
    if (m == 'h') set_line_mode(k, 20);
}

// CSI code ; ... W [text]: the window commands, to the window program's hook; a command with
// a text waits for all of it.
void window_command(Kvtw& k, const CsiSequence& q) {
    Crt& c = k.crt;
    if (c.hooks) c.hooks->w_recognised(k, q.params);
    std::string t;
    if (w_command_has_text(q.params.p[0]) && !take_text(q.final_at + 1, q.end, q.params.p[1], t)) return;
    close_sequence(c);
    if (c.hooks) c.hooks->w_command(k, q.params, t);
}

}  // namespace

void csi_dispatch(Kvtw& k, const CsiSequence& q) {
    const char fin = q.params.final;
    if (fin < '>' || fin > 'z') {
        close_sequence(k.crt);
        return;
    }
    switch (fin) {
    case 'z': key_text(k, q); break;
    case '>': line_mode(k, q); break;
    case 'W': window_command(k, q); break;
    default:
        close_sequence(k.crt);
        act(k, q.params);
        break;
    }
}

void esc_bracket(Kvtw& k, const char* text) {
    if (const std::optional<CsiSequence> q = csi_collect(k.crt, text)) csi_dispatch(k, *q);
}

}  // namespace kvtw
