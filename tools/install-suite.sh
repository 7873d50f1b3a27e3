#!/usr/bin/env bash
# Lays the suite folder into a drive tree, as the installation does on a workstation: the
# suite's programs and the stand-ins of the outside components under the Windows names
# and folders the settings and the programs use.
#
#   tools/install-suite.sh <build folder> <drive tree>
set -euo pipefail

BIN="$(cd "$1" && pwd)/bin"
DRIVES="$2"
SUITE="$DRIVES/C/qel"
mkdir -p "$SUITE/DoExcel" "$SUITE/work"

put() {  # put <built file> <path under the suite folder>
  if [ -e "$BIN/$1" ]; then
    mkdir -p "$(dirname "$SUITE/$2")"
    cp "$BIN/$1" "$SUITE/$2"
  fi
}

# The suite's own programs.
for p in kvt kvtw kvgp2 QuillmarkII proxy_kvterm qel_ssl_telnet; do put "$p" "$p.exe"; done
# Stand-ins: host chooser, host-name setter, image-folder setter, system information,
# file get/put program, zoom library, spreadsheet output programs.
for p in kvhost Tolvane Pellucid ZOR_INFO kvt_readwrite; do put "$p" "$p.exe"; done
put Zumelk.dll Zumelk.dll
put Tabwright DoExcel/TabWright.exe
put TabwrightII DoExcel/TabwrightII.exe

# The OCR font the print program looks for in the Windows font folder: the installed OCR-B
# face (fonts-ocr-b) under the file name the suite's installation gives it.
OCRB=/usr/share/fonts/opentype/ocr-b/OCRB.otf
if [ -e "$OCRB" ]; then
  mkdir -p "$DRIVES/C/Windows/FONTS"
  ln -sf "$OCRB" "$DRIVES/C/Windows/FONTS/ZOR_OCRB.TTF"
fi
