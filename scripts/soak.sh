#!/usr/bin/env bash
# Soak run: exchange-sim with seeded faults and the headless program with N generated accounts,
# reading the simulated chain, for a while; the program is killed (SIGKILL) and started again on
# the same folder KILLS times through the run, then stopped normally (SIGTERM).
#   scripts/soak.sh [ACCOUNTS=20] [MINUTES=30] [KILLS=2]
#   scripts/soak.sh --report DIR     prints the figures of a run kept with SOAK_KEEP=DIR again
# Faults: fill lags of 0..SOAK_MAX_LAG queries (the lag changes every SOAK_LAG_EVERY_S seconds),
# a share SOAK_ERROR_RATE of requests answered 5xx, a share SOAK_PARTIAL_RATE of sells filled at
# most SOAK_SELL_RATIO of what they offer, a share SOAK_LOST of order answers lost, fills on the chain SOAK_SETTLE_S seconds
# late; SOAK_FEE_BPS fee on sells (default none), SOAK_SEED seeds the simulator and the lags.
# SOAK_SELL_FLOOR is the program's sell floor in % (default 0, off: a floor holds shares back by
# design when trades walk a book down, and what is measured here is the settlement).
# After the stop it prints the positions left open (the simulated wallets' and the journal's),
# sells of shares not held, each account's settled USDT and its rounds' settled losses against
# its wallet's change (base units), the orders not final or not settled, the program's resident
# memory through the run and the rounds per minute. Exits 1 when a goal fails: a position open,
# a sell of shares not held, a figure other than the wallet's change, an order not final or not
# settled, memory that keeps rising, an exit code other than 0.
# SOAK_KEEP=DIR: the log, the journal and the simulator's report are copied to DIR at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
report_only=""
if [ "${1:-}" = "--report" ]; then
  report_only=${2:?usage: scripts/soak.sh --report DIR}
  set -- $(head -1 "$report_only/params.txt")
fi
n=${1:-20}
minutes=${2:-30}
kills=${3:-2}
seed=${SOAK_SEED:-11}
max_lag=${SOAK_MAX_LAG:-12}
lag_every=${SOAK_LAG_EVERY_S:-20}
error_rate=${SOAK_ERROR_RATE:-0.05}
lost=${SOAK_LOST:-0.1}
settle=${SOAK_SETTLE_S:-6}
sell_ratio=${SOAK_SELL_RATIO:-0.7}
partial_rate=${SOAK_PARTIAL_RATE:-0.3}
fee_bps=${SOAK_FEE_BPS:-0}
sell_floor=${SOAK_SELL_FLOOR:-0}
balance=1000
seconds=$((minutes * 60))

