// Byte interpreter of the text window: crt takes the host's bytes one at a time, carries
// out the control codes, writes characters into the screen model (Shift-JIS, or EUC-JP read
// into Shift-JIS) and collects escape sequences for the dispatcher esc_shori, which hands
// ESC [ to the CSI handler esc_bracket and ESC ? to esc_question.
//
// Sequences. Every byte of an open sequence is appended to the buffer and the dispatcher
// looks at the sequence again (ESC [ carries its parse on from the byte before); it
// completes it, waits, or rejects it (its bytes are never shown). At most 781 bytes are
// stored: a sequence still open after its 781st byte is dropped. ESC ? G and ESC ? H
// commands end with CR and are at most 200 bytes.
//
// Consumed once. A complete sequence is copied out and the sequence closed BEFORE its action
// runs. An action may open a box whose loop delivers more host data to crt (a nested crt):
// the nested bytes then start from a closed sequence, and the outer sequence can never be
// seen, extended or run a second time.
//
// Outside effects (beep, input method, keys to the frame, ruled lines, the private window
// commands ESC [ n W and the graphics commands ESC ? G) go through CrtHooks, so the window
// program (and later work) plugs them in; null hooks do nothing and tests record them.
#pragma once

#include "plat/base/fs/fs.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

namespace kvtw {

struct Kvtw;

inline constexpr int32_t SEQ_MAX = 781;      // bytes stored, ESC included
inline constexpr int32_t SEQ_CMD_MAX = 200;  // ESC ? G / ESC ? H, from ESC to CR
inline constexpr int CSI_PARAM_MAX = 20;

// Parameters of one CSI sequence: a missing parameter is 0; count >= 1 once a final byte
// has been reached.
struct CsiParams {
    std::array<int32_t, CSI_PARAM_MAX> p{};
    int32_t count = 0;
    char final = 0;
};

// Saved cursor: ESC 7 / ESC 8 keep column, row and attribute; CSI s / CSI u also the caret
// flag. Both slots start as zeros.
struct SavedCursor {
    int32_t col = 0;
    int32_t row = 0;
    uint8_t attr = 0;
    int32_t caret = 0;
};

// Outside effects of the interpreter. Every hook has a no-op default.
struct CrtHooks {
    virtual ~CrtHooks() = default;
    virtual void beep() {}                                  // BEL: MessageBeep(0)
    virtual void ime_switch(int open) { (void)open; }       // CSI 0 F / CSI 1 F
    virtual void key_in(uint8_t key) { (void)key; }         // CSI 2 F: WM__KEYIN (win_no, key)
    virtual void ruled_line(const CsiParams& p) { (void)p; }  // CSI ... G: the whole list
    // ESC [ n ; ... W, complete (a command with a text has all of it). Every code arrives,
    // known or not; the handler decides. The sequence is already closed.
    virtual void w_command(Kvtw& k, const CsiParams& p, std::string_view text) {
        (void)k; (void)p; (void)text;
    }
    // ESC [ n ; ... W has reached its W; a command with a text may still wait for it. Called
    // at each byte until the command is complete (the handler decides what to do once).
    virtual void w_recognised(Kvtw& k, const CsiParams& p) { (void)k; (void)p; }
    // ESC ? G: the text after the G, CR included. The sequence is already closed.
    virtual void graph_cmd(Kvtw& k, std::string_view text) { (void)k; (void)text; }
};

struct FileCloser {
    void operator()(std::FILE* f) const { if (f) std::fclose(f); }
};

struct Crt {
    // Sequence buffer: index 0 holds the ESC; always NUL-terminated after the stored bytes.
    std::array<char, SEQ_MAX + 1> seq{};
    int32_t seq_len = 0;      // 0: no sequence open
    uint32_t lead = 0;        // pending lead byte of a double-byte character, 0: none
    SavedCursor esc7;         // ESC 7 / ESC 8
    SavedCursor csi_s;        // CSI s / CSI u
    std::unique_ptr<std::FILE, FileCloser> dump;  // host data dump, opened at the first byte
    bool dump_failed = false;                     // the dump file could not be opened, or is full
    uint64_t dumped = 0;                          // bytes written to the dump by this process
    // The dump's bound: a session's bytes past it are not dumped. The suite's bound of a
    // file read whole, so the dump stays readable by its tools.
    uint64_t dump_max = plat::fs::kWholeFileMax;
    CrtHooks* hooks = nullptr;
    // Parse state of the open ESC [ sequence (esc_bracket), valid while 0 < csi_len <=
    // seq_len; opening or closing a sequence drops it. Offsets count from the byte after
    // ESC [.
    CsiParams csi;
    int32_t csi_len = 0;      // seq_len when the state was kept; 0: none
    int32_t csi_n = 0;        // parameters complete
    int32_t csi_resume = 0;   // start of the parameter still open
    int32_t csi_final = -1;   // the final byte once reached, else -1
};

// ---- the byte interpreter ------------------------------------------------------------------
// One host byte (low 8 bits count).
void crt(Kvtw& k, uint32_t byte);
// Every byte of a block, in order (the WM_COPYDATA 'C' handler).
void crt_block(Kvtw& k, std::string_view bytes);
// Interpreter state back to the start: no sequence, no pending lead byte.
void crt_reset(Kvtw& k);

// ---- the dispatchers (called by crt for every byte stored in an open sequence) --------------
void esc_shori(Kvtw& k);
void esc_question(Kvtw& k, const char* text);   // text after ESC ?
void esc_bracket(Kvtw& k, const char* text);    // text after ESC [

// ---- helpers -------------------------------------------------------------------------------
// JIS X 0208 row and cell (1..95) to Shift-JIS (lead << 8 | trail); 0 outside.
uint32_t kuten_to_sjis(uint32_t row, uint32_t cell);
// Parses the parameter text after ESC [. Returns nullptr while the sequence must wait for
// more bytes; otherwise the final byte's position (p.final set).
const char* csi_parse(const char* text, CsiParams& p);

// ---- ESC [: the parser and the dispatch (esc_bracket is the one after the other) -------------
// One ESC [ sequence as the parser collected it: parameters, their count and the final byte;
// where the final byte stands in the stored text and where the stored bytes end. The
// grammar is the host's: each parameter a get_suuji number (blanks before it and commas in
// it skipped, 32 bits, wrapping) with an optional '-', ';' between, at most CSI_PARAM_MAX of
// them (after the last one's ';' the next byte is the final, a NUL one rejected); any other
// byte is the final byte. There are no private markers or intermediate bytes: a '?' or '>'
// where a parameter starts, or a byte of 0x20-0x2F that the number reading does not take,
// is the final. A few commands take bytes after the final (CSI z and CSI W texts,
// CSI > 3 l): after_final.
struct CsiSequence {
    CsiParams params;
    const char* final_at = nullptr;
    const char* end = nullptr;
    // The bytes after the final byte; none after a NUL final (the end of the text).
    std::string_view after_final() const {
        if (final_at >= end) return {};
        return {final_at + 1, static_cast<size_t>(end - (final_at + 1))};
    }
};
// Collects the sequence whose text after ESC [ is `text`: nullopt while it must wait for more
// bytes. For the open sequence (text in c.seq) the parse carries on from the call before
// (Crt's csi_* state); any other text is parsed whole.
std::optional<CsiSequence> csi_collect(Crt& c, const char* text);
// Acts on a collected sequence: rejects a final outside '>'..'z'; closes the sequence and
// carries out a command complete at its final byte; a command with bytes after its final
// waits for them (the sequence stays open) or takes them, closes and acts.
void csi_dispatch(Kvtw& k, const CsiSequence& q);
// Whether the window command ESC [ code W carries a text of p2 bytes after the W.
bool w_command_has_text(int32_t code);

}  // namespace kvtw
