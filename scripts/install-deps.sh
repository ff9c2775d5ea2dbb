#!/bin/sh
# Installs the Debian packages the build needs, only when some are missing
# (apt-get update runs only then). clang builds the fuzz targets
# (scripts/fuzz.sh, and the suite's short fuzz run); valgrind runs the soak's
# memory check; espeak-ng speaks the spoken demo and its library gives
# kestrel-words its phonemes. The sanitizer and fuzzer runtimes come with libclang-rt,
# which clang only recommends.
set -eu
pkgs="cmake g++ make pkg-config libfftw3-dev libblis-serial-dev libopus-dev libspeexdsp-dev libsoxr-dev libwebrtc-audio-processing-dev libgtest-dev libgmock-dev libbenchmark-dev binutils libsndfile1-dev libogg-dev libopusfile-dev libxml2-utils clang libclang-rt-14-dev valgrind espeak-ng libespeak-ng-dev"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
