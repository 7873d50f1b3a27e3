/*
 * Reads a test script line by line and runs one host command per non-empty line, stopping at the
 * first line that fails and returning its number and message. Each line is tokenized, then its
 * key=value options are split from its positional arguments before step() dispatches on the
 * command word. Data tokens become bytes through parse_token: quoted text goes through
 * plat::text::utf8_to_cp932, escapes become single bytes, and {EXPR} is evaluated by Expr over the
 * run's variables. Patterns keep one literal flag per byte so escaped '*' and '?' are told from
 * glob wildcards, and the {name} positions recorded while parsing let glob_capture fill variables
 * from a matched frame's text.
 */
#include "tools/testhost/script.h"

#include "plat/base/fs/fs.h"
#include "plat/base/text/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <sstream>
#include <thread>

namespace testhost {

// Splits on blank, tab, CR and LF; a '#' ends the line only where a token would start, so "a#b"
// stays one token. Quoted parts keep their quotes and backslash escapes undecoded so parse_token
// can tell quoted from bare tokens later, and a quote mid-token joins across blanks: `key="a b" x`
// gives `key="a b"` and `x`. Fails only on an unclosed quote.
bool tokenize(const std::string& line, std::vector<std::string>* tokens, std::string* error) {
    tokens->clear();
    size_t i = 0, n = line.size();
    while (i < n) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c == '#') break;
        std::string tok;
        // A token may be key="quoted" as well as "quoted" or a bare word.
        while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n') {
            if (line[i] == '"') {
                tok.push_back('"');
                ++i;
                bool closed = false;
                while (i < n) {
                    // A backslash and the byte after it are copied together, so an escaped quote
                    // does not close the string; a backslash as the last byte of the line is
                    // copied alone and leaves the quote unclosed.
                    if (line[i] == '\\' && i + 1 < n) {
                        tok.push_back(line[i]);
                        tok.push_back(line[i + 1]);
                        i += 2;
                        continue;
                    }
                    if (line[i] == '"') {
                        closed = true;
                        ++i;
                        break;
                    }
                    tok.push_back(line[i++]);
                }
                if (!closed) {
                    *error = "unterminated quote";
                    return false;
                }
                tok.push_back('"');
            } else {
                tok.push_back(line[i++]);
            }
        }
        tokens->push_back(std::move(tok));
    }
    return true;
}

namespace {

// Returns 0..15 for a hex digit of either case, -1 for anything else; callers test for -1.
int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Flags every converted byte as not literal, one flag per output byte so flags stay aligned with
// bytes; a '*' or '?' typed plainly therefore acts as a wildcard in patterns.
void add_text(Data* out, const std::string& utf8) {
    if (utf8.empty()) return;
    std::string sj = plat::text::utf8_to_cp932(utf8);
    out->bytes += sj;
    out->literal.insert(out->literal.end(), sj.size(), false);
}

// Escaped bytes are flagged literal, so "\*" in a pattern matches only a star.
void add_byte(Data* out, char b) {
    out->bytes.push_back(b);
    out->literal.push_back(true);
}

}  // namespace

