#!/bin/sh
# openblas.sh DIR -- Debian's OpenBLAS (libopenblas0-pthread) unpacked into
# DIR for the scikit-learn process of the benchmarks only: never installed,
# so the system's BLAS (and every result of R and the library) stays as it
# is.  Prints the directory to put on that process's LD_LIBRARY_PATH.
set -e
dir=$1
lib=$dir/root/usr/lib/x86_64-linux-gnu/openblas-pthread
if [ ! -f "$lib/libblas.so.3" ]; then
  mkdir -p "$dir"
  (cd "$dir" && apt-get download libopenblas0-pthread >/dev/null 2>&1 &&
     dpkg -x libopenblas0-pthread_*.deb root)
fi
echo "$lib"
