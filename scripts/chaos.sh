#!/usr/bin/env bash
# Seeded chaos: the soak (scripts/soak.sh) RUNS times with seeds 1..RUNS, each with two kills and
# restarts, PARALLEL at a time; prints each run's goals line and exits 1 when any run failed.
#   scripts/chaos.sh [RUNS=10] [ACCOUNTS=6] [MINUTES=3] [PARALLEL=5]
# CHAOS_KEEP=DIR keeps each run's files in DIR/seed-N.
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
accounts=${2:-6}
minutes=${3:-3}
parallel=${4:-5}
[ -x build/main ] && [ -x build/exchange-sim ] || scripts/build.sh >/dev/null
out=$(mktemp -d)
# The soak as it is now, beside the original: bash reads a script as it runs, so an edit of it
# meanwhile would change the runs.
soak=scripts/.soak-$$.sh
cp scripts/soak.sh "$soak"
trap 'rm -rf "$out" "$soak"' EXIT
for seed in $(seq "$runs"); do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 1; done
  keep=""
  [ -n "${CHAOS_KEEP:-}" ] && keep="$CHAOS_KEEP/seed-$seed"
  SOAK_SEED=$seed SOAK_KEEP=$keep bash "$soak" "$accounts" "$minutes" 2 >"$out/$seed.txt" 2>&1 &
done
wait
failed=0
for seed in $(seq "$runs"); do
  line=$(grep -E "^goals:|^positions open" "$out/$seed.txt" | tr -s ' ' | paste -sd ';' -)
  [ -n "$line" ] || line="no report (see the output of the run)"
  echo "seed $seed: $line"
  grep -q "goals: *all met" "$out/$seed.txt" || failed=1
done
exit $failed
