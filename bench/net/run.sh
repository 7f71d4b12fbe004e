#!/bin/sh
# run.sh -- the shard latency benchmark: for one-way delays 0, 1 and 10 ms
# (round trips 0, 2 and 20 ms) and 2 and 4 workers, builds the namespaces
# (net.sh), runs shards_net.R in the caller's namespace and removes them.
# Root only; not part of make test.  Usage: sh bench/net/run.sh [N] [ITERS]
set -e
here=$(cd "$(dirname "$0")" && pwd)
N=${1:-1e6}; IT=${2:-10}
for d in 0 1 10; do
  for m in 2 4; do
    sh "$here/net.sh" down >/dev/null 2>&1 || true
    sh "$here/net.sh" up "$d" "$m"
    ip netns exec vkc env VELKORA_RLIB="$VELKORA_RLIB" Rscript "$here/shards_net.R" "$d" "$m" "$N" 10 4 "$IT"
  done
done
sh "$here/net.sh" down
