#!/usr/bin/env bash
# A headless run killed with SIGKILL while it holds shares: the next run on the same folder
# reports the holding, sells it before anything else, and a SIGTERM then ends with nothing open.
# The journal exports as CSV and backs up.
set -euo pipefail
main=$1 sim=$2
work=$(mktemp -d)
trap 'kill $sim_pid 2>/dev/null || true; kill -9 ${main_pid:-0} 2>/dev/null || true; rm -rf "$work"' EXIT
unset DBUS_SESSION_BUS_ADDRESS DISPLAY

source "$(dirname "$0")/start_sim.sh"

cat >"$work/config.json" <<JSON
{"accounts": [
  {"note": "崩溃一", "eoa_address": "0x55b023Afbd378a433336A18C5a53231a2d433d6a",
   "private_key": "0x0409596f72bb8e2fbe0e72386f57cc8502813ddd7963eeab87e326a61694c542",
   "proxy_wallet_address": "0x0000000000000000000000000000000000000011"}]}
JSON

run_main() {
  REAL_EXEC_DIR=$work XDG_CONFIG_HOME=$work EXCHANGE_CA_BUNDLE=$work/ca.pem \
    TRADING_API_ORIGIN=$origin MARKET_API_ORIGIN=$origin \
    "$main" --headless --spread 5 --interval "$1" >"$work/$2" 2>"$work/$2.err" &
  main_pid=$!
}
wait_for() {  # text file seconds
  for _ in $(seq $(($3 * 10))); do grep -q "$1" "$work/$2" && return 0; sleep 0.1; done
  echo "never saw '$1' in $2"; tail -20 "$work/$2"; exit 1
}

# A long sell interval leaves seconds between the buy fill and the first sell.
run_main 6 first.txt
wait_for "买入成交" first.txt 60
kill -KILL $main_pid
wait $main_pid 2>/dev/null || true
report | grep -q '"open_positions":1' || { echo "the kill should leave a holding: $(report)"; exit 1; }

run_main 0.5 second.txt
wait_for "上次运行留下的持仓" second.txt 30
wait_for "先卖出已有持仓" second.txt 30
wait_for "平仓完成" second.txt 60
kill -HUP $main_pid  # the terminal went away: a graceful stop, like SIGTERM
status=0
wait $main_pid || status=$?
[ "$status" -eq 0 ] || { echo "exit code $status"; tail -20 "$work/second.txt"; exit 1; }
grep -q "再收到一次停止信号列出持仓并立即退出" "$work/second.txt" || { echo "the stop line speaks of Ctrl-C"; exit 1; }
report | grep -q '"open_positions":0' || { echo "positions left open: $(report)"; exit 1; }

# The export finds this folder's journal without the origins (they were set for trading only),
# and so does the backup.
REAL_EXEC_DIR=$work XDG_CONFIG_HOME=$work "$main" --export-csv "$work/orders.csv" >/dev/null
REAL_EXEC_DIR=$work XDG_CONFIG_HOME=$work "$main" --backup-journal "$work/backup.sqlite" >/dev/null
[ -s "$work/backup.sqlite" ] || { echo "no backup"; exit 1; }
head -c 3 "$work/orders.csv" | od -An -tx1 | grep -q "ef bb bf" || { echo "no byte-order mark"; exit 1; }
grep -q ",BUY," "$work/orders.csv" && grep -q ",SELL," "$work/orders.csv" || { echo "CSV lacks orders"; cat "$work/orders.csv"; exit 1; }
# A log reader that quits does not end a run: SIGPIPE is ignored, writes just fail.
mkfifo "$work/pipe"
REAL_EXEC_DIR=$work XDG_CONFIG_HOME=$work EXCHANGE_CA_BUNDLE=$work/ca.pem \
  TRADING_API_ORIGIN=$origin MARKET_API_ORIGIN=$origin "$main" --headless --spread 5 --interval 0.5 >"$work/pipe" 2>/dev/null &
main_pid=$!
head -c 1 "$work/pipe" >/dev/null  # read one byte, then the reader is gone
sleep 2
kill -0 $main_pid 2>/dev/null || { echo "a closed standard output ended the run"; exit 1; }
kill -TERM $main_pid
wait $main_pid || true
echo "the holding of the killed run was sold by the next one"
