// The e-filing bridge through real processes: the frame kvt opens the form window kvgp2 on
// the test host's 'N', the host sets the parameters with ESC [ 201 W (or the older
// ESC [ 200 W), the user presses F6 (a key message to the form window; its boxes and the
// signing library's certificate dialog are answered by the scripted user interface), and
// the stand-ins laid into the drive tree by tools/install-suite.sh do the work. Signed
// files are checked with xmlsec1 --verify.
#include "form_window_fixture.h"

#include "plat/base/text/text.h"
#include "plat/win/win.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace testhost;
using namespace textwin_it;

namespace {

std::string w(int code, int n, std::string_view text) {
    return "\x1b[" + std::to_string(code) + ";" + std::to_string(text.size()) + ";" + std::to_string(n) + "W" +
           std::string(text);
}

const char* kXtx =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Return xmlns=\"urn:test:return\"><Name>x</Name><Amount>12000</Amount></Return>\n";

class EfileE2E : public TextWinProcessTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(init_window_process("integration_test_efile_e2e")); }

    std::string extra_settings() const override { return "$winjob2 = C:\\qel\\kvgp2.exe\r\n"; }
    std::vector<std::string> extra_logs() const override { return {"C/qel/kvinf/ErrorLog.txt", "standin.log"}; }

    void SetUp() override {
        TextWinProcessTest::SetUp();
        ASSERT_TRUE(qel_test::install_suite(tree_.root()));
        fs::copy_file(QEL_KVGP2, qel_ / "kvgp2.exe", fs::copy_options::overwrite_existing);
        pem_ = tree_.root() / "A.pem";
        fs::create_directories(qel_ / "ulex/bin/cert");
        ASSERT_TRUE(qel_test::make_test_certificate(tree_.root() / "A.key", pem_, qel_ / "ulex/bin/cert/signer.p12",
                                                    "E2E Signer"));
        set_env("QEL_STANDIN_LOG", (tree_.root() / "standin.log").string());
    }

    win::HWND find_main_window(int ms) { return form_it::find_form_main_window(kvt_->pid(), ms, "Z0001 :"); }

    // Opens the form window; its main window.
    win::HWND open_form_window() {
        EXPECT_TRUE(host_.send_block(5, 'N', "1"));
        auto n = host_.expect(frame(5, 'N'), 20000);
        EXPECT_TRUE(n && n->text() == "01") << "the frame did not start the form window";
        return find_main_window(10000);
    }

    // Host data, then F1 pressed until the key text set behind it comes back: everything
    // before it has been taken by the window.
    void send_and_settle(win::HWND main, const std::string& bytes) {
        ASSERT_NO_FATAL_FAILURE(send_screen(bytes + "\x1b[1;2zOK"));
        for (int i = 0; i < 80; ++i) {
            win::send_message(main, win::WM_KEYDOWN, win::VK_F1, 0);
            auto r = host_.expect(frame(-1, 'K'), 250);
            if (r && r->text() == "4f") {
                host_.expect(frame(-1, 'K'), 2000);  // "4b"
                return;
            }
        }
        FAIL() << "the host data never arrived";
    }

    std::string read(const std::string& rel) { return qel_test::read_file(tree_.root() / rel).value_or(""); }
    int verify(const std::string& rel) {
        return qel_test::run_program("/usr/bin/xmlsec1",
                                     {"--verify", "--trusted-pem", pem_.string(), (tree_.root() / rel).string()});
    }

    fs::path pem_;
};

