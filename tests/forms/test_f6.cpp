// F6 of the form window, by the key and by the "6:実 行" button: the e-filing step of a
// window with a run prepared, an ordinary key or button everywhere else.
#include "forms/efile.h"
#include "forms/wndproc.h"
#include "forms_fixture.h"
#include "plat/ui/msgbox.h"

namespace {

using namespace forms_test;
using namespace plat::win;

struct FormsF6 : FormsTest {
    void SetUp() override {
        FormsTest::SetUp();
        host("\x1b[6;1zX");  // F6 types "X" to the host as an ordinary key
        rec.button_texts[1005] = sj("6:実 行");
    }
    // The keys the window typed to the host.
    std::string typed() const {
        std::string t;
        for (const Sent& s : rec.sent_to(kFrame, common::WM__KEYIN)) t += static_cast<char>(s.l);
        return t;
    }
    int clicks() const { return static_cast<int>(rec.sent_to(kFrame, common::WM__CLICK_CODE).size()); }
    void press_key() { form_wndproc(k, kMain, WM_KEYDOWN, VK_F6, 0); }
    void press_button() { button_command(k, 1005); }
};

// Host data that leaves no run prepared, each as the host may send it.
TEST_F(FormsF6, WithoutARunPreparedF6IsAnOrdinaryKeyAndButton) {
    struct Case {
        const char* what;
        std::string data;
    };
    const Case cases[] = {
        {"start (F6_MODE all '0')", ""},
        {"parameters reset by an unknown mode", w(201, 0, "1") + w(201, 11, "1") + w(201, 0, "7")},
        {"parameters reset by a refused send mode", w(201, 0, "1") + w(201, 11, "3") + w(201, 1, "13")},
        {"parameters reset by an unknown command", w(201, 0, "2") + w(201, 11, "1") + w(201, 44, "x")},
        {"F6_MODE '0' from ESC [ 200", w(200, 5, "0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        k.ef.F6_MODE.assign(500, '0');
        host(c.data);
        rec.boxes.clear();
        rec.sent.clear();
        ASSERT_FALSE(f6_run_prepared(k.ef)) << k.ef.F6_MODE.substr(0, 3);
        press_key();
        EXPECT_TRUE(rec.boxes.empty()) << rec.boxes[0].text;
        EXPECT_EQ(typed(), "X");  // the key reached the host
        press_button();
        EXPECT_TRUE(rec.boxes.empty());
        EXPECT_EQ(clicks(), 1);  // the button number reached the host
        EXPECT_TRUE(rec.enabled.empty());
    }
}

// A run prepared with ESC [ 200 W alone is refused by the key and the button alike; the key
// and the button number still reach the host.
TEST_F(FormsF6, RunOfTheOlderParametersIsRefusedByKeyAndButton) {
    host(w(200, 6, "pw") + w(200, 5, "1"));
    ASSERT_TRUE(f6_run_prepared(k.ef));
    press_key();
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].caption, sj("ESC[200コマンドからの電子申告実行"));
    EXPECT_EQ(typed(), "X");
    press_button();
    ASSERT_EQ(rec.boxes.size(), 2u);
    EXPECT_EQ(rec.boxes[1].caption, sj("ESC[200コマンドからの電子申告実行"));
    EXPECT_EQ(clicks(), 1);
}

// The debug boxes of F6 (debug bit 16), by route and operating mode.
TEST_F(FormsF6, DebugBoxesNameTheRoute) {
    k.set.debug = 16;
    struct Case {
        std::string data;
        bool key;
        const char* caption;
        const char* text;
        unsigned style;
    };
    const Case cases[] = {
        {w(200, 5, "1"), true, "DEBUG TEST ONLY", "ESC[200(旧)：F6キーが押されました(wParam(0x75),F6_MODE[0]=1",
         plat::ui::MB_SYSTEMMODAL},
        {w(200, 5, "1"), false, "電子申告実行(DEBUG)", "DoDenshi：F6ボタンクリック時",
         plat::ui::MB_OKCANCEL | plat::ui::MB_SYSTEMMODAL},
        {w(201, 0, "1") + w(201, 1, "99") + w(201, 0, "1") + w(201, 11, "1"), true, "DEBUG TEST ONLY",
         "ESC[201：F6キーが押されました(wParam(0x75),iSendMODE=[0]", plat::ui::MB_SYSTEMMODAL},
        {w(201, 0, "1") + w(201, 11, "1"), false, "電子申告実行(DEBUG)", "DoDenshi2：F6ボタンクリック時",
         plat::ui::MB_OKCANCEL | plat::ui::MB_SYSTEMMODAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        InitDenshi201Param(k.ef);
        host(c.data);
        rec.boxes.clear();
        // Without a frame nothing is started, so the run itself stays out of this test.
        k.st.f_hwnd = 0;
        if (c.key) press_key();
        else press_button();
        k.st.f_hwnd = kFrame;
        ASSERT_FALSE(rec.boxes.empty());
        EXPECT_EQ(rec.boxes[0].caption, sj(c.caption));
        EXPECT_EQ(rec.boxes[0].text, sj(c.text));
        EXPECT_EQ(rec.boxes[0].style, c.style);
    }
}

// F6_MODE '3' disables the e-filing button 1005 before the run, by either route.
TEST_F(FormsF6, ModeThreeDisablesTheButton) {
    for (bool key : {true, false}) {
        rec.enabled.clear();
        host(w(201, 0, "2") + w(201, 11, "3"));
        k.st.f_hwnd = 0;
        if (key) press_key();
        else press_button();
        k.st.f_hwnd = kFrame;
        ASSERT_EQ(rec.enabled.count(1005), 1u) << key;
        EXPECT_FALSE(rec.enabled[1005]);
    }
}

}  // namespace
