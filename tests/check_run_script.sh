#!/usr/bin/env bash
# scripts/run without a display: it says so before it installs or builds anything, names a command that
# is there to go on with, and ends with status 1.
#   check_run_script.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail

source=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
build="$scratch/build"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY BLATTIX_BUILD_DIR="$build" timeout 60 "$source/scripts/run" \
    >"$scratch/out" 2>"$scratch/err" || status=$?
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
[ "$status" -eq 1 ] || fail "exit status $status, not 1"
[ ! -e "$build" ] || fail "it configured or built before looking for a display"
[ ! -s "$scratch/out" ] || fail "it wrote to stdout: $(cat "$scratch/out")"
grep -q 'DISPLAY' "$scratch/err" || fail "it does not say what is missing: $(cat "$scratch/err")"
# Each hint's command is one that can be run here.
hints=$(sed -nE 's/^To [^:]*: (.*)$/\1/p' "$scratch/err")
[ -n "$hints" ] || fail "no hint: $(cat "$scratch/err")"
while read -r hint; do
    [ -n "$hint" ] || continue
    command=${hint%% *}
    (cd "$source" && command -v "$command" >/dev/null) || fail "the hint names $command, which is not installed"
done <<<"$hints"
cat "$scratch/err"
[ "$failures" -eq 0 ]
