// The e-filing bridge through real processes: the frame kvt opens the form window kvgp2 on
// the test host's 'N', the host sets the parameters with ESC [ 201 W (or the older
// ESC [ 200 W), the user presses F6 (a key message to the form window; its boxes and the
// signing library's certificate dialog are answered by the scripted user interface), and
// the stand-ins laid into the drive tree by tools/install-suite.sh do the work. Signed
// files are checked with xmlsec1 --verify.
#include "form_window_fixture.h"

#include "plat/base/text/text.h"
#include "plat/win/win.h"
#include "support/efile_bench.h"
#include "support/efile_samples.h"
#include "support/loopback_listener.h"
#include "support/pkcs12_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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
        auto n = host_.expect(frame(5, 'N'), qel_test::kReadyMs);
        EXPECT_TRUE(n && n->text() == "01") << "the frame did not start the form window";
        return find_main_window(qel_test::kReadyMs);
    }

    // Host data, then F1 pressed until the key text set behind it comes back: everything
    // before it has been taken by the window. Each call gives F1 another letter, so a
    // press taken before the data (F1 still holding the last letter) is no answer.
    void send_and_settle(win::HWND main, const std::string& bytes) {
        letter_ = letter_ >= 'Z' ? 'A' : static_cast<char>(letter_ + 1);
        char code[3];
        std::snprintf(code, sizeof code, "%02x", static_cast<unsigned>(letter_));
        ASSERT_NO_FATAL_FAILURE(send_screen(bytes + "\x1b[1;1z" + letter_));
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(qel_test::kReadyMs);
        while (std::chrono::steady_clock::now() < end) {
            win::send_message(main, win::WM_KEYDOWN, win::VK_F1, 0);
            auto r = host_.expect(frame(-1, 'K'), 250);
            if (r && r->text() == code) return;
        }
        FAIL() << "the host data never arrived";
    }

    // The sign that an F6 the form window refused started nothing: the key's send returned
    // once the window had handled it (a step starts its program within the key), and every
    // program the window started has ended, so a step's log line and files would be there.
    void started_programs_ended(win::HWND main) {
        EXPECT_TRUE(qel_test::started_programs_ended(win::window_process(main)))
            << "a program the form window started still runs";
    }

    // The frame connected and the form window opened: its main window in *main.
    void start_form_window(win::HWND* main) {
        ASSERT_NO_FATAL_FAILURE(connect());
        *main = open_form_window();
        ASSERT_NE(*main, 0u) << "no form window";
    }

    // The e-filing parameters of one run (ESC [ 201 window commands): operation, mode,
    // target file, result file and the F6 mode.
    static std::string run_parameters(const char* operation, const char* mode, const std::string& target,
                                      const std::string& result, const char* f6_mode) {
        return w(201, 0, operation) + w(201, 1, mode) + w(201, 8, target) + w(201, 4, result) + w(201, 11, f6_mode);
    }

    // The wait for the result file a run leaves (a readiness wait); its bytes.
    std::string wait_result(const std::string& result_rel) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(qel_test::kReadyMs);
        while (!qel_test::holds_final_answer(tree_.root() / result_rel) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Written beside and renamed, or written by the window in one go: whole once there.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return read(result_rel);
    }

    // F6 on the form window, then the wait for the result file the run leaves.
    std::string run_f6(win::HWND main, const std::string& result_rel) {
        win::send_message(main, win::WM_KEYDOWN, win::VK_F6, 0);
        return wait_result(result_rel);
    }

    std::string read(const std::string& rel) { return qel_test::read_file(tree_.root() / rel).value_or(""); }
    int verify(const std::string& rel) {
        return qel_test::run_program("/usr/bin/xmlsec1",
                                     {"--verify", "--trusted-pem", pem_.string(), (tree_.root() / rel).string()});
    }

    fs::path pem_;
    char letter_ = 'A';
};

TEST_F(EfileE2E, F6SignsTheListedFilesInTheFormWindow) {
    tree_.write("C/w/a.xtx", kXtx);
    tree_.write("C/w/plain.xtx", "no XML <");
    tree_.write("C/w/list.txt", "C:\\w\\a.xtx,C:\\w\\a_s.xtx\r\nC:\\w\\plain.xtx,C:\\w\\plain_s.xtx\r\n");
    // kvgp2's boxes in order: the initialisation notice, the certificate dialog (first
    // certificate), then defaults.
    tree_.write("ui.txt", "\n0\n");
    win::HWND main = 0;
    ASSERT_NO_FATAL_FAILURE(start_form_window(&main));
    ASSERT_NO_FATAL_FAILURE(send_and_settle(main, run_parameters("1", "2", "C:\\w\\list.txt", "C:\\w\\sign.ret", "1")));
    EXPECT_EQ(run_f6(main, "C/w/sign.ret"), "C:\\w\\a.xtx,0\r\nC:\\w\\plain.xtx,1\r\n");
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
    win::HWND main = 0;
    ASSERT_NO_FATAL_FAILURE(start_form_window(&main));
    ASSERT_NO_FATAL_FAILURE(send_and_settle(main, w(200, 4, "4") + w(200, 3, "C:\\w\\ok.xtx") + w(200, 2, "C:\\w\\old.ret") +
                                                      w(200, 6, "oldsecret") + w(200, 5, "1")));
    win::send_message(main, win::WM_KEYDOWN, win::VK_F6, 0);
    std::string ui = read("ui.log");
    EXPECT_NE(ui.find("box|ESC[200コマンドからの電子申告実行|"), std::string::npos) << ui;
    EXPECT_EQ(ui.find("oldsecret"), std::string::npos);
    started_programs_ended(main);
    EXPECT_EQ(read("standin.log"), "");
    EXPECT_FALSE(fs::exists(tree_.root() / "C/w/old.ret"));
}

