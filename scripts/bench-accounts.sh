#!/usr/bin/env bash
# Load run: exchange-sim and the headless program with N generated accounts for a while.
#   scripts/bench-accounts.sh N [SECONDS=60] [LATENCY_MS=50]
# Prints the program's resident memory, its CPU as a share of one core, the TLS connections the
# simulator accepted, the orders whose fill checks saw no final state, and the time until every
# account was ready.
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:?usage: scripts/bench-accounts.sh N [SECONDS] [LATENCY_MS]}
seconds=${2:-60}
latency=${3:-50}
[ -x build/main ] && [ -x build/bench/make_accounts ] || { scripts/build.sh >/dev/null; }
work=$(mktemp -d)
trap 'kill -9 $main_pid 2>/dev/null || true; kill $sim_pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
main_pid="" sim_pid=""

build/exchange-sim --ca-out "$work/ca.pem" --threads $((n + 64)) --markets 120 --balance 100000000 --latency-ms "$latency" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q listening "$work/sim.out" && break; sleep 0.1; done
origin=$(grep -o 'https://[^ ]*' "$work/sim.out")
connections() {
  curl -s --max-time 20 --cacert "$work/ca.pem" "$origin/admin/report" | python3 -c 'import json,sys; print(json.load(sys.stdin)["connections"])'
}
build/bench/make_accounts "$n" "$work/config.json"

started=$(date +%s.%N)
env -u DBUS_SESSION_BUS_ADDRESS REAL_EXEC_DIR="$work" XDG_CONFIG_HOME="$work" EXCHANGE_CA_BUNDLE="$work/ca.pem" \
  TRADING_API_ORIGIN="$origin" MARKET_API_ORIGIN="$origin" \
  build/main --headless --quiet --interval 0.5 >"$work/out.txt" 2>"$work/err.txt" &
main_pid=$!
ready=""
for _ in $(seq $((seconds * 10))); do
  if [ -z "$ready" ] && grep -q "已加载 $n 个账户" "$work/out.txt"; then ready=$(awk -v a="$(date +%s.%N)" -v b="$started" 'BEGIN {printf "%.1f", a - b}'); fi
  [ -n "$ready" ] && break
  sleep 0.1
done
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$main_pid/stat"; }
# The first part of the run (start-up, first rounds) is left out of the CPU share.
sleep $((seconds / 4))
cpu0=$(cpu_ticks) t0=$(date +%s.%N) conn0=$(connections)
sleep $((seconds - seconds / 4))
cpu1=$(cpu_ticks) t1=$(date +%s.%N) conn1=$(connections)
rss_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$main_pid/status")
threads=$(awk '/^Threads/ {print $2}' "/proc/$main_pid/status")
journal=$(python3 - "$work/journal.sqlite" <<'PY'
import sqlite3, sys, time
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
q = lambda sql: db.execute(sql).fetchone()[0]
old = time.time() - 15
print(q("SELECT COUNT(*) FROM orders"),
      q(f"SELECT COUNT(*) FROM orders WHERE state IN ('placed', 'unknown') AND final = 0 AND created_at < {old}"),
      q("SELECT COUNT(*) FROM orders WHERE checks > 0"))
PY
)
read -r orders stale asked <<<"$journal"
echo "accounts:                          $n (latency ${latency} ms, ${seconds} s)"
echo "ready after:                       ${ready:-not within the run} s"
echo "resident memory:                   $((rss_kb / 1024)) MB ($threads threads)"
echo "CPU, share of one core:            $(awk -v c="$((cpu1 - cpu0))" -v k="$ticks" -v a="$t1" -v b="$t0" 'BEGIN {printf "%.3f", c / k / (a - b)}')"
echo "connections opened after 1/4 run:  $((conn1 - conn0 - 1)) (all: $conn1; the report request itself left out)"
echo "orders:                            $orders"
echo "  older than 15 s, no final state:  $stale"
echo "  fill checks that saw nothing:     $asked (asked again by the reconciler)"
echo "trade lines:                       $(grep -c '买入成交' "$work/out.txt" || true) buys filled"
