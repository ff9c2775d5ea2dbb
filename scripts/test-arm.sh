#!/bin/sh
# The device check: cross-builds everything for 32-bit ARM with NEON (armhf,
# cmake/arm-linux-gnueabihf.cmake) into build/arm and runs the whole test
# suite under qemu-arm. Installs what is missing first: Debian's cross
# compiler, qemu-user and the armhf builds of the dependencies (multiarch).
# The benchmarks are not built: timings under an emulator say nothing about
# the device.
#
# Environment: JOBS (parallel jobs, default: the number of processors).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
dir="$root/build/arm"

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
# The host's own tools and packages first (cmake, pkg-config, binutils and
# whatever the tests call), then the cross compiler, the emulator and the
# armhf build of every library package the host build names there.
"$root/scripts/install-deps.sh"
dpkg --print-foreign-architectures | grep -qx armhf || $SUDO dpkg --add-architecture armhf
libs=$(sed -n 's/^pkgs="\(.*\)"$/\1/p' "$root/scripts/install-deps.sh" | tr ' ' '\n' | grep '^lib.*-dev$' | sed 's/$/:armhf/')
pkgs="g++-arm-linux-gnueabihf qemu-user libc6:armhf libstdc++6:armhf $libs"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi

# Compiler caching when the machine has it (the tree is rebuilt often).
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
fi

start=$(date +%s)
cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-linux-gnueabihf.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKESTREL_SANITIZE=OFF -DKESTREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs"
built=$(date +%s)
# kestrel-words is a host tool for writing word lists, and Debian's armhf
# espeak-ng finds none of its voices when it runs under qemu-arm on this host
# ("espeak-ng has no voice en-us", while the amd64 build finds them), so its
# tests are left to the host suite.
(cd "$dir" && ctest --output-on-failure -j "$jobs" -E '^KestrelWords\.')
done_at=$(date +%s)
echo "armhf: built in $((built - start)) s, suite under qemu-arm in $((done_at - built)) s"
