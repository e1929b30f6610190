#!/usr/bin/env bash
# Takes docs/screenshot.png: the window in demo mode with trading on, under Xvfb; with
# "history" as second argument docs/history.png, the history tab after that many seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh -DCORVANTIS_BENCH=OFF
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=docs/screenshot.png
[ "${2:-}" = history ] && out=docs/history.png
env -u DBUS_SESSION_BUS_ADDRESS XDG_CONFIG_HOME="$work" \
  xvfb-run -a -s "-screen 0 1600x1000x24" build/window-screenshot "$out" "${1:-25}" "${2:-}"
echo "wrote $out"
