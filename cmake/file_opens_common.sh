# The allow-list both file-open checks share (check_file_opens.sh, check_file_symbols.sh);
# sourced, not run. The caller sets src (the source folder) and folders (the scanned ones).

usage() { echo "usage: $0 $1" >&2; exit 2; }

# load_allowances LIST: the allowed files of LIST's PATH|REASON lines (# comments and blank
# lines left aside) into allowed_files; an entry without its reason stops the check.
load_allowances() {
    local entry
    [ -r "$1" ] || { echo "$0: cannot read the allow-list $1" >&2; exit 2; }
    allow_list=$1
    allowed_files=()
    while IFS= read -r entry; do
        entry=${entry%$'\r'}
        case "$entry" in
            ''|'#'*) continue ;;
            *"|"?*) allowed_files+=("${entry%%|*}") ;;
            *) echo "$0: $1: an allowance needs its reason (PATH|REASON): $entry" >&2; exit 2 ;;
        esac
    done < "$1"
}

# check_allowances REPORT: prints REPORT's "FAIL: FILE..." lines but those of allowed files,
# and a finding for each allowance of a scanned folder whose file opened nothing (or is
# gone), so that no allowance outlives its need; exits 1 when it printed a finding, else 0.
check_allowances() {
    local report=$1 line file entry dir ok found=0 used
    declare -A used=()
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        file=${line#FAIL: }
        file=${file%%:*}
        ok=0
        for entry in "${allowed_files[@]}"; do
            [ "$entry" = "$file" ] && { ok=1; used[$file]=1; break; }
        done
        [ $ok -eq 1 ] && continue
        echo "$line"
        found=1
    done <<<"$report"
    for entry in "${allowed_files[@]}"; do
        [ -n "${used[$entry]:-}" ] && continue
        for dir in "${folders[@]}"; do
            if [ -d "$src/$dir" ] && [ "${entry#"$dir"/}" != "$entry" ]; then
                echo "FAIL: $entry: allowed to open files by itself but opens none: drop its allow-list entry"
                found=1
                break
            fi
        done
    done
    exit $found
}
