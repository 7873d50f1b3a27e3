// The relay's check of the CA bundle cert_velmorac.pem in its working folder, before a TLS
// connection. The format and checksum are common/core/ca_bundle.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/core/ca_bundle.h"

namespace relay {

class Report;

inline constexpr int kBundleCannotOpen = -99;
inline constexpr int kBundleTooShort = -98;
inline constexpr int kBundleTooLarge = -97;
inline constexpr int kBundleChecksum = -41;
inline constexpr int kBundleRejected = -42;
inline constexpr int kBundleNoMark = -43;

inline constexpr std::size_t kBundleReadMax = common::ca_bundle::kBundleReadMax;
inline constexpr std::size_t kBundleMinSize = 1000;

// ck_cert_parity: the trailer check on the bundle text; age in days or -41, -42, -43 with
// the words in errmb. -41 and -42 are logged to pemdumplog.txt in `folder`.
int ck_cert_parity(std::string_view text, const common::ca_bundle::Constants& constants,
                   int64_t now, const std::filesystem::path& folder, std::string& errmb);

// check_cert_file: reports "D  checking certfile(1)   %s", reads at most 999,980 bytes
// of <folder>/cert_velmorac.pem (-99 cannot open, also a FIFO, a device, a socket or a
// folder; -98 fewer than 1000 bytes; -97 longer than 999,980 bytes), reports
// "D  checking certfile(2)               ", runs ck_cert_parity and reports
// "D  good checked certfile   %d " with its result. Returns the age in days or the
// negative result. *text (when given) gets the bytes read when the check passed: the
// relay's trust store, so the file is read only once.
int check_cert_file(const std::filesystem::path& folder,
                    const common::ca_bundle::Constants& constants, int64_t now,
                    Report& report, std::string& errmb, std::optional<std::string>* text = nullptr);

// testlog: appends "%d %s\n" to pemdumplog.txt in folder when it can be opened.
void testlog(const std::filesystem::path& folder, const std::string& text, int code);

}  // namespace relay
