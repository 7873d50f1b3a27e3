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
# The drive tree's folders C, C/qel and D, and the folder of every file laid, must lie in a
# drive folder of the tree once their links are resolved (a one-letter folder below it):
# the programs refuse every path that leaves them, so a suite folder that is a link to a
# folder elsewhere could never run. Such a layout is refused with the reason (exit code 2
# for the drive folders, checked by --check-drives too; exit code 1 for a deeper folder).
#
# Before anything is written, every target is checked: each must be a regular file, a link
# or nothing (never a folder, a device or a mount point), in a folder the install can
# write (or make). One that cannot be replaced stops the install with the reason, and
# nothing is replaced (exit code 1). Then every file is written beside its target (all of
# them), and each is renamed over its target: a program of the suite that is running keeps
# its old file. The old files are kept beside their names until every rename is done: a
# rename that fails, or a signal (INT, TERM, HUP) that comes during the renames, puts the
# old files back (a rename itself is never cut: it runs with those signals ignored), and the
# install says so and ends with exit code 1 (a failed rename) or 128 + the signal's number.
# A signal before the renames removes what was written; one after them leaves the new
# suite, and says so. Files an earlier install left beside its targets when it was killed
# (".<name>.install.<process id>" and ".<name>.install-old.<process id>" of a process that
# no longer runs) are removed. A file at a laid name that the install did not lay (the
# administrator's own OCR font) is kept, and said so.
#
# With a CA file (the office's root certificates in PEM form), the suite folder also gets
# the TLS relay's trust file cert_velmorac.pem, sealed (tools/seal_bundle/). The CA file is
# sealed into a temporary folder first, before anything is laid: a CA file the sealer
# refuses leaves the drive tree as it was (exit code 1). --check-ca does only that check.
set -euo pipefail

