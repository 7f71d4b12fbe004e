#!/bin/sh
# net.sh -- hosts behind a delay, for the shard latency benchmark (root only;
# not part of make test).  The caller lives in network namespace vkc
# (10.77.0.1), the workers' hosts in vkh1..vkhH (10.77.0.11, ...); each
# namespace has a tap device plugged into a VDE switch, the caller's switch
# and the hosts' switch joined through wirefilter, which delays every frame
# by D ms each way (a round trip of 2 D ms between the caller and any host;
# hosts talk to each other without delay).
#
#   sh bench/net/net.sh up D H     make the namespaces and switches
#   sh bench/net/net.sh down       remove them
#   sh bench/net/net.sh exec HOST CMD   run CMD in namespace HOST (the
#                                  rshcmd of the workers' cluster)
set -e
R=${VK_NET_DIR:-/tmp/vknet}
case "$1" in
up)
  D=${2:-10}; H=${3:-4}
  mkdir -p "$R"
  vde_switch -d -s "$R/swc" -p "$R/swc.pid"
  vde_switch -d -s "$R/swh" -p "$R/swh.pid"
  (dpipe vde_plug "$R/swc" = wirefilter -d "$D" = vde_plug "$R/swh" >/dev/null 2>&1 &
   echo $! > "$R/dpipe.pid")
  mk() {
    ip netns add "$1"
    ip netns exec "$1" ip link set lo up
    ip netns exec "$1" ip tuntap add dev tap0 mode tap
    ip netns exec "$1" ip addr add "$2/24" dev tap0
    ip netns exec "$1" ip link set tap0 up
    ip netns exec "$1" vde_plug2tap -d -s "$3" -P "$R/$1.pid" tap0
  }
  mk vkc 10.77.0.1 "$R/swc"
  i=1
  while [ "$i" -le "$H" ]; do mk "vkh$i" "10.77.0.1$i" "$R/swh"; i=$((i + 1)); done
  ;;
down)
  for f in "$R"/*.pid; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true; done
  pkill -f "wirefilter -d" 2>/dev/null || true
  for ns in $(ip netns list | awk '{print $1}' | grep '^vk[ch]'); do ip netns del "$ns"; done
  rm -rf "$R"
  ;;
exec)
  ns=$2; shift 2
  exec ip netns exec "$ns" sh -c "$*"
  ;;
*)
  echo "usage: net.sh up D H | down | exec HOST CMD" >&2; exit 2 ;;
esac
