#!/usr/bin/env bash
# Every setting given a URL with a user, a password, a path and a query, and a proxy whose
# password holds blanks, quotes and '@': nothing of them but scheme and host reaches standard
# output, standard error or the CSV export, whatever fails.
set -euo pipefail
main=$1 sim=$2
work=$(mktemp -d)
trap 'kill $sim_pid 2>/dev/null || true; kill -9 $main_pid 2>/dev/null || true; rm -rf "$work"' EXIT
unset DBUS_SESSION_BUS_ADDRESS DISPLAY
main_pid=

source "$(dirname "$0")/start_sim.sh"
secrets=(Us3rName Pa55word KeyInPath QuerySecret 'Hunter2 is@my' PrOxyPw2 ApiKeyPath2)
host=${origin#https://}

cat >"$work/config.json" <<JSON
{"accounts": [
  {"note": "坏代理", "eoa_address": "0x55b023Afbd378a433336A18C5a53231a2d433d6a",
   "private_key": "0x0409596f72bb8e2fbe0e72386f57cc8502813ddd7963eeab87e326a61694c542",
   "proxy_wallet_address": "0x0000000000000000000000000000000000000011",
   "proxy": {"type": "http", "address": "alice:Hunter2 is@my pw@127.0.0.1:3"}},
  {"note": "代理", "eoa_address": "0x01B53D156AD856cbfcC6B551fe8d812B3760395B",
   "private_key": "0x764c9ecbdd2b25b85d7524e7cfd5d806290026a1fdfc64c1d1e819890baba6d4",
   "proxy_wallet_address": "0x0000000000000000000000000000000000000012",
   "proxy": {"type": "http", "address": "bob:PrOxyPw2@127.0.0.1:9"}},
  {"note": "直连", "eoa_address": "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf",
   "private_key": "0x0000000000000000000000000000000000000000000000000000000000000001",
   "proxy_wallet_address": "0x0000000000000000000000000000000000000013"}]}
JSON

# Runs the program headless for a few seconds (or until it ends) with the given settings.
run() {
  env REAL_EXEC_DIR=$work XDG_CONFIG_HOME=$work EXCHANGE_CA_BUNDLE=$work/ca.pem "$@" \
    "$main" --headless --spread 5 --interval 0.5 >>"$work/out.txt" 2>>"$work/err.txt" &
  main_pid=$!
  for _ in $(seq 60); do kill -0 $main_pid 2>/dev/null || break; sleep 0.1; done
  kill -TERM $main_pid 2>/dev/null || true
  for _ in $(seq 100); do kill -0 $main_pid 2>/dev/null || break; sleep 0.1; done
  kill -9 $main_pid 2>/dev/null || true
  wait $main_pid 2>/dev/null || true
}

# Credentials in the exchange's and the chain's URLs: refused, and said so without them.
run TRADING_API_ORIGIN="https://Us3rName:Pa55word@$host/KeyInPath?t=QuerySecret" MARKET_API_ORIGIN=$origin
run TRADING_API_ORIGIN=$origin MARKET_API_ORIGIN=$origin \
  CHAIN_RPC_URL="https://Us3rName:Pa55word@127.0.0.1:9/v3/KeyInPath?apikey=QuerySecret"
# An API key in the RPC URL's path and query, on a node that does not answer: every failure line.
run TRADING_API_ORIGIN=$origin MARKET_API_ORIGIN=$origin \
  CHAIN_RPC_URL="https://127.0.0.1:9/v3/KeyInPath?apikey=QuerySecret" CHAIN_RPC_URL_2="https://127.0.0.1:9/ApiKeyPath2"
env XDG_CONFIG_HOME=$work REAL_EXEC_DIR=$work "$main" --export-csv "$work/orders.csv" >>"$work/out.txt" 2>>"$work/err.txt" || true

grep -q "坏代理" "$work/out.txt" || { echo "the unusable proxy's account was not named"; cat "$work/out.txt"; exit 1; }
grep -q "链上读取网络错误.*https://127.0.0.1:9" "$work/out.txt" || { echo "no failure of the chain node was told"; exit 1; }
for s in "${secrets[@]}"; do
  if grep -F -- "$s" "$work/out.txt" "$work/err.txt" "$work/orders.csv" 2>/dev/null; then
    echo "secret part '$s' in the output"
    exit 1
  fi
done
[ -n "${SHOW_OUTPUT:-}" ] && cat "$work/out.txt" "$work/err.txt"
echo "no secret part in any output"
