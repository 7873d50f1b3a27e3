#!/usr/bin/env bash
# Lays the suite folder into a drive tree, as the installation does on a workstation: the
# suite's programs and the stand-ins of the outside components under the Windows names
# and folders the settings and the programs use.
#
#   tools/install-suite.sh <build folder> <drive tree> [CA file]
#   tools/install-suite.sh --check-ca <build folder> <drive tree> <CA file>
#   tools/install-suite.sh --check-drives <drive tree>
#
# The drive tree must name a folder other than the root of the file system (an empty
# argument would lay the suite into /C/qel): such an argument is refused (exit code 2), and
# --check-drives does only that check (what `./run install` runs before it builds).
#
# Every file is written beside its target first (all of them), then each is renamed over its
# target: a program of the suite that is running keeps its old file, and an install that
# cannot write one of its files replaces none (exit code 1). A file at a laid name that the
# install did not lay (the administrator's own OCR font) is kept, and said so.
#
# With a CA file (the office's root certificates in PEM form), the suite folder also gets
# the TLS relay's trust file cert_velmorac.pem, sealed (tools/seal_bundle/). The CA file is
# sealed into a temporary folder first, before anything is laid: a CA file the sealer
# refuses leaves the drive tree as it was (exit code 1). --check-ca does only that check.
set -euo pipefail