TEST_F(EfileE2E, F6SignsTheListedFilesInTheFormWindow) {
    tree_.write("C/w/a.xtx", kXtx);
    tree_.write("C/w/plain.xtx", "no XML <");
    tree_.write("C/w/list.txt", "C:\\w\\a.xtx,C:\\w\\a_s.xtx\r\nC:\\w\\plain.xtx,C:\\w\\plain_s.xtx\r\n");
    // kvgp2's boxes in order: the initialisation notice, the certificate dialog (first
    // certificate), then defaults.
    tree_.write("ui.txt", "\n0\n");
    ASSERT_NO_FATAL_FAILURE(connect());
    win::HWND main = open_form_window();
    ASSERT_NE(main, 0u) << "no form window";
    ASSERT_NO_FATAL_FAILURE(send_and_settle(main, w(201, 0, "1") + w(201, 1, "2") + w(201, 8, "C:\\w\\list.txt") +
                                                      w(201, 4, "C:\\w\\sign.ret") + w(201, 11, "1")));
    win::send_message(main, win::WM_KEYDOWN, win::VK_F6, 0);
    for (int i = 0; i < 600 && !fs::exists(tree_.root() / "C/w/sign.ret"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(read("C/w/sign.ret"), "C:\\w\\a.xtx,0\r\nC:\\w\\plain.xtx,1\r\n");
    EXPECT_EQ(verify("C/w/a_s.xtx"), 0);
    std::string ui = read("ui.log");
    EXPECT_NE(ui.find("dialog|証明書の選択|"), std::string::npos) << ui;
    EXPECT_NE(ui.find("box|Brevant.dll Message|"), std::string::npos) << ui;
    EXPECT_NE(ui.find("box|署名処理確認画面|署名処理が終了しました|"), std::string::npos) << ui;
    std::string log = read("standin.log");
    EXPECT_NE(log.find("Brevant Init " + std::to_string(main)), std::string::npos) << log;
    EXPECT_NE(log.find("Brevant Term"), std::string::npos) << log;
}

TEST_F(EfileE2E, F6AfterOlderParametersIsRefusedAndStartsNothing) {
    tree_.write("C/w/ok.xtx", kXtx);
    ASSERT_NO_FATAL_FAILURE(connect());
    win::HWND main = open_form_window();
    ASSERT_NE(main, 0u) << "no form window";
    ASSERT_NO_FATAL_FAILURE(send_and_settle(main, w(200, 4, "4") + w(200, 3, "C:\\w\\ok.xtx") + w(200, 2, "C:\\w\\old.ret") +
                                                      w(200, 6, "oldsecret") + w(200, 5, "1")));
    win::send_message(main, win::WM_KEYDOWN, win::VK_F6, 0);
    std::string ui = read("ui.log");
    EXPECT_NE(ui.find("box|ESC[200コマンドからの電子申告実行|"), std::string::npos) << ui;
    EXPECT_EQ(ui.find("oldsecret"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(read("standin.log"), "");
    EXPECT_FALSE(fs::exists(tree_.root() / "C/w/old.ret"));
}

TEST_F(EfileE2E, F6ModeTwoRunsTheSchemaCheckAtOnce) {
    tree_.write("C/qel/ulex/bin/schema/Return.xsd",
                "<?xml version=\"1.0\"?>\n"
                "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:test:return\"\n"
                "           xmlns=\"urn:test:return\" elementFormDefault=\"qualified\">\n"
                "  <xs:element name=\"Return\"><xs:complexType><xs:sequence>\n"
                "    <xs:element name=\"Name\" type=\"xs:string\"/>\n"
                "    <xs:element name=\"Amount\" type=\"xs:integer\"/>\n"
                "  </xs:sequence></xs:complexType></xs:element>\n"
                "</xs:schema>\n");
    tree_.write("C/w/ok.xtx", kXtx);
    ASSERT_NO_FATAL_FAILURE(connect());
    win::HWND main = open_form_window();
    ASSERT_NE(main, 0u) << "no form window";
    // F6_MODE '2': the window presses F6 itself when the command arrives; the host data
    // behind the command (the key text of the settle step) is still taken whole.
    ASSERT_NO_FATAL_FAILURE(send_and_settle(main, w(201, 0, "1") + w(201, 1, "4") + w(201, 8, "C:\\w\\ok.xtx") +
                                                      w(201, 4, "C:\\w\\schema.ret") + w(201, 11, "2")));
    for (int i = 0; i < 600 && !fs::exists(tree_.root() / "C/w/schema.ret"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string ret = read("C/w/schema.ret");
    EXPECT_EQ(ret.rfind("[STATUS]\r\nOK\r\nCODE=0\r\n", 0), 0u) << ret;
    std::string log = read("standin.log");
    EXPECT_NE(log.find("Kestrum XML=C:\\w\\ok.xtx RET=C:\\w\\schema.ret HWND=" + std::to_string(main)), std::string::npos)
        << log;
}

}  // namespace
