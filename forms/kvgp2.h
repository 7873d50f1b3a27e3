// The form window program's main object and the state of each of its areas.
//
// One struct per area, all owned by Kvgp2; every routine takes Kvgp2&. Tests make fresh
// instances. Each window of the program carries its object in its user-data slot
// (create_windows), and the registered window procedure finds it there.
//
//   st    start-up: command line items, the start-up record fields, palette, windows
//   set   kvgp2term.txt and the log writers' state
//   bp    byte path: sequence buffer, window table, key text table, shell text
//   ft    form tables: G, M and display tables, text state, images, form name and folders,
//         select list, popup lists, the buttons' shown state
//   in    the input frame
//   zm    zoom, change rectangle and the drawing window's scroll state
//   rq    host requests (file copies, programs, the file get/put program)
//   ef    e-filing parameters
//   uf    per-form user files: settings records, kind table, string list, buttons
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "common/core/text.h"
#include "common/host_menu.h"
#include "forms/efile/hostmask.h"
#include "forms/ops.h"
#include "forms/userfiles.h"
#include "forms/winstate.h"
#include "plat/base/text/text.h"
#include "plat/win/win.h"

namespace kvgp2 {

// ---- sizes ------------------------------------------------------------------------------
inline constexpr int SEQ_BUF_SIZE = 2802;   // sequence buffer: ESC + up to 2799 bytes + NUL
inline constexpr int SEQ_MAX = 2800;        // longest sequence that is interpreted
inline constexpr int ESC_PARAMS = 20;       // numbers of one ESC [ sequence
inline constexpr int KEY_TABLE_SIZE = 768;  // virtual key + 256 Shift + 512 Ctrl
inline constexpr int KEY_TEXT_SIZE = 10;    // 9 bytes and the terminator
inline constexpr int WIN_TABLE_SIZE = 100;  // the frame's 'H' table
inline constexpr int TABLE_MAX = 20000;     // records of the G and of the M table
inline constexpr int IMAGE_MAX = 51;        // image records 0..50
inline constexpr int PALETTE_SIZE = 35;
inline constexpr int SELECT_ITEMS = 100;
inline constexpr int SELECT_ITEM_SIZE = 110;
inline constexpr int HELD_TEXT_SIZE = 120;  // 119 bytes and the terminator
inline constexpr int FOLDER_TEXT_SIZE = 100;
inline constexpr int POPUP_GROUPS = 10;
inline constexpr int POPUP_ITEMS = 70;
inline constexpr int POPUP_TEXT_SIZE = 60;
inline constexpr int BUTTONS = 20;           // special buttons 1000..1019 (bhwnd)
inline constexpr int ZOOM_STEPS = 30;
inline constexpr int ZOOM_LIST = 43;        // pMenuS slots
inline constexpr int COMBO_BOX_ID = 4999;   // the hidden combo box of the drawing window

// Element kinds.
inline constexpr uint8_t K_LINE = 1, K_ARC = 2, K_PBOX = 3, K_MARK = 4, K_TEXT = 5, K_CBOX = 6;
inline constexpr uint8_t K_REPORTED = 0x08;  // G/M: change area reported once
inline constexpr uint8_t K_DRAWN = 0x10;     // display: drawn in the current repaint
inline constexpr uint8_t K_HIDDEN = 0x80;    // display: hidden by QE
inline constexpr uint8_t K_FREE = 0xFF;

// One element record of the G, M and display tables. Fields by kind:
//   line  (x1,y1)-(x2,y2), attr = 16-bit line style code
//   arc   centre (x1,y1), radius x2, first angle y2, attr = second angle (degrees)
//   boxes (x1,y1)-(x2,y2), attr = pattern number, id = element id
//   mark  (x1,y1), attr = mark number
//   text  (x1,y1), tw/th = cell width and height, id = element id, font, ch = character
struct Element {
    uint8_t kind = K_FREE;
    uint8_t colour = 0xFF;
    int32_t x1 = -1, y1 = -1, x2 = -1, y2 = -1;
    int32_t attr = -1;
    int32_t id = -1;
    uint8_t tw = 0xFF, th = 0xFF;
    uint8_t font = 0xFF;
    char ch[3] = {'\xff', '\xff', '\xff'};
    uint8_t base_kind() const { return kind & 7; }
};

// ---- start-up ---------------------------------------------------------------------------
struct StartState {
    std::string base;          // "C:\" : the drive of the current directory
    std::string cmdline;       // the command line as 8-bit text (at most 10000 bytes)
    int32_t win_fulno = 0;     // w<n>
    int32_t win_no = 0;        // win_fulno % 100
    std::string host;          // -I (at most 99 bytes)
    int32_t datadump = 0;      // d: 1; raised to 2 by the signing step
    int32_t test_mode = 0;
    bool record_read = false;  // -T read
    std::string tmp_path;      // -T (at most 149 bytes)
    // start-up record fields the window uses
    std::array<uint32_t, 24> wcolor{};
    int32_t up_down_invf = 0;
    int32_t fep_auto_disf = 0;
    HWND f_hwnd = 0;
    int32_t edition = 0;
    std::array<int16_t, 2> shoki{};
    std::array<int16_t, 6> bai{};
    std::string font1, font2;
    std::array<int32_t, 3> fepposition{};
    int32_t max_graphic_file = 0;
    std::string graphic_save_dir;
    std::array<uint32_t, PALETTE_SIZE> palette{};  // gp_palette, COLORREF 0x00BBGGRR
    std::string title;          // "Z%04d :"
    HWND sitahwnd = 0, schwnd = 0, newhwnd = 0;
    HWND main_hwnd = 0;         // the main window as the commands address it (ESC [ 220 W)
    HWND combo = 0;
    std::map<int, HWND> buttons;  // main-window buttons by command id
    bool first_size = false;      // the first WM_SIZE of the main window was handled
    bool minimised = false;       // the main window's last WM_SIZE was a minimise
    int32_t laid_w = -1, laid_h = -1;  // the client size the main window was last laid out for
    bool ending = false;          // the end-of-window steps ran
    int32_t sx = 300, sy = 410;
    int32_t screen_w = 0, screen_h = 0;
    bool title_set = false;     // a host title was set once (ESC [ 105 W)
    std::string w_item;         // the w<n> item as given (start-up log)
    int32_t show_result = 0;    // the drawing window's ShowWindow result (start-up log)
    std::array<void*, 5> hfont{};  // the buttons' fonts made at the first paint (plat::gdi::HFONT)
    std::set<std::string> boxes_shown;  // causes of the boxes shown once per window (painting, WindowInfo.txt)
};

// ---- settings and logs ------------------------------------------------------------------
struct Settings {
    std::string etax_dll_path = "qel\\ulex\\bin\\";
    std::string etax_bin_path = "qel\\ulex\\bin\\tax\\";
    std::string eltax_bin_path = "qel\\ulex\\bin\\ltax2\\bin\\";
    std::string ulex_exe_path = "qel\\ulex\\bin\\";
    std::string etax_tmp_path = "qel\\ulex\\tmp\\";
    std::string etax_send_exe = "Fenwold.exe";
    std::string eltax_send_exe = "Garrow.exe";
    std::string etax_sign_dll = "Brevant.dll";
    std::string eltax_sign_dll = "Dunmire.DLL";
    int32_t mouse_xy32 = 0;
    int32_t debug = 0;
    int32_t kvt_readwrite = 0;
    int32_t esc250 = 0;
    int32_t previewlog = 0;
    int32_t wm_size = 0;
    int32_t inputcursor = 0;
    int32_t cmd200 = 0;
    std::string debug_title;
    int32_t logdebug = 0;
    int32_t GGFormat = 0;
    int32_t excelsysdrv = 0;
    int32_t debug_count = 0;
    // The login of the test menu's local-tax send test (its password is never logged or
    // shown).
    std::string testmenu_ltax_id = "LT000000001";
    std::string testmenu_ltax_name = "TESTUSER";
    std::string testmenu_ltax_pwd = "TestPass01";
    std::string testmenu_ltax_nid = "LT000000002";  // taxpayer and user id
    bool found = false;          // kvgp2term.txt existed
    // WriteErrorLog: the last line was the "command received" text
    bool last_was_received = false;
};

// ---- byte path --------------------------------------------------------------------------
struct KeyText {
    int16_t id = 0;
    char text[KEY_TEXT_SIZE] = {};
};

struct BytePath {
    std::array<uint8_t, SEQ_BUF_SIZE> buf{};
    int16_t len = 0;                                // 0: no open sequence
    std::array<int32_t, WIN_TABLE_SIZE> hwnd_all{};  // the frame's 'H' table
    std::array<KeyText, KEY_TABLE_SIZE> keys{};
    std::string shell_text;                         // ESC [ 230 / 240 W (999 bytes)
    FILE* command_log = nullptr;                    // CommandLog.txt, opened on first use
    bool command_log_failed = false;
    efile::HostDataMask host_mask;                  // the password hidden in logged host data
};

// ---- form tables ------------------------------------------------------------------------
// The records grow with use up to TABLE_MAX (a window that draws little holds little);
// rec[count] is made when a command fills it.
struct Table {
    std::vector<Element> rec;
    int32_t count = 0;
};

struct ImageRecord {
    uint8_t in_use = 0;  // 0x12 when the record holds an image
    uint8_t format = 0;
    uint16_t x = 0, y = 0, w = 0, h = 0;
    std::string path;    // at most 199 bytes
};

struct SelectList {
    std::array<std::string, SELECT_ITEMS> items;  // each at most 109 bytes
    int32_t count = 0;
    // drawing values: frame pen width, shadow flag, text colour, background colour, frame
    // colour, selected text colour, selected background colour, extra line height, placement
    int32_t pen_width = 3, shadow = 1;
    uint32_t text_colour = 0x323232, back_colour = 0xFFBF80, frame_colour = 0x5A5A5A;
    uint32_t sel_text_colour = 0xFFFFFF, sel_back_colour = 0xFF0000;
    int32_t extra = 6, placement = 6, gap = 4;
    std::string face;
    int32_t cell_h = 16, cell_w = 8;
    int32_t list_height = 0;
    int32_t char_size = 0;
};

struct TextState {
    int32_t colour = 1, font = 1, width = 0, height = 0;
    int32_t x = 0, y = 0, dx = 0, dy = 0;
    int32_t id = 0;
};

struct FormTables {
    Table g, m;
    // display table (G then M), rebuilt by bai_merge, sized to the records with a free
    // record after the last
    std::vector<Element> a = std::vector<Element>(1);
    int32_t a_count = 0;
    TextState text;
    std::array<ImageRecord, IMAGE_MAX> images{};
    int32_t image_count = 0;
    int32_t FileNo = 0;
    SelectList select;
    // per-form folders and names
    std::string SaveDir, SaveFile, ChoboDir, SizeDir, WindowSaveDir, StringSaveDir, ButtonSaveDir,
        SPButtonSaveDir;
    std::array<std::string, 2> ReadData;
    // popup lists of PU
    int32_t pMainNo = 99, pMainSub = 99;
    std::array<std::string, POPUP_GROUPS> pMainStr;
    std::vector<std::array<std::string, POPUP_ITEMS>> pSubStr = std::vector<std::array<std::string, POPUP_ITEMS>>(POPUP_GROUPS);
    int32_t pu_groups = 0;         // highest main number so far
    int32_t pu_count = 0;          // PU items received (never reset)
    int32_t pu_marked_main = -1, pu_marked_sub = -1;
    int32_t call_buttons_shown = 0;  // call buttons 2000.. shown for main 1
    // shown state of the special buttons (ids 1000..1019) as the host set it
    std::array<bool, BUTTONS> button_shown{};
    bool button18_flag = false, button19_flag = false;
    int32_t mouse_cursor = 0;      // SC
    bool whole_repaint_request_ff = false;
};

// ---- input frame ------------------------------------------------------------------------
struct InputFrame {
    int32_t win_state = 0;  // 0 none, 1 drawn into schwnd, 2 the window newhwnd
    int32_t nu_state = 1;
    bool second_bar = false;  // NU 2
    int32_t hx = 0, hy = 0, hw = 0, hh = 0;  // host position and size
    int32_t x = 0, y = 0, w = 0, h = 0;      // form pixels
    int32_t curpos = 0;
    int32_t char_size = 0, extra = 0;
    int32_t cell_h = 16, cell_w = 8;
    int32_t text_x = 1, text_y = 0;
    std::string held_text;   // at most 119 bytes
    std::string paste;       // the Insert key's buffer
    int32_t input_kind = 5;  // 0 text, 1 number, 5 none
    int32_t select_mode = 0;
    int32_t blink = 0;
    int32_t pending_ime = 0;
    int32_t blink_count = 0;
    bool cursor_on = false;
    std::array<int32_t, 4> band{-1000, 0, 0, 0};  // the rubber band drawn last
    int32_t drag = 0;                             // drag code of the sizeable frame
};

// ---- mouse ------------------------------------------------------------------------------
// The drag of the sizeable input frame (its code is InputFrame::drag, its last rubber band
// InputFrame::band) and the last right click.
struct MouseState {
    POINT start{};        // the press, client coordinates of the drawing window
    RECT start_rect{};    // the input-frame window's rectangle at the press (screen)
    UINT right_msg = 0;   // the last right click: message, wParam, lParam
    WPARAM right_wp = 0;
    LPARAM right_lp = 0;
};

// ---- popup menus ------------------------------------------------------------------------
inline constexpr int HELD_NUMBERS = 10;
inline constexpr int HELD_NUMBER_SIZE = 50;
struct PopupState {
    uint32_t pMenu = 0, pMenu1 = 0, pMenu2 = 0;
    std::array<uint32_t, 5> pSMenuA{};
    std::array<std::string, HELD_NUMBERS> numbers;  // held numbers (49 bytes each)
    int32_t next_number = 0;
    std::string copy;                               // the copy buffer (99 bytes)
    int32_t button_set = 5;                         // the remembered button-set number
    std::array<uint8_t, 10> past_now{};             // PastNow flags
};

// ---- keys -------------------------------------------------------------------------------
struct KeyState {
    int32_t fkey = 0;  // the last key down was Enter, Page Up/Down, an arrow or F1..F24
    int32_t dbcs = 0;  // between the two bytes of a double-byte character in keychar
};

// ---- zoom and scroll --------------------------------------------------------------------
struct Ratio {
    int16_t muld = 0, divd = 0;
};

struct Zoom {
    int16_t muld = 1, divd = 2;
    int16_t old_muld = 1, old_divd = 2;
    std::array<Ratio, ZOOM_STEPS> bairb{};
    int16_t bai_no = 0;
    int32_t form_w = 100, form_h = 100;
    int32_t scaled_w = 1000, scaled_h = 1200;
    int32_t recompute = 0;
    int16_t whole_repaint = 0;
    int32_t first_report = 1;
    int32_t ch_left = 0x7FFFFFFF, ch_top = 0x7FFFFFFF, ch_right = -0x7FFFFFFF, ch_bottom = -0x7FFFFFFF;
    // scroll state of schwnd
    int32_t posx = 0, posy = 0;
    int32_t page_w = 0, page_h = 0;
    int32_t xmax = 0, ymax = 0;
    // Counts the passes that took a new client size of schwnd: a pass sees from it that
    // setting a scroll bar sized the window again (a nested pass took over).
    uint32_t size_pass = 0;
};

struct ZoomLabel {
    int32_t muld = 0, divd = 0;
    std::string label;
};

// ---- host requests ----------------------------------------------------------------------
inline constexpr int32_t R210_IDLE = 99;
inline constexpr int32_t R210_LIMIT = 180;

struct HostRequests {
    int32_t s210 = R210_IDLE;
    std::string t210, src210, dst210;  // 499 bytes each
    std::string TempFName, TemplateFName, InfFileName, exeFName, ESC250_2DonotName;  // 999 bytes
    int32_t mode250 = 0, ESC250MsgFlg = 0, ESC250tFlg = 0, ESC250iFlg = 0, ESC250ExeFlg = 0,
            ESC250_2Donot = 0;
    std::string program920;
};

// ---- e-filing parameters ----------------------------------------------------------------
struct EfileParams {
    int32_t cmd201Mode = 0;
    std::string sendMODE;       // 500
    int32_t iSendMode = 0;
    std::string sListPath, sendXTX, sendPATH, sendLMODE, F6_MODE, preXtxPath, preRet, baseINFO,
        riyoushaName;            // 500
    std::string riyoushaNo, riyoushaID, nouzeishaID;  // 50
    std::string etaxApiPassword, kestrumPATH, schemaRet, preBtn;  // 100
    std::string dairi_hantei, requestLogin, spare10;  // 10
    int32_t dairiFlag = 0, requestLoginFlag = 0;
    std::array<std::vector<std::string>, 4> signList;
    int32_t signDataCnt = 0;
};

// ---- the program ------------------------------------------------------------------------
struct Kvgp2 {
    StartState st;
    Settings set;
    BytePath bp;
    FormTables ft;
    InputFrame in;
    KeyState keys;
    MouseState mouse;
    PopupState pp;
    Zoom zm;
    HostRequests rq;
    EfileParams ef;
    common::HostMenu menu;
    WStateTable wstate;
    UserFiles uf;
    std::array<ZoomLabel, ZOOM_LIST> pMenuS{};
    FormOps* ops = nullptr;

    Kvgp2();
    ~Kvgp2();
    Kvgp2(const Kvgp2&) = delete;
    Kvgp2& operator=(const Kvgp2&) = delete;
};

// The operations in use: k.ops, or ones that do nothing.
FormOps& ops(Kvgp2& k);

// The main window as the commands address it.
inline HWND main_window(const Kvgp2& k) { return k.st.main_hwnd ? k.st.main_hwnd : k.st.sitahwnd; }

// Path under the base ("qel\kvinf\x" -> "C:\qel\kvinf\x").
std::string base_path(const Kvgp2& k, std::string_view rel);

// CP932 text of a UTF-8 literal.
using plat::text::sj;

// The atol conversion, saturating at the int32 range.
using common::atol32;

// A host text cut to fit a field of max bytes (the text ends at its first NUL), never in
// the middle of a double-byte character.
std::string fit(std::string_view text, std::size_t max);

}  // namespace kvgp2
