#!/usr/bin/env bash
# GUI-thread probe: exchange-sim and the window (under Xvfb) with N generated accounts trading
# for a while, the history tab shown for the second half; prints the longest time the event
# loop went without a turn, the log's lines kept, and the window's resident memory (sampled every
# minute: at the start, after the first hour where the run is that long, and at the end).
#   scripts/gui-probe.sh N [SECONDS=120] [LATENCY_MS=50]
# GUI_PROBE_RSS=FILE keeps the memory samples (seconds, kB).
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:?usage: scripts/gui-probe.sh N [SECONDS] [LATENCY_MS]}
seconds=${2:-120}
latency=${3:-50}
[ -x build/window-probe ] && [ -x build/bench/make_accounts ] || { scripts/build.sh >/dev/null; }
work=$(mktemp -d)
cp build/window-probe "$work/"  # a build meanwhile changes nothing of the run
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
  xvfb-run -a -s "-screen 0 1600x1000x24" "$work/window-probe" "$seconds" 2>"$work/probe.err" >/dev/null &
probe_pid=$!
started=$(date +%s)
samples=${GUI_PROBE_RSS:-$work/rss.txt}
: >"$samples"
while kill -0 "$probe_pid" 2>/dev/null; do
  pid=$(pgrep -f "^$work/window-probe" | head -1 || true)
  [ -n "$pid" ] && echo "$(($(date +%s) - started)) $(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)" >>"$samples"
  for _ in $(seq "${GUI_PROBE_EVERY:-60}"); do kill -0 "$probe_pid" 2>/dev/null || break; sleep 1; done
done
wait "$probe_pid" || true
grep -a -E "^(event-loop|  gap)" "$work/probe.err" || true
awk '$1 == "log-lines" { if (!full && $3 >= 20000) full = $2; last = $3 }
     END { if (last) printf "log lines kept: %d at the end%s\n", last, full ? sprintf(", the cap of 20000 reached at %d s", full) : "" }' \
  "$work/probe.err"
awk 'NF == 2 && $2 > 0 { t[n] = $1; m[n++] = $2 }
     END { if (!n) exit; h = 0; for (i = 0; i < n; i++) if (t[i] <= 3600) h = i;
           printf "resident memory (MB): start %.0f (at %d s), %.0f at %d s, end %.0f (at %d s)\n",
                  m[0] / 1024, t[0], m[h] / 1024, t[h], m[n - 1] / 1024, t[n - 1] }' "$samples"
