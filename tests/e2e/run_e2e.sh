#!/usr/bin/env bash
# End-to-end run of the window program on a private X server (Xvfb, no window manager):
# start it, check the window, paste frames through the X clipboard, check that the grid
# filled, and leave through File > Exit.
#
#   run_e2e.sh <tavik executable> <fixture file> <artifact directory>
#
# Screenshots and the program's output stay in the artifact directory. The steps run in
# the order of STEPS below; a new check is one more function and one more name there.
# Exit status: 0 passed, 1 failed, 77 skipped (a needed tool is missing).
#
# Environment:
#   E2E_STEPS          the steps to run instead of STEPS (names separated by spaces)
#   E2E_CONF_INI       a conf.ini to put beside a copy of the program, which then runs
#   E2E_EXPECT_BUTTON  "shown" (default) or "hidden": the snapshot button after start-up
#   E2E_EXPECTED_REPORT the report File > Save TLM must write after the paste (save_report)
set -euo pipefail

TAVIK=${1:?usage: run_e2e.sh <tavik> <fixture> <artifact dir>}
FIXTURE=${2:?fixture file missing}
ARTIFACTS=${3:?artifact directory missing}

CAPTION='TAVIK LoRa Telemetry Decoder (QZ0XX)'
CLIENT_W=665   # 9975 twips
CLIENT_H=791   # 11865 twips, the area below the menu bar
WAIT_SECONDS=${E2E_WAIT_SECONDS:-20}

STEPS=(
    start_display
    start_program
    check_window_size
    screenshot_before
    check_snapshot_button
    paste_fixture
    check_grid_filled
    save_report
    take_snapshot
    open_info
    exit_through_menu
)

if [[ -n "${E2E_STEPS:-}" ]]; then
    read -r -a STEPS <<<"$E2E_STEPS"
fi
EXPECT_BUTTON=${E2E_EXPECT_BUTTON:-shown}

# ---------------------------------------------------------------------------- helpers

log() { printf 'e2e: %s\n' "$*"; }
fail() {
    printf 'e2e: FAILED: %s\n' "$*" >&2
    exit 1
}

for tool in Xvfb xdotool xclip xwininfo import convert; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        log "skipped: $tool is not installed (scripts/install-deps.sh installs it)"
        exit 77
    fi
done
[[ -x "$TAVIK" ]] || fail "no executable at $TAVIK"
[[ -r "$FIXTURE" ]] || fail "no fixture at $FIXTURE"

TAVIK=$(realpath "$TAVIK")
FIXTURE=$(realpath "$FIXTURE")
mkdir -p "$ARTIFACTS"
ARTIFACTS=$(realpath "$ARTIFACTS")
rm -f "$ARTIFACTS"/*.png "$ARTIFACTS"/*.log
# The program writes its report and snapshots to the current directory.
WORKDIR="$ARTIFACTS/workdir"
rm -rf "$WORKDIR"
mkdir -p "$WORKDIR"
# conf.ini is read from the executable's directory: a private copy of the program gets one.
if [[ -n "${E2E_CONF_INI:-}" ]]; then
    mkdir -p "$ARTIFACTS/bin"
    cp "$TAVIK" "$ARTIFACTS/bin/tavik"
    cp "$E2E_CONF_INI" "$ARTIFACTS/bin/conf.ini"
    TAVIK="$ARTIFACTS/bin/tavik"
fi

# A stand-in for the image converter: it records the arguments it was started with.
FAKE_BIN="$ARTIFACTS/fake-bin"
mkdir -p "$FAKE_BIN"
cat >"$FAKE_BIN/nconvert" <<'SCRIPT'
#!/usr/bin/env bash
printf '%s\n' "$@" >"$(dirname "$0")/nconvert.args"
SCRIPT
chmod +x "$FAKE_BIN/nconvert"
rm -f "$FAKE_BIN/nconvert.args"

XVFB_PID=""
TAVIK_PID=""
XCLIP_PID=""
TAVIK_STATUS=""
WID=""
MENU_H=0

cleanup() {
    local status=$?
    if [[ $status -ne 0 && -n "$XVFB_PID" ]]; then
        import -display "$DISPLAY" -window root "$ARTIFACTS/failure.png" 2>/dev/null || true
        log "screenshot at failure: $ARTIFACTS/failure.png"
        [[ -s "$ARTIFACTS/tavik.log" ]] && { log "program output:"; sed 's/^/    /' "$ARTIFACTS/tavik.log" >&2; }
    fi
    for pid in "$XCLIP_PID" "$TAVIK_PID"; do
        [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
    done
    if [[ -n "$XVFB_PID" ]]; then
        kill "$XVFB_PID" 2>/dev/null || true
        wait "$XVFB_PID" 2>/dev/null || true
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Waits up to WAIT_SECONDS for a command to succeed.
wait_for() {
    local what=$1
    shift
    local deadline=$((SECONDS + WAIT_SECONDS))
    until "$@"; do
        ((SECONDS < deadline)) || fail "timed out after ${WAIT_SECONDS}s waiting for $what"
        sleep 0.1
    done
}

program_alive() { [[ -n "$TAVIK_PID" ]] && kill -0 "$TAVIK_PID" 2>/dev/null; }

require_program_alive() {
    program_alive || {
        wait "$TAVIK_PID" && TAVIK_STATUS=0 || TAVIK_STATUS=$?
        TAVIK_PID=""
        fail "the program ended unexpectedly (status $TAVIK_STATUS)"
    }
}

# xwininfo's field for the program's window, e.g. win_info Width.
win_info() { xwininfo -id "$WID" | sed -n "s/^ *$1: *//p"; }

