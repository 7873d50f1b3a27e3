// Exit codes of the TLS relay proxy_kvterm that the frame explains to the user when the
// relay ends without a final report (the report file is the usual channel; the exit code
// is the only one left when that file cannot be written).
#pragma once

namespace common::relay_exit {

// The report file could not be written (a full or read-only temporary drive): the relay
// ended at once instead of working on without telling the frame anything.
inline constexpr int kReportUnwritable = 4;
// The host's name was not found: no such name, or the name server did not answer (the
// report says which).
inline constexpr int kNameNotFound = 5;

}  // namespace common::relay_exit
