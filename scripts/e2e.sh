#!/usr/bin/env bash
# End-to-end run of the main road, in a real X server, driving the built
# program from outside as a user would: start Pellumbra, add two damaged PDFs
# and an intact one with a name near the file system's limit through the
# file dialog, repair them, preview pages, save the copies into a folder and
# save them there once more, and check the saved copies with mutool.
#
# usage: scripts/e2e.sh [pellumbra executable] [folder for screenshots]
#   defaults: build/app/pellumbra and the build folder's e2e/ folder.
# Exit status: 0 passed, 1 failed (a screenshot e2e-failure.png and the
# program's output are left in the screenshot folder), 77 the X tools are
# missing.
#
# The main window and its boxes are frameless and, without a window manager,
# stay where the program puts them; buttons are clicked at the places the
# form gives them (scale 1.0, which the 96 dpi server guarantees). The file
# dialogs are Qt's own (no platform theme), answered by typing into their
# name box.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
app=$(realpath -m "${1:-$here/build/app/pellumbra}")
shots=$(realpath -m "${2:-$(dirname "$app")/../e2e}")
corpus="$here/../shared/corpus/damaged-public"
# Two damaged files of the public corpus, both of several pages: one whose
# cross-reference data cannot be found, one nested so deep that qpdf gives up
# on it.
inputs=(append-page-content-damaged.pdf issue-202.pdf)
# An intact file whose name (250 bytes) leaves no room for the copy's prefix
# and stamp: the copy's name must give way, not the save. It sorts last.
long_name="Zeta $(printf 'quarterly report %.0s' {1..20})"
long_name="${long_name:0:246}.pdf"

for tool in Xvfb xdotool import mutool; do
    if ! command -v "$tool" >/dev/null; then
        echo "e2e: $tool is missing (scripts/install-deps.sh installs it)" >&2
        exit 77
    fi
done
[ -x "$app" ] || { echo "e2e: no program at $app" >&2; exit 1; }
mkdir -p "$shots"
rm -f "$shots"/e2e-*.png "$shots/e2e-app.log"

work=$(mktemp -d "${TMPDIR:-/tmp}/pellumbra-e2e.XXXXXX")
mkdir -p "$work/tmp" "$work/xdg" "$work/home/.config" "$work/saved copies"
mkdir -m 700 "$work/runtime"
for f in "${inputs[@]}"; do cp "$corpus/$f" "$work/home/"; done
cp "$corpus/../pristine/duplicate-page-inherited-2-fixed.pdf" "$work/home/$long_name"

