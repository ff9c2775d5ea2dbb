#!/bin/sh
# The wake-word engine on the built-in spoken example: espeak-ng says TEXT
# (default "good morning, hey kestrel, what time is it") in a voice the model
# never heard in training, the recording goes between a second of noise on
# each side with noise 10 dB below the speech, and the engine listens for
# "hey kestrel" (or WORD, whose phone list kestrel-words writes), printing
# the detection. Installs what is missing, builds into build/release and
# writes into build/example-spoken.
#   scripts/demo-spoken.sh ["TEXT" ["WORD"]]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
text=${1:-"good morning, hey kestrel, what time is it"}
word=${2:-"hey kestrel"}
"$root/scripts/install-deps.sh"
dir="$root/build/release"
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target kestrel-vt kestrel-words >/dev/null
ex="$root/build/example-spoken"
spoken="$root/examples/spoken"
mkdir -p "$ex"
espeak-ng -v en-gb-x-rp+m3 -w "$ex/said.wav" "$text"
python3 "$root/recipes/spoken/mix.py" "$ex/said.wav" "$ex/spoken.wav" --snr 10
"$dir/tools/kestrel-words/kestrel-words" --table "$spoken/spoken.phones" "$word" >"$ex/words.txt"
cat "$ex/words.txt"
threshold=$(sed -n 's/^; threshold //p' "$spoken/words.txt")
"$dir/tools/kestrel-vt/kestrel-vt" --threshold "${threshold:-4.0}" --words "$ex/words.txt" \
  "$spoken/spoken.nnet" "$spoken/spoken.phones" "$ex/spoken.wav"
