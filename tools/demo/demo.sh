#!/usr/bin/env bash
# ./run demo: lays a demo drive tree, starts the test host with the demo session and the
# frame kvt against it. A real window when $DISPLAY is set, offscreen otherwise (on a
# screen of QEL_DEMO_SCREEN, default 1600x1000). The session lays its windows out from the
# screen size the frame reports. Ends when the session ends (or after QEL_DEMO_SECONDS,
# default 90) and leaves the logs in the demo folder it names. QEL_DEMO_RUNTIME_DIR names the
# window layer's runtime folder instead of the demo folder's own (a test that looks at the
# demo's windows joins it).
#
#   tools/demo/demo.sh <build folder>
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
BIN="$BUILD/bin"
SECONDS_MAX="${QEL_DEMO_SECONDS:-90}"
SCREEN="${QEL_DEMO_SCREEN:-1600x1000}"
if ! [[ "$SCREEN" =~ ^([0-9]{3,4})x([0-9]{3,4})$ ]]; then
  echo "demo: QEL_DEMO_SCREEN must be WIDTHxHEIGHT (e.g. 1024x768): $SCREEN" >&2; exit 1
fi
SCREEN_W="${BASH_REMATCH[1]}" SCREEN_H="${BASH_REMATCH[2]}"

for p in kvt qel_testhost; do
  [ -x "$BIN/$p" ] || { echo "demo: $BIN/$p is missing (./run build first)" >&2; exit 1; }
done

DEMO="$(mktemp -d "${TMPDIR:-/tmp}/qel-demo.XXXXXX")"
DRIVES="$DEMO/drives"
SUITE="$DRIVES/C/qel"
RT="${QEL_DEMO_RUNTIME_DIR:-$DEMO/rt}"
mkdir -p "$SUITE" "$DRIVES/D" "$RT"
chmod 700 "$RT"

# The suite folder: our programs and the stand-ins, under the names the settings use.
"$ROOT/tools/install-suite.sh" "$BUILD" "$DRIVES"
# The text window: the real one once it is built, the test child until then.
if [ -x "$BIN/kvtw" ]; then
  WINJOB='kvtw.exe'
elif [ -x "$BIN/test/qel_test_child" ]; then
  cp "$BIN/test/qel_test_child" "$SUITE/test_child.exe"
  WINJOB='C:\qel\test_child.exe'
else
  echo "demo: neither kvtw nor the test child is built" >&2; exit 1
fi

# The printed page: a private CUPS server whose PDF queue writes real PDF files, the print
# folder of a trial balance in the work folder (its print data and the information file
# that names the document: tools/demo/make_trial_balance.py), and the mapping file naming
# that queue.
CUPS_DIR="$DEMO/cups"
# The print server names its queues' folder in a device URI, which takes no blank and no
# character outside ASCII ("lpadmin: Bad device-uri"): under such a TMPDIR its folder is one
# of /tmp instead.
if [[ "$DEMO" =~ [^A-Za-z0-9._/-] ]]; then
  CUPS_DIR="$(mktemp -d /tmp/qel-demo-cups.XXXXXX)/cups"
  chmod 711 "$(dirname "$CUPS_DIR")"
fi
chmod 711 "$DEMO"  # the server's filters run as another user and must reach their folder
if ! "$ROOT/tools/cups/qel-cups" start "$CUPS_DIR" > "$DEMO/cups.out" 2>&1; then
  echo "demo: the private print server did not start, so the trial balance cannot be printed:" >&2
  sed 's/^/  /' "$DEMO/cups.out" >&2
  echo "demo: failed (folder $DEMO)" >&2
  exit 1
fi
trap '"$ROOT/tools/cups/qel-cups" stop "$CUPS_DIR" > /dev/null 2>&1 || true' EXIT

# Every process started from the demo and still running (the host, the frame, the windows
# the frame started and what they started), found through their parents.
descendants() {
  ps -e -o pid=,ppid= | awk -v top="$$" '
    { parent[$1] = $2 }
    END { for (p in parent) { q = parent[p]; while (q != top && q in parent && q > 1) q = parent[q]
                              if (q == top) print p } }'
}
# Whether process $1 still runs (a zombie has ended).
running() {
  local state
  state="$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)" || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}