# Refuses a drive tree that is empty or the root of the file system, with the reason.
check_drives() {
  local real
  if [ -z "$1" ]; then
    echo "install-suite: the drive folder is empty; name the folder that gets the drives C and D" >&2
    exit 2
  fi
  real="$(realpath -m -- "$1")"
  if [ "$real" = "/" ]; then
    echo "install-suite: the drive folder '$1' is the root of the file system; name a folder of its own" >&2
    exit 2
  fi
}
if [ "${1:-}" = "--check-drives" ]; then
  [ $# -eq 2 ] || { echo "usage: install-suite.sh --check-drives <drive tree>" >&2; exit 2; }
  check_drives "$2"
  exit 0
fi

CHECK_ONLY=0
if [ "${1:-}" = "--check-ca" ]; then
  CHECK_ONLY=1
  shift
  [ $# -eq 3 ] || { echo "usage: install-suite.sh --check-ca <build folder> <drive tree> <CA file>" >&2; exit 2; }
fi
[ $# -ge 2 ] || { echo "usage: install-suite.sh <build folder> <drive tree> [CA file]" >&2; exit 2; }
check_drives "$2"
BIN="$(cd "$1" && pwd)/bin"
DRIVES="$2"
CA="${3:-}"
SUITE="$DRIVES/C/qel"

# The trust file of TLS hosts ("ssl:" host texts): the office's CA file, sealed with the
# integrity constants of the suite folder's qel_link.ini (a copy of it beside the sealed
# file when the folder has one). Sealed here into a temporary folder; laid at the end.
SEALED=""
if [ -n "$CA" ]; then
  SEALED="$(mktemp -d "${TMPDIR:-/tmp}/qel-seal.XXXXXX")"
  trap 'rm -rf "$SEALED"' EXIT
  [ -f "$SUITE/qel_link.ini" ] && cp "$SUITE/qel_link.ini" "$SEALED/"
  if ! "$BIN/qel_seal_bundle" "$CA" "$SEALED" > "$SEALED/out" 2>&1; then
    cat "$SEALED/out" >&2
    echo "install-suite: the CA file $CA was refused; nothing was laid" >&2
    exit 1
  fi
fi
[ "$CHECK_ONLY" -eq 1 ] && exit 0

# Files written beside their targets, waiting to be renamed over them (the target of
# STAGED[i] is TARGETS[i]); removed again when the install stops before its renames.
STAGED=()
TARGETS=()
cleanup() {
  local f
  for f in "${STAGED[@]}"; do rm -f -- "$f"; done
  if [ -n "$SEALED" ]; then rm -rf -- "$SEALED"; fi
}
trap cleanup EXIT

# stage <source> <target>: a copy of source beside target (a link when source is "-l:path").
stage() {
  local src=$1 dst=$2 part
  mkdir -p "$(dirname "$dst")"
  part="$(dirname "$dst")/.$(basename "$dst").install.$$"
  rm -f -- "$part"
  STAGED+=("$part")
  TARGETS+=("$dst")
  if [ "${src#-l:}" != "$src" ]; then
    ln -s -- "${src#-l:}" "$part"
  else
    cp -- "$src" "$part"
  fi
}

put() {  # put <built file> <path under the suite folder>
  if [ -e "$BIN/$1" ]; then stage "$BIN/$1" "$SUITE/$2"; fi
}

mkdir -p "$SUITE/DoExcel" "$SUITE/work"

# The suite's own programs.
for p in kvt kvtw kvgp2 QuillmarkII proxy_kvterm qel_ssl_telnet; do put "$p" "$p.exe"; done
# Stand-ins: host chooser, host-name setter, image-folder setter, system information,
# file get/put program, journal conversion program, zoom library, spreadsheet output
# programs.
for p in kvhost Tolvane Pellucid ZOR_INFO kvt_readwrite SiwakeConv; do put "$p" "$p.exe"; done
put Zumelk.dll Zumelk.dll
put Tabwright DoExcel/TabWright.exe
put TabwrightII DoExcel/TabwrightII.exe
# The PDF bookmark tool, at the tool path the print settings name by default.
if [ -e "$BIN/OutlinerCmd" ]; then
  stage "$BIN/OutlinerCmd" "$DRIVES/C/Program Files/Antenna/Outliner/OutlinerCmd.exe"
fi
# E-filing stand-ins, in the form window's default tool folders: signing library, schema
# check and preview programs; national-tax send program; local-tax signing and send
# programs and send library. Each signing stand-in offers the PKCS#12 files of the folder
# "cert" beside it.
put Brevant.dll ulex/bin/Brevant.dll
put Kestrum ulex/bin/Kestrum.exe
put Istrel ulex/bin/Istrel.exe
put Fenwold ulex/bin/tax/Fenwold.exe
put Corvale ulex/bin/ltax2/bin/Corvale.exe
put Garrow ulex/bin/ltax2/bin/Garrow.exe
put Elsket.DLL ulex/bin/ltax2/bin/DLL/Elsket.DLL

# Document-filing plug-ins, in their product's fixed folder of drive C.
PLUGIN="$DRIVES/C/Program Files/PFU/Raku2/plugin"
for p in RkFileCnv RkViewCtl RkBindEdt RkBindOpe RkLinkFolderInfo RkBindFind; do
  if [ -e "$BIN/$p" ]; then stage "$BIN/$p" "$PLUGIN/$p.exe"; fi
done

# The OCR font the print program looks for in the Windows font folder: the installed OCR-B
# face (fonts-ocr-b) under the file name the suite's installation gives it, as a link. A
# file there that is not that link (an administrator's own font) is kept.
OCRB=/usr/share/fonts/opentype/ocr-b/OCRB.otf
FONT="$DRIVES/C/Windows/FONTS/ZOR_OCRB.TTF"
if [ -e "$OCRB" ]; then
  if [ -e "$FONT" ] || [ -L "$FONT" ]; then
    if [ -L "$FONT" ] && [ "$(readlink -- "$FONT")" = "$OCRB" ]; then
      stage "-l:$OCRB" "$FONT"
    else
      echo "install-suite: kept C:\\Windows\\FONTS\\ZOR_OCRB.TTF: it is not the font link the install lays"
    fi
  else
    stage "-l:$OCRB" "$FONT"
  fi
fi

# The trust file sealed at the start.
if [ -n "$SEALED" ]; then stage "$SEALED/cert_velmorac.pem" "$SUITE/cert_velmorac.pem"; fi

# Every file is written: each is renamed over its target (a running program keeps its old
# file; the rename within one folder replaces the name in one step).
for i in "${!STAGED[@]}"; do
  mv -f -T -- "${STAGED[$i]}" "${TARGETS[$i]}"
done
STAGED=()

if [ -n "$SEALED" ]; then
  out="$(cat "$SEALED/out")"
  echo "${out//"$SEALED"/"$SUITE"}"
fi
