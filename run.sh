#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the main job.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
# Compiler cache keyed on paths relative to the checkout, so a fresh clone reuses it.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVR_TESTS=OFF >/dev/null
cmake --build build/release
echo "Build complete. The engine does not run SQL yet, so there is no main job to run."