TEST_F(EfileE2E, F6ModeTwoRunsTheSchemaCheckAtOnce) {
    tree_.write("C/qel/ulex/bin/schema/Return.xsd", qel_test::kReturnXsd);
    tree_.write("C/w/ok.xtx", kXtx);
    win::HWND main = 0;
    ASSERT_NO_FATAL_FAILURE(start_form_window(&main));
    // F6_MODE '2': the window presses F6 itself when the command arrives; the host data
    // behind the command (the key text of the settle step) is still taken whole.
    ASSERT_NO_FATAL_FAILURE(send_and_settle(main, run_parameters("1", "4", "C:\\w\\ok.xtx", "C:\\w\\schema.ret", "2")));
    std::string ret = wait_result("C/w/schema.ret");
    EXPECT_EQ(ret.rfind("[STATUS]\r\nOK\r\nCODE=0\r\n", 0), 0u) << ret;
    std::string log = read("standin.log");
    EXPECT_NE(log.find("Kestrum XML=C:\\w\\ok.xtx RET=C:\\w\\schema.ret HWND=" + std::to_string(main)), std::string::npos)
        << log;
}

// Certificates outside their validity period: the national signing library refuses the
// choice with the reason (its box in the form window), the run ends with the failure in the
// sign result file and nothing is signed.
TEST_F(EfileE2E, NationalSigningRefusesExpiredAndNotYetValidCertificates) {
    tree_.write("C/w/a.xtx", kXtx);
    tree_.write("C/w/list.txt", "C:\\w\\a.xtx,C:\\w\\a_s.xtx\r\n");
    // Boxes of each run: the initialisation notice, the certificate dialog (first
    // certificate), the library's reason, the bridge's failure notice.
    tree_.write("ui.txt", "\n0\n\n\n\n0\n");
    win::HWND main = 0;
    ASSERT_NO_FATAL_FAILURE(start_form_window(&main));
    struct Case {
        const char* who;
        const char* from;
        const char* to;
        const char* reason;
    } cases[] = {
        {"Expired", "20200101000000Z", "20200201000000Z", "certificate has expired (valid until 2020/0"},
        {"Future", "20990601000000Z", "20991201000000Z", "certificate is not yet valid (valid from 2099/0"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        fs::remove_all(qel_ / "ulex/bin/cert");
        fs::create_directories(qel_ / "ulex/bin/cert");
        ASSERT_TRUE(qel_test::make_test_certificate(tree_.root() / (std::string(c.who) + ".key"),
                                                    tree_.root() / (std::string(c.who) + ".pem"),
                                                    qel_ / "ulex/bin/cert" / (std::string(c.who) + ".p12"),
                                                    std::string("E2E ") + c.who, c.from, c.to));
        const std::string ret = "sign" + std::to_string(n++) + ".ret";
        ASSERT_NO_FATAL_FAILURE(send_and_settle(main, run_parameters("1", "2", "C:\\w\\list.txt", "C:\\w\\" + ret, "1")));
        EXPECT_EQ(run_f6(main, "C/w/" + ret), "ListFileNotFound\r\n");
        EXPECT_FALSE(fs::exists(tree_.root() / "C/w/a_s.xtx"));
    }
    std::string ui = read("ui.log");
    EXPECT_NE(ui.find("box|Brevant.dll Message|この証明書は使用できません: certificate has expired (valid until 2020/0"),
              std::string::npos)
        << ui;
    EXPECT_NE(ui.find("certificate is not yet valid (valid from 2099/0"), std::string::npos) << ui;
    EXPECT_NE(ui.find("box|署名証明書選択及び取得処理|"), std::string::npos) << ui;
    EXPECT_EQ(ui.find("署名処理が終了しました"), std::string::npos) << ui;
    EXPECT_EQ(ui.find("この証明書の有効期限は"), std::string::npos) << ui;
    EXPECT_EQ(read("standin.log").find("SignToReport"), std::string::npos) << read("standin.log");
}

// A chain within its periods that a verifier rejects (the issuer is no CA): the national
// signing library refuses the choice with the reason, nothing is signed, and the sign
// result file reports the failure.
TEST_F(EfileE2E, NationalSigningRefusesAChainThatDoesNotVerify) {
    tree_.write("C/w/a.xtx", kXtx);
    tree_.write("C/w/list.txt", "C:\\w\\a.xtx,C:\\w\\a_s.xtx\r\n");
    fs::remove_all(qel_ / "ulex/bin/cert");
    fs::create_directories(qel_ / "ulex/bin/cert");
    qel_test::SigningChain c;
    c.ca_name = "E2E Not A CA";
    c.signer_name = "E2E Chained";
    c.ca_extensions = "basicConstraints = critical,CA:FALSE\nkeyUsage = critical,keyCertSign,cRLSign\n";
    ASSERT_TRUE(qel_test::make_signing_chain(tree_.root(), c, tree_.root() / "notca.pem", qel_ / "ulex/bin/cert/chained.p12"));
    // Boxes: the initialisation notice, the certificate dialog, the library's reason, the
    // bridge's failure notice.
    tree_.write("ui.txt", "\n0\n");
    win::HWND main = 0;
    ASSERT_NO_FATAL_FAILURE(start_form_window(&main));
    ASSERT_NO_FATAL_FAILURE(send_and_settle(main, run_parameters("1", "2", "C:\\w\\list.txt", "C:\\w\\sign.ret", "1")));
    EXPECT_EQ(run_f6(main, "C/w/sign.ret"), "ListFileNotFound\r\n");
    EXPECT_FALSE(fs::exists(tree_.root() / "C/w/a_s.xtx"));
    std::string ui = read("ui.log");
    EXPECT_NE(ui.find("box|Brevant.dll Message|この証明書は使用できません: certificate chain does not verify: invalid CA "
                      "certificate (CN = E2E Not A CA)"),
              std::string::npos)
        << ui;
    EXPECT_EQ(ui.find("署名処理が終了しました"), std::string::npos) << ui;
    EXPECT_EQ(read("standin.log").find("SignToReport"), std::string::npos) << read("standin.log");
}

// Every step that takes a result path refuses one that can be no file (a name Windows
// refuses, a stream of a file, a folder) with its notice, and starts nothing: nothing is
// signed, checked, previewed or sent, and nothing is written in the result folder. The
// same send with a proper result path goes out and is reported.
TEST_F(EfileE2E, AResultPathThatCannotBeAFileIsRefusedByEveryStep) {
    tree_.write("C/w/send.xtx", kXtx);
    tree_.write("C/w/send.lst", "C:\\w\\send.xtx\r\n");
    tree_.write("C/w/list.txt", "C:\\w\\send.xtx,C:\\w\\send_s.xtx\r\n");
    tree_.write("C/w/out/keep.txt", "");
    auto send_parameters = [](const std::string& ret) {
        return w(201, 0, "1") + w(201, 1, "1") + w(201, 2, "1234567890123456") + w(201, 3, "pw") +
               w(201, 8, "C:\\w\\send.lst") + w(201, 4, ret) + w(201, 11, "1");
    };
    struct Row {
        const char* step;
        const char* operation;
        const char* mode;
        const char* target;
        std::string ret;
        std::string notice;  // "" for the send's notice, which names the result path
    };
    const std::string local_sign = "box|DoSign201 ERROR|地方税署名実行前チェックでエラーが発生しました。\\n[uiErrno=-2]";
    const std::string schema = "box|DoSchema201 ERROR|スキーマチェック実行前チェックでエラーが発生しました。\\n[uiErrno=-2]";
    const std::string preview = "box|DoPreview201 ERROR|プレビュー実行前チェックでエラーが発生しました。\\n[uiErrno=-4]";
    const Row rows[] = {
        {"send", "1", "1", "C:\\w\\send.lst", "C:\\w\\out\\result?.ret", ""},
        {"send", "1", "1", "C:\\w\\send.lst", "C:\\w\\out\\re<s>ult.ret", ""},
        {"send", "1", "1", "C:\\w\\send.lst", "C:\\w\\out\\r.ret:x", ""},
        {"send", "1", "1", "C:\\w\\send.lst", "C:\\w\\send.xtx::$DATA", ""},
        {"send", "1", "1", "C:\\w\\send.lst", "C:\\w\\out\\", ""},
        {"send", "1", "1", "C:\\w\\send.lst", "C:\\w\\out", ""},
        {"national sign", "1", "2", "C:\\w\\list.txt", "C:\\w\\out\\r.ret:x", ""},
        {"national sign", "1", "2", "C:\\w\\list.txt", "C:\\w\\out", ""},
        {"local sign", "2", "2", "C:\\w\\list.txt", "C:\\w\\out\\re|t.ret", local_sign},
        {"local sign", "2", "2", "C:\\w\\list.txt", "C:\\w\\out\\", local_sign},
        {"schema check", "1", "4", "C:\\w\\send.xtx", "C:\\w\\send.xtx::$DATA", schema},
        {"schema check", "1", "4", "C:\\w\\send.xtx", "C:\\w\\out", schema},
        {"preview", "1", "5", "C:\\w\\send.xtx", "C:\\w\\out\\r*.ret", preview},
        {"preview", "1", "5", "C:\\w\\send.xtx", "C:\\w\\out", preview},
    };
    win::HWND main = 0;
    ASSERT_NO_FATAL_FAILURE(start_form_window(&main));
    auto count = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
        return n;
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.step) + " " + r.ret);
        const std::string notice = r.notice.empty() ? "|実行結果保存ファイルパスに異常があります[" + r.ret + "]" : r.notice;
        const std::size_t before = count(read("ui.log"), notice);
        if (std::string(r.step) == "send")
            ASSERT_NO_FATAL_FAILURE(send_and_settle(main, send_parameters(r.ret)));
        else
            ASSERT_NO_FATAL_FAILURE(send_and_settle(main, run_parameters(r.operation, r.mode, r.target, r.ret, "1")));
        win::send_message(main, win::WM_KEYDOWN, win::VK_F6, 0);
        for (int i = 0; i < 300 && count(read("ui.log"), notice) == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(count(read("ui.log"), notice), before + 1) << read("ui.log");
    }
    started_programs_ended(main);
    EXPECT_EQ(read("standin.log"), "") << "a step started";
    EXPECT_FALSE(fs::exists(tree_.root() / "C/w/send_s.xtx")) << "signed";
    EXPECT_FALSE(fs::exists(qel_ / "ulex/outbox")) << "nothing was sent";
    EXPECT_EQ(std::distance(fs::directory_iterator(tree_.root() / "C/w/out"), fs::directory_iterator()), 1);
    // The same send with a result path that is a file name: sent and reported.
    ASSERT_NO_FATAL_FAILURE(send_and_settle(main, send_parameters("C:\\w\\out\\result.ret")));
    std::string result = run_f6(main, "C/w/out/result.ret");
    EXPECT_EQ(result.rfind("[STATUS]\r\nOK\r\nCODE=0\r\n", 0), 0u) << result;
    EXPECT_TRUE(fs::exists(qel_ / "ulex/outbox"));
}

