// What the signing stand-ins read from a document, tried as a hostile or careless file
// would: signatures that name something outside the document (an address, a file, a
// device), encodings a verifier cannot read back, documents whose canonical form takes
// the square of their size, and ending signals while such a file is in progress. The
// local-tax signing program is started with the form window's command line through
// plat::process; every signed file it reports is checked with xmlsec1 --verify.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "support/efile_bench.h"
#include "support/efile_samples.h"
#include "support/loopback_listener.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using qel_test::run_program;

// The signer's certificate, made once: its key and certificate (PEM) and the store file.
class SignerCertificate : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<qel_test::TempDir>();
        ASSERT_TRUE(qel_test::make_test_certificate(key(), pem(), p12(), "Input Signer"));
    }
    static fs::path key() { return dir_->path() / "signer.key"; }
    static fs::path pem() { return dir_->path() / "signer.pem"; }
    static fs::path p12() { return dir_->path() / "signer.p12"; }
    static fs::path dir() { return dir_->path(); }

private:
    static inline std::unique_ptr<qel_test::TempDir> dir_;
};

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new SignerCertificate);

int xmlsec_verify(const fs::path& signed_file) {
    return run_program("/usr/bin/xmlsec1", {"--verify", "--trusted-pem", SignerCertificate::pem().string(),
                                            signed_file.string()});
}

std::string read(const fs::path& p) { return qel_test::read_file(p).value_or(""); }

void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The signer's certificate as KeyInfo carries it (base64 DER): a verifier finds its key in
// it and goes on to the references.
std::string carried_certificate() {
    std::string pem = read(SignerCertificate::pem()), body;
    const std::size_t begin = pem.find('\n') + 1, end = pem.find("-----END");
    for (char ch : pem.substr(begin, end - begin))
        if (ch != '\n' && ch != '\r') body += ch;
    return "<X509Data><X509Certificate>" + body + "</X509Certificate></X509Data>";
}

// A return holding an earlier signature (exclusive canonical form, RSA-SHA256) whose one
// reference has the URI and the transforms given (inner XML of <Transforms>, none when
// empty), its values left to fill (xmlsec1 --sign: key_info "<X509Data><X509Certificate/>
// </X509Data>") or made up with the signer's certificate: what a reader meets before any
// value is checked.
std::string signed_return(const std::string& uri, const std::string& transforms = "", std::string key_info = "") {
    if (key_info.empty()) key_info = carried_certificate();
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Return xmlns=\"urn:test:return\"><Amount Id=\"d1\">12000</Amount>"
           "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
           "<CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
           "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
           "<Reference URI=\"" + uri + "\">" + (transforms.empty() ? "" : "<Transforms>" + transforms + "</Transforms>") +
           "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
           "<DigestValue>AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=</DigestValue></Reference></SignedInfo>"
           "<SignatureValue>AAAA</SignatureValue><KeyInfo>" + key_info + "</KeyInfo></Signature></Return>\n";
}

class EfileInputs : public ::testing::Test, protected qel_test::EfileBench {
protected:
    void SetUp() override {
        ASSERT_TRUE(install());
        for (const char* folder : {"ulex/bin/cert", "ulex/bin/ltax2/bin/cert"}) {
            fs::create_directories(suite_ / folder);
            fs::copy_file(SignerCertificate::p12(), suite_ / folder / "signer.p12");
        }
        script("0\n");
    }

    // Corvale.exe started with the form window's command line over C:\in\list.txt, its
    // result C:\in\r.ret.
    std::optional<plat::process::Process> start_signing(const std::string& list) {
        write(c("in/list.txt"), list);
        return plat::process::create_process_w(plat::text::utf8_to_utf16(
            "C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\in\\list.txt RET=C:\\in\\r.ret"));
    }

