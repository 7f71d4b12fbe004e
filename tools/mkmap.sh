#!/bin/sh
# mkmap.sh OUT [+NAME...] LIST... -- linker version script exporting exactly
# the names in the LIST files (plus each +NAME), everything else local.
# In a LIST, one name per line; lines starting with # are comments.
out=$1; shift
extra=""; lists=""
for a in "$@"; do
  case $a in +*) extra="$extra ${a#+}" ;; *) lists="$lists $a" ;; esac
done
names=$( { for e in $extra; do echo "$e"; done
           cat $lists | grep -v '^[[:space:]]*#' | sed 's/[[:space:]]//g' | grep -v '^$'; } )
{
  echo "{"
  if [ -n "$names" ]; then
    echo "  global:"
    for n in $names; do echo "    $n;"; done
  fi
  echo "  local: *;"
  echo "};"
} > "$out"
