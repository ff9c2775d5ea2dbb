#!/bin/sh
# Compares the dynamic symbol table of a built shared library with the
# expected list (the concatenation of the *.syms files in a folder): nothing
# missing, nothing extra. Works on any ELF target the host's nm reads (the
# armhf build's libraries included).
set -eu
lib=$1
dir=$2
expected=$(mktemp)
actual=$(mktemp)
trap 'rm -f "$expected" "$actual"' EXIT
# Decorated C++ names write int64_t as {i64}: "l" (long) where the ELF file
# is 64-bit (LP64), "x" (long long) where it is 32-bit, as on the device.
case "$(od -An -tx1 -j4 -N1 "$lib" | tr -d ' ')" in
  01) i64=x ;;
  *) i64=l ;;
esac
cat "$dir"/*.syms 2>/dev/null | grep -v '^#' | grep -v '^$' | sed "s/{i64}/$i64/g" | sort -u >"$expected" || true
nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^$' | sort -u >"$actual"
if ! diff -u "$expected" "$actual"; then
  echo "exported symbols of $lib differ from $dir/*.syms (- expected, + exported)" >&2
  exit 1
fi
echo "$(wc -l <"$actual") symbols as expected in $lib"
