#!/usr/bin/env bash
# A start that fails in window mode shows a dialog naming the cause and what to do (a damaged
# demo ledger); in headless mode the same lines go to standard error with exit code 2.
# Run under xvfb-run: $1 is the program.
set -euo pipefail
main="$1"
home=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home/corvantis/demo"
echo '{damaged' > "$home/corvantis/demo/demo-exchange-ledger.json"

set +e
XDG_CONFIG_HOME="$home" "$main" --headless 2> "$home/stderr" > /dev/null
code=$?
set -e
[ "$code" = 2 ] || { echo "headless exit code $code"; exit 1; }
grep -q "演示交易所无法启动" "$home/stderr" && grep -q "删除它后重新启动即可" "$home/stderr" \
  || { cat "$home/stderr"; exit 1; }

XDG_CONFIG_HOME="$home" QT_QPA_PLATFORM=xcb "$main" 2> /dev/null > /dev/null &
pid=$!
for _ in $(seq 1 100); do
  window=$(xdotool search --name "Corvantis 无法启动" 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  kill -0 $pid 2>/dev/null || { echo "the program ended without a dialog"; exit 1; }
  sleep 0.1
done
[ -n "${window:-}" ] || { echo "no dialog"; exit 1; }
# The program waits on the dialog instead of ending unseen.
kill -0 $pid
echo "ok"