// An earlier run's OK that cannot be removed never answers for the next step. In a folder
// that allows no change of its entries (immutable), each step kind writes its failure
// answer over the old result in place, shows a box naming the file and the reason, and
// starts nothing; an immutable result file keeps the old answer, and the box says so.
TEST_F(EfileE2E, AnOldResultThatCannotBeRemovedStopsEveryStep) {
    tree_.write("C/w/a.xtx", kXtx);
    tree_.write("C/w/a.lst", "C:\\w\\a.xtx\r\n");
    tree_.write("C/w/list.txt", "C:\\w\\a.xtx,C:\\w\\a_s.xtx\r\n");
    const std::string ok = "[STATUS]\r\nOK\r\nCODE=0\r\n";
    tree_.write("C/w/fixed/r.ret", ok);
    qel_test::ImmutableFiles immutable;
    if (!immutable.set(tree_.root() / "C/w/fixed")) GTEST_SKIP() << "chattr +i is not available here";
    std::error_code ec;
    ASSERT_FALSE(fs::remove(tree_.root() / "C/w/fixed/r.ret", ec)) << "the old result could be removed";
    const std::string ret = "C:\\w\\fixed\\r.ret";
    struct Row {
        const char* step;
        std::string parameters;
        std::string answer;
    } rows[] = {
        {"national sign", run_parameters("1", "2", "C:\\w\\list.txt", ret, "1"), "ERROR\r\n"},
        {"local sign", run_parameters("2", "2", "C:\\w\\list.txt", ret, "1"), "[STATUS]\r\nNO_PROGRAM\r\nCODE=-2\r\n"},
        {"schema check", run_parameters("1", "4", "C:\\w\\a.xtx", ret, "1"), "[STATUS]\r\nNO_PROGRAM\r\nCODE=-2\r\n"},
        {"preview", run_parameters("1", "5", "C:\\w\\a.xtx", ret, "1"), "[STATUS]\r\nNO_PROGRAM\r\nCODE=-4\r\n"},
        {"send", run_parameters("1", "1", "C:\\w\\a.lst", ret, "1") + w(201, 2, "1234567890123456") + w(201, 3, "pw"),
         "[STATUS]\r\nNO_PROGRAM\r\nCODE=-2\r\n"},
    };
    win::HWND main = 0;
    ASSERT_NO_FATAL_FAILURE(start_form_window(&main));
    const std::string says = "box|DoDenshi201 ERROR|前回の実行結果保存ファイル[" + ret + "]を";
    auto count = [&](const std::string& part) {
        const std::string text = read("ui.log");
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
        return n;
    };
    auto run = [&](const std::string& parameters, const std::string& box) {
        const std::size_t before = count(box);
        ASSERT_NO_FATAL_FAILURE(send_and_settle(main, parameters));
        win::send_message(main, win::WM_KEYDOWN, win::VK_F6, 0);
        EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return count(box) != before; })) << read("ui.log");
        EXPECT_EQ(count(box), before + 1) << read("ui.log");
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.step);
        { std::ofstream(tree_.root() / "C/w/fixed/r.ret", std::ios::binary | std::ios::trunc) << ok; }  // in place
        ASSERT_EQ(read("C/w/fixed/r.ret"), ok);
        ASSERT_NO_FATAL_FAILURE(run(r.parameters, says + "削除できないので実行できません\\n("));
        EXPECT_EQ(read("C/w/fixed/r.ret"), r.answer);
        EXPECT_NE(read("ui.log").find("異常終了の結果を書き込みました"), std::string::npos) << read("ui.log");
    }
    // The file itself immutable: it keeps the earlier OK, and the box says so.
    { std::ofstream(tree_.root() / "C/w/fixed/r.ret", std::ios::binary | std::ios::trunc) << ok; }
    ASSERT_TRUE(immutable.set(tree_.root() / "C/w/fixed/r.ret"));
    ASSERT_NO_FATAL_FAILURE(run(rows[2].parameters, says + "削除も上書きもできないので実行できません\\n("));
    EXPECT_NE(read("ui.log").find("前回の結果が残っています"), std::string::npos) << read("ui.log");
    EXPECT_EQ(read("C/w/fixed/r.ret"), ok);
    started_programs_ended(main);
    EXPECT_EQ(read("standin.log"), "") << "a step started although the old result stays";
    EXPECT_FALSE(fs::exists(tree_.root() / "C/w/a_s.xtx")) << "signed";
    EXPECT_FALSE(fs::exists(qel_ / "ulex/outbox")) << "sent";
}

