// The e-filing parameters the host sets in a form window (ESC [ 201 W and the older
// ESC [ 200 W) and the bridge's entry points the form window calls. The runs themselves
// belong to the e-filing bridge (forms/efile/bridge.h), which defines DoDenshi201.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvgp2 {

struct Kvgp2;
struct EfileParams;

// Clears every parameter: modes and flags 0, every text empty (F6_MODE included), the
// sign lists empty.
void InitDenshi201Param(EfileParams& e);
// iSendMode := the number of sendMODE; 0 for a mode valid in cmd201Mode, -1 national-only
// mode outside national tax, -2 local-only mode outside local tax, -3 unknown mode.
int32_t CheckSendMode(EfileParams& e);
// "TRUE" in any letter case.
bool is_true_text(std::string_view text);
// F6_MODE filled with 500 characters '0' (no e-filing from F6 until the host says so).
void fill_f6_mode(EfileParams& e);

// Whether F6 (the key and the "6:実 行" button alike) runs the e-filing step: F6_MODE
// begins with a character other than '0'. An empty F6_MODE (the host reset the
// parameters) prepares no run, as '0' does: F6 is then an ordinary key.
bool f6_run_prepared(const EfileParams& e);

// ESC [ 201 ; len ; n W with its text; ESC [ 200 ; len ; n W with its text.
void esc201(Kvgp2& k, int32_t n, std::string_view text);
void esc200(Kvgp2& k, int32_t n, std::string_view text);

// The refusal box of a run prepared with ESC [ 200 W alone (the password masked).
void ShowDenshi200Refusal(Kvgp2& k);
// The e-filing run of the stored parameters: the step iSendMode chooses, for the national
// (cmd201Mode 1) or local (2) operating mode; nothing without one (forms/efile/bridge.cpp).
void DoDenshi201(Kvgp2& k);

// The file names among the parameters, with the room of their fields (bytes, the ending
// NUL included). A name is kept whole as the host gave it (up to a NUL) even when it does
// not fit its field: a run never uses a piece of it as another name, and refuses the
// whole parameter set instead (name_that_does_not_fit).
struct EfileName {
    std::string EfileParams::*field;
    std::size_t width;
    const char* label;
};
inline constexpr std::size_t kEfileNameCount = 8;
extern const EfileName kEfileNames[kEfileNameCount];
// The first name of the parameter set that does not fit its field; nullptr when all fit.
const EfileName* name_that_does_not_fit(const EfileParams& e);

// The password as boxes and logs may show it.
std::string masked(std::string_view secret);

}  // namespace kvgp2
