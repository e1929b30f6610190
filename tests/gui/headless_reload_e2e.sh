#!/usr/bin/env bash
# config.json edited while a headless run trades: a renamed note takes effect without a restart,
# SIGUSR1 reloads at once, and a file that does not parse keeps the accounts (one ERROR line)
# while trading goes on; a SIGTERM then ends it with code 0.
set -euo pipefail
main=$1 sim=$2
work=$(mktemp -d)
trap 'kill $sim_pid 2>/dev/null || true; [ -z "${main_pid:-}" ] || kill -9 $main_pid 2>/dev/null || true; rm -rf "$work"' EXIT
unset DBUS_SESSION_BUS_ADDRESS DISPLAY

source "$(dirname "$0")/start_sim.sh"

write_config() {  # note
  cat >"$work/config.json.new" <<JSON
{"accounts": [
  {"note": "$1", "eoa_address": "0x55b023Afbd378a433336A18C5a53231a2d433d6a",
   "private_key": "0x0409596f72bb8e2fbe0e72386f57cc8502813ddd7963eeab87e326a61694c542",
   "proxy_wallet_address": "0x0000000000000000000000000000000000000011"}]}
JSON
  mv "$work/config.json.new" "$work/config.json"
}
wait_for() {  # text seconds
  for _ in $(seq $(($2 * 10))); do grep -q -- "$1" "$work/out.txt" && return 0; sleep 0.1; done
  echo "never saw '$1'"; tail -30 "$work/out.txt"; exit 1
}

write_config "重载前"
REAL_EXEC_DIR=$work XDG_CONFIG_HOME=$work EXCHANGE_CA_BUNDLE=$work/ca.pem \
  TRADING_API_ORIGIN=$origin MARKET_API_ORIGIN=$origin \
  "$main" --headless --spread 5 --interval 0.5 >"$work/out.txt" 2>&1 &
main_pid=$!
wait_for "买入成交" 60
# The status page's port and token are kept in the file, so that a bookmark survives a restart.
address=$(grep -o 'http://127.0.0.1:[0-9]*/?token=[0-9a-f]*' "$work/out.txt" | head -1)
port=${address#http://127.0.0.1:}; port=${port%%/*}; token=${address##*token=}
grep -q "\"status_port\": $port" "$work/config.json" && grep -q "\"status_token\": \"$token\"" "$work/config.json" ||
  { echo "the status page's address was not kept: $address"; cat "$work/config.json"; exit 1; }

# A changed file is read within a few seconds; the new note applies at the next round.
write_config "重载后"
wait_for "配置文件已改动，重新加载账户" 15
wait_for "新设置已生效: 备注 \[重载后\]" 30

# SIGUSR1 reloads at once, unchanged file and all.
kill -USR1 $main_pid
wait_for "收到 SIGUSR1，重新加载账户" 5

# A file that does not parse: one ERROR with its line, the accounts stay, trading goes on.
printf '{"accounts": [\n  {"note": "坏",}\n]}' >"$work/config.json"
wait_for "未重新加载: .*第 2 行" 15
before=$(grep -c "买入成交" "$work/out.txt")
for _ in $(seq 300); do [ "$(grep -c "买入成交" "$work/out.txt")" -gt "$before" ] && break; sleep 0.1; done
[ "$(grep -c "买入成交" "$work/out.txt")" -gt "$before" ] || { echo "trading stopped on a broken file"; tail -20 "$work/out.txt"; exit 1; }
[ "$(grep -c "未重新加载" "$work/out.txt")" -eq 1 ] || { echo "the broken file was told more than once"; grep "未重新加载" "$work/out.txt"; exit 1; }
if grep -q "配置文件解析失败\|读取配置文件失败" "$work/out.txt"; then echo "the broken file reached the registry"; exit 1; fi

kill -TERM $main_pid
code=0
wait $main_pid || code=$?
main_pid=
[ "$code" -eq 0 ] || { echo "exit code $code"; tail -20 "$work/out.txt"; exit 1; }
echo "config.json reloads while trading"
