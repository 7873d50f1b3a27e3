// The e-filing bridge run as the form window runs it: the host's ESC [ 201 W parameters go
// through the byte path into a form window object, DoDenshi201 runs the step, and the
// e-filing stand-ins laid into a temporary drive tree by tools/install-suite.sh are loaded
// and started for real. This process plays the form window: an offscreen window receives
// the signing library's WM_COPYDATA texts and hands them to the byte path's OnCopyData;
// every box goes through the scripted user interface (QEL_UI_SCRIPT answers, QEL_UI_LOG
// records). Signed files are checked with xmlsec1 --verify against a certificate made here
// with openssl.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "forms/bytepath.h"
#include "forms/efile.h"
#include "forms/efile/bridge.h"
#include "forms/kvgp2.h"
#include "forms/msgs.h"
#include "plat/base/error/error.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/ui/msgbox.h"
#include "plat/ui/script.h"
#include "plat/win/win.h"
#include "support/efile_bench.h"
#include "support/efile_samples.h"
#include "support/test_support.h"
#include "support/window_env.h"

// The form window tests' fixture: the window-command text helper.
#include "../forms_fixture.h"

namespace {

using qel_test::kReturnXsd;
using qel_test::kReturnXtx;

namespace fs = std::filesystem;
using namespace kvgp2;
using plat::text::cp932_to_utf8;

kvgp2::Kvgp2* g_form = nullptr;  // the form window object the test window serves

plat::win::LRESULT form_proc(plat::win::HWND h, plat::win::UINT m, plat::win::WPARAM w, plat::win::LPARAM l) {
    if (m == plat::win::WM_COPYDATA && g_form) {
        auto* cds = reinterpret_cast<const plat::win::COPYDATASTRUCT*>(l);
        OnCopyData(*g_form, cds->dwData, static_cast<const uint8_t*>(cds->lpData), cds->cbData);
        return 1;
    }
    return plat::win::def_window_proc(h, m, w, l);
}

using qel_test::run_program;
using forms_test::w;

class Env : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(qel_test::init_window_layer("forms_efile_test_bridge"));
        dir_ = std::make_unique<qel_test::TempDir>();
        plat::win::WNDCLASS wc;
        wc.class_name = "BridgeFormWindow";
        wc.proc = form_proc;
        plat::win::register_class(wc);
        ASSERT_TRUE(qel_test::make_test_certificate(dir_->path() / "A.key", pem(), p12(), "Bridge Signer"));
    }
    static fs::path pem() { return dir_->path() / "A.pem"; }
    static fs::path p12() { return dir_->path() / "signer.p12"; }

private:
    static inline std::unique_ptr<qel_test::TempDir> dir_;
};

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new Env);

std::string read(const fs::path& p) { return qel_test::read_file(p).value_or(""); }

void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Boxes of the form window: shown through the scripted user interface, and kept.
struct UiOps : FormOps {
    struct Box {
        std::string text, caption;  // UTF-8
        unsigned style;
    };
    std::vector<Box> boxes;
    std::vector<std::pair<UINT, WPARAM>> sent;
    int message_box(HWND owner, std::string_view t, std::string_view c, unsigned s) override {
        boxes.push_back({cp932_to_utf8(t), cp932_to_utf8(c), s});
        return plat::ui::message_box(owner, t, c, s);
    }
    LRESULT send(HWND, UINT m, WPARAM w, LPARAM) override {
        sent.push_back({m, w});
        return 0;
    }
    bool has(std::string_view caption, std::string_view text_part) const {
        for (const Box& b : boxes)
            if (b.caption == caption && b.text.find(text_part) != std::string::npos) return true;
        return false;
    }
    std::string all() const {
        std::string s;
        for (const Box& b : boxes) s += "[" + b.caption + "] " + b.text + "\n";
        return s;
    }
};

