#!/usr/bin/env bash
# Checks that no product code judges a path separator byte by byte.
#
#   check_separators.sh SOURCE_DIR FOLDER...
#
# Windows paths are CP932 text: the second byte of many double-byte characters is 0x5C,
# the byte of "\" (表 95 5C, ソ 83 5C, 予 97 5C), so a byte-wise search for "\" finds a
# separator inside a name and a byte-wise cut of a trailing "\" cuts a character in two.
# Every separator search, split, join and trailing cut goes through plat/base/path
# (is_separator_at, first_separator, last_separator, ends_with_separator,
# without_trailing_separators, last_component, join, concat, parse, split_path) or the
# text module's CP932-aware searches (find_char_cp932, rfind_char_cp932).
#
# The *.h/*.cpp files of the named folders of SOURCE_DIR (the build names them) are scanned,
# plat/base/path/ and plat/base/text/ left aside, for a backslash character literal
# compared with a byte, or searched for:
#   - x == '\\', x != '\\', '\\' == x, case '\\':, and x == / != a string literal that
#     begins with a backslash (name.substr(n - 2) == "\\.");
#   - find / rfind / find_first_of / find_last_of / find_first_not_of / find_last_not_of /
#     strchr / strrchr / memchr / memrchr / strpbrk / strstr / strcspn / strspn /
#     ends_with / starts_with / count called with '\\', with a string literal that holds a
#     backslash, or with a name this file gave such a string ("constexpr const char* kSeps
#     = "\\/";");
#   - std::replace whose old value is '\\'.
# The byte of "\\" counts in any spelling: '\\', '\x5c', '\134', 0x5C, 92, 0134 and
# 0b1011100, made a character type (char{92}, static_cast<char>(92), (char)92), and a name
# given one of them in the same file ("constexpr char kSep = 0x5C;", "char c{'\\'};").
# Comments are left aside. A line whose backslash is no separator (an escape in a
# message text, a version-resource query) says so with a comment holding
# "not a path separator" on that line or the line before. Each finding is printed as
# "FAIL: file:line: code"; the exit status is 1 with a finding, 0 without.
# tests/fixtures/separators/ holds small trees with each kind of finding and the check's
# own test (CTest separators.check.*).
set -euo pipefail

src=$1
shift
cd "$src"
mapfile -t files < <(find "$@" -type f \( -name '*.h' -o -name '*.cpp' \) \
                         -not -path 'plat/base/path/*' -not -path 'plat/base/text/*' | sort)
[ "${#files[@]}" -eq 0 ] && exit 0

