/*
 * Turns system-clock instants into calendar fields, reads a millisecond tick count from the boot
 * clock, and sleeps the calling thread. local_time and system_time both go through to_system_time,
 * and tick_count is tick_count64 cut to its low 32 bits.
 */
#include "plat/base/clock/clock.h"

#include <cerrno>
#include <ctime>
#include <sched.h>

namespace plat::clock {

SystemTime to_system_time(std::chrono::system_clock::time_point t, bool local) {
    using namespace std::chrono;
    auto since = t.time_since_epoch();
    // floor, not truncation: an instant 1.5 s before 1970 gives secs -2 and ms 500, so
    // milliseconds stays within 0..999.
    auto secs = floor<seconds>(since);
    int ms = static_cast<int>(duration_cast<milliseconds>(since - secs).count());
    std::time_t tt = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    if (local) localtime_r(&tt, &tm);
    else gmtime_r(&tt, &tm);
    SystemTime st;
    st.year = tm.tm_year + 1900;
    st.month = tm.tm_mon + 1;
    st.day_of_week = tm.tm_wday;
    st.day = tm.tm_mday;
    st.hour = tm.tm_hour;
    st.minute = tm.tm_min;
    st.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second reads as :59, as on Windows
    st.milliseconds = ms;
    return st;
}

SystemTime local_time() { return to_system_time(std::chrono::system_clock::now(), true); }
SystemTime system_time() { return to_system_time(std::chrono::system_clock::now(), false); }

uint64_t tick_count64() {
    timespec ts{};
    // CLOCK_BOOTTIME counts suspended time too, as the Windows tick count does.
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t tick_count() { return static_cast<uint32_t>(tick_count64()); }

void sleep_ms(uint32_t ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    if (ms == INFINITE) {
        for (;;) {
            timespec ts{3600, 0};
            nanosleep(&ts, nullptr);
        }
    }
    // 2500 ms gives {2 s, 500000000 ns}; after each signal interruption nanosleep starts again
    // with the time that is left.
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    timespec rem{};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

}  // namespace plat::clock
