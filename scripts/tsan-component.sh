#!/usr/bin/env bash
# Builds the component model's tests under ThreadSanitizer (KVR_TSAN, in its own build folder) and runs
# them; any race report fails the run. The dispatcher, the exception hook, the clocks and the class
# registry are the code here that other threads reach; the script data set's debugged runs, whose
# engine events cross from the debugger thread through the dispatcher, run here too.
#   scripts/tsan-component.sh [extra gtest arguments, e.g. --gtest_repeat=5]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
BUILD="${KVR_TSAN_BUILD:-build/tsan}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVR_TSAN=ON -DKVR_TESTS=ON >/dev/null
cmake --build "$BUILD" --target test_component test_components -- -j "${KVR_JOBS:-4}"
# halt_on_error: the first report ends the run with a failure instead of a line lost among passes.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
"$BUILD/tests/platform/component/test_component" "$@"
"$BUILD/tests/components/test_components" --gtest_filter='ScriptDebugTest.*' "$@"
echo "ThreadSanitizer found no race in the component tests."
