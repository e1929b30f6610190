#!/usr/bin/env bash
# A headless run killed in the middle of a buy's fill check (the exchange shows the fill only
# from the fifth query), with the chain read: the next run on the same folder asks about that
# buy by its key, settles it by its fill event, sells it; killed again once it holds shares of
# its own, the third run sells those, and a SIGTERM then ends with nothing open, no sell of shares
# the wallet did not hold and no false alarm of the balance check in any run.
set -euo pipefail
main=$1 sim=$2
work=$(mktemp -d)
trap 'kill $sim_pid 2>/dev/null || true; kill -9 ${main_pid:-0} 2>/dev/null || true; rm -rf "$work"' EXIT
unset DBUS_SESSION_BUS_ADDRESS DISPLAY

"$sim" --ca-out "$work/ca.pem" --markets 40 --tick-ms 300 --fill-delay 4 --settle-after 2 >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q listening "$work/sim.out" && break; sleep 0.1; done
origin=$(grep -o 'https://[^ ]*' "$work/sim.out")
report() { curl -s --cacert "$work/ca.pem" "$origin/admin/report"; }

cat >"$work/config.json" <<JSON
{"accounts": [
  {"note": "断点一", "eoa_address": "0x55b023Afbd378a433336A18C5a53231a2d433d6a",
   "private_key": "0x0409596f72bb8e2fbe0e72386f57cc8502813ddd7963eeab87e326a61694c542",
   "proxy_wallet_address": "0x0000000000000000000000000000000000000012"}]}
JSON

run_main() {
  REAL_EXEC_DIR=$work XDG_CONFIG_HOME=$work EXCHANGE_CA_BUNDLE=$work/ca.pem \
    TRADING_API_ORIGIN=$origin MARKET_API_ORIGIN=$origin CHAIN_RPC_URL=$origin/rpc \
    USDT_CONTRACT=0x55d398326f99059fF775485246999027B3197955 OUTCOME_TOKEN_CONTRACT=0x5F3c6A1a7F2E7bF6f2D9aE1B1e0C4a2D5b8E7c91 \
    "$main" --headless --spread 5 --interval 0.5 >"$work/$1" 2>"$work/$1.err" &
  main_pid=$!
}
wait_for() {  # text file seconds
  for _ in $(seq $(($3 * 10))); do grep -q "$1" "$work/$2" && return 0; sleep 0.1; done
  echo "never saw '$1' in $2"; tail -30 "$work/$2"; exit 1
}

run_main first.txt
wait_for "本轮市场" first.txt 60
sleep 2.5  # two or three of the five queries made: the fill not shown yet
kill -KILL $main_pid
wait $main_pid 2>/dev/null || true
grep -q "买入成交" "$work/first.txt" && { echo "the fill check ended before the kill"; exit 1; }

run_main second.txt
wait_for "本轮市场" second.txt 60
grep -qE "迟到成交: 买入|链上成交确认: 买单|链上结算: 无应答的买单" "$work/second.txt" ||
  wait_for "迟到成交: 买入\|链上成交确认: 买单\|链上结算: 无应答的买单" second.txt 30
# Its own next buy filled, and the process dies again while it holds (or is selling) them.
wait_for "买入成交" second.txt 60
kill -KILL $main_pid
wait $main_pid 2>/dev/null || true

run_main third.txt
wait_for "本轮市场" third.txt 60
sleep 8
kill -TERM $main_pid
wait $main_pid || true
for _ in $(seq 100); do report | grep -q '"open_positions":0' && break; sleep 0.1; done
report | grep -q '"open_positions":0' || { echo "positions left open: $(report)"; tail -40 "$work/third.txt"; exit 1; }
if report | grep -q '"insufficient_position"'; then echo "a sell of shares not held: $(report)"; tail -40 "$work/third.txt"; exit 1; fi
# A kill and a restart are routine: the balance check finds the wallet as the journal has it.
if grep -h "链上核对\|链上持仓少于" "$work/second.txt" "$work/third.txt"; then echo "a false alarm after a restart"; exit 1; fi
echo "the buy killed in its fill check was settled and sold by the next run; shares held at a kill were sold by the one after"