# Client coordinates (below the menu bar) to window coordinates.
click_client() {
    xdotool mousemove --window "$WID" "$1" $(($2 + MENU_H)) click 1
}

# Screenshot of the whole screen; the window lies where Qt put it (no window manager).
screenshot() { import -window root "$ARTIFACTS/$1.png"; }

# Number of dark pixels (text, not box borders) in a client rectangle of a screenshot.
dark_pixels() {
    local shot=$1 x=$2 y=$3 w=$4 h=$5
    local ax=$((WIN_X + x)) ay=$((WIN_Y + MENU_H + y))
    convert "$ARTIFACTS/$shot.png" -crop "${w}x${h}+${ax}+${ay}" +repage \
        -colorspace Gray -threshold 35% -negate -format '%[fx:round(mean*w*h)]' info:
}

# A popup menu is a window of its own, named after the application (the main window
# carries the caption, the information window "Info").
menu_open() {
    local id
    for id in $(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) "TAVIK LoRa Telemetry Decoder": ("tavik".*/\1/p'); do
        xwininfo -id "$id" | grep -q 'Map State: IsViewable' && return 0
    done
    return 1
}

# The x, in window coordinates, of the middle of the menu bar's n-th item (1 = first), read
# from a screenshot: an item is a run of columns with dark text, parted from the next by a
# gap wider than any between two letters. The items' places follow the font's widths.
menu_item_x() {
    local n=$1
    import -window root "$ARTIFACTS/menu_bar.png"
    convert "$ARTIFACTS/menu_bar.png" -crop "300x${MENU_H}+${WIN_X}+${WIN_Y}" +repage \
        -colorspace Gray -threshold 35% -negate -scale "300x1!" -depth 8 txt:- |
        awk -v n="$n" -F'[,:]' '
            NR > 1 {
                x = $1 + 0
                dark = ($0 !~ /gray\(0\)/)
                if (dark) {
                    if (start < 0 || x - last > 6) {
                        if (start >= 0 && ++items == n) { print int((start + last) / 2); found = 1; exit }
                        start = x
                    }
                    last = x
                }
            }
            BEGIN { start = -1 }
            END { if (!found && start >= 0 && items + 1 == n) print int((start + last) / 2) }'
}

# Opens File on the menu bar and runs its item number n (1 = first) from the keyboard.
file_menu_item() {
    local n=$1 i
    xdotool mousemove --window "$WID" 18 $((MENU_H / 2)) click 1
    # Keys sent before the menu is up would go to the input box instead.
    wait_for "the File menu to open" menu_open
    for ((i = 0; i < n; i++)); do xdotool key Down; done
    xdotool key Return
}

# ------------------------------------------------------------------------------ steps

start_display() {
    local fdfile="$ARTIFACTS/display.txt"
    : >"$fdfile"
    # -displayfd: the server picks a free display number and writes it when it is ready.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fdfile" 2>"$ARTIFACTS/xvfb.log" &
    XVFB_PID=$!
    wait_for "Xvfb to start" grep -q '[0-9]' "$fdfile"
    export DISPLAY=":$(tr -dc '0-9' <"$fdfile")"
    log "Xvfb on $DISPLAY"
}

start_program() {
    unset WAYLAND_DISPLAY QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS
    export QT_QPA_PLATFORM=xcb QT_ENABLE_HIGHDPI_SCALING=0
    (cd "$WORKDIR" && PATH="$FAKE_BIN:$PATH" exec "$TAVIK") >"$ARTIFACTS/tavik.log" 2>&1 &
    TAVIK_PID=$!
    local ids
    ids=$(timeout "$WAIT_SECONDS" xdotool search --sync --onlyvisible --name \
        '^TAVIK LoRa Telemetry Decoder \(QZ0XX\)$' 2>/dev/null) || {
        require_program_alive
        fail "no window captioned \"$CAPTION\" appeared within ${WAIT_SECONDS}s"
    }
    WID=$(head -n1 <<<"$ids")
    [[ $(xdotool getwindowname "$WID") == "$CAPTION" ]] || fail "caption is \"$(xdotool getwindowname "$WID")\""
    log "window $WID mapped with caption \"$CAPTION\""
}

check_window_size() {
    local w h
    w=$(win_info Width)
    h=$(win_info Height)
    WIN_X=$(win_info 'Absolute upper-left X')
    WIN_Y=$(win_info 'Absolute upper-left Y')
    log "window: ${w}x${h} at ${WIN_X},${WIN_Y}"
    [[ $w -eq $CLIENT_W ]] || fail "window width $w, expected $CLIENT_W"
    MENU_H=$((h - CLIENT_H))
    # The menu bar's height depends on the font; any real menu bar fits this range.
    ((MENU_H >= 15 && MENU_H <= 40)) || fail "window height $h: client ${CLIENT_H} plus a menu bar of $MENU_H pixels is not plausible"
    log "client ${CLIENT_W}x${CLIENT_H} below a menu bar of ${MENU_H} pixels"
    # Opens centred on the screen (1280x1024).
    ((WIN_X == (1280 - w) / 2 || WIN_X == (1281 - w) / 2)) || fail "window left edge $WIN_X is not centred"
}

# The first column of value boxes (Text1 of parameters 0, 1, 7, 8, 16, ...): Frame2 at
# client (8,160), boxes 136 pixels into it, rows from 24 to 267.
GRID_X=144
GRID_Y=184
GRID_W=41
GRID_H=243

# Command1, the snapshot button "S": client (8,760), 33x25.
check_snapshot_button() {
    [[ -f "$ARTIFACTS/before.png" ]] || screenshot before
    local dark
    dark=$(dark_pixels before 8 760 33 25)
    log "dark pixels where the snapshot button stands: $dark (expected $EXPECT_BUTTON)"
    case $EXPECT_BUTTON in
    shown) ((dark >= 5)) || fail "the snapshot button is not shown" ;;
    hidden) ((dark == 0)) || fail "the snapshot button is shown although conf.ini hides it" ;;
    *) fail "E2E_EXPECT_BUTTON must be shown or hidden, not $EXPECT_BUTTON" ;;
    esac
}