namespace {

// Integer expressions of data tokens: + - * / over numbers, names and parentheses.
class Expr {
public:
    Expr(std::string_view s, const Vars& v) : s_(s), vars_(v) {}
    bool run(long long* value, std::string* error) {
        // The comma expression skips trailing spaces, then requires the whole text to be used: "1
        // 2" parses 1, finds "2" left over and fails with the generic message, since no specific
        // error_ was set.
        if (!sum(value) || (skip(), pos_ != s_.size())) {
            *error = error_.empty() ? "bad expression {" + std::string(s_) + "}" : error_;
            return false;
        }
        return true;
    }

private:
    static constexpr long long kLimit = 1000000000000000LL;
    // Only spaces are skipped; a tab inside braces ends the expression and fails it.
    void skip() {
        while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
    }
    bool fits(long long v) {
        if (v > kLimit || v < -kLimit) {
            error_ = "value beyond 10^15 in {" + std::string(s_) + "}";
            return false;
        }
        return true;
    }
    bool sum(long long* v) {
        if (!product(v)) return false;
        for (;;) {
            skip();
            if (pos_ >= s_.size() || (s_[pos_] != '+' && s_[pos_] != '-')) return true;
            const char op = s_[pos_++];
            long long r;
            if (!product(&r)) return false;
            *v = op == '+' ? *v + r : *v - r;
            if (!fits(*v)) return false;
        }
    }
    // '/' is C++ integer division, truncating toward zero: "-7/2" gives -3.
    bool product(long long* v) {
        if (!factor(v)) return false;
        for (;;) {
            skip();
            if (pos_ >= s_.size() || (s_[pos_] != '*' && s_[pos_] != '/')) return true;
            const char op = s_[pos_++];
            long long r;
            if (!factor(&r)) return false;
            if (op == '/' && r == 0) {
                error_ = "division by zero in {" + std::string(s_) + "}";
                return false;
            }
            // Both are at most 10^15: their product fits 128 bits.
            const __int128 p = op == '*' ? static_cast<__int128>(*v) * r : static_cast<__int128>(*v / r);
            // fits(kLimit + 1) is used only to store the range message and return false.
            if (p > kLimit || p < -kLimit) return fits(kLimit + 1);
            *v = static_cast<long long>(p);
        }
    }
    // A leading '-' recurses, so "--3" is 3. A name must start with a letter or underscore, since
    // digits are taken as a number first; a stray ')' or operator here returns false without
    // error_, giving run's generic message.
    bool factor(long long* v) {
        skip();
        if (pos_ >= s_.size()) return false;
        const char c = s_[pos_];
        if (c == '-') {
            ++pos_;
            if (!factor(v)) return false;
            *v = -*v;
            return true;
        }
        if (c == '(') {
            ++pos_;
            if (!sum(v)) return false;
            skip();
            if (pos_ >= s_.size() || s_[pos_] != ')') return false;
            ++pos_;
            return true;
        }
        if (c >= '0' && c <= '9') {
            *v = 0;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
                *v = *v * 10 + (s_[pos_++] - '0');
                // Checked after each digit: the value is at most 10^15 before the next "* 10 +
                // digit", so a sixteen-digit literal fails before it could overflow.
                if (!fits(*v)) return false;
            }
            return true;
        }
        const size_t start = pos_;
        while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
        if (pos_ == start) return false;
        const auto it = vars_.find(std::string(s_.substr(start, pos_ - start)));
        if (it == vars_.end()) {
            error_ = "unknown name " + std::string(s_.substr(start, pos_ - start)) + " in {" + std::string(s_) + "}";
            return false;
        }
        *v = it->second;
        return fits(*v);
    }

    std::string_view s_;
    const Vars& vars_;
    size_t pos_ = 0;
    std::string error_;
};