// The local-tax signing program refuses them too, in its own result file.
TEST_F(EfileE2E, LocalSigningRefusesAnExpiredCertificate) {
    tree_.write("C/w/a.xtx", kXtx);
    tree_.write("C/w/list.txt", "C:\\w\\a.xtx,C:\\w\\a_s.xtx\r\n");
    fs::create_directories(qel_ / "ulex/bin/ltax2/bin/cert");
    ASSERT_TRUE(qel_test::make_test_certificate(tree_.root() / "old.key", tree_.root() / "old.pem",
                                                qel_ / "ulex/bin/ltax2/bin/cert/old.p12", "E2E Old", "20200101000000Z",
                                                "20200201000000Z"));
    tree_.write("ui.txt", "0\n");  // the signing program's dialog: the first certificate
    win::HWND main = 0;
    ASSERT_NO_FATAL_FAILURE(start_form_window(&main));
    ASSERT_NO_FATAL_FAILURE(send_and_settle(main, run_parameters("2", "2", "C:\\w\\list.txt", "C:\\w\\local.ret", "1")));
    std::string ret = run_f6(main, "C/w/local.ret");
    EXPECT_EQ(ret.rfind("[STATUS]\r\nERROR\r\nCODE=-6\r\n", 0), 0u) << ret;
    EXPECT_NE(ret.find("MESSAGE=certificate has expired (valid until 2020/0"), std::string::npos) << ret;
    EXPECT_FALSE(fs::exists(tree_.root() / "C/w/a_s.xtx"));
    EXPECT_NE(read("standin.log").find("Corvale PUT=C:\\w\\list.txt RET=C:\\w\\local.ret"), std::string::npos);
}

