#!/bin/sh
# The whole front end on the built-in example: installs what is missing,
# builds the libraries and tools (build/release), writes the example
# configuration with the tone word's model and a synthesised device capture
# (music from the device's loudspeakers, the tone word from 60 degrees, a
# spoken command) into build/example-frontend, replays the capture through
# the three stages and prints the events and where the outputs are.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
dir="$root/build/release"
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target plover-scene plover-replay >/dev/null
ex="$root/build/example-frontend"
mkdir -p "$ex"
"$dir/tools/plover-scene/plover-scene" "$ex/capture.wav" --write-config "$ex/config"
echo
"$dir/tools/plover-replay/plover-replay" "$ex/config" "$ex/capture.wav" "$ex/replay"
echo
echo "events ($ex/replay/events.jsonl, speech data events counted):"
grep -v '"vad_data"' "$ex/replay/events.jsonl"
echo "... and $(grep -c '"vad_data"' "$ex/replay/events.jsonl") vad_data events"
echo
echo "outputs in $ex/replay:"
ls "$ex/replay"
