#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks what it holds and what it asks for.
#   check_debian_package.sh BUILD_DIR SCRATCH_DIR VERSION APP_ID SOURCE_DIR
# SCRATCH_DIR is emptied first. The binary is taken as built: the package is not a fresh build.
# When lintian is installed (scripts/deps --test installs it), it must report no error.
set -euo pipefail
# A command that stops the check says so: otherwise set -e ends it without a word.
trap 'echo "FAIL: line $LINENO: \"$BASH_COMMAND\" ended with $?" >&2' ERR

build=$1 scratch=$2 version=$3 app_id=$4 source=$5
for tool in cpack dpkg-deb dpkg-shlibdeps dpkg-query dpkg-parsechangelog readelf ldd file man lexgrog gzip \
    desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/deps --test installs it)" >&2; exit 1; }
done
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Two suites run on one build tree at once share SCRATCH_DIR and the package cpack writes into
# BUILD_DIR: one check at a time.
exec 9>"$build/debian_package.lock"
flock 9

rm -rf "$scratch"
mkdir -p "$scratch/root" "$scratch/elsewhere"

# cpack's preinstall step would run the build in BUILD_DIR, racing the other tests for the files
# they are running. CPACK_CMAKE_GENERATOR only chooses that step's build command, and Ninja has no
# preinstall target, so with it cpack installs the built tree as it is.
# Started from another folder, as from the clone in the README, cpack must still write into BUILD_DIR.
arch=$(dpkg --print-architecture)
name="blattix_${version}_${arch}.deb"
rm -f "$build/$name"
# The list of what `cmake --install` put on this machine, which the README's uninstall reads.
manifest_before=$(cat "$build/install_manifest.txt" 2>/dev/null || echo none)
(cd "$scratch/elsewhere" && cpack --config "$build/CPackConfig.cmake" -G DEB -D CPACK_CMAKE_GENERATOR=Ninja) \
    >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
[ "$(cat "$build/install_manifest.txt" 2>/dev/null || echo none)" = "$manifest_before" ] ||
    fail "cpack changed $build/install_manifest.txt"
left=$(ls -A "$scratch/elsewhere")
[ -z "$left" ] || fail "cpack wrote into the folder it was started from: $left"
[ -f "$build/$name" ] || { ls "$build" >&2; echo "FAIL: no $name in $build" >&2; exit 1; }
deb="$scratch/$name"
mv "$build/$name" "$deb"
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
        dpkg-query -S "$path" 2>/dev/null | awk -F: '!/^diversion/ && !seen { print $1; seen = 1 }' | grep . && return 0
    done
    return 0
}

# Files.
binary="$root/usr/bin/blattix"
desktop="$root/usr/share/applications/$app_id.desktop"
icons="$root/usr/share/icons/hicolor"
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
man_page="$root/usr/share/man/man1/blattix.1.gz"
changelog="$root/usr/share/doc/blattix/changelog.gz"
for f in "$binary" "$desktop" "$icons/scalable/apps/$app_id.svg" "$metainfo" "$man_page" "$changelog" \
    "$root/usr/share/doc/blattix/copyright"; do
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
    kind=$(file -b "$binary")
    [[ "$kind" == "ELF "*", stripped"* ]] || fail "usr/bin/blattix is not a stripped ELF: $kind"
    runpath=$(readelf -d "$binary" | grep -E 'RPATH|RUNPATH' || true)
    [ -z "$runpath" ] || fail "usr/bin/blattix keeps a search path: $runpath"
    # Each library the binary links must come from a package it depends on.
    linked=$(ldd "$binary")
    while read -r soname; do
        # Read whole: a reader that stops early would end the writer by SIGPIPE, which pipefail takes
        # for a failure and set -e for the end of the check, without a word.
        lib=$(awk -v so="$soname" '$1 == so && $2 == "=>" && !found { print $3; found = 1 }' <<<"$linked")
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
    [ "$icon_name" = "$app_id" ] || fail "Icon=$icon_name is not the app id $app_id"
    [ -f "$icons/scalable/apps/$icon_name.svg" ] || fail "Icon=$icon_name has no scalable icon in the package"
    # A PNG of the icon's name at each size, as large as the folder says.
    for size in 48 64 128 256; do
        png="$icons/${size}x${size}/apps/$icon_name.png"
        if [ ! -f "$png" ]; then
            fail "no ${png#"$root"}"
            continue
        fi
        kind=$(file -b "$png")
        [[ "$kind" == "PNG image data, $size x $size, 8-bit/color RGBA"* ]] ||
            fail "${png#"$root"} is not a ${size}x$size PNG with transparency: $kind"
    done
    other=$(cd "$icons" && find . -type f -not -name "$icon_name.png" -not -name "$icon_name.svg")
    [ -z "$other" ] || fail "icons not named after the desktop entry: $other"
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

