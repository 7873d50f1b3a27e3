// The login password in the host data the form window logs and shows: the mask over the
// byte stream (split anywhere between blocks), and the command log, the raw-data box and
// the operation logs of a form window object fed as the frame feeds it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "forms/bytepath.h"
#include "forms/efile/hostmask.h"
#include "forms/kvgp2.h"
#include "forms/settings.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using kvgp2::efile::HostDataMask;

std::string w(int code, std::string_view len, int n, std::string_view text) {
    return "\x1b[" + std::to_string(code) + ";" + std::string(len) + ";" + std::to_string(n) + "W" + std::string(text);
}

struct MaskCase {
    const char* name;
    std::string in, out;
};

std::vector<MaskCase> mask_cases() {
    const std::string big(3000, 'x');
    return {
        {"current password command", "a" + w(201, "11", 3, "Pw-Secret99") + "b", "a" + w(201, "11", 3, "****") + "b"},
        {"older password command", w(200, "6", 6, "s3cret") + "\r", w(200, "6", 6, "****") + "\r"},
        {"other texts stay", w(201, "5", 2, "user1") + w(201, "4", 4, "C:\\r"), w(201, "5", 2, "user1") + w(201, "4", 4, "C:\\r")},
        {"password of 201 is 3, of 200 is 6", w(200, "3", 3, "abc") + w(201, "3", 6, "def"),
         w(200, "3", 3, "abc") + w(201, "3", 6, "def")},
        // The byte path reads numbers with blanks before them, commas in them and more
        // parameters than three; NUL bytes are dropped and do not count.
        {"numbers as the byte path reads them", "\x1b[ 2,01;1,1; 3;7Wsecret-word", "\x1b[ 2,01;1,1; 3;7W****"},
        {"NUL inside", std::string("\x1b[201;4;3W") + std::string("pa\0ss", 5) + "X", std::string("\x1b[201;4;3W****X")},
        {"a blank before W is the final byte", "\x1b[201;4;3 Wpass", "\x1b[201;4;3 Wpass"},
        {"ESC in the password counts as its byte", "\x1b[201;3;3Wa\x1b" "bZ", "\x1b[201;3;3W****Z"},
        // A length beyond the longest sequence cannot hide more than the byte path holds.
        {"huge length", "\x1b[201;99999;3W" + big, "\x1b[201;99999;3W****" + big.substr(2800)},
        {"negative length", "\x1b[201;-1;3W" + big, "\x1b[201;-1;3W****" + big.substr(2800)},
        {"zero length hides nothing", "\x1b[201;0;3Wabc", "\x1b[201;0;3Wabc"},
        // The byte path takes the second ESC as the end of a sequence; hiding more than it
        // stores is harmless.
        {"escape doubled", "\x1b\x1b[201;2;3Wpwx", "\x1b\x1b[201;2;3W****x"},
    };
}

TEST(HostDataMask, HidesThePasswordWhereverTheBlocksSplit) {
    for (const MaskCase& c : mask_cases()) {
        SCOPED_TRACE(c.name);
        {
            HostDataMask m;
            EXPECT_EQ(m.apply(c.in), c.out);
        }
        // Split at every position into two blocks, and one byte per block.
        for (std::size_t at = 0; at <= c.in.size() && at < 64; ++at) {
            HostDataMask m;
            std::string got = m.apply(std::string_view(c.in).substr(0, at));
            got += m.apply(std::string_view(c.in).substr(at));
            EXPECT_EQ(got, c.out) << "split at " << at;
        }
        HostDataMask m;
        std::string got;
        for (char ch : c.in) got += m.apply(std::string_view(&ch, 1));
        EXPECT_EQ(got, c.out);
    }
}

struct BoxOps : kvgp2::FormOps {
    std::vector<std::string> boxes;
    int message_box(kvgp2::HWND, std::string_view text, std::string_view, unsigned) override {
        boxes.emplace_back(text);
        return 1;
    }
};

unsigned mode_of(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(HostDataMask, CommandLogAndDumpBoxNeverHoldThePasswordAndTheLogsArePrivate) {
    qel_test::DriveTree tree;
    // Logs of an earlier run, readable by everyone: narrowed on the next line.
    tree.write("C/qel/kvinf/CommandLog.txt", "old\r\n");
    tree.write("C/qel/kvinf/ErrorLog.txt", "old\r\n");
    fs::permissions(tree.root() / "C/qel/kvinf/CommandLog.txt", fs::perms(0644));
    fs::permissions(tree.root() / "C/qel/kvinf/ErrorLog.txt", fs::perms(0644));
    BoxOps ops;
    kvgp2::Kvgp2 k;
    k.ops = &ops;
    k.st.base = "C:\\";
    k.st.win_no = 2;
    k.ft.FileNo = 1;      // the operation log writes once a form is open
    k.set.debug = 1 | 2 | 4;
    k.st.datadump = 2;
    const std::string secret = "Pw-Secret99";
    const std::string bytes = w(201, "1", 0, "1") + w(201, "11", 3, secret) + w(201, "3", 2, "u-1");
    // The frame's blocks may cut the command anywhere, the password included.
    const std::size_t cuts[] = {0, 9, 17, 23, bytes.size()};
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
        std::string part = bytes.substr(cuts[i], cuts[i + 1] - cuts[i]);
        kvgp2::OnCopyData(k, 'C', reinterpret_cast<const uint8_t*>(part.data()), part.size());
    }
    kvgp2::close_command_log(k);
    // The window itself got the password.
    EXPECT_EQ(k.ef.etaxApiPassword, secret);
    EXPECT_EQ(k.ef.riyoushaNo, "u-1");

    const fs::path log = tree.root() / "C/qel/kvinf/CommandLog.txt";
    std::string text = qel_test::read_file(log).value_or("");
    std::string all;
    for (char c : text)
        if (c != '\r' && c != '\n') all.push_back(c);  // the blocks' pieces, joined
    EXPECT_EQ(all.find("Pw-"), std::string::npos) << text;
    EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
    EXPECT_NE(all.find("****"), std::string::npos) << text;
    EXPECT_NE(all.find("(ESC)[201;3;2Wu-1"), std::string::npos) << text;
    EXPECT_EQ(mode_of(log), 0600u);
    EXPECT_EQ(mode_of(tree.root() / "C/qel/kvinf/ErrorLog.txt"), 0600u);

    std::string shown;
    for (const auto& b : ops.boxes) shown += b;
    EXPECT_NE(shown.find("****"), std::string::npos);
    EXPECT_EQ(shown.find("Secret"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Pw-"), std::string::npos) << shown;

    // A new log is made private from the start.
    qel_test::DriveTree fresh;
    fresh.write("C/qel/kvinf/.keep", "");
    kvgp2::Kvgp2 k2;
    k2.ops = &ops;
    k2.st.base = "C:\\";
    k2.set.debug = 2;
    kvgp2::OnCopyData(k2, 'C', reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    kvgp2::close_command_log(k2);
    EXPECT_EQ(mode_of(fresh.root() / "C/qel/kvinf/CommandLog.txt"), 0600u);
    EXPECT_EQ(qel_test::read_file(fresh.root() / "C/qel/kvinf/CommandLog.txt").value_or("").find(secret), std::string::npos);
}

}  // namespace
