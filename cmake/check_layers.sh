#!/usr/bin/env bash
# Checks the layering of the suite.
#
#   check_layers.sh [--qt-headers QT_INCLUDE_DIR] [--levels TABLE] --sources SOURCE_DIR FOLDER...
#     From the sources, before anything is compiled (the build runs this first with both,
#     and a failure stops it), over the named folders of SOURCE_DIR (the build names them):
#
#     --levels TABLE (cmake/layers.txt): every include of every source and header that
#     names a file of the tree (quoted or angled, beside the including file or on the
#     include path: the source folder, and tests/ for the tests and the benchmarks) is
#     allowed by the rule of the including file in the table of levels, and a private
#     header (*_internal.h, internal.h) is included only in its own folder and its tests.
#     A finding names the file, the line, the include and the rule:
#       FAIL: forms/a.cpp:3: #include "frame/kvt.h" breaks rule forms: forms/ may include ...
#     A file of code that no rule covers is a finding too. (The screens' tests also have
#     tests/print/job/ on their include path, which their rule allows whole; an include
#     found only there is not judged.)
#
#     --qt-headers QT_INCLUDE_DIR: no file of the named folders outside the places that may
#     use Qt (the tests and the benchmarks may use it: they are not scanned for this)
#       - includes a Qt header, directly or through the headers it includes (includes of
#         files of the tree followed, quoted or angled: <plat/win/win_qt.h> is the same
#         file as "plat/win/win_qt.h"; a quoted include that names no file of the tree,
#         "QImage", is looked up where an angled one is, so it counts as Qt's), or
#       - names a Qt type (QImage, QIODevice, Qt::, qint32, ...) in its code, comments and
#         texts left aside: a forward declaration ("class QImage; const QImage* f();")
#         hands Qt objects out as surely as an include does. Qt's class names are the
#         file names of the installed Qt include folder (QT_INCLUDE_DIR/Qt*/Q*); the
#         bookmark library's own types (QPDF, QPDFObjectHandle, ...) are not Qt's; or
#       - includes a header through a macro ("#include HEADER"), which the scan cannot
#         follow to what it names.
#     Every C and C++ file ending is scanned (.c .cc .cpp .cxx .c++ .h .hh .hpp .hxx .h++
#     .inc .inl .ipp .tpp .tcc .ixx .cppm), and any other file of the tree that one of
#     them includes, whatever its name.
#     The places that may use Qt:
#       - the platform layer's sources on Qt (plat/{win,gdi,ui,print,image}/*.cpp) and its
#         Qt-side headers (plat/**/*_qt.h) and private headers (*_internal.h, ui/internal.h);
#       - the print program's screens (print/screens/) and its on-screen page
#         (print/engine/print_view.cpp);
#       - the tests and the benchmarks (tests/, bench/), which are not scanned here.
#     Every other header of plat/ is public and Qt-free; plat/base/ uses no Qt at all.
#     tests/fixtures/layers/ holds small trees with each kind of fault and the check's
#     own test (CTest layers.check.*: the Qt rule; layers.levels.*: one tree per rule of
#     the table, and one that keeps them all).
#
#   check_layers.sh BUILD_DIR SOURCE_DIR
#     From what the compiler and the linker really used (the CTest case `layers`):
#      - no object (precompiled headers included) outside the places above was built from
#        a Qt header, and no file there is compiled with a Qt include folder;
#      - the text window's objects include nothing of frame/, and the text window program
#        links no library of the frame;
#      - the relay programs need no Qt library.
set -euo pipefail
# The code scan both build checks share (comments and literals blanked).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The places that may include Qt (paths relative to the source folder).
qt_allowed='^(plat/(win|gdi|ui|print|image)/[^/]*\.cpp|plat/.*(_qt|_internal)\.h|plat/ui/internal\.h|print/screens/.*|print/engine/print_view\.cpp)$'
# A Qt header as an angled include names it: <QImage>, <QtGui/QImage>, <qnamespace.h>.
qt_header='^(Q[A-Za-z0-9_]*|Qt[A-Za-z0-9]*/.*|q[a-z0-9_]*\.h)$'

