#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan and UBSan) into build-fuzz/ and runs each for
# $FUZZ_SECONDS (default 20) seconds on a copy of its seed corpus. A crash fails the script and
# leaves the input beside the target (crash-*): make it a regression case in the ordinary tests.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
# clang and its sanitizer runtimes are needed here only, not by the ordinary build.
for p in clang libclang-rt-14-dev; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    sudo_cmd=(); [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
    break
  fi
done
# -O1, as libFuzzer's own guide builds its targets: the build takes a quarter less time.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DCORVANTIS_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)"
# The targets run side by side, one per core; each one's result is checked as it ends.
run_target() {
  local name=$1 corpus=build-fuzz/corpus/$1 status=0
  mkdir -p "$corpus"
  cp -n "fuzz/corpus/$name/"* "$corpus"/ 2>/dev/null || true
  (cd build-fuzz && "fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=2048 "corpus/$name") \
    >"build-fuzz/$name.log" 2>&1 || status=$?
  echo "== $name (${seconds}s)"
  tail -n 2 "build-fuzz/$name.log"
  [ "$status" -eq 0 ] || { grep -E "ERROR|runtime error|#[0-9]+ " "build-fuzz/$name.log" | head -30; echo "fuzz target $name failed"; return 1; }
}
pids=()
failed=0
for seeds in fuzz/corpus/*/; do
  run_target "$(basename "$seeds")" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$(nproc)" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ "$failed" -eq 0 ] || exit 1
