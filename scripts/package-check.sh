#!/usr/bin/env bash
# Builds the Debian package, lists what it installs, and runs the installed program's --help
# from a scratch root.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build -j"$(nproc)" --target package >/dev/null
deb=$(ls -t build/corvantis_*.deb | head -1)
contents=$(dpkg -c "$deb")
echo "$contents"
for path in ./usr/bin/corvantis ./usr/share/applications/corvantis.desktop ./usr/share/icons/hicolor/256x256/apps/corvantis.png \
    ./usr/share/doc/corvantis/使用说明.md ./usr/share/doc/corvantis/screenshot.png; do
  grep -q " $path$" <<<"$contents" || { echo "missing from the package: $path"; exit 1; }
done
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
"$root/usr/bin/corvantis" --help | head -3
echo "package $(basename "$deb") installs and runs"