screenshot_before() {
    screenshot before
    GRID_DARK_BEFORE=$(dark_pixels before $GRID_X $GRID_Y $GRID_W $GRID_H)
    log "dark pixels in the value column before the paste: $GRID_DARK_BEFORE"
}

paste_fixture() {
    # xclip serves the clipboard until it is killed.
    xclip -quiet -selection clipboard -i <"$FIXTURE" >/dev/null 2>&1 &
    XCLIP_PID=$!
    wait_for "the clipboard to hold the fixture" bash -c \
        '[[ $(xclip -selection clipboard -o 2>/dev/null | head -c 8) == "$(head -c 8 "$1")" ]]' _ "$FIXTURE"
    # Text8 covers client (8,0) to (657,153).
    click_client 330 76
    sleep 0.3
    xdotool key ctrl+v
    sleep 1
    require_program_alive
    kill "$XCLIP_PID" 2>/dev/null || true
    XCLIP_PID=""
}

grid_filled() {
    screenshot after_paste
    dark=$(dark_pixels after_paste $GRID_X $GRID_Y $GRID_W $GRID_H)
    ((dark > GRID_DARK_BEFORE + 100))
}

check_grid_filled() {
    local dark=0
    # A loaded machine may take a while to decode and paint; look again until it has.
    local deadline=$((SECONDS + WAIT_SECONDS))
    until grid_filled; do
        ((SECONDS < deadline)) || break
        sleep 0.2
    done
    log "dark pixels in the value column after the paste: $dark"
    convert "$ARTIFACTS/after_paste.png" -crop "${GRID_W}x${GRID_H}+$((WIN_X + GRID_X))+$((WIN_Y + MENU_H + GRID_Y))" \
        +repage "$ARTIFACTS/value_column_after_paste.png"
    # Fifteen boxes of digits: far more than a few stray pixels.
    ((dark > GRID_DARK_BEFORE + 100)) || fail "the grid's value boxes did not fill after the paste ($GRID_DARK_BEFORE -> $dark dark pixels)"
}

