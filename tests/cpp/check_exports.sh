#!/bin/sh
# check_exports.sh LIB [+NAME...] LIST... -- the dynamic symbol table of LIB
# defines exactly the names of the LIST files (plus each +NAME): none
# missing, none leaked.
lib=$1; shift
extra=""; lists=""
for a in "$@"; do
  case $a in +*) extra="$extra ${a#+}" ;; *) lists="$lists $a" ;; esac
done
tmp=${TMPDIR:-/tmp}/vk_exports.$$
trap 'rm -f "$tmp".*' EXIT
{ cat $lists | grep -v '^[[:space:]]*#' | sed 's/[[:space:]]//g' | grep -v '^$'
  for e in $extra; do echo "$e"; done; } | sort -u > "$tmp.want"
nm -D --defined-only "$lib" | awk 'NF >= 3 {print $3}' | sed 's/@.*//' | sort -u > "$tmp.have"
if cmp -s "$tmp.want" "$tmp.have"; then
  echo "exports: $(wc -l < "$tmp.want") names, as declared"
  exit 0
fi
echo "missing from $lib:"; comm -23 "$tmp.want" "$tmp.have"
echo "exported but not declared:"; comm -13 "$tmp.want" "$tmp.have"
exit 1
