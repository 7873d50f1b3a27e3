// The e-filing stand-ins, used as the form window uses them: the suite laid into a drive
// tree by tools/install-suite.sh, the libraries loaded through plat::dynlib and their
// exports bound by name and called in this process (which plays the form window: an
// offscreen window receives the signing library's WM_COPYDATA texts, the scripted user
// interface answers its dialog), the programs started with the command lines of the form
// window through plat::process (WinExec, or CreateProcessW and the wait for input idle).
// Signed files are checked by xmlsec1 --verify against certificates the tests make with
// openssl.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plat/base/dynlib/dynlib.h"
#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/ui/script.h"
#include "plat/win/win.h"
#include "forms/efile/exports.h"
#include "support/efile_bench.h"
#include "support/efile_samples.h"
#include "support/odd_files.h"
#include "support/pkcs12_file.h"
#include "support/test_support.h"
#include "support/window_env.h"

namespace {

using qel_test::kReturnXsd;
using qel_test::kReturnXtx;

namespace fs = std::filesystem;
using plat::text::sj;
using namespace plat::win;

// ---- process-wide set-up: offscreen window layer, two test certificates ---------------------

std::vector<std::string>& copydata_texts() {
    static std::vector<std::string> t;
    return t;
}

LRESULT form_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_COPYDATA) {
        auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
        if (cds && cds->dwData == 'S') {
            std::string text(static_cast<const char*>(cds->lpData), cds->cbData);
            if (!text.empty() && text.back() == '\0') text.pop_back();
            copydata_texts().push_back(plat::text::cp932_to_utf8(text));
        }
        return 1;
    }
    return def_window_proc(h, m, w, l);
}

using qel_test::run_program;

class EfileEnv : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(qel_test::init_window_layer("standins_test_efile"));
        dir_ = std::make_unique<qel_test::TempDir>();
        WNDCLASS wc;
        wc.class_name = "EfileFormWindow";
        wc.proc = form_proc;
        register_class(wc);
        for (const char* who : {"A", "B"}) {
            ASSERT_TRUE(qel_test::make_test_certificate(dir_->path() / (std::string(who) + ".key"),
                                                        dir_->path() / (std::string(who) + ".pem"),
                                                        dir_->path() / (std::string("signer") + who + ".p12"),
                                                        std::string("Test Signer ") + who));
        }
        // Certificates with set validity periods: expired, not yet valid, valid for long.
        // Those with an issuer: the signer's PKCS#12 file carries its chain, and
        // "<who>.pem" is the root CA, which the verifier trusts.
        for (const Dated& d : dated()) {
            const std::string who = d.who;
            const fs::path root = dir_->path() / (who + ".pem"), p12 = dir_->path() / ("signer" + who + ".p12");
            if (!d.ca_from) {
                ASSERT_TRUE(qel_test::make_test_certificate(dir_->path() / (who + ".key"), root, p12, "Dated Signer " + who,
                                                            d.from, d.to));
                continue;
            }
            qel_test::SigningChain c;
            c.ca_name = "Dated CA " + who;
            c.signer_name = "Dated Signer " + who;
            c.ca_from = d.ca_from;
            c.ca_to = d.ca_to;
            c.from = d.from;
            c.to = d.to;
            if (d.ca_extensions) c.ca_extensions = d.ca_extensions;
            if (d.signer_extensions) c.signer_extensions = d.signer_extensions;
            c.intermediate = d.intermediate;
            c.other_signer = d.other_signer;
            ASSERT_TRUE(qel_test::make_signing_chain(dir_->path(), c, root, p12)) << who;
            // The fixture is what it claims: openssl's own verification of the signer against
            // the root (the chain as the file carries it) agrees with the expected verdict.
            if (d.check_chain) {
                const std::string stem = (dir_->path() / c.signer_name).string();
                const int verified = qel_test::run_program(
                    "/usr/bin/openssl", {"verify", "-CAfile", root.string(), "-untrusted", stem + "-chain.pem", stem + ".pem"});
                EXPECT_EQ(verified == 0, d.refusal == nullptr) << who;
            }
        }
    }
    struct Dated {
        const char* who;
        const char* from;
        const char* to;
        const char* refusal;  // the reason the signing components give; nullptr: it signs
        const char* ca_from = nullptr;  // issued by a CA of this period (nullptr: self-signed)
        const char* ca_to = nullptr;
        // The chain's make-up where it is not the usual one (SigningChain's defaults).
        const char* ca_extensions = nullptr;
        const char* signer_extensions = nullptr;
        bool intermediate = false;
        bool other_signer = false;
        bool check_chain = false;  // a row about the chain's make-up: openssl verify must agree
    };
    static std::vector<Dated> dated() {
        return {
            {"Expired", "20200101000000Z", "20200201000000Z", "certificate has expired (valid until 2020/0"},
            {"Future", "20990601000000Z", "20991201000000Z", "certificate is not yet valid (valid from 2099/0"},
            {"Current", "20200101000000Z", "20990101000000Z", nullptr},
            // A valid signer whose issuing CA has expired (or is not yet valid): the chain
            // does not hold, so nothing may be signed with it.
            {"IssuerExpired", "20200101000000Z", "20990101000000Z",
             "issuing certificate CN = Dated CA IssuerExpired has expired (valid until 2020/0", "20190101000000Z",
             "20200301000000Z"},
            {"IssuerFuture", "20200101000000Z", "20990101000000Z",
             "issuing certificate CN = Dated CA IssuerFuture is not yet valid (valid from 2099/0", "20990601000000Z",
             "20991201000000Z"},
            {"IssuerCurrent", "20200101000000Z", "20990101000000Z", nullptr, "20190101000000Z", "20991201000000Z"},
            // Chains within their periods that a verifier still rejects: nothing is signed.
            {.who = "IssuerNotCA", .from = "20200101000000Z", .to = "20990101000000Z",
             .refusal = "certificate chain does not verify: invalid CA certificate (CN = Dated CA IssuerNotCA)",
             .ca_from = "20190101000000Z", .ca_to = "20991201000000Z",
             .ca_extensions = "basicConstraints = critical,CA:FALSE\nkeyUsage = critical,keyCertSign,cRLSign\n"
                              "subjectKeyIdentifier = hash\n",
             .check_chain = true},
            {.who = "IssuerNoCertSign", .from = "20200101000000Z", .to = "20990101000000Z",
             .refusal = "certificate chain does not verify: invalid CA certificate (CN = Dated CA IssuerNoCertSign)",
             .ca_from = "20190101000000Z", .ca_to = "20991201000000Z",
             .ca_extensions = "basicConstraints = critical,CA:TRUE\nkeyUsage = critical,digitalSignature,cRLSign\n"
                              "subjectKeyIdentifier = hash\n",
             .check_chain = true},
            {.who = "OtherSigner", .from = "20200101000000Z", .to = "20990101000000Z",
             .refusal = "certificate chain does not verify: unable to get local issuer certificate (CN = Dated Signer OtherSigner)",
             .ca_from = "20190101000000Z", .ca_to = "20991201000000Z",
             .signer_extensions = "basicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature,nonRepudiation\n",
             .other_signer = true, .check_chain = true},
            {.who = "NoSigningUse", .from = "20200101000000Z", .to = "20990101000000Z",
             .refusal = "certificate key usage does not allow signing",
             .ca_from = "20190101000000Z", .ca_to = "20991201000000Z",
             .signer_extensions = "basicConstraints = CA:FALSE\nkeyUsage = critical,keyEncipherment\n"},
            {.who = "Intermediate", .from = "20200101000000Z", .to = "20990101000000Z", .refusal = nullptr,
             .ca_from = "20190101000000Z", .ca_to = "20991201000000Z", .intermediate = true, .check_chain = true},
        };
    }
    static fs::path dir() { return dir_->path(); }

private:
    static inline std::unique_ptr<qel_test::TempDir> dir_;
};

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new EfileEnv);

fs::path cert_pem(const char* who) { return EfileEnv::dir() / (std::string(who) + ".pem"); }
fs::path cert_p12(const char* who) { return EfileEnv::dir() / (std::string("signer") + who + ".p12"); }

// xmlsec1 --verify of a signed file, trusting only the given certificate.
int xmlsec_verify(const fs::path& signed_file, const fs::path& trusted) {
    return run_program("/usr/bin/xmlsec1", {"--verify", "--trusted-pem", trusted.string(), signed_file.string()});
}

std::string read(const fs::path& p) { return qel_test::read_file(p).value_or(""); }

std::string utf8_of(const fs::path& p) { return plat::text::cp932_to_utf8(read(p)); }

void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// ---- per test: a drive tree with the suite laid in, logs and a script -------------------------

class Efile : public ::testing::Test, protected qel_test::EfileBench {
protected:
    // n files C:\many\f<i>.xtx and the list C:\many\list.txt naming them, one a line,
    // each followed by `tail` (with the number for %d).
    void write_many(int n, const std::string& tail) {
        std::string list;
        for (int i = 0; i < n; ++i) {
            write(c("many/f" + std::to_string(i) + ".xtx"), kReturnXtx);
            std::string t = tail;
            if (auto at = t.find("%d"); at != std::string::npos) t.replace(at, 2, std::to_string(i));
            list += "C:\\many\\f" + std::to_string(i) + ".xtx" + t + "\r\n";
        }
        write(c("many/list.txt"), list);
    }

    void SetUp() override {
        ASSERT_TRUE(install());
        for (const char* folder : {"ulex/bin/cert", "ulex/bin/ltax2/bin/cert"}) {
            fs::create_directories(suite_ / folder);
            fs::copy_file(cert_p12("A"), suite_ / folder / "signerA.p12");
            fs::copy_file(cert_p12("B"), suite_ / folder / "signerB.p12");
        }
        copydata_texts().clear();
    }
};

// ---- national-tax signing library -----------------------------------------------------------

// A library loaded by its Windows path, as the form window loads it, and freed at the end;
// its exports are bound by name.
struct LoadedLibrary {
    plat::dynlib::HMODULE lib = nullptr;
    LoadedLibrary() = default;
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    ~LoadedLibrary() {
        if (lib) plat::dynlib::free_library(lib);
    }
    bool open(const char* win_path) {
        lib = plat::dynlib::load_library(win_path);
        return lib != nullptr;
    }
    template <class F>
    void bind(F& fn, const char* name) {
        fn = plat::dynlib::get_proc<F>(lib, name);
    }
};

struct Brevant : LoadedLibrary {
    efile::BrevantInit Init = nullptr;
    efile::BrevantTerm Term = nullptr;
    efile::BrevantGetCertificate GetCertificate = nullptr;
    efile::BrevantSignToReport SignToReport = nullptr;
    efile::BrevantDisplay Display = nullptr;
    efile::BrevantVerifyResponse VerifyResponse = nullptr;
    efile::BrevantValidity NotBefore = nullptr;
    efile::BrevantValidity NotAfter = nullptr;

    // Loaded from the base drive root, the library folder and the file name, as the form
    // window does, and bound by name.
    bool load() {
        if (!open("C:\\qel\\ulex\\bin\\Brevant.dll")) return false;
        bind(Init, "Init");
        bind(Term, "Term");
        bind(GetCertificate, "GetCertificate");
        bind(SignToReport, "SignToReport");
        bind(Display, "Display");
        bind(VerifyResponse, "VerifyResponse");
        bind(NotBefore, "toStringNotBeforeLocalDate");
        bind(NotAfter, "toStringNotAfterLocalDate");
        return Init && Term && GetCertificate && SignToReport && Display && VerifyResponse && NotBefore && NotAfter;
    }
};

class BrevantTest : public Efile {
protected:
    void SetUp() override {
        Efile::SetUp();
        window_ = create_window("EfileFormWindow", "kvgp2", 0, 0, 0, 200, 100);
        ASSERT_NE(window_, 0u);
        ASSERT_TRUE(lib_.load()) << plat::dynlib::last_load_detail();
    }
    void TearDown() override {
        destroy_window(window_);
        Efile::TearDown();
    }
    HWND window_ = 0;
    Brevant lib_;
};

