#!/usr/bin/env bash
# The package's systemd user unit: it runs the program headless on its data folder, reloads with
# SIGUSR1, stops with a signal that sells first and waits longer than the stop's grace, and is
# never restarted for an exit code a restart cannot mend (as --help lists them), but is for a
# failure, a stop that left shares, and a start with no account that could trade yet.
set -euo pipefail
main=$1 unit=$2
key() { grep -E "^$1=" "$unit" | head -1 | cut -d= -f2-; }
fail() { echo "$unit: $*"; exit 1; }
[[ "$(key ExecStart)" == */corvantis\ --headless* ]] || fail "ExecStart does not run --headless"
[ "$(key ExecReload)" = '/bin/kill -USR1 $MAINPID' ] || fail "ExecReload is not SIGUSR1"
[ "$(key KillSignal)" = SIGTERM ] || fail "KillSignal is not SIGTERM"
[ "$(key TimeoutStopSec)" -gt 290 ] || fail "TimeoutStopSec is not longer than the stop's longest grace"
[ "$(key Restart)" = on-failure ] || fail "Restart is not on-failure"
[[ "$(key Environment)" == REAL_EXEC_DIR=%h/.config/corvantis ]] || fail "the data folder is not named"
help=$("$main" --help)
for code in $(key RestartPreventExitStatus); do
  line=$(echo "$help" | grep -E "^  $code +" || true)
  [ -n "$line" ] || fail "exit code $code is not in --help"
  echo "$line" | grep -qE "无效|另一个|没有图形" || fail "exit code $code is one a restart could mend: $line"
done
for code in 1 4 5; do
  echo " $(key RestartPreventExitStatus) " | grep -q " $code " && fail "exit code $code must restart (the next start sells first)"
done
if command -v systemd-analyze >/dev/null && systemd-analyze --help 2>/dev/null | grep -q verify; then
  systemd-analyze --user verify "$unit" 2>&1 | grep -v "Failed to\|/usr/bin/corvantis" || true
fi
echo "systemd unit as documented"
