#!/bin/sh
# The whole spoken recipe: installs what is missing, builds the tools,
# synthesises the data, trains and exports the model, writes the word list
# and the two clips into examples/spoken, and measures the result.
# Data, features and checkpoints stay in recipes/spoken/work (git-ignored).
#   recipes/spoken/run.sh [STAGE]   stages: data, train, example, eval (all by default)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work="$here/work"
build="$root/build/release"
example="$root/examples/spoken"
threshold=4.2
stage=${1:-all}
py=/usr/bin/python3

"$here/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${JOBS:-2}" --target kestrel-feats kestrel-words kestrel-nnet kestrel-phones kestrel-vt >/dev/null
mkdir -p "$work" "$example"

if [ "$stage" = all ] || [ "$stage" = data ]; then
  nice -n 10 $py "$here/make_data.py" "$work" --train 4000 --pos 200 --neg-minutes 65
  # A second hour of negatives (other sentences, rooms and noises), measured
  # against the same phrase clips.
  nice -n 10 $py "$here/make_data.py" "$work/negset2" --only neg --seed 8 --neg-minutes 65
  ln -sfn ../pos "$work/negset2/pos"
  # 4000 more training utterances (other random draws, the same training
  # voices): a third with the wake phrase, half of the sentences rich in
  # words that sound like parts of it (corpus.NEAR).
  nice -n 10 $py "$here/make_data.py" "$work" --only train --train 4000 --first 4000 --seed 11 \
    --wake-share 0.33 --near-share 0.5
fi
if [ "$stage" = all ] || [ "$stage" = train ]; then
  # On the first 4000 utterances: six passes, then four more from that
  # checkpoint with a second, gentler learning-rate cycle; then four passes
  # from that one over all 8000 with the same gentle cycle. Trained from
  # scratch on the 8000, the same schedule detected worse (README).
  train() {
    nice -n 10 $py "$here/train.py" "$work" "$build" "$work/model" --hidden 192 --prior-offset 2.0 \
      --threads "${THREADS:-1}" "$@"
  }
  train --epochs 6 --utterances 4000 --save "$work/net_4k_6.pt"
  train --epochs 4 --utterances 4000 --init "$work/net_4k_6.pt" --max-lr 1e-3 --save "$work/net_4k_10.pt"
  train --epochs 4 --init "$work/net_4k_10.pt" --max-lr 1e-3 --save "$work/net.pt"
fi
if [ "$stage" = all ] || [ "$stage" = example ]; then
  cp "$work/model/spoken.nnet" "$work/model/spoken.nnet.prior" "$work/model/spoken.phones" "$example/"
  {
    echo "; The spoken example's wake phrase (kestrel-words --table spoken.phones \"hey kestrel\")"
    echo "; threshold $threshold"
    "$build/tools/kestrel-words/kestrel-words" --table "$example/spoken.phones" "hey kestrel"
  } >"$example/words.txt"
  $py "$here/make_clips.py" "$example"
fi
if [ "$stage" = all ] || [ "$stage" = eval ]; then
  # The sweep at 0.05 steps on both negative hours: the threshold is the
  # step with the fewest false rejects whose false alarms over both hours
  # stay under 1 per hour.
  grid=$($py -c "print(','.join(f'{3.5 + 0.05 * i:.2f}' for i in range(31)))")
  for set in "$work" "$work/negset2"; do
    nice -n 10 $py "$here/evaluate.py" "$set" "$build" "$example/spoken.nnet" "$example/spoken.phones" \
      "$example/words.txt" --thresholds "$grid" --threshold "$threshold"
  done
fi