TEST_F(BrevantTest, SignsEachFileWithTheChosenCertificateAndXmlsecVerifiesThem) {
    write(c("work/申告書.xtx"), kReturnXtx);
    write(c("work/second.xtx"), "<?xml version=\"1.0\"?><Return><Amount>1</Amount></Return>");
    script("1\n");  // the second certificate of the list: signer B
    ASSERT_EQ(lib_.Init(window_), 1);
    ASSERT_EQ(lib_.GetCertificate(), 1);
    // The caller may hold both texts at once.
    const char* from_text = lib_.NotBefore();
    const char* to_text = lib_.NotAfter();
    std::string from = from_text;
    std::string to = to_text;
    auto is_stamp = [](const std::string& s) {  // yyyy/mm/dd hh:mm:ss
        const std::string form = "dddd/dd/dd dd:dd:dd";
        if (s.size() != form.size()) return false;
        for (size_t i = 0; i < s.size(); ++i)
            if (form[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != form[i]) return false;
        return true;
    };
    EXPECT_TRUE(is_stamp(from)) << from;
    EXPECT_TRUE(is_stamp(to)) << to;
    EXPECT_LT(from, to);

    EXPECT_EQ(lib_.SignToReport(sj("C:\\work\\申告書.xtx").c_str(), sj("C:\\work\\signed\\..\\申告書_s.xtx").c_str()), 1);
    EXPECT_EQ(lib_.SignToReport("C:\\work\\second.xtx", "C:\\work\\second_s.xtx"), 1);
    EXPECT_EQ(lib_.Term(), 1);

    for (const char* name : {"申告書_s.xtx", "second_s.xtx"}) {
        fs::path signed_file = c(std::string("work/") + name);
        ASSERT_TRUE(fs::exists(signed_file)) << name;
        std::string body = read(signed_file);
        EXPECT_NE(body.find("Signature"), std::string::npos);
        EXPECT_NE(body.find("X509Certificate"), std::string::npos);
        EXPECT_EQ(xmlsec_verify(signed_file, cert_pem("B")), 0) << name;
        // Signed by B, not A: trusting A alone does not verify it.
        EXPECT_NE(xmlsec_verify(signed_file, cert_pem("A")), 0) << name;
    }
    // The content is kept, and any change to it breaks the signature.
    std::string body = read(c("work/申告書_s.xtx"));
    EXPECT_NE(body.find("山田 太郎"), std::string::npos);
    auto pos = body.find("12000");
    ASSERT_NE(pos, std::string::npos);
    body.replace(pos, 5, "99000");
    write(c("work/tampered.xtx"), body);
    EXPECT_NE(xmlsec_verify(c("work/tampered.xtx"), cert_pem("B")), 0);

    // The dialog offered both certificates of the store and took the second.
    std::string ui = ui_log();
    EXPECT_NE(ui.find("dialog|" + plat::text::cp932_to_utf8(sj("証明書の選択")) + "|"), std::string::npos) << ui;
    EXPECT_NE(ui.find("|1\n"), std::string::npos) << ui;
    EXPECT_TRUE(copydata_texts().empty());
    std::string log = standin_log();
    EXPECT_NE(log.find("Brevant GetCertificate offers CN = Test Signer A"), std::string::npos) << log;
    EXPECT_NE(log.find("Brevant GetCertificate offers CN = Test Signer B"), std::string::npos) << log;
    EXPECT_NE(log.find("Brevant GetCertificate chosen CN = Test Signer B"), std::string::npos) << log;
    EXPECT_NE(log.find("Brevant Init " + std::to_string(window_)), std::string::npos) << log;
    EXPECT_NE(log.find("Brevant SignToReport C:\\work\\申告書.xtx C:\\work\\signed\\..\\申告書_s.xtx"), std::string::npos) << log;
    EXPECT_NE(log.find("Brevant Term"), std::string::npos);
}

// Only this certificate in both stores of the signing components.
void only_certificate(const fs::path& suite, const char* who) {
    for (const char* folder : {"ulex/bin/cert", "ulex/bin/ltax2/bin/cert"}) {
        fs::remove_all(suite / folder);
        fs::create_directories(suite / folder);
        fs::copy_file(cert_p12(who), suite / folder / (std::string("signer") + who + ".p12"));
    }
}

TEST_F(BrevantTest, ACertificateOutsideItsValidityIsRefusedWithTheReason) {
    write(c("work/a.xtx"), kReturnXtx);
    for (const auto& d : EfileEnv::dated()) {
        SCOPED_TRACE(d.who);
        only_certificate(suite_, d.who);
        copydata_texts().clear();
        fs::remove(c("work/a_s.xtx"));
        script("0\n");
        ASSERT_EQ(lib_.Init(window_), 1);
        if (d.refusal) {
            // Refused when chosen, with the reason told to the form window.
            EXPECT_EQ(lib_.GetCertificate(), -1);
            ASSERT_EQ(copydata_texts().size(), 1u);
            EXPECT_NE(copydata_texts()[0].find(d.refusal), std::string::npos) << copydata_texts()[0];
            EXPECT_NE(copydata_texts()[0].find(std::string("Dated Signer ") + d.who), std::string::npos);
            EXPECT_STREQ(lib_.NotBefore(), "");
            EXPECT_STREQ(lib_.NotAfter(), "");
            EXPECT_NE(lib_.SignToReport("C:\\work\\a.xtx", "C:\\work\\a_s.xtx"), 1);
            EXPECT_FALSE(fs::exists(c("work/a_s.xtx")));
        } else {
            EXPECT_EQ(lib_.GetCertificate(), 1);
            EXPECT_EQ(std::string(lib_.NotBefore()).rfind("20", 0), 0u) << lib_.NotBefore();  // local time
            EXPECT_EQ(std::string(lib_.NotAfter()).rfind("209", 0), 0u) << lib_.NotAfter();
            EXPECT_EQ(lib_.SignToReport("C:\\work\\a.xtx", "C:\\work\\a_s.xtx"), 1);
            EXPECT_EQ(xmlsec_verify(c("work/a_s.xtx"), cert_pem(d.who)), 0);
            EXPECT_TRUE(copydata_texts().empty());
        }
        lib_.Term();
    }
}

TEST_F(BrevantTest, CancelledChoiceSignsNothing) {
    write(c("work/a.xtx"), kReturnXtx);
    script("IDCANCEL\n");
    ASSERT_EQ(lib_.Init(window_), 1);
    EXPECT_EQ(lib_.GetCertificate(), 0);
    EXPECT_STREQ(lib_.NotBefore(), "");
    EXPECT_STREQ(lib_.NotAfter(), "");
    EXPECT_EQ(lib_.SignToReport("C:\\work\\a.xtx", "C:\\work\\a_s.xtx"), 0);
    EXPECT_FALSE(fs::exists(c("work/a_s.xtx")));
    ASSERT_EQ(copydata_texts().size(), 1u);
    EXPECT_NE(copydata_texts()[0].find("証明書が選択されていない"), std::string::npos) << copydata_texts()[0];
    EXPECT_NE(ui_log().find("IDCANCEL"), std::string::npos);
    lib_.Term();
}

TEST_F(BrevantTest, AFileThatCannotBeSignedIsReportedAndLeavesNoSignedFile) {
    write(c("work/plain.xtx"), "this is not XML <");
    write(c("work/good.xtx"), kReturnXtx);
    struct Case {
        const char* source;
        const char* target;
        int result;
        const char* created;
    } cases[] = {
        {"C:\\work\\missing.xtx", "C:\\work\\missing_s.xtx", -1, "work/missing_s.xtx"},
        {"C:\\work\\plain.xtx", "C:\\work\\plain_s.xtx", -2, "work/plain_s.xtx"},
        {"C:\\work\\good.xtx", "C:\\nofolder\\good_s.xtx", -4, "nofolder/good_s.xtx"},
        {"", "C:\\work\\x_s.xtx", -5, "work/x_s.xtx"},
    };
    script("0\n");
    ASSERT_EQ(lib_.Init(window_), 1);
    ASSERT_EQ(lib_.GetCertificate(), 1);
    for (const auto& k : cases) {
        copydata_texts().clear();
        EXPECT_EQ(lib_.SignToReport(k.source, k.target), k.result) << k.source;
        EXPECT_FALSE(fs::exists(c(k.created))) << k.created;
        ASSERT_EQ(copydata_texts().size(), 1u) << k.source;
        EXPECT_NE(copydata_texts()[0].find(std::string("[") + k.source + "]"), std::string::npos) << copydata_texts()[0];
    }
    // The run goes on: the next good file is signed.
    EXPECT_EQ(lib_.SignToReport("C:\\work\\good.xtx", "C:\\work\\good_s.xtx"), 1);
    EXPECT_EQ(xmlsec_verify(c("work/good_s.xtx"), cert_pem("A")), 0);
    lib_.Term();
}

TEST_F(BrevantTest, NoUsableCertificateIsToldAndRefused) {
    fs::remove_all(suite_ / "ulex/bin/cert");
    fs::create_directories(suite_ / "ulex/bin/cert");
    write(suite_ / "ulex/bin/cert/broken.p12", "not a PKCS#12 file");
    ASSERT_EQ(lib_.Init(window_), 1);
    EXPECT_EQ(lib_.GetCertificate(), -1);
    ASSERT_EQ(copydata_texts().size(), 1u);
    EXPECT_NE(copydata_texts()[0].find("証明書がありません"), std::string::npos) << copydata_texts()[0];
    EXPECT_NE(standin_log().find("broken.p12"), std::string::npos);
    EXPECT_EQ(ui_log().find("dialog"), std::string::npos) << "no dialog without a certificate";
    lib_.Term();
}

TEST_F(BrevantTest, UnusedExportsExistAndDoNothing) {
    EXPECT_EQ(lib_.Display(), 0);
    EXPECT_EQ(lib_.VerifyResponse(), 0);
    // Without Init nothing is signed.
    EXPECT_EQ(lib_.GetCertificate(), -1);
    EXPECT_EQ(lib_.SignToReport("C:\\a.xtx", "C:\\b.xtx"), 0);
}

TEST(BrevantFixture, ALibraryWithoutOneExportFailsItsBinding) {
    auto lib = plat::dynlib::load_library_host(fs::path(QEL_TEST_BIN_DIR) / "Brevant_no_VerifyResponse.dll");
    ASSERT_NE(lib, nullptr) << plat::dynlib::last_load_detail();
    for (const char* name : {"Init", "Term", "GetCertificate", "SignToReport", "Display", "toStringNotBeforeLocalDate",
                             "toStringNotAfterLocalDate"})
        EXPECT_NE(plat::dynlib::get_proc_address(lib, name), nullptr) << name;
    EXPECT_EQ(plat::dynlib::get_proc_address(lib, "VerifyResponse"), nullptr);
    EXPECT_EQ(plat::error::last_error(), 127u);
    plat::dynlib::free_library(lib);
}

// ---- programs started with WinExec: schema check, preview, local-tax signing ------------------

struct ResultFile {
    std::string word;
    int code = 99;
    std::map<std::string, std::string> items;
    std::vector<std::string> lines;  // every line (UTF-8)
};

ResultFile parse_result(const fs::path& p) {
    ResultFile r;
    std::string text = utf8_of(p);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        r.lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    if (r.lines.size() >= 3 && r.lines[0] == "[STATUS]") {
        r.word = r.lines[1];
        if (r.lines[2].rfind("CODE=", 0) == 0) r.code = std::stoi(r.lines[2].substr(5));
    }
    for (size_t i = 3; i < r.lines.size(); ++i) {
        auto eq = r.lines[i].find('=');
        if (eq != std::string::npos && r.lines[i][0] != '[') r.items.emplace(r.lines[i].substr(0, eq), r.lines[i].substr(eq + 1));
    }
    return r;
}

// Runs the plain host; what it printed.
std::string plain_host(const fs::path& out, std::vector<std::string> args) {
    args.insert(args.begin(), out.string());
    int rc = run_program(std::string(QEL_TEST_BIN_DIR) + "/efile_plain_host", args);
    return "exit=" + std::to_string(rc) + "\n" + read(out);
}

TEST_F(Efile, LibrariesInAProgramWithoutAUserInterfaceRefuseAndSayWhy) {
    std::string out = plain_host(logs() / "out1", {(suite_ / "ulex/bin/Brevant.dll").string(), "brevant"});
    EXPECT_NE(out.find("exit=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Init=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("GetCertificate=-1\n"), std::string::npos) << out;
    EXPECT_NE(standin_log().find("Brevant message 証明書を選択する画面を表示できません"), std::string::npos) << standin_log();

    fs::create_directories(c("work"));
    out = plain_host(logs() / "out2",
                     {(suite_ / "ulex/bin/ltax2/bin/DLL/Elsket.DLL").string(), "elsket", "C:\\work\\m.ret"});
    EXPECT_NE(out.find("exit=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Gamen_GNG01010_l=-1\n"), std::string::npos) << out;
    ResultFile r = parse_result(c("work/m.ret"));
    EXPECT_EQ(r.word, "ERROR");
    EXPECT_EQ(r.code, -8);
}

TEST_F(Efile, SchemaCheckWritesItsVerdict) {
    write(suite_ / "ulex/bin/schema/Return.xsd", kReturnXsd);
    write(c("e tax/ok.xtx"), kReturnXtx);
    write(c("e tax/bad.xtx"),
          "<?xml version=\"1.0\"?><Return xmlns=\"urn:test:return\"><Name>x</Name><Amount>ten</Amount></Return>");
    write(c("e tax/broken.xtx"), "<Return><Name>");
    write(c("e tax/other.xtx"), "<?xml version=\"1.0\"?><Other/>");
    struct Case {
        const char* xtx;
        const char* word;
        int code;
    } cases[] = {
        {"ok.xtx", "OK", 0},       {"bad.xtx", "NG", 1},        {"missing.xtx", "ERROR", -1},
        {"broken.xtx", "ERROR", -2}, {"other.xtx", "ERROR", -3},
    };
    int n = 0;
    for (const auto& k : cases) {
        std::string ret = "C:\\e tax\\ret" + std::to_string(n++) + ".txt";
        std::string line = std::string("C:\\qel\\ulex\\bin\\Kestrum.exe XML=C:\\e tax\\") + k.xtx + " RET=" + ret + " HWND=4242";
        ASSERT_EQ(plat::process::win_exec(line, plat::process::SW_SHOW), 33u) << line;
        fs::path out = c("e tax/ret" + std::to_string(n - 1) + ".txt");
        ASSERT_TRUE(wait_for(out)) << line;
        ResultFile r = parse_result(out);
        EXPECT_EQ(r.word, k.word) << k.xtx;
        EXPECT_EQ(r.code, k.code) << k.xtx;
        EXPECT_EQ(r.items["XML"], std::string("C:\\e tax\\") + k.xtx);
        if (k.code == 1) {
            bool complaint = false;
            for (const auto& l : r.lines) complaint = complaint || l.find("Amount") != std::string::npos;
            EXPECT_TRUE(complaint) << utf8_of(out);
        }
    }
    EXPECT_NE(standin_log().find("Kestrum XML=C:\\e tax\\ok.xtx RET=C:\\e tax\\ret0.txt HWND=4242"), std::string::npos)
        << standin_log();
}

TEST_F(Efile, PreviewWritesItsResultInBothForms) {
    write(c("work/p.xtx"), kReturnXtx);
    // Current form.
    ASSERT_EQ(plat::process::win_exec("C:\\qel\\ulex\\bin\\Istrel.exe -hw=77 -bm=1 -xf=C:\\work\\p.xtx -md=1 -db=0 "
                                      "-rt=C:\\work\\pre new.ret",
                                      plat::process::SW_SHOW),
              33u);
    ASSERT_TRUE(wait_for(c("work/pre new.ret")));
    ResultFile r = parse_result(c("work/pre new.ret"));
    EXPECT_EQ(r.word, "OK");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.items["FORM"], "NEW");
    EXPECT_EQ(r.items["BUTTON"], "1");
    EXPECT_EQ(r.items["MODE"], "1");
    EXPECT_EQ(r.items["WINDOW"], "77");
    EXPECT_EQ(r.items["FILE"], "C:\\work\\p.xtx");
    EXPECT_EQ(r.items["ROOT"], "Return");
    // Older form: two blanks before each path.
    ASSERT_EQ(plat::process::win_exec("C:\\qel\\ulex\\bin\\Istrel.exe 0 0  C:\\work\\p.xtx 0  C:\\work\\pre old.ret",
                                      plat::process::SW_SHOW),
              33u);
    ASSERT_TRUE(wait_for(c("work/pre old.ret")));
    r = parse_result(c("work/pre old.ret"));
    EXPECT_EQ(r.word, "OK");
    EXPECT_EQ(r.items["FORM"], "OLD");
    EXPECT_EQ(r.items["BUTTON"], "0");
    EXPECT_EQ(r.items["FILE"], "C:\\work\\p.xtx");
    // A missing XTX file is an error, never a preview.
    ASSERT_EQ(plat::process::win_exec("C:\\qel\\ulex\\bin\\Istrel.exe -hw=77 -bm=1 -xf=C:\\work\\none.xtx -md=2 -db=0 "
                                      "-rt=C:\\work\\pre missing.ret",
                                      plat::process::SW_SHOW),
              33u);
    ASSERT_TRUE(wait_for(c("work/pre missing.ret")));
    r = parse_result(c("work/pre missing.ret"));
    EXPECT_EQ(r.word, "ERROR");
    EXPECT_EQ(r.code, -1);
}

TEST_F(Efile, LocalSigningProgramSignsTheListedFiles) {
    write(c("lt/one.xtx"), kReturnXtx);
    write(c("lt/three.xtx"), kReturnXtx);
    write(c("lt/list.txt"),
          "C:\\lt\\one.xtx,C:\\lt\\one_s.xtx\r\nC:\\lt\\two.xtx , C:\\lt\\two_s.xtx\r\n  C:\\lt\\three.xtx,C:\\lt\\three_s.xtx  \r\n");
    script("1\n");  // signer B, answered in the program's own process
    ASSERT_EQ(plat::process::win_exec("C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\lt\\list.txt RET=C:\\lt\\sign.ret",
                                      plat::process::SW_SHOW),
              33u);
    ASSERT_TRUE(wait_for(c("lt/sign.ret")));
    ResultFile r = parse_result(c("lt/sign.ret"));
    EXPECT_EQ(r.word, "NG");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.items["CERTIFICATE"].find("Test Signer B"), std::string::npos);
    std::vector<std::string> files(std::find(r.lines.begin(), r.lines.end(), "[FILES]"), r.lines.end());
    EXPECT_EQ(files, (std::vector<std::string>{"[FILES]", "C:\\lt\\one.xtx,0", "C:\\lt\\two.xtx,2", "C:\\lt\\three.xtx,0"}));
    EXPECT_EQ(xmlsec_verify(c("lt/one_s.xtx"), cert_pem("B")), 0);
    EXPECT_EQ(xmlsec_verify(c("lt/three_s.xtx"), cert_pem("B")), 0);
    EXPECT_FALSE(fs::exists(c("lt/two_s.xtx")));
    EXPECT_NE(standin_log().find("Corvale offers CN = Test Signer A"), std::string::npos) << standin_log();
    EXPECT_NE(ui_log().find("|1\n"), std::string::npos) << ui_log();
}

TEST_F(Efile, LocalSigningProgramFailuresAreReported) {
    write(c("lt/one.xtx"), kReturnXtx);
    write(c("lt/list.txt"), "C:\\lt\\one.xtx,C:\\lt\\one_s.xtx\r\n");
    script("IDCANCEL\n");
    ASSERT_EQ(plat::process::win_exec("C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\lt\\list.txt RET=C:\\lt\\c.ret",
                                      plat::process::SW_SHOW),
              33u);
    ASSERT_TRUE(wait_for(c("lt/c.ret")));
    ResultFile r = parse_result(c("lt/c.ret"));
    EXPECT_EQ(r.word, "CANCEL");
    EXPECT_EQ(r.code, -4);
    EXPECT_FALSE(fs::exists(c("lt/one_s.xtx")));

    ASSERT_EQ(plat::process::win_exec("C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\lt\\nolist.txt RET=C:\\lt\\m.ret",
                                      plat::process::SW_SHOW),
              33u);
    ASSERT_TRUE(wait_for(c("lt/m.ret")));
    r = parse_result(c("lt/m.ret"));
    EXPECT_EQ(r.word, "ERROR");
    EXPECT_EQ(r.code, -1);
}

TEST_F(Efile, LocalSigningProgramRefusesACertificateOutsideItsValidity) {
    write(c("lt/one.xtx"), kReturnXtx);
    write(c("lt/list.txt"), "C:\\lt\\one.xtx,C:\\lt\\one_s.xtx\r\n");
    int n = 0;
    for (const auto& d : EfileEnv::dated()) {
        SCOPED_TRACE(d.who);
        only_certificate(suite_, d.who);
        fs::remove(c("lt/one_s.xtx"));
        script("0\n");
        std::string ret = "C:\\lt\\v" + std::to_string(n) + ".ret";
        fs::path out = c("lt/v" + std::to_string(n++) + ".ret");
        ASSERT_EQ(plat::process::win_exec("C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\lt\\list.txt RET=" + ret,
                                          plat::process::SW_SHOW),
                  33u);
        ASSERT_TRUE(wait_for(out));
        ResultFile r = parse_result(out);
        EXPECT_NE(r.items["CERTIFICATE"].find(std::string("Dated Signer ") + d.who), std::string::npos);
        if (d.refusal) {
            EXPECT_EQ(r.word, "ERROR");
            EXPECT_EQ(r.code, -6);
            EXPECT_NE(r.items["MESSAGE"].find(d.refusal), std::string::npos) << utf8_of(out);
            EXPECT_FALSE(fs::exists(c("lt/one_s.xtx")));
        } else {
            EXPECT_EQ(r.word, "OK");
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(xmlsec_verify(c("lt/one_s.xtx"), cert_pem(d.who)), 0);
        }
    }
    EXPECT_NE(standin_log().find("Corvale refused CN = Dated Signer Expired"), std::string::npos) << standin_log();
}

// ---- send programs: CreateProcessW and the wait for input idle ------------------------------

int start_send(const std::string& line_utf8) {
    auto p = plat::process::create_process_w(plat::text::utf8_to_utf16(line_utf8));
    if (!p) return -1;
    p->wait_input_idle();
    if (p->wait(60000) != plat::process::WAIT_OBJECT_0) return -2;
    return static_cast<int>(p->exit_code().value_or(255));
}

TEST_F(Efile, NationalSendKeepsWhatItWouldSendInTheOutbox) {
    // The send of a list (MODE 1): the list and every file it names are kept.
    write(c("send/a.xtx"), kReturnXtx);
    write(c("send/sub/a.xtx"), "second a");
    write(c("send/list.txt"), "C:\\send\\a.xtx\r\n\r\n  C:\\send\\sub\\a.xtx \r\n");
    std::string line =
        "C:\\qel\\ulex\\bin\\tax\\Fenwold.exe MODE=1 USER_ID=1234567890123456 USER_NAME=山田 太郎 PASSWORD=s3cret pass "
        "RET=C:\\send\\send.ret PUT=C:\\send\\list.txt DAIRI=FALSE PAYER_ID= GET=";
    ASSERT_EQ(start_send(line), 0);
    ResultFile r = parse_result(c("send/send.ret"));
    EXPECT_EQ(r.word, "OK");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.items["MODE"], "1");
    EXPECT_EQ(r.items["SENT"], "list.txt");
    EXPECT_NE(utf8_of(c("send/send.ret")).find("[FILES]\r\nC:\\send\\a.xtx\r\nC:\\send\\sub\\a.xtx\r\n"), std::string::npos)
        << utf8_of(c("send/send.ret"));
    ASSERT_EQ(r.items["OUTBOX"].rfind("C:\\qel\\ulex\\outbox\\Fenwold-", 0), 0u) << r.items["OUTBOX"];
    fs::path outbox = c("qel/ulex/outbox") / r.items["OUTBOX"].substr(std::string("C:\\qel\\ulex\\outbox\\").size());
    EXPECT_EQ(read(outbox / "list.txt"), read(c("send/list.txt")));
    EXPECT_EQ(read(outbox / "1_a.xtx"), kReturnXtx);
    EXPECT_EQ(read(outbox / "2_a.xtx"), "second a");
    std::string request = utf8_of(outbox / "request.txt");
    EXPECT_NE(request.find("USER_NAME=山田 太郎\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("DAIRI=FALSE\r\n"), std::string::npos);
    EXPECT_EQ(request.find("s3cret"), std::string::npos) << "the password is never written down";
    std::string log = standin_log();
    EXPECT_NE(log.find("Fenwold MODE=1 USER_ID=1234567890123456 USER_NAME=山田 太郎 PASSWORD=**** RET="), std::string::npos)
        << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

TEST_F(Efile, LocalSendCarriesAgentAndTaxpayer) {
    write(c("send/l.xml"), kReturnXtx);
    ASSERT_EQ(start_send("C:\\qel\\ulex\\bin\\ltax2\\bin\\Garrow.exe MODE=8 USER_ID=u1 USER_NAME= PASSWORD=pw "
                         "RET=C:\\send\\l.ret PUT=C:\\send\\l.xml DAIRI=TRUE PAYER_ID=P-77 GET=C:\\send\\l.xml"),
              0);
    ResultFile r = parse_result(c("send/l.ret"));
    EXPECT_EQ(r.word, "OK");
    fs::path outbox = c("qel/ulex/outbox") / r.items["OUTBOX"].substr(std::string("C:\\qel\\ulex\\outbox\\").size());
    std::string request = utf8_of(outbox / "request.txt");
    EXPECT_NE(request.find("DAIRI=TRUE\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("PAYER_ID=P-77\r\n"), std::string::npos);
    EXPECT_NE(request.find("GET=C:\\send\\l.xml\r\n"), std::string::npos);
    EXPECT_NE(standin_log().find("Garrow MODE=8 USER_ID=u1 USER_NAME= PASSWORD=**** RET="), std::string::npos);
}

TEST_F(Efile, SendFailuresAreNeverASuccess) {
    write(c("send/list.xtx"), kReturnXtx);
    write(c("send/one.xtx"), kReturnXtx);
    write(c("send/gap.txt"), "C:\\send\\one.xtx\r\nC:\\send\\gone.xtx\r\n");
    struct Case {
        const char* items;
        int code;
    } cases[] = {
        {"MODE=1 USER_ID=u USER_NAME=n PASSWORD=p RET=C:\\send\\r.ret PUT=C:\\send\\none.xtx DAIRI=FALSE PAYER_ID= GET=", -5},
        // A send list naming a file that is not there: nothing of the list is sent.
        {"MODE=1 USER_ID=u USER_NAME=n PASSWORD=p RET=C:\\send\\r.ret PUT=C:\\send\\gap.txt DAIRI=FALSE PAYER_ID= GET=", -8},
        {"MODE=9 USER_ID=u USER_NAME=n PASSWORD=p RET=C:\\send\\r.ret PUT=C:\\send\\list.xtx DAIRI=FALSE PAYER_ID= GET=", -1},
        {"MODE=0 USER_ID= USER_NAME=n PASSWORD=p RET=C:\\send\\r.ret PUT=C:\\send\\list.xtx DAIRI=FALSE PAYER_ID= GET=", -3},
        {"MODE=0 USER_ID=u USER_NAME=n PASSWORD= RET=C:\\send\\r.ret PUT=C:\\send\\list.xtx DAIRI=FALSE PAYER_ID= GET=", -4},
    };
    for (const auto& k : cases) {
        fs::remove(c("send/r.ret"));
        EXPECT_EQ(start_send(std::string("C:\\qel\\ulex\\bin\\tax\\Fenwold.exe ") + k.items), 2) << k.items;
        ResultFile r = parse_result(c("send/r.ret"));
        EXPECT_EQ(r.word, "ERROR") << k.items;
        EXPECT_EQ(r.code, k.code) << k.items;
        if (k.code == -8) {
            EXPECT_EQ(r.items["MESSAGE"], "listed file not found: C:\\send\\gone.xtx");
        }
    }
    EXPECT_FALSE(fs::exists(c("qel/ulex/outbox"))) << "nothing was kept for sending";
    // A host text carrying another item is refused whole: no result is written anywhere.
    EXPECT_EQ(start_send("C:\\qel\\ulex\\bin\\tax\\Fenwold.exe MODE=0 USER_ID=u USER_NAME=x RET=C:\\send\\evil.ret "
                         "PASSWORD=p RET=C:\\send\\r2.ret PUT=C:\\send\\list.xtx DAIRI=FALSE PAYER_ID= GET="),
              3);
    EXPECT_FALSE(fs::exists(c("send/evil.ret")));
    EXPECT_FALSE(fs::exists(c("send/r2.ret")));
    // A password that itself holds an item: the line is refused and no part of the
    // password reaches the log.
    EXPECT_EQ(start_send("C:\\qel\\ulex\\bin\\tax\\Fenwold.exe MODE=0 USER_ID=u USER_NAME=x "
                         "PASSWORD=pa55 RET=wordpart RET=C:\\send\\r3.ret PUT=C:\\send\\list.xtx DAIRI=FALSE PAYER_ID= GET="),
              3);
    EXPECT_FALSE(fs::exists(c("send/r3.ret")));
    std::string log = standin_log();
    EXPECT_NE(log.find("Fenwold refused"), std::string::npos);
    EXPECT_NE(log.find("Fenwold MODE=0 USER_ID=u USER_NAME=x PASSWORD=****\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("pa55"), std::string::npos) << log;
    EXPECT_EQ(log.find("wordpart"), std::string::npos) << log;
}

// A result path that can be no file (a name Windows refuses, a stream of a file, a folder,
// a folder that is not there): the send program cannot report the send, so it sends
// nothing (no outbox) and says so; a good result path in the same folder sends.
TEST_F(Efile, ASendThatCannotWriteItsResultSendsNothing) {
    write(c("send/a.xtx"), kReturnXtx);
    write(c("send/list.txt"), "C:\\send\\a.xtx\r\n");
    fs::create_directories(c("send/out"));
    for (const char* ret : {"C:\\send\\out\\result?.ret", "C:\\send\\out\\re<s>ult.ret", "C:\\send\\out\\r.ret:x",
                            "C:\\send\\a.xtx::$DATA", "C:\\send\\out", "C:\\send\\nofolder\\r.ret"}) {
        SCOPED_TRACE(ret);
        EXPECT_EQ(start_send(std::string("C:\\qel\\ulex\\bin\\tax\\Fenwold.exe MODE=1 USER_ID=u USER_NAME=n PASSWORD=p RET=") +
                             ret + " PUT=C:\\send\\list.txt DAIRI=FALSE PAYER_ID= GET="),
                  3);
        EXPECT_FALSE(fs::exists(c("qel/ulex/outbox"))) << "sent without a result";
    }
    EXPECT_TRUE(fs::is_empty(c("send/out")));
    EXPECT_EQ(read(c("send/a.xtx")), kReturnXtx);
    EXPECT_NE(standin_log().find("Fenwold result not written, nothing sent"), std::string::npos) << standin_log();
    ASSERT_EQ(start_send("C:\\qel\\ulex\\bin\\tax\\Fenwold.exe MODE=1 USER_ID=u USER_NAME=n PASSWORD=p "
                         "RET=C:\\send\\out\\result.ret PUT=C:\\send\\list.txt DAIRI=FALSE PAYER_ID= GET="),
              0);
    ResultFile r = parse_result(c("send/out/result.ret"));
    EXPECT_EQ(r.word, "OK");
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(fs::exists(c("qel/ulex/outbox")));
    // The try of the result's folder left nothing behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(c("send/out")), fs::directory_iterator()), 1);
}

// ---- local-tax send library ---------------------------------------------------------------------

struct Elsket : LoadedLibrary {
    efile::ElsketInitialize Initialize = nullptr;
    efile::ElsketTerminate Terminate = nullptr;
    efile::ElsketGamenGNA00000 Gna = nullptr;
    efile::ElsketProcRNFPD003U Send = nullptr;
    efile::ElsketGamenGNG01010 Msg = nullptr;
    efile::ElsketProcRNCPE001U Base = nullptr;
    bool load() {
        if (!open("C:\\qel\\ulex\\bin\\ltax2\\bin\\DLL\\Elsket.DLL")) return false;
        bind(Initialize, "Initialize");
        bind(Terminate, "Terminate");
        bind(Gna, "Gamen_GNA00000_l");
        bind(Send, "Proc_RNFPD003U_l");
        bind(Msg, "Gamen_GNG01010_l");
        bind(Base, "Proc_RNCPE001U_l");
        return Initialize && Terminate && Gna && Send && Msg && Base;
    }
};

TEST_F(Efile, LocalSendLibraryRunsEachOperation) {
    Elsket lib;
    ASSERT_TRUE(lib.load()) << plat::dynlib::last_load_detail();
    write(c("lt/send.xml"), kReturnXtx);
    script("IDOK\nIDCANCEL\n");
    // Nothing works before the login.
    EXPECT_EQ(lib.Base("C:\\lt\\base.inf", "C:\\lt\\r0.ret"), -1);
    EXPECT_EQ(parse_result(c("lt/r0.ret")).code, -2);
    EXPECT_FALSE(fs::exists(c("lt/base.inf")));

    ASSERT_EQ(lib.Initialize("C:\\qel\\ulex\\bin\\ltax2\\bin\\", "u-1", sj("山田").c_str(), "topsecret", 1, "P-9"), 0);
    EXPECT_EQ(lib.Base("C:\\lt\\base.inf", "C:\\lt\\r1.ret"), 0);
    EXPECT_EQ(parse_result(c("lt/r1.ret")).word, "OK");
    std::string base = utf8_of(c("lt/base.inf"));
    EXPECT_NE(base.find("USER_ID=u-1\r\n"), std::string::npos) << base;
    EXPECT_NE(base.find("USER_NAME=山田\r\n"), std::string::npos);
    EXPECT_NE(base.find("PAYER_ID=P-9\r\n"), std::string::npos);
    EXPECT_NE(base.find("DAIRI=TRUE\r\n"), std::string::npos);

    EXPECT_EQ(lib.Send("C:\\lt\\send.xml", "C:\\lt\\r2.ret"), 0);
    ResultFile r = parse_result(c("lt/r2.ret"));
    EXPECT_EQ(r.word, "OK");
    fs::path outbox = c("qel/ulex/outbox") / r.items["OUTBOX"].substr(std::string("C:\\qel\\ulex\\outbox\\").size());
    EXPECT_EQ(read(outbox / "send.xml"), kReturnXtx);
    EXPECT_EQ(read(outbox / "request.txt").find("topsecret"), std::string::npos);
    EXPECT_EQ(lib.Send("C:\\lt\\none.xml", "C:\\lt\\r3.ret"), -1);
    EXPECT_EQ(parse_result(c("lt/r3.ret")).code, -5);

    EXPECT_EQ(lib.Msg("C:\\lt\\r4.ret"), 0);
    EXPECT_EQ(parse_result(c("lt/r4.ret")).items["SCREEN"], "GNG01010");
    EXPECT_EQ(lib.Gna(lib.lib, "C:\\lt\\r5.ret"), 0);
    r = parse_result(c("lt/r5.ret"));
    EXPECT_EQ(r.word, "CANCEL");
    EXPECT_EQ(r.items["ANSWER"], "IDCANCEL");
    EXPECT_EQ(lib.Terminate(), 0);
    EXPECT_EQ(lib.Send("C:\\lt\\send.xml", "C:\\lt\\r6.ret"), -1) << "the login ends with Terminate";

    std::string log = standin_log();
    EXPECT_NE(log.find("Elsket Initialize C:\\qel\\ulex\\bin\\ltax2\\bin\\ u-1 山田 **** 1 P-9"), std::string::npos) << log;
    EXPECT_EQ(log.find("topsecret"), std::string::npos);
    std::string ui = ui_log();
    EXPECT_NE(ui.find("GNG01010"), std::string::npos) << ui;
    EXPECT_NE(ui.find("GNA00000"), std::string::npos) << ui;
}

// ---- what a signing run reports is what a verifier finds ---------------------------------------

// xmlsec1 --verify of the n-th Signature element (from 1) of a file, trusting one certificate.
int xmlsec_verify_nth(const fs::path& signed_file, int n, const fs::path& trusted) {
    return run_program("/usr/bin/xmlsec1", {"--verify", "--node-xpath", "(//*[local-name()='Signature'])[" + std::to_string(n) + "]",
                                            "--trusted-pem", trusted.string(), signed_file.string()});
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// PKCS#12 files that hold more than the signer's key and certificate: another certificate,
// or a second key with its certificate (in either order). The certificate the file pairs
// with its first key is the one offered and chosen; the signature carries that certificate
// alone and verifies with it, never with the other one.
struct MixedP12 {
    const char* name;
    std::vector<const char*> keys;   // key and certificate pairs, in file order
    std::vector<const char*> extra;  // further certificates
    const char* signer;
    const char* other;
};

std::vector<MixedP12> mixed_p12s() {
    return {{"ExtraCertificate", {"A"}, {"B"}, "A", "B"},
            {"TwoKeysAFirst", {"A", "B"}, {}, "A", "B"},
            {"TwoKeysBFirst", {"B", "A"}, {}, "B", "A"}};
}

void only_p12(const fs::path& suite, const MixedP12& m) {
    std::vector<std::pair<fs::path, fs::path>> keys;
    std::vector<fs::path> extra;
    for (const char* k : m.keys) keys.emplace_back(EfileEnv::dir() / (std::string(k) + ".key"), cert_pem(k));
    for (const char* e : m.extra) extra.push_back(cert_pem(e));
    for (const char* folder : {"ulex/bin/cert", "ulex/bin/ltax2/bin/cert"}) {
        fs::remove_all(suite / folder);
        ASSERT_TRUE(qel_test::write_pkcs12(suite / folder / (std::string(m.name) + ".p12"), keys, extra)) << m.name;
    }
}

void expect_signed_by(const fs::path& signed_file, const MixedP12& m) {
    const std::string body = read(signed_file);
    EXPECT_EQ(count_of(body, "<X509Certificate>") + count_of(body, ":X509Certificate>") / 2, 1u) << body;
    EXPECT_EQ(xmlsec_verify(signed_file, cert_pem(m.signer)), 0) << m.name;
    EXPECT_NE(xmlsec_verify(signed_file, cert_pem(m.other)), 0) << m.name;
}

TEST_F(Efile, LocalSigningWithAMixedPkcs12SignsWithTheChosenCertificateAlone) {
    write(c("lt/one.xtx"), kReturnXtx);
    write(c("lt/list.txt"), "C:\\lt\\one.xtx,C:\\lt\\one_s.xtx\r\n");
    for (const auto& m : mixed_p12s()) {
        SCOPED_TRACE(m.name);
        ASSERT_NO_FATAL_FAILURE(only_p12(suite_, m));
        fs::remove(c("lt/one_s.xtx"));
        script("0\n");
        auto p = plat::process::create_process_w(plat::text::utf8_to_utf16(
            "C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\lt\\list.txt RET=C:\\lt\\m.ret"));
        ASSERT_TRUE(p);
        ASSERT_EQ(p->wait(60000), plat::process::WAIT_OBJECT_0);
        EXPECT_EQ(p->exit_code(), 0u);
        ResultFile r = parse_result(c("lt/m.ret"));
        EXPECT_EQ(r.word, "OK") << utf8_of(c("lt/m.ret"));
        EXPECT_NE(r.items["CERTIFICATE"].find(std::string("Test Signer ") + m.signer), std::string::npos);
        expect_signed_by(c("lt/one_s.xtx"), m);
    }
}

TEST_F(BrevantTest, AMixedPkcs12SignsWithTheChosenCertificateAlone) {
    write(c("work/a.xtx"), kReturnXtx);
    for (const auto& m : mixed_p12s()) {
        SCOPED_TRACE(m.name);
        ASSERT_NO_FATAL_FAILURE(only_p12(suite_, m));
        fs::remove(c("work/a_s.xtx"));
        script("0\n");
        ASSERT_EQ(lib_.Init(window_), 1);
        ASSERT_EQ(lib_.GetCertificate(), 1);
        EXPECT_EQ(lib_.SignToReport("C:\\work\\a.xtx", "C:\\work\\a_s.xtx"), 1);
        lib_.Term();
        expect_signed_by(c("work/a_s.xtx"), m);
    }
}

// A second signer signs a signed file: both signatures verify afterwards, each with its
// own certificate. A file whose signature covers the whole document (every later
// signature would break it) is not signed again, with the reason.
TEST_F(Efile, SigningASignedFileKeepsEverySignatureValid) {
    write(c("lt/one.xtx"), kReturnXtx);
    write(c("lt/first.txt"), "C:\\lt\\one.xtx,C:\\lt\\one_a.xtx\r\n");
    write(c("lt/second.txt"), "C:\\lt\\one_a.xtx,C:\\lt\\one_ab.xtx\r\n");
    auto corvale = [&](const char* list, const char* ret) {
        auto p = plat::process::create_process_w(plat::text::utf8_to_utf16(
            std::string("C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\lt\\") + list + " RET=C:\\lt\\" + ret));
        return p && p->wait(60000) == plat::process::WAIT_OBJECT_0 ? static_cast<int>(p->exit_code().value_or(99)) : -1;
    };
    script("0\n");  // signer A
    ASSERT_EQ(corvale("first.txt", "1.ret"), 0);
    script("1\n");  // signer B
    ASSERT_EQ(corvale("second.txt", "2.ret"), 0);
    EXPECT_EQ(parse_result(c("lt/2.ret")).word, "OK");
    const fs::path both = c("lt/one_ab.xtx");
    EXPECT_EQ(count_of(read(both), "SignatureValue>") / 2, 2u);
    EXPECT_EQ(xmlsec_verify_nth(both, 1, cert_pem("A")), 0);
    EXPECT_EQ(xmlsec_verify_nth(both, 2, cert_pem("B")), 0);
    EXPECT_NE(xmlsec_verify_nth(both, 1, cert_pem("B")), 0);
    EXPECT_NE(xmlsec_verify_nth(both, 2, cert_pem("A")), 0);
    // Changed content breaks both.
    std::string body = read(both);
    body.replace(body.find("12000"), 5, "99000");
    write(c("lt/tampered.xtx"), body);
    EXPECT_NE(xmlsec_verify_nth(c("lt/tampered.xtx"), 1, cert_pem("A")), 0);
    EXPECT_NE(xmlsec_verify_nth(c("lt/tampered.xtx"), 2, cert_pem("B")), 0);

    // Signed by another program over the whole document (only its own signature left out).
    write(c("lt/template.xml"),
          "<?xml version=\"1.0\"?>\n<Return xmlns=\"urn:test:return\"><Amount>1</Amount>"
          "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
          "<CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
          "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
          "<Reference URI=\"\"><Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
          "</Transforms><DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/></Reference>"
          "</SignedInfo><SignatureValue/><KeyInfo><X509Data/></KeyInfo></Signature></Return>\n");
    ASSERT_EQ(run_program("/usr/bin/xmlsec1", {"--sign", "--privkey-pem",
                                               (EfileEnv::dir() / "A.key").string() + "," + cert_pem("A").string(),
                                               "--output", c("lt/whole.xtx").string(), c("lt/template.xml").string()}),
              0);
    ASSERT_EQ(xmlsec_verify(c("lt/whole.xtx"), cert_pem("A")), 0);
    write(c("lt/third.txt"), "C:\\lt\\whole.xtx,C:\\lt\\whole_b.xtx\r\n");
    script("1\n");
    EXPECT_EQ(corvale("third.txt", "3.ret"), 1);
    ResultFile r = parse_result(c("lt/3.ret"));
    EXPECT_EQ(r.word, "NG");
    EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "C:\\lt\\whole.xtx,1"), r.lines.end()) << utf8_of(c("lt/3.ret"));
    EXPECT_FALSE(fs::exists(c("lt/whole_b.xtx")));
    EXPECT_NE(standin_log().find("signing would break a signature the file already holds"), std::string::npos) << standin_log();
    EXPECT_EQ(xmlsec_verify(c("lt/whole.xtx"), cert_pem("A")), 0) << "the source is untouched";
}

// Sign lists whose signed files collide with each other, with a file to sign, with the
// list or with the result file: nothing is signed, the result says which.
TEST_F(Efile, LocalSigningRefusesAListWhoseOutputsCollide) {
    write(c("lt/one.xtx"), kReturnXtx);
    write(c("lt/two.xtx"), kReturnXtx);
    const std::string one = "C:\\lt\\one.xtx,";
    const std::string two = "\r\nC:\\lt\\two.xtx,";
    struct Case {
        const char* name;
        std::string list;
    } cases[] = {
        {"one signed file twice", one + "C:\\lt\\s.xtx" + two + "C:\\lt\\S.XTX\r\n"},
        {"twice through ..", one + "C:\\lt\\s.xtx" + two + "C:\\lt\\sub\\..\\s.xtx\r\n"},
        {"a signed file that is another source", one + "C:\\lt\\two.xtx" + two + "C:\\lt\\two_s.xtx\r\n"},
        {"a signed file that is its own source", one + "C:\\lt\\one.xtx\r\n"},
        {"a signed file that is the list", one + "C:\\lt\\list.txt\r\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        write(c("lt/list.txt"), k.list);
        script("0\n");
        auto p = plat::process::create_process_w(
            plat::text::utf8_to_utf16("C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\lt\\list.txt RET=C:\\lt\\r.ret"));
        ASSERT_TRUE(p);
        ASSERT_EQ(p->wait(60000), plat::process::WAIT_OBJECT_0);
        EXPECT_EQ(p->exit_code(), 2u);
        ResultFile r = parse_result(c("lt/r.ret"));
        EXPECT_EQ(r.word, "ERROR") << utf8_of(c("lt/r.ret"));
        EXPECT_EQ(r.code, -7);
        EXPECT_EQ(read(c("lt/one.xtx")), kReturnXtx);
        EXPECT_EQ(read(c("lt/two.xtx")), kReturnXtx);
        EXPECT_EQ(read(c("lt/list.txt")), k.list);
        EXPECT_FALSE(fs::exists(c("lt/s.xtx")));
        EXPECT_FALSE(fs::exists(c("lt/two_s.xtx")));
    }
    EXPECT_EQ(standin_log().find("Corvale signed"), std::string::npos) << standin_log();
    // A result path that is a file to sign or the list: refused without a result, the
    // input untouched.
    write(c("lt/list.txt"), "C:\\lt\\one.xtx,C:\\lt\\one_s.xtx\r\n");
    for (const char* ret : {"C:\\lt\\one.xtx", "C:\\lt\\LIST.txt"}) {
        SCOPED_TRACE(ret);
        auto p = plat::process::create_process_w(plat::text::utf8_to_utf16(
            std::string("C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\lt\\list.txt RET=") + ret));
        ASSERT_TRUE(p);
        ASSERT_EQ(p->wait(60000), plat::process::WAIT_OBJECT_0);
        EXPECT_EQ(p->exit_code(), 3u);
        EXPECT_EQ(read(c("lt/one.xtx")), kReturnXtx);
        EXPECT_EQ(read(c("lt/list.txt")), "C:\\lt\\one.xtx,C:\\lt\\one_s.xtx\r\n");
        EXPECT_FALSE(fs::exists(c("lt/one_s.xtx")));
    }
}

// ---- a result file never outlives its run -------------------------------------------------------

// The ending signals and SIGKILL, with the answer a run they end leaves: the signals the
// cancel answer, SIGKILL the answer of a run that has not ended. One test case each.
struct EndingSignal {
    int sig;
    const char* name;
    const char* word;
    int code;
};

class EfileEnded : public Efile, public ::testing::WithParamInterface<EndingSignal> {};

INSTANTIATE_TEST_SUITE_P(Signals, EfileEnded,
                         ::testing::Values(EndingSignal{SIGTERM, "SIGTERM", "CANCEL", -21},
                                           EndingSignal{SIGINT, "SIGINT", "CANCEL", -21},
                                           EndingSignal{SIGHUP, "SIGHUP", "CANCEL", -21},
                                           EndingSignal{SIGQUIT, "SIGQUIT", "CANCEL", -21},
                                           EndingSignal{SIGKILL, "SIGKILL", "ERROR", -20}),
                         [](const ::testing::TestParamInfo<EndingSignal>& i) { return std::string(i.param.name); });

// Whether process `pid` is stopped (its state in /proc/<pid>/stat is 'T').
bool stopped(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

// A run that a test holds where its log shows `line` (the stand-ins' QEL_STANDIN_STOP_AT:
// the program stops itself right after that line): the sign that it is there, whatever
// the machine's speed. False when it ended first or was never seen stopped.
bool held_at(plat::process::Process& p) {
    return qel_test::within(qel_test::kReadyMs, [&] {
        return stopped(static_cast<pid_t>(p.pid())) || p.exit_code() != plat::process::STILL_ACTIVE;
    }) && p.exit_code() == plat::process::STILL_ACTIVE;
}

// Ends a run held by QEL_STANDIN_STOP_AT with `sig` (continued for a signal it catches).
void end_held(plat::process::Process& p, int sig) {
    ASSERT_EQ(::kill(static_cast<pid_t>(p.pid()), sig), 0);
    if (sig != SIGKILL) {
        ASSERT_EQ(::kill(static_cast<pid_t>(p.pid()), SIGCONT), 0);
    }
    ASSERT_EQ(p.wait(qel_test::kReadyMs), plat::process::WAIT_OBJECT_0);
}

// A signing run of 900 files ended mid-way: held right after its log shows the 14th file
// signed, then ended: the earlier run's OK is gone, the run's answer is the signal's; never
// OK. A signal that can be answered answers CANCEL with the files signed so far.
TEST_P(EfileEnded, ASigningRunEndedMidwayNeverLeavesASuccess) {
    const EndingSignal& k = GetParam();
    write_many(900, ",C:\\many\\f%d_s.xtx");
    write(c("many/r.ret"), "[STATUS]\r\nOK\r\nCODE=0\r\n[FILES]\r\nC:\\many\\f0.xtx,0\r\n");  // an earlier run's success
    script("0\n");
    qel_test::ScopedEnv stop("QEL_STANDIN_STOP_AT", "Corvale signed C:\\many\\f13.xtx");
    auto p = plat::process::create_process_w(
        plat::text::utf8_to_utf16("C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\many\\list.txt RET=C:\\many\\r.ret"));
    ASSERT_TRUE(p);
    ASSERT_TRUE(held_at(*p)) << "the run ended before it was stopped\n" << standin_log();
    ASSERT_EQ(count_of(standin_log(), "Corvale signed "), 14u) << standin_log();
    ASSERT_NO_FATAL_FAILURE(end_held(*p, k.sig));
    ResultFile r = parse_result(c("many/r.ret"));
    EXPECT_EQ(r.word, k.word) << utf8_of(c("many/r.ret"));
    EXPECT_EQ(r.code, k.code);
    EXPECT_LT(count_of(standin_log(), "Corvale signed "), 900u);
    EXPECT_EQ(standin_log().find("Corvale result OK"), std::string::npos);
    if (k.sig == SIGKILL) return;
    // The cancel answer lists the files signed before the signal, in list order; they are
    // on disk and valid, and no other file was signed.
    std::vector<std::string> files(std::find(r.lines.begin(), r.lines.end(), "[FILES]"), r.lines.end());
    ASSERT_GE(files.size(), 15u) << utf8_of(c("many/r.ret"));
    const std::size_t listed = files.size() - 1;
    for (std::size_t i = 0; i < listed; ++i) EXPECT_EQ(files[i + 1], "C:\\many\\f" + std::to_string(i) + ".xtx,0");
    std::size_t made = 0;
    for (const auto& e : fs::directory_iterator(c("many"))) made += e.path().filename().string().find("_s.xtx") != std::string::npos;
    EXPECT_EQ(made, listed);
    EXPECT_EQ(xmlsec_verify(c("many/f0_s.xtx"), cert_pem("A")), 0);
    EXPECT_EQ(xmlsec_verify(c("many/f" + std::to_string(listed - 1) + "_s.xtx"), cert_pem("A")), 0);
}

// A send of 3,000 files ended mid-way: held right after its log shows the 14th file sent
// (each file is copied into the outbox and flushed before the next), then ended. The
// earlier run's OK is gone, the run's answer is the signal's.
TEST_P(EfileEnded, ASendEndedMidwayNeverLeavesASuccess) {
    const EndingSignal& k = GetParam();
    write_many(3000, "");
    write(c("many/r.ret"), "[STATUS]\r\nOK\r\nCODE=0\r\nMODE=1\r\n");  // an earlier run's success
    qel_test::ScopedEnv stop("QEL_STANDIN_STOP_AT", "Fenwold sent 14 C:\\many\\f13.xtx");
    auto p = plat::process::create_process_w(plat::text::utf8_to_utf16(
        "C:\\qel\\ulex\\bin\\tax\\Fenwold.exe MODE=1 USER_ID=u USER_NAME=n PASSWORD=p RET=C:\\many\\r.ret "
        "PUT=C:\\many\\list.txt DAIRI=FALSE PAYER_ID= GET="));
    ASSERT_TRUE(p);
    ASSERT_TRUE(held_at(*p)) << "the send ended before it was stopped\n" << standin_log();
    ASSERT_EQ(count_of(standin_log(), "Fenwold sent "), 14u) << standin_log();
    ASSERT_NO_FATAL_FAILURE(end_held(*p, k.sig));
    EXPECT_NE(standin_log().find("Fenwold sent 14 C:\\many\\f13.xtx\n"), std::string::npos);
    EXPECT_EQ(standin_log().find("Fenwold sent 3000 "), std::string::npos);
    ResultFile r = parse_result(c("many/r.ret"));
    EXPECT_EQ(r.word, k.word) << utf8_of(c("many/r.ret"));
    EXPECT_EQ(r.code, k.code);
}

// A result file that cannot be replaced (read-only, immutable): the program refuses to start: nothing
// is signed, sent, checked or converted, and the earlier answer stays.
TEST_F(Efile, AResultThatCannotBeReplacedStartsNoRun) {
    write(c("ro/a.xtx"), kReturnXtx);
    write(c("ro/list.txt"), "C:\\ro\\a.xtx,C:\\ro\\a_s.xtx\r\n");
    write(c("ro/send.txt"), "C:\\ro\\a.xtx\r\n");
    const std::string ok = "[STATUS]\r\nOK\r\nCODE=0\r\n";
    write(c("ro/r.ret"), ok);
    write(c("ro/i.ret"), ok);
    fs::permissions(c("ro/r.ret"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    qel_test::ImmutableFiles immutable;
    const bool with_immutable = immutable.set(c("ro/i.ret"));
    script("0\n");
    const std::vector<std::string> lines = {
        "C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\ro\\list.txt RET=C:\\ro\\r.ret",
        "C:\\qel\\ulex\\bin\\tax\\Fenwold.exe MODE=1 USER_ID=u USER_NAME=n PASSWORD=p RET=C:\\ro\\r.ret "
        "PUT=C:\\ro\\send.txt DAIRI=FALSE PAYER_ID= GET=",
        "C:\\qel\\ulex\\bin\\Kestrum.exe XML=C:\\ro\\a.xtx RET=C:\\ro\\r.ret HWND=1",
        "C:\\qel\\ulex\\bin\\Istrel.exe -hw=1 -bm=1 -xf=C:\\ro\\a.xtx -md=1 -db=0 -rt=C:\\ro\\r.ret",
        "C:\\qel\\SiwakeConv.exe C:\\ro\\a.xtx C:\\ro\\r.ret",
    };
    // The read-only result, then (where the file system allows it) an immutable one.
    for (const char* ret : {"r.ret", "i.ret"}) {
        if (std::string(ret) == "i.ret" && !with_immutable) continue;
        for (std::string line : lines) {
            line.replace(line.find("r.ret"), 5, ret);
            SCOPED_TRACE(line);
            auto p = plat::process::create_process_w(plat::text::utf8_to_utf16(line));
            ASSERT_TRUE(p);
            ASSERT_EQ(p->wait(60000), plat::process::WAIT_OBJECT_0);
            EXPECT_EQ(p->exit_code(), 3u);
            EXPECT_EQ(read(c(std::string("ro/") + ret)), ok);
        }
    }
    EXPECT_FALSE(fs::exists(c("ro/a_s.xtx")));
    EXPECT_FALSE(fs::exists(c("qel/ulex/outbox")));
    for (const char* answer : {" result OK", " result ERROR", " result CANCEL"})
        EXPECT_EQ(standin_log().find(answer), std::string::npos) << standin_log();
    EXPECT_EQ(count_of(standin_log(), " result not written"), (lines.size() - 1) * (with_immutable ? 2 : 1)) << standin_log();
    EXPECT_NE(standin_log().find("SiwakeConv "), std::string::npos) << standin_log();
    fs::permissions(c("ro/r.ret"), fs::perms::owner_write, fs::perm_options::add);
}

// ---- the send of a list ----------------------------------------------------------------------------

// An empty send list (or blank lines only) sends nothing; a result path that is the list
// or a listed file is refused without a result, the file untouched.
TEST_F(Efile, SendRefusesAnEmptyListAndAResultThatIsAFileToSend) {
    write(c("send/a.xtx"), kReturnXtx);
    write(c("send/list.txt"), "C:\\send\\a.xtx\r\n");
    const std::string start = "C:\\qel\\ulex\\bin\\tax\\Fenwold.exe MODE=1 USER_ID=u USER_NAME=n PASSWORD=p RET=";
    for (const char* empty : {"", "\r\n", "  \r\n\t\r\n\r\n"}) {
        write(c("send/empty.txt"), empty);
        fs::remove(c("send/r.ret"));
        EXPECT_EQ(start_send(start + "C:\\send\\r.ret PUT=C:\\send\\empty.txt DAIRI=FALSE PAYER_ID= GET="), 2);
        ResultFile r = parse_result(c("send/r.ret"));
        EXPECT_EQ(r.word, "ERROR");
        EXPECT_EQ(r.code, -5);
        EXPECT_EQ(r.items["MESSAGE"], "the send list names no file");
    }
    for (const char* ret : {"C:\\send\\list.txt", "C:\\send\\A.xtx"}) {
        SCOPED_TRACE(ret);
        EXPECT_EQ(start_send(start + ret + " PUT=C:\\send\\list.txt DAIRI=FALSE PAYER_ID= GET="), 3);
        EXPECT_EQ(read(c("send/list.txt")), "C:\\send\\a.xtx\r\n");
        EXPECT_EQ(read(c("send/a.xtx")), kReturnXtx);
    }
    EXPECT_FALSE(fs::exists(c("qel/ulex/outbox"))) << "nothing was sent";
    EXPECT_NE(standin_log().find("Fenwold refused the result file names a file to send"), std::string::npos) << standin_log();
}

// The local-tax signing program reads the list the form window hands it unchecked as the
// form window reads its own: by bytes, each path trimmed of blanks and control bytes at
// both ends, a line with a control byte inside a path refused whole (reported as not
// signed, with '?' for the control byte, and logged with the reason), the other lines
// signed as usual.
TEST_F(Efile, LocalSigningReadsItsListAsTheFormWindowDoes) {
    write(c("lt/one.xtx"), kReturnXtx);
    write(c("lt/three.xtx"), kReturnXtx);
    const std::string one = "C:\\lt\\one.xtx", three = "C:\\lt\\three.xtx", nul(1, '\0');
    struct Case {
        const char* name;
        std::string list;
        std::vector<std::string> files;  // the [FILES] lines
        std::vector<std::string> signed_files;  // under C:\lt, each verified
        const char* refused;  // the source of a line the log reports as refused; nullptr: none
    } cases[] = {
        {"CR-only line ends", one + ",C:\\lt\\a1.xtx\r" + three + ",C:\\lt\\a3.xtx\r",
         {one + ",1"}, {}, "C:\\lt\\one.xtx"},
        {"a NUL inside the signed file", one + ",C:\\lt\\b1.xtx" + nul + ".bak\r\n" + three + ",C:\\lt\\b3.xtx\r\n",
         {one + ",1", three + ",0"}, {"b3.xtx"}, "C:\\lt\\one.xtx"},
        {"a NUL inside the file to sign", "C:\\lt\\o" + nul + "ne.xtx,C:\\lt\\c1.xtx\n" + three + ",C:\\lt\\c3.xtx\n",
         {"C:\\lt\\o?ne.xtx,1", three + ",0"}, {"c3.xtx"}, "C:\\lt\\o?ne.xtx"},
        {"a TAB at each end of each path", "\t" + one + "\t,\tC:\\lt\\d1.xtx\t\r\n" + three + "\t, C:\\lt\\d3.xtx\t\n",
         {one + ",0", three + ",0"}, {"d1.xtx", "d3.xtx"}, nullptr},
        {"a NUL at the end of a line", one + ",C:\\lt\\e1.xtx" + nul + "\r\n",
         {one + ",0"}, {"e1.xtx"}, nullptr},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string ret = std::to_string(n++) + ".ret";
        write(c("lt/list.txt"), k.list);
        script("0\n");
        auto p = plat::process::create_process_w(plat::text::utf8_to_utf16(
            "C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\lt\\list.txt RET=C:\\lt\\" + ret));
        ASSERT_TRUE(p);
        ASSERT_EQ(p->wait(60000), plat::process::WAIT_OBJECT_0);
        const std::string bytes = read(c("lt/" + ret));
        EXPECT_EQ(bytes.find('\0'), std::string::npos) << "a NUL in the result file";
        ResultFile r = parse_result(c("lt/" + ret));
        const bool all = k.refused == nullptr;
        EXPECT_EQ(r.word, all ? "OK" : "NG") << bytes;
        std::vector<std::string> files(std::find(r.lines.begin(), r.lines.end(), "[FILES]"), r.lines.end());
        std::vector<std::string> want{"[FILES]"};
        want.insert(want.end(), k.files.begin(), k.files.end());
        EXPECT_EQ(files, want) << bytes;
        for (const auto& f : k.signed_files) EXPECT_EQ(xmlsec_verify(c("lt/" + f), cert_pem("A")), 0) << f;
        // Nothing else was written: no file of a name the list does not give whole.
        std::vector<fs::path> made;
        for (const auto& entry : fs::directory_iterator(c("lt"))) {
            const std::string name = entry.path().filename().string();
            if (name != "one.xtx" && name != "three.xtx" && name != "list.txt" && entry.path().extension() != ".ret")
                made.push_back(entry.path());
        }
        EXPECT_EQ(made.size(), k.signed_files.size());
        for (const auto& f : made) fs::remove(f);
        const std::string log = standin_log();
        if (k.refused) {
            EXPECT_NE(log.find(std::string("Corvale refused the list line of ") + k.refused + ": a control byte inside a path"),
                      std::string::npos)
                << log;
        }
    }
    EXPECT_EQ(count_of(standin_log(), "Corvale refused the list line of "), 3u) << standin_log();
}

// ---- an answer true from the first instant -------------------------------------------------------

// The programs that read a list before their first answer: the send of a list and the
// local-tax signing, each over a list of 10,000 entries.
struct ListProgram {
    const char* name;
    const char* line;      // the command line (list.txt the send list, slist.txt the sign list);
                           // the result at C:\many\r.ret
    const char* work_log;  // what the program logs for each file it works on
};

std::vector<ListProgram> list_programs() {
    return {{"Fenwold",
             "C:\\qel\\ulex\\bin\\tax\\Fenwold.exe MODE=1 USER_ID=u USER_NAME=n PASSWORD=p RET=C:\\many\\r.ret "
             "PUT=C:\\many\\list.txt DAIRI=FALSE PAYER_ID= GET=",
             "Fenwold sent "},
            {"Corvale", "C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\many\\slist.txt RET=C:\\many\\r.ret",
             "Corvale signed "}};
}

class EfileEndedEarly : public Efile, public ::testing::WithParamInterface<EndingSignal> {};

INSTANTIATE_TEST_SUITE_P(Signals, EfileEndedEarly,
                         ::testing::Values(EndingSignal{SIGTERM, "SIGTERM", "CANCEL", -21},
                                           EndingSignal{SIGKILL, "SIGKILL", "ERROR", -20}),
                         [](const ::testing::TestParamInfo<EndingSignal>& i) { return std::string(i.param.name); });

// An ending signal before a run's first answer, over an earlier run's OK. SIGTERM comes as
// soon as the run's call is logged (its first step; the signals are held from before it),
// while it still reads and checks its list: it is held and answered with CANCEL once the
// run has its first answer. SIGKILL cannot be held: it comes as soon as the first answer
// (the unfinished one) stands, while the list is checked, and that answer stays. The
// earlier OK never survives, and nothing of the list is worked on.
TEST_P(EfileEndedEarly, AnEndingSignalBeforeTheFirstAnswerNeverLeavesTheEarlierSuccess) {
    const EndingSignal& k = GetParam();
    const std::string earlier = "[STATUS]\r\nOK\r\nCODE=0\r\n";
    write_many(10000, "");  // the files C:\many\f<n>.xtx and the send list
    std::string sign_list;
    for (int i = 0; i < 10000; ++i)
        sign_list += "C:\\many\\f" + std::to_string(i) + ".xtx,C:\\many\\f" + std::to_string(i) + "_s.xtx\r\n";
    write(c("many/slist.txt"), sign_list);
    for (const ListProgram& prog : list_programs()) {
        SCOPED_TRACE(prog.name);
        write(c("many/r.ret"), earlier);
        script("0\n");
        auto p = plat::process::create_process_w(plat::text::utf8_to_utf16(prog.line));
        ASSERT_TRUE(p);
        const std::string call = std::string(prog.name) + (prog.name[0] == 'F' ? " MODE=1 " : " PUT=");
        ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] {
            if (p->exit_code() != plat::process::STILL_ACTIVE) return true;
            if (k.sig == SIGKILL) return read(c("many/r.ret")) == qel_test::kUnfinishedAnswer;
            return standin_log().find(call) != std::string::npos;
        }));
        ASSERT_EQ(p->exit_code(), plat::process::STILL_ACTIVE) << "the run ended before it was stopped";
        ASSERT_EQ(::kill(p->pid(), k.sig), 0);
        ASSERT_EQ(p->wait(60000), plat::process::WAIT_OBJECT_0);
        ResultFile r = parse_result(c("many/r.ret"));
        EXPECT_EQ(r.word, k.word) << utf8_of(c("many/r.ret"));
        EXPECT_EQ(r.code, k.code);
        if (k.sig != SIGKILL) {
            EXPECT_EQ(p->exit_code(), 2u);
        }
        EXPECT_EQ(standin_log().find(prog.work_log), std::string::npos) << "worked on the list";
        EXPECT_FALSE(fs::exists(c("many/f0_s.xtx")));
    }
}

// ---- one run per result file ---------------------------------------------------------------------

// A signing run holds its result path from before its first answer until it ends (here it
// waits in its certificate dialog): a second run on that path, of any program, starts
// nothing and writes nothing (exit status 4); the first run's answers stay its own. Once
// it has ended, a run on the path starts as usual.
TEST_F(Efile, TwoRunsOnOneResultFileNeverTakeEachOthersAnswers) {
    write(c("lt/one.xtx"), kReturnXtx);
    write(c("lt/list.txt"), "C:\\lt\\one.xtx,C:\\lt\\one_s.xtx\r\n");
    write(c("lt/send.txt"), "C:\\lt\\one.xtx\r\n");
    write(c("lt/r.ret"), "[STATUS]\r\nOK\r\nCODE=0\r\n");
    script("0@600000\n");  // the dialog stays open until the run is ended
    auto first = plat::process::create_process_w(
        plat::text::utf8_to_utf16("C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\lt\\list.txt RET=C:\\lt\\r.ret"));
    ASSERT_TRUE(first);
    // Ready: the first run's first answer stands (its hold on the path came before it).
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] {
        return read(c("lt/r.ret")) == qel_test::kUnfinishedAnswer || first->exit_code() != plat::process::STILL_ACTIVE;
    }));
    ASSERT_EQ(first->exit_code(), plat::process::STILL_ACTIVE);
    script("IDCANCEL\n");  // a second run that did start would not wait in its dialog
    const std::vector<std::string> seconds = {
        "C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\lt\\list.txt RET=C:\\lt\\r.ret",
        "C:\\qel\\ulex\\bin\\tax\\Fenwold.exe MODE=1 USER_ID=u USER_NAME=n PASSWORD=p RET=C:\\LT\\R.RET "
        "PUT=C:\\lt\\send.txt DAIRI=FALSE PAYER_ID= GET=",
        "C:\\qel\\ulex\\bin\\Kestrum.exe XML=C:\\lt\\one.xtx RET=C:\\lt\\r.ret HWND=1",
    };
    for (const auto& line : seconds) {
        SCOPED_TRACE(line);
        auto second = plat::process::create_process_w(plat::text::utf8_to_utf16(line));
        ASSERT_TRUE(second);
        ASSERT_EQ(second->wait(60000), plat::process::WAIT_OBJECT_0);
        EXPECT_EQ(second->exit_code(), 4u);
        EXPECT_EQ(read(c("lt/r.ret")), qel_test::kUnfinishedAnswer);
    }
    EXPECT_FALSE(fs::exists(c("qel/ulex/outbox"))) << "the refused send sent";
    EXPECT_EQ(count_of(standin_log(), "refused the result file is another run's"), seconds.size()) << standin_log();
    ASSERT_EQ(first->exit_code(), plat::process::STILL_ACTIVE);
    ASSERT_EQ(::kill(first->pid(), SIGTERM), 0);
    ASSERT_EQ(first->wait(60000), plat::process::WAIT_OBJECT_0);
    ResultFile r = parse_result(c("lt/r.ret"));
    EXPECT_EQ(r.word, "CANCEL") << utf8_of(c("lt/r.ret"));
    EXPECT_EQ(r.code, -21);
    // The path is free again.
    EXPECT_EQ(start_send(seconds[1]), 0);
    r = parse_result(c("lt/r.ret"));
    EXPECT_EQ(r.word, "OK") << utf8_of(c("lt/r.ret"));
    EXPECT_FALSE(fs::exists(c("lt/one_s.xtx")));
}

// One lock per Windows name of a result file, whatever its spelling and case, whether the
// file exists yet, and whichever environment a run was started from (the lock's place is
// none a login chooses): a second run is refused (exit status 4) and writes nothing, and a
// killed first run leaves its unfinished answer, never another run's OK.
TEST_F(Efile, TheResultLockIsOneForEverySpellingCaseAndEnvironment) {
    write(c("lt/one.xtx"), kReturnXtx);
    write(c("lt/list.txt"), "C:\\lt\\one.xtx,C:\\lt\\one_s.xtx\r\n");
    write(c("lt/send.txt"), "C:\\lt\\one.xtx\r\n");
    const qel_test::TempDir other_runtime;
    const std::string corvale = "C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\lt\\list.txt RET=";
    const std::string fenwold = "C:\\qel\\ulex\\bin\\tax\\Fenwold.exe MODE=1 USER_ID=u USER_NAME=n PASSWORD=p RET=";
    const std::string fenwold_tail = " PUT=C:\\lt\\send.txt DAIRI=FALSE PAYER_ID= GET=";

    // Before the file exists: a run that holds the name (here this process, as a run does
    // from before its first answer) keeps out a run on the name in another case, from
    // another environment, which then makes no file.
    {
        bool busy = true;
        std::string why;
        auto held = plat::fs::FileLock::try_acquire_name("C:\\lt\\NEW.RET", &busy, &why);
        ASSERT_TRUE(held) << why;
        for (const std::string& line : {corvale + "C:\\lt\\new.ret", fenwold + "c:\\LT\\New.Ret" + fenwold_tail}) {
            SCOPED_TRACE(line);
            qel_test::ScopedEnv rt("QEL_RUNTIME_DIR", (other_runtime.path() / "a").string());
            qel_test::ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
            EXPECT_EQ(start_send(line), 4);
            EXPECT_EQ(std::distance(fs::directory_iterator(c("lt")), {}), 3) << "a file was made beside the inputs";
        }
    }

    // An existing result file held by a running run (waiting in its dialog).
    write(c("lt/r.ret"), "[STATUS]\r\nOK\r\nCODE=0\r\n");
    script("0@600000\n");
    auto first = plat::process::create_process_w(plat::text::utf8_to_utf16(corvale + "C:\\lt\\r.ret"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] {
        return read(c("lt/r.ret")) == qel_test::kUnfinishedAnswer || first->exit_code() != plat::process::STILL_ACTIVE;
    }));
    ASSERT_EQ(first->exit_code(), plat::process::STILL_ACTIVE);
    script("IDCANCEL\n");
    struct Second {
        const char* name;
        std::string line;
        std::optional<std::string> qel_rt, xdg;  // the second run's environment
    } seconds[] = {
        {"same spelling, same environment", corvale + "C:\\lt\\r.ret", std::nullopt, std::nullopt},
        {"another case, another QEL_RUNTIME_DIR", fenwold + "C:\\LT\\R.RET" + fenwold_tail,
         (other_runtime.path() / "b").string(), std::nullopt},
        {"through .., without QEL_RUNTIME_DIR, another XDG_RUNTIME_DIR", corvale + "c:\\lt\\x\\..\\R.ret", "",
         (other_runtime.path() / "c").string()},
    };
    for (const Second& k : seconds) {
        SCOPED_TRACE(k.name);
        std::optional<qel_test::ScopedEnv> rt, xdg;
        if (k.qel_rt) rt.emplace("QEL_RUNTIME_DIR", k.qel_rt->empty() ? std::optional<std::string>() : k.qel_rt);
        if (k.xdg) {
            fs::create_directories(*k.xdg);
            xdg.emplace("XDG_RUNTIME_DIR", k.xdg);
        }
        EXPECT_EQ(start_send(k.line), 4);
        EXPECT_EQ(read(c("lt/r.ret")), qel_test::kUnfinishedAnswer);
    }
    EXPECT_FALSE(fs::exists(c("qel/ulex/outbox"))) << "a refused send sent";
    EXPECT_EQ(count_of(standin_log(), "refused the result file is another run's"), std::size(seconds) + 2) << standin_log();
    // The first run killed: its unfinished answer stays, no other run's OK.
    ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
    ASSERT_EQ(first->wait(60000), plat::process::WAIT_OBJECT_0);
    EXPECT_EQ(read(c("lt/r.ret")), qel_test::kUnfinishedAnswer);
    EXPECT_EQ(standin_log().find(" result OK"), std::string::npos) << standin_log();

    // A lock that cannot be made is said so (here: the result's folder does not exist).
    EXPECT_EQ(start_send(corvale + "C:\\lt\\none\\r.ret"), 3);
    EXPECT_NE(standin_log().find("Corvale refused the result file's lock cannot be made: the folder of the name does not exist"),
              std::string::npos)
        << standin_log();
}

// A result path that names a file the run reads or writes starts nothing and changes
// nothing: a certificate store entry (in another case), the program itself, a file to
// sign or to send, a signed file of the list (an earlier run's signed output, or one not
// made yet, in another case).
TEST_F(Efile, AResultPathNamingAFileOfTheRunStartsNothing) {
    write(c("lt/one.xtx"), kReturnXtx);
    write(c("lt/list.txt"), "C:\\lt\\one.xtx,C:\\lt\\one_s.xtx\r\n");
    write(c("lt/send.txt"), "C:\\lt\\one.xtx\r\n");
    write(c("lt/two.xtx"), kReturnXtx);
    write(c("lt/list2.txt"), "C:\\lt\\two.xtx,C:\\lt\\two_s.xtx\r\n");
    const std::string earlier_signed = "<signed by an earlier run/>";
    write(c("lt/one_s.xtx"), earlier_signed);
    const std::string corvale = "C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\lt\\list.txt RET=";
    const std::string fenwold = "C:\\qel\\ulex\\bin\\tax\\Fenwold.exe MODE=1 USER_ID=u USER_NAME=n PASSWORD=p RET=";
    const std::string fenwold_tail = " PUT=C:\\lt\\send.txt DAIRI=FALSE PAYER_ID= GET=";
    struct Case {
        const char* name;
        std::string line;
        fs::path kept;  // the file that must keep its bytes (empty: one that must not appear)
        bool must_not_exist;
    } cases[] = {
        {"Corvale: its key store in another case", corvale + "C:\\QEL\\ULEX\\BIN\\LTAX2\\BIN\\CERT\\SIGNERA.P12",
         suite_ / "ulex/bin/ltax2/bin/cert/signerA.p12", false},
        {"Corvale: its own program", corvale + "C:\\qel\\ulex\\bin\\ltax2\\bin\\corvale.EXE",
         suite_ / "ulex/bin/ltax2/bin/Corvale.exe", false},
        {"Corvale: an earlier signed output", corvale + "C:\\lt\\One_S.xtx", c("lt/one_s.xtx"), false},
        {"Corvale: a signed file not made yet", "C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\lt\\list2.txt RET=C:\\LT\\TWO_S.XTX",
         c("lt/two_s.xtx"), true},
        {"Fenwold: its own program", fenwold + "C:\\qel\\ulex\\bin\\tax\\Fenwold.exe" + fenwold_tail,
         suite_ / "ulex/bin/tax/Fenwold.exe", false},
        {"Fenwold: a file to send", fenwold + "C:\\lt\\ONE.xtx" + fenwold_tail, c("lt/one.xtx"), false},
    };
    script("0\n");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string before = k.must_not_exist ? std::string() : read(k.kept);
        ASSERT_TRUE(k.must_not_exist || !before.empty());
        EXPECT_EQ(start_send(k.line), 3);
        if (k.must_not_exist) EXPECT_FALSE(fs::exists(k.kept));
        else EXPECT_EQ(read(k.kept), before);
    }
    EXPECT_EQ(standin_log().find("Corvale signed"), std::string::npos) << standin_log();
    EXPECT_EQ(standin_log().find("Corvale offers"), std::string::npos) << standin_log();
    EXPECT_FALSE(fs::exists(c("qel/ulex/outbox"))) << "nothing was sent";
    EXPECT_EQ(count_of(standin_log(), "refused the result file names a file"), std::size(cases)) << standin_log();
    // The program still runs: a result path beside its files is taken.
    EXPECT_EQ(start_send(fenwold + "C:\\lt\\s.ret" + fenwold_tail), 0);
    EXPECT_EQ(parse_result(c("lt/s.ret")).word, "OK");
}

// The schema check, the preview, the journal conversion and the send library judge their
// result path by the file it reaches, as the signing program does: a hard link to the input,
// the input spelt with a trailing dot or in another case, a link to it, and a hard link to a
// settings file of the suite start nothing, leave the file as it was and say which clash it is.
TEST_F(Efile, EveryStandInJudgesItsResultPathByIdentity) {
    write(c("w/x.xtx"), kReturnXtx);
    fs::create_hard_link(c("w/x.xtx"), c("w/hard.ret"));
    fs::create_symlink(c("w/x.xtx"), c("w/soft.ret"));
    write(suite_ / "kvterm.txt", "$host = h\r\n");
    fs::create_hard_link(suite_ / "kvterm.txt", c("w/settings.ret"));
    const std::pair<std::string, std::string> programs[] = {
        {"C:\\qel\\ulex\\bin\\Kestrum.exe XML=C:\\w\\x.xtx RET=", " HWND=1"},
        {"C:\\qel\\ulex\\bin\\Istrel.exe -hw=1 -bm=1 -xf=C:\\w\\x.xtx -md=1 -db=0 -rt=", ""},
        {"C:\\qel\\SiwakeConv.exe C:\\w\\x.xtx ", ""},
    };
    const struct {
        const char* ret;
        const char* clash;  // what the call log names
    } rets[] = {
        {"C:\\w\\hard.ret", "refused the result file names the "},
        {"C:\\W\\X.XTX.", "refused the result file names the "},
        {"C:\\w\\soft.ret", "refused the result file names the "},
        {"C:\\w\\settings.ret", "refused the result file names a file of the suite that is never replaced (suite settings file)"},
    };
    for (const auto& [program, tail] : programs) {
        for (const auto& r : rets) {
            SCOPED_TRACE(program + r.ret + tail);
            const size_t before = count_of(standin_log(), r.clash);
            EXPECT_EQ(start_send(program + r.ret + tail), 3);
            EXPECT_EQ(read(c("w/x.xtx")), kReturnXtx);
            EXPECT_EQ(read(suite_ / "kvterm.txt"), "$host = h\r\n");
            EXPECT_EQ(count_of(standin_log(), r.clash), before + 1) << standin_log();
        }
    }
    // The send library's operations, through the form window's calls.
    Elsket lib;
    ASSERT_TRUE(lib.load()) << plat::dynlib::last_load_detail();
    ASSERT_EQ(lib.Initialize("C:\\qel\\ulex\\bin\\ltax2\\bin\\", "u-1", "u", "pw", 0, "P-9"), 0);
    for (const auto& r : rets) {
        SCOPED_TRACE(r.ret);
        EXPECT_EQ(lib.Send("C:\\w\\x.xtx", r.ret), -1);
        EXPECT_EQ(read(c("w/x.xtx")), kReturnXtx);
        EXPECT_EQ(read(suite_ / "kvterm.txt"), "$host = h\r\n");
    }
    EXPECT_EQ(count_of(standin_log(), "Elsket Proc_RNFPD003U_l refused the result file names "), std::size(rets)) << standin_log();
    EXPECT_FALSE(fs::exists(c("qel/ulex/outbox"))) << "nothing was sent";
    // A result beside them is still written.
    EXPECT_EQ(start_send(programs[2].first + "C:\\w\\ok.ret"), 0);
    EXPECT_EQ(read(c("w/ok.ret")), "[STATUS]\r\nOK\r\n");
}

// Two runs over one list with different result files and different signers: while the
// first (signer A) waits in its certificate dialog, the signed files are its own; the
// second (signer B) signs none of them and says which is another run's; the first then
// signs all and answers OK, and every signed file carries A's signature alone.
TEST_F(Efile, ARunsOkStandsOnlyForFilesCarryingItsOwnSignature) {
    write_many(30, ",C:\\many\\f%d_s.xtx");
    script("0@20000\n");  // signer A, once the second run has come and gone
    auto a = plat::process::create_process_w(
        plat::text::utf8_to_utf16("C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\many\\list.txt RET=C:\\many\\a.ret"));
    ASSERT_TRUE(a);
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] {
        return standin_log().find("Corvale offers") != std::string::npos || a->exit_code() != plat::process::STILL_ACTIVE;
    }));
    script("1\n");  // signer B, at once
    auto b = plat::process::create_process_w(
        plat::text::utf8_to_utf16("C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\many\\list.txt RET=C:\\many\\b.ret"));
    ASSERT_TRUE(b);
    ASSERT_EQ(b->wait(600000), plat::process::WAIT_OBJECT_0);
    ASSERT_EQ(a->exit_code(), plat::process::STILL_ACTIVE) << "the first run ended before the second came";
    ResultFile rb = parse_result(c("many/b.ret"));
    EXPECT_EQ(rb.word, "ERROR") << utf8_of(c("many/b.ret"));
    EXPECT_EQ(rb.code, -8);
    EXPECT_EQ(rb.items["MESSAGE"], "a signed file of the list is another run's: C:\\many\\f0_s.xtx");
    EXPECT_EQ(b->exit_code(), 2u);
    ASSERT_EQ(a->wait(600000), plat::process::WAIT_OBJECT_0);
    ResultFile ra = parse_result(c("many/a.ret"));
    EXPECT_EQ(ra.word, "OK") << utf8_of(c("many/a.ret"));
    for (int i = 0; i < 30; ++i) {
        const fs::path out = c("many/f" + std::to_string(i) + "_s.xtx");
        SCOPED_TRACE(out.string());
        EXPECT_EQ(xmlsec_verify(out, cert_pem("A")), 0);
        EXPECT_NE(xmlsec_verify(out, cert_pem("B")), 0);
    }
    // Once the first run has ended, the files are free for the next.
    script("1\n");
    auto again = plat::process::create_process_w(
        plat::text::utf8_to_utf16("C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\many\\list.txt RET=C:\\many\\b.ret"));
    ASSERT_TRUE(again);
    ASSERT_EQ(again->wait(600000), plat::process::WAIT_OBJECT_0);
    EXPECT_EQ(parse_result(c("many/b.ret")).word, "OK") << utf8_of(c("many/b.ret"));
}