# The figures of a finished run in folder $1 (its journal, the simulator's report, the log).
figures() {
  local dir=$1
  local params; params=$(cat "$dir/params.txt")
  echo "accounts, minutes, kills:          $(sed -n 1p <<<"$params" | awk '{print $1 ", " $2 ", " $3}') (seed $(sed -n 2p <<<"$params"))"
  echo "faults:                            $(sed -n 3p <<<"$params")"
  read -r stopped stop_code <"$dir/stop.txt"
  echo "stop (SIGTERM) to exit:            $stopped s, exit code $stop_code"
  local status=0
  python3 - "$dir" "$balance" "$stop_code" <<'PY' || status=$?
import json, os, sqlite3, sys
from collections import Counter
work, balance, stop_code = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
n, minutes = (lambda p: (int(p[0]), float(p[1])))(open(work + "/params.txt").readline().split())
report = json.load(open(work + "/report.json"))
config = json.load(open(work + "/config.json"))
db = sqlite3.connect("file:" + work + "/journal.sqlite?mode=ro", uri=True)
q = lambda sql, *a: db.execute(sql, a).fetchall()
failed = []
start = balance * 10**18
notes = {a["eoa_address"].strip().lower(): a["note"] for a in config["accounts"]}
short = lambda token: token[:6] + "…" + token[-4:]

wallets = {k.lower(): v for k, v in report["wallets"].items()}
def units(text):  # decimal text of the simulator ("12.5") to base units
    sign = -1 if text.startswith("-") else 1
    whole, _, frac = text.lstrip("-").partition(".")
    return sign * (int(whole or 0) * 10**18 + int((frac + "0" * 18)[:18]))
open_sim = [(a["note"], a["eoa_address"].strip().lower(), t, units(s)) for a in config["accounts"]
            for t, s in wallets.get(a["proxy_wallet_address"].lower(), {}).get("positions", {}).items() if units(s) > 1000]
held = {(acc, tok): int(amt) for acc, tok, amt in q("SELECT account, token_id, amount FROM holdings")}
held_open = {k: v for k, v in held.items() if v > 1000}
print("positions open after the stop:     %d in the simulated wallets (report: %s, %.4f shares), %d in the journal's holdings"
      % (len(open_sim), report["open_positions"], sum(s for *_, s in open_sim) / 1e18, len(held_open)))
for note, account, token, shares in open_sim[:40]:
    journal = held.get((account, token), 0)
    unknown = q("SELECT COUNT(*) FROM orders WHERE account=? AND token_id=? AND side='SELL' AND state='unknown' AND final=0", account, token)[0][0]
    rounds = q("SELECT COUNT(*) FROM rounds WHERE account=? AND token_id=? AND state='open'", account, token)[0][0]
    print("    %-6s token %s: wallet %.6f, journal %.6f shares%s; open rounds %d; unanswered sells not final %d"
          % (note, short(token), shares / 1e18, journal / 1e18, "" if journal == shares else " (≠)", rounds, unknown))
for (account, token), amount in held_open.items():
    if not any(a == account and t == token for _, a, t, _ in open_sim):
        print("    %-6s token %s: journal %.6f shares, none in the wallet" % (notes.get(account, account), short(token), amount / 1e18))
if open_sim or held_open or report["open_positions"]: failed.append("positions open")

rej = report["rejections"]
print("sells of shares not held:          %d (\"insufficient_position\"); duplicate orders refused: %d"
      % (rej.get("insufficient_position", 0), rej.get("duplicate_order", 0)))
print("faults injected:                   5xx %d, lost answers %d; orders %d, fills %d"
      % (rej.get("injected_5xx", 0), rej.get("injected_lost_answer", 0), report["orders"], report["fills"]))
if rej.get("insufficient_position", 0): failed.append("sells of shares not held")

print("per account (base units):          settled USDT change | rounds' settled loss (negated) | wallet change (books; chain) | rounds open")
sum_settled = sum_loss = sum_wallet = 0
for a in config["accounts"]:
    account = a["eoa_address"].strip().lower()
    w = wallets.get(a["proxy_wallet_address"].lower())
    change = units(w["usdt"]) - start if w else 0
    chain_change = units(w["chain_usdt"]) - start if w else 0
    settled = sum((-1 if side == "BUY" else 1) * int(usdt)
                  for side, usdt in q("SELECT side, settled_usdt FROM orders WHERE account=? AND settled_usdt IS NOT NULL", account))
    loss = sum(int(l) for (l,) in q("SELECT settled_loss FROM rounds WHERE account=? AND settled_loss IS NOT NULL", account))
    rounds_open = q("SELECT COUNT(*) FROM rounds WHERE account=? AND state='open'", account)[0][0]
    ok_settled, ok_loss = settled == change, -loss == change
    sum_settled, sum_loss, sum_wallet = sum_settled + settled, sum_loss + loss, sum_wallet + change
    print("    %-6s %22d %s | %22d %s | %22d; %22d | %d" % (a["note"], settled, "=" if ok_settled else "≠", -loss,
                                                        "=" if ok_loss else "≠", change, chain_change, rounds_open))
    if not ok_settled: failed.append("settled USDT of %s" % a["note"])
    if not ok_loss: failed.append("rounds' settled loss of %s" % a["note"])
print("all accounts:                      settled USDT change %d %s, rounds' settled loss %d %s, wallets' change %d (%.6f U)"
      % (sum_settled, "=" if sum_settled == sum_wallet else "≠", -sum_loss, "=" if -sum_loss == sum_wallet else "≠",
         sum_wallet, sum_wallet / 1e18))
rounds_unsettled = q("SELECT COUNT(*) FROM rounds WHERE state='closed' AND buy_filled_at IS NOT NULL AND settled_loss IS NULL")[0][0]
rounds_open = q("SELECT COUNT(*) FROM rounds WHERE state='open'")[0][0]
print("rounds closed without a settled loss: %d; rounds open: %d" % (rounds_unsettled, rounds_open))

not_final = q("SELECT state, COUNT(*) FROM orders WHERE final=0 AND state NOT IN ('refused', 'not_sent') GROUP BY state")
print("orders not final:                  %d %s (all orders: %d)" % (sum(c for _, c in not_final), dict(not_final),
                                                                      q("SELECT COUNT(*) FROM orders")[0][0]))
if not_final: failed.append("orders not final")
unsettled = q("SELECT id, side, executed, COALESCE(settled_shares, '0'), strftime('%H:%M:%S', created_at, 'unixepoch') FROM orders "
              "WHERE state NOT IN ('refused', 'not_sent') AND executed <> COALESCE(settled_shares, '0') ORDER BY id")
print("orders whose fill the chain did not settle as executed: %d%s" % (len(unsettled), " (id, side, executed, settled, made at UTC): "
      + ", ".join("%d %s %s %s %s" % r for r in unsettled[:12]) if unsettled else ""))
if unsettled: failed.append("orders not settled")

buys = q("SELECT buy_filled_at FROM rounds WHERE buy_filled_at IS NOT NULL ORDER BY buy_filled_at")
if buys:
    t0 = q("SELECT MIN(started_at) FROM rounds")[0][0]
    print("rounds per account per minute:     %.2f" % (len(buys) / n / minutes))
    spans = Counter(int((t - t0) // 300) for (t,) in buys)
    print("rounds per minute, each 5 min:     " + " ".join("%.1f" % (spans.get(i, 0) / 5) for i in range(max(1, int(minutes // 5)))))
else:
    print("rounds per account per minute:     0"); failed.append("no rounds")

samples = []
if os.path.exists(work + "/rss.txt"):
    samples = [tuple(map(int, l.split())) for l in open(work + "/rss.txt") if len(l.split()) == 3 and l.split()[2] != "0"]
if samples:
    mb = lambda kb: "%.0f" % (kb / 1024)
    total = samples[-1][0]
    mid = min(samples, key=lambda s: abs(s[0] - total / 2))
    print("resident memory (MB):              start %s, mid %s, end %s (at %d s, %d s, %d s)"
          % (mb(samples[0][2]), mb(mid[2]), mb(samples[-1][2]), samples[0][0], mid[0], total))
    for run in sorted({s[1] for s in samples}):
        of = [s for s in samples if s[1] == run]
        warm = [s for s in of if s[0] - of[0][0] >= 120] or of
        grow = warm[-1][2] - warm[0][2]
        flat = grow <= max(5 * 1024, warm[0][2] * 0.10)
        print("    run %d: %s → max %s → %s MB over %d s after its first 2 min (%s)"
              % (run, mb(warm[0][2]), mb(max(s[2] for s in warm)), mb(warm[-1][2]), warm[-1][0] - warm[0][0], "flat" if flat else "rising"))
        if not flat and warm[-1][0] - warm[0][0] >= 300: failed.append("memory of run %d rising" % run)
if stop_code != 0: failed.append("exit code %d" % stop_code)
print("goals:                             " + ("all met" if not failed else "FAILED: " + ", ".join(failed)))
sys.exit(1 if failed else 0)
PY
  count() { grep -c "$1" "$dir/out.txt" || true; }
  echo "log lines:                         $(count '\[ERROR\]') ERROR, $(count '\[WARNING\]') WARNING; at the stop:" \
    "\"停止后仍持有\" $(count '停止后仍持有'), \"状态未知的订单\" $(count '状态未知的订单'), \"停止后仍待确认\" $(count '停止后仍待确认')"
  # A kill and a restart leave holdings as a quick exit does: the chain's check finds no difference.
  local alarms; alarms=$(count '链上核对')
  echo "balance-check alarms (\"链上核对\"): $alarms"
  [ "$alarms" -eq 0 ] || status=1
  return $status
}

if [ -n "$report_only" ]; then
  figures "$report_only" && exit 0 || exit 1
fi

[ -x build/main ] && [ -x build/bench/make_accounts ] && [ -x build/exchange-sim ] || { scripts/build.sh >/dev/null; }
work=$(mktemp -d)
# The binaries as they are now: a build during the run changes nothing of it.
mkdir -p "$work/bin" && cp build/main build/exchange-sim "$work/bin/"
main_bin=$work/bin/main sim_bin=$work/bin/exchange-sim
main_pid="" sim_pid="" lag_pid="" rss_pid=""
keep() {
  [ -n "${SOAK_KEEP:-}" ] || return 0
  mkdir -p "$SOAK_KEEP" && cp "$work"/out.txt "$work"/err.txt "$work"/journal.sqlite* "$work"/report.json "$work"/rss.txt \
    "$work"/lags.txt "$work"/config.json "$work"/sim.out "$work"/params.txt "$work"/stop.txt "$SOAK_KEEP"/ 2>/dev/null || true
}
trap 'for p in $main_pid $lag_pid $rss_pid; do kill -9 $p 2>/dev/null || true; done; kill $sim_pid 2>/dev/null || true; wait 2>/dev/null || true; keep; rm -rf "$work"' EXIT
{
  echo "$n $minutes $kills"
  echo "$seed"
  echo "fill lag 0..$max_lag queries (changed every ${lag_every} s), 5xx $error_rate, a share $partial_rate of sells filled at most $sell_ratio," \
    "answers lost $lost, settlement ${settle} s late, fee ${fee_bps} bps, sell floor ${sell_floor} %"
} >"$work/params.txt"

"$sim_bin" --ca-out "$work/ca.pem" --markets 120 --seed "$seed" --balance "$balance" --latency-ms 20 --threads 4 \
  --error-rate "$error_rate" --lost-answer-rate "$lost" --settle-after "$settle" --sell-fill-ratio "$sell_ratio" --partial-sell-rate "$partial_rate" \
  --fee-bps "$fee_bps" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q listening "$work/sim.out" && break; sleep 0.1; done
origin=$(grep -o 'https://[^ ]*' "$work/sim.out")
sim_curl() { curl -s --max-time 20 --cacert "$work/ca.pem" "$@"; }
build/bench/make_accounts "$n" "$work/config.json"

# The program on the same folder each time, reading the simulated chain; its log lines of every
# run go to one file.
runs=0
start_main() {
  runs=$((runs + 1))
  echo "======== soak: run $runs started $(date -u +%H:%M:%S) ========" >>"$work/out.txt"
  env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY REAL_EXEC_DIR="$work" XDG_CONFIG_HOME="$work" EXCHANGE_CA_BUNDLE="$work/ca.pem" \
    TRADING_API_ORIGIN="$origin" MARKET_API_ORIGIN="$origin" CHAIN_RPC_URL="$origin/rpc" \
    USDT_CONTRACT=0x55d398326f99059fF775485246999027B3197955 OUTCOME_TOKEN_CONTRACT=0x5F3c6A1a7F2E7bF6f2D9aE1B1e0C4a2D5b8E7c91 \
    EXCHANGE_CONTRACT=0xF99F5367ce708c66F0860B77B4331301A5597c86 \
    "$main_bin" --headless --quiet --interval 0.5 --sell-floor "$sell_floor" >>"$work/out.txt" 2>>"$work/err.txt" &
  main_pid=$!
  echo "$main_pid" >"$work/main.pid"
  echo "$runs" >"$work/run.txt"
}
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }

# The fill lag moves through 0..max_lag queries, seeded.
(
  RANDOM=$seed
  while :; do
    lag=$((RANDOM % (max_lag + 1)))
    sim_curl -X POST -d "{\"fill_delay_queries\": $lag}" "$origin/admin/faults" >/dev/null || true
    echo "$(date +%s) $lag" >>"$work/lags.txt"
    sleep "$lag_every"
  done
) &
lag_pid=$!

started=$(date +%s)
start_main
# Resident memory every 15 s: seconds into the soak, the run, kB.
(
  while :; do
    sleep 15
    pid=$(cat "$work/main.pid" 2>/dev/null || true)
    [ -n "$pid" ] && echo "$(($(date +%s) - started)) $(cat "$work/run.txt") $(rss_kb "$pid")" >>"$work/rss.txt"
  done
) &
rss_pid=$!

for k in $(seq "$kills"); do
  at=$((started + seconds * k / (kills + 1)))
  while [ "$(date +%s)" -lt "$at" ]; do sleep 1; done
  kill -KILL "$main_pid"
  wait "$main_pid" 2>/dev/null || true
  echo "======== soak: run $runs killed (SIGKILL) $(date -u +%H:%M:%S) ========" >>"$work/out.txt"
  sleep 2
  start_main
done
while [ "$(date +%s)" -lt $((started + seconds)) ]; do sleep 1; done

# The stop: SIGTERM, then the program sells what it holds and ends within its grace.
kill "$lag_pid" 2>/dev/null || true; wait "$lag_pid" 2>/dev/null || true; lag_pid=""
stop_started=$(date +%s.%N)
echo "======== soak: run $runs stopped (SIGTERM) $(date -u +%H:%M:%S) ========" >>"$work/out.txt"
kill -TERM "$main_pid"
stop_code=0
wait "$main_pid" || stop_code=$?
echo "$(awk -v a="$(date +%s.%N)" -v b="$stop_started" 'BEGIN {printf "%.1f", a - b}') $stop_code" >"$work/stop.txt"
main_pid=""
kill "$rss_pid" 2>/dev/null || true; wait "$rss_pid" 2>/dev/null || true; rss_pid=""
# Fills already made settle on the chain within the settlement lag; the exchange's books are final.
sleep $((${settle%.*} + 4))
sim_curl "$origin/admin/report" >"$work/report.json"
status=0
figures "$work" || status=$?
exit $status