// True for a nonempty run of letters, digits and underscores not starting with a digit, the same
// form factor() reads as a name.
bool is_name(std::string_view s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// A data token; with `captures`, {name} in a quoted token is a wildcard whose digits are
// taken as that variable (its byte index is recorded), else {EXPR} is evaluated over vars.
bool parse_token(const std::string& token, Data* out, std::string* error, const Vars* vars,
                 std::vector<std::pair<size_t, std::string>>* captures) {
    *out = Data{};
    // A bare word is added whole as text, so escapes and braces in it are not decoded and its
    // bytes are not literal.
    if (token.size() < 2 || token.front() != '"' || token.back() != '"') {
        add_text(out, token);
        return true;
    }
    std::string text;
    for (size_t i = 1; i + 1 < token.size(); ++i) {
        char c = token[i];
        if (c == '{') {
            const size_t close = token.find('}', i + 1);
            // The '}' must lie before the closing quote; braces do not nest, so the first '}' ends
            // the inner text.
            if (close == std::string::npos || close + 1 >= token.size()) {
                *error = "{ without }";
                return false;
            }
            const std::string inner = token.substr(i + 1, close - i - 1);
            add_text(out, text);
            text.clear();
            // For a pattern, the capture is one non-literal '*' placeholder whose byte index is
            // recorded; glob_capture recognises that index and reads digits there instead of
            // treating it as a plain star.
            if (captures) {
                if (!is_name(inner)) {
                    *error = "a pattern takes {name}, not {" + inner + "}";
                    return false;
                }
                captures->emplace_back(out->bytes.size(), inner);
                out->bytes.push_back('*');
                out->literal.push_back(false);
            } else {
                long long v = 0;
                if (!vars) {
                    *error = "{" + inner + "} outside a script run";
                    return false;
                }
                // The value is added as decimal text: with n = 4, "len{n*2}" gives "len8". A
                // failed evaluation passes Expr's message through.
                if (!eval_expr(inner, *vars, &v, error)) return false;
                add_text(out, std::to_string(v));
            }
            i = close;
            continue;
        }
        if (c != '\\') {
            text.push_back(c);
            continue;
        }
        // Pending text is flushed before each escaped byte so bytes stay in order.
        add_text(out, text);
        text.clear();
        char e = token[++i];
        switch (e) {
        case 'n': add_byte(out, '\n'); break;
        case 'r': add_byte(out, '\r'); break;
        case 't': add_byte(out, '\t'); break;
        case 'e': add_byte(out, 0x1B); break;
        case '0': add_byte(out, '\0'); break;
        case '\\': add_byte(out, '\\'); break;
        case '"': add_byte(out, '"'); break;
        case '*': add_byte(out, '*'); break;
        case '?': add_byte(out, '?'); break;
        case '{': add_byte(out, '{'); break;
        case 'x': {
            // Both digits must lie before the closing quote: "\x1B" gives byte 27, while "\x1"
            // fails.
            int h = i + 2 < token.size() ? hexval(token[i + 1]) : -1;
            int l = i + 2 < token.size() ? hexval(token[i + 2]) : -1;
            if (h < 0 || l < 0) {
                *error = "\\x needs two hex digits";
                return false;
            }
            add_byte(out, static_cast<char>(h * 16 + l));
            // Together with the loop's own ++i this steps past both hex digits.
            i += 2;
            break;
        }
        default: *error = std::string("unknown escape \\") + e; return false;
        }
    }
    add_text(out, text);
    return true;
}

}  // namespace

bool eval_expr(std::string_view expr, const Vars& vars, long long* value, std::string* error) {
    return Expr(expr, vars).run(value, error);
}

// No captures here, so {...} is always evaluated, and fails when vars is null.
bool parse_data(const std::string& token, Data* out, std::string* error, const Vars* vars) {
    return parse_token(token, out, error, vars, nullptr);
}

