#!/usr/bin/env bash
# Scan passes against exchange-sim in a process of its own, so that the CPU counted is the
# program's alone; then the same passes by a plain Python scanner (bench/peer_scan.py) for
# comparison.
#   scripts/bench-scan.sh [LATENCY_MS=20] [MARKETS=120]
set -euo pipefail
cd "$(dirname "$0")/.."
latency=${1:-20}
markets=${2:-120}
[ -x build/exchange-sim ] && [ -x build/bench/bench_scan_pass ] || { scripts/build.sh >/dev/null; }
work=$(mktemp -d)
trap 'kill $sim_pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
build/exchange-sim --ca-out "$work/ca.pem" --markets "$markets" --latency-ms "$latency" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q listening "$work/sim.out" && break; sleep 0.1; done
origin=$(grep -o 'https://[^ ]*' "$work/sim.out")
CORVANTIS_SCAN_ORIGIN="$origin" EXCHANGE_CA_BUNDLE="$work/ca.pem" build/bench/bench_scan_pass 2>/dev/null | grep BM_
if python3 -c 'import requests' 2>/dev/null; then
  python3 bench/peer_scan.py "$origin" "$work/ca.pem" 10
else
  echo "peer: python3-requests is not installed"
fi
