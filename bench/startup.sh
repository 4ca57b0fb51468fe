#!/usr/bin/env bash
# Start-up to a shown window under Xvfb, BLATTIX against an empty Qt window, median of several runs.
#   bench/startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-10}
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || {
    echo "needs xvfb and xdotool" >&2
    exit 1
}
display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
export DISPLAY=$display QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
config=$(mktemp -d)
export XDG_CONFIG_HOME=$config

# Milliseconds from starting the program until its window is mapped.
time_to_window() {
    local title=$1
    shift
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 &
    local pid=$!
    xdotool search --sync --onlyvisible --name "^$title\$" >/dev/null
    end=$(date +%s%N)
    kill $pid
    wait $pid 2>/dev/null || true
    echo $(((end - start) / 1000000))
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

empty=$(for _ in $(seq "$runs"); do time_to_window EMPTY "$build/bench/empty_window"; done | median)
blattix=$(for _ in $(seq "$runs"); do time_to_window BLATTIX "$build/app/blattix"; done | median)
echo "start-up to shown window (median of $runs): empty Qt window ${empty} ms, BLATTIX ${blattix} ms," \
    "ratio $(awk -v a="$blattix" -v b="$empty" 'BEGIN {printf "%.2f", a / b}') (goal: at most 2.00)"
rm -rf "$config"
