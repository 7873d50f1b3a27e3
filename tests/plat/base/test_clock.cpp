// Wall clock fields, tick counts and sleeping.
#include "plat/base/clock/clock.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/test_support.h"

using namespace plat::clock;

namespace {

TEST(Clock, FieldsOfAKnownInstant) {
    // 2024-03-05 09:05:07.420 UTC, a Tuesday.
    std::chrono::system_clock::time_point t{std::chrono::seconds(1709629507) + std::chrono::milliseconds(420)};
    SystemTime st = to_system_time(t, false);
    EXPECT_EQ(st.year, 2024);
    EXPECT_EQ(st.month, 3);
    EXPECT_EQ(st.day, 5);
    EXPECT_EQ(st.day_of_week, 2);
    EXPECT_EQ(st.hour, 9);
    EXPECT_EQ(st.minute, 5);
    EXPECT_EQ(st.second, 7);
    EXPECT_EQ(st.milliseconds, 420);
}

TEST(Clock, LocalTimeFollowsTheTimeZone) {
    qel_test::ScopedEnv tz("TZ", "JST-9");
    tzset();
    std::chrono::system_clock::time_point t{std::chrono::seconds(1709629507)};
    SystemTime st = to_system_time(t, true);
    EXPECT_EQ(st.hour, 18);
    EXPECT_EQ(st.day, 5);
    // Now, compared with the C library's view of now.
    std::time_t before = std::time(nullptr);
    SystemTime now = local_time();
    std::tm tm{};
    localtime_r(&before, &tm);
    EXPECT_EQ(now.year, tm.tm_year + 1900);
    EXPECT_EQ(now.month, tm.tm_mon + 1);
    EXPECT_GE(now.milliseconds, 0);
    EXPECT_LE(now.milliseconds, 999);
    SystemTime utc = system_time();
    EXPECT_EQ((utc.hour + 9) % 24, now.hour);
}

TEST(Clock, TickCountAdvancesWithSleep) {
    uint64_t t0 = tick_count64();
    uint32_t s0 = tick_count();
    EXPECT_LT(s0 - static_cast<uint32_t>(t0), 50u);  // the 32-bit count is the low part
    sleep_ms(120);
    uint64_t t1 = tick_count64();
    EXPECT_GE(t1 - t0, 120u);
    EXPECT_LT(t1 - t0, 5000u);
    sleep_ms(0);  // yields, returns
    EXPECT_GE(tick_count64(), t1);
}

}  // namespace
