#!/usr/bin/env bash
# Checks that the suite's code opens no file by itself.
#
#   check_file_opens.sh --allowed LIST --sources SOURCE_DIR FOLDER...
#     The build runs this before anything is compiled, and a failure stops it (the build
#     also checks the compiled objects by the symbols they use: check_file_symbols.sh, which
#     sees through macros). Every file of the named folders (of SOURCE_DIR; the build names
#     the product folders, the stand-ins and the tools) outside plat/base/fs/ must open files
#     through plat::fs (the one gate that refuses a FIFO, a device or a socket without
#     blocking and bounds whole-file reads), never by itself and never by handing a name to
#     a library that opens it. A name counts wherever it is used, not only where it is
#     called: its address taken (&fopen), parenthesised ((fopen)(p, "r")), with its "(" on
#     a later line, or pasted together in a #define (f ## open); a member of that name
#     (x.open, p->fopen, Class::fopen), a declaration of a function of our own of that name
#     ("bool truncate(int n);") and a template of that name (truncate<T>) are not it.
#       - open( and ::open( (a call, whatever its flags: open is a common member name),
#         openat, openat64, open64, creat, creat64, fopen, fopen64, freopen, freopen64,
#         popen, mkstemp, mkostemp, mkstemps, mkostemps, mkdtemp, truncate, truncate64,
#         tmpfile, tmpnam, tempnam (also as ::name or std::name), and the system call
#         numbers that open or cut a file by name (SYS_open, SYS_openat, SYS_openat2,
#         SYS_creat, SYS_open_by_handle_at, SYS_truncate and their __NR_ forms);
#       - std::ifstream, std::ofstream, std::fstream, std::filebuf (and their basic_ and w
#         forms);
#       - std::filesystem::copy_file, ::copy and ::resize_file (also through a namespace
#         alias of std::filesystem, "namespace fs = std::filesystem;"), and a
#         using-declaration or using-directive that brings them in unqualified;
#       - what reaches any call at all: the loader (dlopen, dlmopen) and a function found
#         by name (dlsym, dlvsym: dlsym(h, "open")), the system call by number (syscall,
#         whatever the number) and inline assembly (asm, __asm__: a system call
#         instruction);
#       - zlib's gzopen (gzopen64, gzopen_w);
#       - OpenSSL's loaders that take a file name or a FILE*: SSL_CTX_use_*_file,
#         SSL_use_*_file, SSL_CTX_load_verify_*, SSL_CTX_set_default_verify_*,
#         X509_STORE_load_*, X509_STORE_set_default_paths, X509_LOOKUP_load_file,
#         X509_LOOKUP_add_dir, X509_load_*_file, BIO_new_file, BIO_*_filename,
#         SSL_load_client_CA_file, SSL_add_*_cert_subjects_to_stack, OSSL_STORE_open,
#         CONF_modules_load_file, PEM_read_* and PEM_write_* (the FILE* forms; the _bio
#         forms work on memory), d2i_*_fp and i2d_*_fp;
#       - xmlsec's and libxml2's loaders by name: xmlSec*Load and xmlSec*Save (the key,
#         certificate and key-manager file loaders; the *Memory forms take bytes),
#         xmlReadFile, xmlParseFile, xmlCtxtReadFile, htmlReadFile, htmlParseFile,
#         xmlSaveFile, xmlSaveFileEnc, xmlSaveFormatFile, xmlSaveFormatFileEnc,
#         xmlSaveToFilename, xmlReaderForFile, xmlNewTextReaderFilename,
#         xmlParserInputBufferCreateFilename, xmlOutputBufferCreateFilename,
#         xmlSchemaNewParserCtxt, xmlRelaxNGNewParserCtxt;
#       - the print server's cupsPrintFile, cupsPrintFiles (and their 2 forms);
#       - qpdf's processFile with a file name (its FILE* form, three arguments or more, reads
#         a descriptor the gate opened), setOutputFilename and a QPDFWriter made with a
#         file name (two arguments; with a FILE* it takes four);
#       - QFile, QSaveFile, QTemporaryFile, QSettings, QLockFile, QTextDocumentWriter,
#         QFontDatabase::addApplicationFont; a QImage, QPixmap, QIcon, QMovie,
#         QImageReader, QImageWriter or QPdfWriter made from a file name (one argument, or a
#         name and a format; a reader or writer on a device, "&buffer", is none; a
#         declaration of a function that returns one is none); .load( and ->load( with an
#         argument (QImage::load, QPixmap::load; std::atomic's load(memory_order) is none);
#         .save( and ->save( with an argument that is no device ("&buffer"); .setFileName(
#         and ->setFileName(.
#     Comments, string and character literals and #include lines are left aside. Each
#     finding is reported as "FAIL: file:line: what"; the exit status is 1 when there is
#     one. A file may be allowed only through LIST (cmake/file_opens_allowed.txt for the
#     build: PATH|REASON lines, # comments), each entry with its reason; an entry of a
#     scanned folder whose file opens nothing (or is gone) is a finding too ("allows
#     nothing"), so no allowance outlives its need. tests/fixtures/file_opens/ holds small
#     trees the check must flag or pass, each with its expected report (CTest
#     file_opens.check.*); checks.real_tree runs the build's own call over a copy of the
#     real tree with a finding planted in each named folder.
set -euo pipefail
# The code scan both build checks share (comments and literals blanked).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# shellcheck source=file_opens_common.sh
. "$here/file_opens_common.sh"
[ "${1:-}" = "--allowed" ] && [ $# -ge 5 ] && [ "$3" = "--sources" ] || usage "--allowed LIST --sources SOURCE_DIR FOLDER..."
load_allowances "$2"
src=$(cd "$4" && pwd)
shift 4
folders=("$@")

files=()
for dir in "$@"; do
    [ -d "$src/$dir" ] || continue
    while IFS= read -r f; do
        rel=${f#"$src"/}
        case "$rel" in plat/base/fs/*) continue ;; esac
        files+=("$rel")
    done < <(find "$src/$dir" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' \) | LC_ALL=C sort)
done

report=""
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
        # A type made from a file name: true for (name) and (name, "format") (the literal
        # blanked), and for a qpdf writer with a name beside its document; false for sizes,
        # data, devices ("&buffer") and declarations.
        function made_from_name(type, a,    parts, n) {
            n = split_args(a, parts)
            if (trim(parts[1]) == "" || is_parameter(parts[1])) return 0
            if (type == "QPDFWriter") return n == 2 && !is_parameter(parts[2])
            if (type ~ /^(QImageReader|QImageWriter|QMovie|QPdfWriter)$/) return substr(trim(parts[1]), 1, 1) != "&"
            if (n == 1) return 1
            return n == 2 && trim(parts[2]) == ""
        }
        # The last name of a text ("" when it does not end in one).
        function last_name(s) {
            if (s !~ /[A-Za-z0-9_]$/) return ""
            sub(/^.*[^A-Za-z0-9_]/, "", s)
            return s
        }
        # Whether the name at position p (length len) of s is a use of the outside function of
        # that name: not a member (x.name, p->name, Class::name; ::name and std::name are it),
        # not a template of our own (name<T>), not a declaration or definition of a function
        # or variable of that name ("bool name(", "int* name(", "bool name = false").
        function is_use(s, p, len,    before, q, after) {
            before = substr(s, 1, p - 1)
            sub(/[ \t]+$/, "", before)
            after = substr(s, p + len)
            if (after ~ /^[ \t]*</) return 0
            if (before ~ /(\.|->)$/) return 0
            if (before ~ /::$/) {
                q = substr(before, 1, length(before) - 2)
                sub(/[ \t]+$/, "", q)
                q = last_name(q)
                return q == "" || q == "std" || q == "return" || q == "co_return"
            }
            if (before ~ /[*&]$/) {
                q = before
                sub(/[*& \t]+$/, "", q)
                if (q ~ /[>]$/) return 0
                q = last_name(q)
                return q == "" || q == "return" || q == "co_return"
            }
            if (before ~ />$/ && before !~ /->$/) return 0
            q = last_name(before)
            return q == "" || q == "return" || q == "co_return" || q == "case"
        }
        # A name as reported: its qualification as written (::, std::, std::filesystem::,
        # an alias::), the name, and "(" when a call follows on the line.
        function reported(before, name, after,    q) {
            q = ""
            if (match(before, /((::)?[ \t]*std[ \t]*::[ \t]*)?([A-Za-z_][A-Za-z0-9_]*[ \t]*)?::$/)) q = substr(before, RSTART)
            q = q name (after ~ /^[ \t]*(\(|$)/ ? "(" : "")
            gsub(/[ \t]/, "", q)
            sub(/^(co_)?return/, "", q)
            return q
        }
        # What the code line opens by itself ("" when nothing).
        function opens(code,    rest, off, name, p, len, after, a, q, before, parts) {
            rest = code; off = 0
            while (match(rest, /[A-Za-z_][A-Za-z0-9_]*/)) {
                name = substr(rest, RSTART, RLENGTH)
                p = off + RSTART; len = RLENGTH
                off += RSTART + RLENGTH - 1
                rest = substr(rest, RSTART + RLENGTH)
                after = substr(code, p + len)
                before = substr(code, 1, p - 1)
                sub(/[ \t]+$/, "", before)
                # System call numbers that open or cut a file by name: wherever they stand.
                if (name ~ /^(SYS|__NR)_(open|openat|openat2|creat|open_by_handle_at|truncate)$/) return name
                # Inline assembly (a system call instruction reaches any call).
                if (name ~ /^(asm|__asm|__asm__)$/) return name
                # Fonts added from a file name.
                if (name == "addApplicationFont" && before !~ /(\.|->)$/) return "addApplicationFont("
                # Streams on a file name and the Qt file classes: any use of the type.
                if (name ~ /^(basic_)?w?(i|o)?fstream$/ || name ~ /^(basic_)?w?filebuf$/ ||
                    name ~ /^(QFile|QSaveFile|QTemporaryFile|QSettings|QLockFile|QTextDocumentWriter)$/) {
                    if (before !~ /(\.|->)$/) return name
                    continue
                }
                # Members of qpdf and Qt that open by name, whatever object they are called on.
                # (qpdf reads a FILE* the gate opened through processFile(description, file,
                # close): three arguments or more are no name.)
                if (name ~ /^(processFile|setOutputFilename|setFileName)$/ && after ~ /^[ \t]*\(/) {
                    if (name != "processFile" || split_args(args_of(after, index(after, "(")), parts) <= 2) return name "("
                    continue
                }
                if ((name == "load" || name == "save") && before ~ /(\.|->|QImage[ \t]*::|QPixmap[ \t]*::)$/ && after ~ /^[ \t]*\(/) {
                    a = trim(args_of(after, index(after, "(")))
                    split_args(a, parts)
                    a = trim(parts[1])
                    if (a != "" && a !~ /^(std[ \t]*::[ \t]*)?memory_order/ && substr(a, 1, 1) != "&") return name "("
                    continue
                }
                # Types made from a file name.
                if (name ~ /^(QImage|QPixmap|QIcon|QMovie|QImageReader|QImageWriter|QPdfWriter|QPDFWriter)$/ && before !~ /::$/) {
                    if (match(after, /^([ \t]+[A-Za-z_][A-Za-z0-9_]*)?[ \t]*[({]/)) {
                        a = args_of(after, RLENGTH)
                        if (made_from_name(name, a)) return name "(a file name)"
                    }
                    continue
                }
                # std::filesystem copies and cuts: qualified by std::filesystem or an alias of
                # it, or brought in unqualified by a using-declaration or using-directive.
                if (name == "copy_file" || name == "copy" || name == "resize_file") {
                    if (match(before, /[A-Za-z_][A-Za-z0-9_]*[ \t]*::$/)) {
                        q = substr(before, RSTART)
                        sub(/[ \t]*::$/, "", q)
                        a = substr(before, 1, RSTART - 1)
                        sub(/[ \t]+$/, "", a)
                        if ((q in fsalias) && (a !~ /::$/ || (q == "filesystem" && a ~ /(^|[^A-Za-z0-9_:])(::)?[ \t]*std[ \t]*::$/))) return reported(before, name, after)
                    } else if (name != "copy" && fs_direct && is_use(code, p, len)) return name "("
                    continue
                }
                # open itself is a common member name: only a call (or its address) counts.
                if (name == "open") {
                    if (is_use(code, p, len) && (after ~ /^[ \t]*(\(|$)/ || before ~ /&$/ || (before ~ /\($/ && after ~ /^[ \t]*\)[ \t]*\(/))) return reported(before, name, "(")
                    continue
                }
                if (name ~ /^(openat|openat64|open64|creat|creat64|fopen|fopen64|freopen|freopen64|popen|mkstemp|mkstemp64|mkostemp|mkostemp64|mkstemps|mkostemps|mkdtemp|truncate|truncate64|tmpfile|tmpfile64|tmpnam|tempnam)$/ ||
                    name ~ /^(SSL_CTX_use_[A-Za-z0-9_]*_file|SSL_use_[A-Za-z0-9_]*_file|SSL_CTX_load_verify_(locations|file|dir|store)|SSL_CTX_set_default_verify_(paths|file|dir|store)|X509_STORE_load_(locations|file|path|store)|X509_STORE_set_default_paths|X509_LOOKUP_load_file|X509_LOOKUP_add_dir|X509_load_(cert|crl|cert_crl)_file|BIO_new_file|BIO_(read|write|append|rw)_filename|SSL_load_client_CA_file|SSL_add_(file|dir)_cert_subjects_to_stack|OSSL_STORE_open|OSSL_STORE_open_ex|CONF_modules_load_file|(d2i|i2d)_[A-Za-z0-9_]*_fp)$/ ||
                    (name ~ /^PEM_(read|write)_/ && name !~ /^PEM_(read|write)_bio/) ||
                    name ~ /^xmlSec[A-Za-z0-9]*(Load|Save)(Ex)?$/ ||
                    name ~ /^(xmlReadFile|xmlParseFile|xmlCtxtReadFile|xmlRecoverFile|htmlReadFile|htmlParseFile|htmlCtxtReadFile|xmlSaveFile|xmlSaveFileEnc|xmlSaveFormatFile|xmlSaveFormatFileEnc|xmlSaveToFilename|xmlReaderForFile|xmlReaderNewFile|xmlNewTextReaderFilename|xmlParserInputBufferCreateFilename|xmlOutputBufferCreateFilename|xmlSchemaNewParserCtxt|xmlRelaxNGNewParserCtxt|xmlCreateFileParserCtxt|xmlCreateURLParserCtxt)$/ ||
                    name ~ /^cupsPrintFiles?2?$/ ||
                    name ~ /^(dlopen|dlmopen|dlsym|dlvsym|syscall|gzopen|gzopen64|gzopen_w)$/) {
                    if (is_use(code, p, len)) return reported(before, name, after)
                    continue
                }
            }
            return ""
        }
        FNR == 1 { block = 0; split("", fsalias); fsalias["filesystem"] = 1; fs_direct = 0 }
        {
            line = $0
            if (!block && line ~ /^[ \t]*#[ \t]*include/) next
            code = code_text(line)
            # A macro: its body, with names pasted together as the names they make.
            if (sub(/^[ \t]*#[ \t]*define[ \t]+[A-Za-z_][A-Za-z0-9_]*(\([^)]*\))?/, " ", code)) gsub(/[ \t]*##[ \t]*/, "", code)
            # Names of std::filesystem in this file ("namespace fs = std::filesystem;").
            if (match(code, /namespace[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*=[ \t]*(::)?[ \t]*std[ \t]*::[ \t]*filesystem[ \t]*;/)) {
                alias = substr(code, RSTART, RLENGTH)
                sub(/^namespace[ \t]+/, "", alias)
                sub(/[ \t]*=.*$/, "", alias)
                fsalias[alias] = 1
            }
            what = ""
            # Copies brought in unqualified.
            if (code ~ /using[ \t]+(::)?[ \t]*(std[ \t]*::[ \t]*)?filesystem[ \t]*::[ \t]*(copy_file|copy|resize_file)[ \t]*;/) what = "using filesystem copy"
            else if (code ~ /using[ \t]+namespace[ \t]+(::)?[ \t]*(std[ \t]*::[ \t]*)?filesystem[ \t]*;/) fs_direct = 1
            if (what == "") what = opens(code)
            if (what != "")
                print "FAIL: " FILENAME ":" FNR ": opens a file by itself: " what " (use plat::fs)"
        }' "${files[@]}")
fi
check_allowances "$report"
