#!/usr/bin/env bash
# Installs a built tree as `cmake --install` does, into a scratch root, and checks what it put there.
#   check_install.sh BUILD_DIR SCRATCH_DIR
# SCRATCH_DIR is emptied first. The install runs for the component every file of ours belongs to, so
# that its lists go to install_manifest_Unspecified.txt and install_folders_Unspecified.txt and not over
# those of a real install, which the README's uninstall command reads; the uninstall reads these.
set -euo pipefail

build=$1 scratch=$2
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$scratch"
mkdir -p "$scratch"
root="$scratch/root"
prefix=/usr/local
manifest="$build/install_manifest_Unspecified.txt"
folders="$build/install_folders_Unspecified.txt"
rm -f "$manifest" "$folders"
DESTDIR="$root" cmake --install "$build" --prefix "$prefix" --component Unspecified >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }
[ -f "$manifest" ] || { echo "FAIL: no $manifest" >&2; exit 1; }

# Every file the install made is listed, and every listed file is there. CMake lists them without
# DESTDIR, as they are after a real install.
installed=$(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\.||' | sort)
listed=$(grep -v '^$' "$manifest" | sort)
unlisted=$(comm -23 <(printf '%s\n' "$installed") <(printf '%s\n' "$listed"))
[ -z "$unlisted" ] || fail "installed but not in the manifest (an uninstall would leave them): $unlisted"
missing=$(comm -13 <(printf '%s\n' "$installed") <(printf '%s\n' "$listed"))
[ -z "$missing" ] || fail "in the manifest but not installed: $missing"
for unit in blattix-stuendlich.service blattix-stuendlich.timer blattix-ueberwachen.service \
    blattix-stuendlich@.service blattix-stuendlich@.timer blattix-ueberwachen@.service; do
    grep -qx "$prefix/lib/systemd/user/$unit" "$manifest" || fail "the manifest lacks lib/systemd/user/$unit"
done

binary="$root$prefix/bin/blattix"
if [ -f "$binary" ]; then
    file -b "$binary" | grep -q '^ELF .*, stripped' || fail "bin/blattix is not stripped: $(file -b "$binary")"
else
    fail "no bin/blattix"
fi

# The service starts the program where this install put it. Ghostscript's priority is lowered once, by
# the program (nice 10), as in the window: a Nice= of the unit would add to it.
service="$root$prefix/lib/systemd/user/blattix-stuendlich.service"
if [ -f "$service" ]; then
    grep -qx "ExecStart=$prefix/bin/blattix --convert --new-only" "$service" ||
        fail "the service does not start $prefix/bin/blattix: $(grep ExecStart "$service")"
    ! grep -q '^Nice=' "$service" || fail "the service lowers the priority on top of the program: $(grep '^Nice=' "$service")"
fi
watch="$root$prefix/lib/systemd/user/blattix-ueberwachen.service"
if [ -f "$watch" ]; then
    grep -qx "ExecStart=$prefix/bin/blattix --watch" "$watch" ||
        fail "the watch's service does not start $prefix/bin/blattix: $(grep ExecStart "$watch")"
    ! grep -q '^Nice=' "$watch" || fail "the watch's service lowers the priority on top of the program"
fi
# The templates: one watch and one hourly pass per profile, its name the instance's.
for pair in "blattix-ueberwachen@.service|--watch --profile %I" \
    "blattix-stuendlich@.service|--convert --new-only --profile %I"; do
    unit="$root$prefix/lib/systemd/user/${pair%%|*}"
    [ -f "$unit" ] || continue
    grep -qx "ExecStart=$prefix/bin/blattix ${pair#*|}" "$unit" ||
        fail "${pair%%|*} does not start $prefix/bin/blattix ${pair#*|}: $(grep ExecStart "$unit")"
    ! grep -q '^Nice=' "$unit" || fail "${pair%%|*} lowers the priority on top of the program"
done

# The README's uninstall, under DESTDIR: every file goes, and every folder the install made.
DESTDIR="$root" cmake -DCOMPONENT=Unspecified -P "$build/uninstall.cmake" >"$scratch/uninstall.log" 2>&1 ||
    { cat "$scratch/uninstall.log" >&2; fail "the uninstall failed"; }
left=$(cd "$root" && find . -mindepth 1)
[ -z "$left" ] || fail "left after the uninstall: $left"
[ ! -e "$manifest" ] && [ ! -e "$folders" ] || fail "the uninstall left its lists in $build"
rm -f "$manifest" "$folders"

# A folder that was there before the install stays, and so does one another program's file is in.
mkdir -p "$root$prefix/bin" "$root$prefix/share/applications"
touch "$root$prefix/share/applications/other.desktop"
DESTDIR="$root" cmake --install "$build" --prefix "$prefix" --component Unspecified >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }
DESTDIR="$root" cmake -DCOMPONENT=Unspecified -P "$build/uninstall.cmake" >"$scratch/uninstall.log" 2>&1 ||
    { cat "$scratch/uninstall.log" >&2; fail "the uninstall failed"; }
left=$(cd "$root" && find . -mindepth 1 | sort | tr '\n' ' ')
expected=$(printf '%s\n' . ./usr ./usr/local ./usr/local/bin ./usr/local/share ./usr/local/share/applications \
    ./usr/local/share/applications/other.desktop | sed 1d | sort | tr '\n' ' ')
[ "$left" = "$expected" ] || fail "after an install over folders that were there, the uninstall left: $left"
rm -f "$manifest" "$folders"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "ok: $(printf '%s\n' "$listed" | wc -l) files installed and listed"