// An ending signal at any moment after the start, through the suite's starter, also while
// the program still loads its libraries (before its main): the earlier run's OK never
// stays; the run answers with CANCEL. Every signal whose default action ends a process is
// caught, not only the usual four.
TEST_F(Efile, AnEndingSignalFromTheFirstInstantNeverLeavesTheEarlierSuccess) {
    write(c("lt/one.xtx"), kReturnXtx);
    write(c("lt/list.txt"), "C:\\lt\\one.xtx,C:\\lt\\one_s.xtx\r\n");
    write_many(2000, "");
    const std::string earlier = "[STATUS]\r\nOK\r\nCODE=0\r\nEARLIER=1\r\n";
    struct Case {
        int sig;
        const char* name;
        int after_ms;
        bool send;  // Fenwold over 2,000 files, else Corvale waiting in its dialog
    } cases[] = {
        {SIGTERM, "SIGTERM", 5, false},  {SIGTERM, "SIGTERM", 50, false}, {SIGTERM, "SIGTERM", 150, false},
        {SIGTERM, "SIGTERM", 5, true},   {SIGTERM, "SIGTERM", 50, true},  {SIGTERM, "SIGTERM", 150, true},
        {SIGUSR1, "SIGUSR1", 5, false},  {SIGXCPU, "SIGXCPU", 50, false}, {SIGALRM, "SIGALRM", 5, true},
        {SIGPIPE, "SIGPIPE", 50, true},  {SIGRTMIN + 3, "SIGRTMIN+3", 5, false}, {SIGSEGV, "SIGSEGV", 150, false},
    };
    script("0@600000\n");
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " at " + std::to_string(k.after_ms) + " ms" + (k.send ? ", Fenwold" : ", Corvale"));
        write(c("many/r.ret"), earlier);
        const std::string line =
            k.send ? "C:\\qel\\ulex\\bin\\tax\\Fenwold.exe MODE=1 USER_ID=u USER_NAME=n PASSWORD=p RET=C:\\many\\r.ret "
                     "PUT=C:\\many\\list.txt DAIRI=FALSE PAYER_ID= GET="
                   : "C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\lt\\list.txt RET=C:\\many\\r.ret";
        auto p = plat::process::create_process_w(plat::text::utf8_to_utf16(line));
        ASSERT_TRUE(p);
        std::this_thread::sleep_for(std::chrono::milliseconds(k.after_ms));
        ASSERT_EQ(::kill(p->pid(), k.sig), 0);
        ASSERT_EQ(p->wait(60000), plat::process::WAIT_OBJECT_0);
        ResultFile r = parse_result(c("many/r.ret"));
        EXPECT_EQ(r.word, "CANCEL") << utf8_of(c("many/r.ret"));
        EXPECT_EQ(r.code, -21);
        EXPECT_EQ(p->exit_code(), 2u);
        fs::remove_all(c("qel/ulex/outbox"));
    }
}

