#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
# The keyring tests need a session bus of their own.
dbus-run-session -- ctest --test-dir build --output-on-failure -j"$(nproc)"
