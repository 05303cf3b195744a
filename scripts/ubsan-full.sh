#!/usr/bin/env bash
# Builds the test configuration with every undefined-behaviour check the libraries can carry (the
# dynamic-type, null and alignment checks the normal test build leaves out for its compile time), in a
# build folder of its own, and runs every test.
#   scripts/ubsan-full.sh [extra ctest arguments, e.g. -R test_local]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
BUILD="${KVR_UBSAN_BUILD:-build/ubsan-full}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVR_SANITIZE=ON -DKVR_UBSAN_FULL=ON -DKVR_TESTS=ON >/dev/null
cmake --build "$BUILD"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$BUILD"
ctest --output-on-failure -j "$(nproc)" "$@"
