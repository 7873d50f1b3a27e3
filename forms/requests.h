// Host requests a form window stores and starts: the file copy request ESC [ 210 W (run
// on the F24 key), the program request ESC [ 250..254 / 259 W, and the start of the file
// get/put program ESC [ 920 W.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvgp2 {

struct Kvgp2;

// How long the form window waits for a started program to be ready for input.
inline constexpr uint32_t kProgramIdleWaitMs = 30000;

void esc210(Kvgp2& k, int32_t len, int32_t mode, std::string_view text);
void esc250(Kvgp2& k, const int32_t* p, std::string_view text);
void esc920(Kvgp2& k, std::string_view text);
// The ESC [ 250 log (base + "qel\esc250.log"), written when the esc250 setting is 1.
void esc250_log(Kvgp2& k, std::string_view line);
// The command line of the file get/put program: program path, the host name, the host's
// text (each of the first two one item, quoted as needed).
std::string readwrite_command(std::string_view program, std::string_view host, std::string_view text);

}  // namespace kvgp2
