// The form window's byte path: WM_COPYDATA blocks from the frame (OnCopyData), the byte
// entry gp_crt with its sequence buffer, the sequence check, the form-command collector
// (ESC ? H ... CR to gp_esc_h), and the ESC [ interpreter gp_esc_shori with its finals
// W (window commands 100..920), A and F (input method), z (key texts) and >.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plat/win/win.h"

namespace kvgp2 {

struct Kvgp2;

// One WM_COPYDATA block: code (dwData), the bytes (exactly size of them).
void OnCopyData(Kvgp2& k, uintptr_t code, const uint8_t* data, std::size_t size);
// One host byte.
void gp_crt(Kvgp2& k, uint8_t b);
// A run of host bytes, one by one.
void gp_crt_block(Kvgp2& k, std::string_view bytes);

// Parameters of one ESC [ sequence: p[0] is the first number after ESC [.
struct EscParams {
    int32_t p[20] = {};
    int count = 0;
    char final = 0;
};

// One complete ESC [ p0 ; ... W command with its text (exactly p1 bytes for the text
// commands), as the interpreter runs it once the sequence is closed.
void w_command(Kvgp2& k, const EscParams& p, std::string_view text);
// Whether the W command p0 carries a text of length p1.
bool w_has_text(int32_t p0);

// The key text table's defaults.
void init_key_table(Kvgp2& k);
// The external characters of a host text, converted in place up to its first byte below
// 0x20: lead bytes 0xED..0xFE with their trail become the full-width blank; codes
// 0xEB9F..0xEC9E move to the user-defined area (lead + 12).
void gaiji_conv(std::string& text);
// Input method of the main window: 0 close, 1 open.
void fep_on(Kvgp2& k, int mode);
// Composition window position; with a nonzero flag only for position kind 2.
void fep_point_set(Kvgp2& k, int flag);
// The command log: one received block appended to qel\kvinf\CommandLog.txt.
void CommandWrite(Kvgp2& k, const uint8_t* data, std::size_t size);
// Closes the command log (end of the window).
void close_command_log(Kvgp2& k);

// The title ESC [ 105 W sets for a host text (CP932; text already converted).
std::string title_for(Kvgp2& k, int32_t len, std::string_view text);

}  // namespace kvgp2