class Bridge : public ::testing::Test, protected qel_test::EfileBench {
protected:
    void SetUp() override {
        ASSERT_TRUE(install());
        for (const char* folder : {"ulex/bin/cert", "ulex/bin/ltax2/bin/cert"}) {
            fs::create_directories(suite_ / folder);
            fs::copy_file(Env::p12(), suite_ / folder / "signer.p12");
        }
        write(suite_ / "ulex/bin/schema/Return.xsd", kReturnXsd);
        window_ = plat::win::create_window("BridgeFormWindow", "kvgp2", 0, 0, 0, 200, 100);
        ASSERT_NE(window_, 0u);
        k_.ops = &ops_;
        k_.st.base = "C:\\";
        k_.st.win_no = 3;
        k_.st.sitahwnd = window_;
        init_key_table(k_);
        fill_f6_mode(k_.ef);
        g_form = &k_;
    }
    void TearDown() override {
        g_form = nullptr;
        plat::win::destroy_window(window_);
    }
    // Host bytes as the frame delivers them.
    void host(std::string_view bytes) {
        OnCopyData(k_, common::CD_CRT_DATA, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // The host's usual sequence: operating mode, processing mode, texts, F6 mode '1'.
    void prepare(int op, int mode, const std::string& target, const std::string& ret, const std::string& more = "") {
        host(w(201, 0, std::to_string(op)));
        host(w(201, 1, std::to_string(mode)));
        host(w(201, 8, target));
        host(w(201, 4, ret));
        host(more);
        host(w(201, 11, "1"));
    }
    int xmlsec_verify(const fs::path& signed_file) {
        return run_program("/usr/bin/xmlsec1", {"--verify", "--trusted-pem", Env::pem().string(), signed_file.string()});
    }

    plat::win::HWND window_ = 0;
    UiOps ops_;
    Kvgp2 k_;
};

// ---- national-tax signing ------------------------------------------------------------------

TEST_F(Bridge, NationalSigningSignsEachListedFileAndWritesTheSignResult) {
    write(c("w/a.xtx"), kReturnXtx);
    write(c("w/c.xtx"), kReturnXtx);
    write(c("w/plain.xtx"), "this is no XML <");
    write(c("w/list.txt"),
          "C:\\w\\a.xtx,C:\\w\\a_s.xtx\r\n C:\\w\\missing.xtx , C:\\w\\m_s.xtx\r\nno comma here\r\n"
          "C:\\w\\plain.xtx,C:\\w\\plain_s.xtx\r\nC:\\w\\c.xtx,C:\\w\\c_s.xtx\r\n");
    write(c("w/sign.ret"), "[STATUS]\r\nOK\r\nCODE=0\r\nstale result of an earlier run\r\n");
    script("\n0\n");  // the initialisation notice, then the first certificate
    prepare(1, 2, "C:\\w\\list.txt", "C:\\w\\sign.ret");
    DoDenshi201(k_);

    EXPECT_EQ(read(c("w/sign.ret")),
              "C:\\w\\a.xtx,0\r\nC:\\w\\plain.xtx,1\r\nC:\\w\\c.xtx,0\r\nret=-3,[C:\\w\\missing.xtx],2\r\n,3\r\n");
    // The file the library could not sign: the bridge's notice, and the library's own text
    // (WM_COPYDATA 'S') in its box.
    EXPECT_TRUE(ops_.has("国税署名実行エラー", "署名に失敗しました[C:\\w\\plain.xtx->C:\\w\\plain_s.xtx]:ret[-2]")) << ops_.all();
    EXPECT_NE(ui_log().find("box|Brevant.dll Message|"), std::string::npos) << ui_log();
    EXPECT_TRUE(ops_.has("Brevant.dll Message", "C:\\w\\plain.xtx")) << ops_.all();
    EXPECT_FALSE(fs::exists(c("w/plain_s.xtx")));
    for (const char* f : {"w/a_s.xtx", "w/c_s.xtx"}) EXPECT_EQ(xmlsec_verify(c(f)), 0) << f;
    EXPECT_FALSE(fs::exists(c("w/m_s.xtx")));
    std::string log = standin_log();
    EXPECT_NE(log.find("Brevant Init " + std::to_string(window_)), std::string::npos) << log;
    EXPECT_NE(log.find("Brevant SignToReport C:\\w\\a.xtx C:\\w\\a_s.xtx"), std::string::npos) << log;
    EXPECT_NE(log.find("Brevant SignToReport C:\\w\\c.xtx C:\\w\\c_s.xtx"), std::string::npos) << log;
    EXPECT_EQ(log.find("missing.xtx"), std::string::npos) << log;
    EXPECT_NE(log.find("Brevant Term"), std::string::npos) << log;
    EXPECT_TRUE(ops_.has("署名初期化処理", "これから署名の初期化処理を行います")) << ops_.all();
    EXPECT_TRUE(ops_.has("証明書の有効期限確認画面", "この証明書の有効期限は、[")) << ops_.all();
    EXPECT_TRUE(ops_.has("署名処理確認画面", "署名処理が終了しました")) << ops_.all();
    EXPECT_NE(ui_log().find("dialog|"), std::string::npos) << ui_log();
    // This window's temporary result file is gone; no shared fixed name was used.
    EXPECT_TRUE(fs::is_empty(suite_ / "ulex/tmp")) << "temporary sign result left behind";
    EXPECT_EQ(efile::sign_ret_temp_name(k_).find("rettmp.lst.ret"), std::string::npos);

    // A second run of a shorter list in the same window reports only its own files.
    write(c("w/list.txt"), "C:\\w\\c.xtx,C:\\w\\c2_s.xtx\r\n");
    script("\n0\n");
    DoDenshi201(k_);
    EXPECT_EQ(read(c("w/sign.ret")), "C:\\w\\c.xtx,0\r\n");
    EXPECT_EQ(xmlsec_verify(c("w/c2_s.xtx")), 0);
}

TEST_F(Bridge, NationalSigningFailuresEndInTheirNoticeAndSignResult) {
    write(c("w/a.xtx"), kReturnXtx);
    write(c("w/b.xtx"), kReturnXtx);
    write(c("w/list.txt"), "C:\\w\\a.xtx,C:\\w\\a_s.xtx\r\nC:\\w\\b.xtx,C:\\w\\b_s.xtx\r\n,C:\\w\\x_s.xtx\r\n");
    fs::create_directories(suite_ / "ulex/bin/nv");
    fs::copy_file(fs::path(QEL_TEST_BIN_DIR) / "Brevant_no_VerifyResponse.dll", suite_ / "ulex/bin/nv/Brevant.dll");
    struct Case {
        const char* name;
        std::string list;
        std::string dll_path;  // etax_dll_path
        std::string script;
        const char* caption;
        const char* text;
        std::string result;
        bool initialised;  // Init and Term reached the library
    } cases[] = {
        {"cancelled choice", "C:\\w\\list.txt", "qel\\ulex\\bin\\", "\nIDCANCEL\n", "署名証明書選択及び取得処理",
         "署名DLL証明書選択でエラー又はキャンセル", "ListFileNotFound\r\n", true},
        // A library that cannot be used fails every listed file: the result names each.
        {"missing library", "C:\\w\\list.txt", "qel\\ulex\\nothing\\", "", "国税SIGNED DLL OPEN ERROR",
         "C:\\qel\\ulex\\nothing\\Brevant.dllがオープン出来ませんでした。", "C:\\w\\a.xtx,1\r\nC:\\w\\b.xtx,1\r\n,3\r\n", false},
        {"missing export", "C:\\w\\list.txt", "qel\\ulex\\bin\\nv\\", "", "SIGNED DLL ERROR",
         "GetProcAddress(VerifyResponse) ERROR", "C:\\w\\a.xtx,1\r\nC:\\w\\b.xtx,1\r\n,3\r\n", false},
        {"missing sign list", "C:\\w\\nolist.txt", "qel\\ulex\\bin\\", "", "CheckSignList",
         "署名Listファイルが見つかりません(C:\\w\\nolist.txt)", "ListFileNotFound\r\n", false},
    };
    int n = 0;
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        ops_.boxes.clear();
        fs::remove(logs() / "standin.log");
        script(t.script);
        k_.set.etax_dll_path = t.dll_path;
        std::string ret = "C:\\w\\r" + std::to_string(n) + ".ret";
        write(c("w/r" + std::to_string(n) + ".ret"), "[STATUS]\r\nOK\r\nCODE=0\r\n");  // stale
        prepare(1, 2, t.list, ret);
        DoDenshi201(k_);
        EXPECT_TRUE(ops_.has(t.caption, t.text)) << ops_.all();
        EXPECT_EQ(read(c("w/r" + std::to_string(n) + ".ret")), t.result);
        std::string log = standin_log();
        EXPECT_EQ(log.find("Brevant Init") != std::string::npos, t.initialised) << log;
        EXPECT_EQ(log.find("Brevant Term") != std::string::npos, t.initialised) << log;
        EXPECT_EQ(log.find("SignToReport"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(c("w/a_s.xtx")));
        EXPECT_FALSE(fs::exists(c("w/b_s.xtx")));
        ++n;
    }
}

TEST_F(Bridge, AResultPathNamingTheStepsInputIsRefusedAndNothingIsDeleted) {
    write(c("w/ok.xtx"), kReturnXtx);
    write(c("w/a.xtx"), kReturnXtx);
    write(c("w/list.txt"), "C:\\w\\a.xtx,C:\\w\\a_s.xtx\r\n");
    write(c("w/send.lst"), "C:\\w\\ok.xtx\r\n  C:\\w\\a.xtx \r\n");
    struct Case {
        const char* name;
        int op, mode;
        std::string target, ret, more;
        const char* kept;  // the input that must stay whole
    } cases[] = {
        {"schema: result is the XTX", 1, 4, "C:\\w\\ok.xtx", "C:\\w\\ok.xtx", "", "w/ok.xtx"},
        {"schema: another spelling", 1, 4, "C:\\w\\ok.xtx", "c:\\W\\sub\\..\\OK.xtx", "", "w/ok.xtx"},
        {"preview: result is the XTX", 1, 5, "C:\\w\\ok.xtx", "C:\\w\\ok.xtx", "", "w/ok.xtx"},
        {"national sign: result is the list", 1, 2, "C:\\w\\list.txt", "C:\\w\\list.txt", "", "w/list.txt"},
        {"national sign: result is a listed file", 1, 2, "C:\\w\\list.txt", "C:\\w\\A.xtx", "", "w/a.xtx"},
        {"local sign: result is a listed file", 2, 2, "C:\\w\\list.txt", "C:\\w\\a.xtx", "", "w/a.xtx"},
        {"send: result is the send list", 1, 0, "C:\\w\\send.lst", "C:\\w\\send.lst", w(201, 2, "u") + w(201, 3, "pw"),
         "w/send.lst"},
        // The send of a list (processing mode 1): the files the list names are its input too.
        {"send of a list: result is a listed file", 1, 1, "C:\\w\\send.lst", "C:\\w\\ok.xtx",
         w(201, 2, "u") + w(201, 3, "pw"), "w/ok.xtx"},
        {"send of a list: a listed file in another spelling", 1, 1, "C:\\w\\send.lst", "c:\\W\\sub\\..\\OK.XTX",
         w(201, 2, "u") + w(201, 3, "pw"), "w/ok.xtx"},
        {"local send of a list: result is a listed file", 2, 1, "C:\\w\\send.lst", "C:\\w\\a.xtx",
         w(201, 2, "u") + w(201, 3, "pw"), "w/a.xtx"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        ops_.boxes.clear();
        fs::remove(logs() / "standin.log");
        const std::string before = read(c(t.kept));
        prepare(t.op, t.mode, t.target, t.ret, t.more);
        DoDenshi201(k_);
        EXPECT_TRUE(ops_.has("DoDenshi201 ERROR", "実行結果保存ファイルパスが処理対象のファイルと同じです")) << ops_.all();
        EXPECT_EQ(ops_.boxes.size(), 1u) << ops_.all();
        ASSERT_TRUE(fs::exists(c(t.kept)));
        EXPECT_EQ(read(c(t.kept)), before);
        EXPECT_EQ(standin_log(), "") << "nothing started";
        // Deleting it by hand, the way the developer test does before a run, is refused too.
        EXPECT_FALSE(efile::remove_stale_result(k_));
        EXPECT_EQ(read(c(t.kept)), before);
    }
    EXPECT_FALSE(fs::exists(c("w/a_s.xtx")));
    // A result path beside the input is cleared as before.
    write(c("w/other.ret"), "stale");
    prepare(1, 4, "C:\\w\\ok.xtx", "C:\\w\\other.ret");
    EXPECT_TRUE(efile::remove_stale_result(k_));
    EXPECT_FALSE(fs::exists(c("w/other.ret")));
}

// A file name longer than its field is never cut to the name of another file: the host's
// long result path (or any other name of the parameter set) refuses the step whole, a
// user's file at the name that a cut would give keeps its bytes, nothing starts, and the
// host's whole result path gets the step's failure answer.
TEST_F(Bridge, NamesThatDoNotFitTheirFieldRefuseTheRunWhole) {
    write(c("w/a.xtx"), kReturnXtx);
    const std::string d(250, 'd'), e(234, 'e'), f(83, 'f');
    const std::string user_data = "user data: must keep its bytes\r\n";
    // 503 bytes; its first 499 name ...\keep.txt. For a 100-byte field: 101 bytes, its
    // first 99 name ...\keep.txt.
    const std::string long500 = "C:\\w\\" + d + "\\" + e + "\\keep.txt.ret";
    const std::string long100 = "C:\\w\\" + f + "\\keep.txt.ret";
    ASSERT_EQ(long500.size(), 503u);
    ASSERT_EQ(long100.size(), 101u);
    const std::string kept500 = "w/" + d + "/" + e + "/keep.txt", kept100 = "w/" + f + "/keep.txt";
    const std::string user = w(201, 2, "u") + w(201, 3, "pw");
    struct Case {
        const char* label;
        int mode;
        std::string target, ret, more, kept;
        int code;  // of the failure answer at the whole result path
    } cases[] = {
        {"sendXTX", 5, "C:\\w\\a.xtx", long500, "", kept500, -4},
        {"sendXTX", 0, "C:\\w\\a.xtx", long500, user, kept500, -2},
        {"sendPATH", 0, long500, "C:\\w\\r2.ret", user, kept500, -2},
        {"sListPath", 5, "C:\\w\\a.xtx", "C:\\w\\r3.ret", w(200, 0, long500), kept500, -4},
        {"preXtxPath", 5, "C:\\w\\a.xtx", "C:\\w\\r4.ret", w(200, 10, long500), kept500, -4},
        {"preRet", 5, "C:\\w\\a.xtx", "C:\\w\\r5.ret", w(200, 11, long500), kept500, -4},
        {"baseINFO", 5, "C:\\w\\a.xtx", "C:\\w\\r6.ret", w(200, 12, long500), kept500, -4},
        {"kestrumPATH", 5, "C:\\w\\a.xtx", "C:\\w\\r7.ret", w(200, 7, long100), kept100, -4},
        {"schemaRet", 5, "C:\\w\\a.xtx", "C:\\w\\r8.ret", w(200, 8, long100), kept100, -4},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(std::string(t.label) + " mode " + std::to_string(t.mode));
        ops_.boxes.clear();
        fs::remove(logs() / "standin.log");
        write(c(t.kept), user_data);
        // An earlier run's success at the whole result path must not answer for this run.
        std::string rel = t.ret.substr(3);
        std::replace(rel.begin(), rel.end(), '\\', '/');
        write(c(rel), "[STATUS]\r\nOK\r\nCODE=0\r\n");
        prepare(1, t.mode, t.target, t.ret, t.more);
        DoDenshi201(k_);
        EXPECT_TRUE(ops_.has("DoDenshi201 ERROR", std::string(t.label) + "のファイル名が長すぎます")) << ops_.all();
        EXPECT_EQ(read(c(t.kept)), user_data);
        EXPECT_EQ(read(c(rel)), "[STATUS]\r\nNO_PROGRAM\r\nCODE=" + std::to_string(t.code) + "\r\n");
        EXPECT_EQ(standin_log(), "") << "nothing started";
    }
    // At the bound: a 499-byte name is used whole (here the file the send sends).
    const std::string fits = "C:\\w\\" + d + "\\" + e + "\\keep.xtx";
    ASSERT_EQ(fits.size(), 499u);
    write(c("w/" + d + "/" + e + "/keep.xtx"), kReturnXtx);
    ops_.boxes.clear();
    prepare(1, 0, fits, "C:\\w\\fit.ret", user);
    DoDenshi201(k_);
    ASSERT_TRUE(wait_for(c("w/fit.ret"))) << ops_.all();
    const std::string sent = read(c("w/fit.ret"));
    EXPECT_EQ(sent.rfind("[STATUS]\r\nOK\r\n", 0), 0u) << sent;
    EXPECT_NE(sent.find("SENT=keep.xtx\r\n"), std::string::npos) << sent;
    EXPECT_EQ(read(c(kept500)), user_data);
    EXPECT_TRUE(ops_.boxes.empty()) << ops_.all();
}

TEST_F(Bridge, SignListLinesThatDoNotFitAreRefusedWhole) {
    write(c("w/a.xtx"), kReturnXtx);
    // 499 bytes of source path fit no line: the line is refused, and its tail, which reads
    // like a line of its own, never becomes an entry.
    std::string long_source = "C:\\w\\" + std::string(520, 'x');
    write(c("w/list.txt"), long_source + ",C:\\w\\a.xtx,C:\\w\\z_s.xtx\r\nC:\\w\\a.xtx,C:\\w\\a_s.xtx\r\n");
    k_.ef.sListPath = "C:\\w\\list.txt";
    EXPECT_EQ(efile::CheckSignList(k_, k_.ef.sListPath), 1);
    EXPECT_EQ(k_.ef.signList[0][0], "C:\\w\\a.xtx");
    EXPECT_EQ(k_.ef.signList[1][0], "C:\\w\\a_s.xtx");
    EXPECT_EQ(k_.ef.signList[3][0].rfind("ret=-10,[" + long_source + "],2\n", 0), 0u) << k_.ef.signList[3][0];
    EXPECT_EQ(k_.ef.signList[3][1], "");
    // A line of exactly 499 bytes still fits.
    std::string path = "C:\\w\\a.xtx,C:\\w\\";
    std::string line = path + std::string(499 - path.size(), 'y');
    write(c("w/list2.txt"), line + "\n");
    EXPECT_EQ(efile::CheckSignList(k_, "C:\\w\\list2.txt"), 1);
    EXPECT_EQ(k_.ef.signList[1][0].size(), 499 - std::string("C:\\w\\a.xtx,").size());
}

// Lines with a NUL or another control byte (the CR of a CR LF end aside) are refused whole
// and reported; what follows a NUL is never read as a line or a path of its own, and a
// line past the bound is refused whatever bytes it holds.
TEST_F(Bridge, SignListLinesWithANulOrAControlByteAreRefusedWhole) {
    write(c("w/a.xtx"), kReturnXtx);
    const std::string good = "C:\\w\\a.xtx,C:\\w\\a_s.xtx\r\n";
    struct Case {
        const char* name;
        std::string line;     // the refused line, with its line end
        std::string problem;  // what the problem column shows for it
    } cases[] = {
        {"a NUL before a long tail", std::string("X\0", 2) + std::string(498, 'p') + "C:\\w\\a.xtx,C:\\w\\t_s.xtx\r\n",
         "ret=-10,[X?" + std::string(498, 'p') + "C:\\w\\a.xtx],2\n"},
        {"a NUL inside the signed file", std::string("C:\\w\\a.xtx,C:\\w\\b_s.xtx\0.bak\r\n", 30),
         "ret=-12,[C:\\w\\a.xtx],2\n"},
        {"a NUL inside the source", "C:\\w\\a" + std::string(1, '\0') + ".xtx,C:\\w\\c_s.xtx\r\n", "ret=-12,[C:\\w\\a?.xtx],2\n"},
        {"a lone CR inside: CR-only line ends", "C:\\w\\a.xtx,C:\\w\\e_s.xtx\rC:\\w\\a.xtx,C:\\w\\f_s.xtx\r\n",
         "ret=-12,[C:\\w\\a.xtx],2\n"},
        {"a tab inside the source", "C:\\w\\a\t.xtx,C:\\w\\d_s.xtx\n", "ret=-12,[C:\\w\\a?.xtx],2\n"},
        {"an escape", "C:\\w\\a.xtx,C:\\w\\\x1b_s.xtx\n", "ret=-12,[C:\\w\\a.xtx],2\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        write(c("w/list.txt"), k.line + good);
        EXPECT_EQ(efile::CheckSignList(k_, "C:\\w\\list.txt"), 1);
        EXPECT_EQ(k_.ef.signList[0][0], "C:\\w\\a.xtx");
        EXPECT_EQ(k_.ef.signList[1][0], "C:\\w\\a_s.xtx");
        EXPECT_EQ(k_.ef.signList[0][1], "");
        EXPECT_EQ(k_.ef.signList[3][0], k.problem);
        EXPECT_EQ(k_.ef.signList[3][1], "");
    }
}

// Each path is trimmed of blanks and control bytes at both ends before a control byte
// inside it refuses the line: a TAB at either end of a path, or a NUL at a line's end,
// leaves the entry as it stands.
TEST_F(Bridge, SignListPathsAreTrimmedBeforeTheirControlBytesCount) {
    write(c("w/a.xtx"), kReturnXtx);
    const std::string nul(1, '\0');
    const std::string lines[] = {
        "\tC:\\w\\a.xtx,C:\\w\\a_s.xtx\r\n",
        "C:\\w\\a.xtx\t,C:\\w\\a_s.xtx\r\n",
        "C:\\w\\a.xtx,\tC:\\w\\a_s.xtx\r\n",
        "C:\\w\\a.xtx,C:\\w\\a_s.xtx\t\r\n",
        "\t C:\\w\\a.xtx \t,\t\x1b C:\\w\\a_s.xtx\t\n",
        "C:\\w\\a.xtx,C:\\w\\a_s.xtx" + nul + "\r\n",
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(::testing::PrintToString(line));
        write(c("w/list.txt"), line);
        EXPECT_EQ(efile::CheckSignList(k_, "C:\\w\\list.txt"), 1);
        EXPECT_EQ(k_.ef.signList[0][0], "C:\\w\\a.xtx");
        EXPECT_EQ(k_.ef.signList[1][0], "C:\\w\\a_s.xtx");
        EXPECT_EQ(k_.ef.signList[3][0], "");
    }
}

TEST_F(Bridge, ResultFilesOfTheBridge) {
    fs::create_directories(c("r"));
    // MakeSendRet never replaces a file that is there.
    write(c("r/there.ret"), "program's own");
    EXPECT_EQ(efile::MakeSendRet(k_, "C:\\r\\there.ret", 5), 0);
    EXPECT_EQ(read(c("r/there.ret")), "program's own");
    EXPECT_EQ(efile::MakeSendRet(k_, "C:\\r\\new.ret", -99), 0);
    EXPECT_EQ(read(c("r/new.ret")), "[STATUS]\r\nNO_PROGRAM\r\nCODE=-99\r\n");
    EXPECT_EQ(efile::MakeSendRet(k_, "", 1), -2);
    EXPECT_EQ(efile::MakeSendRet(k_, "C:\\nofolder\\x.ret", 1), -1);
    struct Case {
        int count;
        const char* text;
    } cases[] = {{-1, "ListFileNotFound\r\n"}, {-2, "ListFileOpenError\r\n"}, {-3, "ListFileAbnormalError\r\n"}, {-7, "ERROR\r\n"}};
    int n = 0;
    for (const Case& t : cases) {
        std::string name = "r/s" + std::to_string(n++) + ".ret";
        EXPECT_EQ(efile::MakeSignRet(k_, "C:\\" + name, t.count), 0);
        EXPECT_EQ(read(c(name)), t.text);
    }
    EXPECT_EQ(efile::MakeSignRet(k_, "C:\\r\\there.ret", -1), 0);
    EXPECT_EQ(read(c("r/there.ret")), "program's own");
    // A copy that fails (its folder is missing) is -3 with its notice; with the debug boxes
    // on, the box before it names the copy's error number and the system's text for it.
    ops_.boxes.clear();
    k_.set.debug = 16;
    EXPECT_EQ(efile::MakeSignRet(k_, "C:\\nofolder\\x.ret", 2), -3);
    k_.set.debug = 0;
    const std::string system_text =
        plat::text::cp932_to_utf8(plat::error::format_message(plat::error::ERROR_PATH_NOT_FOUND).value_or("?"));
    bool named = false;
    for (const auto& b : ops_.boxes)
        if (b.text.find("FALSE[ErroCode:3]") != std::string::npos && b.text.find(system_text) != std::string::npos &&
            b.caption == "署名Retファイル作成処理(DEBUG)")
            named = true;
    EXPECT_TRUE(named) << ops_.all();
    EXPECT_NE(ops_.all().find("署名処理実行結果ファイルの書き込みに失敗しました"), std::string::npos);
    EXPECT_FALSE(fs::exists(c("nofolder")));
}

// ---- the programs ----------------------------------------------------------------------------

TEST_F(Bridge, SchemaCheckAndPreviewStartTheirProgramsWithTheirCommandLines) {
    write(c("e tax/ok.xtx"), kReturnXtx);
    const std::string hwnd = std::to_string(window_);
    struct Case {
        int mode;
        const char* ret;
        const char* logged;  // the command line the program read, after its name
        const char* word;
    } cases[] = {
        {4, "C:\\e tax\\schema.ret", "Kestrum XML=C:\\e tax\\ok.xtx RET=C:\\e tax\\schema.ret HWND=", "OK"},
        {5, "C:\\e tax\\pre new.ret", "Istrel -hw=", "OK"},
        {13, "C:\\e tax\\pre old.ret", "Istrel 0 1  C:\\e tax\\ok.xtx 0  C:\\e tax\\pre old.ret", "OK"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.mode);
        // Mode 13 is refused by ESC [ 201 ; 1; the debug settings store it directly.
        prepare(1, t.mode == 13 ? 5 : t.mode, "C:\\e tax\\ok.xtx", t.ret, w(201, 9, "1"));
        if (t.mode == 13) k_.ef.iSendMode = 13;
        DoDenshi201(k_);
        fs::path ret = c(std::string("e tax/") + (std::string(t.ret).substr(9)));
        ASSERT_TRUE(wait_for(ret));
        std::string body = read(ret);
        EXPECT_EQ(body.rfind(std::string("[STATUS]\r\n") + t.word + "\r\n", 0), 0u) << body;
        EXPECT_NE(standin_log().find(t.logged), std::string::npos) << standin_log();
    }
    EXPECT_NE(standin_log().find("HWND=" + hwnd), std::string::npos);
    EXPECT_NE(standin_log().find("Istrel -hw=" + hwnd + " -bm=1 -xf=C:\\e tax\\ok.xtx -md=1 -db=0 -rt=C:\\e tax\\pre new.ret"),
              std::string::npos)
        << standin_log();
    EXPECT_TRUE(ops_.boxes.empty()) << ops_.all();

    // A preview button value out of range becomes 1, with its notice.
    prepare(1, 5, "C:\\e tax\\ok.xtx", "C:\\e tax\\pre2.ret", w(201, 9, "2"));
    DoDenshi201(k_);
    ASSERT_TRUE(wait_for(c("e tax/pre2.ret")));
    EXPECT_TRUE(ops_.has("プレビュー処理 : プレビューボタン設定", "デフォルト値(1)")) << ops_.all();
    EXPECT_NE(standin_log().find("-bm=1 -xf=C:\\e tax\\ok.xtx -md=1 -db=0 -rt=C:\\e tax\\pre2.ret"), std::string::npos);
}

TEST_F(Bridge, FailedChecksAndStartsEndInTheirNoticeAndStatusFile) {
    write(c("w/ok.xtx"), kReturnXtx);
    struct Case {
        const char* name;
        int op, mode;
        std::string target;
        std::string more;
        std::string ulex;  // ulex_exe_path
        const char* caption;
        const char* text;
        int code;
    } cases[] = {
        {"schema: missing XTX file", 1, 4, "C:\\w\\none.xtx", "", "qel\\ulex\\bin\\", "DoSchema201 ERROR", "[uiErrno=-1]", -1},
        {"schema: missing program", 1, 4, "C:\\w\\ok.xtx", "", "qel\\ulex\\gone\\", "WinExecERROR", "WinExec Error(ERROR_PATH_NOT_FOUND)", 3},
        {"preview: missing XTX file", 1, 5, "C:\\w\\none.xtx", "", "qel\\ulex\\bin\\", "DoPreview201 ERROR", "[uiErrno=-2]", -2},
        {"preview: missing program", 2, 5, "C:\\w\\ok.xtx", "", "qel\\", "WinExecERROR", "WinExec Error(ERROR_FILE_NOT_FOUND)", 2},
        {"local sign: missing list", 2, 2, "C:\\w\\nolist.txt", "", "qel\\ulex\\bin\\", "DoSign201 ERROR", "[uiErrno=-1]", -1},
        {"send: no password", 1, 0, "C:\\w\\ok.xtx", w(201, 2, "user1"), "qel\\ulex\\bin\\", "", "ログインパスワードが設定されていません", -4},
        {"send: missing list", 1, 1, "C:\\w\\none.lst", w(201, 2, "user1") + w(201, 3, "pw"), "qel\\ulex\\bin\\",
         "DenshiExeCall", "処理対象ファイルパスに異常があります[C:\\w\\none.lst]", -5},
    };
    int n = 0;
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        ops_.boxes.clear();
        fs::remove(logs() / "standin.log");
        k_.set.ulex_exe_path = t.ulex;
        std::string rel = "w/f" + std::to_string(n) + ".ret";
        write(c(rel), "[STATUS]\r\nOK\r\nCODE=0\r\n");  // stale success of an earlier run
        prepare(t.op, t.mode, t.target, "C:\\" + std::string("w\\f") + std::to_string(n) + ".ret", t.more);
        DoDenshi201(k_);
        EXPECT_TRUE(ops_.has(t.caption, t.text)) << ops_.all();
        EXPECT_EQ(read(c(rel)), "[STATUS]\r\nNO_PROGRAM\r\nCODE=" + std::to_string(t.code) + "\r\n");
        EXPECT_EQ(standin_log(), "") << "nothing started";
        ++n;
    }
}

// The send of a list through the bridge: the send program sends every listed file, and a
// listed file that is not there is an error, never an OK.
TEST_F(Bridge, SendOfAListSendsEachListedFileOrReportsTheMissingOne) {
    write(c("send/a.xtx"), kReturnXtx);
    write(c("send/b.xtx"), "b");
    write(c("send/list.txt"), "C:\\send\\a.xtx\r\nC:\\send\\b.xtx\r\n");
    write(c("send/gap.txt"), "C:\\send\\a.xtx\r\nC:\\send\\gone.xtx\r\n");
    struct Case {
        const char* name;
        int op;
        const char* list;
        const char* ret;
        std::string head;  // how the result file begins
        const char* part;  // and a line it holds
    } cases[] = {
        {"national", 1, "C:\\send\\list.txt", "send/l1.ret", "[STATUS]\r\nOK\r\nCODE=0\r\n",
         "[FILES]\r\nC:\\send\\a.xtx\r\nC:\\send\\b.xtx\r\n"},
        {"local", 2, "C:\\send\\list.txt", "send/l2.ret", "[STATUS]\r\nOK\r\nCODE=0\r\n", "MODE=1\r\n"},
        {"national, a listed file missing", 1, "C:\\send\\gap.txt", "send/l3.ret", "[STATUS]\r\nERROR\r\nCODE=-8\r\n",
         "MESSAGE=listed file not found: C:\\send\\gone.xtx\r\n"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        ops_.boxes.clear();
        std::string ret = std::string("C:\\") + t.ret;
        std::replace(ret.begin(), ret.end(), '/', '\\');
        prepare(t.op, 1, t.list, ret, w(201, 2, "u1") + w(201, 3, "pw"));
        DoDenshi201(k_);
        ASSERT_TRUE(wait_for(c(t.ret)));
        std::string body = read(c(t.ret));
        EXPECT_EQ(body.rfind(t.head, 0), 0u) << body;
        EXPECT_NE(body.find(t.part), std::string::npos) << body;
        EXPECT_EQ(ops_.boxes.size(), 0u) << ops_.all();
    }
    EXPECT_EQ(read(c("send/a.xtx")), kReturnXtx);
    EXPECT_EQ(read(c("send/b.xtx")), "b");
}

TEST_F(Bridge, SendProgramsGetTheirItemsAndThePasswordIsNeverShown) {
    write(c("send/list.txt"), "C:\\send\\a.xtx\r\n");
    write(c("send/a.xtx"), kReturnXtx);
    const std::string pw = "Pa55 word";
    // National, processing mode 8: MODE=4, DAIRI=FALSE, empty PAYER_ID and GET.
    prepare(1, 8, "C:\\send\\list.txt", "C:\\send\\nat.ret",
            w(201, 2, "1234567890123456") + w(201, 3, pw) + w(201, 5, plat::text::sj("山田 太郎")) + w(201, 6, "TRUE") + w(201, 7, "999"));
    DoDenshi201(k_);
    ASSERT_TRUE(wait_for(c("send/nat.ret")));
    std::string log = standin_log();
    EXPECT_NE(log.find("Fenwold MODE=4 USER_ID=1234567890123456 USER_NAME=山田 太郎 PASSWORD=**** RET=C:\\send\\nat.ret "
                       "PUT=C:\\send\\list.txt DAIRI=FALSE PAYER_ID= GET="),
              std::string::npos)
        << log;
    std::string body = read(c("send/nat.ret"));
    EXPECT_EQ(body.rfind("[STATUS]\r\nOK\r\n", 0), 0u) << body;
    // Local, processing mode 12: MODE=8, DAIRI from the agent flag, PAYER_ID and GET.
    prepare(2, 12, "C:\\send\\list.txt", "C:\\send\\loc.ret",
            w(201, 2, "u1") + w(201, 3, pw) + w(201, 6, "true") + w(201, 7, "999"));
    DoDenshi201(k_);
    ASSERT_TRUE(wait_for(c("send/loc.ret")));
    log = standin_log();
    EXPECT_NE(log.find("Garrow MODE=8 USER_ID=u1 USER_NAME= PASSWORD=**** RET=C:\\send\\loc.ret PUT=C:\\send\\list.txt "
                       "DAIRI=TRUE PAYER_ID=999 GET=C:\\send\\list.txt"),
              std::string::npos)
        << log;
    // A missing send program: its notice with error 2 and the status file -99.
    k_.set.eltax_send_exe = "Nowhere.exe";
    prepare(2, 0, "C:\\send\\list.txt", "C:\\send\\none.ret", w(201, 2, "u1") + w(201, 3, pw));
    DoDenshi201(k_);
    EXPECT_TRUE(ops_.has("EXECUTE ERROR(message from vkgp2)", "C:\\qel\\ulex\\bin\\ltax2\\bin\\Nowhere.exe Execute Error No=2"))
        << ops_.all();
    EXPECT_EQ(read(c("send/none.ret")), "[STATUS]\r\nNO_PROGRAM\r\nCODE=-99\r\n");
    // Modes of the other operating mode: a notice, nothing started, no result file.
    fs::remove(logs() / "standin.log");
    k_.set.eltax_send_exe = "Garrow.exe";
    prepare(2, 0, "C:\\send\\list.txt", "C:\\send\\mis.ret", w(201, 2, "u1") + w(201, 3, pw));
    k_.ef.iSendMode = 8;
    DoDenshi201(k_);
    EXPECT_TRUE(ops_.has("DoDenshi201 ERROR", "動作モードが地方税になっているので、指定の処理モード(8)は動作しません")) << ops_.all();
    k_.ef.iSendMode = 6;
    std::size_t before = ops_.boxes.size();
    DoDenshi201(k_);
    EXPECT_EQ(ops_.boxes.size(), before);
    EXPECT_FALSE(fs::exists(c("send/mis.ret")));
    EXPECT_EQ(standin_log(), "");
    // The password is in no box, no log and no dump.
    EXPECT_EQ(ops_.all().find(pw), std::string::npos);
    EXPECT_EQ(ui_log().find(pw), std::string::npos);
    EXPECT_EQ(read(logs() / "standin.log").find(pw), std::string::npos);
    EXPECT_EQ(efile::denshi_param_dump(k_).find(pw), std::string::npos);
    EXPECT_NE(efile::denshi_param_dump(k_).find(" etaxApiPassword=[****] "), std::string::npos);
}

TEST_F(Bridge, LocalSigningStartsTheSigningProgram) {
    write(c("lt/one.xtx"), kReturnXtx);
    write(c("lt/list.txt"), "C:\\lt\\one.xtx,C:\\lt\\one_s.xtx\r\n");
    script("0\n");  // answered in the signing program's own process
    prepare(2, 2, "C:\\lt\\list.txt", "C:\\lt\\new folder\\sign.ret");
    DoDenshi201(k_);
    ASSERT_TRUE(wait_for(c("lt/new folder/sign.ret")));
    EXPECT_NE(standin_log().find("Corvale PUT=C:\\lt\\list.txt RET=C:\\lt\\new folder\\sign.ret"), std::string::npos)
        << standin_log();
    EXPECT_EQ(xmlsec_verify(c("lt/one_s.xtx")), 0);
    EXPECT_TRUE(ops_.boxes.empty()) << ops_.all();

    // The program missing: its notice, the error list, and the status file -3.
    script("");
    fs::remove(suite_ / "ulex/bin/ltax2/bin/Corvale.exe");
    prepare(2, 2, "C:\\lt\\list.txt", "C:\\lt\\gone.ret");
    DoDenshi201(k_);
    EXPECT_TRUE(ops_.has("地方税署名処理画面(DEBUG)", "[C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe]が存在しません")) << ops_.all();
    EXPECT_TRUE(ops_.has("DoSign201 ERROR", "[uiErrno=-3]")) << ops_.all();
    EXPECT_EQ(read(c("lt/gone.ret")), "[STATUS]\r\nNO_PROGRAM\r\nCODE=-3\r\n");
}

TEST_F(Bridge, AnOlderRunIsRefusedAndStartsNothing) {
    write(c("w/ok.xtx"), kReturnXtx);
    host(w(200, 4, "4"));
    host(w(200, 3, "C:\\w\\ok.xtx"));
    host(w(200, 2, "C:\\w\\old.ret"));
    host(w(200, 6, "secretpw"));
    host(w(200, 5, "1"));
    ASSERT_EQ(k_.ef.cmd201Mode, 0);
    DoDenshi201(k_);
    EXPECT_TRUE(ops_.boxes.empty());
    ShowDenshi200Refusal(k_);
    ASSERT_EQ(ops_.boxes.size(), 1u);
    EXPECT_EQ(ops_.boxes[0].caption, "ESC[200コマンドからの電子申告実行");
    EXPECT_EQ(ops_.boxes[0].text.find("secretpw"), std::string::npos);
    // A step starts its program within the call: once every program this process started
    // has ended, a step's log line and result would be there.
    EXPECT_TRUE(qel_test::started_programs_ended(getpid())) << "a program the bridge started still runs";
    EXPECT_EQ(standin_log(), "");
    EXPECT_FALSE(fs::exists(c("w/old.ret")));
}

// ---- the local-tax send library ---------------------------------------------------------------

TEST_F(Bridge, SendExecLRunsOneOperationOfTheLibrary) {
    fs::create_directories(c("lt"));
    write(c("lt/base.inf"), "base");
    struct Case {
        const char* lmode;
        int result;
        const char* logged;  // an operation the library logged, or nullptr for none
    } cases[] = {{"6", 0, "Elsket Proc_RNCPE001U_l"}, {"4", 0, nullptr}, {"9", -3, nullptr}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.lmode);
        ops_.boxes.clear();
        fs::remove(logs() / "standin.log");
        k_.ef.sendLMODE = t.lmode;
        k_.ef.riyoushaNo = "u1";
        k_.ef.etaxApiPassword = "lib pw";
        k_.ef.baseINFO = "C:\\lt\\base.inf";
        k_.ef.sendXTX = std::string("C:\\lt\\l") + t.lmode + ".ret";
        EXPECT_EQ(efile::SendExecL(k_), t.result);
        std::string log = standin_log();
        EXPECT_NE(log.find("Elsket Initialize"), std::string::npos) << log;
        EXPECT_NE(log.find("Elsket Terminate"), std::string::npos) << log;
        EXPECT_EQ(log.find("lib pw"), std::string::npos) << log;
        if (t.logged) {
            EXPECT_NE(log.find(t.logged), std::string::npos) << log;
        }
        if (t.result == -3) {
            EXPECT_TRUE(ops_.has("eLTAX SEND DLL ERROR", "sendLMode[9]")) << ops_.all();
        }
    }
    // The library missing.
    k_.set.eltax_bin_path = "qel\\nowhere\\";
    EXPECT_EQ(efile::SendExecL(k_), -1);
    EXPECT_TRUE(ops_.has("eLTAX SEND DLL OPEN ERROR", "C:\\qel\\nowhere\\DLL\\Elsket.DLLがオープン出来ませんでした。"));
}

}  // namespace
