#!/usr/bin/env bash
# End-to-end run of the main road, in a real X server, driving the built
# program from outside as a user would: start Pellumbra, open the help and
# the licence, add two damaged PDFs and an intact one with a name near the
# file system's limit through the file dialog, repair them, preview pages,
# open the help of the repair screen, save the copies into a folder and save
# them there once more, and check the saved copies with mutool.
#
# usage: scripts/e2e.sh [pellumbra executable] [folder for screenshots] [dpi]
#                       [folder of the layout probe's plugin]
#   defaults: build/app/pellumbra, the build folder's e2e/ folder, 96, none.
# The screen's resolution is set as a desktop sets it (Xft.dpi); the program
# draws at 1.0, 1.25, 1.5, 1.75 or 2.0, whichever is nearest. With the probe
# (tests/e2e/layoutprobe.cpp), any widget that reaches outside the main
# window fails the run.
# Exit status: 0 passed, 1 failed (a screenshot e2e-failure.png and the
# program's output are left in the screenshot folder), 77 the X tools are
# missing.
#
# The main window and its boxes are frameless and, without a window manager,
# stay where the program puts them; buttons are clicked at the places the
# form gives them, scaled as the program scales them. The file dialogs are
# Qt's own, answered by typing into their name box. The desktop's opener
# (xdg-open) is a stand-in that writes down what it was asked to open.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
app=$(realpath -m "${1:-$here/build/app/pellumbra}")
shots=$(realpath -m "${2:-$(dirname "$app")/../e2e}")
dpi=${3:-96}
probe=${4:-}
build=$(realpath -m "$(dirname "$app")/..")
# The program's factor in percent: the nearest quarter, from 100 to 200.
quarters=$(( (dpi + 12) / 24 ))
[ "$quarters" -ge 4 ] || quarters=4
[ "$quarters" -le 8 ] || quarters=8
pct=$((quarters * 25))
# A length of the form (drawn for 96 dpi) as the program scales it.
px() { echo $(( $1 * pct / 100 )); }
corpus="$here/../shared/corpus/damaged-public"
# Two damaged files of the public corpus, both of several pages: one whose
# cross-reference data cannot be found, one nested so deep that qpdf gives up
# on it.
inputs=(append-page-content-damaged.pdf issue-202.pdf)
# An intact file whose name (250 bytes) leaves no room for the copy's prefix
# and stamp: the copy's name must give way, not the save. It sorts last.
long_name="Zeta $(printf 'quarterly report %.0s' {1..20})"
long_name="${long_name:0:246}.pdf"

for tool in Xvfb xdotool xprop import mutool; do
    if ! command -v "$tool" >/dev/null; then
        echo "e2e: $tool is missing (scripts/install-deps.sh installs it)" >&2
        exit 77
    fi
done
[ -x "$app" ] || { echo "e2e: no program at $app" >&2; exit 1; }
mkdir -p "$shots"
rm -f "$shots"/e2e-*.png "$shots/e2e-app.log"

work=$(mktemp -d "${TMPDIR:-/tmp}/pellumbra-e2e.XXXXXX")
mkdir -p "$work/tmp" "$work/xdg" "$work/home/.config" "$work/saved copies" "$work/bin"
mkdir -m 700 "$work/runtime"
# The desktop's opener: notes each address it is given, one a line.
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$work/opened" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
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
    # No reset when a client leaves: the resources set below must stay.
    Xvfb ":$((1000 + RANDOM % 30000))" -displayfd 3 -screen 0 1920x1280x24 -dpi "$dpi" -noreset -nolisten tcp \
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
# The resolution as a desktop's settings give it (what `xrdb` sets).
xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "$(printf 'Xft.dpi:\t%s' "$dpi")" \
    || fail "cannot set the screen's resolution"

step="starting Pellumbra"
probe_env=()
[ -n "$probe" ] && probe_env=(QT_PLUGIN_PATH="$probe" QT_QPA_GENERIC_PLUGINS=e2elayoutprobe)
env TMPDIR="$work/tmp" XDG_CONFIG_DIRS="$work/xdg" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME= PATH="$work/bin:$PATH" \
    "${probe_env[@]}" "$app" >"$work/app.log" 2>&1 &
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
# One of the five sizes the form has, the one of the factor chosen.
case "${W}x${H}" in
    850x600 | 1062x750 | 1275x900 | 1487x1050 | 1700x1200) ;;
    *) fail "main window is ${W}x${H}, none of the five sizes" ;;
esac
[ "$W" = "$(px 850)" ] && [ "$H" = "$(px 600)" ] || fail "main window is ${W}x${H} at $dpi dpi, not $(px 850)x$(px 600)"
mx=$X
my=$Y
mw=$W
mh=$H
echo "e2e: $dpi dpi, drawn at $pct %, main window ${W}x${H}"

# Clicks at a point of the main window's form.
click_form() { xdotool mousemove $((mx + $(px "$1"))) $((my + $(px "$2"))) click 1; }

# Every widget of the main window inside it, as far as the probe has seen.
layout_ok() {
    [ -n "$probe" ] || return 0
    grep -q '^LAYOUTPROBE$' "$work/app.log" || fail "the layout probe did not load from $probe"
    if grep -q '^OUTSIDE ' "$work/app.log"; then
        fail "widgets outside the main window: $(grep '^OUTSIDE ' "$work/app.log" | tr '\n' ';')"
    fi
}