// A signing library that cannot be loaded, or lacks an export, fails every listed file in
// the sign result file (never an empty file the host would read as nothing wrong).
TEST_F(EfileE2E, AMissingLibraryOrExportFailsEveryListedFile) {
    tree_.write("C/qel/kvgp2term.txt", "etax_dll_path=qel\\ulex\\nothing\\\r\n");
    tree_.write("C/w/a.xtx", kXtx);
    tree_.write("C/w/b.xtx", kXtx);
    tree_.write("C/w/list.txt", "C:\\w\\a.xtx,C:\\w\\a_s.xtx\r\nC:\\w\\b.xtx,C:\\w\\b_s.xtx\r\n");
    win::HWND main = 0;
    ASSERT_NO_FATAL_FAILURE(start_form_window(&main));
    ASSERT_NO_FATAL_FAILURE(send_and_settle(main, run_parameters("1", "2", "C:\\w\\list.txt", "C:\\w\\lib.ret", "1")));
    EXPECT_EQ(run_f6(main, "C/w/lib.ret"), "C:\\w\\a.xtx,1\r\nC:\\w\\b.xtx,1\r\n");
    // The folder now holds a library without VerifyResponse.
    fs::create_directories(qel_ / "ulex/nothing");
    fs::copy_file(fs::path(QEL_TEST_BIN_DIR) / "Brevant_no_VerifyResponse.dll", qel_ / "ulex/nothing/Brevant.dll");
    ASSERT_NO_FATAL_FAILURE(send_and_settle(main, w(201, 4, "C:\\w\\export.ret")));
    EXPECT_EQ(run_f6(main, "C/w/export.ret"), "C:\\w\\a.xtx,1\r\nC:\\w\\b.xtx,1\r\n");
    std::string ui = read("ui.log");
    EXPECT_NE(ui.find("box|国税SIGNED DLL OPEN ERROR|C:\\qel\\ulex\\nothing\\Brevant.dllがオープン出来ませんでした。"),
              std::string::npos)
        << ui;
    EXPECT_NE(ui.find("box|SIGNED DLL ERROR|GetProcAddress(VerifyResponse) ERROR"), std::string::npos) << ui;
    EXPECT_FALSE(fs::exists(tree_.root() / "C/w/a_s.xtx"));
}

