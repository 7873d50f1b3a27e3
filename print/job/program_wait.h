// The wait of a screen for an outside program it started (the bookmark tool, the document
// filing plug-ins): the loop keeps running meanwhile (paint, timers, the window's close),
// and an ending signal ends the wait at once.
#pragma once

#include <cstdint>

#include "plat/base/process/process.h"

namespace quill::job {

enum class ProgramWait {
    ended,      // the program has ended
    timed_out,  // the bound passed first; the program still runs
    abandoned,  // an ending signal (or the process's quit) ended the wait; the program runs on
};

// Waits for the end of `program` with the message loop running, at most timeout_ms
// (plat::process::INFINITE: no bound of its own).
ProgramWait WaitForProgramEnd(plat::process::Process& program, uint32_t timeout_ms);

}  // namespace quill::job
