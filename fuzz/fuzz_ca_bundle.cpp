// Fuzz target for the CA bundle trailer (common/core/ca_bundle.h): whatever the bytes,
// parse_trailer and check_text stay inside the text and agree with each other, and a
// bundle that seal() made from the same bytes checks good, also after LF -> CR LF.
// fuzz-libs: qel_core
// fuzz-max-len: 262144 (a bundle of some dozens of certificates and its trailer)
#include "common/core/ca_bundle.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace cab = common::ca_bundle;

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "fuzz_ca_bundle: %s\n", what);
    std::abort();
}

void expect(bool ok, const char* what) {
    if (!ok) fault(what);
}

// A fixed clock for the age: 2026-12-14, as a reader's time(nullptr) would be.
constexpr int64_t kNow = 1797206400;

bool word_byte(char c) { return c != ' ' && c != '\r' && c != '\n' && c != '\t'; }

// What the readers see: the text up to its first NUL byte.
std::string_view up_to_nul(std::string_view t) {
    auto nul = t.find('\0');
    return nul == std::string_view::npos ? t : t.substr(0, nul);
}

void check_any_text(std::string_view raw, const cab::Constants& k) {
    const std::string_view text = up_to_nul(raw);
    const std::optional<cab::Trailer> t = cab::parse_trailer(raw);
    const cab::Check c = cab::check_text(raw, k, kNow);
    expect(c.text_length == text.size(), "text length is not the length up to the NUL");

    const std::size_t mark = text.find(cab::kTrailerMark);
    if (mark == std::string_view::npos) {
        expect(!t.has_value(), "a trailer without a mark");
        expect(c.verdict == cab::Verdict::no_mark, "no mark but another verdict");
        expect(c.time_offset == text.size(), "no mark: time offset is not the text end");
        return;
    }
    expect(t.has_value(), "a mark but no trailer");
    expect(t->covered == mark, "covered bytes are not those in front of the first mark");
    expect(t->checksum_offset <= text.size(), "checksum offset past the text");
    expect(t->checksum_offset > mark, "checksum offset in front of the mark");
    expect(t->time_offset <= text.size(), "time offset past the text");
    expect(t->time_offset >= t->checksum_offset, "time field in front of the checksum field");
    expect(t->date.size() <= text.size(), "date longer than the text");
    for (char ch : t->date) expect(word_byte(ch), "date word holds a separator");
    if (!t->date.empty())
        expect(text.find(t->date, t->checksum_offset) != std::string_view::npos,
               "date word is not in the trailer");
    // The time field holds at most 18 digits: never beyond +-10^18.
    expect(t->time > -1000000000000000000LL && t->time < 1000000000000000000LL,
           "time beyond 18 digits");

    const uint32_t computed = cab::checksum(text.substr(0, mark), k.seed);
    expect(c.computed == computed, "check_text checksum differs from checksum()");
    expect(c.stored == t->stored, "check_text stored checksum differs from parse_trailer");
    expect(c.time == t->time && c.time_offset == t->time_offset, "check_text trailer fields differ");
    cab::Verdict want = computed != t->stored              ? cab::Verdict::checksum_mismatch
                        : computed == k.rejected_checksum ? cab::Verdict::rejected_edition
                                                          : cab::Verdict::ok;
    expect(c.verdict == want, "verdict does not follow from the checksums");
    if (c.verdict == cab::Verdict::ok) expect(c.age_days >= 0, "negative age");

    // The same text with its checksum as the rejected edition is refused as such.
    if (c.verdict == cab::Verdict::ok) {
        cab::Constants r = k;
        r.rejected_checksum = computed;
        expect(cab::check_text(raw, r, kNow).verdict == cab::Verdict::rejected_edition,
               "rejected edition not refused");
    }
}

// seal() over the bytes (cut at the NUL, ending with a line end as a PEM body does) gives a
// bundle that checks good, and still does once every LF became CR LF.
void check_sealed(std::string_view raw, const cab::Constants& k, int64_t time) {
    std::string body(up_to_nul(raw));
    if (body.find(cab::kTrailerMark) != std::string::npos) return;  // not a body seal() takes
    if (body.empty() || body.back() != '\n') body += '\n';
    const std::string sealed = cab::seal(body, k, "2027/01/15", time, "velmorac");
    const uint32_t sum = cab::checksum(body, k.seed);
    const cab::Check c = cab::check_text(sealed, k, kNow);
    const cab::Verdict want =
        sum == k.rejected_checksum ? cab::Verdict::rejected_edition : cab::Verdict::ok;
    expect(c.verdict == want, "a sealed bundle does not check good");
    expect(c.stored == sum && c.computed == sum, "sealed checksum differs");
    expect(c.time == time, "sealed time not read back");
    auto t = cab::parse_trailer(sealed);
    expect(t && t->covered == body.size(), "sealed trailer not found behind the body");
    expect(t->date == "2027/01/15", "sealed date not read back");
    if (want == cab::Verdict::ok) {
        const int64_t d = time > kNow ? time - kNow : kNow - time;
        expect(c.age_days == d / 86400, "age in days");
    }

    std::string crlf;
    crlf.reserve(sealed.size() * 2);
    for (char ch : sealed) {
        if (ch == '\n') crlf += '\r';
        crlf += ch;
    }
    const cab::Check c2 = cab::check_text(crlf, k, kNow);
    expect(c2.verdict == c.verdict && c2.stored == sum && c2.time == time,
           "LF -> CR LF changed the check");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const cab::Constants builtin{};
    check_any_text(bytes, builtin);

    // Constants from the first 8 bytes (as a site's qel_link.ini may set them), and a
    // trailer time in the years 1970..2106 from the next 4.
    if (size >= 12) {
        auto word = [&](std::size_t at) {
            return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                   uint32_t(data[at + 3]) << 24;
        };
        const cab::Constants site{word(0), word(4)};
        const std::string_view rest = bytes.substr(12);
        check_any_text(rest, site);
        check_sealed(rest, site, static_cast<int64_t>(word(8)));
    }
    check_sealed(bytes, builtin, kNow - 5 * 86400);
    return 0;
}
