#!/usr/bin/env bash
# Load run: exchange-sim and the headless program with N generated accounts for a while.
#   scripts/bench-accounts.sh N [SECONDS=90] [LATENCY_MS=50]
# Prints the orders made, each account's rounds per minute, refusals for stale timestamps, sell
# retries, the program's resident memory through the run, its CPU (and the simulator's) as a share
# of one core, its threads, the TLS connections the simulator accepted, the time from SIGTERM to
# exit and what was still held after it, and the time until every account was ready.
# BENCH_KEEP=DIR: the program's log and journal are copied to DIR at the end.
# STATUS_BROWSER=1: the status page stays open in headless Chromium (it refreshes every 2 s)
# through the run, and the answer times of /api/status and /api/accounts are measured.
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:?usage: scripts/bench-accounts.sh N [SECONDS] [LATENCY_MS]}
seconds=${2:-90}
latency=${3:-50}
[ -x build/main ] && [ -x build/bench/make_accounts ] || { scripts/build.sh >/dev/null; }
work=$(mktemp -d)
keep() { [ -n "${BENCH_KEEP:-}" ] && mkdir -p "$BENCH_KEEP" && cp "$work"/out.txt "$work"/journal.sqlite* "$BENCH_KEEP"/ 2>/dev/null || true; }
trap 'kill -9 $main_pid $browser_pid 2>/dev/null || true; kill $sim_pid 2>/dev/null || true; wait 2>/dev/null || true; keep; rm -rf "$work"' EXIT
main_pid="" sim_pid="" browser_pid=""

build/exchange-sim --ca-out "$work/ca.pem" --markets 120 --balance 100000000 --latency-ms "$latency" >"$work/sim.out" 2>&1 &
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
page=$(grep -o 'http://127\.0\.0\.1:[0-9]*/?token=[0-9a-f]*' "$work/out.txt" | head -1 || true)
if [ -n "${STATUS_BROWSER:-}" ] && [ -n "$page" ]; then
  chromium --headless=new --no-sandbox --disable-gpu --user-data-dir="$work/browser" --remote-debugging-port=0 "$page" \
    >"$work/browser.out" 2>&1 &
  browser_pid=$!
fi
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_mb() { awk '/^VmRSS/ {printf "%d", $2 / 1024}' "/proc/$main_pid/status"; }
# The first part of the run (start-up, first rounds) is left out of the CPU share; resident
# memory is read at each third of the run, to show whether it keeps rising.
sleep $((seconds / 4))
cpu0=$(cpu_ticks $main_pid) sim0=$(cpu_ticks $sim_pid) t0=$(date +%s.%N) conn0=$(connections)
sleep $((seconds / 3 - seconds / 4)); rss1=$(rss_mb)
sleep $((seconds / 3)); rss2=$(rss_mb)
sleep $((seconds - 2 * (seconds / 3)))
cpu1=$(cpu_ticks $main_pid) sim1=$(cpu_ticks $sim_pid) t1=$(date +%s.%N) conn1=$(connections)
rss3=$(rss_mb)
threads=$(awk '/^Threads/ {print $2}' "/proc/$main_pid/status")
# One answer of the status page, the median of 20 (milliseconds).
answer_ms() {
  for _ in $(seq 20); do curl -s -o /dev/null -w '%{time_total}\n' "${page%%\?*}$1?${page#*\?}"; done |
    sort -n | awk '{a[NR] = $1} END {printf "%.2f", a[int((NR + 1) / 2)] * 1000}'
}
[ -n "$page" ] && answers="/api/status $(answer_ms api/status) ms, /api/accounts $(answer_ms api/accounts) ms" || answers="no status page"
# The stop: SIGTERM, then the program sells what it holds and ends within its grace.
stop_started=$(date +%s.%N)
kill -TERM "$main_pid"
while kill -0 "$main_pid" 2>/dev/null; do sleep 0.2; done
stopped=$(awk -v a="$(date +%s.%N)" -v b="$stop_started" 'BEGIN {printf "%.1f", a - b}')
main_pid=""
report=$(curl -s --max-time 20 --cacert "$work/ca.pem" "$origin/admin/report")
journal=$(python3 - "$work/journal.sqlite" "$seconds" "$n" <<'PY'
import sqlite3, sys, time
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
q = lambda sql: db.execute(sql).fetchone()[0]
minutes, accounts = float(sys.argv[2]) / 60, int(sys.argv[3])
print(q("SELECT COUNT(*) FROM orders"),
      q("SELECT COUNT(*) FROM orders WHERE state IN ('placed', 'unknown', 'sending') AND final = 0"),
      "%.2f" % (q("SELECT COUNT(*) FROM rounds WHERE buy_filled_at IS NOT NULL") / accounts / minutes),
      q("SELECT COUNT(*) FROM holdings WHERE CAST(amount AS REAL) > 1000"))
PY
)
read -r orders unsettled rounds_per_minute held <<<"$journal"
field() { python3 -c 'import json,sys; r=json.load(sys.stdin); print(eval(sys.argv[1]))' "$1" <<<"$report"; }
share() { awk -v c="$1" -v k="$ticks" -v a="$t1" -v b="$t0" 'BEGIN {printf "%.3f", c / k / (a - b)}'; }
echo "accounts:                          $n (latency ${latency} ms, ${seconds} s)"
echo "ready after:                       ${ready:-not within the run} s"
echo "orders:                            $orders"
echo "rounds per account per minute:     $rounds_per_minute"
echo "refusals \"timestamp is not recent\": $(field 'r["rejections"].get("auth_stale_timestamp", 0)')"
echo "\"卖出请求错，重试...\" lines:          $(grep -c '卖出请求错' "$work/out.txt" || true)"
echo "resident memory (MB) at 1/3, 2/3, end: $rss1, $rss2, $rss3"
echo "CPU, share of one core:            $(share $((cpu1 - cpu0))) (the simulator: $(share $((sim1 - sim0))))"
echo "threads:                           $threads"
echo "status page answer (median of 20): $answers${browser_pid:+ (a browser had the page open)}"
echo "connections opened after 1/4 run:  $((conn1 - conn0 - 1)) (all: $conn1; the report request itself left out)"
echo "stop (SIGTERM) to exit:            $stopped s"
echo "positions open after the stop:     $(field 'r["open_positions"]') on the exchange, $held in the journal"
echo "orders without a final state:      $unsettled"
