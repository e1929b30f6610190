#!/usr/bin/env bash
# The exit codes a user meets first: a headless run with no account it can trade says why in
# one ERROR line and exits 4 (no file, a file that does not parse, a CA bundle that is missing);
# a window started without a display says so in one line, before anything starts, and exits 6;
# a second Ctrl-C while shares are held lists them and exits 5.
set -euo pipefail
main=$1 sim=$2
work=$(mktemp -d)
trap 'kill $sim_pid 2>/dev/null || true; [ -z "${main_pid:-}" ] || kill -9 $main_pid 2>/dev/null || true; rm -rf "$work"' EXIT
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

source "$(dirname "$0")/start_sim.sh"

run_headless() {  # output file, then extra environment
  local out=$1; shift
  local code=0
  env REAL_EXEC_DIR=$work XDG_CONFIG_HOME=$work/xdg EXCHANGE_CA_BUNDLE=$work/ca.pem \
    TRADING_API_ORIGIN=$origin MARKET_API_ORIGIN=$origin "$@" \
    "$main" --headless --spread 5 --interval 0.5 >"$work/$out" 2>&1 || code=$?
  echo $code
}
expect() {  # code, output file, text of the cause, ERROR lines before it (each account refused)
  local code=$1 out=$2 text=$3 before=${4:-0}
  local got
  got=$(cat "$work/$out.code")
  [ "$got" -eq "$code" ] || { echo "$out: exit code $got, wanted $code"; cat "$work/$out"; exit 1; }
  local errors
  errors=$(grep -c "\[ERROR\]" "$work/$out" || true)
  [ "$errors" -eq $((before + 1)) ] || { echo "$out: $errors ERROR lines, wanted $((before + 1))"; cat "$work/$out"; exit 1; }
  tail -1 "$work/$out" | grep -q -- "\[ERROR\] 没有可交易的账户，退出: .*$text" ||
    { echo "$out: the last line is not the cause '$text'"; cat "$work/$out"; exit 1; }
}

# No config.json at all.
run_headless none.txt >"$work/none.txt.code"
expect 4 none.txt "config.json 不存在"

# A file that does not parse: its line is named once, and nothing else reads it.
printf '{"accounts": [\n  {"note": "甲",}\n]}' >"$work/config.json"
run_headless broken.txt >"$work/broken.txt.code"
expect 4 broken.txt "第 2 行"
if grep -q "配置文件解析失败" "$work/broken.txt"; then echo "the parse failure was told twice"; cat "$work/broken.txt"; exit 1; fi

# A CA bundle that is missing: named in one line at start, and in the cause, after the account's
# own two lines (the request's failure, the refusal).
cat >"$work/config.json" <<JSON
{"accounts": [
  {"note": "证书一", "eoa_address": "0x55b023Afbd378a433336A18C5a53231a2d433d6a",
   "private_key": "0x0409596f72bb8e2fbe0e72386f57cc8502813ddd7963eeab87e326a61694c542",
   "proxy_wallet_address": "0x0000000000000000000000000000000000000011"}]}
JSON
run_headless nobundle.txt EXCHANGE_CA_BUNDLE=$work/missing.pem >"$work/nobundle.txt.code"
expect 4 nobundle.txt "1 个账户都未能加载: \[证书一\] 发生异常: SSL certificate problem.*API Key 生成失败.*missing.pem 不存在" 2
[ "$(grep -c "WARNING.*EXCHANGE_CA_BUNDLE 指向的文件 $work/missing.pem 不存在" "$work/nobundle.txt")" -eq 1 ] ||
  { echo "the missing bundle was not named at start"; cat "$work/nobundle.txt"; exit 1; }

# No display, no --headless: one line, nothing started (no demo folder made).
code=0
env XDG_CONFIG_HOME=$work/nodisplay "$main" >"$work/nodisplay.txt" 2>&1 || code=$?
[ "$code" -eq 6 ] || { echo "no display: exit code $code"; cat "$work/nodisplay.txt"; exit 1; }
[ "$(wc -l <"$work/nodisplay.txt")" -eq 1 ] && grep -q -- "--headless" "$work/nodisplay.txt" ||
  { echo "no display: not one line pointing to --headless"; cat "$work/nodisplay.txt"; exit 1; }
[ ! -e "$work/nodisplay" ] || { echo "no display: something started"; exit 1; }

# A second Ctrl-C while a buy is held (the exchange fills no sell): the holding is listed and
# the exit code says shares are left.
curl -s --cacert "$work/ca.pem" -X POST -d '{"sell_fill_ratio": 0}' "$origin/admin/faults" >/dev/null
REAL_EXEC_DIR=$work XDG_CONFIG_HOME=$work/xdg EXCHANGE_CA_BUNDLE=$work/ca.pem \
  TRADING_API_ORIGIN=$origin MARKET_API_ORIGIN=$origin \
  "$main" --headless --spread 5 --interval 0.5 >"$work/held.txt" 2>&1 &
main_pid=$!
for _ in $(seq 600); do grep -q "买入成交" "$work/held.txt" && break; sleep 0.1; done
grep -q "买入成交" "$work/held.txt" || { echo "no buy filled"; tail -20 "$work/held.txt"; exit 1; }
sleep 2  # the holdings are read about once a second
kill -INT $main_pid
sleep 1
kill -INT $main_pid
code=0
wait $main_pid || code=$?
main_pid=
[ "$code" -eq 5 ] || { echo "second Ctrl-C with shares held: exit code $code"; tail -20 "$work/held.txt"; exit 1; }
grep -q "仍持有: \[证书一\]" "$work/held.txt" || { echo "the holding was not listed"; tail -20 "$work/held.txt"; exit 1; }
echo "exit codes as documented"
