// How the tests bound time, so that a busy machine decides no verdict. Two kinds of wait:
//
// - Readiness: a step the product promises to reach but not by when (a program's start, a
//   connect, an install, a window opening, a run's end). The wait ends as soon as the step is
//   seen, or as soon as the process it waits on has ended; its limit, kReadyMs, is no
//   promise of the product: it only names the step that hung before CTest's own time-out of
//   the case (TIMEOUT 300 s, cmake/QelTargets.cmake) would end it without saying which.
//
// - A promise: what the product says it does within a time of its own (a time-out, a poll
//   pace, "at once" against a wait without end). Such a bound is that time plus what the same
//   steps cost here and now: a control run of the same steps without the part under test,
//   measured in the same conditions right before (ControlBound), so load moves the control
//   and the bound together.
#pragma once

#include <chrono>
#include <thread>
#include <cstdint>

namespace qel_test {

// The limit of a readiness wait (see above): long enough that load never reaches it, short
// enough that a hung step is named inside the case's CTest time-out.
inline constexpr int kReadyMs = 120000;

// The time f() takes.
template <class F>
std::chrono::milliseconds time_of(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

// Waits until done() holds, looking every 50 ms, at most ms (kReadyMs for a readiness
// wait); whether it holds.
template <class F>
bool within(int ms, F&& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A bound taken from a control run: the steps under test may cost `factor` times what the
// control cost, plus the product's own time for what the control leaves out (`own`), plus a
// floor for scheduling (`slack`). A step that waits without end (the fault such a bound is
// there for) exceeds it whatever the load; one the load slows is slowed with its control.
struct ControlBound {
    std::chrono::milliseconds control;
    std::chrono::milliseconds own{0};
    int factor = 3;
    std::chrono::milliseconds slack{2000};

    std::chrono::milliseconds bound() const { return control * factor + own + slack; }
};

}  // namespace qel_test