# C and C++ files by their ending (any other file is scanned when one of these includes it).
code_ending='\.(c|cc|cpp|cxx|c\+\+|h|hh|hpp|hxx|h\+\+|inc|inl|ipp|tpp|tcc|ixx|cppm)$'

# Qt's class names: the header files of the Qt include folder QT_INCLUDE_DIR/Qt*/ that are
# named like a class (QImage, QIODevice, QHBoxLayout), one a line; the module headers
# (QtGui, QtMath, ...) name no type. The bookmark library's QPDF* types are not Qt's.
qt_class_names() {
    { find "$1"/Qt* -maxdepth 1 -type f -name 'Q*' ! -name '*.*' -printf '%f\n' 2>/dev/null || true; } |
        { grep -E '^Q[A-Za-z0-9_]+$' || true; } | { grep -vE '^(Qt[A-Z0-9_]|QPDF)' || true; } | LC_ALL=C sort -u
}

# Files (one a line on stdin) whose code names a Qt type: "file:line: name". Comments,
# string and character literals are left aside; a comment runs on over lines. $1: the file
# of Qt's class names.
qt_names() {
    # shellcheck disable=SC2016
    xargs -r awk -v names="$1" "$(cat "$here/code_text.awk")"'
        BEGIN { while ((getline n < names) > 0) qt[n] = 1; close(names) }
        FNR == 1 { block = 0 }
        {
            line = $0
            code = code_text(line)
            while (match(code, /[^A-Za-z0-9_](Q[A-Za-z0-9_]+|q(u?int(8|16|32|64)|real|sizetype|u?longlong|u?intptr|ptrdiff))[^A-Za-z0-9_]/)) {
                name = substr(code, RSTART + 1, RLENGTH - 2)
                if (name == "Qt" || name ~ /^q/ || (name in qt)) print FILENAME ":" FNR ": " name
                code = substr(code, RSTART + RLENGTH - 1)
            }
        }'
}

# The files (one a line in $1) and their includes, for both source scans: the list first
# (to resolve includes of the tree; "C" marks a C or C++ file by its ending, "F" any other
# file), then one line per include of any text file: I, file, line, "<" or a quote, name.
include_lines() {
    echo "$1" | awk -v code="$code_ending" '{ print ($0 ~ code ? "C" : "F") "\t" $0 }'
    # shellcheck disable=SC2086
    grep -IHnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' $1 |
        sed -E 's/^([^:]*):([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^>"]*)[>"].*/I\t\1\t\2\t\3\t\4/' || true
}

# norm(path): the path with "." and ".." steps taken and doubled separators dropped.
# shellcheck disable=SC2016
norm_awk='
        function norm(p,   n, i, parts, out, k) {
            n = split(p, parts, "/"); k = 0
            for (i = 1; i <= n; i++) {
                if (parts[i] == "." || parts[i] == "") continue
                if (parts[i] == "..") { if (k > 0) k--; continue }
                out[++k] = parts[i]
            }
            p = ""
            for (i = 1; i <= k; i++) p = p (i > 1 ? "/" : "") out[i]
            return p
        }'

