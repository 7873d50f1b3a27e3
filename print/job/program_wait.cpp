#include "print/job/program_wait.h"

#include <algorithm>
#include <chrono>

#include "plat/win/win.h"

namespace quill::job {

ProgramWait WaitForProgramEnd(plat::process::Process& program, uint32_t timeout_ms) {
    using clock = std::chrono::steady_clock;
    const bool bounded = timeout_ms != plat::process::INFINITE;
    const auto until = clock::now() + std::chrono::milliseconds(bounded ? timeout_ms : 0);
    auto ended = [&] { return program.wait(0) == plat::process::WAIT_OBJECT_0; };
    auto ending = [] { return plat::process::end_signal() != 0; };
    for (;;) {
        if (ended()) return ProgramWait::ended;
        if (ending()) return ProgramWait::abandoned;
        const auto now = clock::now();
        if (bounded && now >= until) return ProgramWait::timed_out;
        // Without a bound the loop itself ends on the signal; with one it runs to the time
        // left, looking at the signal as at the program's end.
        const int left = bounded ? static_cast<int>(std::max<int64_t>(
                                       std::chrono::ceil<std::chrono::milliseconds>(until - now).count(), 1))
                                 : -1;
        plat::win::run_modal_loop([&] { return ended() || ending(); }, left);
        // A loop that returns at once, with neither the end nor the signal nor the time, is
        // one the process is quitting through.
        if (clock::now() - now < std::chrono::microseconds(200) && !ended() && !ending() &&
            (!bounded || clock::now() < until))
            return ProgramWait::abandoned;
    }
}

}  // namespace quill::job