namespace {

struct Line {
    std::vector<std::string> args;               // positional tokens after the command
    std::map<std::string, std::string> opts;     // key=value tokens
};

// The whole string must be a decimal number with an optional '-': "", "+5" and "12ms" all fail.
bool to_int(const std::string& s, long* v) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), *v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Holds the host, the options and the variables of one run; variables set by one expect line are
// visible to every later line.
class Runner {
public:
    Runner(Host& h, const ScriptOptions& o) : host_(h), opt_(o) {}
    ScriptResult run(std::istream& in);

private:
    bool step(const std::string& cmd, Line& l, std::string* err);
    bool number(const std::string& s, long* v, std::string* err, const char* what) {
        if (to_int(s, v)) return true;
        *err = std::string(what) + " is no number: " + s;
        return false;
    }
    // The default time-out applies when the key is absent; a present but non-numeric value fails
    // the line.
    bool opt_ms(Line& l, const char* key, int* ms, std::string* err) {
        *ms = opt_.default_timeout_ms;
        auto it = l.opts.find(key);
        if (it == l.opts.end()) return true;
        long v;
        if (!number(it->second, &v, err, key)) return false;
        *ms = static_cast<int>(v);
        return true;
    }
    // "*" gives -1, matching any window in a Match; commands that send reject -1 themselves.
    bool window(const std::string& s, int* win, std::string* err) {
        if (s == "*") {
            *win = -1;
            return true;
        }
        long v;
        if (!to_int(s, &v) || v < 0 || v > 99) {
            *err = "window must be 0..99 or *: " + s;
            return false;
        }
        *win = static_cast<int>(v);
        return true;
    }
    // "*" gives 0, matching any letter; any other token must be exactly one byte.
    bool letter(const std::string& s, char* c, std::string* err) {
        if (s == "*") {
            *c = 0;
            return true;
        }
        if (s.size() != 1) {
            *err = "code must be one letter or *: " + s;
            return false;
        }
        *c = s[0];
        return true;
    }
    using Captures = std::vector<std::pair<size_t, std::string>>;
    // The data tokens from `from` on, with {EXPR} evaluated; or, with captures, a pattern
    // whose {name} wildcards are recorded.
    bool data_of(const std::vector<std::string>& toks, size_t from, Data* d, std::string* err,
                 Captures* captures = nullptr) {
        *d = Data{};
        // Tokens are joined with nothing between them, so `raw a b` sends "ab". Each capture index
        // is shifted by the bytes already gathered: tokens "ab" "{x}" record x at byte 2.
        for (size_t i = from; i < toks.size(); ++i) {
            Data one;
            Captures mine;
            if (!parse_token(toks[i], &one, err, &vars_, captures ? &mine : nullptr)) return false;
            if (captures)
                for (auto& [at, name] : mine) captures->emplace_back(at + d->bytes.size(), std::move(name));
            d->append(one);
        }
        return true;
    }
    // Without a pattern the Match takes "*" with no literal flags, which matches any data.
    bool match_of(Line& l, Match* m, std::string* err, Captures* captures = nullptr) {
        if (l.args.size() < 2) {
            *err = "needs WIN CODE [PATTERN]";
            return false;
        }
        if (!window(l.args[0], &m->win, err) || !letter(l.args[1], &m->letter, err)) return false;
        Data d;
        if (l.args.size() > 2) {
            if (!data_of(l.args, 2, &d, err, captures)) return false;
            m->pattern = d.bytes;
            m->literal = d.literal;
        } else {
            m->pattern = "*";
        }
        return true;
    }
    // Takes the numbers of a matched frame's text into the pattern's {name} variables: each
    // stands for an optionally signed run of digits; false when the text has none there.
    bool take_captures(const Match& m, const Captures& captures, const std::string& text, std::string* err) {
        // The whole text must match the pattern, not just a part of it. Each captured string is
        // evaluated as an expression, so "-12" becomes -12 through unary minus and more than
        // fifteen digits fail; variables are assigned in order, so a failure part way leaves
        // earlier ones set.
        if (captures.empty()) return true;
        std::vector<std::string> got(captures.size());
        if (!glob_capture(m, captures, text, 0, 0, 0, &got)) {
            *err = "the frame's text holds no number for every {name}: " + text;
            return false;
        }
        for (size_t i = 0; i < captures.size(); ++i) {
            long long v = 0;
            std::string e;
            if (!eval_expr(got[i], vars_, &v, &e)) {
                *err = e;
                return false;
            }
            vars_[captures[i].second] = v;
        }
        return true;
    }
    // The pattern from byte i against the text from byte j (the next capture is number k),
    // with backtracking; the digits of each capture go into *got.
    static bool glob_capture(const Match& m, const Captures& caps, const std::string& text, size_t i, size_t j,
                             size_t k, std::vector<std::string>* got) {
        // Anchored at both ends: the pattern's end matches only the text's end.
        if (i == m.pattern.size()) return j == text.size();
        const char c = m.pattern[i];
        // Bytes beyond the literal flags count as wildcards, as for the default "*" pattern with
        // no flags.
        const bool wild = i >= m.literal.size() || !m.literal[i];
        if (k < caps.size() && caps[k].first == i) {
            // A capture takes an optional '-' then digits, trying the longest run first and
            // shrinking on failure; at least one digit is required. For "{a}{b}" against "123", a
            // = "123" leaves nothing for b, so a = "12", b = "3" is taken.
            size_t end = j;
            if (end < text.size() && text[end] == '-') ++end;
            const size_t digits = end;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
            for (size_t e = end; e > digits; --e) {
                (*got)[k] = text.substr(j, e - j);
                if (glob_capture(m, caps, text, i + 1, e, k + 1, got)) return true;
            }
            return false;
        }
        // A star tries the longest remainder first, from the text's end back to j, so an earlier
        // star takes as much as it can.
        if (wild && c == '*') {
            for (size_t e = text.size() + 1; e-- > j;)
                if (glob_capture(m, caps, text, i + 1, e, k, got)) return true;
            return false;
        }
        // A wildcard '?' takes any one byte; every other byte, and a literal '?', must equal the
        // text's byte.
        if (j >= text.size() || (!(wild && c == '?') && text[j] != c)) return false;
        return glob_capture(m, caps, text, i + 1, j + 1, k, got);
    }

