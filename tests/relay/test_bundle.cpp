// The CA bundle format (common/core/ca_bundle) and the relay's check of cert_velmorac.pem.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/core/ca_bundle.h"
#include "plat/base/text/text.h"
#include "relay/bundle_check.h"
#include "relay/report.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
namespace cab = common::ca_bundle;
using relay::check_cert_file;

namespace {

// Fixed clock in seconds so every age is reproducible; whole days are kNow / 86400 = 20833.
constexpr int64_t kNow = 1'800'000'000;

// A body of label and comment lines around a certificate-like block, > 1000 bytes, with a
// Shift-JIS label line.
std::string body(std::string_view line_end = "\n") {
    // The body is the label line plus 22 block lines; with LF endings the 20 repeated 64-character
    // lines alone take 20 × 65 = 1300 bytes, above the 999-byte file that is rejected as too
    // short.
    std::string b;
    // The label is Shift-JIS encoded, so the body holds bytes of 128 and above, which the checksum
    // skips.
    b += plat::text::sj("# ルート証明書") + std::string(line_end);
    b += "-----BEGIN CERTIFICATE-----" + std::string(line_end);
    for (int i = 0; i < 20; ++i)
        b += "MIIDdzCCAl+gAwIBAgIEAgAAuTANBgkqhkiG9w0BAQUFADBaMQswCQYDVQQGEwJJ" +
             std::string(line_end);
    b += "-----END CERTIFICATE-----" + std::string(line_end);
    return b;
}

// Binary mode keeps CRLF bodies byte for byte, so the relay reads exactly what seal produced.
void write(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

TEST(CaBundle, ChecksumRotatesAndSkipsBlanksControlAndHighBytes) {
    // seed 0x80000001: rotl -> 0x00000003 ^ 'A' = 0x42; rotl -> 0x84 ^ 'B' = 0xC6
    EXPECT_EQ(cab::checksum("AB", 0x80000001u), 0xC6u);
    // Spaces, CR, LF, tab, control bytes and bytes of 128 or more are all skipped, so only 'A' and
    // 'B' are folded in and the result equals the plain "AB" case.
    EXPECT_EQ(cab::checksum(" A\r\n\x01\x80\xFF" "B\t", 0x80000001u), 0xC6u);
    // 127 takes part, 128 does not
    EXPECT_EQ(cab::checksum("\x7F", 0u), 0x7Fu);
    // Empty input folds nothing, so the seed comes back unchanged.
    EXPECT_EQ(cab::checksum("", 0x12345678u), 0x12345678u);
}

// Sealing with LF and with CRLF must give the same computed checksum, because CR and LF take no
// part in it.
TEST(CaBundle, SealedBundleChecksAndCrLfKeepsTheChecksum) {
    const cab::Constants k;
    const std::string lf = cab::seal(body("\n"), k, "2027/01/15", kNow - 3 * 86400, "velmorac");
    const std::string crlf =
        cab::seal(body("\r\n"), k, "2027/01/15", kNow - 3 * 86400, "velmorac", "\r\n");
    for (const std::string& text : {lf, crlf}) {
        cab::Check c = cab::check_text(text, k, kNow);
        EXPECT_EQ(c.verdict, cab::Verdict::ok);
        EXPECT_EQ(c.computed, c.stored);
        EXPECT_EQ(c.age_days, 3);
        EXPECT_EQ(c.time, kNow - 3 * 86400);
        // the time field lies within the last 50 bytes (what the frame's check requires)
        EXPECT_LE(c.text_length - c.time_offset, 50u);
    }
    EXPECT_EQ(cab::check_text(lf, k, kNow).computed, cab::check_text(crlf, k, kNow).computed);
    auto t = cab::parse_trailer(lf);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->date, "2027/01/15");
    // covered is the number of bytes the trailer's checksum spans: the whole body before the mark.
    EXPECT_EQ(t->covered, body().size());
}

TEST(CaBundle, VerdictsAndAge) {
    const cab::Constants k;
    const std::string good = cab::seal(body(), k, "2027/01/15", kNow, "d");
    struct Case {
        std::string name;
        std::string text;
        cab::Verdict verdict;
        int64_t age;
    };
    std::string damaged_body = good;
    // Swapping M and N always changes the byte while keeping it a printable letter, so the
    // checksum sees the change.
    damaged_body[40] = damaged_body[40] == 'M' ? 'N' : 'M';
    std::string damaged_field = good;
    // Eight bytes just past the mark become non-hex text; the last check in this test shows the
    // stored value then reads as 0, which cannot match.
    damaged_field.replace(good.find(cab::kTrailerMark) + 11, 8, "zzzzzzzz");
    std::string nul_before_mark = good;
    // check_text treats the zero byte as the end of the text, so the trailer after it is never
    // found.
    nul_before_mark[10] = '\0';
    // Age counts whole days either way from kNow: 86399 s gives 0, 86400 s gives 1, and a time 10
    // days ahead also gives 10; a trailer without a time field counts from time 0, giving kNow /
    // 86400 = 20833.
    const Case cases[] = {
        {"good", good, cab::Verdict::ok, 0},
        {"no mark", body(), cab::Verdict::no_mark, 0},
        {"body changed", damaged_body, cab::Verdict::checksum_mismatch, 0},
        {"checksum field damaged", damaged_field, cab::Verdict::checksum_mismatch, 0},
        {"text ends at a zero byte", nul_before_mark, cab::Verdict::no_mark, 0},
        {"10 days ahead", cab::seal(body(), k, "x", kNow + 10 * 86400, "d"), cab::Verdict::ok, 10},
        {"86399 s", cab::seal(body(), k, "x", kNow - 86399, "d"), cab::Verdict::ok, 0},
        {"86400 s", cab::seal(body(), k, "x", kNow - 86400, "d"), cab::Verdict::ok, 1},
        {"no time field", body() + std::string(cab::kTrailerMark) + " " +
                              [&] { char b[9]; std::snprintf(b, 9, "%08X", cab::checksum(body(), k.seed)); return std::string(b); }() +
                              "\n",
         cab::Verdict::ok, kNow / 86400},
    };
    for (const auto& c : cases) {
        cab::Check r = cab::check_text(c.text, k, kNow);
        EXPECT_EQ(r.verdict, c.verdict) << c.name;
        // Age is only meaningful for an ok verdict, so it is compared only then.
        if (c.verdict == cab::Verdict::ok) {
            EXPECT_EQ(r.age_days, c.age) << c.name;
        }
    }
    EXPECT_EQ(cab::check_text(damaged_field, k, kNow).stored, 0u);
}

TEST(CaBundle, RejectedEditionAndSeedComeFromTheConstants) {
    cab::Constants k;
    const std::string text = cab::seal(body(), k, "2015/11/14", kNow, "d");
    cab::Constants rejecting = k;
    // The sealed body's own checksum is marked as rejected, so a correctly sealed edition still
    // fails.
    rejecting.rejected_checksum = cab::checksum(body(), k.seed);
    EXPECT_EQ(cab::check_text(text, rejecting, kNow).verdict, cab::Verdict::rejected_edition);
    cab::Constants other_seed = k;
    // Flipping one seed bit makes the recomputed checksum differ from the stored one, showing the
    // seed comes from the constants and not from the text.
    other_seed.seed ^= 1;
    EXPECT_EQ(cab::check_text(text, other_seed, kNow).verdict, cab::Verdict::checksum_mismatch);
}

// check_cert_file through a real file, its report lines (echoed) and the error log.
struct FileCheck {
    int result;
    std::string out;  // echoed report lines
    std::string errmb;
};

// Stdout is captured around the check alone, so out holds just the report lines it echoes.
FileCheck run_check(const fs::path& folder, const cab::Constants& k) {
    relay::Report report(folder / "status", folder, true);
    std::string errmb;
    testing::internal::CaptureStdout();
    int r = check_cert_file(folder, k, kNow, report, errmb);
    return {r, testing::internal::GetCapturedStdout(), errmb};
}

// Pads to 30 characters and wraps in quotes; "D  good checked certfile   40 " is already 30 long
// and gets no padding.
std::string echoed(const std::string& text) {
    std::string t = text;
    while (t.size() < 30) t += ' ';
    return "'" + t + "'\n";
}

TEST(RelayBundleCheck, ResultsReportsAndLog) {
    qel_test::TempDir dir;
    const cab::Constants k;
    const fs::path pem = dir.path() / "cert_velmorac.pem";
    const std::string line1 = echoed("D  checking certfile(1)   cert_velmorac.pem");
    const std::string line2 = echoed("D  checking certfile(2)               ");

    // No file: only the first report line is printed before the check gives up.
    FileCheck c = run_check(dir.path(), k);  // missing
    EXPECT_EQ(c.result, relay::kBundleCannotOpen);
    EXPECT_EQ(c.out, line1);

    // 999 bytes is one short of the 1000-byte minimum, again with only the first line.
    write(pem, std::string(999, 'A'));
    c = run_check(dir.path(), k);
    EXPECT_EQ(c.result, relay::kBundleTooShort);
    EXPECT_EQ(c.out, line1);

    // On success the result is the age in days, here 40, and no dump log is written.
    write(pem, cab::seal(body(), k, "2027/01/15", kNow - 40 * 86400, "d"));
    c = run_check(dir.path(), k);
    EXPECT_EQ(c.result, 40);
    EXPECT_EQ(c.out, line1 + line2 + echoed("D  good checked certfile   40 "));
    EXPECT_FALSE(fs::exists(dir.path() / "pemdumplog.txt"));

    write(pem, body());
    c = run_check(dir.path(), k);
    EXPECT_EQ(c.result, relay::kBundleNoMark);
    EXPECT_EQ(c.errmb, "cert_check : no mark \n");
    // The echoed result is the negative code itself, even though the verdict is a failure.
    EXPECT_EQ(c.out, line1 + line2 + echoed("D  good checked certfile   -43 "));
    EXPECT_FALSE(fs::exists(dir.path() / "pemdumplog.txt"));  // -43 is not logged

    std::string damaged = cab::seal(body(), k, "2027/01/15", kNow, "d");
    // Flipping the low bit of byte 100 changes the body without touching the trailer.
    damaged[100] ^= 1;
    write(pem, damaged);
    c = run_check(dir.path(), k);
    EXPECT_EQ(c.result, relay::kBundleChecksum);
    char expect[128];
    // The message shows the checksum recomputed over the text before the mark, then the stored
    // one, which is the checksum of the unchanged body.
    std::snprintf(expect, sizeof expect, "cert_file err file:%X lastline:%X ",
                  cab::checksum(damaged.substr(0, damaged.find(cab::kTrailerMark)), k.seed),
                  cab::checksum(body(), k.seed));
    EXPECT_EQ(c.errmb, expect);

    cab::Constants rejecting = k;
    rejecting.rejected_checksum = cab::checksum(body(), k.seed);
    write(pem, cab::seal(body(), k, "2015/11/14", kNow, "d"));
    c = run_check(dir.path(), rejecting);
    EXPECT_EQ(c.result, relay::kBundleRejected);
    // A rejected edition is reported with its checksum and the trailer's date.
    std::snprintf(expect, sizeof expect, "cert_file err file=%X 2015/11/14 Old ",
                  rejecting.rejected_checksum);
    EXPECT_EQ(c.errmb, expect);

    // The log keeps one line per logged failure across runs: the checksum error first, then the
    // rejected edition on a later line.
    const std::string log = *qel_test::read_file(dir.path() / "pemdumplog.txt");
    const std::size_t first = log.find('\n');
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.substr(0, 21), "-1 cert_file err file");
    EXPECT_NE(log.find("-1 cert_file err file=", first), std::string::npos);
}

TEST(RelayBundleCheck, OnlyTheFirst999980BytesAreRead) {
    qel_test::TempDir dir;
    const cab::Constants k;
    // A longer file cannot show its seal (it lies past what is read): too large, never
    // "too short" or "no mark".
    std::string big(999'990, 'Q');
    // 999990 bytes plus the trailer exceed the 999980 bytes read, so the seal is cut off and the
    // file is rejected as too large.
    write(dir.path() / "cert_velmorac.pem", cab::seal(big, k, "2027/01/15", kNow, "d"));
    FileCheck c = run_check(dir.path(), k);
    EXPECT_EQ(c.result, relay::kBundleTooLarge);
    // 999000 bytes plus the trailer fit, and the seal dated kNow gives age 0.
    std::string fits(999'000, 'Q');
    write(dir.path() / "cert_velmorac.pem", cab::seal(fits, k, "2027/01/15", kNow, "d"));
    EXPECT_EQ(run_check(dir.path(), k).result, 0);
}

}  // namespace
