#!/bin/sh
# check_exports.sh LIB [+NAME...] HEADER... -- the dynamic symbol table of LIB
# defines exactly the routines the HEADERs declare (tools/routines.sh reads
# them) plus each +NAME: none missing, none leaked.
lib=$1; shift
here=$(cd "$(dirname "$0")" && pwd)
tmp=${TMPDIR:-/tmp}/vk_exports.$$
trap 'rm -f "$tmp".*' EXIT
sh "$here/../../tools/routines.sh" names - "$@" | sort -u > "$tmp.want" || exit 1
nm -D --defined-only "$lib" | awk 'NF >= 3 {print $3}' | sed 's/@.*//' | sort -u > "$tmp.have"
if cmp -s "$tmp.want" "$tmp.have"; then
  echo "exports: $(wc -l < "$tmp.want") names, as declared"
  exit 0
fi
echo "missing from $lib:"; comm -23 "$tmp.want" "$tmp.have"
echo "exported but not declared:"; comm -13 "$tmp.want" "$tmp.have"
exit 1
