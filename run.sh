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
# The main job: the demo script run on an embedded database in a fresh folder, its output printed.
build/release/tests/scripts/kvrsqltest --folder build/release/demo --print tests/scripts/sql/demo.sql
