#!/bin/sh
# plain-install.sh DIR TARBALL -- the package installed as a plain R user
# would: on a fresh Debian 12 in DIR (debootstrapped once) with r-base-dev
# alone (no r-mathlib, no cmake, not the project's Makefile), an ordinary
# user installs TARBALL, then a clone of this repository's HEAD (its
# files, git archive), with R CMD INSTALL, and fits every family
# (tools/plain-install.R).  Needs root,
# debootstrap and Debian's mirror; not part of `make test`.
set -e
dir=$1; tarball=$2
here=$(cd "$(dirname "$0")/.." && pwd)
[ -n "$dir" ] && [ -f "$tarball" ] || { echo "usage: plain-install.sh DIR TARBALL" >&2; exit 2; }
if [ ! -x "$dir/usr/bin/R" ]; then
  [ -x "$dir/bin/sh" ] || debootstrap --variant=minbase bookworm "$dir" http://deb.debian.org/debian
  cp /etc/resolv.conf "$dir/etc/resolv.conf"
  chroot "$dir" sh -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q r-base-dev'
fi
if chroot "$dir" dpkg-query -W -f='${Status}' r-mathlib 2>/dev/null | grep -q "ok installed" ||
   [ -x "$dir/usr/bin/cmake" ]; then
  echo "plain-install: $dir has r-mathlib or cmake" >&2; exit 1
fi
chroot "$dir" sh -c 'id vkuser >/dev/null 2>&1 || useradd -m vkuser'
home="$dir/home/vkuser"
rm -rf "$home/R" "$home/clone" && mkdir -p "$home/clone"
cp "$tarball" "$home/velkora.tar.gz"
cp "$here/tools/plain-install.R" "$home/fit_all.R"
git -C "$here" archive HEAD | tar -x -C "$home/clone"
chroot "$dir" chown -R vkuser /home/vkuser
chroot "$dir" su vkuser -c 'cd ~ && mkdir -p R/tarball R/clone &&
  R CMD INSTALL -l ~/R/tarball velkora.tar.gz && R_LIBS=~/R/tarball Rscript fit_all.R &&
  cd clone && R CMD INSTALL -l ~/R/clone . && R_LIBS=~/R/clone Rscript ../fit_all.R'
echo "plain-install: the tarball and the clone install and fit every family in $dir"