// A cancelled certificate choice, a missing XTX file and a missing program: each run ends
// in its notice and its result file.
TEST_F(EfileE2E, ACancelledChoiceAMissingFileAndAMissingProgramEndInTheirResult) {
    tree_.write("C/w/a.xtx", kXtx);
    tree_.write("C/w/list.txt", "C:\\w\\a.xtx,C:\\w\\a_s.xtx\r\n");
    tree_.write("ui.txt", "\nIDCANCEL\n");  // initialisation notice, then the dialog cancelled
    win::HWND main = 0;
    ASSERT_NO_FATAL_FAILURE(start_form_window(&main));
    ASSERT_NO_FATAL_FAILURE(send_and_settle(main, run_parameters("1", "2", "C:\\w\\list.txt", "C:\\w\\cancel.ret", "1")));
    EXPECT_EQ(run_f6(main, "C/w/cancel.ret"), "ListFileNotFound\r\n");
    EXPECT_FALSE(fs::exists(tree_.root() / "C/w/a_s.xtx"));
    // Schema check of a file that is not there.
    ASSERT_NO_FATAL_FAILURE(send_and_settle(main, w(201, 1, "4") + w(201, 8, "C:\\w\\none.xtx") +
                                                      w(201, 4, "C:\\w\\missing.ret")));
    EXPECT_EQ(run_f6(main, "C/w/missing.ret"), "[STATUS]\r\nNO_PROGRAM\r\nCODE=-1\r\n");
    // The schema check program gone.
    fs::remove(qel_ / "ulex/bin/Kestrum.exe");
    ASSERT_NO_FATAL_FAILURE(send_and_settle(main, w(201, 8, "C:\\w\\a.xtx") + w(201, 4, "C:\\w\\noprog.ret")));
    EXPECT_EQ(run_f6(main, "C/w/noprog.ret"), "[STATUS]\r\nNO_PROGRAM\r\nCODE=2\r\n");
    std::string ui = read("ui.log");
    const auto dialog = ui.find("dialog|証明書の選択|");
    ASSERT_NE(dialog, std::string::npos) << ui;
    EXPECT_EQ(ui.substr(dialog, ui.find('\n', dialog) - dialog).rfind("|IDCANCEL"),
              ui.find('\n', dialog) - dialog - std::string("|IDCANCEL").size())
        << ui;
    EXPECT_NE(ui.find("box|署名証明書選択及び取得処理|署名DLL証明書選択でエラー又はキャンセル"), std::string::npos) << ui;
    EXPECT_NE(ui.find("box|DoSchema201 ERROR|スキーマチェック実行前チェックでエラーが発生しました。\\n[uiErrno=-1]"),
              std::string::npos)
        << ui;
    EXPECT_NE(ui.find("box|WinExecERROR|WinExec Error(ERROR_FILE_NOT_FOUND)"), std::string::npos) << ui;
    EXPECT_EQ(read("standin.log").find("Kestrum"), std::string::npos) << "nothing was checked";
}

// The login password reaches the send program and nothing else: no file the run leaves in
// the drive tree holds it, the command log (on, as debug=7 switches it) included, which is
// this user's alone.
TEST_F(EfileE2E, ThePasswordIsInNoFileTheRunLeaves) {
    tree_.write("C/qel/kvgp2term.txt", "debug=7\r\n");
    tree_.write("C/w/send.xtx", kXtx);
    tree_.write("C/w/send.lst", "C:\\w\\send.xtx\r\n");  // the send of a list: it names the file
    const std::string secret = "Pw-Secret99";
    win::HWND main = 0;
    ASSERT_NO_FATAL_FAILURE(start_form_window(&main));
    // What the drive tree holds before the password arrives (the suite's programs and
    // files); every file added or changed from then on is the run's.
    std::map<fs::path, std::pair<std::uintmax_t, fs::file_time_type>> before;
    for (const auto& e : fs::recursive_directory_iterator(tree_.root()))
        if (e.is_regular_file()) before[e.path()] = {e.file_size(), e.last_write_time()};
    // The host's blocks carry 90 bytes: the password is cut between two of them.
    std::string head = w(201, 0, "1") + w(201, 1, "1") + w(201, 2, "1234567890123456") + w(201, 5, "Yamada") +
                       w(201, 8, "C:\\w\\send.lst") + w(201, 4, "C:\\w\\send.ret");
    std::string pad(90 - (head.size() + std::string("\x1b[201;11;3W").size() + 4) % 90, ' ');
    ASSERT_NO_FATAL_FAILURE(send_and_settle(main, head + pad + w(201, 3, secret) + w(201, 11, "1")));
    std::string ret = run_f6(main, "C/w/send.ret");
    EXPECT_EQ(ret.rfind("[STATUS]\r\nOK\r\nCODE=0\r\n", 0), 0u) << ret;
    EXPECT_NE(read("standin.log").find("Fenwold MODE=1 USER_ID=1234567890123456 USER_NAME=Yamada PASSWORD=**** RET="),
              std::string::npos)
        << read("standin.log");
    const fs::path command_log = qel_ / "kvinf/CommandLog.txt";
    ASSERT_TRUE(fs::exists(command_log));
    EXPECT_NE(read("C/qel/kvinf/CommandLog.txt").find("[201;11;3W****"), std::string::npos)
        << read("C/qel/kvinf/CommandLog.txt");
    std::vector<std::string> searched;
    for (const auto& e : fs::recursive_directory_iterator(tree_.root())) {
        if (!e.is_regular_file()) continue;
        auto was = before.find(e.path());
        if (was != before.end() && was->second == std::make_pair(e.file_size(), e.last_write_time())) continue;
        searched.push_back(fs::relative(e.path(), tree_.root()).string());
        std::string bytes = qel_test::read_file(e.path()).value_or("");
        // Whole, and each piece of it as the blocks cut it.
        for (const std::string& piece : {secret, secret.substr(0, 4), secret.substr(4)})
            EXPECT_EQ(bytes.find(piece), std::string::npos) << piece << " in " << e.path();
    }
    // The run's files: the logs, the result, the send program's outbox.
    std::string list;
    for (const auto& f : searched) list += f + "\n";
    for (const char* must : {"C/qel/kvinf/CommandLog.txt", "C/qel/kvinf/ErrorLog.txt", "C/w/send.ret", "standin.log",
                             "/request.txt"})
        EXPECT_NE(list.find(must), std::string::npos) << must << " not among\n" << list;
    for (const char* log : {"kvinf/CommandLog.txt", "kvinf/ErrorLog.txt"}) {
        struct stat st{};
        ASSERT_EQ(::stat((qel_ / log).c_str(), &st), 0) << log;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << log;
    }
}