# A signal that ends the demo (SIGTERM, SIGHUP, Ctrl+C) ends everything it started, as
# Ctrl+C in its terminal does: the host, the frame and the windows are sent SIGTERM (which
# each takes as the frame's close), given 10 s, then killed; the print server is stopped on
# exit.
stop_all() {
  local pids p alive=""
  trap '' INT TERM HUP
  pids="$(descendants)"
  # shellcheck disable=SC2086
  [ -n "$pids" ] && kill -TERM $pids 2>/dev/null
  for _ in $(seq 100); do
    alive=""
    for p in $pids; do running "$p" && alive="$alive $p"; done
    [ -z "$alive" ] && break
    sleep 0.1
  done
  # shellcheck disable=SC2086
  [ -n "$alive" ] && kill -KILL $alive 2>/dev/null
  echo "demo: stopped by SIG$1; the host, the frame and its windows were ended (folder $DEMO)" >&2
  exit $((128 + $(kill -l "$1")))
}
for sig in INT TERM HUP; do trap "stop_all $sig" "$sig"; done
export CUPS_SERVER="$(sed -n 's/^CUPS_SERVER=//p' "$CUPS_DIR/env")"
CUPSD_PID="$(cat "$CUPS_DIR/cupsd.pid" 2>/dev/null || true)"  # watched while the session runs
printf '[DefaultPrinter]\r\nSelectPrinter=QEL_PDF\r\n' > "$SUITE/WinPrinterSet.inf"
cp -r "$ROOT/tools/demo/trial_balance" "$SUITE/work/"

# The test host with the demo session; it tells its port in a file.
"$BIN/qel_testhost" --script "$ROOT/tools/demo/session.txt" --port-file "$DEMO/port" \
  --log "$DEMO/host.log" --timeout 15000 2> "$DEMO/host.err" &
HOST_PID=$!
for _ in $(seq 100); do [ -s "$DEMO/port" ] && break; sleep 0.05; done
[ -s "$DEMO/port" ] || { echo "demo: the test host did not start" >&2; cat "$DEMO/host.err" >&2; exit 1; }
PORT="$(head -n1 "$DEMO/port")"

# kvterm.txt naming the demo host (one host: the frame connects by itself), as the README's
# set-up writes it: the form window program is found by the frame itself. With auto_exit the
# frame ends itself, and the connection, once the host has closed its last window.
printf '$host   =  127.0.0.1:%s\r\n$winjob  =  %s\r\n$auto_exit = 1\r\n$debug_title = qel demo\r\n' \
  "$PORT" "$WINJOB" > "$SUITE/kvterm.txt"

