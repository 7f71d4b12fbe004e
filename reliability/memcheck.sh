#!/bin/sh
# memcheck.sh BUILD [SHARDS] -- the C++ test suite of BUILD under memcheck,
# split into SHARDS gtest shards run side by side (default 4).  Fails on any
# memcheck error or definite leak.  The large-fit tests skip themselves
# (VELKORA_VALGRIND).
build=$1; shards=${2:-4}
log=$build/valgrind
rm -rf "$log"; mkdir -p "$log"
# Tests that take over VALGRIND_SLOW seconds natively (a memcheck run is some
# 30-50 times slower) are left to the native and ASan runs, which cover them;
# the library-wide tests (tests/cpp/library_*) always run (the large-fit
# ones skip themselves).
slow=${VALGRIND_SLOW:-0.1}
VELKORA_VALGRIND=1 "$build/velkora_tests" --gtest_output="xml:$log/times.xml" >/dev/null 2>&1 || true
skip=$(grep '<testcase ' "$log/times.xml" 2>/dev/null |
  sed -n 's/.*<testcase name="\([^"]*\)".* time="\([0-9.]*\)".* classname="\([^"]*\)".*/\3.\1 \2/p' |
  awk -v s="$slow" '$2 > s && $1 !~ /^Library/ {printf "%s%s", sep, $1; sep=":"}')
filter="*"
[ -n "$skip" ] && filter="*:-$skip"
echo "memcheck: left to the native runs: $(echo "${skip:-nothing}" | tr ':' ' ')"
i=0; pids=""
while [ $i -lt "$shards" ]; do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i VELKORA_VALGRIND=1 \
  VELKORA_TEST_DATA="$(cd "$(dirname "$0")/.." && pwd)/tests/cpp" \
    valgrind --tool=memcheck --error-exitcode=97 --leak-check=full \
      --errors-for-leak-kinds=definite --show-leak-kinds=definite \
      --log-file="$log/shard-$i.log" \
      "$build/velkora_tests" --gtest_brief=1 --gtest_filter="$filter" >"$log/shard-$i.out" 2>&1 &
  pids="$pids $!"
  i=$((i + 1))
done
status=0
for pid in $pids; do wait "$pid" || status=1; done
i=0; total=0; bad=0
while [ $i -lt "$shards" ]; do
  errs=$(grep -o 'ERROR SUMMARY: [0-9]*' "$log/shard-$i.log" | tail -1 | sed 's/.*: //')
  tests=$(grep -o '[0-9]* tests from' "$log/shard-$i.out" | tail -1 | sed 's/[^0-9]//g')
  total=$((total + ${tests:-0}))
  if [ "${errs:-1}" != 0 ] || grep -q '^\[  FAILED  \]' "$log/shard-$i.out"; then
    bad=$((bad + 1)); status=1
    echo "memcheck shard $i: ${errs:-?} errors (log: $log/shard-$i.log)"
    grep -E '^\[  FAILED  \]' "$log/shard-$i.out" | head -5
  fi
  i=$((i + 1))
done
echo "memcheck: $total tests in $shards shards, $bad shards with errors"
exit $status
