#!/bin/sh
# Installs the build into a temporary prefix and checks that the installed
# copy is usable on its own: an application built with nothing but the
# pkg-config files of both libraries links, loads and runs, libkestrel loads
# the serial BLIS it was built against, and the installed tools run.
#
# A cross build passes its C and C++ compilers in CC and CXX and its emulator in
# KESTREL_EMULATOR (a command prefix): the application is then built for the
# device and every built program, the dynamic loader included, runs under it.
set -eu
build=$1
cc=${CC:-cc}
cxx=${CXX:-c++}
emu=${KESTREL_EMULATOR:-}
# A sanitizer build installs instrumented libraries: the application is then
# built with the same sanitizers, as its runtime must come first.
san_flags=""
[ "${2:-0}" = 1 ] && san_flags="-fsanitize=address,undefined"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
pcdir=$(dirname "$(find "$prefix" -name kestrel.pc | head -n 1)")
export PKG_CONFIG_PATH="$pcdir"
libdir=$(pkg-config --variable=libdir kestrel)
[ "$(pkg-config --variable=libdir plover)" = "$libdir" ]

cat >"$prefix/app.c" <<'APP'
#include <kestrel.h>
#include <plover.h>
#include <stdio.h>
int main(void) {
  w6_vt_sysinit("/nonexistent/am.nnet", "/nonexistent/phones.bin");
  int64_t vt = w6_vt_create(1);
  w6_vt_sysexit();
  printf("null handle %d\n", vt == 0);
  return vt == 0 ? 0 : 1;
}
APP
$cc -std=c99 -Wall -Werror $san_flags -o "$prefix/app" "$prefix/app.c" \
  $(pkg-config --cflags --libs kestrel plover) -Wl,-rpath,"$libdir"

# The libraries' dependencies as the dynamic loader resolves them (ldd on the
# host; the device's loader, named in the application, under the emulator).
if [ -n "$emu" ]; then
  loader=$(readelf -l "$prefix/app" | sed -n 's/.*interpreter: \(.*\)\]$/\1/p')
  deps() { env -u LD_LIBRARY_PATH $emu "$loader" --list "$1"; }
else
  deps() { env -u LD_LIBRARY_PATH ldd "$1"; }
fi
blis=$(deps "$libdir/libkestrel.so" | awk '$1 ~ /^libblis/ {print $3}')
case "$blis" in
  */blis-serial/*) ;;
  *) echo "installed libkestrel loads BLIS from '$blis', not the serial build" >&2; exit 1 ;;
esac
if { deps "$libdir/libkestrel.so"; deps "$libdir/libplover.so"; } | grep -q 'not found'; then
  echo "installed libraries miss a dependency:" >&2
  { deps "$libdir/libkestrel.so"; deps "$libdir/libplover.so"; } >&2
  exit 1
fi

out=$(env -u LD_LIBRARY_PATH KESTREL_LOG=off $emu "$prefix/app")
[ "$out" = "null handle 1" ] || { echo "installed app printed '$out'" >&2; exit 1; }
# The wake pipeline's C++ header and its decorated names, from the installed
# copy alone.
cat >"$prefix/app_vbv.cc" <<'APP'
#include <kestrel_vbv.h>
#include <stdio.h>
int main() {
  float pos[6] = {0.05f, 0.f, 0.f, -0.05f, 0.f, 0.f};
  float delays[2] = {0.f, 0.f};
  int64_t h = w6_vbv_create(2, pos, delays, "/nonexistent/am.nnet", "/nonexistent/phones.bin");
  printf("null handle %d, no store %d\n", h == 0, pVbvSto == nullptr);
  return h == 0 && pVbvSto == nullptr ? 0 : 1;
}
APP
$cxx -std=c++17 -Wall -Werror $san_flags -o "$prefix/app_vbv" "$prefix/app_vbv.cc" \
  $(pkg-config --cflags --libs kestrel) -Wl,-rpath,"$libdir"
out=$(env -u LD_LIBRARY_PATH KESTREL_LOG=off $emu "$prefix/app_vbv")
[ "$out" = "null handle 1, no store 1" ] || { echo "installed C++ app printed '$out'" >&2; exit 1; }
# The installed tools run from anywhere, without help from the environment.
for tool in "$prefix"/bin/*; do
  [ -x "$tool" ] || continue
  (cd / && env -u LD_LIBRARY_PATH $emu "$tool" --help >/dev/null) || {
    echo "installed $(basename "$tool") does not run:" >&2
    deps "$tool" >&2
    exit 1
  }
done
echo "installed copy links, loads and runs"
