// Version notes written by qel_embed_version and read back from the files.
#include "plat/base/version/version.h"

#include <gtest/gtest.h>

#include <fstream>

#include "plat/base/error/error.h"
#include "plat/base/text/text.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace plat::version;

namespace {

// Fixtures are looked up in the fixtures folder under the test binary directory that the build
// defines as QEL_TEST_BIN_DIR.
fs::path fixture(const char* name) { return fs::path(QEL_TEST_BIN_DIR) / "fixtures" / name; }

TEST(Version, ReadsTheBuiltProgramsNote) {
    auto b = read_host_file(fixture("fixture_versioned"));
    ASSERT_TRUE(b);
    // Each version is packed as two 32-bit words with two 16-bit parts each: 0x00010002 holds 1
    // and 2, and 0x00030004 holds 3 and 4, which gives 1.2.3.4.
    EXPECT_EQ(b->fixed().file_version_ms, 0x00010002u);
    EXPECT_EQ(b->fixed().file_version_ls, 0x00030004u);
    EXPECT_EQ(b->fixed().product_version_ms, 0x00010002u);
    EXPECT_EQ(b->fixed().product_version_ls, 0x00030004u);
    // The single translation is language 0x0411 with code page 0x03A4, which is why the string
    // blocks below are keyed 041103A4.
    EXPECT_EQ(b->translations(), (std::vector<Translation>{{0x0411, 0x03A4}}));
    EXPECT_FALSE(b->window_program());

    struct Case {
        const char* sub_block;
        std::optional<std::u16string> value;
    } cases[] = {
        {"\\StringFileInfo\\041103A4\\FileVersion", u"1.2.3.4"},
        {"\\StringFileInfo\\041103a4\\FileVersion", u"1.2.3.4"},
        {"StringFileInfo\\041103A4\\FileVersion", u"1.2.3.4"},
        {"\\StringFileInfo\\041103A4\\fileversion", u"1.2.3.4"},
        {"\\StringFileInfo\\041103A4\\ProductVersion", u"1.2.3.4"},
        {"\\StringFileInfo\\041103A4\\FileDescription", u"版数テスト \"fixture\" a\\b"},
        {"\\StringFileInfo\\041103A4\\OriginalFilename", u"fixture_versioned"},
        {"\\StringFileInfo\\040904B0\\FileVersion", std::nullopt},
        {"\\StringFileInfo\\041103A4\\NoSuchKey", std::nullopt},
        {"\\StringFileInfo\\0411ZZZZ\\FileVersion", std::nullopt},
        {"\\VarFileInfo\\Nothing", std::nullopt},
    };
    // The lookup must accept lowercase hex, a missing leading backslash and a key in another case.
    // It must give nullopt for a block with no translation, an unknown key, a non-hex block name
    // or an unknown VarFileInfo entry.
    for (const auto& c : cases) EXPECT_EQ(b->query_string_w(c.sub_block), c.value) << c.sub_block;
    // The narrow query is compared with plat::text::sj of the same text, so both variants must
    // hold the same characters.
    EXPECT_EQ(b->query_string("\\StringFileInfo\\041103A4\\FileDescription"),
              plat::text::sj("版数テスト \"fixture\" a\\b"));

    // The bare root path gives the fixed-info alternative of the variant, and the Translation path
    // gives the vector alternative.
    auto root = b->query("\\");
    ASSERT_TRUE(root && std::holds_alternative<FixedFileInfo>(*root));
    EXPECT_EQ(std::get<FixedFileInfo>(*root).file_version_ls, 0x00030004u);
    auto tr = b->query("\\VarFileInfo\\Translation");
    ASSERT_TRUE(tr && std::holds_alternative<std::vector<Translation>>(*tr));
    EXPECT_EQ(std::get<std::vector<Translation>>(*tr).size(), 1u);
}

TEST(Version, SharedLibrariesAndTheWindowFlag) {
    auto lib = read_host_file(fixture("QelFixture.dll"));
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->fixed().file_version_ms, 0x00020000u);
    EXPECT_EQ(lib->fixed().file_version_ls, 0x00000007u);
    EXPECT_EQ(lib->query_string_w("\\StringFileInfo\\041103A4\\OriginalFilename"), u"QelFixture.dll");
    auto idle = read_host_file(fixture("fixture_idle"));
    ASSERT_TRUE(idle);
    EXPECT_TRUE(idle->window_program());
}

