#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the main job.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
# Compiler cache keyed on paths relative to the checkout, so a fresh clone reuses it.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVR_TESTS=OFF -DKVR_SQL_DRIVER=ON >/dev/null
cmake --build build/release
# With a display: ZTSys on its data folder (made, with its database, on the first start). Without one:
# the demo script run on an embedded database in a fresh folder, its output printed.
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/release/apps/ztsys/ztsys --data-folder build/release/ztsys-data
fi
echo "No display (\$DISPLAY and \$WAYLAND_DISPLAY are unset): running the SQL demo instead of ZTSys." >&2
build/release/tests/scripts/kvrsqltest --folder build/release/demo --print tests/scripts/sql/demo.sql
