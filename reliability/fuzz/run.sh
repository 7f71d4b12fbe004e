#!/bin/sh
# run.sh BUILD MODE [SECONDS] -- drives the fuzz targets built in BUILD.
#   seeds : rewrite the seed corpus in reliability/fuzz/corpus/<target>/
#   smoke : every target over its seeds plus a fixed, seeded number of
#           generated inputs (deterministic; what `make test` runs)
#   fuzz  : every target for SECONDS (default 60) with a random seed,
#           keeping new inputs in BUILD/corpus/<target>/
#   merge : add to reliability/fuzz/corpus/<target>/ the inputs of BUILD/corpus/<target>/
#           that reach code the corpus does not
# Targets run side by side (FUZZ_JOBS at a time, default 4).  A crash leaves
# its input in BUILD/artifacts/ and makes the run fail.
set -e
build=$1; mode=$2; secs=${3:-60}
root=$(cd "$(dirname "$0")" && pwd)
jobs=${FUZZ_JOBS:-4}
runs=${FUZZ_RUNS:-4000}
targets=$(cat "$build/targets.txt" | tr ';' ' ')
# faults already reported and not yet mended (see the file)
export VKH_KNOWN="${VKH_KNOWN:-$root/known.txt}"
[ "$mode" = seeds ] || grep -v '^#' "$VKH_KNOWN" 2>/dev/null | grep . | sed 's/^/fuzz: known open fault, not run: /' || true
mkdir -p "$build/artifacts" "$build/logs"
one() {  # name bits
  name=$1; bits=$2
  seeds="$root/corpus/$name"
  case $mode in
    seeds)
      mkdir -p "$seeds"; rm -f "$seeds"/seed-*
      "$build/fuzz_seedgen" "$seeds" "$bits" ;;
    merge)
      mkdir -p "$build/corpus/$name"
      "$build/fuzz_$name" -merge=1 -max_len=600 -timeout=20 "$seeds" "$build/corpus/$name" \
        >"$build/logs/$name.log" 2>&1 ;;
    smoke)
      # new inputs go to a scratch directory: the run is the same every time
      rm -rf "$build/smoke/$name"; mkdir -p "$build/smoke/$name"
      "$build/fuzz_$name" -seed=1 -runs="$runs" -max_len=600 -timeout=20 -rss_limit_mb=4096 \
        -artifact_prefix="$build/artifacts/$name-" -print_final_stats=1 \
        "$build/smoke/$name" "$seeds" >"$build/logs/$name.log" 2>&1 ;;
    fuzz)
      mkdir -p "$build/corpus/$name"
      "$build/fuzz_$name" -max_total_time="$secs" -max_len=600 -timeout=20 -rss_limit_mb=4096 \
        -artifact_prefix="$build/artifacts/$name-" -print_final_stats=1 \
        "$build/corpus/$name" "$seeds" >"$build/logs/$name.log" 2>&1 ;;
  esac
}
status=0
pids=""
for t in $targets; do
  name=${t%%:*}; bits=${t#*:}
  one "$name" "$bits" &
  pids="$pids $!:$name"
  while [ "$(jobs -p | wc -l)" -ge "$jobs" ]; do sleep 0.2; done
done
for pn in $pids; do
  pid=${pn%%:*}; name=${pn#*:}
  if wait "$pid"; then
    [ "$mode" = seeds ] || [ "$mode" = merge ] || echo "fuzz_$name: ok ($(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$build/logs/$name.log" | sed 's/.*: //') inputs)"
  else
    status=1
    echo "fuzz_$name: FAILED (log: $build/logs/$name.log)"
    grep -E '^\*\*\*|ERROR: |SUMMARY: |runtime error' "$build/logs/$name.log" | head -5
  fi
done
exit $status
