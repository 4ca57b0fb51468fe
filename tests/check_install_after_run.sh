#!/usr/bin/env bash
# The README's way on a fresh clone: scripts/run (which builds the program alone), then
# `cmake --install` into a DESTDIR, then the README's uninstall with that DESTDIR, which leaves nothing.
#   check_install_after_run.sh SOURCE_DIR SCRATCH_DIR
# SCRATCH_DIR is emptied first; the build there is a build of its own, as scripts/run makes it.
set -euo pipefail

source=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/stage"
build="$scratch/build"
stage="$scratch/stage"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The program only prints its version, so any display will do.
DISPLAY=:0 BLATTIX_BUILD_DIR="$build" "$source/scripts/run" --version >"$scratch/run.out" 2>"$scratch/run.err" ||
    { cat "$scratch/run.err" >&2; echo "FAIL: scripts/run" >&2; exit 1; }
grep -q '^BLATTIX ' "$scratch/run.out" || fail "scripts/run did not run the program: $(cat "$scratch/run.out")"

DESTDIR="$stage" cmake --install "$build" >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log" >&2; echo "FAIL: cmake --install after scripts/run" >&2; exit 1; }
installed=$(cd "$stage" && find . \( -type f -o -type l \) | sed 's|^\.||' | sort)
listed=$(grep -v '^$' "$build/install_manifest.txt" | sort)
[ "$installed" = "$listed" ] || fail "installed and listed differ: $(diff <(echo "$installed") <(echo "$listed"))"
for file in bin/blattix share/man/man1/blattix.1.gz share/icons/hicolor/48x48/apps/org.example.blattix.png \
    share/icons/hicolor/256x256/apps/org.example.blattix.png; do
    [ -f "$stage/usr/local/$file" ] || fail "not installed: /usr/local/$file"
done

# The uninstall as the README gives it for a DESTDIR.
line=$(grep -o 'DESTDIR=[^ `]* cmake -P build/uninstall.cmake' "$source/README.md" | head -n1)
[ -n "$line" ] || fail "the README gives no uninstall with a DESTDIR"
read -ra command <<<"${line#DESTDIR=* }"
(cd "$scratch" && DESTDIR="$stage" "${command[@]}") >"$scratch/uninstall.log" 2>&1 ||
    { cat "$scratch/uninstall.log" >&2; fail "the uninstall failed"; }
left=$(cd "$stage" && find . -mindepth 1)
[ -z "$left" ] || fail "left after the uninstall: $left"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "ok: $(printf '%s\n' "$listed" | wc -l) files installed after scripts/run, and all gone after the uninstall"
