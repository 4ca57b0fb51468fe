# shellcheck shell=bash disable=SC2034  # sets xvfb, app and DISPLAY for the script that sources it
# What scripts/screenshots and scripts/screenshot-info share, sourced by both from the repository's top:
# the user's home of their own, the settings file, the virtual display and taking the picture.
# Needs xvfb, imagemagick, x11-utils and xdotool (scripts/deps --test).

# own_home SCRIPT ARGS...: runs the script again in a mount namespace of its own (unshare), so that the
# /home it makes for /home/anna is neither read nor changed on the machine; returns once it runs there.
own_home() {
    if [ "${BLATTIX_SHOT_HOME:-}" != /home/anna ]; then
        export BLATTIX_SHOT_HOME=/home/anna
        if [ "$(id -u)" -eq 0 ]; then
            exec unshare --mount --propagation private "$@"
        fi
        exec unshare --mount --map-root-user "$@"
    fi
    export HOME=/home/anna
    unset XDG_CONFIG_HOME XDG_STATE_HOME XDG_DATA_HOME XDG_CACHE_HOME
}

# write_settings INPUT OUTPUT: the settings file BLATTIX starts with, Ghostscript in /usr/bin.
write_settings() {
    mkdir -p "$HOME/.config/Blattix"
    printf '[Optionen]\ntxtGhostscript=/usr/bin\ntxtInDir=%s\ntxtOutDir=%s\n' "$1" "$2" \
        >"$HOME/.config/Blattix/Blattix.conf"
}

# start_display WxH FILE: a virtual display of that size; Xvfb picks a free number and writes it into
# FILE. Its process is $xvfb; DISPLAY names it.
start_display() {
    : >"$2"
    Xvfb -displayfd 3 -screen 0 "${1}x24" -dpi 96 -nolisten tcp 3>"$2" >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do [ -s "$2" ] && break; sleep 0.1; done
    DISPLAY=:$(cat "$2")
    export DISPLAY
}

# start_blattix PROGRAM: BLATTIX on the display, in the home, at ${scale:-1} times the size; its process
# is $app.
start_blattix() {
    (cd "$HOME" && XDG_RUNTIME_DIR=$HOME/.runtime QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=${scale:-1} exec "$1") &
    app=$!
}

# window_named NAME: waits up to 10 s for a shown window of that exact name and prints its id.
window_named() {
    local id
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) && [ -n "$id" ] && {
            echo "$id"
            return
        }
        sleep 0.1
    done
    echo "$(basename "$0"): no window \"$1\" appeared" >&2
    exit 1
}

# shown_windows: the ids of the windows on the screen (a tooltip too).
shown_windows() {
    local id
    while read -r id; do
        if xwininfo -id "$id" | grep -q 'Map State: IsViewable'; then echo "$id"; fi
    done < <(xwininfo -root -children | sed -nE 's/^ +(0x[0-9a-f]+) .*/\1/p')
}

# snap_shown OUT.png: every window on the screen, as snap takes them.
snap_shown() {
    local ids
    mapfile -t ids < <(shown_windows)
    snap "$1" "${ids[@]}"
}

# snap OUT.png ID...: these windows, each where it stands, the space between them transparent, cut to them.
snap() {
    local out=$1 shot id info x y w h layers=() left=100000 top=100000 right=0 bottom=0
    shift
    shot=$(mktemp --suffix=.png)
    import -window root "$shot"
    for id in "$@"; do
        info=$(xwininfo -id "$id")
        x=$(sed -nE 's/ *Absolute upper-left X: +//p' <<<"$info")
        y=$(sed -nE 's/ *Absolute upper-left Y: +//p' <<<"$info")
        w=$(sed -nE 's/ *Width: +//p' <<<"$info")
        h=$(sed -nE 's/ *Height: +//p' <<<"$info")
        layers+=('(' "$shot" -crop "${w}x${h}+${x}+${y}" +repage ')' -geometry "+${x}+${y}" -composite)
        if ((x < left)); then left=$x; fi
        if ((y < top)); then top=$y; fi
        if ((x + w > right)); then right=$((x + w)); fi
        if ((y + h > bottom)); then bottom=$((y + h)); fi
    done
    mkdir -p "$(dirname "$out")"
    convert -size "$(identify -format '%wx%h' "$shot")" xc:none "${layers[@]}" \
        -crop "$((right - left))x$((bottom - top))+${left}+${top}" +repage -strip \
        -define png:exclude-chunks=date,time "$out"
    rm -f "$shot"
}
