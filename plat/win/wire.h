// The frames that travel between the endpoints of two processes.
//
// One connection per (sender, owner) pair, opened by the sender to the owner's endpoint.
// Requests (send, post, operation) go from the opener to the owner; replies come back on
// the same connection and carry the request's id. Both ends run on one machine, so the
// header is written in the host's byte order.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace plat::win::wire {

enum Type : uint8_t { kSend = 1, kPost = 2, kOp = 3, kReply = 4 };

// What the payload of a send holds.
enum DataKind : uint8_t {
    kDataNone = 0,
    kDataCopy = 1,        // WM_COPYDATA: a[0] = dwData, payload = the bytes
    kDataText = 2,        // WM_SETTEXT: payload = the text (CP932, without the NUL)
    kDataTextBuffer = 3,  // WM_GETTEXT: wparam = buffer size; the reply carries the text
};

// Operations on a window of another process, run by its owner.
enum Op : uint32_t {
    kOpIsWindow = 1,
    kOpShow = 2,          // wparam = SW_ command
    kOpSetPos = 3,        // lparam = insert-after, wparam = flags, a = x, y, cx, cy
    kOpGetText = 4,       // reply payload = the window text
    kOpGetRect = 5,       // reply a = left, top, right, bottom
    kOpGetClientRect = 6,
    kOpEnable = 7,        // wparam = 0 / 1
    kOpIsVisible = 8,
    kOpSetForeground = 9,
    kOpGetParent = 10,
    kOpIsEnabled = 11,
    kOpIsIconic = 12,
    kOpBringToTop = 13,
    kOpIsZoomed = 14,
    kOpClientOrigin = 15,  // reply a = the client area's screen position x, y
    kOpInvalidate = 16,    // wparam: 1 = a holds the rect, 2 = erase
    kOpDescribe = 17,      // reply payload = class NUL title; a[0] = 1 for a top-level window
    kOpAttachChild = 18,   // wparam = a window of the sender's process; lparam 1 attach, 0 detach
    kOpParentMoved = 19,   // to an attached window: a = its parent's client origin x, y
    kOpParentGone = 20,    // to an attached window: its parent was destroyed
    kOpPicture = 21,       // reply payload = the window as drawn now, with its child windows (PNG)
    kOpNativeWindow = 22,  // reply a[0] = the window system's id of the window's top-level window (0: none)
};

constexpr uint32_t kMagic = 0x31454C51;  // "QLE1"
// Larger frames are refused by both ends (a WM_COPYDATA of more fails with 0).
constexpr uint32_t kMaxPayload = 16u << 20;
// <runtime>/<pid>.live: one byte per handle index (0..511), 1 while that window lives.
constexpr size_t kLiveTableSize = 512;

// <runtime>/w<hwnd>: what any process of the user may read of a window without asking its
// owner (its text, class, state and geometry). The owner writes a new file and renames it
// over the old one whenever something in it changes, so a reader sees one whole record.
// The class name and the text follow the fixed part.
constexpr uint32_t kRegMagic = 0x31475251;  // "QRG1"
constexpr uint32_t kRegVisible = 1, kRegEnabled = 2, kRegIconic = 4, kRegZoomed = 8, kRegTopLevel = 16;
constexpr uint32_t kRegMaxClass = 256;
constexpr uint32_t kRegMaxText = 1u << 20;  // longer texts are kept to this many bytes
struct RegRecord {
    uint32_t magic = kRegMagic;
    uint32_t flags = 0;
    uint32_t parent = 0;
    int32_t window[4] = {0, 0, 0, 0};  // the whole window, screen coordinates
    int32_t client_w = 0, client_h = 0;
    int32_t client_x = 0, client_y = 0;  // the client area's origin on the screen
    uint32_t class_len = 0, text_len = 0;
};
static_assert(sizeof(RegRecord) == 52, "registry record layout");

struct Header {
    uint32_t magic = kMagic;
    uint32_t length = 0;  // payload bytes after the header
    uint8_t type = 0;
    uint8_t data_kind = kDataNone;
    uint16_t reserved = 0;
    uint32_t id = 0;
    uint32_t hwnd = 0;
    uint32_t msg = 0;  // message number, or Op for kOp
    uint64_t wparam = 0;
    int64_t lparam = 0;  // the result in a reply
    int64_t a[4] = {0, 0, 0, 0};
};
static_assert(sizeof(Header) == 72, "frame header layout");

// One frame as bytes: the header (magic and length filled in) and the payload.
inline std::string encode(Header h, std::string_view payload) {
    h.magic = kMagic;
    h.length = static_cast<uint32_t>(payload.size());
    std::string out(sizeof(Header) + payload.size(), '\0');
    std::memcpy(out.data(), &h, sizeof(Header));
    if (!payload.empty()) std::memcpy(out.data() + sizeof(Header), payload.data(), payload.size());
    return out;
}

}  // namespace plat::win::wire
