// E-filing parameters of the host's ESC [ 201 W and ESC [ 200 W commands.
#include "forms/efile.h"

#include <cstdio>

#include "common/core/strfmt.h"
#include "forms/kvgp2.h"
#include "forms/settings.h"
#include "plat/base/text/text.h"
#include "plat/win/win.h"

namespace kvgp2 {

namespace {

constexpr unsigned kSystemModal = 0x1000;  // MB_SYSTEMMODAL

// Every ESC [ 201 box shares one caption and is system modal over the main window, so the host's
// run waits until it is answered.
void box201(Kvgp2& k, const std::string& text) {
    ops(k).message_box(main_window(k), text, sj("ESC[201コマンド受信"), kSystemModal);
}

// Sends a key-down of virtual key 117 (VK_F6) to the main window, so the window runs its F6 step
// as if the key had been pressed.
void send_f6(Kvgp2& k) { ops(k).send(main_window(k), plat::win::WM_KEYDOWN, 117, 0); }

// Compares addresses, not names: a field counts as a file name only when it is one of the eight
// kEfileNames members of this same e.
bool is_name_field(const std::string& field, const EfileParams& e) {
    for (const EfileName& n : kEfileNames)
        if (&(e.*n.field) == &field) return true;
    return false;
}

// A text parameter into its field: a file name whole (up to a NUL, the end of the host's
// text), any other text cut to the field's room.
void store(EfileParams& e, std::string& field, std::string_view text, std::size_t width) {
    // The width includes the ending NUL, so width 50 keeps at most 49 bytes; name fields ignore
    // the width here, and name_that_does_not_fit catches them later.
    field = is_name_field(field, e) ? fit(text, text.size()) : fit(text, width - 1);
}

}  // namespace

// These widths match the ones esc201 and esc200 pass to store for the same fields.
const EfileName kEfileNames[kEfileNameCount] = {
    {&EfileParams::sListPath, 500, "sListPath"},     {&EfileParams::sendXTX, 500, "sendXTX"},
    {&EfileParams::sendPATH, 500, "sendPATH"},       {&EfileParams::preXtxPath, 500, "preXtxPath"},
    {&EfileParams::preRet, 500, "preRet"},           {&EfileParams::baseINFO, 500, "baseINFO"},
    {&EfileParams::kestrumPATH, 100, "kestrumPATH"}, {&EfileParams::schemaRet, 100, "schemaRet"},
};

// A field of width 500 fits with 499 bytes and fails with 500, the same bound store uses for other
// texts.
const EfileName* name_that_does_not_fit(const EfileParams& e) {
    for (const EfileName& n : kEfileNames)
        if ((e.*n.field).size() > n.width - 1) return &n;
    return nullptr;
}

// Any nonempty secret becomes the same four stars, hiding its length; an empty one stays empty, so
// a box still shows that none was given.
std::string masked(std::string_view secret) { return secret.empty() ? std::string() : std::string("****"); }

bool is_true_text(std::string_view text) { return plat::text::equals_nocase_cp932(text, "TRUE"); }

void fill_f6_mode(EfileParams& e) { e.F6_MODE.assign(500, '0'); }

// A leading '\0', left by host text that starts with a NUL, prepares no run, as '0' does.
bool f6_run_prepared(const EfileParams& e) { return !e.F6_MODE.empty() && e.F6_MODE[0] != '0' && e.F6_MODE[0] != '\0'; }

void InitDenshi201Param(EfileParams& e) {
    // Resets by assigning a default EfileParams, so F6_MODE ends up empty here, not filled with
    // '0'.
    e = EfileParams{};
}

// Example: sendMODE "9" gives -1 unless cmd201Mode is 1, and "12" gives -2 unless it is 2; 6 and
// anything above 12 give -3.
int32_t CheckSendMode(EfileParams& e) {
    e.iSendMode = atol32(e.sendMODE);
    int32_t m = e.iSendMode;
    if (m >= 0 && m <= 5) return 0;
    if (m >= 7 && m <= 11) return e.cmd201Mode == 1 ? 0 : -1;
    if (m == 12) return e.cmd201Mode == 2 ? 0 : -2;
    return -3;
}

void esc201(Kvgp2& k, int32_t n, std::string_view text) {
    EfileParams& e = k.ef;
    // Every number but 0 needs the operating mode from an earlier case 0; without it the
    // parameters stay untouched.
    if (n != 0 && e.cmd201Mode != 1 && e.cmd201Mode != 2) {
        box201(k, common::fmt_sj("ESC[201：最初に動作モードの指定をしてください[コマンド：%dW]\n電子申告処理は正しく実行されません。", n));
        return;
    }
    switch (n) {
    // A new mode clears all earlier parameters first; a value other than 1 or 2 leaves mode 0, so
    // every later number is refused until a valid case 0.
    case 0:
        InitDenshi201Param(e);
        e.cmd201Mode = atol32(fit(text, 499));
        if (e.cmd201Mode != 1 && e.cmd201Mode != 2) e.cmd201Mode = 0;
        break;
    case 1: {
        // sendMODE is stored before the check; a refused mode wipes everything, cmd201Mode
        // included, so the host must begin again with 0.
        store(e, e.sendMODE, text, 500);
        int32_t r = CheckSendMode(e);
        if (r < 0) {
            if (r == -1)
                box201(k, common::fmt_sj("ESC[201：で指定された処理モード[%dW]は、動作モードが国税の場合に有効です[%d]\n電子申告処理は正しく実行されません。", n, e.cmd201Mode));
            else if (r == -2)
                box201(k, common::fmt_sj("ESC[201：で指定された処理モード[%dW]は、動作モードが地方税の場合に有効です[%d]\n電子申告処理は正しく実行されません。", n, e.cmd201Mode));
            else
                box201(k, common::fmt_sj("ESC[201：で指定された処理モードは見つかりません[%dW]\n電子申告処理は正しく実行されません。", n));
            InitDenshi201Param(e);
        }
        break;
    }
    case 2: store(e, e.riyoushaNo, text, 50); break;
    case 3: store(e, e.etaxApiPassword, text, 100); break;
    case 4: store(e, e.sendXTX, text, 500); break;
    case 5: store(e, e.riyoushaName, text, 500); break;
    case 6:
        store(e, e.dairi_hantei, text, 10);
        // The flag is recomputed each time the text is set, so a later non-"TRUE" text clears it.
        e.dairiFlag = is_true_text(e.dairi_hantei) ? 1 : 0;
        break;
    case 7: store(e, e.nouzeishaID, text, 50); break;
    case 8: store(e, e.sendPATH, text, 500); break;
    case 9: store(e, e.preBtn, text, 100); break;
    case 10:
        store(e, e.requestLogin, text, 10);
        e.requestLoginFlag = is_true_text(e.requestLogin) ? 1 : 0;
        break;
    case 11: {
        // The host text overwrites the front of 500 '0's, so "2" becomes "2000…"; empty text
        // leaves '0', which is in range and sends nothing.
        std::string t = fit(text, 499);
        fill_f6_mode(e);
        e.F6_MODE.replace(0, t.size(), t);
        char c = e.F6_MODE[0];
        if (c < '0' || c > '3') {
            box201(k, common::fmt_sj("ESC[201：実行指定値は範囲外です[%c]\n電子申告処理は正しく実行されません。", c));
            InitDenshi201Param(e);
        }
        // After an out-of-range reset F6_MODE is empty, so the emptiness test keeps the index
        // valid and nothing is sent; '2' sends F6 at once.
        if (!e.F6_MODE.empty() && e.F6_MODE[0] == '2') send_f6(k);
        break;
    }
    default:
        // An unknown number also discards every parameter set so far.
        box201(k, common::fmt_sj("ESC[201コマンドで指定されたものは見つかりません[%d]\n電子申告処理は正しく実行されません。", n));
        InitDenshi201Param(e);
        break;
    }
}

void esc200(Kvgp2& k, int32_t n, std::string_view text) {
    EfileParams& e = k.ef;
    // twice marks the fields whose check box shows the received text beside the stored value.
    struct Row {
        std::string* field;
        std::size_t width;
        const char* name;
        bool twice;
    };
    Row r{};
    switch (n) {
    case 0: r = {&e.sListPath, 500, "sListPath", false}; break;
    case 1: r = {&e.riyoushaNo, 50, "riyoushaNo", false}; break;
    case 2: r = {&e.sendXTX, 500, "sendXTX", false}; break;
    case 3: r = {&e.sendPATH, 500, "sendPATH", false}; break;
    case 4: r = {&e.sendMODE, 500, "sendMODE", false}; break;
    case 5: r = {&e.F6_MODE, 500, "F6_MODE", false}; break;
    case 6: r = {&e.etaxApiPassword, 100, "etaxApiPassword", false}; break;
    case 7: r = {&e.kestrumPATH, 100, "kestrumPATH", false}; break;
    case 8: r = {&e.schemaRet, 100, "schemaRet", false}; break;
    case 9: r = {&e.preBtn, 100, "preBtn", false}; break;
    case 10: r = {&e.preXtxPath, 500, "preXtxPath", false}; break;
    case 11: r = {&e.preRet, 500, "preRet", true}; break;
    case 12: r = {&e.baseINFO, 500, "baseINFO", false}; break;
    case 13: r = {&e.nouzeishaID, 50, "nouzeishaID", true}; break;
    case 16: r = {&e.riyoushaName, 500, "riyoushaName", true}; break;
    case 17: r = {&e.dairi_hantei, 10, "dairi_hantei", true}; break;
    case 18: r = {&e.requestLogin, 10, "requestLogin", true}; break;
    case 19: r = {&e.sendLMODE, 500, "sendLMODE", true}; break;
    case 20:
        ops(k).message_box(main_window(k), "FREEZE?", "DEBUG TEST ONLY", kSystemModal);
        return;
    // Numbers 14, 15 and above 20 are ignored with no box, and nothing is stored.
    default: return;
    }
    // Same fill as ESC [ 201 case 11, but without a range check.
    if (n == 5) {
        std::string t = fit(text, 499);
        fill_f6_mode(e);
        e.F6_MODE.replace(0, t.size(), t);
    } else {
        store(e, *r.field, text, r.width);
    }
    if (n == 17) e.dairiFlag = is_true_text(e.dairi_hantei) ? 1 : 0;
    if (n == 18) e.requestLoginFlag = is_true_text(e.requestLogin) ? 1 : 0;
    // Shown only when the settings' cmd200 is 1; snprintf cuts any line longer than the 1200-byte
    // buffer.
    if (k.set.cmd200 == 1) {
        // The password is never shown in the clear.
        std::string shown = n == 6 ? masked(*r.field) : *r.field;
        std::string recv = n == 6 ? masked(text) : fit(text, 499);
        char buf[1200];
        if (r.twice)
            std::snprintf(buf, sizeof buf, "[ESC200:(%d)]:%s=[%s](%s)", n, r.name, shown.c_str(), recv.c_str());
        else
            std::snprintf(buf, sizeof buf, "[ESC200:(%d)]:%s=[%s]", n, r.name, shown.c_str());
        ops(k).message_box(main_window(k), buf, "DEBUG CHECK", 0);
    }
    // Here F6 is sent for '5', not for '2' as in ESC [ 201.
    if (n == 5 && !e.F6_MODE.empty() && e.F6_MODE[0] == '5') send_f6(k);
}

void ShowDenshi200Refusal(Kvgp2& k) {
    const EfileParams& e = k.ef;
    // Every other parameter, the user number included, is shown as stored; only the password goes
    // through masked.
    const std::string text = common::fmt_sj(
        "端末Ver3.32以降、ESC[200コマンドからの電子申告実行は許可されていません。\nESC[201コマンドから実行する環境にして下さい。\nDoDenshi： MODE=%s, F6_MODE=%s, SENDPAHT=%s, STATUS=%s, ID=%s, PASS=%s",
        e.sendMODE.c_str(), e.F6_MODE.c_str(), e.sendPATH.c_str(), e.sendXTX.c_str(), e.riyoushaNo.c_str(),
        masked(e.etaxApiPassword).c_str());
    ops(k).message_box(main_window(k), text, sj("ESC[200コマンドからの電子申告実行"), 0);
}

}  // namespace kvgp2