# The message box (502 x 192 at scale 1.0) of the program, when one is up:
# sets BOX.
find_box() {
    BOX=""
    local w
    for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
        geometry "$w"
        if [ "$W" = "$(px 502)" ] && [ "$H" = "$(px 192)" ]; then BOX=$w; return 0; fi
    done
    return 1
}
box_gone() { ! find_box; }
# Clicks OK on the box and waits until it has gone.
box_ok() {
    geometry "$BOX"
    xdotool mousemove $((X + $(px 441))) $((Y + $(px 167))) click 1
    wait_until 60 box_gone || fail "the box did not close"
}

# What the stand-in opener was asked for: the number of addresses so far,
# and the check that one more came, a file of the build tree at `relative`
# (under its share/pellumbra) that is there.
opened_count() { if [ -f "$work/opened" ]; then wc -l <"$work/opened"; else echo 0; fi; }
more_opened() { [ "$(opened_count)" -gt "$1" ]; }
expect_opened() {
    local before=$1 relative=$2 url path
    wait_until 60 more_opened "$before" || fail "nothing was opened (expected $relative)"
    url=$(tail -n1 "$work/opened")
    [[ "$url" == file://* ]] || fail "opened \"$url\", which is no file"
    path=${url#file://}
    path=$(printf '%b' "${path//%/\\x}")
    [ -f "$path" ] || fail "opened $path, which is not there"
    [ "$(realpath "$path")" = "$(realpath -m "$build/share/pellumbra/$relative")" ] \
        || fail "opened $path, not $relative of the build tree"
    echo "e2e: opened $path"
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

layout_ok

step="opening the help of the file list"
before=$(opened_count)
click_form 105 50                       # Help, in the menu panel
expect_opened "$before" help/index.html

step="opening the licence from the About box"
click_form 75 50                        # About, in the menu panel
wait_until 60 visible_named '^About$' || fail "no About box"
about=$(xdotool search --onlyvisible --name '^About$' | head -n1)
geometry "$about"
[ "$W" = "$(px 596)" ] && [ "$H" = "$(px 362)" ] || fail "the About box is ${W}x${H}, not $(px 596)x$(px 362)"
before=$(opened_count)
xdotool mousemove $((X + $(px 313))) $((Y + $(px 338))) click 1   # View User License
expect_opened "$before" Eula.pdf
xdotool mousemove $((X + $(px 461))) $((Y + $(px 337))) click 1   # Close
about_gone() { ! visible_named '^About$'; }
wait_until 60 about_gone || fail "the About box did not close"

step="adding three files through the file dialog"
click_form 430 350                      # the large Add button of the home screen
answer_dialog "Select File" "\"${inputs[0]}\" \"${inputs[1]}\" \"$long_name\""
sleep 0.5
import -window "$main_window" "$shots/e2e-filelist.png"
layout_ok

step="repairing"
click_form 783 554                      # Repair
wait_until 120 find_box || fail "no \"Repair Complete\" box within 120 s"
box_ok

step="previewing"
preview="$work/tmp/QLMVTZ-$(id -u)/preview.jpeg"
click_form 120 181                      # the first row of the results list
wait_until 60 test -s "$preview" || fail "no preview.jpeg after a click on the first row"
# A US Letter page at 50 dpi times the factor, its edges rounded outwards.
letter="$(( (612 * 50 * pct + 7199) / 7200 ))x$(( (792 * 50 * pct + 7199) / 7200 ))"
size=$(identify -format '%wx%h' "$preview")
[ "$size" = "$letter" ] || fail "the first page was drawn at $size, not $letter"
first=$(md5sum <"$preview")
click_form 657 522                      # Next page
wait_until 60 bash -c "[ \"\$(md5sum <'$preview')\" != '$first' ]" || fail "Next did not draw another page"
next=$(md5sum <"$preview")
click_form 120 197                      # the second row
wait_until 60 bash -c "[ \"\$(md5sum <'$preview')\" != '$next' ]" || fail "no preview of the second file"
sleep 0.5
import -window "$main_window" "$shots/e2e-preview.png"
layout_ok

step="opening the help of the repair screen"
before=$(opened_count)
click_form 130 50                       # Help, in the menu panel beside Back
expect_opened "$before" help/repairing.html

step="saving"
out="$work/saved copies"
click_form 756 556                      # Save Repaired Files
answer_dialog "Choose Folder" "$out"
wait_until 120 find_box || fail "no \"Saving Complete\" box within 120 s"
[ "$(xdotool getwindowname "$BOX")" = "Saving Complete" ] || fail "the box after saving is not \"Saving Complete\""
sleep 0.3
# The box over the window, as the user sees it.
import -window root -crop "${mw}x${mh}+$mx+$my" +repage "$shots/e2e-saved.png"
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
layout_ok

# The run ends here. Quitting through the close button would also end every
# "Acrobat.exe" of this user, among them the stand-ins of tests that may be
# running beside this one; the program is stopped from outside instead.
step="stopping Pellumbra"
stop_app

echo "e2e: passed; screenshots in $shots"