    // Writes the document as C:\in\<name>.xtx; its line of a list that signs it into
    // C:\in\<name>_s.xtx.
    std::string listed(const std::string& name, const std::string& document) {
        write(c("in/" + name + ".xtx"), document);
        return "C:\\in\\" + name + ".xtx,C:\\in\\" + name + "_s.xtx\r\n";
    }

    // Runs it to its end; the result file's text.
    std::string sign(const std::string& list) {
        auto p = start_signing(list);
        EXPECT_TRUE(p);
        if (!p) return "";
        EXPECT_EQ(p->wait(120000), plat::process::WAIT_OBJECT_0) << "the run did not end";
        return read(c("in/r.ret"));
    }

    // Waits until the call log holds `what` `times` times while the process runs.
    bool wait_log(plat::process::Process& p, const std::string& what, std::size_t times = 1) {
        while (count_of(standin_log(), what) < times) {
            if (p.exit_code() != plat::process::STILL_ACTIVE) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

// ---- references outside the document ----------------------------------------------------

// Every signature part that names something outside the document is refused before it is
// read: an address (a listener that must see no connection), a file outside the drive tree
// (with a signature over it that verifies), a device that never ends, and the transforms
// that may read other files or take any time. The file is reported not signed with the
// reason, no signed file is made, and the run goes on with the next file, which it signs.
TEST_F(EfileInputs, ASignatureNamingAnythingOutsideTheDocumentIsRefusedUnread) {
    qel_test::LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    const std::string http = "http://127.0.0.1:" + std::to_string(listener.port()) + "/probe";
    // A signature over /etc/hostname that verifies where files are followed (xmlsec1's own
    // defaults): the refusal is the reference's, not a failed check.
    ASSERT_TRUE(fs::exists("/etc/hostname"));
    const fs::path tmpl = SignerCertificate::dir() / "hostname-template.xml", made = logs() / "hostname-signed.xml";
    write(tmpl, signed_return("file:///etc/hostname", "", "<X509Data><X509Certificate/></X509Data>"));
    ASSERT_EQ(run_program("/usr/bin/xmlsec1", {"--sign", "--privkey-pem",
                                               SignerCertificate::key().string() + "," + SignerCertificate::pem().string(),
                                               "--output", made.string(), tmpl.string()}),
              0);
    ASSERT_EQ(xmlsec_verify(made), 0) << "the fixture's signature over /etc/hostname does not verify";
    struct Case {
        const char* name;
        std::string document;
        std::string reason;
    } cases[] = {
        {"http", signed_return(http), "names something other than the document or an Id in it: \"" + http + "\""},
        {"hostname", read(made), "names something other than the document or an Id in it: \"file:///etc/hostname\""},
        {"zero", signed_return("file:///dev/zero"), "names something other than the document or an Id in it: \"file:///dev/zero\""},
        {"relative", signed_return("../../etc/hostname"), "names something other than the document or an Id in it: \"../../etc/hostname\""},
        {"xslt", signed_return("", "<Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xslt-19991116\"/>"),
         "uses the transform \"http://www.w3.org/TR/1999/REC-xslt-19991116\""},
        {"xpath", signed_return("", "<Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\">"
                                    "<XPath>count(//. | //@* | //namespace::*) &gt; 0</XPath></Transform>"),
         "uses the transform \"http://www.w3.org/TR/1999/REC-xpath-19991116\""},
        {"xpointer", signed_return("#xpointer(//*[count(//*) &gt; 1])"),
         "names something other than the document or an Id in it: \"#xpointer(//*[count(//*) > 1])\""},
        {"filter", signed_return("", "<Transform Algorithm=\"http://www.w3.org/2002/06/xmldsig-filter2\">"
                                     "<XPath xmlns=\"http://www.w3.org/2002/06/xmldsig-filter2\" Filter=\"subtract\">"
                                     "//*[count(//*) &gt; 1]</XPath></Transform>"),
         "XPath filter \"//*[count(//*) > 1]\" is not followed"},
        {"key", signed_return("#d1", "", "<RetrievalMethod URI=\"" + http + "\"/>"),
         "whose key names something other than the document or an Id in it: \"" + http + "\""},
    };
    std::string list;
    for (const Case& k : cases) list += listed(k.name, k.document);
    write(c("in/good.xtx"), qel_test::kReturnXtx);
    list += "C:\\in\\good.xtx,C:\\in\\good_s.xtx\r\n";
    const auto begun = std::chrono::steady_clock::now();
    const std::string result = sign(list);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(60));
    EXPECT_EQ(result.rfind("[STATUS]\r\nNG\r\nCODE=1\r\n", 0), 0u) << result;
    const std::string log = standin_log();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_NE(result.find(std::string("C:\\in\\") + k.name + ".xtx,1\r\n"), std::string::npos) << result;
        EXPECT_FALSE(fs::exists(c(std::string("in/") + k.name + "_s.xtx")));
        EXPECT_NE(log.find(std::string("Corvale not signed C:\\in\\") + k.name + ".xtx: the file holds a signature"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(k.reason), std::string::npos) << log;
    }
    EXPECT_NE(result.find("C:\\in\\good.xtx,0\r\n"), std::string::npos) << result;
    EXPECT_EQ(xmlsec_verify(c("in/good_s.xtx")), 0);
    // Nothing connected to the address, though the run has ended.
    const int connection = listener.accept(500);
    EXPECT_LT(connection, 0) << "the signer connected to the address a signature names";
    if (connection >= 0) ::close(connection);
}

// A signature over an Id of the document, made by another signer (xmlsec1 with the usual
// Id attribute), still verifies and is kept: only what lies outside is refused.
TEST_F(EfileInputs, ASignatureOverAnIdOfTheDocumentIsStillFollowed) {
    const fs::path tmpl = SignerCertificate::dir() / "id-template.xml";
    write(tmpl, signed_return("#d1", "<Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>",
                              "<X509Data><X509Certificate/></X509Data>"));
    fs::create_directories(c("in"));
    ASSERT_EQ(run_program("/usr/bin/xmlsec1", {"--sign", "--id-attr:Id", "urn:test:return:Amount", "--privkey-pem",
                                               SignerCertificate::key().string() + "," + SignerCertificate::pem().string(),
                                               "--output", c("in/id.xtx").string(), tmpl.string()}),
              0);
    const std::string result = sign("C:\\in\\id.xtx,C:\\in\\id_s.xtx\r\n");
    EXPECT_EQ(result.rfind("[STATUS]\r\nOK\r\nCODE=0\r\n", 0), 0u) << result << standin_log();
    EXPECT_EQ(run_program("/usr/bin/xmlsec1", {"--verify", "--id-attr:Id", "urn:test:return:Amount", "--trusted-pem",
                                               SignerCertificate::pem().string(), c("in/id_s.xtx").string()}),
              0);
    EXPECT_EQ(count_of(read(c("in/id_s.xtx")), "SignatureValue>"), 4u);  // both signatures, each opened and closed
}

// ---- encodings ------------------------------------------------------------------------------

// A document in an encoding a verifier cannot read back (UTF-7 and HZ write the markup
// itself encoded) is refused with the reason; those that round-trip are signed, and each
// signed file verifies with xmlsec1 --verify. A document declared Shift_JIS that holds
// characters only CP932 has (①, 髙) is read as what wrote it meant; its signed file keeps
// the declared encoding and carries them as character references, and verifies.
TEST_F(EfileInputs, OnlyEncodingsAVerifierReadsBackAreSignedAndEverySignedFileVerifies) {
    auto xml = [](const std::string& encoding, const std::string& name) {
        return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n<Return><Name>" + name + "</Name></Return>\n";
    };
    auto utf16le = [](const std::string& utf8) {
        std::u16string u = plat::text::utf8_to_utf16(utf8);
        std::string out = "\xFF\xFE";
        for (char16_t ch : u) out += {static_cast<char>(ch & 0xFF), static_cast<char>(ch >> 8)};
        return out;
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* refusal;  // nullptr: signed
    } cases[] = {
        {"utf8", xml("UTF-8", "山田 太郎"), nullptr},
        {"utf16", utf16le(xml("UTF-16", "山田 太郎")), nullptr},
        {"sjis", xml("Shift_JIS", plat::text::sj("山田 太郎")), nullptr},
        {"cp932only", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<Return a=\"\x87\x40\"><Name>\xFB\xFC\x8E\x52 \x87\x40</Name></Return>\n",
         nullptr},
        {"eucjp", xml("EUC-JP", "\xBB\xB3\xC5\xC4"), nullptr},
        {"latin1", xml("ISO-8859-1", "M\xFCller"), nullptr},
        {"utf7", xml("UTF-7", "Yamada"), "the document's encoding UTF-7 is not one a signed file is written in"},
        {"hz", xml("HZ-GB-2312", "Yamada"), "the document's encoding HZ-GB-2312 is not one a signed file is written in"},
        // A CP932-only character in a name cannot go as a reference: the signed bytes do
        // not read back, and the file is refused with that reason.
        {"cp932name", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<Return><N\xFB\xFC>1</N\xFB\xFC></Return>\n",
         "does not read back as it was signed"},
        // Bytes that are no characters of the declared encoding: said so, not as an end of data.
        {"badeuc", xml("EUC-JP", "\xFF\xFE\xFD"), "no characters of its encoding"},
    };
    std::string list;
    for (const Case& k : cases) list += listed(k.name, k.bytes);
    const std::string result = sign(list);
    const std::string log = standin_log();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const fs::path out = c(std::string("in/") + k.name + "_s.xtx");
        if (k.refusal) {
            EXPECT_NE(result.find(std::string("C:\\in\\") + k.name + ".xtx,1\r\n"), std::string::npos) << result;
            EXPECT_FALSE(fs::exists(out));
            EXPECT_NE(log.find(std::string("Corvale not signed C:\\in\\") + k.name + ".xtx: "), std::string::npos) << log;
            EXPECT_NE(log.find(k.refusal), std::string::npos) << log;
            EXPECT_EQ(log.find("Premature end of data"), std::string::npos) << log;
            continue;
        }
        EXPECT_NE(result.find(std::string("C:\\in\\") + k.name + ".xtx,0\r\n"), std::string::npos) << result << log;
        EXPECT_EQ(xmlsec_verify(out), 0);
    }
    // Every file the run reports signed verifies.
    for (std::size_t at = result.find(",0\r\n"); at != std::string::npos; at = result.find(",0\r\n", at + 1)) {
        const std::size_t begin = result.rfind("\r\n", at) + 2;
        std::string source = result.substr(begin, at - begin);
        const std::string name = source.substr(source.rfind('\\') + 1);
        EXPECT_EQ(xmlsec_verify(c("in/" + name.substr(0, name.size() - 4) + "_s.xtx")), 0) << source;
    }
    // The CP932-only characters went as references in the declared encoding.
    const std::string cp932 = read(c("in/cp932only_s.xtx"));
    EXPECT_EQ(cp932.rfind("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", 0), 0u) << cp932;
    EXPECT_NE(cp932.find("&#9312;"), std::string::npos) << cp932;   // ①
    EXPECT_NE(cp932.find("&#39641;"), std::string::npos) << cp932;  // 髙
}

// ---- canonicalisation bounds and ending signals ------------------------------------------------

std::string attributes_on_one_element(std::size_t n) {
    std::string doc = "<?xml version=\"1.0\"?>\n<Return><Amount";
    for (std::size_t i = 0; i < n; ++i) doc += " a" + std::to_string(i) + "=\"1\"" + (i % 8 == 7 ? "\n" : "");
    return doc + ">1</Amount></Return>\n";
}

std::string namespaces_in_scope(std::size_t n) {
    std::string doc = "<?xml version=\"1.0\"?>\n<Return xmlns=\"urn:r\"";
    for (std::size_t i = 1; i < n; ++i) doc += " xmlns:n" + std::to_string(i) + "=\"urn:n:" + std::to_string(i) + "\"";
    return doc + "><Amount>1</Amount></Return>\n";
}

// A document with more attributes on an element, or more namespace declarations in scope
// of one, than canonical XML takes in linear time is refused at once with the bound; one
// at the bound is signed and verifies.
TEST_F(EfileInputs, DocumentsPastTheCanonicalisationBoundsAreRefusedAtOnce) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* refusal;
    } cases[] = {
        {"attrs200000", attributes_on_one_element(200000), "the element Amount has more than 256 attributes"},
        {"attrs257", attributes_on_one_element(257), "the element Amount has more than 256 attributes"},
        {"attrs256", attributes_on_one_element(256), nullptr},
        {"ns33", namespaces_in_scope(33), "has more than 32 namespace declarations in scope"},
        {"ns32", namespaces_in_scope(32), nullptr},
    };
    std::string list;
    for (const Case& k : cases) list += listed(k.name, k.bytes);
    const std::string result = sign(list);
    const std::string log = standin_log();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_NE(result.find(std::string("C:\\in\\") + k.name + ".xtx," + (k.refusal ? "1" : "0") + "\r\n"),
                  std::string::npos)
            << result << log;
        if (k.refusal) EXPECT_NE(log.find(k.refusal), std::string::npos) << log;
        else EXPECT_EQ(xmlsec_verify(c(std::string("in/") + k.name + "_s.xtx")), 0);
    }
}

