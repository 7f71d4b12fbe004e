#!/bin/sh
# setup.sh -- install the Debian packages Velkora needs that are missing.
# Runs apt-get (as root) only when something is missing.
set -e
PKGS="cmake g++ make googletest libgtest-dev libbenchmark-dev liblapack-dev
libblas-dev r-base-core r-base-dev r-mathlib r-cran-testthat binutils
clang libclang-rt-14-dev valgrind r-cran-sn r-cran-mclust"
[ -n "$VELKORA_EXTRA_PKGS" ] && PKGS="$PKGS $VELKORA_EXTRA_PKGS"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "setup: installing$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends $missing
