#!/usr/bin/env bash
# The real greyloom in a virtual X server, driven with xdotool as a user would: the window comes
# up with the identity ramp, "Binary In" changes the ramp, a picture opened through the file
# dialog shows in gray, and "Write" through the save dialog stores the 8-bit file. Then a picture
# larger than the screen, opened from the command line on a first start, shows whole, in its
# aspect ratio, at once; Ctrl+1 shows it at 100 % and Ctrl+0 fits it again, with a fine
# checkerboard as an even gray; a slider moved from the keyboard and Ctrl+Z give back the ramp
# exactly as it was.
#
# Usage: window_e2e.sh GREYLOOM GREYLOOM_CLI BMPSUITE_DIR
#   GREYLOOM_E2E_SHOTS=DIR   keep the screenshots in DIR
#   GREYLOOM_E2E_TIMEOUT=S   seconds to wait for each step (default 20)
# Exits 0 on success, 1 with a message on failure, 2 on bad usage or missing tools.
set -euo pipefail

me=window_e2e
if [[ $# -ne 3 ]]; then
    echo "usage: $0 GREYLOOM GREYLOOM_CLI BMPSUITE_DIR" >&2
    exit 2
fi
for tool in xvfb-run xauth xdotool import convert compare od cmp; do
    if ! command -v "$tool" >/dev/null; then
        echo "$me: $tool is missing (scripts/install-deps installs it)" >&2
        exit 2
    fi
done

# ---- Outside the X server: start one, run this script again inside it, clean up. ----------------
if [[ "${GREYLOOM_E2E_INNER:-}" != 1 ]]; then
    work=$(mktemp -d -t greyloom-e2e.XXXXXX)
    # xvfb-run stops its server when the script inside it ends, so a stop request is handed on to
    # that script, which then ends normally.
    forward() {
        [[ -f "$work/inner.pid" ]] && kill -TERM "$(cat "$work/inner.pid")" 2>/dev/null
        return 0
    }
    trap forward TERM INT HUP
    GREYLOOM_E2E_INNER=1 GREYLOOM_E2E_WORK="$work" \
        xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@" </dev/null &
    runner=$!
    status=0
    while true; do
        wait "$runner" && status=0 || status=$?
        kill -0 "$runner" 2>/dev/null || break  # a trapped signal ends the wait early
    done
    if [[ -n "${GREYLOOM_E2E_SHOTS:-}" ]]; then
        mkdir -p "$GREYLOOM_E2E_SHOTS"
        cp "$work"/shots/*.png "$GREYLOOM_E2E_SHOTS"/ 2>/dev/null || true
    fi
    if [[ $status -eq 0 ]]; then
        rm -rf "$work"
    else
        echo "$me: screenshots and logs kept in $work" >&2
    fi
    exit "$status"
fi

# ---- Inside the X server. -----------------------------------------------------------------------
# Paths go to the file dialogs as typed text: plain ones, since Qt's dialog takes a path with
# ".." in it as a folder to change to.
greyloom=$(realpath "$1")
cli=$(realpath "$2")
suite=$(realpath -m "$3")
work=$(realpath "$GREYLOOM_E2E_WORK")
timeout_s=${GREYLOOM_E2E_TIMEOUT:-20}
shots="$work/shots"
mkdir -p "$shots" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
echo $$ >"$work/inner.pid"

app=""
stop_app() {
    if [[ -n "$app" ]] && kill -0 "$app" 2>/dev/null; then
        kill "$app" 2>/dev/null || true
        wait "$app" 2>/dev/null || true
    fi
}
trap stop_app EXIT
trap 'echo "$me: interrupted" >&2; exit 1' TERM INT HUP

fail() {
    echo "$me: FAIL: $*" >&2
    import -window root "$shots/failure.png" 2>/dev/null || true
    if [[ -s "$work/greyloom.log" ]]; then
        echo "$me: greyloom said:" >&2
        sed 's/^/    /' "$work/greyloom.log" >&2
    fi
    exit 1
}
step() { echo "$me: $*"; }

app_alive() { kill -0 "$app" 2>/dev/null || fail "greyloom has ended unexpectedly"; }

# Waits until "$@" succeeds, for at most the step timeout.
wait_until() {
    local what=$1
    shift
    local deadline=$((SECONDS + timeout_s))
    until "$@"; do
        app_alive
        ((SECONDS < deadline)) || fail "timed out after ${timeout_s}s waiting until $what"
        sleep 0.2
    done
}

# The id of the visible window titled exactly $1, waiting for it to appear.
find_window() {
    local id=""
    local deadline=$((SECONDS + timeout_s))
    while [[ -z "$id" ]]; do
        app_alive
        ((SECONDS < deadline)) || fail "no window titled \"$1\" appeared within ${timeout_s}s"
        id=$(timeout 2 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null |
            head -n1) || true
    done
    echo "$id"
}

window_gone() { ! xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
title_is() { [[ "$(xdotool getwindowname "$main")" == "$1" ]]; }

click() { xdotool mousemove --sync "$1" "$2" click 1; }

shot() { import -window root "$shots/$1.png"; }

# Values of a screen rectangle as R G B triples, one pixel per line.
pixels() {  # shot x y width height
    convert "$shots/$1.png" -crop "$4x$5+$2+$3" +repage -depth 8 rgb:- |
        od -An -v -tu1 -w3 | awk '{ print $1, $2, $3 }'
}

# The box of the picture framed in level 37 (below) in a screen rectangle, as "x y width height"
# on the screen: from the first to the last row and column with at least 50 pixels of that
# level, which no text on the screen has.
frame_box() {  # shot x y width height
    pixels "$1" "$2" "$3" "$4" "$5" | awk -v x0="$2" -v y0="$3" -v w="$4" '
        $1 == 37 && $2 == 37 && $3 == 37 { ++row[int((NR - 1) / w)]; ++col[(NR - 1) % w] }
        END {
            top = -1; left = -1
            for (y in row) if (row[y] >= 50) { if (top < 0 || y + 0 < top) top = y + 0; if (y + 0 > bottom) bottom = y + 0 }
            for (x in col) if (col[x] >= 50) { if (left < 0 || x + 0 < left) left = x + 0; if (x + 0 > right) right = x + 0 }
            if (top < 0 || left < 0) exit 1
            print x0 + left, y0 + top, right - left + 1, bottom - top + 1
        }'
}

# The first row at which the gray levels of screen column $2, read from row $3 down over $4 rows,
# run exactly as the lines of file $5 do; fails when they never do.
find_run() {  # shot x y height reference
    pixels "$1" "$2" "$3" 1 "$4" | awk -v ref="$5" '
        BEGIN { while ((getline line < ref) > 0) want[n++] = line }
        { seen[m++] = ($1 == $2 && $2 == $3) ? $1 : -1 }
        END {
            for (y = 0; y + n <= m; ++y) {
                for (i = 0; i < n && seen[y + i] == want[i]; ++i) {}
                if (i == n) { print y; exit 0 }
            }
            exit 1
        }'
}

# Finds the central area (the panel and the picture, under the menu bar): its top on the screen
# is where the identity ramp starts, 5 + 39 rows higher.
find_central_area() {
    shot ramp
    local row
    seq 0 255 >"$work/identity.txt"
    row=$(find_run ramp $((wx + 5 + 147 + 8)) "$wy" "$wh" "$work/identity.txt") || return 1
    cy=$((wy + row - 5 - 39))
}

# The ramp's gray level per row, top first (column 8 of the 16); fails on a non-gray pixel.
ramp_levels() {
    pixels "$1" $((wx + 5 + 147 + 8)) $((cy + 5 + 39)) 1 256 |
        awk '$1 != $2 || $2 != $3 { exit 1 } { print $1 }'
}

ramp_is() {  # expected: identity | binary-in
    shot ramp
    local levels
    levels=$(ramp_levels ramp) || return 1
    case $1 in
    identity) [[ "$levels" == "$(seq 0 255)" ]] ;;
    binary-in) [[ "$levels" == "$(echo 0; for _ in $(seq 254); do echo 255; done; echo 0)" ]] ;;
    esac
}

# The picture area of the window shows exactly the picture in $1 (a file ImageMagick reads).
picture_shows() {
    shot picture
    convert "$shots/picture.png" -crop "${pw}x${ph}+$((wx + px))+$((cy + py))" +repage \
        "$work/seen.png"
    local differing
    differing=$(compare -metric AE "$work/seen.png" "$1" null: 2>&1) || true
    [[ "$differing" == 0 ]]
}

# The number of pixels that differ between two screenshots in a rectangle.
differing_pixels() {  # shot1 shot2 x y width height
    convert "$shots/$1.png" -crop "$5x$6+$3+$4" +repage "$work/a.png"
    convert "$shots/$2.png" -crop "$5x$6+$3+$4" +repage "$work/b.png"
    compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1 || true
}

# A slider's surroundings on the screen (2 pixels around it), as x y width height.
slider_area() { echo $((wx + 5 + $1 - 2)) $((cy + 5 + 39 - 2)) 20 260; }

# The focus has moved onto the slider at panel column $1 and off the one at column $2: the first
# looks different from the shot "focus-none", the second as it did there.
focus_on() {
    shot focus
    local on off
    on=$(differing_pixels focus-none focus $(slider_area "$1"))
    off=$(differing_pixels focus-none focus $(slider_area "$2"))
    [[ "$on" -gt 20 && "$off" == 0 ]]
}

# Types a path into the file dialog titled $1 and accepts it.
answer_dialog() {
    local dialog
    dialog=$(find_window "$1")
    xdotool windowfocus --sync "$dialog" 2>/dev/null || true
    xdotool type --delay 5 "$2"
    xdotool key Return
    # The completer's list may take the first Return; a second one then accepts.
    local retry=$((SECONDS + 3)) deadline=$((SECONDS + timeout_s)) retried=""
    until window_gone "$1"; do
        app_alive
        ((SECONDS < deadline)) || fail "the \"$1\" dialog did not accept $2 within ${timeout_s}s"
        if [[ -z "$retried" ]] && ((SECONDS >= retry)); then
            xdotool key Return
            retried=yes
        fi
        sleep 0.2
    done
}

# A picture to open: the suite's 24-bit one where it is at hand, else one made here.
picture="$suite/g/rgb24.bmp"
if [[ ! -f "$picture" ]]; then
    step "BMP Suite not found in $suite; using a generated picture"
    picture="$work/picture.bmp"
    convert -size 127x64 gradient:'#ff2000-#0030ff' -type TrueColor "BMP3:$picture"
fi
picture_name=$(basename "$picture")
info=$("$cli" info "$picture")
pw=$(awk '/^width:/ { print $2 }' <<<"$info")
ph=$(awk '/^height:/ { print ($2 < 0 ? -$2 : $2) }' <<<"$info")
"$cli" apply "$picture" "$work/expected-gray.bmp"
"$cli" apply --mode binary-in "$picture" "$work/expected-binary.bmp"
convert "$work/expected-gray.bmp" "$work/expected-gray.png"
convert "$work/expected-binary.bmp" "$work/expected-binary.png"

step "starting $greyloom"
env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u GNOME_DESKTOP_SESSION_ID -u KDE_FULL_SESSION \
    -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME= LC_ALL=C.UTF-8 \
    HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
    "$greyloom" >"$work/greyloom.log" 2>&1 &
app=$!

main=$(find_window Greyloom)
eval "$(xdotool getwindowgeometry --shell "$main")"
wx=$X wy=$Y ww=$WIDTH wh=$HEIGHT
step "window $main at $wx,$wy, $ww x $wh"
[[ $ww -ge 237 && $wh -ge 328 ]] || fail "the window is $ww x $wh, smaller than its minimum"

wait_until "the ramp shows the identity gradient" find_central_area
step "central area from $wx,$cy"
wait_until "the ramp shows the identity gradient" ramp_is identity
cp "$shots/ramp.png" "$shots/1-start.png"

step "moving the focus with Tab: Open, the modes, then each slider"
xdotool windowfocus --sync "$main" 2>/dev/null || true
sleep 0.5
shot focus-none  # the focus on Open, the first stop
# Write waits for a picture: the next stop is the modes, then the sliders.
xdotool key Tab
sleep 0.3
xdotool key Tab
wait_until "the Brightness slider shows the focus" focus_on 120 173
cp "$shots/focus.png" "$shots/focus-brightness.png"
xdotool key Tab
wait_until "the Contrast slider shows the focus, Brightness no longer" focus_on 173 120
cp "$shots/focus.png" "$shots/focus-contrast.png"

step "choosing Binary In"
# Item 1 of the radio group (8, 34 in the panel): its indicator, about 2.5 item heights down.
click $((wx + 5 + 8 + 10)) $((cy + 5 + 34 + 60))
wait_until "the ramp shows Binary In (black ends, white inside)" ramp_is binary-in
cp "$shots/ramp.png" "$shots/2-binary-in.png"

step "opening $picture through the file dialog"
click $((wx + 5 + 9 + 25)) $((cy + 5 + 8 + 12))
answer_dialog Open "$picture"
wait_until "the title shows the picture's name" title_is "Greyloom - $picture_name"
# Image1 fills the central area right of the panel; the picture sits centred in it. The bars'
# heights are the style's: the picture's rows are found by its first column.
iw=$((ww - 235))
px=$((230 + (iw - pw) / 2))
convert "$work/expected-gray.png" -crop "1x${ph}+0+0" +repage -depth 8 gray:- |
    od -An -v -tu1 -w1 | awk '{ print $1 }' >"$work/first-column.txt"
locate_picture() {
    shot picture
    local row
    row=$(find_run picture $((wx + px)) "$cy" $((wy + wh - cy)) "$work/first-column.txt") ||
        return 1
    py=$row
}
wait_until "the picture shows in its place" locate_picture
step "picture at $px,$py in the central area"
wait_until "the picture shows in gray" picture_shows "$work/expected-gray.png"
wait_until "opening resets the ramp to the identity" ramp_is identity
cp "$shots/picture.png" "$shots/3-opened.png"

step "choosing Binary In for the picture"
click $((wx + 5 + 8 + 10)) $((cy + 5 + 34 + 60))
wait_until "the picture shows in Binary In" picture_shows "$work/expected-binary.png"
cp "$shots/picture.png" "$shots/4-picture-binary-in.png"

step "writing through the save dialog, a name without extension"
click $((wx + 5 + 60 + 25)) $((cy + 5 + 8 + 12))
answer_dialog "Save As" "$work/written"
# The selected filter's extension is added, and says the format.
written="$work/written.bmp"
wait_until "the title shows the written file's name" title_is "Greyloom - written.bmp"
[[ -f "$written" ]] || fail "no file was written at $written"
[[ ! -e "$work/written" ]] || fail "the name typed was written without the filter's extension"
written_info=$("$cli" info "$written") || fail "greyloom-cli cannot read the written file"
grep -qx "bits per pixel: 8" <<<"$written_info" ||
    fail "the written file is not 8-bit: $written_info"
size=$(stat -c %s "$written")
expected_size=$((1078 + ((pw + 3) / 4 * 4) * ph))
[[ $size -eq $expected_size ]] || fail "the written file has $size bytes, expected $expected_size"
cmp "$written" "$work/expected-binary.bmp" ||
    fail "the written file differs from greyloom-cli apply --mode binary-in"
shot 5-written

step "starting greyloom with a picture larger than the screen"
stop_app
# 3000 x 2400: a frame of level 37, 100 pixels wide, around level 200, with a one-pixel
# black-and-white checkerboard of 1200 x 900 at 900, 750.
large="$work/large.bmp"
convert -size 3000x2400 "xc:gray(37)" -fill "gray(200)" -draw "rectangle 100,100 2899,2299" \
    \( -size 1200x900 pattern:gray50 \) -geometry +900+750 -composite -type TrueColor \
    "BMP3:$large"
env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u GNOME_DESKTOP_SESSION_ID -u KDE_FULL_SESSION \
    -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME= LC_ALL=C.UTF-8 \
    HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
    "$greyloom" "$large" >"$work/greyloom.log" 2>&1 &
app=$!
main=$(find_window "Greyloom - large.bmp")
# Most of the 1280 x 1024 screen: the picture is still larger than that.
xdotool windowmove "$main" 0 0 windowsize "$main" 1200 950
sleep 1
eval "$(xdotool getwindowgeometry --shell "$main")"
wx=$X wy=$Y ww=$WIDTH wh=$HEIGHT
step "window $main at $wx,$wy, $ww x $wh"
wait_until "the ramp shows the identity gradient" find_central_area
fitted() {
    shot fit
    box=$(frame_box fit $((wx + 230)) $((cy + 5)) $((ww - 235)) $((wy + wh - cy - 5))) || return 1
    read -r bx by bw bh <<<"$box"
    # The whole picture in its aspect ratio, 3000 : 2400, to a pixel, inside the area; as large
    # as it fits: across the area's width or from its top (and so down to its bottom).
    ((bw > 400 && bw * 2400 - bh * 3000 <= 3000 && bh * 3000 - bw * 2400 <= 2400)) || return 1
    ((bx >= wx + 230 && bx + bw <= wx + ww - 5 && by >= cy + 5)) || return 1
    ((bw >= ww - 235 - 2 || by <= cy + 5 + 1))
}
# A first start fits a picture larger than the view: the whole of it at first sight.
wait_until "the whole picture shows on open" fitted
cp "$shots/fit.png" "$shots/6-large-opened.png"

step "Actual Size (Ctrl+1), then Fit to Window (Ctrl+0)"
xdotool windowfocus --sync "$main" 2>/dev/null || true
xdotool key ctrl+1
not_fitted() {
    shot actual
    # At 100 % the middle of the picture fills the area: no frame in sight.
    ! frame_box actual $((wx + 230)) $((cy + 5)) $((ww - 235)) $((wy + wh - cy - 5)) >/dev/null
}
wait_until "at 100 % the picture is larger than the area" not_fitted
xdotool key ctrl+0
wait_until "the whole picture shows in its aspect ratio" fitted
cp "$shots/fit.png" "$shots/7-large-fitted.png"
step "picture shown at $bx,$by, $bw x $bh"
# The checkerboard, less a margin of 4 screen pixels, is one even gray: a mean of black and white.
cx=$((bx + bw * 900 / 3000 + 4)) cw=$((bw * 1200 / 3000 - 8))
cyb=$((by + bh * 750 / 2400 + 4)) chb=$((bh * 900 / 2400 - 8))
spread=$(pixels fit "$cx" "$cyb" "$cw" "$chb" | awk '
    { if ($1 != $2 || $2 != $3) odd = 1; if (NR == 1 || $1 < lo) lo = $1; if ($1 > hi) hi = $1 }
    END { print (odd ? "colour" : lo " " hi) }')
read -r lo hi <<<"$spread"
[[ "$lo" != colour && $lo -ge 126 && $hi -le 130 ]] ||
    fail "the checkerboard shows levels $lo to $hi at fit, not an even mid-gray"
step "checkerboard region shows levels $lo to $hi"

step "a slider moved from the keyboard, then Ctrl+Z"
wait_until "the ramp shows the identity gradient" ramp_is identity
cp "$shots/ramp.png" "$shots/8-before-move.png"
# Bright/Contrast's item takes the focus; Tab goes on to the Brightness slider.
click $((wx + 5 + 8 + 10)) $((cy + 5 + 34 + 36))
xdotool key Tab
sleep 0.3
xdotool key Page_Up Page_Up
ramp_moved() { shot ramp; [[ "$(ramp_levels ramp)" != "$(seq 0 255)" ]]; }
wait_until "the ramp follows the slider" ramp_moved
xdotool key ctrl+z
wait_until "Ctrl+Z gives back the ramp as it was" ramp_is identity
[[ "$(differing_pixels 8-before-move ramp $((wx + 5 + 147)) $((cy + 5 + 39)) 16 256)" == 0 ]] ||
    fail "the ramp after Ctrl+Z differs from the one before the move"

step "all checks passed"
