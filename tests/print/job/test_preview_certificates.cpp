// The preview clean-up of the real print program (-delprv, as the frame runs it at every
// start) with a mapping file whose preview folder is the suite folder or a folder of the
// signing certificates, with the mask *.*: old print data goes, the sealed TLS trust file
// and the signing certificates stay, whatever spelling the mapping file uses.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "job_test.h"
#include "program_fixture.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new job_test::ProgramEnv("print_job_test_preview_certificates"));

class PreviewCertificates : public job_test::ProgramFixture {
protected:
    // A file of the drive tree, last changed an hour ago (old enough for any clean-up).
    void old_file(const std::string& rel, const std::string& body) {
        tree_.write(rel, body);
        fs::last_write_time(tree_.root() / rel, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
};

TEST_F(PreviewCertificates, TheCleanUpKeepsTheTrustFileAndSigningCertificates) {
    struct Case {
        const char* drive;
        const char* folder;
        std::vector<std::string> gone;  // print data the clean-up takes
    } cases[] = {
        {"C:\\", "QEL\\", {"C/qel/P0001.pdat"}},
        {"c:\\", "qel\\bunsho\\..\\", {"C/qel/P0001.pdat"}},
        {"C:\\", "Qel\\Ulex\\Bin\\Cert\\", {"C/qel/ulex/bin/cert/old.pdf"}},
        {"C:/", "qel/ulex/bin/cert/", {"C/qel/ulex/bin/cert/old.pdf"}},
    };
    const std::vector<std::string> kept = {"C/qel/cert_velmorac.pem", "C/qel/Office.P12", "C/qel/backup.pfx",
                                           "C/qel/ulex/bin/cert/signer.p12", "C/qel/ulex/bin/cert/tax.pfx",
                                           "C/qel/ulex/bin/cert/chain.PEM"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.drive) + c.folder);
        for (const auto& k : kept) old_file(k, "-----BEGIN CERTIFICATE-----\n" + k + "\n");
        for (const auto& g : c.gone) old_file(g, "print data");
        mapping(std::string("[PreviewPrinter]\r\nDrive=") + c.drive + "\r\nFolder=" + c.folder +
                "\r\nTitleHeader=\r\nFile=*.*\r\nDeleteTime=0\r\n");
        fs::last_write_time(qel_ / "WinPrinterSet.inf", fs::file_time_type::clock::now() - std::chrono::hours(1));
        ASSERT_TRUE(run({"-delprv"}, 30000)) << "the clean-up did not end";
        for (const auto& k : kept) {
            EXPECT_EQ(qel_test::read_file(tree_.root() / k).value_or("<gone>"),
                      "-----BEGIN CERTIFICATE-----\n" + k + "\n")
                << k;
        }
        for (const auto& g : c.gone) EXPECT_FALSE(fs::exists(tree_.root() / g)) << g << " was not cleaned up";
        EXPECT_TRUE(fs::exists(qel_ / "WinPrinterSet.inf"));
        EXPECT_TRUE(fs::exists(qel_ / "QuillmarkII.exe"));
    }
}

}  // namespace
