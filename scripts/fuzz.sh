#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a given time.
#   scripts/fuzz.sh [seconds per target, default 60] [target...]   (no target: all of them)
# Each target starts from its saved corpus (tests/fuzz/corpus/<name>, never written to) and keeps
# what it finds in build/fuzz/work/<name>; a failing input lands in build/fuzz/crashes/. Ends with a
# non-zero status when any target failed.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-60}
shift || true
if ! command -v clang++ >/dev/null; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq clang
fi
./scripts/deps.sh
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DKVR_FUZZ=ON -DKVR_TESTS=OFF -DKVR_GUI=OFF >/dev/null
cmake --build build/fuzz -j "${KVR_FUZZ_JOBS:-4}"

if [ $# -gt 0 ]; then
  TARGETS=("$@")
else
  TARGETS=()
  for src in tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$src" _fuzz.cpp)
    TARGETS+=("$name")
  done
fi

mkdir -p build/fuzz/crashes
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for name in "${TARGETS[@]}"; do
  mkdir -p "build/fuzz/work/$name"
  echo "== fuzz_$name for ${SECONDS_PER_TARGET}s"
  if ! "build/fuzz/tests/fuzz/fuzz_$name" -max_total_time="$SECONDS_PER_TARGET" -rss_limit_mb=2048 \
      -malloc_limit_mb=512 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="build/fuzz/crashes/$name-" "build/fuzz/work/$name" "tests/fuzz/corpus/$name"; then
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Failing targets: ${failed[*]} (inputs in build/fuzz/crashes/)"
  exit 1
fi
echo "All fuzz targets ran clean."