// ---- one element per Id --------------------------------------------------------------------------

// xmlsec1 --verify with Data's Id attribute taken as an Id (as a verifier of a document
// without a DTD is told), trusting one certificate; n: the n-th Signature element (from 1).
int xmlsec_verify_ids(const fs::path& signed_file, int n, const fs::path& trusted) {
    return run_program("/usr/bin/xmlsec1",
                       {"--verify", "--id-attr:Id", "Data", "--node-xpath",
                        "(//*[local-name()='Signature'])[" + std::to_string(n) + "]", "--trusted-pem", trusted.string(),
                        signed_file.string()});
}

// Documents signed by another signer over an element ("#d1", Data Id="d1", no DTD), and
// what the local-tax signing does with each: a valid one is signed and both signatures
// verify; one where two elements carry the Id, where the reference names no element, or
// that is no document a signature can be made over, is not signed, with the reason.
TEST_F(Efile, DocumentsWhoseIdsOrContentCannotBeSignedAreRefusedWithTheReason) {
    const std::string sig =
        "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
        "<CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
        "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
        "<Reference URI=\"#d1\"><Transforms><Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
        "</Transforms><DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/></Reference>"
        "</SignedInfo><SignatureValue/><KeyInfo><X509Data/></KeyInfo></Signature>";
    write(c("id/template.xml"), "<?xml version=\"1.0\"?>\n<Return><Data Id=\"d1\">12000</Data>" + sig + "</Return>\n");
    ASSERT_EQ(run_program("/usr/bin/xmlsec1", {"--sign", "--id-attr:Id", "Data", "--privkey-pem",
                                               (EfileEnv::dir() / "A.key").string() + "," + cert_pem("A").string(),
                                               "--output", c("id/signed.xml").string(), c("id/template.xml").string()}),
              0);
    ASSERT_EQ(xmlsec_verify_ids(c("id/signed.xml"), 1, cert_pem("A")), 0);
    const std::string signed_doc = read(c("id/signed.xml"));
    const std::string data = "<Data Id=\"d1\">12000</Data>";
    ASSERT_NE(signed_doc.find(data), std::string::npos) << signed_doc;
    auto with = [&](const std::string& from, const std::string& to) {
        std::string d = signed_doc;
        d.replace(d.find(from), from.size(), to);
        return d;
    };
    struct Case {
        const char* name;
        std::string doc;
        const char* refusal;  // nullptr: signed
    } cases[] = {
        {"an earlier signature over an Id without a DTD", signed_doc, nullptr},
        {"a second element with the signed Id", with("</Return>", "<Data Id=\"d1\">99000</Data></Return>"),
         "two elements carry the Id \"d1\""},
        {"the Id twice under other attribute names", with(data, data + "<Memo id=\"d1\"/>"), "two elements carry the Id \"d1\""},
        {"two Ids of one value, no signature", "<?xml version=\"1.0\"?>\n<Return><A ID=\"x\"/><B ID=\"x\"/></Return>\n",
         "two elements carry the Id \"x\""},
        {"a reference that names no element", with(data, "<Data Id=\"d2\">12000</Data>"),
         "the file holds a signature whose reference #d1 names no element"},
        {"an internal general entity", "<?xml version=\"1.0\"?>\n<!DOCTYPE Return [<!ENTITY amount \"12000\">]>\n"
                                       "<Return><Data>&amount;</Data></Return>\n",
         "the document uses the entity &amount;"},
        {"a relative namespace name", "<?xml version=\"1.0\"?>\n<Return xmlns=\"returns/v1\"><Data>1</Data></Return>\n",
         "the document declares the relative namespace name \"returns/v1\""},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string stem = "id/d" + std::to_string(n++);
        write(c(stem + ".xml"), k.doc);
        if (std::string(k.name).find("second element") != std::string::npos) {
            // The fixture is what it claims: a verifier refuses the file as it stands.
            EXPECT_NE(xmlsec_verify_ids(c(stem + ".xml"), 1, cert_pem("A")), 0);
        }
        std::string win = stem;
        std::replace(win.begin(), win.end(), '/', '\\');
        write(c("id/list.txt"), "C:\\" + win + ".xml,C:\\" + win + "_s.xml\r\n");
        script("1\n");  // signer B
        auto p = plat::process::create_process_w(
            plat::text::utf8_to_utf16("C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\id\\list.txt RET=C:\\id\\r.ret"));
        ASSERT_TRUE(p);
        ASSERT_EQ(p->wait(60000), plat::process::WAIT_OBJECT_0);
        ResultFile r = parse_result(c("id/r.ret"));
        if (!k.refusal) {
            EXPECT_EQ(r.word, "OK") << utf8_of(c("id/r.ret")) << standin_log();
            EXPECT_EQ(xmlsec_verify_ids(c(stem + "_s.xml"), 1, cert_pem("A")), 0);
            EXPECT_EQ(xmlsec_verify_ids(c(stem + "_s.xml"), 2, cert_pem("B")), 0);
            continue;
        }
        EXPECT_EQ(r.word, "NG") << utf8_of(c("id/r.ret"));
        EXPECT_FALSE(fs::exists(c(stem + "_s.xml")));
        const std::string log = standin_log();
        const std::string line = "Corvale not signed C:\\" + win + ".xml: ";
        ASSERT_NE(log.find(line), std::string::npos) << log;
        EXPECT_EQ(log.substr(log.find(line) + line.size()).rfind(k.refusal, 0), 0u) << log;
    }
}