xvfb_pid=""
app_pid=""
# A stopped program leaves its single-instance segment behind; once its key
# file goes with $work, a later key file may get that key, so the segment
# goes too.
remove_guard_of() {
    ipcs -m -p | awk -v pid="$1" '$3 == pid { print $1 }' | while read -r id; do
        ipcrm -m "$id" 2>/dev/null || true
    done
}
stop_app() {
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    remove_guard_of "$app_pid"
    app_pid=""
}
cleanup() {
    [ -n "$app_pid" ] && stop_app
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

step="starting the X server"
fail() {
    echo "e2e: FAILED while $step: $*" >&2
    if [ -n "${DISPLAY:-}" ]; then
        import -display "$DISPLAY" -window root "$shots/e2e-failure.png" 2>/dev/null \
            && echo "e2e: screenshot in $shots/e2e-failure.png" >&2
    fi
    [ -f "$work/app.log" ] && cp "$work/app.log" "$shots/e2e-app.log" && sed 's/^/  app: /' "$work/app.log" >&2
    exit 1
}

# wait_until SECONDS COMMAND...: polls COMMAND every 0.1 s. SECONDS is a
# ceiling that only a hang reaches, on however busy a machine.
wait_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@" 2>/dev/null; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# The server's display is numbered at random far above those that servers
# pick for themselves (from :0 up), so that no other server starting or
# ending on this machine meets it. Xvfb ends at once on a number another
# server holds, and another number is tried; it writes its number to the
# display file once it takes connections.
server_started() {
    local deadline=$((SECONDS + 60))
    until [ -s "$work/display" ]; do
        kill -0 "$xvfb_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}
for _ in 1 2 3 4 5 6 7 8; do
    rm -f "$work/display"
    exec 3>"$work/display"
    Xvfb ":$((1000 + RANDOM % 30000))" -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp \
        >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    exec 3>&-
    server_started && break
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
done
[ -n "$xvfb_pid" ] || fail "no X server started: $(tail -n 3 "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"

step="starting Pellumbra"
TMPDIR="$work/tmp" XDG_CONFIG_DIRS="$work/xdg" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME= \
    "$app" >"$work/app.log" 2>&1 &
app_pid=$!

visible_named() { xdotool search --onlyvisible --name "$1" >/dev/null; }
main_window=""
find_main() {
    main_window=$(xdotool search --all --onlyvisible --pid "$app_pid" --name '^Pellumbra$' | head -n1)
    [ -n "$main_window" ]
}
wait_until 60 find_main || fail "the main window did not come up"

# Origin and size of a window: sets X, Y, W, H.
geometry() { eval "$(xdotool getwindowgeometry --shell "$1")"; X=$X; Y=$Y; W=$WIDTH; H=$HEIGHT; }
geometry "$main_window"
[ "$W" = 850 ] && [ "$H" = 600 ] || fail "main window is ${W}x${H}, not 850x600 (scale 1.0)"
mx=$X
my=$Y

# Clicks at a point of the main window's form.
click_form() { xdotool mousemove $((mx + $1)) $((my + $2)) click 1; }

# The message box (502 x 192) of the program, when one is up: sets BOX.
find_box() {
    BOX=""
    local w
    for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
        geometry "$w"
        if [ "$W" = 502 ] && [ "$H" = 192 ]; then BOX=$w; return 0; fi
    done
    return 1
}
box_gone() { ! find_box; }
# Clicks OK on the box and waits until it has gone.
box_ok() {
    geometry "$BOX"
    xdotool mousemove $((X + 441)) $((Y + 167)) click 1
    wait_until 60 box_gone || fail "the box did not close"
}

# Types into the name box of a file dialog and presses Return until it
# closes; a completion list that the typing brought up takes the first one.
answer_dialog() {
    local title=$1 text=$2 dialog
    wait_until 60 visible_named "^$title\$" || fail "no \"$title\" dialog"
    dialog=$(xdotool search --onlyvisible --name "^$title\$" | head -n1)
    xdotool windowfocus --sync "$dialog"
    xdotool type --delay 15 "$text"
    sleep 0.5
    for _ in 1 2 3; do
        xdotool key Return
        wait_until 10 bash -c "! xdotool search --onlyvisible --name '^$title\$' >/dev/null" && return 0
    done
    fail "the \"$title\" dialog did not take \"$text\""
}

step="adding three files through the file dialog"
click_form 430 350                      # the large Add button of the home screen
answer_dialog "Select File" "\"${inputs[0]}\" \"${inputs[1]}\" \"$long_name\""
sleep 0.5
import -window "$main_window" "$shots/e2e-filelist.png"

step="repairing"
click_form 783 554                      # Repair
wait_until 120 find_box || fail "no \"Repair Complete\" box within 120 s"
box_ok

step="previewing"
preview="$work/tmp/QLMVTZ-$(id -u)/preview.jpeg"
click_form 120 181                      # the first row of the results list
wait_until 60 test -s "$preview" || fail "no preview.jpeg after a click on the first row"
# A US Letter page at 50 dpi.
size=$(identify -format '%wx%h' "$preview")
[ "$size" = 425x550 ] || fail "the first page was drawn at $size, not 425x550"
first=$(md5sum <"$preview")
click_form 657 522                      # Next page
wait_until 60 bash -c "[ \"\$(md5sum <'$preview')\" != '$first' ]" || fail "Next did not draw another page"
next=$(md5sum <"$preview")
click_form 120 197                      # the second row
wait_until 60 bash -c "[ \"\$(md5sum <'$preview')\" != '$next' ]" || fail "no preview of the second file"
sleep 0.5
import -window "$main_window" "$shots/e2e-preview.png"

step="saving"
out="$work/saved copies"
click_form 756 556                      # Save Repaired Files
answer_dialog "Choose Folder" "$out"
wait_until 120 find_box || fail "no \"Saving Complete\" box within 120 s"
[ "$(xdotool getwindowname "$BOX")" = "Saving Complete" ] || fail "the box after saving is not \"Saving Complete\""
sleep 0.3
# The box over the window, as the user sees it.
import -window root -crop "850x600+$mx+$my" +repage "$shots/e2e-saved.png"
box_ok

step="checking the saved copies"
mapfile -t saved < <(cd "$out" && ls)
[ "${#saved[@]}" = 3 ] || fail "expected 3 saved copies, found ${#saved[@]}: ${saved[*]:-none}"
for f in "${inputs[@]}" "$long_name"; do
    # The long name's copy keeps as much of it as fits.
    base=${f%.pdf}
    base=${base:0:200}
    match=$(cd "$out" && ls | grep -F "Repaired_${base}" || true)
    [ -n "$match" ] || fail "no saved copy of $f"
    [ "$(printf %s "$match" | wc -l)" = 0 ] || fail "more than one saved copy of $f: $match"
    [ "$(printf %s "$match" | wc -c)" -le 255 ] || fail "the copy's name is longer than 255 bytes: $match"
    pages=$(mutool info "$out/$match" 2>&1 | sed -n 's/^Pages: //p')
    [ -n "$pages" ] && [ "$pages" -ge 1 ] || fail "mutool cannot read $match"
    mutool draw -o /dev/null -F png "$out/$match" 1 >/dev/null 2>&1 || fail "mutool cannot draw $match"
    # Saved copies are ordinary files, readable like any other.
    [ -r "$out/$match" ] && [ "$(stat -c %a "$out/$match")" != 600 ] || fail "$match was left private"
    echo "e2e: saved $match ($pages pages)"
done

step="saving a second time into the same folder"
first_save=$(cd "$out" && md5sum -- *)
click_form 30 142                       # the select-all box ticks every copy again
click_form 756 556                      # Save Repaired Files
answer_dialog "Choose Folder" "$out"
wait_until 120 find_box || fail "no box within 120 s of the second save"
[ "$(xdotool getwindowname "$BOX")" = "Saving Complete" ] || fail "the box after the second save is not \"Saving Complete\""
box_ok
mapfile -t saved < <(cd "$out" && ls)
[ "${#saved[@]}" = 6 ] || fail "expected 6 copies after the second save, found ${#saved[@]}: ${saved[*]}"
# Every copy of the first save is there as it was; each new one is another file.
diff <(echo "$first_save" | sort) <(cd "$out" && md5sum -- "${saved[@]}" | grep -F -x -f <(echo "$first_save") | sort) \
    >/dev/null || fail "the second save changed a copy of the first"
for f in "${saved[@]}"; do
    [ "$(printf %s "$f" | wc -c)" -le 255 ] || fail "a copy's name is longer than 255 bytes: $f"
    mutool info "$out/$f" >/dev/null 2>&1 || fail "mutool cannot read $f"
done
echo "e2e: saved again as $(cd "$out" && ls -t | head -n 3 | tr '\n' '|')"

# The run ends here. Quitting through the close button would also end every
# "Acrobat.exe" of this user, among them the stand-ins of tests that may be
# running beside this one; the program is stopped from outside instead.
step="stopping Pellumbra"
stop_app

echo "e2e: passed; screenshots in $shots"
