#!/bin/sh
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehavior-
# Sanitizer) in a build directory of their own and runs each for SECONDS
# (default 60) on its seed corpus, made from the test fixtures, and on the
# corpus earlier runs grew:
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# Targets: model phones audio words config stage2 (default: all). Findings
# (crash-*, leak-*, timeout-*, oom-*) are left in WORK/findings and make the
# script fail (slow-unit-* files there only inform: they depend on the
# load); WORK/summary.txt gathers executions and time per target run.
# Environment: FUZZ_WORK (default build/fuzz), JOBS (build jobs, default 2).
# Exits 77 with a message when clang is missing (the test suite's short run
# counts that as skipped).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-"model phones audio words config stage2"}
work=${FUZZ_WORK:-$root/build/fuzz}
jobs=${JOBS:-2}

if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "fuzz: clang is not installed (scripts/install-deps.sh installs it): fuzz targets skipped"
  exit 77
fi

mkdir -p "$work/findings"
stamp=$(mktemp "$work/run.XXXXXX")
build="$work/build"
launcher=""
command -v ccache >/dev/null 2>&1 && launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKESTREL_FUZZ=ON -DKESTREL_BUILD_BENCH=OFF $launcher >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; exit 1; }
cmake --build "$build" --target fuzz_all -j "$jobs" >"$work/build.log" 2>&1 || { tail -50 "$work/build.log"; exit 1; }

# Seeds are written anew when their writer changed (several runs of the
# script may share the work directory, one target each).
if [ ! -f "$work/seeds/.stamp" ] || [ "$build/tests/fuzz/fuzz_seeds" -nt "$work/seeds/.stamp" ]; then
  rm -rf "$work/seeds.new"
  "$build/tests/fuzz/fuzz_seeds" "$work/seeds.new"
  touch "$work/seeds.new/.stamp"
  rm -rf "$work/seeds"
  mv "$work/seeds.new" "$work/seeds"
fi

# Dictionary of the configuration target: every key of the examples, the
# section headers and the characters the format gives a meaning to.
{
  sed -n 's/^\([A-Za-z0-9._]*\) =.*/"\1"/p' "$root/examples/config/w6ssp.cfg" "$root/examples/config/vt.new.cfg"
  printf '"%s"\n' "[w6ssp]" "[system]" "%%vt.new.cfg%%" " = " "\\x09" "\\x0d\\x0a" "," "vt.word.1." "vt.word.63." \
    ".classify.model.name" ".pholst" ".content" ".id" "w6ssp.mic.pos.7"
} | sort -u >"$work/config.dict"
# Dictionary of the model target: the component format's markers.
printf '"%s"\n' "<Nnet>" "</Nnet>" "<AffineTransform>" "<LinearTransform>" "<Sigmoid>" "<Tanh>" "<Relu>" \
  "<Softmax>" "<LSTM>" "<BLSTM>" "<BLstmProjectedStreams>" "<LayerNorm>" "FM" "FV" "\\x00B" "\\x04" \
  "\\x0a%%next%%\\x0a" >"$work/model.dict"

status=0
for t in $targets; do
  case $t in
    model) len=16384; dict="-dict=$work/model.dict" ;;
    phones) len=8192; dict="" ;;
    audio) len=65536; dict="" ;;
    words) len=32768; dict="" ;;
    config) len=65536; dict="-dict=$work/config.dict" ;;
    stage2) len=65536; dict="" ;;
    *) echo "unknown target $t" >&2; exit 2 ;;
  esac
  mkdir -p "$work/corpus/$t"
  log="$work/$t.log"
  started=$(date +%s)
  # The sanitizer runtime is a shared library here (the project's libraries
  # are shared too); the C++ library comes before it in the load order.
  # shellcheck disable=SC2086
  (cd "$work" && KESTREL_LOG=off ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}:verify_asan_link_order=0 \
    "$build/tests/fuzz/${t}_fuzz" -max_total_time="$seconds" -max_len=$len -timeout=60 -rss_limit_mb=2560 \
    $dict -print_final_stats=1 -artifact_prefix="$work/findings/$t-" "$work/corpus/$t" "$work/seeds/$t") \
    >"$log" 2>&1 || status=1
  took=$(($(date +%s) - started))
  # The executions of the final statistics, or of the last status line
  # when a finding ended the run.
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  [ -n "$execs" ] || execs=$(sed -n 's/^#\([0-9][0-9]*\).*/\1/p' "$log" | tail -1)
  verdict=clean
  grep -qE '^==[0-9]+==ERROR|runtime error|deadly signal' "$log" && verdict=finding
  printf '%-7s %5ss  executions %-9s corpus %-5s %s\n' "$t" "$took" "${execs:-?}" \
    "$(ls "$work/corpus/$t" | wc -l)" "$verdict" | tee -a "$work/summary.txt"
  grep -E "ERROR:|SUMMARY:|runtime error|Test unit written" "$log" | head -5 || true
done
# Only this run's findings count: older ones stay for whoever fixes them.
new=$(find "$work/findings" -type f -newer "$stamp" | grep -E '/[a-z0-9]+-(crash|leak|timeout|oom)-' || true)
if [ -n "$new" ]; then
  echo "findings:" >&2
  echo "$new" >&2
  status=1
fi
rm -f "$stamp"
[ $status -eq 0 ] && echo "no findings"
exit $status