    Host& host_;
    ScriptOptions opt_;
    Vars vars_;
};

// Empty and comment-only lines are skipped without tracing; a tokenizing error fails at that
// line's number.
ScriptResult Runner::run(std::istream& in) {
    std::string raw;
    int lineno = 0;
    while (std::getline(in, raw)) {
        ++lineno;
        std::vector<std::string> toks;
        std::string err;
        if (!tokenize(raw, &toks, &err)) return {false, lineno, err};
        if (toks.empty()) continue;
        if (opt_.trace) *opt_.trace << "testhost: " << lineno << ": " << raw << std::endl;
        Line l;
        // Only len, timeout, for, file and end become options, and never from a quoted token; any
        // other key=value such as "x=1" stays positional. A repeated key keeps its last value.
        for (size_t i = 1; i < toks.size(); ++i) {
            size_t eq = toks[i].find('=');
            bool is_opt = eq != std::string::npos && eq > 0 && toks[i][0] != '"' &&
                          (toks[i].compare(0, eq, "len") == 0 || toks[i].compare(0, eq, "timeout") == 0 ||
                           toks[i].compare(0, eq, "for") == 0 || toks[i].compare(0, eq, "file") == 0 ||
                           toks[i].compare(0, eq, "end") == 0);
            if (is_opt)
                l.opts[toks[i].substr(0, eq)] = toks[i].substr(eq + 1);
            else
                l.args.push_back(toks[i]);
        }
        if (!step(toks[0], l, &err)) {
            // The failure is also written into the host's record before the run returns.
            host_.note("script line " + std::to_string(lineno) + " failed: " + err);
            return {false, lineno, err};
        }
    }
    return {};
}

