#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks what it holds and what it asks for.
#   check_debian_package.sh BUILD_DIR SCRATCH_DIR VERSION APP_ID
# SCRATCH_DIR is emptied first. The binary is taken as built: the package is not a fresh build.
set -euo pipefail

build=$1 scratch=$2 version=$3 app_id=$4
for tool in cpack dpkg-deb dpkg-shlibdeps dpkg-query readelf ldd file desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/deps --test installs it)" >&2; exit 1; }
done
rm -rf "$scratch"
mkdir -p "$scratch/root"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# cpack's preinstall step would run the build in BUILD_DIR, racing the other tests for the files
# they are running. CPACK_CMAKE_GENERATOR only chooses that step's build command, and Ninja has no
# preinstall target, so with it cpack installs the built tree as it is.
(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch" -D CPACK_CMAKE_GENERATOR=Ninja) \
    >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }

arch=$(dpkg --print-architecture)
deb="$scratch/blattix_${version}_${arch}.deb"
[ -f "$deb" ] || { ls "$scratch" >&2; echo "FAIL: no $(basename "$deb")" >&2; exit 1; }
dpkg-deb -x "$deb" "$scratch/root"
root="$scratch/root"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = blattix ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = graphics ] || fail "Section is '$(field Section)'"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
description=$(field Description)
[ "$(printf '%s\n' "$description" | wc -l)" -ge 3 ] || fail "Description has no long text"

# Depends: the named packages, without versions or alternatives.
depends=$(field Depends)
echo "Depends: $depends"
mapfile -t dep_names < <(printf '%s\n' "$depends" | sed -E 's/[,|]/\n/g' | sed -E 's/\(.*\)//; s/:any//; s/^ +//; s/ +$//' | grep -v '^$')
has_dep() {
    local name
    for name in "${dep_names[@]}"; do [ "$name" = "$1" ] && return 0; done
    return 1
}
for needed in ghostscript libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6; do
    has_dep "$needed" || fail "Depends lacks $needed"
done
# Every name must be a real package of this system (a typo would make the package uninstallable).
for name in "${dep_names[@]}"; do
    dpkg-query -W "$name" >/dev/null 2>&1 || fail "Depends names '$name', which dpkg does not know"
done

# The package that installed a library; with /usr merged, dpkg may know it with or without /usr.
package_owning() {
    local path
    for path in "$1" "${1#/usr}" "/usr${1}" "$(readlink -f "$1")"; do
        dpkg-query -S "$path" 2>/dev/null | grep -v '^diversion' | head -n1 | cut -d: -f1 | grep . && return 0
    done
    return 0
}

# Files.
binary="$root/usr/bin/blattix"
desktop="$root/usr/share/applications/$app_id.desktop"
icon="$root/usr/share/icons/hicolor/scalable/apps/blattix.svg"
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
for f in "$binary" "$desktop" "$icon" "$metainfo" "$root/usr/share/doc/blattix/copyright"; do
    [ -f "$f" ] || fail "missing ${f#"$root"}"
done
outside=$(cd "$root" && find . -mindepth 1 -not -path './usr' -not -path './usr/*')
[ -z "$outside" ] || fail "files outside /usr: $outside"
[ ! -e "$root/usr/local" ] || fail "files under /usr/local"
bad_owner=$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')
[ -z "$bad_owner" ] || fail "entries not owned by root: $bad_owner"
bad_mode=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ && $1 != "-rw-r--r--" && $6 != "./usr/bin/blattix"')
[ -z "$bad_mode" ] || fail "data files not 0644: $bad_mode"

if [ -f "$binary" ]; then
    [ -x "$binary" ] || fail "usr/bin/blattix is not executable"
    file -b "$binary" | grep -q '^ELF .*, stripped' || fail "usr/bin/blattix is not a stripped ELF: $(file -b "$binary")"
    runpath=$(readelf -d "$binary" | grep -E 'RPATH|RUNPATH' || true)
    [ -z "$runpath" ] || fail "usr/bin/blattix keeps a search path: $runpath"
    # Each library the binary links must come from a package it depends on.
    linked=$(ldd "$binary")
    while read -r soname; do
        lib=$(printf '%s\n' "$linked" | awk -v so="$soname" '$1 == so && $2 == "=>" {print $3; exit}')
        [ -n "$lib" ] || { fail "no library found for NEEDED $soname"; continue; }
        owner=$(package_owning "$lib")
        [ -n "$owner" ] || { fail "no package owns $lib"; continue; }
        has_dep "$owner" || fail "binary links $soname from $owner, which Depends lacks"
    done < <(readelf -d "$binary" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p')
fi

# The desktop entry, icon and metainfo must point at each other and at the binary.
if [ -f "$desktop" ]; then
    exec_name=$(sed -nE 's/^Exec=([^ ]+).*/\1/p' "$desktop" | head -n1)
    [ -x "$root/usr/bin/$exec_name" ] || fail "Exec=$exec_name is not a program of the package"
    icon_name=$(sed -nE 's/^Icon=(.*)/\1/p' "$desktop" | head -n1)
    [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon_name.svg" ] || fail "Icon=$icon_name has no icon in the package"
    desktop-file-validate "$desktop" || fail "desktop-file-validate"
fi
if [ -f "$metainfo" ]; then
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
        fail "metainfo does not launch $app_id.desktop"
    newest=$(sed -nE 's/.*<release version="([^"]+)".*/\1/p' "$metainfo" | head -n1)
    [ "$newest" = "$version" ] || fail "newest release in the metainfo is '$newest', the package is $version"
    # The whole tree: the metainfo together with the desktop entry it launches.
    appstreamcli validate-tree --no-net --strict --explain "$root" || fail "appstreamcli validate-tree"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed for $(basename "$deb")" >&2
    exit 1
fi
echo "ok: $(basename "$deb")"
