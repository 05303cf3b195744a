#!/usr/bin/env bash
# Installs what is missing, builds the test configuration under the sanitizers and runs every test.
# The wall time of each phase goes to build/test/phases.txt (scripts/test-times.sh prints it).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
# Compiler cache keyed on paths relative to the checkout, so a fresh clone reuses it.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
mkdir -p build/test
PHASES="$PWD/build/test/phases.txt"
: > "$PHASES"
# timed NAME COMMAND...: runs COMMAND and notes its wall time under NAME, also when it fails.
timed() {
  local name=$1 start tenths status=0
  shift
  start=$(date +%s%N)
  "$@" || status=$?
  tenths=$((($(date +%s%N) - start) / 100000000))
  printf '%-10s %6d.%d s\n' "$name" $((tenths / 10)) $((tenths % 10)) >> "$PHASES"
  return $status
}
timed configure cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVR_SANITIZE=ON -DKVR_TESTS=ON >/dev/null
timed build cmake --build build/test
# The tests' scratch folders go to memory when the machine has a tmpfs with room (2 GB): their
# databases are synced thousands of times, which on a disk leaves the cores waiting most of the run.
if [ -w /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt 2097152 ]; then
  TMPDIR=$(mktemp -d /dev/shm/kvrtests.XXXXXX)
  export TMPDIR
  trap 'rm -rf "$TMPDIR"' EXIT
fi
# Ten frames of each allocation's stack are kept for the reports: the default thirty made recording
# them a fifth of the framework tests' time.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:malloc_context_size=10
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build/test
timed test ctest --output-on-failure -j "$(nproc)"
cat "$PHASES"