# shellcheck disable=SC2016
awk '
    # The code with every spelling of the backslash byte as one token, @BS@: the character
    # literals, the numbers 0x5C and 92, and the names this file gave one of them.
    function canon(code,    sq, re, name) {
        sq = "\047"
        gsub(sq "\\\\\\\\" sq, "@BS@", code)
        gsub(sq "\\\\[xX]0*5[cC]" sq, "@BS@", code)
        gsub(sq "\\\\134" sq, "@BS@", code)
        code = " " code " "
        re = "[^A-Za-z0-9_.@]((0[xX]0*5[cC])|(0[bB]0*1011100)|(0+134)|92)[uUlL]*[^A-Za-z0-9_.]"
        while (match(code, re)) code = substr(code, 1, RSTART) "@BS@" substr(code, RSTART + RLENGTH - 1)
        # The byte made a character type: T{b}, T(b), static_cast<T>(b), (T)b.
        ctype = "((un)?signed[ \t]+)?(char|char8_t|char16_t|char32_t|wchar_t|int|(std[ \t]*::[ \t]*)?u?int8_t|(std[ \t]*::[ \t]*)?byte)"
        gsub("static_cast[ \t]*<[ \t]*" ctype "[ \t]*>[ \t]*\\([ \t]*@BS@[ \t]*\\)", "@BS@", code)
        gsub("\\([ \t]*" ctype "[ \t]*\\)[ \t]*@BS@", "@BS@", code)
        while (match(code, "[^A-Za-z0-9_:]" ctype "[ \t]*[({][ \t]*@BS@[ \t]*[)}]")) code = substr(code, 1, RSTART) "@BS@" substr(code, RSTART + RLENGTH)
        for (name in bsname) {
            re = "[^A-Za-z0-9_.>:]" name "[^A-Za-z0-9_]"
            while (match(code, re)) code = substr(code, 1, RSTART) "@BS@" substr(code, RSTART + RLENGTH - 1)
        }
        for (name in bsstring) {
            re = "[^A-Za-z0-9_.>:]" name "[^A-Za-z0-9_]"
            while (match(code, re)) code = substr(code, 1, RSTART) "@BSS@" substr(code, RSTART + RLENGTH - 1)
        }
        return code
    }
    FNR == 1 { block = 0; allowed_next = 0; split("", bsname); split("", bsstring) }
    {
        raw = $0
        allowed = allowed_next || index(raw, "not a path separator") > 0
        allowed_next = index(raw, "not a path separator") > 0
        # The code of the line: comments out, literals kept.
        line = raw; code = ""; i = 1; n = length(line)
        while (i <= n) {
            c = substr(line, i, 1); two = substr(line, i, 2)
            if (block) { if (two == "*/") { block = 0; i += 2 } else i++; continue }
            if (two == "/*") { block = 1; i += 2; code = code " "; continue }
            if (two == "//") break
            if (c == "\"" || c == "\047") {
                start = i
                for (i++; i <= n && substr(line, i, 1) != c; i++)
                    if (substr(line, i, 1) == "\\") i++
                i++
                code = code substr(line, start, i - start)
                continue
            }
            code = code c; i++
        }
        code = canon(code)
        # A name given the byte ("= 0x5C;", "{\047\\\\\047}") stands for it from here on.
        if (match(code, /[A-Za-z_][A-Za-z0-9_]*[ \t]*(=|\{)[ \t]*@BS@[ \t]*[;},]/)) {
            name = substr(code, RSTART, RLENGTH)
            sub(/[ \t]*(=|\{).*$/, "", name)
            bsname[name] = 1
        }
        # A name given a string literal that holds a backslash ("kSeps = \"\\\\/\";",
        # "kTail[] = ...", "kSeps{...}") stands for that string from here on.
        if (match(code, /[A-Za-z_][A-Za-z0-9_]*[ \t]*(\[[^]]*\])?[ \t]*(=|\{)[ \t]*"([^"\\]|\\[^\\])*\\\\/)) {
            name = substr(code, RSTART, RLENGTH)
            sub(/[ \t]*(\[[^]]*\])?[ \t]*(=|\{).*$/, "", name)
            bsstring[name] = 1
        }
        if (allowed) next
        bs = "@BS@"
        calls = "(find|rfind|find_first_of|find_last_of|find_first_not_of|find_last_not_of|strchr|strrchr|memchr|memrchr|strpbrk|strstr|strcspn|strspn|ends_with|starts_with|count)"
        hit = 0
        if (code ~ ("(==|!=)[ \t]*" bs) || code ~ (bs "[ \t]*(==|!=)") || code ~ ("case[ \t]+" bs)) hit = 1
        if (code ~ ("[^A-Za-z0-9_]" calls "[ \t]*\\([^;]*" bs)) hit = 1
        if (code ~ ("[^A-Za-z0-9_]" calls "[ \t]*\\([^;]*@BSS@")) hit = 1
        if (code ~ ("[^A-Za-z0-9_]" calls "[ \t]*\\([^;]*\"([^\"\\\\]|\\\\[^\\\\])*\\\\\\\\")) hit = 1
        if (code ~ ("replace[ \t]*\\([^,;]*,[^,;]*,[ \t]*" bs)) hit = 1
        if (code ~ ("(==|!=)[ \t]*\"\\\\\\\\")) hit = 1
        if (hit) {
            gsub(/^[ \t]+/, "", raw)
            print "FAIL: " FILENAME ":" FNR ": " raw
            failed = 1
        }
    }
    END { exit failed ? 1 : 0 }
' "${files[@]}"
