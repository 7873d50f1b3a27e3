// The Qt-free core: formatting and whole writes.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/core/io.h"
#include "common/core/strfmt.h"
#include "plat/base/text/text.h"

namespace {

TEST(CoreFormat, FormatsLikePrintf) {
    EXPECT_EQ(common::fmt("%s=%d|%5.2f|%-3s|", "n", -12, 3.14159, "x"), "n=-12| 3.14|x  |");
    EXPECT_EQ(common::fmt("%%"), "%");
    EXPECT_EQ(common::fmt("plain"), "plain");
    // Longer than any fixed buffer: nothing is cut.
    std::string big(5000, 'q');
    EXPECT_EQ(common::fmt("<%s>", big.c_str()), "<" + big + ">");
    // CP932 bytes in arguments pass through untouched.
    const std::string kanji = plat::text::sj("売上");
    EXPECT_EQ(common::fmt("[%s]", kanji.c_str()), "[" + kanji + "]");
}

TEST(CoreFormat, Utf8FormatComesOutAsCp932) {
    EXPECT_EQ(common::fmt_sj("番号=%d", 7), plat::text::sj("番号=7"));
    // ソ is 0x83 0x5C in CP932: its trail byte is no part of a conversion.
    EXPECT_EQ(common::fmt_sj("ソ%s", "a"), plat::text::sj("ソa"));
}

TEST(CoreWriteAll, WritesEverythingThroughShortWrites) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Larger than a pipe's buffer, so the writer sees short writes while the reader drains.
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    });
    EXPECT_TRUE(common::write_all(fds[1], data.data(), data.size()));
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(got, data);
}

TEST(CoreWriteAll, ReportsAFailedWrite) {
    // A device that is always full: the write fails with ENOSPC, never reports success.
    int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(common::write_all(fd, "abc", 3));
    ::close(fd);
}

}  // namespace