// How long a run takes to end after the signal: within 2 s, whatever file is in progress.
void expect_ends_within_two_seconds(plat::process::Process& p, int sig) {
    ASSERT_EQ(::kill(p.pid(), sig), 0);
    const auto sent = std::chrono::steady_clock::now();
    const auto waited = p.wait(30000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    ASSERT_EQ(waited, plat::process::WAIT_OBJECT_0);
    EXPECT_LT(took.count(), 2000) << "the run took " << took.count() << " ms to end after the signal";
}

// A file that takes long to sign (a large document: seconds under the sanitizers) is in
// progress when SIGTERM comes, after one of 200,000 attributes was refused: the run ends
// within 2 s with CANCEL, listing the files done before it (the refused one, the small
// one signed), and the large one's signed file is not written.
TEST_F(EfileInputs, SigtermEndsARunWithinTwoSecondsWhateverFileIsInProgress) {
    write(c("in/attrs.xtx"), attributes_on_one_element(200000));
    write(c("in/small.xtx"), qel_test::kReturnXtx);
    std::string large = "<?xml version=\"1.0\"?>\n<Return>\n";
    while (large.size() < (6u << 20)) large += "<v a=\"1\" b=\"2\">12345</v><w/><x>abc</x>\n";
    write(c("in/large.xtx"), large + "</Return>\n");
    auto p = start_signing("C:\\in\\attrs.xtx,C:\\in\\attrs_s.xtx\r\nC:\\in\\small.xtx,C:\\in\\small_s.xtx\r\n"
                           "C:\\in\\large.xtx,C:\\in\\large_s.xtx\r\n");
    ASSERT_TRUE(p);
    ASSERT_TRUE(wait_log(*p, "Corvale signed C:\\in\\small.xtx")) << standin_log();
    // The large file is being read and signed: its answer would be seconds away.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(p->exit_code(), plat::process::STILL_ACTIVE) << "the large file was done before the signal";
    ASSERT_NO_FATAL_FAILURE(expect_ends_within_two_seconds(*p, SIGTERM));
    EXPECT_EQ(read(c("in/r.ret")),
              "[STATUS]\r\nCANCEL\r\nCODE=-21\r\nMESSAGE=the run was ended by a signal\r\n[FILES]\r\n"
              "C:\\in\\attrs.xtx,1\r\nC:\\in\\small.xtx,0\r\n");
    EXPECT_NE(standin_log().find("Corvale not signed C:\\in\\attrs.xtx: the element Amount has more than 256 attributes"),
              std::string::npos)
        << standin_log();
    EXPECT_FALSE(fs::exists(c("in/large_s.xtx")));
    EXPECT_EQ(xmlsec_verify(c("in/small_s.xtx")), 0);
    // No temporary file of a signed file stayed behind.
    for (const auto& e : fs::directory_iterator(c("in")))
        EXPECT_TRUE(e.path().extension() == ".xtx" || e.path().filename() == "list.txt" || e.path().filename() == "r.ret")
            << e.path();
}

// A run signing many small documents, its loop giving the run's lock up and taking it
// again at once, answers SIGTERM within 2 s every time, and its CANCEL lists exactly the
// files signed on disk.
TEST_F(EfileInputs, SigtermToARunOfManySmallDocumentsEndsItWithinTwoSeconds) {
    std::string list;
    for (int i = 0; i < 400; ++i) {
        write(c("in/f" + std::to_string(i) + ".xtx"), qel_test::kReturnXtx);
        list += "C:\\in\\f" + std::to_string(i) + ".xtx,C:\\in\\f" + std::to_string(i) + "_s.xtx\r\n";
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 400; ++i) fs::remove(c("in/f" + std::to_string(i) + "_s.xtx"));
        fs::remove(logs() / "standin.log");
        auto p = start_signing(list);
        ASSERT_TRUE(p);
        ASSERT_TRUE(wait_log(*p, "Corvale signed ", 5 + 10 * static_cast<std::size_t>(round))) << standin_log();
        ASSERT_NO_FATAL_FAILURE(expect_ends_within_two_seconds(*p, SIGTERM));
        const std::string result = read(c("in/r.ret"));
        EXPECT_EQ(result.rfind("[STATUS]\r\nCANCEL\r\nCODE=-21\r\n", 0), 0u) << result;
        std::size_t made = 0;
        for (int i = 0; i < 400; ++i) {
            const bool exists = fs::exists(c("in/f" + std::to_string(i) + "_s.xtx"));
            made += exists;
            EXPECT_EQ(exists, result.find("C:\\in\\f" + std::to_string(i) + ".xtx,0\r\n") != std::string::npos) << i;
        }
        EXPECT_LT(made, 400u);
    }
}