// PKCS#12 files holding more than the signer: a second key before the signer's (national
// signing through the signing library) or another certificate (local signing through the
// signing program). The run says signed only for a signature that verifies with the chosen
// certificate alone.
class EfileMixedPkcs12 : public EfileE2E {
protected:
    void SetUp() override {
        EfileE2E::SetUp();
        b_pem_ = tree_.root() / "B.pem";
        ASSERT_TRUE(qel_test::make_test_certificate(tree_.root() / "B.key", b_pem_, "", "E2E Second"));
        fs::remove(qel_ / "ulex/bin/cert/signer.p12");
        ASSERT_TRUE(qel_test::write_pkcs12(qel_ / "ulex/bin/cert/two.p12",
                                           {{tree_.root() / "B.key", b_pem_}, {tree_.root() / "A.key", pem_}}, {}));
        ASSERT_TRUE(qel_test::write_pkcs12(qel_ / "ulex/bin/ltax2/bin/cert/extra.p12", {{tree_.root() / "A.key", pem_}}, {b_pem_}));
        tree_.write("C/w/a.xtx", kXtx);
        tree_.write("C/w/list.txt", "C:\\w\\a.xtx,C:\\w\\a_s.xtx\r\n");
    }
    int verify_b(const std::string& rel) {
        return qel_test::run_program("/usr/bin/xmlsec1", {"--verify", "--trusted-pem", b_pem_.string(), (tree_.root() / rel).string()});
    }
    fs::path b_pem_;
};

TEST_F(EfileMixedPkcs12, NationalSigningVerifiesWithTheChosenCertificate) {
    tree_.write("ui.txt", "\n0\n");
    win::HWND main = 0;
    ASSERT_NO_FATAL_FAILURE(start_form_window(&main));
    ASSERT_NO_FATAL_FAILURE(send_and_settle(main, run_parameters("1", "2", "C:\\w\\list.txt", "C:\\w\\sign.ret", "1")));
    EXPECT_EQ(run_f6(main, "C/w/sign.ret"), "C:\\w\\a.xtx,0\r\n");
    EXPECT_EQ(verify_b("C/w/a_s.xtx"), 0);
    EXPECT_NE(verify("C/w/a_s.xtx"), 0) << "the other key's certificate";
    EXPECT_NE(read("ui.log").find("box|署名処理確認画面|署名処理が終了しました|"), std::string::npos) << read("ui.log");
}

TEST_F(EfileMixedPkcs12, LocalSigningVerifiesWithTheChosenCertificate) {
    tree_.write("ui.txt", "0\n");  // the signing program's dialog: the first certificate
    win::HWND main = 0;
    ASSERT_NO_FATAL_FAILURE(start_form_window(&main));
    ASSERT_NO_FATAL_FAILURE(send_and_settle(main, run_parameters("2", "2", "C:\\w\\list.txt", "C:\\w\\local.ret", "1")));
    std::string ret = run_f6(main, "C/w/local.ret");
    EXPECT_EQ(ret.rfind("[STATUS]\r\nOK\r\nCODE=0\r\n", 0), 0u) << ret;
    EXPECT_EQ(verify("C/w/a_s.xtx"), 0);
    EXPECT_NE(verify_b("C/w/a_s.xtx"), 0) << "the other certificate";
}

