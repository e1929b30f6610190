#!/usr/bin/env bash
# Runs a program on an X server of its own (Xvfb) with a window manager (openbox), as on a
# desktop: frames, and a maximize that the manager does.
#   under_window_manager.sh WIDTHxHEIGHT DPI SCALE PROGRAM [ARGS...]
# DPI is the desktop's font resolution (96, 144), SCALE Qt's scale factor (1, 2).
set -euo pipefail
size=$1 dpi=$2 scale=$3
shift 3
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# Xvfb picks a free display itself and writes its number. Another X server starting at the same
# moment (xvfb-run of a test beside this one) can take the display between Xvfb's lock and its
# socket; the server then never takes a connection, and a new one picks another display.
start_x() {
  : > "$work/display"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -dpi "$dpi" -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
  xvfb=$!
  pids+=($xvfb)
  named() { [ "$(wc -l < "$work/display")" -ge 1 ]; }  # the whole line, not a part of it
  for _ in $(seq 1 100); do named && break; sleep 0.05; done
  named || { kill "$xvfb" 2>/dev/null || true; return 1; }
  export DISPLAY=":$(head -1 "$work/display")"
  # The server takes connections a moment after it names its display.
  for _ in $(seq 1 100); do xprop -root > /dev/null 2>&1 && return 0; sleep 0.05; done
  kill "$xvfb" 2>/dev/null || true
  return 1
}
started=0
for attempt in 1 2 3; do start_x && { started=1; break; }; done
[ "$started" -eq 1 ] || { cat "$work/xvfb.log"; echo "Xvfb takes no connection${DISPLAY:+ on $DISPLAY}"; exit 1; }
managed() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
for attempt in 1 2 3; do
  HOME="$work" openbox --sm-disable > "$work/openbox.log" 2>&1 &
  wm=$!
  pids+=($wm)
  for _ in $(seq 1 100); do
    managed && break
    kill -0 "$wm" 2>/dev/null || break  # it gave up: start it again
    sleep 0.05
  done
  managed && break
done
managed || { cat "$work/openbox.log"; echo "no window manager"; exit 1; }
CORVANTIS_TEST_XVFB=1 QT_QPA_PLATFORM=xcb QT_FONT_DPI="$dpi" QT_SCALE_FACTOR="$scale" CORVANTIS_TEST_WM=1 "$@"