// SIGXFSZ is no ending signal of these programs: ignored from their start (a file-size
// limit gives a failed write, which the run reports), so one sent from outside neither
// ends nor cancels the run.
TEST_F(EfileInputs, AnOutsideSigxfszNeitherEndsNorCancelsARun) {
    std::string list;
    for (int i = 0; i < 60; ++i) {
        write(c("in/f" + std::to_string(i) + ".xtx"), qel_test::kReturnXtx);
        list += "C:\\in\\f" + std::to_string(i) + ".xtx,C:\\in\\f" + std::to_string(i) + "_s.xtx\r\n";
    }
    auto p = start_signing(list);
    ASSERT_TRUE(p);
    ASSERT_TRUE(wait_log(*p, "Corvale signed ", 3)) << standin_log();
    ASSERT_EQ(::kill(p->pid(), SIGXFSZ), 0);
    ASSERT_EQ(p->wait(120000), plat::process::WAIT_OBJECT_0);
    EXPECT_EQ(p->exit_code().value_or(99), 0u);
    const std::string result = read(c("in/r.ret"));
    EXPECT_EQ(result.rfind("[STATUS]\r\nOK\r\nCODE=0\r\n", 0), 0u) << result;
    EXPECT_EQ(count_of(result, ",0\r\n"), 60u);
}

}  // namespace