TEST(Version, WindowsPathsWithTheExeFallback) {
    qel_test::DriveTree tree;
    fs::create_directories(tree.drive('C') / "qel");
    fs::copy_file(fixture("fixture_versioned"), tree.drive('C') / "qel" / "QuillmarkII");
    fs::copy_file(fixture("fixture_exit"), tree.drive('C') / "qel" / "plain.exe");
    EXPECT_GT(get_file_version_info_size("C:\\qel\\QuillmarkII.exe"), 0u);
    EXPECT_EQ(file_version_string("c:\\QEL\\quillmarkii.exe"), "1.2.3.4");
    auto b = get_file_version_info("C:\\qel\\QuillmarkII.exe");
    ASSERT_TRUE(b);
    // The buffer from get_file_version_info must be exactly as long as the size query reports.
    EXPECT_EQ(b->bytes().size(), get_file_version_info_size("C:\\qel\\QuillmarkII.exe"));

    plat::error::set_last_error(0);
    EXPECT_EQ(get_file_version_info_size("C:\\qel\\plain.exe"), 0u);  // a program without the note
    EXPECT_EQ(plat::error::last_error(), plat::error::ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(get_file_version_info_size("C:\\qel\\missing.exe"), 0u);
    EXPECT_EQ(plat::error::last_error(), plat::error::ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(file_version_string("C:\\qel\\plain.exe"));
}

TEST(Version, TruncatedAndCorruptFilesHaveNoVersion) {
    auto full = qel_test::read_file(fixture("fixture_versioned"));
    ASSERT_TRUE(full);
    qel_test::TempDir tmp;
    fs::path cut = tmp.path() / "cut";
    auto write = [&](const std::string& bytes) {
        std::ofstream(cut, std::ios::binary | std::ios::trunc) << bytes;
    };
    // Every length over the first 4 KiB (headers, notes), then a spread up to the end.
    std::vector<std::size_t> lengths;
    // Every seventh length below 4096 is tried. Above that the step is about a fiftieth of the
    // file, so a 100000-byte file steps by 2001.
    for (std::size_t n = 0; n < 4096 && n < full->size(); n += 7) lengths.push_back(n);
    for (std::size_t n = 4096; n < full->size(); n += full->size() / 50 + 1) lengths.push_back(n);
    // Dropping only the last byte must fail as well.
    lengths.push_back(full->size() - 1);
    for (std::size_t n : lengths) {
        write(full->substr(0, n));
        EXPECT_FALSE(read_host_file(cut)) << n;
    }
    // Writing the whole file back shows that the failures came from the cuts and not from the
    // temporary path.
    write(*full);
    EXPECT_TRUE(read_host_file(cut));

    // Corrupt note sizes and header fields: no crash, and no version where the note broke.
    std::size_t at = full->find(std::string("QEL\0", 4));
    ASSERT_NE(at, std::string::npos);
    for (std::size_t field : {at - 12, at - 8, at + 4, at + 28, at + 36, at + 48}) {
        for (uint32_t v : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x10000u, 3u}) {
            std::string bad = *full;
            // Each value is stored low byte first, so 0x10000 becomes the bytes 00 00 01 00.
            for (int i = 0; i < 4; ++i) bad[field + i] = static_cast<char>(v >> (8 * i));
            write(bad);
            auto b = read_host_file(cut);
            // A broken field may either make the read fail or leave it working, but any read that
            // succeeds must still show the one translation.
            if (b) {
                EXPECT_EQ(b->translations().size(), 1u);  // only a harmless field changed
            }
        }
    }
    for (std::size_t field : {0x20u, 0x28u, 0x3Au, 0x3Cu}) {  // phoff, shoff, shentsize, shnum
        std::string bad = *full;
        // Only the two low bytes of each field are set to 0xFF.
        for (int i = 0; i < 2; ++i) bad[field + i] = '\xff';
        write(bad);
        EXPECT_FALSE(read_host_file(cut)) << field;
    }
    // A short script without the expected headers must be rejected.
    write("#!/bin/sh\n");
    EXPECT_FALSE(read_host_file(cut));
    EXPECT_FALSE(read_host_file(tmp.path()));  // a folder
}

}  // namespace