// A document whose DTD gives an attribute a default, or may hold declarations the signer
// does not read (an external subset, a parameter entity, declared or not), is not signed,
// with the reason: a verifier that reads the DTD canonicalises the element with the
// default added. A DTD without defaults, and elements with an empty Id, sign as usual.
TEST_F(Efile, DocumentsWhoseDtdAddsToWhatIsSignedAreRefusedWithTheReason) {
    const std::string body = "<Root><Data Id=\"d1\">hello</Data></Root>\n";
    const std::string attlist = "<!DOCTYPE Root [ <!ATTLIST Data kind CDATA \"tax\"> ]>\n";
    write(c("dtd/defs.dtd"), "<!ATTLIST Data kind CDATA \"tax\">\n");
    auto sign = [&](const std::string& stem, const std::string& doc) {
        write(c("dtd/" + stem + ".xml"), doc);
        write(c("dtd/list.txt"), "C:\\dtd\\" + stem + ".xml,C:\\dtd\\" + stem + "_s.xml\r\n");
        script("0\n");
        auto p = plat::process::create_process_w(
            plat::text::utf8_to_utf16("C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\dtd\\list.txt RET=C:\\dtd\\r.ret"));
        EXPECT_TRUE(p);
        if (p) {
            EXPECT_EQ(p->wait(60000), plat::process::WAIT_OBJECT_0);
        }
        return parse_result(c("dtd/r.ret"));
    };
    // The document without its DTD signs and verifies: each refusal below is the DTD's.
    ASSERT_EQ(sign("plain", "<?xml version=\"1.0\"?>\n" + body).word, "OK") << standin_log();
    ASSERT_EQ(xmlsec_verify(c("dtd/plain_s.xml"), cert_pem("A")), 0);

    struct Case {
        const char* name;
        std::string doc;
        const char* refusal;  // the start of the reason; nullptr: signed
    } cases[] = {
        {"a default in the internal subset", attlist + body,
         "the document's DTD gives the attribute kind of Data the default \"tax\""},
        {"a fixed value in the internal subset", "<!DOCTYPE Root [ <!ATTLIST Data kind CDATA #FIXED \"tax\"> ]>\n" + body,
         "the document's DTD gives the attribute kind of Data the default \"tax\""},
        {"an external subset", "<!DOCTYPE Root SYSTEM \"defs.dtd\">\n" + body,
         "the document names the external DTD \"defs.dtd\""},
        {"a parameter entity expanded in the internal subset",
         "<!DOCTYPE Root [ <!ENTITY % d \"<!ATTLIST Data kind CDATA 'tax'>\"> %d; ]>\n" + body,
         "the document's DTD refers to a parameter entity"},
        {"an external parameter entity", "<!DOCTYPE Root [ <!ENTITY % d SYSTEM \"defs.dtd\"> %d; ]>\n" + body,
         "the document's DTD declares the parameter entity %d;"},
        {"a parameter entity declared nowhere", "<!DOCTYPE Root [ %d; <!ELEMENT Root ANY> ]>\n" + body,
         "the file to sign is not an XML document: PEReference: %d; not found"},
        {"a parameter entity declared and not used", "<!DOCTYPE Root [ <!ENTITY % d \"x\"> ]>\n" + body,
         "the document's DTD declares the parameter entity %d;"},
        {"a DTD without defaults", "<!DOCTYPE Root [ <!ELEMENT Root ANY> <!ATTLIST Data kind CDATA #IMPLIED> ]>\n" + body,
         nullptr},
        {"two elements with an empty Id", "<Root><Data Id=\"\">1</Data><Data Id=\"\">2</Data></Root>\n", nullptr},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string stem = std::to_string(n++) + "d";
        ResultFile r = sign(stem, k.doc);
        if (!k.refusal) {
            EXPECT_EQ(r.word, "OK") << utf8_of(c("dtd/r.ret")) << standin_log();
            EXPECT_EQ(xmlsec_verify(c("dtd/" + stem + "_s.xml"), cert_pem("A")), 0);
            continue;
        }
        EXPECT_EQ(r.word, "NG") << utf8_of(c("dtd/r.ret"));
        EXPECT_FALSE(fs::exists(c("dtd/" + stem + "_s.xml")));
        const std::string log = standin_log();
        const std::string line = "Corvale not signed C:\\dtd\\" + stem + ".xml: ";
        ASSERT_NE(log.find(line), std::string::npos) << log;
        EXPECT_EQ(log.substr(log.find(line) + line.size()).rfind(k.refusal, 0), 0u) << log;
    }
}

