#!/usr/bin/env bash
# Prints what the last ./test.sh spent: its phases, the compile time of each target, and the time of
# each test program and of the slowest CTest entries.
#   scripts/test-times.sh [build folder, default build/test] [slowest entries to list, default 10]
# Phases come from the folder's phases.txt (written by test.sh), compile times from ninja's .ninja_log
# (the latest build of each output, so after a cold build they are its whole cost), test times from
# CTest's Testing/Temporary/LastTest.log.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/test}
SLOWEST=${2:-10}
[ -d "$BUILD" ] || { echo "no build folder $BUILD" >&2; exit 1; }

if [ -f "$BUILD/phases.txt" ]; then
  echo "== Phases of the last test.sh (seconds of wall time)"
  cat "$BUILD/phases.txt"
  echo
fi

outputs=$(mktemp)
entries=$(mktemp)
trap 'rm -f "$outputs" "$entries"' EXIT
if [ -f "$BUILD/.ninja_log" ]; then
  echo "== Build: seconds per target, each compile and link timed from its start to its end (latest build"
  echo "   of each output; jobs that ran side by side each count their whole time)"
  # Only outputs of the current build graph count, not those of files or targets since removed.
  if [ -f "$BUILD/build.ninja" ]; then ninja -C "$BUILD" -t targets all | sed 's/: [^:]*$//' > "$outputs"; fi
  # .ninja_log v5: start-ms end-ms mtime output hash. A later line for an output replaces an earlier one;
  # a build's lines have rising end times, so an end time below the one before starts the next build.
  awk -F'\t' '
    FNR == NR { known[$0] = 1; haveKnown = 1; next }
    FNR == 1 { next }
    {
      if (FNR > 2 && $2 < prevEnd) { run++ }
      prevEnd = $2
      if (haveKnown && !($4 in known)) next
      time[$4] = ($2 - $1) / 1000; runOf[$4] = run; startOf[$4] = $1; endOf[$4] = $2
    }
    END {
      for (out in time) {
        t = out
        if (match(t, /CMakeFiles\/[^\/]+\.dir\//)) { t = substr(t, RSTART + 11, RLENGTH - 16) }
        else { sub(/^.*\//, "", t); sub(/(\.a|\.so)$/, "", t); sub(/^lib/, "", t) }
        sum[t] += time[out]; all += time[out]
        if (runOf[out] == run) {
          if (first == "" || startOf[out] < first) first = startOf[out]
          if (endOf[out] > last) last = endOf[out]
          n++
        }
      }
      for (t in sum) if (sum[t] >= 0.5) printf "%9.1f  %s\n", sum[t], t | "sort -rn"
      close("sort -rn")
      printf "%9.1f  all targets\n", all
      printf "last build: %d outputs in %.1f s of wall time\n", n, (last - first) / 1000
    }' "$outputs" "$BUILD/.ninja_log"
  echo
fi

LOG="$BUILD/Testing/Temporary/LastTest.log"
[ -f "$LOG" ] || { echo "no CTest log in $BUILD (run the tests first)"; exit 0; }
# One line per entry: seconds, status, name.
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $3 }
  /^Test time = / { time = $4 }
  /^Test (Passed|Failed)\.?$/ || /^Test Fail/ { status = ($2 ~ /^Passed/) ? "passed" : "FAILED" }
  /^----------------------------------------------------------$/ && name != "" && time != "" && status != "" {
    print time, status, name; name = ""; time = ""; status = ""
  }' "$LOG" > "$entries"
echo "== Tests: seconds per program (entry names up to the first dot), from $(head -1 "$LOG" | sed 's/^Start testing: //')"
awk '{ p = $3; sub(/\..*$/, "", p); sum[p] += $1; n[p]++; if ($1 > max[p]) max[p] = $1; all += $1
       if ($2 != "passed") failed[p]++ }
     END {
       for (p in sum) printf "%9.1f  %-16s %3d entries, longest %6.1f%s\n", sum[p], p, n[p], max[p],
                             failed[p] ? ", " failed[p] " FAILED" : "" | "sort -rn"
       close("sort -rn")
       printf "%9.1f  all entries (summed)\n", all
     }' "$entries"
echo
echo "== The $SLOWEST slowest entries"
sort -rn "$entries" | head -n "$SLOWEST" | awk '{ printf "%9.2f  %s%s\n", $1, $3, $2 == "passed" ? "" : "  (" $2 ")" }'
