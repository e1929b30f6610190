#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program. Without a configured exchange
# origin the program runs its demo on a simulated exchange.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh -DCORVANTIS_BENCH=OFF
exec build/main "$@"
