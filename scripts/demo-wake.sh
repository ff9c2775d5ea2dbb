#!/bin/sh
# The wake-word engine alone on the built-in example: installs what is
# missing, builds the libraries and tools (build/release), writes the
# tone-word example (build/example) and runs the wake-word engine over it,
# printing the detection, then again with the example's confirmation
# classifier, and the classifier's scores of the word alone and of noise.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
dir="$root/build/release"
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target kestrel-vt kestrel-example kestrel-cf >/dev/null
ex="$root/build/example"
"$dir/tools/kestrel-example/kestrel-example" "$ex"
"$dir/tools/kestrel-vt/kestrel-vt" --right-sil --words "$ex/words.txt" "$ex/tones.nnet" "$ex/tones.phones" "$ex/tones.wav"
echo "with the confirmation classifier:"
"$dir/tools/kestrel-vt/kestrel-vt" --right-sil --cf "$ex/tones.cf.nnet" --words "$ex/words.txt" "$ex/tones.nnet" "$ex/tones.phones" "$ex/tones.wav"
echo "classifier scores (the word is confirmed above -0.3):"
"$dir/tools/kestrel-cf/kestrel-cf" "$ex/tones.cf.nnet" "$ex/word.wav" "$ex/noise.wav"
