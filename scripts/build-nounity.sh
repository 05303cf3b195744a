#!/usr/bin/env bash
# Builds every library and test program once with each source file compiled on its own (no unity
# batches, no precompiled headers), so that a file that compiles only thanks to what an earlier file
# of its batch included shows up. Run it before landing a change to includes; it runs no tests.
#   scripts/build-nounity.sh [extra arguments for cmake --build, e.g. -j 6]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
cmake -S . -B build/nounity -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVR_UNITY=OFF -DKVR_PCH=OFF -DKVR_TESTS=ON \
  -DKVR_BENCH=ON >/dev/null
cmake --build build/nounity "$@"
echo "Every file compiles on its own."
