#!/usr/bin/env bash
# Checks that product code opens no file by itself.
#
#   check_file_opens.sh --sources SOURCE_DIR FOLDER...
#     The build runs this before anything is compiled, and a failure stops it. Every file
#     of the named folders (of SOURCE_DIR; the build names the product folders) outside
#     plat/base/fs/ must open files through plat::fs (the one gate that refuses a FIFO, a
#     device or a socket without blocking and bounds whole-file reads), never by itself:
#       - open(... O_...), ::open(, openat(, open64(, creat(, fopen(, freopen(, mkstemp(
#         (also as ::name( or std::name();
#       - std::ifstream, std::ofstream, std::fstream (and their basic_ forms);
#       - QFile, QSaveFile, QTemporaryFile.
#     Comments, string and character literals and #include lines are left aside. Each
#     finding is reported as "FAIL: file:line: what"; the exit status is 1 when there is
#     one. A file may be allowed only through the list below, each entry with its reason.
#     tests/fixtures/file_opens/ holds small trees the check must flag or pass, each with
#     its expected report (CTest file_opens.check.*).
set -euo pipefail
# The code scan both build checks share (comments and literals blanked).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Files (relative to SOURCE_DIR) allowed to open files by themselves, with the reason.
allowed=(
    # The path mapper lists folders to find a name ignoring case; the gate maps every
    # name through it, so it cannot call the gate.
    "plat/base/path/path.cpp|path mapper: lists folders for the gate itself"
)

if [ "${1:-}" != "--sources" ] || [ $# -lt 3 ]; then
    echo "usage: $0 --sources SOURCE_DIR FOLDER..." >&2
    exit 2
fi
src=$(cd "$2" && pwd)
shift 2

is_allowed() {
    local f=$1 entry
    for entry in "${allowed[@]}"; do
        [ "${entry%%|*}" = "$f" ] && return 0
    done
    return 1
}

files=()
for dir in "$@"; do
    [ -d "$src/$dir" ] || continue
    while IFS= read -r f; do
        rel=${f#"$src"/}
        case "$rel" in plat/base/fs/*) continue ;; esac
        is_allowed "$rel" && continue
        files+=("$rel")
    done < <(find "$src/$dir" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' \) | LC_ALL=C sort)
done

found=0
if [ ${#files[@]} -gt 0 ]; then
    # shellcheck disable=SC2016
    report=$(cd "$src" && awk "$(cat "$here/code_text.awk")"'
        FNR == 1 { block = 0 }
        {
            line = $0
            if (!block && line ~ /^[ \t]*#[ \t]*include/) next
            code = code_text(line)
            what = ""
            if (match(code, /[^A-Za-z0-9_.>:](std)?::(open|openat|open64|creat|fopen|freopen|mkstemp|mkostemp)[ \t]*\(/) ||
                match(code, /[^A-Za-z0-9_.>:](openat|open64|creat|fopen|freopen|mkstemp|mkostemp)[ \t]*\(/) ||
                match(code, /[^A-Za-z0-9_.>:]open[ \t]*\([^;]*O_(RDONLY|WRONLY|RDWR|CREAT|PATH|DIRECTORY)/))
                what = substr(code, RSTART + 1, RLENGTH - 1)
            else if (match(code, /[^A-Za-z0-9_](basic_)?(i|o)?fstream[^A-Za-z0-9_]/) ||
                     match(code, /[^A-Za-z0-9_](QFile|QSaveFile|QTemporaryFile)[^A-Za-z0-9_]/))
                what = substr(code, RSTART + 1, RLENGTH - 2)
            if (what != "") {
                sub(/[ \t]*\(.*$/, "(", what)
                print "FAIL: " FILENAME ":" FNR ": opens a file by itself: " what " (use plat::fs)"
            }
        }' "${files[@]}")
    if [ -n "$report" ]; then
        echo "$report"
        found=1
    fi
fi
exit $found
