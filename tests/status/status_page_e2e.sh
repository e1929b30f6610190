#!/usr/bin/env bash
# The program headless against the simulated exchange, its status page in headless Chromium:
# what a person sees, the 401 without the token, no secret in any answer, nothing from outside.
# With SHOT=FILE, the page's picture is kept there.
set -euo pipefail
main=$1 sim=$2
work=$(mktemp -d)
trap 'kill $sim_pid $socks_pid 2>/dev/null || true; kill -9 $main_pid 2>/dev/null || true; rm -rf "$work"' EXIT
unset DBUS_SESSION_BUS_ADDRESS DISPLAY
main_pid= socks_pid=

source "$(dirname "$0")/../gui/start_sim.sh"
# The second account trades through a SOCKS5 proxy with a password.
socks_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
microsocks -i 127.0.0.1 -p "$socks_port" -u bob -P PrOxyPw2 >/dev/null 2>&1 &
socks_pid=$!
# The accounts' keys and a proxy password: none may reach any answer of the page.
keys=(0409596f72bb8e2fbe0e72386f57cc8502813ddd7963eeab87e326a61694c542
      764c9ecbdd2b25b85d7524e7cfd5d806290026a1fdfc64c1d1e819890baba6d4)
# A note that is markup must show as text (the picture for the guide gets a plain one).
second_note='<img src=x onerror=\"window.__injected=true\">' markup=(--markup-note)
[ -n "${SHOT:-}" ] && second_note=二号 markup=()
cat >"$work/config.json" <<JSON
{"accounts": [
  {"note": "一号", "eoa_address": "0x55b023Afbd378a433336A18C5a53231a2d433d6a",
   "private_key": "0x${keys[0]}",
   "proxy_wallet_address": "0x0000000000000000000000000000000000000011"},
  {"note": "$second_note", "eoa_address": "0x01B53D156AD856cbfcC6B551fe8d812B3760395B",
   "private_key": "0x${keys[1]}",
   "proxy_wallet_address": "0x0000000000000000000000000000000000000012",
   "proxy": {"type": "socks5", "address": "bob:PrOxyPw2@127.0.0.1:$socks_port"}}]}
JSON

REAL_EXEC_DIR=$work XDG_CONFIG_HOME=$work EXCHANGE_CA_BUNDLE=$work/ca.pem \
  TRADING_API_ORIGIN=$origin MARKET_API_ORIGIN=$origin \
  "$main" --headless --quiet --spread 5 --interval 0.5 >"$work/out.txt" 2>"$work/err.txt" &
main_pid=$!
for _ in $(seq 300); do grep -q "买入成交" "$work/out.txt" && break; sleep 0.1; done
address=$(grep -o 'http://127\.0\.0\.1:[0-9]*/?token=[0-9a-f]*' "$work/out.txt" | head -1)
[ -n "$address" ] || { echo "no status page address"; tail -20 "$work/out.txt"; exit 1; }
[ "$(grep -c "token=" "$work/out.txt")" -eq 1 ] || { echo "the token was written more than once"; exit 1; }

shot=()
[ -n "${SHOT:-}" ] && shot=(--shot "$SHOT")
/usr/bin/python3 "$(dirname "$0")/status_page_check.py" "$address" "${keys[@]}" PrOxyPw2 "bob:" "127.0.0.1:$socks_port" "${shot[@]}" "${markup[@]}"

kill -TERM $main_pid
status=0
wait $main_pid || status=$?
[ "$status" -eq 0 ] || { echo "exit code $status"; tail -20 "$work/out.txt"; exit 1; }
