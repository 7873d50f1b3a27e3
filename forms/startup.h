// Form window start-up: the command line the frame gives, the start-up record, the
// palette, the zoom list labels, and (in the program) the windows and the hand-over to the
// frame.
#pragma once

#include <string>
#include <string_view>

#include "forms/kvgp2.h"

namespace kvgp2 {

enum class StartResult { ok, host_name_error };

// The command-line items (split with the Windows rules) as the start-up walks them; reads
// the start-up record when -T names one. host_name_error: an empty -I.
StartResult parse_command_line(Kvgp2& k, std::string_view cmdline);
// Record fields from the 456 record bytes (fewer: what there is).
void take_record(Kvgp2& k, const uint8_t* bytes, std::size_t size);
void MakePalette(Kvgp2& k);
void MakeBaiLabels(Kvgp2& k);
// The base ("C:\") of the current directory's drive.
std::string current_base();
// Clears the program's tables and texts.
void InitValue(Kvgp2& k);
// The start-up log (debug bit 1): the drawing window's show result, the start-up record's
// fields and the w item.
void StartupDump(Kvgp2& k);

}  // namespace kvgp2
