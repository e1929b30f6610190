#!/usr/bin/env bash
# Takes docs/screenshot.png: the window in demo mode with trading on, under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh -DCORVANTIS_BENCH=OFF
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
env -u DBUS_SESSION_BUS_ADDRESS XDG_CONFIG_HOME="$work" \
  xvfb-run -a -s "-screen 0 1600x1000x24" build/window-screenshot docs/screenshot.png "${1:-25}"
echo "wrote docs/screenshot.png"
