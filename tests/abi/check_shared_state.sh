#!/bin/sh
# libplover reaches the engine's process-wide state (the shared lookup tables
# and their users' marks, the tiled kernels' path choice, the wake store)
# only through libkestrel: a copy of its own would be a second set of tables
# and marks that the engine's sysinit and sysexit never see. The state is
# every object libkestrel keeps in writable data (.data, .bss) inside the
# engine's namespace, plus the exported store pointer; libplover must define
# none of them (read from the full symbol tables of the built libraries).
set -eu
plover=$1
kestrel=$2
state=$(mktemp)
own=$(mktemp)
trap 'rm -f "$state" "$own"' EXIT

# Names of the objects a library keeps in writable data.
writable() {
  objdump -t -C "$1" | grep -E '[[:space:]]\.(data|bss)[[:space:]]' |
    sed -E 's/^.*[[:space:]]\.(data|bss)[[:space:]]+[0-9a-fA-F]+[[:space:]]+//' | sort -u
}

writable "$kestrel" | grep -E '^(__kestrel4__::|g_VtSto$)' >"$state" || true
# The list must still see the state this check is about; a stripped or
# renamed build would otherwise pass without looking.
for want in '__kestrel4__::ZMat::m_plogtab1' 'g_table_holders' 'g_path' 'g_VtSto'; do
  if ! grep -q -- "$want" "$state"; then
    echo "no $want among libkestrel's writable objects: the check cannot see the engine's state" >&2
    exit 1
  fi
done
if ! objdump -t "$plover" | grep -qE '[[:space:]]\.text[[:space:]]'; then
  echo "$plover has no symbol table: cannot check it" >&2
  exit 1
fi

writable "$plover" >"$own"
copies=$(comm -12 "$state" "$own")
if [ -n "$copies" ]; then
  echo "$plover holds its own copy of libkestrel's process-wide state:" >&2
  echo "$copies" >&2
  exit 1
fi
echo "$(wc -l <"$state") state objects of libkestrel, none copied into $plover"
