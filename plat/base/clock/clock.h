// Wall clock and tick counts (GetLocalTime, GetSystemTime, GetTickCount, Sleep).
#pragma once

#include <chrono>
#include <cstdint>

namespace plat::clock {

constexpr uint32_t INFINITE = 0xFFFFFFFFu;

// SYSTEMTIME: calendar fields, month 1..12, day_of_week 0 (Sunday)..6, milliseconds 0..999.
struct SystemTime {
    int year = 0;
    int month = 0;
    int day_of_week = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliseconds = 0;
};

// GetLocalTime: now, in the local time zone (TZ as the C library reads it).
SystemTime local_time();
// GetSystemTime: now, in UTC.
SystemTime system_time();
// The fields of a given instant, local or UTC.
SystemTime to_system_time(std::chrono::system_clock::time_point t, bool local);

// GetTickCount: milliseconds since the machine started (suspend included), wrapping at
// 2^32 like the Windows counter (every 49.7 days).
uint32_t tick_count();
// GetTickCount64: the same without the wrap.
uint64_t tick_count64();

// Sleep: pauses the calling thread for ms milliseconds; 0 yields the rest of the time
// slice; INFINITE never returns.
void sleep_ms(uint32_t ms);

}  // namespace plat::clock