// A document past the bound is refused with the bound as its reason, read no further
// (a sparse file of 200 MB).
TEST_F(Efile, ADocumentPastItsBoundIsRefusedWithTheBound) {
    fs::create_directories(c("big"));
    {
        std::ofstream(c("big/huge.xml"), std::ios::binary) << "<?xml version=\"1.0\"?>\n<Return>";
    }
    fs::resize_file(c("big/huge.xml"), 200u << 20);
    write(c("big/list.txt"), "C:\\big\\huge.xml,C:\\big\\huge_s.xml\r\n");
    script("0\n");
    auto p = plat::process::create_process_w(
        plat::text::utf8_to_utf16("C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\big\\list.txt RET=C:\\big\\r.ret"));
    ASSERT_TRUE(p);
    ASSERT_EQ(p->wait(60000), plat::process::WAIT_OBJECT_0);
    EXPECT_EQ(parse_result(c("big/r.ret")).word, "NG");
    EXPECT_FALSE(fs::exists(c("big/huge_s.xml")));
    EXPECT_NE(standin_log().find("Corvale not signed C:\\big\\huge.xml: the file to sign is larger than the 16 MiB a "
                                 "document may have"),
              std::string::npos)
        << standin_log();
}

// Memory running out for one document, under an address-space limit (`ulimit -v`, as a
// shell sets it before starting the program): the document whose tree does not fit is
// reported not signed with the reason, and the run goes on, signs the next file and
// answers NG. (AddressSanitizer reserves far more address space than any such limit and
// ends a program on an allocation that fails: the case runs in a build without it.)
TEST_F(Efile, ADocumentThatMemoryRunsOutForIsNotSignedAndTheRunGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit needs a build without AddressSanitizer (./run test runs this case in "
                    "build-plain/)";
#endif
    std::string big = "<?xml version=\"1.0\"?>\n<Return>";
    while (big.size() < (16u << 20) - 64) big += "<v>1</v>";
    big += "</Return>\n";
    write(c("mem/big.xml"), big);
    write(c("mem/small.xml"), kReturnXtx);
    write(c("mem/list.txt"), "C:\\mem\\big.xml,C:\\mem\\big_s.xml\r\nC:\\mem\\small.xml,C:\\mem\\small_s.xml\r\n");
    script("0\n");
    auto p = plat::process::start_host(
        "/bin/bash", {"-c", "ulimit -v 600000 && exec \"$0\" \"$@\"", (suite_ / "ulex/bin/ltax2/bin/Corvale.exe").string(),
                      "PUT=C:\\mem\\list.txt", "RET=C:\\mem\\r.ret"});
    ASSERT_TRUE(p);
    ASSERT_EQ(p->wait(300000), plat::process::WAIT_OBJECT_0);
    EXPECT_EQ(p->exit_code(), 1u) << "not the exit status of NG";
    ResultFile r = parse_result(c("mem/r.ret"));
    EXPECT_EQ(r.word, "NG") << utf8_of(c("mem/r.ret"));
    std::vector<std::string> files(std::find(r.lines.begin(), r.lines.end(), "[FILES]"), r.lines.end());
    EXPECT_EQ(files, (std::vector<std::string>{"[FILES]", "C:\\mem\\big.xml,1", "C:\\mem\\small.xml,0"}));
    EXPECT_FALSE(fs::exists(c("mem/big_s.xml")));
    EXPECT_EQ(xmlsec_verify(c("mem/small_s.xml"), cert_pem("A")), 0);
    EXPECT_NE(standin_log().find("Corvale not signed C:\\mem\\big.xml: not enough memory for the document"),
              std::string::npos)
        << standin_log();
}

// Entries of the certificate store that are not offered, each with its reason in the log:
// a folder named like a store, a link to /dev/zero, a legacy store (RC2-40, empty
// passphrase) and one protected by a passphrase. The good store is offered and signs.
TEST_F(Efile, StoreEntriesThatAreNotOfferedAreLoggedWithTheReason) {
    const fs::path store = suite_ / "ulex/bin/ltax2/bin/cert";
    fs::remove(store / "signerB.p12");
    ASSERT_TRUE(qel_test::lay_odd(store / "folder.p12", qel_test::Odd::folder));
    fs::create_symlink("/dev/zero", store / "zero.p12");
    const std::string key = (EfileEnv::dir() / "A.key").string(), pem = cert_pem("A").string();
    ASSERT_EQ(run_program("/usr/bin/openssl", {"pkcs12", "-export", "-legacy", "-inkey", key, "-in", pem, "-passout",
                                               "pass:", "-out", (store / "legacy.p12").string()}),
              0);
    ASSERT_EQ(run_program("/usr/bin/openssl", {"pkcs12", "-export", "-inkey", key, "-in", pem, "-passout", "pass:secret",
                                               "-out", (store / "locked.pfx").string()}),
              0);
    write(c("lt/one.xtx"), kReturnXtx);
    write(c("lt/list.txt"), "C:\\lt\\one.xtx,C:\\lt\\one_s.xtx\r\n");
    script("0\n");
    auto p = plat::process::create_process_w(
        plat::text::utf8_to_utf16("C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe PUT=C:\\lt\\list.txt RET=C:\\lt\\r.ret"));
    ASSERT_TRUE(p);
    ASSERT_EQ(p->wait(60000), plat::process::WAIT_OBJECT_0);
    EXPECT_EQ(parse_result(c("lt/r.ret")).word, "OK") << utf8_of(c("lt/r.ret"));
    EXPECT_EQ(xmlsec_verify(c("lt/one_s.xtx"), cert_pem("A")), 0);
    const std::string log = standin_log();
    for (const char* line : {"Corvale store folder.p12: a folder, not a certificate file",
                             "Corvale store zero.p12: a link out of the drive tree or to nothing, not read",
                             "Corvale store legacy.p12: encrypted with an algorithm this system does not offer",
                             "Corvale store locked.pfx: protected by a passphrase"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(count_of(log, "Corvale offers "), 1u) << log;
}

// ---- a password never logged -----------------------------------------------------------------------

// Every spelling of a password with blanks in it: the items as separate arguments (as a
// shell or a script starts the program: the line then quotes the item), joined as the form
// window joins them, and quoted inside the joined line. Not one word of it reaches the log.
TEST_F(Efile, APasswordIsNeverLoggedWhateverItsSpelling) {
    write(c("send/a.xtx"), kReturnXtx);
    const std::string program = (suite_ / "ulex/bin/tax/Fenwold.exe").string();
    const std::string line = "C:\\qel\\ulex\\bin\\tax\\Fenwold.exe MODE=0 USER_ID=u USER_NAME=n ";
    const std::string rest = " RET=C:\\send\\r.ret PUT=C:\\send\\a.xtx DAIRI=FALSE PAYER_ID= GET=";
    // Separate items, the password item holding blanks.
    EXPECT_EQ(run_program(program, {"MODE=0", "USER_ID=u", "USER_NAME=n", "PASSWORD=my secret pw", "RET=C:\\send\\r.ret",
                                    "PUT=C:\\send\\a.xtx", "DAIRI=FALSE", "PAYER_ID=", "GET="}),
              3);
    // Separate items, the password item quoted by its caller too.
    EXPECT_EQ(run_program(program, {"MODE=0", "USER_ID=u", "USER_NAME=n", "\"PASSWORD=my secret pw\"",
                                    "RET=C:\\send\\r.ret", "PUT=C:\\send\\a.xtx", "DAIRI=FALSE", "PAYER_ID=", "GET="}),
              3);
    // Joined, as the form window starts it; and joined with the value quoted.
    EXPECT_EQ(start_send(line + "PASSWORD=my secret pw" + rest), 0);
    EXPECT_EQ(start_send(line + "PASSWORD=\"my secret pw\"" + rest), 0);
    const std::string log = standin_log();
    for (const char* word : {"my", "secret", " pw"}) EXPECT_EQ(log.find(word), std::string::npos) << word << "\n" << log;
    EXPECT_EQ(count_of(log, "PASSWORD=****"), 4u) << log;
    EXPECT_EQ(count_of(log, "Fenwold result OK 0"), 2u) << log;
}

// A password item whose key is spelled otherwise (another case, blanks before its '='):
// the program refuses the line (the item it reads is missing), but the call it logs first
// never holds the password, whether the form window joined the items or a caller gave
// them as separate arguments.
TEST_F(Efile, APasswordSpelledOtherwiseIsNeverLogged) {
    const std::string program = (suite_ / "ulex/bin/tax/Fenwold.exe").string();
    const std::string line = "C:\\qel\\ulex\\bin\\tax\\Fenwold.exe MODE=0 USER_ID=u USER_NAME=n ";
    const std::string rest = " RET=C:\\send\\r.ret PUT=C:\\send\\a.xtx DAIRI=FALSE PAYER_ID= GET=";
    const char* spellings[] = {"password=hunter2", "PASSWORD =hunter4", "Password\t= hunter5", "pAsSwOrD  =hunter6 x",
                               "\"password=hunter7 y\""};
    int n = 0;
    for (const char* item : spellings) {
        SCOPED_TRACE(item);
        EXPECT_EQ(start_send(line + item + rest), 3);
        EXPECT_EQ(run_program(program, {"MODE=0", "USER_ID=u", "USER_NAME=n", item, "RET=C:\\send\\r.ret",
                                        "PUT=C:\\send\\a.xtx", "DAIRI=FALSE", "PAYER_ID=", "GET="}),
                  3);
        n += 2;
        const std::string log = standin_log();
        EXPECT_EQ(log.find("hunter"), std::string::npos) << log;
        EXPECT_EQ(count_of(log, "=****\n"), static_cast<std::size_t>(n)) << log;
    }
    EXPECT_FALSE(fs::exists(c("send/r.ret")));
}

// ---- the call log --------------------------------------------------------------------------------

// A call log that is no regular file (a FIFO nobody reads, a link to one, a device): the
// log is skipped and the program answers at once, as fast as with a regular log (a control
// run of the same call), and writes its result.
TEST_F(Efile, ACallLogThatIsNoRegularFileIsSkippedAndTheProgramAnswersAtOnce) {
    write(c("send/a.xtx"), kReturnXtx);
    const std::string call = "C:\\qel\\ulex\\bin\\tax\\Fenwold.exe MODE=0 USER_ID=u USER_NAME=n PASSWORD=p "
                             "RET=C:\\send\\r.ret PUT=C:\\send\\a.xtx DAIRI=FALSE PAYER_ID= GET=";
    const auto control = qel_test::time_of([&] { EXPECT_EQ(start_send(call), 0); });
    ASSERT_NE(standin_log().find("Fenwold result OK"), std::string::npos) << "the control run logs";
    const qel_test::ControlBound bound{control};
    for (qel_test::Odd kind : {qel_test::Odd::fifo, qel_test::Odd::link_to_fifo, qel_test::Odd::char_device}) {
        SCOPED_TRACE(qel_test::odd_name(kind));
        const fs::path log = logs() / ("odd" + std::to_string(static_cast<int>(kind)) + ".log");
        ASSERT_TRUE(qel_test::lay_odd(log, kind));
        qel_test::ScopedEnv env("QEL_STANDIN_LOG", log.string());
        fs::remove(c("send/r.ret"));
        int code = -1;
        const auto took = qel_test::time_of([&] { code = start_send(call); });
        EXPECT_EQ(code, 0);
        EXPECT_LE(took, bound.bound());
        EXPECT_EQ(parse_result(c("send/r.ret")).word, "OK");
    }
}

}  // namespace
