#!/bin/sh
# Fuzzes the front end's configuration reader and its three stores with
# libFuzzer (clang, AddressSanitizer + UndefinedBehaviorSanitizer) for the
# given number of seconds. The seed corpus is the repository's example
# configuration; the keys of the configuration reference form the dictionary.
# Not part of the normal suite: it needs clang (apt-get install clang).
#   scripts/fuzz-config.sh [SECONDS] [WORKDIR]   (default 60 s, build/fuzz)
# Findings (crash-*, leak-*, timeout-*) are left in WORKDIR.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
work=${2:-$root/build/fuzz}
CXX=${CXX_FUZZ:-clang++}
mkdir -p "$work/corpus" "$work/seeds"

# The reader, the helpers and the stores with sanitizers and coverage; the
# outside components and the log are stubbed in the target itself.
"$CXX" -std=c++17 -g -O1 -ffp-contract=off -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" -I"$root/include" -I"$root/platform/log" \
  "$root/frontend/config/w6_config.cc" "$root/frontend/config/w6_sto.cc" \
  "$root/tests/frontend/config/config_fuzz.cc" -o "$work/config_fuzz"

# Seeds: the example directory as one input (the two files joined at the
# separator line the target splits at), and each file on its own.
sep='%%vt.new.cfg%%'
{ cat "$root/examples/config/w6ssp.cfg"; printf '\n%s\n' "$sep"; cat "$root/examples/config/vt.new.cfg"; } >"$work/seeds/example"
cp "$root/examples/config/w6ssp.cfg" "$work/seeds/w6ssp"
{ printf '\n%s\n' "$sep"; cat "$root/examples/config/vt.new.cfg"; } >"$work/seeds/words"

# Dictionary: every key of the examples, the section headers and the
# characters the format gives a meaning to.
{
  sed -n 's/^\([A-Za-z0-9._]*\) =.*/"\1"/p' "$root/examples/config/w6ssp.cfg" "$root/examples/config/vt.new.cfg"
  printf '"%s"\n' "[w6ssp]" "[system]" "$sep" " = " "\\x09" "\\x0d\\x0a" "," "vt.word.1." "vt.word.63." \
    ".classify.model.name" ".pholst" ".content" ".id" "w6ssp.mic.pos.7"
} | sort -u >"$work/config.dict"

cd "$work"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
  ./config_fuzz -max_total_time="$seconds" -max_len=65536 -dict="$work/config.dict" \
  -print_final_stats=1 corpus seeds 2>&1 | tee "$work/fuzz.log" | grep -E "^#[0-9]+ +(DONE|INITED)|stat::|ERROR|SUMMARY|Test unit written" || true
ls "$work" | grep -E '^(crash|leak|timeout|oom)-' && { echo "findings in $work" >&2; exit 1; }
echo "no findings in $seconds s"