# The folders $2... (paths below the drive tree $1, which need not exist yet) that do not
# lie, with their links resolved, in a drive folder of the tree (a folder of one capital
# letter right below the tree's own resolved path), as the programs' path confinement asks:
# one line "<folder>\t<where it leads>" each. One realpath for all (a process costs time).
unconfined() {
  local root real i=0 paths=("${@:2}")
  local -a reals
  mapfile -t reals < <(realpath -m -- "$1" "${paths[@]}" 2>/dev/null || true)
  # (bash does not wait for a process substitution by itself: one still ending after the
  # script would be left to whoever adopts it.)
  wait "$!" || true
  if [ ${#reals[@]} -ne $((${#paths[@]} + 1)) ]; then
    # A link loop somewhere: each alone, to name it.
    root="$(realpath -m -- "$1" 2>/dev/null)" || root=/
    for i in "${!paths[@]}"; do
      if ! real="$(realpath -m -- "${paths[$i]}" 2>/dev/null)"; then
        printf '%s\t%s\n' "${paths[$i]}" "(a link loop)"
      else
        case "$real" in "$root"/[A-Z] | "$root"/[A-Z]/*) ;; *) printf '%s\t%s\n' "${paths[$i]}" "$real" ;; esac
      fi
    done
    return
  fi
  root="${reals[0]}"
  for i in "${!paths[@]}"; do
    real="${reals[$((i + 1))]}"
    case "$real" in "$root"/[A-Z] | "$root"/[A-Z]/*) ;; *) printf '%s\t%s\n' "${paths[$i]}" "$real" ;; esac
  done
}

# Refuses a drive tree that is empty or the root of the file system, or whose folders C,
# C/qel or D lead out of its drive folders through a link, with the reason.
check_drives() {
  local real sub where
  if [ -z "$1" ]; then
    echo "install-suite: the drive folder is empty; name the folder that gets the drives C and D" >&2
    exit 2
  fi
  real="$(realpath -m -- "$1")"
  if [ "$real" = "/" ]; then
    echo "install-suite: the drive folder '$1' is the root of the file system; name a folder of its own" >&2
    exit 2
  fi
  where="$(unconfined "$1" "$1/C" "$1/C/qel" "$1/D")"
  where="${where%%$'\n'*}"  # the first
  if [ -n "$where" ]; then
    sub="${where%%$'\t'*}"
    sub="${sub#"$1/"}"
    echo "install-suite: $1/$sub leads to ${where#*$'\t'}, outside the drive folders of $1; the programs refuse" \
      "every path there, so the suite could not run from it: make $sub a folder of the drive tree" >&2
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

# The files to lay: a copy of PLAN_SRC[i] goes to PLAN_DST[i]. Nothing is written until
# every target has been checked.
PLAN_SRC=()
PLAN_DST=()
plan() { PLAN_SRC+=("$1"); PLAN_DST+=("$2"); }
put() {  # put <built file> <path under the suite folder>
  if [ -e "$BIN/$1" ]; then plan "$BIN/$1" "$SUITE/$2"; fi
}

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
  plan "$BIN/OutlinerCmd" "$DRIVES/C/Program Files/Antenna/Outliner/OutlinerCmd.exe"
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
  if [ -e "$BIN/$p" ]; then plan "$BIN/$p" "$PLUGIN/$p.exe"; fi
done

# The OCR font the print program looks for in the Windows font folder: a copy of the
# installed OCR-B face (fonts-ocr-b) under the file name the suite's installation gives it.
# A copy, never a link: whoever writes to that name (an administrator placing a font there)
# then changes a file of the drive tree, never the machine's own font. A copy the install
# laid (the face's bytes) and a link an earlier install laid (to the face) are replaced by a
# fresh copy; any other file there (an administrator's own font) is kept.
OCRB=/usr/share/fonts/opentype/ocr-b/OCRB.otf
FONT="$DRIVES/C/Windows/FONTS/ZOR_OCRB.TTF"
FONT_WIN='C:\Windows\FONTS\ZOR_OCRB.TTF'
if [ -L "$FONT" ] && [ "$(readlink -- "$FONT")" = "$OCRB" ]; then
  if [ -f "$OCRB" ]; then
    echo "install-suite: $FONT_WIN was a link to $OCRB: it becomes a copy inside the drive tree"
    plan "$OCRB" "$FONT"
  else
    echo "install-suite: $FONT_WIN is a link to $OCRB, which is gone: remove it ($FONT) and place the font as README.md says"
  fi
elif [ -e "$FONT" ] || [ -L "$FONT" ]; then
  if [ -f "$OCRB" ] && [ ! -L "$FONT" ] && [ -f "$FONT" ] && cmp -s -- "$OCRB" "$FONT"; then
    plan "$OCRB" "$FONT"
  else
    echo "install-suite: kept $FONT_WIN: it is not the font copy the install lays"
  fi
elif [ -f "$OCRB" ]; then
  plan "$OCRB" "$FONT"
else
  echo "install-suite: no OCR-B font on this machine ($OCRB, package fonts-ocr-b): the print program uses" \
    "its default face; to print the OCR lines in OCR-B, copy an OCR-B font file (a file, not a link) to" \
    "$FONT_WIN ($FONT)"
fi

# The trust file sealed at the start.
if [ -n "$SEALED" ]; then plan "$SEALED/cert_velmorac.pem" "$SUITE/cert_velmorac.pem"; fi

# The folders of the targets, each once.
declare -A SEEN=()
DIRS=()
for dst in "${PLAN_DST[@]}"; do
  dir="${dst%/*}"
  [ -n "${SEEN[$dir]:-}" ] && continue
  SEEN[$dir]=1
  DIRS+=("$dir")
done

# Files an install killed before its end left beside its targets: the copies it wrote and
# the old files it kept, named after its process, which no longer runs. Removed first.
for dir in "${DIRS[@]}"; do
  [ -d "$dir" ] || continue
  for f in "$dir"/.*.install.* "$dir"/.*.install-old.*; do
    [ -e "$f" ] || [ -L "$f" ] || continue
    [[ "${f##*/}" =~ ^\..+\.install(-old)?\.([0-9]+)$ ]] || continue
    pid="${BASH_REMATCH[2]}"
    if [ "$pid" != "$$" ] && ! kill -0 "$pid" 2>/dev/null; then rm -f -- "$f"; fi
  done
done

# Every target, before anything is written: a regular file, a link or nothing (no folder,
# no mount point), in a folder of the drive folders that the install can write, or make
# (its nearest existing folder writable). Every target that cannot be replaced is named.
PROBLEMS=()
# The target folders with their links resolved (REAL), and those outside the drive
# folders (OUTSIDE: where they lead).
declare -A OUTSIDE=() REAL=()
mapfile -t REALS < <(realpath -m -- "$DRIVES" "${DIRS[@]}" 2>/dev/null || true)
wait "$!" || true
if [ ${#REALS[@]} -eq $((${#DIRS[@]} + 1)) ]; then
  for i in "${!DIRS[@]}"; do
    REAL[${DIRS[$i]}]="${REALS[$((i + 1))]}"
    case "${REALS[$((i + 1))]}" in
      "${REALS[0]}"/[A-Z] | "${REALS[0]}"/[A-Z]/*) ;;
      *) OUTSIDE[${DIRS[$i]}]="${REALS[$((i + 1))]}" ;;
    esac
  done
else
  while IFS=$'\t' read -r dir where; do
    [ -n "$dir" ] && OUTSIDE[$dir]="$where"
  done < <(unconfined "$DRIVES" "${DIRS[@]}")
  wait "$!" || true
fi
# The mount points (/proc/self/mountinfo: the fifth field, blanks written as \040 and the
# like), to find a file mounted over a target.
declare -A MOUNTED=()
if [ -r /proc/self/mountinfo ]; then
  while read -r _ _ _ _ point _; do
    [[ "$point" == *\\* ]] && point="$(printf '%b' "$point")"
    MOUNTED[$point]=1
  done < /proc/self/mountinfo
fi
for dst in "${PLAN_DST[@]}"; do
  dir="${dst%/*}"
  if [ -n "${OUTSIDE[$dir]+x}" ]; then
    PROBLEMS+=("$dst: its folder leads to ${OUTSIDE[$dir]}, outside the drive folders")
    continue
  fi
  if [ -L "$dst" ]; then
    :
  elif [ -d "$dst" ]; then
    PROBLEMS+=("$dst: a folder is at its name")
    continue
  elif [ -e "$dst" ] && [ ! -f "$dst" ]; then
    PROBLEMS+=("$dst: something other than a file is at its name")
    continue
  elif [ -e "$dst" ] && [ -n "${MOUNTED[${REAL[$dir]:-$dir}/${dst##*/}]:-}" ]; then
    PROBLEMS+=("$dst: a mount point (a file mounted over its name cannot be replaced)")
    continue
  fi
  up="$dir"
  while [ ! -e "$up" ] && [ ! -L "$up" ]; do up="${up%/*}"; done
  if [ ! -d "$up" ]; then
    PROBLEMS+=("$dst: $up is not a folder")
  elif [ ! -w "$up" ] || [ ! -x "$up" ]; then
    PROBLEMS+=("$dst: the folder $up cannot be written (read-only)")
  fi
done
if [ ${#PROBLEMS[@]} -gt 0 ]; then
  for f in "${PROBLEMS[@]}"; do echo "install-suite: cannot replace $f" >&2; done
  echo "install-suite: nothing was replaced" >&2
  exit 1
fi

# Files written beside their targets, waiting to be renamed over them (the target of
# STAGED[i] is PLAN_DST[i]), and the old files kept beside their names during the renames
# (OLD[i]: empty when the target had none). PHASE: stage, rename (some renamed, the old
# ones kept), done.
STAGED=()
OLD=()
PHASE=stage
SIGNAL=""

# A command the signals INT, TERM and HUP cannot cut (a rename is done or not done).
shielded() { (trap '' INT TERM HUP; exec "$@"); }

# Puts the old files back over every name already renamed (a copy not renamed is still at
# its staged name); PUT_BACK: how many were put back.
PUT_BACK=0
roll_back() {
  local i
  for i in "${!STAGED[@]}"; do
    [ -n "${OLD[$i]+x}" ] || continue  # the renames never reached this one
    if [ -e "${STAGED[$i]}" ] || [ -L "${STAGED[$i]}" ]; then continue; fi
    if [ -n "${OLD[$i]}" ]; then
      shielded mv -f -T -- "${OLD[$i]}" "${PLAN_DST[$i]}"
    else
      shielded rm -f -- "${PLAN_DST[$i]}"
    fi
    PUT_BACK=$((PUT_BACK + 1))
  done
}

cleanup() {
  local f
  if [ "$PHASE" = rename ]; then
    roll_back || true
    PHASE=done
  fi
  for f in "${STAGED[@]}" "${OLD[@]}"; do [ -n "$f" ] && rm -f -- "$f"; done
  if [ -n "$SEALED" ]; then rm -rf -- "$SEALED"; fi
}
trap cleanup EXIT

# A signal during the renames is noted and taken after the rename under way; before them
# it ends the install (nothing replaced), after them it is said and ends it.
on_signal() {
  local n
  n=$(kill -l "$1")
  case "$PHASE" in
    rename) SIGNAL=$1 ;;
    stage)
      echo "install-suite: stopped by SIG$1 before any file was replaced; nothing was replaced" >&2
      exit $((128 + n)) ;;
    *)
      echo "install-suite: SIG$1 came after the last rename: the new suite is complete" >&2
      exit $((128 + n)) ;;
  esac
}
for s in INT TERM HUP; do trap "on_signal $s" "$s"; done

