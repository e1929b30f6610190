#!/usr/bin/env bash
# Headless mode against the simulated exchange: it trades, and the first SIGTERM ends it with
# every position closed and exit code 0. With --quiet no HTTP trace is written, and every log
# line carries its date. A second program on the same folder is refused.
set -euo pipefail
main=$1 sim=$2
work=$(mktemp -d)
trap 'kill $sim_pid 2>/dev/null || true; kill -9 $main_pid 2>/dev/null || true; rm -rf "$work"' EXIT
unset DBUS_SESSION_BUS_ADDRESS DISPLAY

source "$(dirname "$0")/start_sim.sh"

cat >"$work/config.json" <<JSON
{"accounts": [
  {"note": "无头一", "eoa_address": "0x55b023Afbd378a433336A18C5a53231a2d433d6a",
   "private_key": "0x0409596f72bb8e2fbe0e72386f57cc8502813ddd7963eeab87e326a61694c542",
   "proxy_wallet_address": "0x0000000000000000000000000000000000000011"},
  {"note": "无头二", "eoa_address": "0x01B53D156AD856cbfcC6B551fe8d812B3760395B",
   "private_key": "0x764c9ecbdd2b25b85d7524e7cfd5d806290026a1fdfc64c1d1e819890baba6d4",
   "proxy_wallet_address": "0x0000000000000000000000000000000000000012"}]}
JSON

REAL_EXEC_DIR=$work XDG_CONFIG_HOME=$work EXCHANGE_CA_BUNDLE=$work/ca.pem \
  TRADING_API_ORIGIN=$origin MARKET_API_ORIGIN=$origin \
  "$main" --headless --quiet --spread 5 --interval 0.5 >"$work/out.txt" 2>"$work/err.txt" &
main_pid=$!

for _ in $(seq 600); do grep -q "买入成交" "$work/out.txt" && break; sleep 0.1; done
grep -q "买入成交" "$work/out.txt" || { echo "no buy filled"; tail -20 "$work/out.txt"; exit 1; }
# A second program on the same folder says who holds it and exits with code 3.
second=0
REAL_EXEC_DIR=$work XDG_CONFIG_HOME=$work EXCHANGE_CA_BUNDLE=$work/ca.pem \
  TRADING_API_ORIGIN=$origin MARKET_API_ORIGIN=$origin \
  "$main" --headless --quiet >"$work/second.txt" 2>&1 || second=$?
[ "$second" -eq 3 ] || { echo "second instance exit code $second"; cat "$work/second.txt"; exit 1; }
grep -q "PID $main_pid" "$work/second.txt" || { echo "second instance did not name the holder"; cat "$work/second.txt"; exit 1; }
kill -TERM $main_pid
status=0
wait $main_pid || status=$?
[ "$status" -eq 0 ] || { echo "exit code $status"; tail -20 "$work/out.txt"; exit 1; }
grep -q "所有交易线程已结束" "$work/out.txt" || { echo "did not wait for the workers"; exit 1; }
report=$(report)
echo "$report" | grep -q '"open_positions":0' || { echo "positions left open: $report"; exit 1; }
echo "$report" | grep -q '"fills":[1-9]' || { echo "no fills: $report"; exit 1; }
if grep -q "HTTP 请求开始" "$work/out.txt"; then echo "--quiet still traced requests"; exit 1; fi
grep -qE "^\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\] \[SUCCESS\] " "$work/out.txt" || { echo "log lines without their date"; exit 1; }
grep -E "^\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\] \[(INFO|SUCCESS|WARNING|ERROR|TRADE)\] " "$work/out.txt" | head -3
echo "headless mode traded and stopped cleanly"