scan_sources() {
    local qt_dir=$1 src=$2 rc=0 names macros
    shift 2
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    qt_class_names "$qt_dir" >"$work/qt-names"
    if [ "$(wc -l <"$work/qt-names")" -lt 100 ]; then
        echo "FAIL: too few Qt class names in $qt_dir (is it Qt's include folder?)" >&2
        return 2
    fi
    cd "$src"
    local files
    # The tests and the benchmarks may use Qt: not scanned here (the level check covers them).
    files=$(find "$@" -type f | { grep -vE '^(tests|bench)/' || true; } | LC_ALL=C sort)
    include_lines "$files" | awk -F'\t' -v allowed="$qt_allowed" -v qt="$qt_header" -v scanned="$work/scanned" "$norm_awk"'
        $1 == "C" { known[$2] = 1; code[$2] = 1; next }
        $1 == "F" { known[$2] = 1; next }
        $1 == "I" {
            file = $2; kind = $4; target = $5
            # A file of the tree, however it is spelled: the source folder is on every
            # include path, so <plat/x.h> finds the same file as "plat/x.h"; a quoted
            # include also looks beside the including file. One that names no file of the
            # tree is looked for on the include path, quoted or angled: a Qt header there.
            dir = file; sub(/\/[^\/]*$/, "", dir)
            if (kind == "\"" && (norm(dir "/" target) in known)) to = norm(dir "/" target)
            else if (norm(target) in known) to = norm(target)
            else {
                if (target ~ qt && !(file in reach)) { reach[file] = kind target (kind == "<" ? ">" : "\""); via[file] = "" }
                next
            }
            edges[++n_edges] = file "\t" to
        }
        END {
            # The files scanned: the C and C++ files, and whatever they include.
            for (f in code) scan[f] = 1
            do {
                changed = 0
                for (i = 1; i <= n_edges; i++) {
                    split(edges[i], e, "\t")
                    if ((e[1] in scan) && !(e[2] in scan)) { scan[e[2]] = 1; changed = 1 }
                }
            } while (changed)
            for (f in scan) print f > scanned
            close(scanned)
            # Whatever includes a file that reaches Qt reaches Qt, until nothing changes.
            do {
                changed = 0
                for (i = 1; i <= n_edges; i++) {
                    split(edges[i], e, "\t")
                    if ((e[2] in reach) && !(e[1] in reach)) {
                        reach[e[1]] = reach[e[2]]; via[e[1]] = e[2]; changed = 1
                    }
                }
            } while (changed)
            bad = 0
            for (f in scan) {
                if (!(f in reach) || f ~ allowed) continue
                chain = f
                for (g = f; via[g] != ""; g = via[g]) chain = chain " -> " via[g]
                print "FAIL: " chain " -> " reach[f]
                bad = 1
            }
            exit bad
        }' | LC_ALL=C sort || rc=$?
    # The files outside the places that may use Qt must not name a Qt type either.
    names=$(LC_ALL=C sort "$work/scanned" | grep -vE "$qt_allowed" | qt_names "$work/qt-names" | LC_ALL=C sort)
    if [ -n "$names" ]; then
        echo "$names" | sed 's/^/FAIL: names a Qt type: /'
        rc=1
    fi
    # An include through a macro names no header the scan can follow: outside the places
    # that may use Qt it could bring Qt in unseen, so it is a finding of its own.
    macros=$(LC_ALL=C sort "$work/scanned" | grep -vE "$qt_allowed" |
             xargs -r grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[A-Za-z_]' | LC_ALL=C sort || true)
    if [ -n "$macros" ]; then
        echo "$macros" | sed -E 's/^([^:]*:[0-9]+):.*$/FAIL: includes through a macro, which the check cannot follow: \1/'
        rc=1
    fi
    if [ "$rc" -ne 0 ]; then
        echo "FAIL: Qt is used outside the places that may use it (see cmake/check_layers.sh," \
             "plat/README.md): use the Qt-free plat headers" >&2
        return 1
    fi
    echo "ok: Qt is included and named only where it may be"
}

# The level check: every include of the tree judged by the table of levels (cmake/layers.txt).
# $1: the table; the rest: the folders (relative to the current folder, the source folder).
# Prints one finding a line ("FAIL: file:line: #include ... breaks rule ..."), sorted, and
# returns 1 with a finding.
check_levels() {
    local table=$1 files
    shift
    [ -r "$table" ] || { echo "FAIL: no level table $table" >&2; return 2; }
    files=$(find "$@" -type f | LC_ALL=C sort)
    include_lines "$files" | awk -F'\t' -v table="$table" -v shown="${table_name:-$table}" "$norm_awk"'
        function covers(f, p) { return f ~ /\/$/ ? index(p, f) == 1 : p == f }
        function skipped(p,   i) { for (i = 1; i <= n_skip; i++) if (index(p, skip[i]) == 1) return 1; return 0 }
        # The plain rule that names the file most closely (0: none); tests/<folder>/ aside.
        function plain_rule(p,   i, best, len) {
            best = 0; len = 0
            for (i = 1; i <= n_rules; i++)
                if (covers(files[i], p) && length(files[i]) > len) { best = i; len = length(files[i]) }
            return best
        }
        # The rule of a file: sets r_name, r_files and r_allow (allowances, blank-separated);
        # 0 when no rule covers it.
        function rule_of(p,   i, r, a, n, k) {
            r = plain_rule(p)
            if (p ~ /^tests\// && tests_rule != "" && (r == 0 || files[r] !~ /^tests\//)) {
                r = plain_rule(substr(p, 7))
                if (r == 0 || files[r] ~ /^tests\//) return 0
                n = split(allow[r], a, " ")
                r_allow = allow[r]
                for (k = 1; k <= n; k++) r_allow = r_allow " tests/" a[k]
                r_allow = r_allow " " tests_extra
                r_name = tests_rule; r_files = "tests/" files[r]
            } else {
                if (r == 0) return 0
                r_name = name[r]; r_files = files[r]; r_allow = allow[r]
            }
            if (p in widen) { r_name = r_name " + " widen_name[p]; r_allow = r_allow " " widen[p]; r_files = p }
            return 1
        }
        function allowed(t, list,   a, n, k) {
            n = split(list, a, " ")
            for (k = 1; k <= n; k++) if (covers(a[k], t)) return 1
            return 0
        }
        BEGIN {
            while ((getline line < table) > 0) {
                sub(/#.*/, "", line)
                n = split(line, fld, /[ \t]+/)
                if (n > 0 && fld[1] == "") { for (k = 1; k < n; k++) fld[k] = fld[k + 1]; n-- }
                if (n <= 0) continue
                if (n < 2) { print "FAIL: " shown ": a rule without files: " line; bad_table = 1; continue }
                rest = ""
                for (k = 3; k <= n; k++) rest = rest (rest == "" ? "" : " ") fld[k]
                if (fld[1] == "skip") { for (k = 2; k <= n; k++) skip[++n_skip] = fld[k]; continue }
                if (n < 3) { print "FAIL: " shown ": rule " fld[1] " allows nothing"; bad_table = 1; continue }
                if (fld[1] == "private") {
                    # Its allowances are fixed: the own folder of the header and the tests of it.
                    if (rest != "<folder>/ tests/<folder>/") {
                        print "FAIL: " shown ": a private header is included by <folder>/ tests/<folder>/, not " rest
                        bad_table = 1
                    }
                    g = fld[2]; sub(/^<folder>\//, "", g); gsub(/\./, "\\.", g); gsub(/\*/, "[^/]*", g)
                    private_re[++n_private] = "^" g "$"
                    continue
                }
                if (fld[2] == "tests/<folder>/") { tests_rule = fld[1]; tests_extra = rest; continue }
                if (fld[3] == "+") { widen[fld[2]] = substr(rest, 3); widen_name[fld[2]] = fld[1]; continue }
                ++n_rules; name[n_rules] = fld[1]; files[n_rules] = fld[2]; allow[n_rules] = rest
            }
            close(table)
            if (n_rules == 0) { print "FAIL: " shown ": no rule"; bad_table = 1 }
        }
        $1 == "C" { if (!skipped($2)) { known[$2] = 1; code[$2] = 1 }; next }
        $1 == "F" { if (!skipped($2)) known[$2] = 1; next }
        $1 == "I" {
            file = $2; kind = $4; target = $5
            if (!(file in known)) next
            # The file the compiler would take: a quoted include beside the including file
            # first, then on the include path (the source folder; tests/ for the tests and
            # the benchmarks). One that names no file of the tree is not judged here.
            dir = file; sub(/\/[^\/]*$/, "", dir)
            if (kind == "\"" && (norm(dir "/" target) in known)) to = norm(dir "/" target)
            else if (norm(target) in known) to = norm(target)
            else if (norm("tests/" target) in known) to = norm("tests/" target)
            else next
            ++n_inc; inc_file[n_inc] = file; inc_line[n_inc] = $3
            inc_text[n_inc] = (kind == "<" ? "<" target ">" : "\"" target "\"") (to == target ? "" : " (" to ")")
            inc_to[n_inc] = to
        }
        END {
            if (bad_table) exit 2
            # The files judged: the C and C++ files and whatever they include.
            for (f in code) scan[f] = 1
            n_scan = 0
            for (f in code) n_scan++
            do {
                changed = 0
                for (i = 1; i <= n_inc; i++)
                    if ((inc_file[i] in scan) && !(inc_to[i] in scan)) { scan[inc_to[i]] = 1; n_scan++; changed = 1 }
            } while (changed)
            bad = 0
            for (f in scan) {
                if (rule_of(f)) continue
                print "FAIL: " f ": no rule of " shown " covers this file"; bad = 1
            }
            for (i = 1; i <= n_inc; i++) {
                f = inc_file[i]; t = inc_to[i]
                if (!(f in scan) || !rule_of(f)) continue
                checked++
                head = "FAIL: " f ":" inc_line[i] ": #include " inc_text[i]
                if (!allowed(t, r_allow)) {
                    print head " breaks rule " r_name ": " r_files " may include " r_allow; bad = 1
                }
                base = t; sub(/^.*\//, "", base)
                own = t; sub(/[^\/]*$/, "", own)
                for (k = 1; k <= n_private; k++)
                    if (base ~ private_re[k] && index(f, own) != 1 && index(f, "tests/" own) != 1) {
                        print head " breaks rule private: " t " is included only by " own " and tests/" own; bad = 1
                        break
                    }
            }
            if (!bad) print "ok: every include keeps the levels of " shown " (" checked " includes of " n_scan " files)"
            exit bad
        }' | LC_ALL=C sort -t: -k2,2 -k3,3n
}

usage() {
    echo "usage: $0 [--qt-headers QT_INCLUDE_DIR] [--levels TABLE] --sources SOURCE_DIR FOLDER..." >&2
    exit 2
}
if [ "${1:-}" = "--qt-headers" ] || [ "${1:-}" = "--levels" ]; then
    qt_dir="" table="" src=""
    while [ $# -gt 0 ]; do
        case "$1" in
            --qt-headers) [ $# -ge 2 ] || usage; qt_dir=$2; shift 2 ;;
            --levels) [ $# -ge 2 ] || usage; table=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
            --sources) [ $# -ge 2 ] || usage; src=$(cd "$2" && pwd); shift 2; break ;;
            *) usage ;;
        esac
    done
    if [ -z "$src" ] || [ $# -eq 0 ]; then usage; fi
    rc=0
    if [ -n "$table" ]; then
        # Findings name the table as the tree names it (cmake/layers.txt).
        table_name=$(basename "$(dirname "$table")")/$(basename "$table")
        level_rc=0
        (cd "$src" && check_levels "$table" "$@") || level_rc=$?
        if [ "$level_rc" -eq 1 ]; then
            echo "FAIL: an include crosses the levels of the suite (see $table_name, plat/README.md)" >&2
        fi
        [ "$level_rc" -gt "$rc" ] && rc=$level_rc
    fi
    if [ -n "$qt_dir" ]; then
        qt_rc=0
        scan_sources "$qt_dir" "$src" "$@" || qt_rc=$?
        [ "$qt_rc" -gt "$rc" ] && rc=$qt_rc
    fi
    exit "$rc"
fi

build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
fail=0

deps_of() {  # every header the objects under the given target folder were built from
  ninja -C "$build" -t deps | awk -v dir="$1" '
    /^[^ \t].*: #deps/ { keep = index($1, dir) > 0; next }
    keep && NF { print $1 }' | sort -u | (cd "$build" && xargs -r realpath -m -s --)
}

check_deps() {  # target-folder pattern, description, forbidden regular expression
  local dir=$1 what=$2 bad=$3 hits n
  n=$(deps_of "$dir" | wc -l)
  if [ "$n" -eq 0 ]; then
    echo "FAIL: no dependency records for $dir (was it built?)"; fail=1; return
  fi
  hits=$(deps_of "$dir" | grep -E "$bad" | sort -u || true)
  if [ -n "$hits" ]; then
    echo "FAIL: $what:"; echo "$hits" | sed 's/^/  /'; fail=1
  else
    echo "ok: $what ($n headers checked)"
  fi
}

# Every object of the build outside the places that may use Qt (its source named by the
# object's path: <folder>/CMakeFiles/<target>.dir/<source>.o), with the Qt headers it was
# built from.
qt_objects() {
  ninja -C "$build" -t deps | awk -v allowed="$qt_allowed" '
    /^[^ \t].*: #deps/ {
      obj = $1; sub(/:$/, "", obj)
      folder = obj; sub(/\/CMakeFiles\/.*$/, "", folder)
      source = obj; sub(/^.*\/CMakeFiles\/[^\/]*\.dir\//, "", source); sub(/\.o$/, "", source)
      # A precompiled header counts as a source file of its folder.
      if (source ~ /^cmake_pch\.hxx\.(gch|pch)$/) source = "cmake_pch.cpp"
      keep = folder ~ /^(plat|common|frame|textwin|forms|print|relay|standins|tools)(\/|$)/ &&
             (folder "/" source) !~ allowed
      checked += keep
      next
    }
    keep && NF && $1 ~ /\/(qt6|Qt[A-Za-z]+)\// { print obj " <- " $1 }
    END { print checked > "/dev/stderr" }'
}
qt_report=$(mktemp)
trap 'rm -f "$qt_report"' EXIT
hits=$(qt_objects 2>"$qt_report" | sort -u)
checked=$(cat "$qt_report")
if [ "${checked:-0}" -eq 0 ]; then
  echo "FAIL: no dependency records of the programs' objects (was it built?)"; fail=1
elif [ -n "$hits" ]; then
  echo "FAIL: objects outside the places that may use Qt were built from Qt headers:"
  echo "$hits" | head -n 40 | sed 's/^/  /'; fail=1
else
  echo "ok: no object outside the places that may use Qt includes a Qt header ($checked objects checked)"
fi

# No file outside the places that may use Qt is compiled with a Qt include folder (a library
# that links Qt publicly hands its callers those folders, and <QImage> or
# <plat/win/win_qt.h> would then compile there).
qt_dirs=$(awk -v src="$src/" -v allowed="$qt_allowed" '
    /"command":/ { cmd = $0; next }
    /"file":/ {
        f = $0; sub(/^[^:]*: *"/, "", f); sub(/",? *$/, "", f)
        if (index(f, src) != 1) next
        f = substr(f, length(src) + 1)
        if (f !~ /^(plat|common|frame|textwin|forms|print|relay|standins|tools)\// || f ~ allowed) next
        checked++
        if (cmd ~ /-(I|isystem) *[^ ]*[Qq]t6/) print "  " f
    }
    END { print checked + 0 > "/dev/stderr" }' "$build/compile_commands.json" 2>"$qt_report")
checked=$(cat "$qt_report")
if [ "${checked:-0}" -eq 0 ]; then
  echo "FAIL: no compile commands of the programs' files (compile_commands.json)"; fail=1
elif [ -n "$qt_dirs" ]; then
  echo "FAIL: files outside the places that may use Qt are compiled with Qt include folders:"
  echo "$qt_dirs" | head -n 40; fail=1
else
  echo "ok: no file outside the places that may use Qt gets a Qt include folder ($checked files checked)"
fi

check_deps "textwin/CMakeFiles/" "the text window includes nothing of frame/" "^$src/frame/"

link_line() { ninja -C "$build" -t commands "$1" | tail -n 1; }

if link_line bin/kvtw | grep -q 'libqel_frame\.a'; then
  echo "FAIL: kvtw links the frame's library"; fail=1
else
  echo "ok: kvtw links nothing of the frame"
fi
for prog in proxy_kvterm qel_ssl_telnet; do
  [ -e "$build/bin/$prog" ] || continue
  if readelf -d "$build/bin/$prog" | grep -E 'NEEDED.*libQt' >/dev/null; then
    echo "FAIL: $prog needs a Qt library"; fail=1
  elif link_line "bin/$prog" | grep -qE 'libqel_plat_(win|gdi|ui|print|image)\.a|Qt6'; then
    echo "FAIL: $prog links a window, drawing or Qt library"; fail=1
  else
    echo "ok: $prog links no Qt"
  fi
done
exit $fail