mkdir -p -- "$SUITE/DoExcel" "$SUITE/work" "${DIRS[@]}"
for i in "${!PLAN_DST[@]}"; do
  src="${PLAN_SRC[$i]}" dst="${PLAN_DST[$i]}"
  part="${dst%/*}/.${dst##*/}.install.$$"
  STAGED[$i]="$part"
  cp --remove-destination -- "$src" "$part"
done

# Every file is written: each is renamed over its target (a running program keeps its old
# file; the rename within one folder replaces the name in one step), the old file kept
# beside its name (a second link to it) until the last rename is done.
PHASE=rename
FAILED=""
for i in "${!PLAN_DST[@]}"; do
  dst="${PLAN_DST[$i]}"
  old=""
  if [ -e "$dst" ] || [ -L "$dst" ]; then
    old="${dst%/*}/.${dst##*/}.install-old.$$"
    if ! shielded ln -P -f -T -- "$dst" "$old" 2>/dev/null && ! shielded cp -P -p -f -T -- "$dst" "$old"; then
      FAILED="$dst: the old file could not be kept beside it"
      break
    fi
  fi
  OLD[$i]="$old"
  if ! shielded mv -f -T -- "${STAGED[$i]}" "$dst"; then
    FAILED="$dst: the rename failed"
    break
  fi
  [ -n "$SIGNAL" ] && break
done
if [ -n "$FAILED" ] || { [ -n "$SIGNAL" ] && [ ${#OLD[@]} -lt ${#PLAN_DST[@]} ]; }; then
  roll_back
  PHASE=done
  if [ -n "$FAILED" ]; then
    echo "install-suite: cannot replace $FAILED; the $PUT_BACK files already replaced were put back: nothing was replaced" >&2
    exit 1
  fi
  echo "install-suite: stopped by SIG$SIGNAL during the renames; the $PUT_BACK files already replaced were put back:" \
    "the suite is as it was" >&2
  exit $((128 + $(kill -l "$SIGNAL")))
fi
PHASE=done
KEPT=()
for f in "${OLD[@]}"; do [ -n "$f" ] && KEPT+=("$f"); done
[ ${#KEPT[@]} -eq 0 ] || rm -f -- "${KEPT[@]}"
OLD=()
STAGED=()
if [ -n "$SIGNAL" ]; then
  echo "install-suite: SIG$SIGNAL came during the last rename: the new suite is complete" >&2
  exit $((128 + $(kill -l "$SIGNAL")))
fi

if [ -n "$SEALED" ]; then
  out="$(cat "$SEALED/out")"
  echo "${out//"$SEALED"/"$SUITE"}"
fi
