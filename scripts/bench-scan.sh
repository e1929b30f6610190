#!/usr/bin/env bash
# Scan passes against exchange-sim in a process of its own, so that the CPU counted is the
# program's alone, and the same book requests made by bare libcurl; then the same passes by a
# plain Python scanner (bench/peer_scan.py) for comparison, in turns. The last lines give the
# medians of the ratios.
#   scripts/bench-scan.sh [LATENCY_MS=20] [MARKETS=120] [ROUNDS=3]
set -euo pipefail
cd "$(dirname "$0")/.."
latency=${1:-20}
markets=${2:-120}
rounds=${3:-3}
[ -x build/exchange-sim ] && [ -x build/bench/bench_scan_pass ] || { scripts/build.sh >/dev/null; }
work=$(mktemp -d)
trap 'kill $sim_pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
build/exchange-sim --ca-out "$work/ca.pem" --markets "$markets" --latency-ms "$latency" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q listening "$work/sim.out" && break; sleep 0.1; done
origin=$(grep -o 'https://[^ ]*' "$work/sim.out")
if ! python3 -c 'import requests' 2>/dev/null; then
  echo "peer: python3-requests is not installed; the program alone:"
  CORVANTIS_SCAN_ORIGIN="$origin" EXCHANGE_CA_BUNDLE="$work/ca.pem" build/bench/bench_scan_pass 2>/dev/null | grep BM_
  exit 0
fi
ratios=(); floor_ratios=(); over_floor=()
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
for _ in $(seq "$rounds"); do
  ours=$(CORVANTIS_SCAN_ORIGIN="$origin" EXCHANGE_CA_BUNDLE="$work/ca.pem" build/bench/bench_scan_pass 2>/dev/null | grep BM_)
  peer=$(python3 bench/peer_scan.py "$origin" "$work/ca.pem" 20)
  echo "$ours"
  echo "$peer"
  a=$(grep -o 'program_cpu_ms_per_pass=[0-9.]*' <<<"$ours" | cut -d= -f2)
  f=$(grep -o 'bare_cpu_ms_per_pass=[0-9.]*' <<<"$ours" | cut -d= -f2)
  b=$(grep -o ' cpu_ms_per_pass=[0-9.]*' <<<"$peer" | cut -d= -f2)
  ratios+=("$(ratio "$a" "$b")"); floor_ratios+=("$(ratio "$f" "$b")"); over_floor+=("$(ratio "$a" "$f")")
done
echo "CPU per pass, program / peer: ${ratios[*]} (median $(median "${ratios[@]}"))"
echo "CPU per pass, bare libcurl / peer: ${floor_ratios[*]} (median $(median "${floor_ratios[@]}"))"
echo "CPU per pass, program / bare libcurl: ${over_floor[*]} (median $(median "${over_floor[@]}"))"
