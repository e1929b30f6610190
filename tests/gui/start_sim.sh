# Sourced by the headless tests: starts exchange-sim ($sim) on loopback with its CA in $work,
# sets $sim_pid and $origin, and defines report (the simulator's admin report).
"$sim" --ca-out "$work/ca.pem" --markets 40 --tick-ms 0 >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q listening "$work/sim.out" && break; sleep 0.1; done
origin=$(grep -o 'https://[^ ]*' "$work/sim.out")
report() { curl -s --cacert "$work/ca.pem" "$origin/admin/report"; }
