// Messages between the window tests and their peer program (peer_win.cpp).
#pragma once

#include "plat/base/hash/fnv.h"
#include "plat/win/win.h"

#include <cstdint>
#include <string_view>

namespace win_peer {

using namespace plat::win;

// Handled by the peer's window.
constexpr UINT P_ADD = WM_USER + 1;           // returns wParam + lParam
constexpr UINT P_CHAIN = WM_USER + 2;         // wParam target, lParam depth (see chain_step)
constexpr UINT P_RECORD = WM_USER + 10;       // posted: remember lParam
constexpr UINT P_FLUSH = WM_USER + 11;        // posted: send T_REPORT(count, in order) to wParam
constexpr UINT P_POSTBACK = WM_USER + 12;     // post lParam T_RECORD (0..n-1), then T_DONE, to wParam
constexpr UINT P_LAST_SIZE = WM_USER + 13;    // returns the lParam of the last WM_SIZE
constexpr UINT P_DIE = WM_USER + 14;          // ends the process inside the handler
constexpr UINT P_DESTROY_CHILD = WM_USER + 15;
constexpr UINT P_SEND_PING = WM_USER + 16;    // send T_PING(lParam) to wParam, return its result
constexpr UINT P_POST_THEN_ASK = WM_USER + 17;// post T_RECORD(7) to wParam, then send T_ASK
constexpr UINT P_SHOWN = WM_USER + 18;        // returns the number of WM_SHOWWINDOW(TRUE) seen
constexpr UINT P_FOREGROUND = WM_USER + 19;   // set_foreground_window(main)
constexpr UINT P_SET_PARENT = WM_USER + 20;   // set_parent(main, wParam); returns the old parent
constexpr UINT P_FOCUS = WM_USER + 21;        // set_focus(wParam ? child : main)
constexpr UINT P_UPDATE_RECT = WM_USER + 22;  // the main window's update rect, pack_rect; -1: none
constexpr UINT P_PARENT_OF = WM_USER + 23;    // get_parent(main) as the peer sees it
constexpr UINT P_SLEEP = WM_USER + 24;        // busy in the handler for wParam ms
constexpr UINT P_FORK_DIE = WM_USER + 25;     // fork a child that keeps every descriptor of
                                              // the peer for wParam ms, then end at once
constexpr UINT P_FILL_CHILD = WM_USER + 26;   // fill the child window with the colour wParam (0xRRGGBB)
constexpr UINT P_LAST_RECORD = WM_USER + 27;  // returns the last lParam P_RECORD took; -1: none
constexpr UINT P_HOLD = WM_USER + 28;         // send T_HELD to wParam, then stay in the handler
                                              // until SIGUSR1 comes or lParam ms pass; returns 1
// Requests held for wParam's process: a send of T_STALL given up at once (bound 0), then
// what follows waits behind it; once all is queued the peer writes "QUEUED" on stdout
// (the test's T_STALL answers only then), and it all goes out when T_STALL is answered.
constexpr UINT P_HELD_NESTS = WM_USER + 29;   // lParam bounded sends T_NEST(wParam: the peer's
                                              // main window, lParam: 0, 1, ...)
constexpr UINT P_TAKEN_AT = WM_USER + 31;     // when the peer last took P_RECORD (wParam 0) or
                                              // ended a P_SLEEP (1): steady clock, ns; -1: never
constexpr UINT P_HELD_MOVES = WM_USER + 30;   // for wParam's window, n = lParam: WM_MOUSEMOVE
                                              // sends (lParam 0..n-1), WM_NCMOUSEMOVE posts
                                              // (n..2n-1), a post T_RECORD(-1), WM_MOUSEMOVE
                                              // posts (2n..3n-1), T_DONE posted

// Handled by the test's window.
constexpr UINT T_HELLO = WM_USER + 100;       // wParam: the peer's main window
constexpr UINT T_REPORT = WM_USER + 101;      // wParam count, lParam 1 when in order
constexpr UINT T_RECORD = WM_USER + 102;
constexpr UINT T_DONE = WM_USER + 103;
constexpr UINT T_PING = WM_USER + 104;        // returns lParam * 2
constexpr UINT T_ASK = WM_USER + 105;
constexpr UINT T_HELD = WM_USER + 106;        // the peer is inside its P_HOLD handler
constexpr UINT T_STALL = WM_USER + 107;       // answered once the peer wrote "QUEUED"
constexpr UINT T_NEST = WM_USER + 108;        // sends P_ADD to wParam before it returns

// WM_COPYDATA with this bit in dwData is echoed back to the sender (wParam) with
// dwData + 1; every WM_COPYDATA returns copy_hash of its bytes.
constexpr uintptr_t kEcho = 0x10000;

// Four 16-bit coordinates in one result.
inline LRESULT pack_rect(const RECT& r) {
    auto u = [](int32_t v) { return static_cast<uint64_t>(static_cast<uint16_t>(v)); };
    return static_cast<LRESULT>(u(r.left) | u(r.top) << 16 | u(r.right) << 32 | u(r.bottom) << 48);
}
inline RECT unpack_rect(LRESULT v) {
    auto x = static_cast<uint64_t>(v);
    auto part = [&](int i) { return static_cast<int32_t>(static_cast<int16_t>((x >> (16 * i)) & 0xFFFF)); };
    return {part(0), part(1), part(2), part(3)};
}

inline LRESULT copy_hash(std::string_view bytes) {
    const uint32_t h = plat::hash::fnv1a32(bytes);
    return static_cast<LRESULT>((h & 0x3FFFFFFF) + bytes.size() % 7 + 1);
}

// One step of a chain of nested sends between two processes: each side adds its mark.
inline LRESULT chain_step(HWND self, WPARAM target, LPARAM depth, LRESULT mark) {
    if (depth <= 0) return mark;
    LRESULT r = send_message(static_cast<HWND>(target), P_CHAIN, self, depth - 1);
    return r == 0 ? 0 : r + mark;
}

}  // namespace win_peer