# Gzipped without a time stamp (bytes 5 to 8 of the header), as Debian keeps them.
for gz in "$man_page" "$changelog"; do
    [ -f "$gz" ] || continue
    gzip -t "$gz" || fail "${gz#"$root"} is not gzip data"
    stamp=$(od -An -tx1 -j4 -N4 "$gz" | tr -d ' ')
    [ "$stamp" = 00000000 ] || fail "${gz#"$root"} holds a time stamp ($stamp)"
done

# The manual page: groff reads it without a warning, apropos finds it, and it names every option of
# the command line and every exit status.
if [ -f "$man_page" ]; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$man_page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man page warnings: $warnings"
    whatis=$(lexgrog "$man_page" || true)
    [[ "$whatis" == *'"blattix - '* ]] || fail "man page has no NAME line apropos can read: $whatis"
    text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$man_page" 2>/dev/null)
    [[ "$text" == *"BLATTIX $version"* ]] || fail "man page is not of version $version"
    for option in --help --version --convert --colour '--input DIR' '--output DIR' '--gs-dir DIR' --new-only \
        '--resolution DPI' '--compression lzw|pack|none' --watch '--poll SECONDS'; do
        grep -qF -- "$option" <<<"$text" || fail "man page lacks $option"
    done
    for status in 0 1 2 64 130 143; do
        grep -qE "^ +$status\b" <<<"$text" || fail "man page lacks exit status $status"
    done
    for file in '~/.config/Blattix/Blattix.conf' '~/.local/state/Blattix/blattix.log' blattix-stuendlich.service \
        blattix-stuendlich.timer blattix-ueberwachen.service blattix-ueberwachen@.service \
        blattix-stuendlich@.service blattix-stuendlich@.timer '[Profil'; do
        grep -qF -- "$file" <<<"$text" || fail "man page lacks $file"
    done
    # Once the program prints its options, each one it prints is in the manual (a program that does not
    # know --help yet would open its window, which the time limit ends). --help-all is Qt's own, for
    # Qt's general options.
    help=$(cd "$scratch" && XDG_CONFIG_HOME=$scratch/config XDG_STATE_HOME=$scratch/state QT_QPA_PLATFORM=offscreen \
        timeout 5 "$binary" --help 2>/dev/null || true)
    while read -r option; do
        grep -qF -- "$option" <<<"$text" || fail "blattix --help prints $option, the man page does not"
    done < <(grep -oE -- '--[a-z][a-z-]+' <<<"$help" | grep -vx -- --help-all | sort -u)
fi

# The changelog is of this version.
if [ -f "$changelog" ]; then
    logged=$(gzip -dc "$changelog" | dpkg-parsechangelog -l - -S Version)
    [ "$logged" = "$version" ] || fail "newest changelog entry is '$logged', the package is $version"
fi

# The user units of the hourly pass, when the program has them.
for unit in blattix-stuendlich.service blattix-stuendlich.timer blattix-ueberwachen.service \
    blattix-stuendlich@.service blattix-stuendlich@.timer blattix-ueberwachen@.service; do
    if [ -f "$source/dist/$unit" ]; then
        [ -f "$root/usr/lib/systemd/user/$unit" ] || fail "missing usr/lib/systemd/user/$unit"
    fi
done
# The templates start the package's program for their profile.
for unit in blattix-stuendlich@.service blattix-ueberwachen@.service; do
    [ ! -f "$root/usr/lib/systemd/user/$unit" ] || grep -qE '^ExecStart=/usr/bin/blattix .*--profile %I$' \
        "$root/usr/lib/systemd/user/$unit" || fail "$unit does not start /usr/bin/blattix for its profile"
done

if command -v lintian >/dev/null; then
    lintian --fail-on error --display-info "$deb" >"$scratch/lintian.log" 2>&1 || fail "lintian reports errors"
    grep -E '^[EWI]:' "$scratch/lintian.log" || true
else
    echo "lintian is not installed (scripts/deps --test installs it): not run"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed for $(basename "$deb")" >&2
    exit 1
fi
echo "ok: $(basename "$deb")"
