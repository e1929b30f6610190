#!/usr/bin/env bash
# Takes the pictures in docs/: the window in demo mode with 20 accounts trading, under Xvfb with a
# window manager on a 1366×768 screen (the most common laptop screen):
#   docs/screenshot.png       the run monitor
#   docs/history.png          the history tab
#   docs/screenshot-dark.png  the run monitor on a dark palette
#   docs/status-page.png      the status page of a headless run, in headless Chromium
#   scripts/screenshot.sh [SECONDS=25]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh -DCORVANTIS_BENCH=OFF
seconds=${1:-25}
shot() {
  local out=$1
  shift
  local work
  work=$(mktemp -d)
  env -u DBUS_SESSION_BUS_ADDRESS XDG_CONFIG_HOME="$work" XDG_DATA_HOME="$work" \
    tests/gui/under_window_manager.sh 1366x768 96 1 build/window-screenshot "$out" "$seconds" accounts=20 "$@"
  rm -rf "$work"
  echo "wrote $out"
}
shot docs/screenshot.png
shot docs/history.png history
shot docs/screenshot-dark.png dark
SHOT=docs/status-page.png tests/status/status_page_e2e.sh build/main build/exchange-sim
echo "wrote docs/status-page.png"
