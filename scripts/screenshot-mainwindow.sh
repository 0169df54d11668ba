#!/usr/bin/env bash
# Takes screenshots of the main window's home screen under Xvfb, the screen's
# resolution set as a desktop sets it (Xft.dpi), and writes them to
# docs/mainwindow-home-<dpi>dpi.png.
#
#   scripts/screenshot-mainwindow.sh [build-dir [dpi...]]
#     (default: build, at 96, 110 and 192 dpi)
#
# Needs xvfb, xdotool, x11-utils and imagemagick (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
dpis=("$@")
[ ${#dpis[@]} -gt 0 ] || dpis=(96 110 192)
exe="$build/app/pellumbra"
if [ ! -x "$exe" ]; then
  cmake -S . -B "$build" -G Ninja
  cmake --build "$build" --target pellumbra
fi

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A killed copy leaves its single-instance segment and Qt's semaphore in the
# kernel; remove the two whose keys the copy's key files give (glibc's ftok:
# project 'Q', low byte of the device, low 16 bits of the inode).
release_ipc() {
  local file kind key
  for file in "$1"/qipc_sharedmemory_* "$1"/qipc_systemsem_*; do
    [ -e "$file" ] || continue
    read -r ino dev < <(stat -c '%i %d' "$file")
    key=$(printf '0x%08x' $(( (0x51 << 24) | ((dev & 0xff) << 16) | (ino & 0xffff) )))
    case "$file" in
      *sharedmemory*) kind=-M ;;
      *) kind=-S ;;
    esac
    ipcrm "$kind" "$key" 2>/dev/null || true
  done
}

# A free display number.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done

# No reset when a client leaves: the resolution set below must stay.
Xvfb ":$display" -screen 0 1920x1280x24 -noreset -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  DISPLAY=":$display" xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done

for dpi in "${dpis[@]}"; do
  DISPLAY=":$display" xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "$(printf 'Xft.dpi:\t%s' "$dpi")"
  # Each run has its own temporary folder: its own working folder and guard.
  tmp="$work/$dpi"
  mkdir -p "$tmp"
  DISPLAY=":$display" TMPDIR="$tmp" XDG_RUNTIME_DIR="$tmp" QT_QPA_PLATFORM=xcb \
    "$exe" >/dev/null 2>&1 &
  app_pid=$!
  window=$(DISPLAY=":$display" timeout 20 xdotool search --sync --onlyvisible --pid "$app_pid" --name '^Pellumbra$' | head -n1)
  sleep 1 # let the first paint finish
  out="docs/mainwindow-home-${dpi}dpi.png"
  DISPLAY=":$display" import -window "$window" "$out"
  echo "$out: $(identify -format '%wx%h' "$out")"
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  release_ipc "$tmp"
done
