#!/usr/bin/env bash
# Checks that the suite's code opens no file by itself.
#
#   check_file_opens.sh --sources SOURCE_DIR FOLDER...
#     The build runs this before anything is compiled, and a failure stops it. Every file
#     of the named folders (of SOURCE_DIR; the build names the product folders, the
#     stand-ins and the tools) outside plat/base/fs/ must open files through plat::fs (the
#     one gate that refuses a FIFO, a device or a socket without blocking and bounds
#     whole-file reads), never by itself and never by handing a name to a library that
#     opens it:
#       - open(, ::open( (whatever its flags, on this line or the next; a declaration of a
#         function named open, "bool open(const char* p);", is no call), openat(,
#         openat64(, open64(, creat(, creat64(, fopen(, fopen64(, freopen(, freopen64(,
#         popen(, mkstemp(, mkostemp(, mkstemps(, mkostemps(, mkdtemp( (also as ::name( or
#         std::name();
#       - std::ifstream, std::ofstream, std::fstream (and their basic_ forms);
#       - std::filesystem::copy_file( and ::copy( (also through a namespace alias of
#         std::filesystem, "namespace fs = std::filesystem;"), which open both files by name;
#       - OpenSSL's loaders that take a file name or a FILE*: SSL_CTX_use_*_file,
#         SSL_use_*_file, SSL_CTX_load_verify_*, SSL_CTX_set_default_verify_*,
#         X509_STORE_load_*, X509_STORE_set_default_paths, X509_LOOKUP_load_file,
#         X509_LOOKUP_add_dir, X509_load_*_file, BIO_new_file, BIO_*_filename,
#         SSL_load_client_CA_file, SSL_add_*_cert_subjects_to_stack, OSSL_STORE_open,
#         CONF_modules_load_file, PEM_read_* and PEM_write_* (the FILE* forms; the _bio
#         forms work on memory), d2i_*_fp and i2d_*_fp;
#       - xmlsec's and libxml2's loaders by name: xmlSec*Load( and xmlSec*Save( (the key,
#         certificate and key-manager file loaders; the *Memory forms take bytes),
#         xmlReadFile, xmlParseFile, xmlCtxtReadFile, htmlReadFile, htmlParseFile,
#         xmlSaveFile, xmlSaveFormatFile (and their Enc forms), xmlReaderForFile,
#         xmlNewTextReaderFilename, xmlParserInputBufferCreateFilename,
#         xmlOutputBufferCreateFilename;
#       - QFile, QSaveFile, QTemporaryFile; a QImage, QPixmap, QIcon, QMovie or
#         QImageReader made from a file name (one argument, or a name and a format; a
#         QImageReader on a device, "&buffer", is none; a declaration of a function that
#         returns one is none); .load( and ->load( with an argument (QImage::load,
#         QPixmap::load; std::atomic's load(memory_order) is none); .setFileName( and
#         ->setFileName(.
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
    # The e-filing stand-ins read returns and schemas by name (xmlReadFile), load the
    # signing key by name (xmlSecCryptoAppKeyLoad) and append their call log by name.
    # They belong to the e-filing work, which routes them through the gate; each entry
    # goes once its file no longer needs it.
    "standins/efile/Kestrum.cpp|e-filing stand-in: reads the return by name (xmlReadFile), to be routed through the gate"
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
        # The argument text of a call whose "(" is at position p of s, up to its matching
        # ")" on this line (the rest of the line when it runs on).
        function args_of(s, p,    depth, i, c) {
            depth = 0
            for (i = p; i <= length(s); i++) {
                c = substr(s, i, 1)
                if (c == "(" || c == "{" || c == "[") depth++
                else if (c == ")" || c == "}" || c == "]") { depth--; if (depth == 0) return substr(s, p + 1, i - p - 1) }
            }
            return substr(s, p + 1)
        }
        # The top-level arguments of an argument text, in parts[1..n]; n.
        function split_args(a, parts,    n, depth, i, c, from) {
            n = 0; depth = 0; from = 1
            split("", parts)
            for (i = 1; i <= length(a); i++) {
                c = substr(a, i, 1)
                if (c == "(" || c == "{" || c == "[") depth++
                else if (c == ")" || c == "}" || c == "]") depth--
                else if (c == "," && depth == 0) { parts[++n] = substr(a, from, i - from); from = i + 1 }
            }
            parts[++n] = substr(a, from)
            return n
        }
        function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
        # A parameter declaration ("const QString& name", "HBITMAP bitmap"): two names.
        function is_parameter(a) {
            a = trim(a)
            return a ~ /^(const[ \t]+)?[A-Za-z_][A-Za-z0-9_:<>]*([ \t]+|[ \t]*[&*]+[ \t]*)[A-Za-z_][A-Za-z0-9_]*$/
        }
        # An image type made from a file name: true for (name) and (name, "format") (the
        # literal blanked); false for sizes, data and declarations.
        function image_from_name(type, a,    parts, n) {
            n = split_args(a, parts)
            if (trim(parts[1]) == "" || is_parameter(parts[1])) return 0
            if (type == "QImageReader" || type == "QMovie") return substr(trim(parts[1]), 1, 1) != "&"
            if (n == 1) return 1
            return n == 2 && trim(parts[2]) == ""
        }
        # A call of a function named open at position p (the "o") of s: not a declaration
        # ("bool open(", "int* open(") unless the name before is return.
        function open_call(s, p,    before, name) {
            before = substr(s, 1, p - 1)
            sub(/[ \t]+$/, "", before)
            if (before ~ /[*&]$/) return 0
            if (before ~ /[A-Za-z0-9_]$/) {
                name = before
                sub(/^.*[^A-Za-z0-9_]/, "", name)
                return name == "return" || name == "co_return"
            }
            return 1
        }
        # What the code line opens by itself ("" when nothing).
        function opens(code,    rest, name, q, a) {
            if (match(code, /[^A-Za-z0-9_.>:](std)?::(open|openat|openat64|open64|creat|creat64|fopen|fopen64|freopen|freopen64|popen|mkstemp|mkostemp|mkstemps|mkostemps|mkdtemp)[ \t]*\(/) ||
                match(code, /[^A-Za-z0-9_.>:](openat|openat64|open64|creat|creat64|fopen|fopen64|freopen|freopen64|popen|mkstemp|mkostemp|mkstemps|mkostemps|mkdtemp)[ \t]*\(/))
                return call_text(substr(code, RSTART + 1, RLENGTH - 1))
            rest = code
            while (match(rest, /[^A-Za-z0-9_.>:]open[ \t]*\(/)) {
                if (open_call(rest, RSTART + 1)) return "open("
                rest = substr(rest, RSTART + RLENGTH)
            }
            if (match(code, /[^A-Za-z0-9_.>:](::)?(SSL_CTX_use_[A-Za-z0-9_]*_file|SSL_use_[A-Za-z0-9_]*_file|SSL_CTX_load_verify_(locations|file|dir|store)|SSL_CTX_set_default_verify_(paths|file|dir|store)|X509_STORE_load_(locations|file|path|store)|X509_STORE_set_default_paths|X509_LOOKUP_load_file|X509_LOOKUP_add_dir|X509_load_(cert|crl|cert_crl)_file|BIO_new_file|BIO_(read|write|append|rw)_filename|SSL_load_client_CA_file|SSL_add_(file|dir)_cert_subjects_to_stack|OSSL_STORE_open|OSSL_STORE_open_ex|CONF_modules_load_file|(d2i|i2d)_[A-Za-z0-9_]*_fp)[ \t]*\(/))
                return call_text(substr(code, RSTART + 1, RLENGTH - 1))
            rest = code
            while (match(rest, /[^A-Za-z0-9_.>:](::)?PEM_(read|write)_[A-Za-z0-9_]+[ \t]*\(/)) {
                name = call_text(substr(rest, RSTART + 1, RLENGTH - 1))
                if (name !~ /^(::)?PEM_(read|write)_bio/) return name
                rest = substr(rest, RSTART + RLENGTH)
            }
            if (match(code, /[^A-Za-z0-9_.>:](xmlSec[A-Za-z0-9]*(Load|Save)(Ex)?|xmlReadFile|xmlParseFile|xmlCtxtReadFile|htmlReadFile|htmlParseFile|xmlSaveFile|xmlSaveFileEnc|xmlSaveFormatFile|xmlSaveFormatFileEnc|xmlReaderForFile|xmlNewTextReaderFilename|xmlParserInputBufferCreateFilename|xmlOutputBufferCreateFilename)[ \t]*\(/))
                return call_text(substr(code, RSTART + 1, RLENGTH - 1))
            rest = code
            while (match(rest, /[^A-Za-z0-9_:][A-Za-z_][A-Za-z0-9_]*[ \t]*::[ \t]*(copy_file|copy)[ \t]*\(/)) {
                q = substr(rest, RSTART + 1, RLENGTH - 1)
                sub(/[ \t]*::.*$/, "", q)
                if (q in fsalias) return call_text(substr(rest, RSTART + 1, RLENGTH - 1))
                rest = substr(rest, RSTART + RLENGTH)
            }
            if (match(code, /[^A-Za-z0-9_](std::)?filesystem[ \t]*::[ \t]*(copy_file|copy)[ \t]*\(/))
                return call_text(substr(code, RSTART + 1, RLENGTH - 1))
            if (match(code, /[^A-Za-z0-9_](basic_)?(i|o)?fstream[^A-Za-z0-9_]/) ||
                match(code, /[^A-Za-z0-9_](QFile|QSaveFile|QTemporaryFile)[^A-Za-z0-9_]/))
                return substr(code, RSTART + 1, RLENGTH - 2)
            rest = code
            while (match(rest, /[^A-Za-z0-9_:](QImage|QPixmap|QIcon|QMovie|QImageReader)([ \t]+[A-Za-z_][A-Za-z0-9_]*)?[ \t]*[({]/)) {
                name = substr(rest, RSTART + 1, RLENGTH - 1)
                sub(/[ \t({].*$/, "", name)
                a = args_of(rest, RSTART + RLENGTH - 1)
                if (image_from_name(name, a)) return name "(a file name)"
                rest = substr(rest, RSTART + RLENGTH)
            }
            rest = code
            while (match(rest, /(\.|->|QImage[ \t]*::|QPixmap[ \t]*::)[ \t]*load[ \t]*\(/)) {
                a = trim(args_of(rest, RSTART + RLENGTH - 1))
                if (a != "" && a !~ /^(std[ \t]*::[ \t]*)?memory_order/) return "load("
                rest = substr(rest, RSTART + RLENGTH)
            }
            if (match(code, /(\.|->)[ \t]*setFileName[ \t]*\(/)) return "setFileName("
            return ""
        }
        # A call as reported: its name and "(", blanks left out.
        function call_text(s) {
            gsub(/[ \t]/, "", s)
            sub(/\(.*$/, "(", s)
            return s
        }
        FNR == 1 { block = 0; split("", fsalias); fsalias["filesystem"] = 1 }
        {
            line = $0
            if (!block && line ~ /^[ \t]*#[ \t]*include/) next
            code = code_text(line)
            # Names of std::filesystem in this file ("namespace fs = std::filesystem;").
            if (match(code, /namespace[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*=[ \t]*(::)?[ \t]*std[ \t]*::[ \t]*filesystem[ \t]*;/)) {
                alias = substr(code, RSTART, RLENGTH)
                sub(/^namespace[ \t]+/, "", alias)
                sub(/[ \t]*=.*$/, "", alias)
                fsalias[alias] = 1
            }
            what = opens(code)
            if (what != "")
                print "FAIL: " FILENAME ":" FNR ": opens a file by itself: " what " (use plat::fs)"
        }' "${files[@]}")
    if [ -n "$report" ]; then
        echo "$report"
        found=1
    fi
fi
exit $found
