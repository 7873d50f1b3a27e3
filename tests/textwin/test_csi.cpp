// The CSI handler: parameters, cursor addressing and clamping, erase, attributes, scroll
// regions and scrolls, saved cursor and caret flag, key texts, line modes, and the window
// and graphics commands that reach their hooks.
#include "test_crt_fixture.h"

#include <gtest/gtest.h>

using namespace tw_test;

namespace {

// csi_parse returns a non-null pointer only once it has read a final byte; an unfinished text
// gives null. Blanks and commas inside a number are skipped, so " 1,000;2x" reads 1000 and 2.
// Numbers wrap at 32 bits: both 2147483648 and -2147483648 come out as INT32_MIN.
TEST(Csi, ParameterParser) {
    struct C { const char* text; bool done; int count; char final; int p0, p1; } cases[] = {
        {"", false, 0, 0, 0, 0},
        {"12", false, 0, 0, 0, 0},
        {"12;", false, 0, 0, 0, 0},
        {"-", false, 0, 0, 0, 0},
        {"A", true, 1, 'A', 0, 0},
        {"5;6H", true, 2, 'H', 5, 6},
        {";7H", true, 2, 'H', 0, 7},
        {"-3;2H", true, 2, 'H', -3, 2},
        {" 1,000;2x", true, 2, 'x', 1000, 2},
        {"?25h", true, 1, '?', 0, 0},
        {"2147483648;-2147483648m", true, 2, 'm', INT32_MIN, INT32_MIN},
    };
    for (const auto& c : cases) {
        CsiParams p;
        const char* f = csi_parse(c.text, p);
        EXPECT_EQ(f != nullptr, c.done) << c.text;
        if (!f) continue;
        EXPECT_EQ(p.count, c.count) << c.text;
        EXPECT_EQ(p.final, c.final) << c.text;
        EXPECT_EQ(p.p[0], c.p0) << c.text;
        EXPECT_EQ(p.p[1], c.p1) << c.text;
    }
    // After a 20th parameter the byte after its ';' is the final.
    std::string twenty;
    for (int i = 1; i <= 20; ++i) twenty += std::to_string(i) + ";";
    CsiParams p;
    // Twenty parameters each closed by ';' leave the terminating NUL as the next byte. The parser
    // returns a pointer to it, taking the NUL as the final.
    EXPECT_EQ(csi_parse(twenty.c_str(), p), twenty.c_str() + twenty.size()) << "NUL final: rejected";
    const char* f = csi_parse((twenty + "21m").c_str(), p);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(p.count, 20);
    EXPECT_EQ(p.p[19], 20);
    // With a 21st parameter present, its first digit '2' is taken as the final and is not read as
    // a number.
    EXPECT_EQ(p.final, '2');
}

// The parser alone (csi_collect), over a table of texts after ESC [: what it collects from
// the whole text, and that the open sequence's parse, carried on in the interpreter's state
// from byte to byte, collects the same at every length the text passes through (and so does
// one call after many bytes).
struct Collected {
    // A comparable summary of one parse. A default value (done false, nothing collected) stands
    // for an unfinished sequence.
    bool done = false;
    int count = 0;
    char final = 0;
    std::vector<int32_t> params;
    std::string after;
    bool operator==(const Collected&) const = default;
};

// An empty optional, meaning an unfinished parse, maps to the default Collected.
Collected collected(const std::optional<CsiSequence>& q) {
    Collected r;
    if (!q) return r;
    r.done = true;
    r.count = q->params.count;
    r.final = q->params.final;
    // Only the first count parameters are copied, so unused slots never affect the comparison.
    r.params.assign(q->params.p.begin(), q->params.p.begin() + q->params.count);
    r.after = std::string(q->after_final());
    return r;
}

// The open sequence ESC [ `text`, stored as the interpreter stores it.
void store(Crt& c, std::string_view text) {
    c.seq[0] = 0x1B;
    c.seq[1] = '[';
    std::copy(text.begin(), text.end(), c.seq.begin() + 2);
    c.seq_len = static_cast<int32_t>(text.size() + 2);
    c.seq[static_cast<size_t>(c.seq_len)] = 0;
}

// Each text is parsed three ways. First, whole, in a fresh state. Second, prefix by prefix in one
// reused state, checked at every length against a fresh parse. Third, stored whole in one call.
// All three must agree with the expected result.
TEST(Csi, CollectorTable) {
    std::string twenty;
    std::vector<int32_t> one_to_twenty;
    for (int i = 1; i <= 20; ++i) {
        twenty += std::to_string(i) + ";";
        one_to_twenty.push_back(i);
    }
    const struct {
        const char* name;
        std::string text;
        Collected want;
    } cases[] = {
        {"nothing yet", "", {}},
        {"a parameter open", "5", {}},
        {"a parameter ended", "5;", {}},
        {"a sign alone", "-", {}},
        {"a signed parameter open", "-7;1", {}},
        {"no parameter", "A", {true, 1, 'A', {0}, ""}},
        {"one", "5A", {true, 1, 'A', {5}, ""}},
        {"two, the first empty", ";7H", {true, 2, 'H', {0, 7}, ""}},
        {"blanks before, commas inside, a sign", " 1,000;-2x", {true, 2, 'x', {1000, -2}, ""}},
        {"wraps at 32 bits", "4294967297;-4294967297;99999999999m",
         {true, 3, 'm', {1, -1, static_cast<int32_t>(99999999999LL & 0xFFFFFFFFLL)}, ""}},
        {"the extremes", "2147483648;-2147483648H", {true, 2, 'H', {INT32_MIN, INT32_MIN}, ""}},
        {"'?' first is the final", "?25h", {true, 1, '?', {0}, "25h"}},
        {"'>' first is the final, its mode after it", ">3l", {true, 1, '>', {0}, "3l"}},
        {"a blank after a number is the final", "1 H", {true, 1, ' ', {1}, "H"}},
        {"an intermediate byte is the final", "1!p", {true, 1, '!', {1}, "p"}},
        {"a key text after the final", "12;5zabc", {true, 2, 'z', {12, 5}, "abc"}},
        {"twenty parameters", twenty.substr(0, twenty.size() - 1) + "m", {true, 20, 'm', one_to_twenty, ""}},
        {"past twenty: the byte after the 20th ';' is the final", twenty + "21m", {true, 20, '2', one_to_twenty, "1m"}},
        {"past twenty with nothing after: a NUL final", twenty, {true, 20, '\0', one_to_twenty, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Crt whole;
        EXPECT_EQ(collected(csi_collect(whole, c.text.c_str())), c.want);

        // open is never reset between prefixes, so any state csi_collect keeps in Crt from one
        // call to the next is exercised.
        Crt open;
        bool closed = false;
        for (size_t n = 0; n <= c.text.size() && !closed; ++n) {
            const std::string prefix = c.text.substr(0, n);
            Crt fresh;
            store(open, prefix);
            const Collected got = collected(csi_collect(open, open.seq.data() + 2));
            // Each prefix, however far the reused state has parsed, must give the same result as a
            // parse from scratch. For example, "5;" stays unfinished and "5A" finishes with
            // parameter 5.
            EXPECT_EQ(got, collected(csi_collect(fresh, prefix.c_str()))) << "after " << n << " bytes";
            // A NUL final is rejected: the dispatch closes the sequence, nothing carries on.
            closed = got.done && got.final == 0;
        }
        // After a NUL final the sequence counts as closed, so the reused state is not asked again.
        if (!closed) {
            EXPECT_EQ(collected(csi_collect(open, open.seq.data() + 2)), c.want);
        }

        Crt at_once;
        store(at_once, c.text);
        EXPECT_EQ(collected(csi_collect(at_once, at_once.seq.data() + 2)), c.want);
    }
}

// After twenty "1;" parameters, the byte '2' becomes the final, which is refused. Row 0 then shows
// "2mx": the bytes from that final on, while the parameters before it show nothing.
TEST(Csi, TwentyParametersThenATextIsRejectedAndShown) {
    Term t;
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += "1;";
    t.feed(esc("[") + twenty + "2m" + "x");
    EXPECT_EQ(t.row(0), "2mx");
}

// One cursor case: the start position, the scroll region (top and an exclusive bottom), the
// sequence after ESC, and the expected cursor.
struct Move { const char* name; int row, col, top, bottom; std::string seq; int want_row, want_col; };

// Parameters are 1-based and a missing one counts as 1, so "[5H" lands on row 4, column 0. Up and
// down stop at the region's edges. A negative count moves the other way but stops at the screen's
// edges: -2000000000A from row 3 ends on row 24.
TEST(Csi, CursorMovesAndClamps) {
    const Move cases[] = {
        {"A at the region top stays", 8, 4, 8, 20, "[A", 8, 4},
        {"5A stops at the region top", 10, 4, 8, 20, "[5A", 8, 4},
        {"0B moves one", 3, 0, 0, 25, "[0B", 4, 0},
        {"99B stops at the region's last row", 3, 0, 0, 10, "[99B", 9, 0},
        {"C stops at the last column", 0, 70, 0, 25, "[99C", 0, 79},
        {"D stops at column 0", 0, 3, 0, 25, "[9D", 0, 0},
        {"negative A moves down, inside the screen", 3, 0, 0, 25, "[-2000000000A", 24, 0},
        {"negative B moves up, inside the screen", 3, 0, 0, 25, "[-2000000000B", 0, 0},
        {"negative C", 0, 5, 0, 25, "[-2000000000C", 0, 0},
        {"negative D", 0, 5, 0, 25, "[-2000000000D", 0, 79},
        {"huge C", 0, 5, 0, 25, "[2147483647C", 0, 79},
        {"5H", 9, 9, 0, 25, "[5H", 4, 0},
        {";7H", 9, 9, 0, 25, "[;7H", 0, 6},
        {"99;999H", 0, 0, 0, 25, "[99;999H", 24, 79},
        {"-3;2H", 9, 9, 0, 25, "[-3;2H", 0, 1},
        {"f like H", 0, 0, 0, 25, "[3;4f", 2, 3},
        {"extremes", 0, 0, 0, 25, "[-2147483648;2147483647H", 0, 79},
    };
    for (const auto& c : cases) {
        Term t;
        t.s.top = c.top;
        t.s.bottom = c.bottom;
        t.at(c.row, c.col);
        t.feed(esc(c.seq));
        EXPECT_EQ(t.s.row, c.want_row) << c.name;
        EXPECT_EQ(t.s.col, c.want_col) << c.name;
        // A closed sequence leaves no bytes waiting, so the next byte is plain text.
        EXPECT_EQ(t.k.crt.seq_len, 0) << c.name;
    }
}

TEST(Csi, EraseInScreenAndLine) {
    // Builds a screen whose row r is filled with letter 'a' + r % 26 and puts the cursor at row 5,
    // column 10. flush_text draws the pending run so that only the erase's own clears are logged.
    auto filled = [] {
        auto t = std::make_unique<Term>();
        for (int r = 0; r < 25; ++r) t->feed(esc("[" + std::to_string(r + 1) + ";1H") + std::string(80, 'a' + r % 26));
        t->at(5, 10);
        flush_text(t->k);
        t->draw.calls.clear();
        return t;
    };
    auto t = filled();
    t->feed(esc("[J"));
    EXPECT_EQ(t->row(5), std::string(10, 'f'));
    EXPECT_EQ(t->row(4), std::string(80, 'e'));
    EXPECT_EQ(t->row(24), "");
    // Two clears are expected: one from the cursor to the right end of row 5, then one covering
    // the rows below. The column edges are consistent with 8 pixels per cell starting at x 8,
    // where column 10 is at 88.
    EXPECT_EQ(t->draw.calls, (std::vector<std::string>{"clear 88 84 2408 100", "clear 0 100 2408 404"}));
    EXPECT_EQ(t->s.row, 5);
    EXPECT_EQ(t->s.col, 10);

    t = filled();
    // 1J erases from the top up to the cursor cell but keeps that cell: row 5 keeps the 'f' at
    // column 10.
    t->feed(esc("[1J"));
    EXPECT_EQ(t->row(4), "");
    EXPECT_EQ(row_text(t->s, 5, 0, 11), std::string(10, ' ') + "f") << "the cursor cell stays";
    EXPECT_EQ(t->row(6), std::string(80, 'g'));
    // The rows above are wiped down to the last pixel line of row 4's text (pixel 83).
    EXPECT_EQ(t->draw.calls, (std::vector<std::string>{"clear 0 84 88 100", "clear 0 0 2408 84"}));

    t = filled();
    t->feed(esc("[2J"));
    for (int r = 0; r < 25; ++r) EXPECT_EQ(t->row(r), "");
    EXPECT_EQ(t->s.row, 5);

    t = filled();
    t->feed(esc("[K"));
    EXPECT_EQ(t->row(5), std::string(10, 'f'));
    t = filled();
    // 1K also erases the cursor cell itself, so its clear reaches x 96, the right edge of column
    // 10.
    t->feed(esc("[1K"));
    EXPECT_EQ(row_text(t->s, 5, 0, 12), std::string(11, ' ') + "f") << "the cursor cell goes";
    EXPECT_EQ(t->draw.calls, (std::vector<std::string>{"clear 0 84 96 100"}));
    t = filled();
    // 2K empties the cursor row. The following 3K and 3J leave row 6 as it was.
    t->feed(esc("[2K") + esc("[3K") + esc("[3J"));
    EXPECT_EQ(t->row(5), "");
    EXPECT_EQ(t->row(6), std::string(80, 'g'));
    // The erased cell also gets the normal attribute back.
    EXPECT_EQ(cell_at(t->s, 5, 0), ATTR_NORMAL);
}

// In 20-line mode (pitch 20: 2 above the text, 16 of text, 2 below) the wiped rows reach
// the last row, so no erased row stays on the window.
TEST(Csi, EraseWipesEveryErasedRowIn20LineMode) {
    Term t;
    // ESC [ > 3 h switches to 20-line mode.
    t.feed(esc("[>3h"));
    ASSERT_EQ(t.s.rows, 20);
    for (int r = 0; r < 20; ++r) t.feed(esc("[" + std::to_string(r + 1) + ";1H") + "row");
    t.at(5, 10);
    flush_text(t.k);
    t.draw.calls.clear();
    t.feed(esc("[J"));
    // Row 5's text: 2 + 20 * 5 + 4 = 106 .. 122; row 19's band ends at 404.
    EXPECT_EQ(t.draw.calls, (std::vector<std::string>{"clear 88 106 2408 122", "clear 0 122 2408 404"}));
    for (int r = 6; r < 20; ++r) EXPECT_EQ(t.row(r), "") << r;
    t.draw.calls.clear();
    t.feed(esc("[1J"));
    // Down to the pixel line above row 5's text, gaps included.
    EXPECT_EQ(t.draw.calls, (std::vector<std::string>{"clear 0 106 88 122", "clear 0 0 2408 105"}));
    for (int r = 0; r < 5; ++r) EXPECT_EQ(t.row(r), "") << r;
}

// Attribute values after a parameter list. 7 sets the 0x80 bit and 27 clears it. A later colour
// replaces an earlier one: "[34m[35m" gives 0x05. 0 resets to 0x07. Unknown values such as 99 and
// -1 are skipped.
TEST(Csi, Attributes) {
    struct C { std::string seq; uint8_t want; } cases[] = {
        {"[31;7m", 0x84}, {"[7;32m", 0x82}, {"[7;27m", 0x07}, {"[7m[30m", 0x87},
        {"[m", 0x07}, {"[34m[35m", 0x05}, {"[33;36m", 0x03}, {"[7;0m", 0x07},
        {"[99;-1;37m", 0x07},
    };
    for (const auto& c : cases) {
        Term t;
        std::string seq = c.seq;
        // Each '[' in the case text gets an ESC put before it, so one case can hold several
        // sequences. Adding 2 steps past the inserted ESC and the '['.
        for (size_t i = seq.find('['); i != std::string::npos; i = seq.find('[', i + 2)) seq.insert(i, "\x1b");
        t.feed(seq + "x");
        EXPECT_EQ(t.s.attr, c.want) << c.seq;
        // The 'x' written after the sequences carries the same attribute into its cell.
        EXPECT_EQ(cell_at(t.s, 0, 0), c.want) << c.seq;
    }
}

// A region is set only if it spans more than two rows after clamping: 5;6 is refused, while 5;7
// sets top 4 and bottom 7. 0;30 clamps to the whole screen. When a region is set, the cursor goes
// to its top row at column 0; otherwise the cursor stays where it was.
TEST(Csi, ScrollRegion) {
    struct C { std::string seq; bool set; int top, bottom; } cases[] = {
        {"[5;6r", false, 0, 25}, {"[5;7r", true, 4, 7}, {"[0;30r", true, 0, 25},
        {"[r", false, 0, 25}, {"[2000000000;2000000001r", false, 0, 25},
        {"[-2147483648;5r", true, 0, 5}, {"[23;25r", true, 22, 25},
    };
    for (const auto& c : cases) {
        Term t;
        t.at(12, 12);
        t.feed(esc(c.seq));
        EXPECT_EQ(t.s.top, c.top) << c.seq;
        EXPECT_EQ(t.s.bottom, c.bottom) << c.seq;
        EXPECT_EQ(t.s.row, c.set ? c.top : 12) << c.seq;
        EXPECT_EQ(t.s.col, c.set ? 0 : 12) << c.seq;
    }
}

TEST(Csi, InsertDeleteAndScrollLinesInsideTheRegionOnly) {
    // Writes each row's own number as its text, so shifted rows can be recognised.
    auto rows = [](Term& t) {
        for (int r = 0; r < 25; ++r) t.feed(esc("[" + std::to_string(r + 1) + ";1H") + std::to_string(r));
    };
    Term t;
    rows(t);
    // Region 3;8 covers rows 2 to 7. 2L at row 4 pushes "4" and "5" down to rows 6 and 7 and drops
    // "6" and "7"; row 8 lies outside the region and keeps its text.
    t.feed(esc("[3;8r") + esc("[5;1H") + esc("[2L"));
    EXPECT_EQ(t.row(3), "3");
    EXPECT_EQ(t.row(4), "");
    EXPECT_EQ(t.row(5), "");
    EXPECT_EQ(t.row(6), "4");
    EXPECT_EQ(t.row(7), "5");
    EXPECT_EQ(t.row(8), "8");
    EXPECT_EQ(t.s.row, 4);
    // M deletes row 4 and pulls the rows below it up, leaving row 7 blank. S then scrolls the
    // region up by one, and 0T scrolls it down by one.
    t.feed(esc("[M"));
    EXPECT_EQ(t.row(4), "");
    EXPECT_EQ(t.row(5), "4");
    EXPECT_EQ(t.row(7), "");
    t.feed(esc("[S"));
    EXPECT_EQ(t.row(2), "3");
    EXPECT_EQ(t.row(4), "4");
    t.feed(esc("[0T"));
    EXPECT_EQ(t.row(2), "");
    EXPECT_EQ(t.row(3), "3");

    Term u;
    rows(u);
    // With the cursor on row 11, below the region, none of L, M, S or T changes any row.
    u.feed(esc("[3;8r") + esc("[12;1H") + esc("[2L") + esc("[2M") + esc("[S") + esc("[T"));
    for (int r = 0; r < 25; ++r) EXPECT_EQ(u.row(r), std::to_string(r)) << "outside: nothing";
}

TEST(Csi, SavedCursorAndCaretFlag) {
    Term t;
    // Restoring from a slot never saved sets the attribute to 0 and turns the caret flag off.
    t.feed(esc("[u"));
    EXPECT_EQ(t.s.attr, 0);
    EXPECT_EQ(t.s.caret_visible, 0) << "an empty slot disables the caret";
    t.feed(esc("[0v") + esc("[7;34m") + esc("[4;9H") + esc("[s") + esc("[1v") + esc("[m") +
           esc("[1;1H") + esc("[u"));
    // The saved row and column (3, 8) and attribute 0x81 come back. The caret flag is 1 after
    // restoring, not the 0 it had when the cursor was saved.
    EXPECT_EQ(t.s.row, 3);
    EXPECT_EQ(t.s.col, 8);
    EXPECT_EQ(t.s.attr, 0x81);
    EXPECT_EQ(t.s.caret_visible, 1);
    // 2v leaves the caret flag as it is.
    t.feed(esc("[2v"));
    EXPECT_EQ(t.s.caret_visible, 1);
}

TEST(Csi, KeyTextArrivingOneByteAtATime) {
    Term t;
    init_key_table(t.k.keys, 0);   // as the window's creation does
    int code = -1;
    // Takes the first table entry with a non-zero id as the programmable key.
    for (int c = 0; c < KEY_TABLE_SIZE; ++c)
        if (t.k.keys.key_table[static_cast<size_t>(c)].id != 0) { code = c; break; }
    ASSERT_GE(code, 0) << "the default table has programmable keys";
    int kid = t.k.keys.key_table[static_cast<size_t>(code)].id;
    // The sequence ESC [ id ; 4 z is followed by four text bytes. The text may include an ESC,
    // which is stored as text rather than starting a new sequence.
    std::string seq = esc("[" + std::to_string(kid) + ";4z");
    t.feed_one_by_one(seq + "AB\x1b");
    EXPECT_NE(t.k.crt.seq_len, 0) << "three of four bytes: still waiting";
    EXPECT_NE(key_text(t.k.keys, code), "AB\x1b");
    // 'C' is the fourth byte: it completes the text, which is stored. The following 'x' is
    // ordinary output.
    t.feed_one_by_one("C" "x");
    EXPECT_EQ(key_text(t.k.keys, code), "AB\x1b" "C");
    EXPECT_EQ(t.row(0), "x");
    Term u;
    // With id 0, the two counted bytes "qq" are still consumed, so only 'r' reaches the screen.
    u.feed(esc("[0;2z") + "qqr");
    EXPECT_EQ(u.row(0), "r") << "id 0: the text is consumed, nothing stored";
    Term v;
    v.feed(esc("[5;0z") + "s");
    EXPECT_EQ(v.row(0), "s") << "length 0: done at the final";
}

TEST(Csi, LineModeSequences) {
    Term t;
    // ESC [ > 3 h gives 20 rows. ESC [ > 3 x leaves the mode alone and prints nothing, so "b" and
    // "c" end up next to each other.
    t.feed("a" + esc("[>3h"));
    EXPECT_EQ(t.s.rows, 20);
    t.feed("b" + esc("[>3x") + "c");
    EXPECT_EQ(t.s.rows, 20);
    EXPECT_EQ(t.row(0), "bc");
    // With 4 after '>', the '4' ends the sequence, so the following 'l' and 'd' print as text.
    t.feed(esc("[>4l") + "d");
    EXPECT_EQ(t.row(0), "bcld") << "not 3: the sequence ends at that byte";
    t.feed(esc("[>3l"));
    EXPECT_EQ(t.s.rows, 25);
}

TEST(Csi, InputMethodKeysAndRuledLinesReachTheirHooks) {
    Term t;
    // F with 0 or 1 opens or closes the input method, while 2 and 3 send keys 127 and 65. G passes
    // all six parameters to the ruled-line hook.
    t.feed(esc("[F") + esc("[1F") + esc("[2F") + esc("[3F") + esc("[6;3;10;20;30;40G"));
    EXPECT_EQ(t.hooks.calls, (std::vector<std::string>{"ime 0", "ime 1", "key 127", "key 65",
                                                       "ruled 6 3 10 20 30 40"}));
}

TEST(Csi, WindowCommandsReachTheirHookOnceComplete) {
    Term t;
    // Fed one byte at a time. 105 takes five text bytes, "title". 100 and 777 take none, so the
    // 'x' after 777 prints. 900 with length -1 keeps taking bytes until the sequence buffer is
    // full.
    t.feed_one_by_one(esc("[105;5Wtitle") + esc("[100W") + esc("[777;3W") + "x" +
                      esc("[900;-1W") + std::string(790, 'y'));
    EXPECT_EQ(t.hooks.calls, (std::vector<std::string>{"W 105 [title]", "W 100 []", "W 777 []"}));
    // ESC [ 900 ; - 1 W is 9 bytes: 772 text bytes fill it to 781, the other 18 are text.
    EXPECT_EQ(t.row(0), "x" + std::string(18, 'y')) << "a negative length waits until the limit";
    EXPECT_EQ(t.k.crt.seq_len, 0);
    ASSERT_EQ(t.hooks.w_params.size(), 3u);
    EXPECT_EQ(t.hooks.w_params[0].p[1], 5);
    EXPECT_EQ(t.hooks.w_params[0].final, 'W');
    // These codes take a text after the final; the codes in the second list, including 0 and a
    // negative code, do not.
    for (int code : {105, 230, 240, 250, 251, 252, 300, 900, 901, 920, 960})
        EXPECT_TRUE(w_command_has_text(code)) << code;
    for (int code : {100, 101, 103, 108, 119, 131, 910, 0, -105})
        EXPECT_FALSE(w_command_has_text(code)) << code;
}

TEST(Csi, UnknownFinalsAreRejected) {
    // For each of these finals, "1" followed by the final is rejected and prints nothing. The 'q'
    // then lands in the cursor cell (2, 2), and the row is unchanged.
    for (std::string f : {"=", "<", "!", "Z", "a", "{", "~", "\x7f", "E", "P", "h", "l"}) {
        Term t;
        t.at(2, 2);
        t.feed(esc("[1" + f) + "q");
        EXPECT_EQ(t.row(2, 2, 1), "q") << f;
        EXPECT_EQ(t.s.row, 2) << f;
    }
}

}  // namespace
