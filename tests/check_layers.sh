#!/usr/bin/env bash
# Checks the layering of the build from what the compiler and the linker really used:
#  - the text window's objects include nothing of frame/ and no Qt Widgets header, and the
#    text window program links no library of the frame;
#  - the relay's and the core library's objects include no Qt header at all, and the relay
#    programs need no Qt library.
# Usage: check_layers.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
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

check_deps "textwin/CMakeFiles/" "the text window includes nothing of frame/" "^$src/frame/"
check_deps "textwin/CMakeFiles/" "the text window includes no Qt Widgets header" "/QtWidgets/"
check_deps "relay/CMakeFiles/" "the relay includes no Qt header" "/qt6/|/Qt[A-Z]"
check_deps "common/core/CMakeFiles/" "the core includes no Qt header" "/qt6/|/Qt[A-Z]"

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
