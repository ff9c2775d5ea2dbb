#!/bin/sh
# What the spoken recipe needs beyond the build's own packages
# (scripts/install-deps.sh): PyTorch on the CPU and numpy, from Debian. The
# build and its tests never need them: the trained model is committed.
set -eu
"$(dirname "$0")/../../scripts/install-deps.sh"
pkgs="python3 python3-numpy python3-torch espeak-ng espeak-ng-data libespeak-ng1"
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
