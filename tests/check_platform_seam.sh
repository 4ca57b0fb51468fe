#!/usr/bin/env bash
# Every call to the system goes through files/: no other folder of the program includes a system
# header or asks which system it is built for. Tests and benchmarks are left out: they plant what the
# program must withstand (raw descriptors, other users, mounts). The rule is first tried on planted
# sources, so that a rule that finds nothing cannot pass.
#   check_platform_seam.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail

source=$1 scratch=$2
system_header='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd\.h|fcntl\.h|sys/[^>]*|linux/[^>]*|dirent\.h|poll\.h|signal\.h|csignal|pwd\.h|grp\.h|termios\.h|spawn\.h|dlfcn\.h)>'
platform_test='Q_OS_[A-Z0-9_]+'

# The program's own folders below root: not files/, tests/, bench/, a build folder or a hidden one.
program_folders() {
    local root=$1 folder name
    for folder in "$root"/*/; do
        folder=${folder%/}
        name=${folder##*/}
        case "$name" in files | tests | bench | build*) continue ;; esac
        [ -e "$folder/CMakeCache.txt" ] && continue
        echo "$folder"
    done
}

# Prints every offending line (file:line:text) of the program's sources below root.
offences() {
    local root=$1
    mapfile -t folders < <(program_folders "$root")
    [ "${#folders[@]}" -gt 0 ] || return 0
    find "${folders[@]}" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.c' \) \
        -not -path '*/CMakeFiles/*' -print0 |
        xargs -0 -r grep -nE "$system_header|$platform_test" || true
}

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$scratch"
mkdir -p "$scratch/conversion" "$scratch/files" "$scratch/tests" "$scratch/app"
printf '#include "files/opened_files.h"\n#include <QFile>\n' >"$scratch/app/clean.cpp"
printf '#include <unistd.h>\n#include <fcntl.h>\n#include <sys/stat.h>\n#ifdef Q_OS_UNIX\n#endif\n' \
    >"$scratch/files/seam.cpp"
cp "$scratch/files/seam.cpp" "$scratch/tests/test_planting.cpp"
[ -z "$(offences "$scratch")" ] || fail "the rule finds something in files/, tests/ or a clean source"
for planted in '#include <unistd.h>' '#  include <sys/stat.h>' '#include <fcntl.h>' '#include <csignal>' \
    '#if defined(Q_OS_LINUX)' '#ifdef Q_OS_UNIX'; do
    printf '%s\n' "$planted" >"$scratch/conversion/planted.h"
    [ -n "$(offences "$scratch")" ] || fail "the rule misses: $planted"
done

found=$(offences "$source")
[ -z "$found" ] || fail "system headers or platform tests outside files/:"$'\n'"$found"

if [ "$failures" -eq 0 ]; then
    echo "system calls only in files/"
fi
exit $((failures > 0))