export QEL_DRIVES="$DRIVES" QEL_RUNTIME_DIR="$RT"
export QEL_UI_LOG="$DEMO/ui.log" QEL_STANDIN_LOG="$DEMO/standin.log" QEL_TEST_CHILD_LOG="$DEMO/child.log"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
if [ -n "${DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-xcb}" QEL_TEST_CHILD_SHOW=1
  echo "demo: windows on $DISPLAY"
else
  # The screen the session's windows are placed on.
  printf '{"screens":[{"name":"demo","x":0,"y":0,"width":%s,"height":%s,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]}\n' \
    "$SCREEN_W" "$SCREEN_H" > "$DEMO/screens.json"
  export QT_QPA_PLATFORM="offscreen:configfile=$DEMO/screens.json"
  echo "demo: no DISPLAY, running offscreen on a $SCREEN_W x $SCREEN_H screen"
fi

echo "demo: folder $DEMO, host on 127.0.0.1:$PORT"
(cd "$DRIVES/C" && exec "$SUITE/kvt.exe") > "$DEMO/kvt.out" 2>&1 &
KVT_PID=$!

# Says what ended the demo early, stops the host and ends with exit code 1.
stop_early() {
  echo "demo: $1" >&2
  [ -s "$2" ] && sed 's/^/  /' "$2" | tail -n 20 >&2
  kill "$HOST_PID" 2>/dev/null || true
  kill "$KVT_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  echo "demo: failed (folder $DEMO)" >&2
  exit 1
}

# Until the session ends (the host exits) or the time is up. The frame or the print server
# ending while the session runs ends the demo at once, with their reason.
for _ in $(seq $((SECONDS_MAX * 10))); do
  kill -0 "$HOST_PID" 2>/dev/null || break
  if ! kill -0 "$KVT_PID" 2>/dev/null; then
    # The frame ends by itself once the session closed its windows: the host ends a moment
    # later. A frame that ended while the session still runs ended early.
    for _ in $(seq 50); do kill -0 "$HOST_PID" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$HOST_PID" 2>/dev/null; then
      KVT_RC=0
      wait "$KVT_PID" 2>/dev/null || KVT_RC=$?
      stop_early "the frame ended (exit code $KVT_RC) while the session was running; it said ($DEMO/kvt.out):" \
        "$DEMO/kvt.out"
    fi
    break
  fi
  if [ -n "$CUPSD_PID" ] && ! kill -0 "$CUPSD_PID" 2>/dev/null; then
    stop_early "the private print server ended while the session was running ($CUPS_DIR/log):" \
      "$CUPS_DIR/log/error_log"
  fi
  sleep 0.1
done
if kill -0 "$HOST_PID" 2>/dev/null; then
  echo "demo: $SECONDS_MAX s passed, ending the session" >&2
  kill "$HOST_PID"
fi
HOST_RC=0
wait "$HOST_PID" 2>/dev/null || HOST_RC=$?
# The frame ends by itself once the host has closed its windows; give it a moment, then end
# it and any child it left.
for _ in $(seq 50); do kill -0 "$KVT_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$KVT_PID" 2>/dev/null && kill "$KVT_PID"
wait "$KVT_PID" 2>/dev/null || true
if [ -f "$DEMO/child.log" ]; then
  for pid in $(sed -n 's/^w[0-9]* \(start\|silent\) pid=\([0-9]*\).*/\2/p' "$DEMO/child.log"); do
    kill -0 "$pid" 2>/dev/null && kill "$pid"
  done
fi

echo "---- host record ($DEMO/host.log)"
cat "$DEMO/host.log"
echo "---- child window ($DEMO/child.log)"
[ -f "$DEMO/child.log" ] && grep -v ' copydata H ' "$DEMO/child.log" || echo "(none)"
echo "---- printed page"
PDF_LOG="$CUPS_DIR/out/QEL_PDF/jobs.log"
PRINT_FAILED=0
for _ in $(seq 100); do [ -s "$PDF_LOG" ] && break; sleep 0.1; done
if [ -s "$PDF_LOG" ]; then
  while IFS=$'\t' read -r id title file; do
    pdf="$CUPS_DIR/out/QEL_PDF/$file"
    # The queue names the job before its file is complete: wait for the PDF's end.
    for _ in $(seq 600); do tail -c 1024 "$pdf" 2>/dev/null | grep -q '%%EOF' && break; sleep 0.1; done
    if tail -c 1024 "$pdf" 2>/dev/null | grep -q '%%EOF'; then
      echo "demo: job $id ($title) printed to \"$pdf\""
    else
      echo "demo: job $id ($title) did not finish its PDF \"$pdf\"" >&2
      PRINT_FAILED=1
    fi
  done < "$PDF_LOG"
else
  echo "(no page reached the PDF queue)"
  PRINT_FAILED=1
fi
echo "---- boxes ($DEMO/ui.log)"
[ -f "$DEMO/ui.log" ] && cat "$DEMO/ui.log" || echo "(none)"
if [ "$HOST_RC" -ne 0 ]; then
  echo "demo: the session did not run to its end:" >&2
  grep -v '^testhost: ' "$DEMO/host.err" >&2 || true
  exit 1
fi
if [ "$PRINT_FAILED" -ne 0 ]; then
  echo "demo: the trial balance was not printed (print server log: $CUPS_DIR/log)" >&2
  exit 1
fi
echo "demo: done"
