#!/usr/bin/env bash
# Checks, from the compiled objects, that the suite's code opens no file by itself.
#
#   check_file_symbols.sh --allowed LIST --build BUILD_DIR --sources SOURCE_DIR FOLDER...
#     The build runs this once the programs are built, and a finding fails the build. The
#     source scan before the compile (check_file_opens.sh) judges the text; this judges the
#     functions each object file really calls, so a name reached through a macro, a function
#     pointer or a using-declaration counts as well as a plain call. The objects are the
#     compiled sources of the named folders (of SOURCE_DIR; the build's compile commands,
#     BUILD_DIR/compile_commands.json, say which object each source gives), plat/base/fs/
#     left aside (the gate itself). An object fails when it refers to a function that opens
#     a file by name (nm's undefined symbols, demangled):
#       - the C library's open, openat, creat, fopen, freopen, popen, the temporary-name
#         calls (mkstemp, mkdtemp, tmpfile, tmpnam, tempnam), truncate (and their 64-bit
#         and checked forms);
#       - the standard library's file streams on a name (basic_filebuf::open, an fstream
#         made or opened with a name) and std::filesystem::copy_file, copy and resize_file;
#       - what reaches any call at all: the loader (dlopen, dlmopen), a function found by
#         name (dlsym, dlvsym), the system call by number (syscall), and a system call
#         instruction in the object's own code (inline assembly: syscall, sysenter,
#         int $0x80, from objdump's disassembly);
#       - zlib's gzopen (gzopen64, gzopen_w);
#       - OpenSSL's, libxml2's and xmlsec's loaders and writers by name or FILE*;
#       - the print server's cupsPrintFile(s);
#       - qpdf's processFile and QPDFWriter with a file name (the FILE* forms take a
#         descriptor the gate opened);
#       - Qt's file classes by name: QFile, QSaveFile, QTemporaryFile, QSettings, QLockFile,
#         QTextDocumentWriter, QFontDatabase::addApplicationFont, and images,
#         image readers and writers, icons, movies and PDF writers made, loaded or saved
#         with a file name.
#     Files of LIST (PATH|REASON lines) may; an entry of a scanned folder whose object
#     opens nothing is a finding too. A compiled source whose object is missing stops the
#     check (it runs after the build). tests/fixtures/file_symbols/ holds a small object per
#     family of these (CTest file_symbols.check.*). Each finding is printed as
#     "FAIL: file: opens a file by itself: symbol"; the exit status is 1 with one.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=file_opens_common.sh
. "$here/file_opens_common.sh"
[ "${1:-}" = "--allowed" ] && [ "${3:-}" = "--build" ] && [ "${5:-}" = "--sources" ] && [ $# -ge 7 ] ||
    usage "--allowed LIST --build BUILD_DIR --sources SOURCE_DIR FOLDER..."
load_allowances "$2"
build=$(cd "$4" && pwd)
src=$(cd "$6" && pwd)
shift 6
folders=("$@")
db=$build/compile_commands.json
[ -r "$db" ] || { echo "$0: no compile commands in $build (CMAKE_EXPORT_COMPILE_COMMANDS)" >&2; exit 2; }

# Source and object of every compile command: "source<TAB>object", the object made absolute
# with the command's folder.
pairs=$(awk '
    function unquote(s) { sub(/^[^:]*:[ \t]*"/, "", s); sub(/",?[ \t]*$/, "", s); gsub(/\\"/, "\"", s); gsub(/\\\\/, "\\", s); return s }
    /^[ \t]*"directory":/ { dir = unquote($0) }
    /^[ \t]*"command":/ {
        cmd = unquote($0); obj = ""
        n = split(cmd, w, /[ \t]+/)
        for (i = 1; i < n; i++) if (w[i] == "-o") obj = w[i + 1]
    }
    /^[ \t]*"file":/ {
        file = unquote($0)
        if (obj != "") print file "\t" (obj ~ /^\// ? obj : dir "/" obj)
        obj = ""
    }' "$db")

declare -A object_of=()
while IFS=$'\t' read -r file obj; do
    [ -n "$file" ] || continue
    rel=${file#"$src"/}
    [ "$rel" != "$file" ] || continue
    case "$rel" in plat/base/fs/*) continue ;; esac
    for dir in "${folders[@]}"; do
        if [ "${rel#"$dir"/}" != "$rel" ]; then
            object_of[$obj]=$rel
            break
        fi
    done
done <<<"$pairs"

missing=0
objects=()
for obj in "${!object_of[@]}"; do
    if [ ! -f "$obj" ]; then
        echo "$0: ${object_of[$obj]} has no object $obj: run the check after the build" >&2
        missing=1
    else
        objects+=("$obj")
    fi
done
[ $missing -eq 0 ] || exit 2
# One nm over every object ("object: U symbol" lines), each symbol judged and reported
# under the source it was compiled from.
report=""
if [ ${#objects[@]} -gt 0 ]; then
    report=$(
        for obj in "${objects[@]}"; do printf 'S\t%s\t%s\n' "$obj" "${object_of[$obj]}"; done
        printf '%s\0' "${objects[@]}" | xargs -0 -r nm -A -uC 2>/dev/null | sed 's/^/N\t/'
        # A system call instruction of the object's own code, as "object: U <instruction>".
        printf '%s\0' "${objects[@]}" | xargs -0 -r objdump -d --no-show-raw-insn 2>/dev/null |
            awk '/^[^ \t].*:[ \t]+file format/ { obj = $1; sub(/:$/, "", obj); next }
                 /^[ \t]+[0-9a-f]+:[ \t]+(syscall|sysenter|int[ \t]+\$0x80)([ \t]|$)/ {
                     ins = $0; sub(/^[ \t]+[0-9a-f]+:[ \t]+/, "", ins); sub(/[ \t]+$/, "", ins)
                     print "N\t" obj ": U a system call instruction (" ins ")" }'
    ) || true
    report=$(awk -F '\t' '
        $1 == "S" { source[$2] = $3; next }
        {
            line = substr($0, 3)
            k = index(line, ": ")
            obj = substr(line, 1, k - 1)
            sym = substr(line, k + 2)
            sub(/^ *U /, "", sym)
            if (opens(sym)) print "FAIL: " source[obj] ": opens a file by itself: " sym " (use plat::fs)"
        }
        function opens(s) {
            return s ~ /^a system call instruction / ||
                s ~ /^(open|open64|openat|openat64|__open_2|__open64_2|__openat_2|__openat64_2|creat|creat64|fopen|fopen64|freopen|freopen64|popen|mkstemp|mkstemp64|mkostemp|mkostemp64|mkstemps|mkstemps64|mkostemps|mkostemps64|mkdtemp|truncate|truncate64|tmpfile|tmpfile64|tmpnam|tmpnam_r|tempnam)(@.*)?$/ ||
                s ~ /^std::basic_filebuf<.*>::open\(/ ||
                s ~ /^std::basic_(i|o)?fstream<.*>::(basic_(i|o)?fstream|open)\((char const\*|std::)/ ||
                s ~ /^std::filesystem::(copy_file|copy|resize_file)\(/ ||
                s ~ /^(dlopen|dlmopen|dlsym|dlvsym|syscall|gzopen|gzopen64|gzopen_w)(@.*)?$/ ||
                s ~ /^(SSL_CTX_use_[A-Za-z0-9_]*_file|SSL_use_[A-Za-z0-9_]*_file|SSL_CTX_load_verify_(locations|file|dir|store)|SSL_CTX_set_default_verify_(paths|file|dir|store)|X509_STORE_load_(locations|file|path|store)|X509_STORE_set_default_paths|X509_LOOKUP_file|X509_LOOKUP_hash_dir|X509_load_(cert|crl|cert_crl)_file|BIO_new_file|BIO_new_fp|BIO_s_file|SSL_load_client_CA_file|SSL_add_(file|dir)_cert_subjects_to_stack|OSSL_STORE_open|OSSL_STORE_open_ex|CONF_modules_load_file|(d2i|i2d)_[A-Za-z0-9_]*_fp)$/ ||
                (s ~ /^PEM_(read|write)_/ && s !~ /^PEM_(read|write)_bio/) ||
                s ~ /^xmlSec[A-Za-z0-9]*(Load|Save)(Ex)?$/ ||
                s ~ /^(xmlReadFile|xmlParseFile|xmlCtxtReadFile|xmlRecoverFile|xmlSAXParseFile|xmlSAXUserParseFile|htmlReadFile|htmlParseFile|htmlCtxtReadFile|xmlSaveFile|xmlSaveFileEnc|xmlSaveFormatFile|xmlSaveFormatFileEnc|xmlSaveToFilename|xmlReaderForFile|xmlReaderNewFile|xmlNewTextReaderFilename|xmlParserInputBufferCreateFilename|xmlOutputBufferCreateFilename|xmlSchemaNewParserCtxt|xmlRelaxNGNewParserCtxt|xmlCreateFileParserCtxt|xmlCreateURLParserCtxt)$/ ||
                s ~ /^cupsPrintFiles?2?$/ ||
                s ~ /^QPDF::processFile\(char const\*, char const\*\)/ ||
                s ~ /^QPDFWriter::(QPDFWriter\(QPDF&, char const\*\)|setOutputFilename\()/ ||
                s ~ /^(QFile|QSaveFile)::[A-Za-z]+\(QString const&/ || s ~ /^(QFile|QSaveFile)::setFileName\(/ ||
                s ~ /^QTemporaryFile::/ || s ~ /^QSettings::QSettings\(/ ||
                s ~ /^(QLockFile|QTextDocumentWriter)::/ || s ~ /^QFontDatabase::addApplicationFont\(/ ||
                s ~ /^(QImage|QPixmap)::(QImage|QPixmap|load|save)\(QString const&/ ||
                s ~ /^(QIcon::QIcon\(QString const&|QIcon::addFile\(|QMovie::QMovie\(QString const&|QMovie::setFileName\()/ ||
                s ~ /^(QImageReader|QImageWriter)::(QImageReader|QImageWriter)\(QString const&/ || s ~ /^(QImageReader|QImageWriter)::setFileName\(/ ||
                s ~ /^(QPdfWriter::QPdfWriter\(QString const&|QPrinter::setOutputFileName\()/
        }' <<<"$report" | LC_ALL=C sort -u)
fi
check_allowances "$report"
