// Byte interpreter and escape dispatcher of the text window.
#include "textwin/crt.h"
#include "plat/base/fs/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/paths_logs.h"
#include "plat/base/error/error.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"
#include "textwin/kvtw.h"
#include "textwin/settings.h"

namespace kvtw {

namespace {

constexpr uint8_t ESC = 27;

// A failure while a byte is handled: one line in the routine's log on drive C, the byte
// is lost, the sequence state stays.
void log_exception(Kvtw& k, const char* routine, const char* file) {
    uint32_t err = plat::error::last_error();
    char line[10000];
    std::snprintf(line, sizeof line, "%sで例外発生 : win_no[%d], hwnd[%d], ERROR(%u)=", routine,
                  static_cast<int>(k.st.win_no), static_cast<int>(k.st.hwnd), err);
    std::string text = plat::text::sj(line);
    text += '[' + common::GetErrorMessageText(err) + ']';
    try {
        common::AppendLogFile(file, text, 1, 1, 0, "a+t");
    } catch (...) {
    }
}

// The host data dump: QEL\kvcc.dmp under the base, written from its start by each
// process (not truncated). Only this user may read it: host screens pass through it. It is
// opened as the text window's other logs of host data are (never through a link, only a
// regular file of this user, 0600), and holds at most dump_max bytes of a session: the
// rest is not dumped, and the error log says so once.
void dump_byte(Kvtw& k, uint8_t b) {
    Crt& c = k.crt;
    if (!c.dump && !c.dump_failed) {
        auto host = plat::path::to_host(k.st.base + "QEL\\kvcc.dmp");
        int fd = host ? open_private_log(*host, O_RDWR) : -1;
        std::FILE* f = fd >= 0 ? ::fdopen(fd, "r+b") : nullptr;
        if (!f) {
            if (fd >= 0) ::close(fd);
            c.dump_failed = true;
            return;
        }
        c.dump.reset(f);
        c.dumped = 0;
    }
    if (!c.dump) return;
    if (c.dumped >= c.dump_max) {
        c.dump.reset();
        c.dump_failed = true;
        WriteErrorKVTW(k,
                       plat::text::sj("データダンプ(QEL\\kvcc.dmp)が上限に達したため、以後のデータは記録しません(") +
                           std::to_string(c.dump_max) + " bytes)",
                       LOG_ALWAYS);
        return;
    }
    std::fputc(b, c.dump.get());
    std::fflush(c.dump.get());
    ++c.dumped;
}

void close_sequence(Crt& c) {
    c.seq_len = 0;
    c.seq[0] = 0;
    c.csi_len = 0;
}

// ESC D (and the second half of ESC E): down one row, scrolling at the region's bottom.
void index_down(Kvtw& k) {
    Screen& s = k.scr;
    if (s.row == s.bottom - 1)
        scroll_up(k, s.top, 1);
    else if (s.row < s.rows - 1)
        s.row += 1;
}

void restore_cursor(Screen& s, const SavedCursor& v) {
    // Kept inside the screen: the screen may have shrunk since the cursor was saved.
    s.col = std::clamp(v.col, 0, s.cols);
    s.row = std::clamp(v.row, 0, std::max(s.rows - 1, 0));
    s.attr = v.attr;
}

void control(Kvtw& k, uint8_t b) {
    Screen& s = k.scr;
    Crt& c = k.crt;
    switch (b) {
    case 7:
        if (c.hooks) c.hooks->beep();
        break;
    case 8:
        if (s.col > 0) {
            s.col -= 1;
        } else if (s.row > s.top) {
            s.row -= 1;
            s.col = s.cols - 1;
        }
        break;
    case 9:
        // No limit at the right edge (the next character wraps); the arrays' width bounds
        // the column when wrapping is off.
        if (s.col >= 0) s.col = std::min((s.col + 8) / 8 * 8, SCR_COLS);
        break;
    case 10:
        s.row += 1;
        if (s.row >= s.bottom) {
            int64_t count = static_cast<int64_t>(s.row) - s.bottom + 1;
            s.row = std::max(s.bottom - 1, 0);
            scroll_up(k, s.top, static_cast<int32_t>(std::min<int64_t>(count, SCR_ROWS)));
        }
        flush_text(k);
        break;
    case 13:
        s.col = 0;
        break;
    case ESC:
        flush_text(k);
        c.seq[0] = static_cast<char>(ESC);
        c.seq[1] = 0;
        c.seq_len = 1;
        c.csi_len = 0;
        break;
    default:
        break;
    }
}

void character(Kvtw& k, uint8_t b) {
    Crt& c = k.crt;
    bool euc = k.keys.recv_code == RECV_CODE_UJIS;
    if (c.lead) {
        uint32_t lead = c.lead, trail = b;
        c.lead = 0;
        if (euc) {
            uint32_t code = kuten_to_sjis(lead - 0xA0, trail - 0xA0);
            lead = code >> 8 & 0xFF;
            trail = code & 0xFF;
        }
        if (!plat::text::is_trail_byte(static_cast<uint8_t>(trail))) {
            ank_write(k, '?');
            ank_write(k, '?');
        } else {
            kanji_write(k, static_cast<uint8_t>(lead), static_cast<uint8_t>(trail));
        }
        return;
    }
    if (euc && b >= 0xA1 && b <= 0xDF) {
        c.lead = b;
    } else if (b == 0x7F || b < 0x20 || b > 0xFC) {
        // ignored
    } else if (plat::text::is_wide_lead(b)) {
        c.lead = b;
    } else {
        ank_write(k, b);
    }
}

}  // namespace

void crt(Kvtw& k, uint32_t byte) {
    const uint8_t b = static_cast<uint8_t>(byte & 0xFF);
    try {
        if (k.scr.caret_shown) show_caret(k, false);
        if (k.st.datadump) dump_byte(k, b);
        Crt& c = k.crt;
        if (c.seq_len > 0) {
            if (b == 0) return;
            c.lead = 0;
            if (c.seq_len < SEQ_MAX) {
                c.seq[static_cast<size_t>(c.seq_len)] = static_cast<char>(b);
                c.seq_len += 1;
                c.seq[static_cast<size_t>(c.seq_len)] = 0;
            }
            // A digit or comma inside the open parameter of an ESC [ sequence whose parse is
            // current up to the byte before keeps it waiting (see csi.cpp): nothing to do
            // but note the byte as read.
            if (((b >= '0' && b <= '9') || b == ',') && c.seq_len < SEQ_MAX &&
                c.csi_len > 0 && c.csi_len == c.seq_len - 1 && c.csi_final < 0 &&
                c.seq[1] == '[') {
                c.csi_len = c.seq_len;
                return;
            }
            esc_shori(k);
            if (k.crt.seq_len > SEQ_MAX - 1) close_sequence(k.crt);
            return;
        }
        control(k, b);
        character(k, b);
    } catch (...) {
        log_exception(k, "crt", "c:\\qel\\work\\crt_exception.txt");
    }
}

void crt_block(Kvtw& k, std::string_view bytes) {
    for (unsigned char b : bytes) crt(k, b);
}

void crt_reset(Kvtw& k) {
    close_sequence(k.crt);
    k.crt.lead = 0;
}

void esc_shori(Kvtw& k) {
    try {
        Crt& c = k.crt;
        Screen& s = k.scr;
        if (c.seq_len < 2) return;
        switch (c.seq[1]) {
        case '7':
            close_sequence(c);
            c.esc7 = SavedCursor{s.col, s.row, s.attr, 0};
            break;
        case '8':
            close_sequence(c);
            restore_cursor(s, c.esc7);
            break;
        case 'D':
            close_sequence(c);
            index_down(k);
            break;
        case 'E':
            close_sequence(c);
            s.col = 0;
            index_down(k);
            break;
        case 'M':
            close_sequence(c);
            if (s.row == s.top)
                scroll_down(k, s.top, 1);
            else if (s.row > 0)
                s.row -= 1;
            break;
        case '[':
            esc_bracket(k, c.seq.data() + 2);
            break;
        case '?':
            esc_question(k, c.seq.data() + 2);
            break;
        default:
            close_sequence(c);   // unknown: rejected, never shown
            break;
        }
    } catch (...) {
        log_exception(k, "esc_shori", "c:\\qel\\work\\esc_shori_exception.txt");
    }
}

void esc_question(Kvtw& k, const char* text) {
    try {
        Crt& c = k.crt;
        char kind = text[0];
        if (kind == 0) return;   // only ESC ? so far
        if (kind != 'G' && kind != 'H') {
            close_sequence(c);
            return;
        }
        if (c.seq_len > SEQ_CMD_MAX) {
            close_sequence(c);
            return;
        }
        if (c.seq[static_cast<size_t>(c.seq_len - 1)] != '\r') return;
        // Consumed before it runs: the command's text leaves the buffer first.
        std::string cmd(text + 1);
        close_sequence(c);
        if (kind == 'G') {
            if (c.hooks) c.hooks->graph_cmd(k, cmd);
        } else {
            esc_h(k.scr, cmd);
        }
    } catch (...) {
        log_exception(k, "esc_question", "c:\\qel\\work\\esc_question_exception.txt");
    }
}

uint32_t kuten_to_sjis(uint32_t row, uint32_t cell) {
    if (row == 0 || row > 95 || cell == 0 || cell > 95) return 0;
    if (row % 2 == 0) cell += 94;
    uint32_t trail = cell + 63;
    if (trail >= 127) trail += 1;
    uint32_t lead = (row - 1) / 2 + 0x81;
    if (lead >= 0xA0) lead += 0x40;
    return lead * 256 + trail;
}

}  // namespace kvtw