# File > Save TLM writes tavik_YYYYMMDD.txt to the working directory, byte for byte the
# expected report of the fixture.
save_report() {
    local expected=${E2E_EXPECTED_REPORT:?E2E_EXPECTED_REPORT names the expected report}
    file_menu_item 1
    wait_for "the report to be written" bash -c 'compgen -G "$1/tavik_*.txt" >/dev/null' _ "$WORKDIR"
    local report
    report=$(compgen -G "$WORKDIR/tavik_*.txt" | head -n1)
    [[ $(basename "$report") =~ ^tavik_[0-9]{8}\.txt$ ]] || fail "report named $(basename "$report")"
    cmp "$report" "$expected" || {
        diff <(tr -d '\r' <"$expected") <(tr -d '\r' <"$report") | head -n 20 >&2
        fail "the report differs from $expected"
    }
    log "File > Save TLM wrote $(basename "$report"), identical to the expected report"
}

# "S" writes tavik_DDMMYYYY.bmp, a 24-bit picture of the client area, and starts the
# converter with the bitmap's path as its last argument.
take_snapshot() {
    click_client 24 772
    wait_for "the snapshot bitmap" bash -c 'compgen -G "$1/tavik_*.bmp" >/dev/null' _ "$WORKDIR"
    local bmp
    bmp=$(compgen -G "$WORKDIR/tavik_*.bmp" | head -n1)
    [[ $(basename "$bmp") =~ ^tavik_[0-9]{8}\.bmp$ ]] || fail "bitmap named $(basename "$bmp")"
    wait_for "the converter to start" test -s "$FAKE_BIN/nconvert.args"
    local size bits
    size=$(identify -format '%wx%h' "$bmp")
    bits=$(od -An -tu2 -j28 -N2 "$bmp" | tr -d ' ')
    [[ $size == "${CLIENT_W}x${CLIENT_H}" ]] || fail "the bitmap is $size, not the client area ${CLIENT_W}x${CLIENT_H}"
    [[ $bits == 24 ]] || fail "the bitmap has $bits bits per pixel, not 24"
    convert "$bmp" "$ARTIFACTS/snapshot.png"
    local args
    args=$(paste -sd' ' "$FAKE_BIN/nconvert.args")
    [[ $args == "-out png -colors 256 -quiet -D $bmp" || $args == "-out png -colors 256 -quiet -D $(basename "$bmp")" ]] ||
        fail "the converter was started with: $args"
    # The grid's values are in the picture.
    local dark
    dark=$(convert "$bmp" -crop "${GRID_W}x${GRID_H}+${GRID_X}+${GRID_Y}" +repage \
        -colorspace Gray -threshold 35% -negate -format '%[fx:round(mean*w*h)]' info:)
    ((dark > 100)) || fail "the snapshot does not show the grid's values ($dark dark pixels)"
    log "\"S\" wrote $(basename "$bmp") (${size}, 24 bits) and started the converter: $args"
}

# Info on the menu bar (after File, Receive and History...) opens the information window, once however
# often it is chosen.
open_info() {
    local i ids x
    x=$(menu_item_x 4)
    [[ -n "$x" ]] || fail "no fourth item (Info) found on the menu bar"
    for i in 1 2; do
        xdotool mousemove --window "$WID" "$x" $((MENU_H / 2)) click 1
        sleep 0.5
    done
    ids=$(timeout "$WAIT_SECONDS" xdotool search --sync --onlyvisible --name '^Info$' 2>/dev/null) ||
        fail "Info did not open the information window"
    (($(wc -l <<<"$ids") == 1)) || fail "Info opened $(wc -l <<<"$ids") information windows"
    INFO_WID=$ids
    screenshot info
    log "Info opened one information window ($INFO_WID)"
}

exit_through_menu() {
    file_menu_item 3   # Save TLM, Add to archive, Exit
    local deadline=$((SECONDS + WAIT_SECONDS))
    while program_alive; do
        ((SECONDS < deadline)) || fail "the program still runs ${WAIT_SECONDS}s after File > Exit"
        sleep 0.1
    done
    wait "$TAVIK_PID" && TAVIK_STATUS=0 || TAVIK_STATUS=$?
    TAVIK_PID=""
    [[ $TAVIK_STATUS -eq 0 ]] || fail "File > Exit ended the program with status $TAVIK_STATUS"

    log "File > Exit ended the program with status 0${INFO_WID:+, the information window open}"
}

# ------------------------------------------------------------------------------- main

for step in "${STEPS[@]}"; do
    log "-- $step"
    "$step"
done
log "passed; screenshots in $ARTIFACTS"