// Sign lists the bridge refuses before anything is signed (the result file says
// ListFileAbnormalError): signed files that collide with each other or with the result
// file. Lines it refuses in the problem column: a path with a control byte inside, and a
// line of megabytes (read without being kept).
TEST_F(EfileE2E, NationalSigningRefusesCollidingOutputsAndBadLines) {
    tree_.write("C/w/a.xtx", kXtx);
    tree_.write("C/w/b.xtx", kXtx);
    const std::string x(3u << 20, 'x');
    struct Case {
        const char* name;
        std::string list;
        std::string result;
    } cases[] = {
        {"one signed file twice", "C:\\w\\a.xtx,C:\\w\\s.xtx\r\nC:\\w\\b.xtx,C:\\w\\S.XTX\r\n", "ListFileAbnormalError\r\n"},
        {"a signed file that is the other source", "C:\\w\\a.xtx,C:\\w\\b.xtx\r\nC:\\w\\b.xtx,C:\\w\\s.xtx\r\n",
         "ListFileAbnormalError\r\n"},
        {"a signed file that is the result", "C:\\w\\a.xtx,C:\\w\\sign.ret\r\n", "ListFileAbnormalError\r\n"},
        {"a lone CR inside a path", "C:\\w\\a.xtx,C:\\w\\s.xtx\r\nC:\\w\\b\r.xtx,C:\\w\\t.xtx\r\n",
         "C:\\w\\a.xtx,0\r\nret=-12,[C:\\w\\b?.xtx],2\r\n"},
        {"a line of megabytes", "C:\\w\\" + x + ",C:\\w\\t.xtx\r\nC:\\w\\a.xtx,C:\\w\\s.xtx\r\n",
         "C:\\w\\a.xtx,0\r\nret=-10,[C:\\w\\" + x.substr(0, 995) + "],2\r\n"},
    };
    std::string ui;
    for (const auto& k : cases) ui += k.result.rfind("List", 0) == 0 ? "\n" : "\n0\n\n\n";
    tree_.write("ui.txt", ui);
    win::HWND main = 0;
    ASSERT_NO_FATAL_FAILURE(start_form_window(&main));
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove(tree_.root() / "C/w/s.xtx");
        tree_.write("C/w/list.txt", k.list);
        ASSERT_NO_FATAL_FAILURE(send_and_settle(main, run_parameters("1", "2", "C:\\w\\list.txt", "C:\\w\\sign.ret", "1")));
        EXPECT_EQ(run_f6(main, "C/w/sign.ret"), k.result);
        fs::remove(tree_.root() / "C/w/sign.ret");
        if (k.result.rfind("List", 0) == 0) {
            EXPECT_FALSE(fs::exists(tree_.root() / "C/w/s.xtx"));
        } else {
            EXPECT_EQ(verify("C/w/s.xtx"), 0);
        }
        EXPECT_FALSE(fs::exists(tree_.root() / "C/w/t.xtx"));
        EXPECT_EQ(read("C/w/a.xtx"), kXtx);
        EXPECT_EQ(read("C/w/b.xtx"), kXtx);
    }
    EXPECT_NE(read("ui.log").find("box|署名実行処理画面|署名するファイル設定が１つもありません(C:\\w\\list.txt)。"), std::string::npos)
        << read("ui.log");
}

// National signing in the form window (the library in its process, on its thread) over
// files whose signatures name an address on this machine and /dev/zero: neither is opened
// (a listener that must see no connection), the window does not freeze, each is reported
// not signed with the reason in the library's box, and the good file beside them is signed.
TEST_F(EfileE2E, NationalSigningNeverFollowsAReferenceOutOfTheDocument) {
    qel_test::LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    const std::string http = "http://127.0.0.1:" + std::to_string(listener.port()) + "/probe";
    // The signer's certificate in KeyInfo: a verifier finds the key and goes on to the reference.
    std::string pem = read("A.pem"), body;
    for (char ch : pem.substr(pem.find('\n') + 1, pem.find("-----END") - pem.find('\n') - 1))
        if (ch != '\n' && ch != '\r') body += ch;
    auto signed_by_other = [&body](const std::string& uri) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Return xmlns=\"urn:test:return\"><Amount>1</Amount>"
               "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
               "<CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
               "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
               "<Reference URI=\"" + uri + "\"><DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
               "<DigestValue>AAAA</DigestValue></Reference></SignedInfo><SignatureValue>AAAA</SignatureValue>"
               "<KeyInfo><X509Data><X509Certificate>" + body + "</X509Certificate></X509Data></KeyInfo>"
               "</Signature></Return>\n";
    };
    tree_.write("C/w/http.xtx", signed_by_other(http));
    tree_.write("C/w/zero.xtx", signed_by_other("file:///dev/zero"));
    tree_.write("C/w/a.xtx", kXtx);
    tree_.write("C/w/list.txt", "C:\\w\\http.xtx,C:\\w\\http_s.xtx\r\nC:\\w\\zero.xtx,C:\\w\\zero_s.xtx\r\n"
                                "C:\\w\\a.xtx,C:\\w\\a_s.xtx\r\n");
    tree_.write("ui.txt", "\n0\n");
    win::HWND main = 0;
    ASSERT_NO_FATAL_FAILURE(start_form_window(&main));
    ASSERT_NO_FATAL_FAILURE(send_and_settle(main, run_parameters("1", "2", "C:\\w\\list.txt", "C:\\w\\sign.ret", "1")));
    EXPECT_EQ(run_f6(main, "C/w/sign.ret"), "C:\\w\\http.xtx,1\r\nC:\\w\\zero.xtx,1\r\nC:\\w\\a.xtx,0\r\n");
    EXPECT_EQ(verify("C/w/a_s.xtx"), 0);
    EXPECT_FALSE(fs::exists(tree_.root() / "C/w/http_s.xtx"));
    EXPECT_FALSE(fs::exists(tree_.root() / "C/w/zero_s.xtx"));
    const std::string ui = read("ui.log");
    EXPECT_NE(ui.find("names something other than the document or an Id in it: \"" + http + "\""), std::string::npos) << ui;
    EXPECT_NE(ui.find("names something other than the document or an Id in it: \"file:///dev/zero\""), std::string::npos)
        << ui;
    const int connection = listener.accept(500);
    EXPECT_LT(connection, 0) << "the form window connected to the address a signature names";
    if (connection >= 0) ::close(connection);
}

}  // namespace
