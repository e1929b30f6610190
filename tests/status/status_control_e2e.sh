#!/usr/bin/env bash
# Control from the status page of a headless run: with the page's token and the control token in
# headers, by POST, from the page's own origin, it stops and starts trading and pauses and
# resumes an account, each action logged with where it came from; the same actions are refused
# without the control token, with a token in the address, from another site, by GET and as a
# form; and a stop from the page does not end the run.
set -euo pipefail
main=$1 sim=$2
work=$(mktemp -d)
trap 'kill $sim_pid 2>/dev/null || true; [ -z "${main_pid:-}" ] || kill -9 $main_pid 2>/dev/null || true; rm -rf "$work"' EXIT
unset DBUS_SESSION_BUS_ADDRESS DISPLAY

source "$(dirname "$0")/../gui/start_sim.sh"

control=c0ntrol-t0ken-for-the-test-0123
cat >"$work/config.json" <<JSON
{"control_token": "$control", "accounts": [
  {"note": "控制一", "eoa_address": "0x55b023Afbd378a433336A18C5a53231a2d433d6a",
   "private_key": "0x0409596f72bb8e2fbe0e72386f57cc8502813ddd7963eeab87e326a61694c542",
   "proxy_wallet_address": "0x0000000000000000000000000000000000000011"}]}
JSON
REAL_EXEC_DIR=$work XDG_CONFIG_HOME=$work EXCHANGE_CA_BUNDLE=$work/ca.pem \
  TRADING_API_ORIGIN=$origin MARKET_API_ORIGIN=$origin \
  "$main" --headless --spread 5 --interval 0.5 >"$work/out.txt" 2>&1 &
main_pid=$!
wait_for() {  # text seconds
  for _ in $(seq $(($2 * 10))); do grep -q -- "$1" "$work/out.txt" && return 0; sleep 0.1; done
  echo "never saw '$1'"; tail -30 "$work/out.txt"; exit 1
}
wait_for "买入成交" 60
address=$(grep -o 'http://127\.0\.0\.1:[0-9]*/?token=[0-9a-f]*' "$work/out.txt" | head -1)
base=${address%%/?token=*}
token=${address##*token=}
if grep -q "$control" "$work/out.txt"; then echo "the control token reached the log"; exit 1; fi

post() {  # path [extra curl arguments...]; prints the status code
  local path=$1; shift
  curl -s -o "$work/answer" -w '%{http_code}' -X POST "$base$path" -H "Authorization: Bearer $token" "$@"
}
expect() {  # wanted got what
  [ "$1" = "$2" ] || { echo "$3: $2, wanted $1 ($(cat "$work/answer"))"; exit 1; }
}
json=(-H "Content-Type: application/json")
ctl=(-H "X-Corvantis-Control: $control")

# Refused: no control token, a wrong one, the token in the address, another site, GET, a form.
expect 403 "$(post /api/control/stop "${json[@]}")" "no control token"
expect 403 "$(post /api/control/stop "${json[@]}" -H "X-Corvantis-Control: wrong-token-wrong-token")" "wrong control token"
expect 400 "$(curl -s -o "$work/answer" -w '%{http_code}' -X POST "$base/api/control/stop?token=$token" "${json[@]}" "${ctl[@]}")" "token in the query"
expect 403 "$(post /api/control/stop "${json[@]}" "${ctl[@]}" -H "Origin: http://evil.example")" "another origin"
expect 403 "$(post /api/control/stop "${json[@]}" "${ctl[@]}" -H "Sec-Fetch-Site: cross-site")" "a cross-site fetch"
expect 415 "$(post /api/control/stop "${ctl[@]}" -H "Content-Type: application/x-www-form-urlencoded" -d 'a=1')" "a form"
expect 405 "$(curl -s -o "$work/answer" -w '%{http_code}' "$base/api/control/stop" -H "Authorization: Bearer $token" "${ctl[@]}")" "GET"
expect 401 "$(curl -s -o "$work/answer" -w '%{http_code}' -X POST "$base/api/control/stop" "${json[@]}" "${ctl[@]}")" "no page token"
if grep -q "状态页操作" "$work/out.txt"; then echo "a refused request acted"; exit 1; fi

# In headless Chromium: refused without the control token; with it, sell a holding now (sells
# fill nothing meanwhile, so that one is held), try to adopt what is not there, pause the account
# and stop trading from the page. Each action is logged with its source.
sim_faults() { curl -s --cacert "$work/ca.pem" -X POST -d "$1" "$origin/admin/faults" >/dev/null; }
sim_faults '{"sell_fill_ratio": 0}'
/usr/bin/python3 "$(dirname "$0")/status_control_check.py" "$address" "$control"
sim_faults '{"sell_fill_ratio": 1}'
wait_for "状态页操作（来自 127.0.0.1）: 卖出持仓 \[控制一\]" 5
wait_for "状态页操作（来自 127.0.0.1）: 接管非本程序的成交 token" 5
wait_for "状态页操作（来自 127.0.0.1）: 暂停账户 \[控制一\]" 5
wait_for "\[控制一\] 状态更新为: ⛔ 停用" 10
grep -q '"enabled": false' "$work/config.json" || { echo "the pause was not kept in config.json"; exit 1; }
wait_for "状态页操作（来自 127.0.0.1）: 停止交易" 5
wait_for "停止指令已发出" 5
# Through the API: resume the account; an unknown one is refused.
acct='{"account": "0x55b023afbd378a433336a18c5a53231a2d433d6a"}'
expect 200 "$(post /api/control/resume "${json[@]}" "${ctl[@]}" -H "Origin: $base" -d "$acct")" "resume"
wait_for "\[控制一\] 状态更新为: 🟢 启用" 10
expect 400 "$(post /api/control/pause "${json[@]}" "${ctl[@]}" -d '{"account": "0x00000000000000000000000000000000000000ff"}')" "unknown account"
sleep 3  # the run goes on: a stop from the page is not the end of the program
kill -0 $main_pid || { echo "the run ended after a stop from the page"; tail -20 "$work/out.txt"; exit 1; }
if grep -q "交易已自行停止" "$work/out.txt"; then echo "a stop from the page was taken for a failure"; exit 1; fi
for _ in $(seq 300); do
  code=$(post /api/control/start "${json[@]}" "${ctl[@]}")
  [ "$code" = 200 ] && break
  sleep 0.2  # the stop's workers still sell
done
expect 200 "$code" "start"
wait_for "状态页操作（来自 127.0.0.1）: 开始交易" 5
before=$(grep -c "买入成交" "$work/out.txt")
for _ in $(seq 300); do [ "$(grep -c "买入成交" "$work/out.txt")" -gt "$before" ] && break; sleep 0.1; done
[ "$(grep -c "买入成交" "$work/out.txt")" -gt "$before" ] || { echo "no trading after the start"; tail -20 "$work/out.txt"; exit 1; }

kill -TERM $main_pid
code=0
wait $main_pid || code=$?
main_pid=
[ "$code" -eq 0 ] || { echo "exit code $code"; tail -20 "$work/out.txt"; exit 1; }
echo "the page's control acts only as it should"
