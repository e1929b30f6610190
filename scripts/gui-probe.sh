#!/usr/bin/env bash
# GUI-thread probe: exchange-sim and the window (under Xvfb) with N generated accounts trading
# for a while, the history tab shown for the second half; prints the longest time the event
# loop went without a turn.
#   scripts/gui-probe.sh N [SECONDS=120] [LATENCY_MS=50]
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:?usage: scripts/gui-probe.sh N [SECONDS] [LATENCY_MS]}
seconds=${2:-120}
latency=${3:-50}
[ -x build/window-probe ] && [ -x build/bench/make_accounts ] || { scripts/build.sh >/dev/null; }
work=$(mktemp -d)
trap 'kill $sim_pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
sim_pid=""
build/exchange-sim --ca-out "$work/ca.pem" --markets 120 --balance 100000000 --latency-ms "$latency" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q listening "$work/sim.out" && break; sleep 0.1; done
origin=$(grep -o 'https://[^ ]*' "$work/sim.out")
build/bench/make_accounts "$n" "$work/config.json"
echo "accounts: $n (latency ${latency} ms, ${seconds} s, history tab from $((seconds / 2)) s)"
env -u DBUS_SESSION_BUS_ADDRESS REAL_EXEC_DIR="$work" XDG_CONFIG_HOME="$work" EXCHANGE_CA_BUNDLE="$work/ca.pem" \
  TRADING_API_ORIGIN="$origin" MARKET_API_ORIGIN="$origin" \
  xvfb-run -a -s "-screen 0 1600x1000x24" build/window-probe "$seconds" 2>&1 >/dev/null | grep -a -E "^(event-loop|  gap)"
