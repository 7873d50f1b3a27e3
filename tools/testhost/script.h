// The test host's script language: one command per line, run in order against a Host.
// The language is described in tools/testhost/README.md.
#pragma once

#include "tools/testhost/host.h"

#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace testhost {

// A data token of a script: the bytes (CP932) and, per byte, whether it came from an
// escape (\xNN and the like) and is therefore never a wildcard.
struct Data {
    std::string bytes;
    std::vector<bool> literal;
    void append(const Data& d) {
        bytes += d.bytes;
        literal.insert(literal.end(), d.literal.begin(), d.literal.end());
    }
};

// Splits one script line into tokens: blanks separate, "..." keeps blanks and escapes,
// '#' outside quotes starts a comment. Quoted tokens keep their quotes so parse_data can
// tell them apart. Returns false with *error set for an unterminated quote.
bool tokenize(const std::string& line, std::vector<std::string>* tokens, std::string* error);
// The numbers a script took from the frame's answers (expect ... "{name}"), by name.
using Vars = std::map<std::string, long long>;

// A data token: "quoted" (escapes \\ \" \n \r \t \e \0 \xNN \{) or a bare word. Text is
// UTF-8 in the script and becomes CP932; escapes give their bytes as they stand. In a
// quoted token, {EXPR} is the decimal value of an integer expression over the variables
// (+ - * / and parentheses, division rounding towards zero); without variables (vars
// nullptr) such a token is an error.
bool parse_data(const std::string& token, Data* out, std::string* error, const Vars* vars = nullptr);
// The value of an integer expression over the variables; false with *error set for a
// syntax error, an unknown name, a division by zero or a value beyond +-10^15.
bool eval_expr(std::string_view expr, const Vars& vars, long long* value, std::string* error);

struct ScriptResult {
    bool ok = true;
    int line = 0;          // the failing line (1-based), 0 when ok
    std::string message;   // what failed
};

struct ScriptOptions {
    int default_timeout_ms = 10000;
    std::ostream* trace = nullptr;  // each command as it runs ("" for none)
};

ScriptResult run_script(Host& host, std::istream& script, const ScriptOptions& opt = {});

}  // namespace testhost
