#!/usr/bin/env bash
# Checks a target's scratch folder (fuzz_support.h) through its replay program, as a run
# gives it inputs:
#  1. inputs named by relative paths are all read, although the target moves its working
#     folder into its scratch folder at its first input (the paths of the arguments are made
#     absolute before: LLVMFuzzerInitialize), as the merge command of the README names them;
#  2. a run killed in the middle (as a time-out, a trap or a kill ends it, where no atexit
#     handler runs) leaves no scratch folder behind.
#
#   check_scratch.sh <replay program> <scratch name> <corpus folder>
set -euo pipefail
bin=$1 name=$2 corpus=$3
fail() { echo "check_scratch: $*" >&2; exit 1; }

# 1. Two seeds by relative paths, from the corpus folder's parent.
mapfile -t seeds < <(cd "$corpus" && find . -maxdepth 1 -type f -size -16k | sort | head -n 2)
[ ${#seeds[@]} -eq 2 ] || fail "the corpus $corpus has no two small seeds"
out=$(cd "$corpus/.." && "$bin" "$(basename "$corpus")/${seeds[0]#./}" "$(basename "$corpus")/${seeds[1]#./}" 2>&1) ||
  fail "the replay of two seeds by relative paths failed: $out"
grep -q '^replay: 2 inputs$' <<<"$out" || fail "not both seeds were read: $out"

# 2. A run that waits on its second input (a FIFO nobody writes), killed once its scratch
# folder is there: the folder goes with it.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/never"
"$bin" "$corpus/${seeds[0]#./}" "$work/never" > "$work/out" 2>&1 &
pid=$!
scratch_of() { find /dev/shm /tmp -maxdepth 1 -name "qel-fuzz-$name-$pid-*" 2>/dev/null; }
# Ready: the folder is made at the first input (a readiness wait, 120 s only names a hang).
for _ in $(seq 2400); do
  [ -n "$(scratch_of)" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the replay ended before its scratch folder was seen: $(cat "$work/out")"
  sleep 0.05
done
folder=$(scratch_of)
[ -n "$folder" ] || fail "no scratch folder qel-fuzz-$name-$pid-* appeared"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
# The watcher removes it once the process is gone (a readiness wait again).
for _ in $(seq 2400); do
  [ -e "$folder" ] || break
  sleep 0.05
done
[ ! -e "$folder" ] || fail "the killed run left its scratch folder $folder"
echo "check_scratch: relative inputs read; a killed run's scratch folder removed"
