#!/bin/sh
# The front end's soak under valgrind's memcheck: SECONDS of audio (default
# 300) through stages 1, 2 and 3 with every allocation and every read and
# write checked, and a leak check at the end.
#   scripts/soak-memcheck.sh [SECONDS]
# Builds plover_soak (build/release), writes the soak's scene captures
# natively first (their synthesis is test code and would cost more under the
# checker than the stages do), then plays them under memcheck. The run
# fails on any invalid access, use of an uninitialised value, bad free, or
# definitely, indirectly or possibly lost block (valgrind exits 99 then), and
# when the soak's own verdict fails (malformed events, or a full pass of the
# scenes without every kind of event). Still-reachable blocks are listed in
# the log but do not count: they are FFTW's planner tables (about 116 kB,
# kept for the process's life) and the host log's open file.
# --track-origins is left off: it doubles the run time; add it to the
# valgrind line when an uninitialised value needs tracing.
# Writes WORK/memcheck.log (valgrind and the soak's lines), WORK/plover.log
# (the libraries' log lines, formatted under the checker too) and appends one
# line per run to WORK/summary.txt. Takes about 3 s of CPU per second of
# audio: run it under nice on a shared machine.
# Environment: SOAK_WORK (default build/soak-memcheck), JOBS (default 2).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
work=${SOAK_WORK:-$root/build/soak-memcheck}
build="$root/build/release"
"$root/scripts/install-deps.sh"
mkdir -p "$work/captures"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; exit 1; }
cmake --build "$build" --target plover_soak -j "${JOBS:-2}" >"$work/build.log" 2>&1 || { tail -50 "$work/build.log"; exit 1; }
soak="$build/bench/soak/plover_soak"

"$soak" --write-captures "$work/captures"
log="$work/memcheck.log"
rm -f "$work/plover.log"
started=$(date +%s)
status=0
KESTREL_LOG="$work/plover.log" valgrind --tool=memcheck --leak-check=full --show-leak-kinds=all \
  --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=99 \
  "$soak" --captures "$work/captures" --memcheck "$seconds" >"$log" 2>&1 || status=$?
took=$(($(date +%s) - started))

errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log" | tail -1)
# No leak summary at all when every block was freed.
lost() { n=$(sed -n "s/.*$1 lost: \\([0-9,]*\\) bytes.*/\\1/p" "$log" | tail -1); echo "${n:-0}"; }
events=$(sed -n 's/^events: *//p' "$log" | tail -1)
verdict=$(grep -E '^soak (passed|FAILED)' "$log" | tail -1 || true)
printf '%s  audio %ss  wall %ss  errors %s  lost definitely %s indirectly %s possibly %s  %s  events: %s\n' \
  "$(date -u +%Y-%m-%dT%H:%MZ)" "$seconds" "$took" "${errors:-?}" "$(lost definitely)" "$(lost indirectly)" \
  "$(lost possibly)" "${verdict:-no verdict}" "$events" | tee -a "$work/summary.txt"
grep -E '^(audio|events|malformed|memory)' "$log" || true
case $status in
  0) echo "memcheck soak passed" ;;
  99) echo "memcheck found errors: see $log" >&2 ;;
  *) echo "memcheck soak failed (status $status): see $log" >&2 ;;
esac
exit $status
