// A fresh text window object driven by byte streams: drawing goes to a recorder (no
// window), the interpreter's outside effects to another.
#pragma once

#include "textwin/crt.h"
#include "textwin/kvtw.h"
#include "textwin/screen.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw_test {

using namespace kvtw;

// Stands in for the window's drawing. Each run, repaint and clear is logged as a text line in call
// order, so tests can compare whole call lists. invert_cell is dropped and make_masks is only
// counted.
struct DrawRecorder : TzSink {
    std::vector<std::string> calls;
    int runs = 0, repaints = 0, clears = 0, masks = 0;
    // A run is logged as "run col row attr", with attr in two hex digits, followed by its bytes.
    // For example, "AB" at column 3, row 0 with attribute 7 logs as "run 3 0 07 AB".
    void draw_run(int col, int row, std::string_view bytes, uint8_t attr) override {
        ++runs;
        char b[64];
        std::snprintf(b, sizeof b, "run %d %d %02x ", col, row, attr);
        calls.push_back(b + std::string(bytes));
    }
    void repaint_all() override { ++repaints; calls.push_back("repaint"); }
    void invert_cell(int, int, int) override {}
    void make_masks() override { ++masks; }
    void clear_area(int l, int t, int r, int b) override {
        ++clears;
        calls.push_back("clear " + std::to_string(l) + " " + std::to_string(t) + " " +
                        std::to_string(r) + " " + std::to_string(b));
    }
    void graphics_redraw() override { calls.push_back("graphics_redraw"); }
};

// Logs each outside effect of the interpreter as a text line. Window commands also keep their full
// parameters, and the two callbacks let a test run code, such as more input, from inside a
// command.
struct HookRecorder : CrtHooks {
    std::vector<std::string> calls;
    std::vector<CsiParams> w_params;
    std::function<void(Kvtw&)> on_w;      // runs inside w_command (a nested loop, say)
    std::function<void(Kvtw&)> on_graph;  // runs inside graph_cmd
    void beep() override { calls.push_back("beep"); }
    void ime_switch(int open) override { calls.push_back("ime " + std::to_string(open)); }
    void key_in(uint8_t key) override { calls.push_back("key " + std::to_string(key)); }
    void ruled_line(const CsiParams& p) override {
        std::string s = "ruled";
        for (int i = 0; i < 6; ++i) s += " " + std::to_string(p.p[static_cast<size_t>(i)]);
        calls.push_back(s);
    }
    void w_command(Kvtw& k, const CsiParams& p, std::string_view text) override {
        calls.push_back("W " + std::to_string(p.p[0]) + " [" + std::string(text) + "]");
        w_params.push_back(p);
        if (on_w) on_w(k);
    }
    void graph_cmd(Kvtw& k, std::string_view text) override {
        calls.push_back("G [" + std::string(text) + "]");
        if (on_graph) on_graph(k);
    }
};

// Holds one interpreter state on the heap, its screen and both recorders. The constructor wires
// the recorders in before the first mode set, so every drawing call goes to the recorder.
struct Term {
    std::unique_ptr<Kvtw> kp = std::make_unique<Kvtw>();
    Kvtw& k = *kp;
    Screen& s = k.scr;
    DrawRecorder draw;
    HookRecorder hooks;

    Term() {
        k.dc.sink = &draw;
        k.crt.hooks = &hooks;
        set_line_mode(k, 25);   // as the window's creation does: 80 x 25, cleared
        // Calls made during set-up are dropped, so each test sees only its own drawing.
        draw.calls.clear();
    }
    // feed hands the whole text to the block path. feed_one_by_one sends it through the
    // single-byte entry, so tests can check that sequences split across calls end the same way.
    void feed(std::string_view bytes) { crt_block(k, bytes); }
    void feed_one_by_one(std::string_view bytes) {
        for (unsigned char b : bytes) crt(k, b);
    }
    // Returns n cells of row r from column c0, with trailing blanks cut, so a blank row compares
    // equal to an empty string.
    std::string row(int r, int c0 = 0, int n = 80) const {
        std::string t = row_text(s, r, c0, n);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
    }
    // Moves the cursor by setting the screen fields directly; nothing is drawn.
    void at(int row, int col) { s.row = row; s.col = col; }
};

inline std::string esc(std::string_view rest) { return "\x1b" + std::string(rest); }

}  // namespace tw_test