bool Runner::step(const std::string& cmd, Line& l, std::string* err) {
    if (cmd == "accept") {
        // accept has its own 30000 ms default, not the script's default time-out.
        long ms = 30000;
        if (!l.args.empty() && !number(l.args[0], &ms, err, "time-out")) return false;
        if (!host_.accept(static_cast<int>(ms))) {
            *err = "no connection within " + std::to_string(ms) + " ms";
            return false;
        }
        return true;
    }
    if (cmd == "block" || cmd == "vblock") {
        if (l.args.size() < 2) {
            *err = cmd + " needs WIN CODE [DATA]";
            return false;
        }
        int win;
        char c;
        // Sending needs a real window and letter, so "*" for either fails here; that leaves err
        // empty, which the generic message fills.
        if (!window(l.args[0], &win, err) || win < 0 || !letter(l.args[1], &c, err) || !c) {
            if (err->empty()) *err = "a block needs a window number and a letter";
            return false;
        }
        Data d;
        if (!data_of(l.args, 2, &d, err)) return false;
        long len = -1;
        // Without len the length stays -1, the same value the Host send calls take by default.
        if (l.opts.count("len") && !number(l.opts["len"], &len, err, "len")) return false;
        bool ok = cmd == "block" ? host_.send_block(win, c, d.bytes, static_cast<int>(len))
                                 : host_.send_vblock(win, c, d.bytes, static_cast<int>(len));
        if (!ok) *err = "send failed (no connection)";
        return ok;
    }
    if (cmd == "raw") {
        Data d;
        if (!data_of(l.args, 0, &d, err)) return false;
        if (!host_.send_raw(d.bytes, "raw " + quote_bytes(d.bytes))) {
            *err = "send failed (no connection)";
            return false;
        }
        return true;
    }
    if (cmd == "key") {
        Data d;
        if (!data_of(l.args, 0, &d, err)) return false;
        host_.set_key(d.bytes);
        return true;
    }
    if (cmd == "keyfile") {
        long off, len;
        if (l.args.size() != 3 || !number(l.args[1], &off, err, "offset") || !number(l.args[2], &len, err, "length"))
            return err->empty() ? (*err = "keyfile needs PATH OFFSET LENGTH", false) : false;
        const std::optional<std::string> read = plat::fs::read_host_file(l.args[0]);
        if (!read) {
            *err = "cannot read " + l.args[0];
            return false;
        }
        const std::string& all = *read;
        // The key must lie wholly inside the file: offset 10, length 8 on a 16-byte file fails.
        if (off < 0 || len < 0 || static_cast<size_t>(off + len) > all.size()) {
            *err = "the key lies outside " + l.args[0];
            return false;
        }
        host_.set_key(all.substr(static_cast<size_t>(off), static_cast<size_t>(len)));
        return true;
    }
    if (cmd == "addends") {
        long s, r;
        if (l.args.size() != 2 || !number(l.args[0], &s, err, "send addend") || !number(l.args[1], &r, err, "receive addend"))
            return err->empty() ? (*err = "addends needs FRAME-SEND FRAME-RECEIVE", false) : false;
        // The cast keeps the low eight bits, so 300 becomes 44.
        host_.set_addends(static_cast<uint8_t>(s), static_cast<uint8_t>(r));
        return true;
    }
    if (cmd == "scramble") {
        int ms;
        if (!opt_ms(l, "timeout", &ms, err)) return false;
        if (!host_.scramble(ms)) {
            *err = "no '=' answer to '?' within " + std::to_string(ms) + " ms";
            return false;
        }
        return true;
    }
    if (cmd == "expect" || cmd == "absent") {
        Match m;
        Captures captures;
        // Only expect binds {name} captures; absent evaluates braces as expressions, and it waits
        // for the for= time, expect for timeout=.
        if (!match_of(l, &m, err, cmd == "expect" ? &captures : nullptr)) return false;
        int ms;
        if (!opt_ms(l, cmd == "expect" ? "timeout" : "for", &ms, err)) return false;
        if (cmd == "expect") {
            auto f = host_.expect(m, ms);
            if (!f) {
                *err = "no frame " + m.describe() + " within " + std::to_string(ms) + " ms";
                return false;
            }
            // Captures are read from the frame's text, its data up to the first NUL.
            return take_captures(m, captures, f->text(), err);
        }
        if (!host_.absent(m, ms)) {
            *err = "unexpected frame " + m.describe();
            return false;
        }
        return true;
    }
    if (cmd == "put" || cmd == "put-file") {
        // put WIN NAME [DATA] | put-file WIN NAME PATH
        if (l.args.size() < 2) {
            *err = cmd + " needs WIN NAME";
            return false;
        }
        int win;
        if (!window(l.args[0], &win, err) || win < 0) {
            if (err->empty()) *err = "a put needs a window number";
            return false;
        }
        Data name, d;
        if (!parse_data(l.args[1], &name, err)) return false;
        // put-file sends the file's bytes unchanged; put takes the data tokens from the third on,
        // so a put with no data sends an empty file.
        if (cmd == "put-file") {
            if (l.args.size() != 3) {
                *err = "put-file needs WIN NAME PATH";
                return false;
            }
            std::optional<std::string> read = plat::fs::read_host_file(l.args[2]);
            if (!read) {
                *err = "cannot read " + l.args[2];
                return false;
            }
            d.bytes = std::move(*read);
        } else if (!data_of(l.args, 2, &d, err)) {
            return false;
        }
        if (!host_.put_file(win, name.bytes, d.bytes)) {
            *err = "send failed (no connection)";
            return false;
        }
        return true;
    }
    if (cmd == "expect-get") {
        int ms;
        if (!opt_ms(l, "timeout", &ms, err)) return false;
        Data d;
        if (!data_of(l.args, 0, &d, err)) return false;
        std::optional<std::string> want_file;
        if (l.opts.count("file")) {
            want_file = plat::fs::read_host_file(l.opts["file"]);
            if (!want_file) {
                *err = "cannot read " + l.opts["file"];
                return false;
            }
        }
        // The reply is compared with file= first, then tested for absence, then for its check
        // value, then against the pattern, which applies only when data tokens were given.
        auto g = host_.expect_get(ms);
        if (g && want_file && g->payload != *want_file) {
            *err = "file get reply of " + std::to_string(g->payload.size()) + " bytes differs from " + l.opts["file"];
            return false;
        }
        if (!g) {
            *err = "no file get reply within " + std::to_string(ms) + " ms";
            return false;
        }
        if (!g->check_ok) {
            *err = "file get reply with a wrong check value";
            return false;
        }
        if (!l.args.empty() && !glob_match(d.bytes, g->payload, d.literal)) {
            *err = "file get reply " + quote_bytes(g->payload) + " does not match";
            return false;
        }
        return true;
    }
    if (cmd == "expect-closed") {
        int ms;
        if (!opt_ms(l, "timeout", &ms, err)) return false;
        if (!host_.expect_closed(ms)) {
            *err = "the frame kept the connection for " + std::to_string(ms) + " ms";
            return false;
        }
        return true;
    }
    // Each 'K' frame's text must start with two hex digits naming the key byte; others are
    // skipped. The loop also ends, successfully, when the time runs out, the connection drops, or
    // no 'K' arrives in the time left.
    if (cmd == "echo-keys") {
        // Answers each 'K' of a window with an 'L' block holding the key, for a while; the
        // key byte end=XX (hexadecimal) ends it at once, unanswered.
        long win, secs;
        if (l.args.size() != 2 || !number(l.args[0], &win, err, "window") || !number(l.args[1], &secs, err, "seconds"))
            return err->empty() ? (*err = "echo-keys needs WIN SECONDS", false) : false;
        int end_key = -1;
        if (auto e = l.opts.find("end"); e != l.opts.end()) {
            const std::string& v = e->second;
            if (v.size() != 2 || hexval(v[0]) < 0 || hexval(v[1]) < 0) {
                *err = "end= needs a key byte in two hexadecimal digits";
                return false;
            }
            end_key = hexval(v[0]) * 16 + hexval(v[1]);
        }
        // A negative or zero seconds count makes the first left <= 0, so the loop returns at once.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
        Match m;
        m.win = static_cast<int>(win);
        m.letter = 'K';
        for (;;) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0 || !host_.connected()) return true;
            auto f = host_.expect(m, left);
            if (!f) return true;
            std::string t = f->text();
            // Text "41" gives 'A', echoed alone; "0D" gives CR, echoed as CR LF.
            int h = t.size() >= 2 ? hexval(t[0]) : -1, lo = t.size() >= 2 ? hexval(t[1]) : -1;
            if (h < 0 || lo < 0) continue;
            if (h * 16 + lo == end_key) return true;
            char k = static_cast<char>(h * 16 + lo);
            std::string echo = k == '\r' ? std::string("\r\n") : std::string(1, k);
            host_.send_block(static_cast<int>(win), 'L', echo);
        }
    }
    if (cmd == "sleep") {
        long ms;
        // The sole argument is the pause in milliseconds; a missing or extra argument gives the
        // usage message.
        if (l.args.size() != 1 || !number(l.args[0], &ms, err, "sleep")) return err->empty() ? (*err = "sleep MS", false) : false;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    }
    if (cmd == "close") {
        host_.close();
        return true;
    }
    if (cmd == "note") {
        std::string t;
        // Arguments are joined with single blanks and kept as written, quotes included; a token
        // taken as an option, such as "for=3", is not in the note.
        for (auto& a : l.args) t += (t.empty() ? "" : " ") + a;
        host_.note(t);
        return true;
    }
    *err = "unknown command " + cmd;
    return false;
}

}  // namespace

// A fresh Runner per call, so variables never carry from one script to the next.
ScriptResult run_script(Host& host, std::istream& script, const ScriptOptions& opt) {
    Runner r(host, opt);
    return r.run(script);
}

}  // namespace testhost
