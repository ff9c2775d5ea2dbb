#!/bin/sh
# Makes command.wav, the spoken request of the stage-2 scene tests: Debian's
# espeak-ng (apt-get install espeak-ng) speaks the text at 22050 Hz, and a
# windowed-sinc converter below (plain Python, no modules beyond the
# standard library) takes it to 16000 Hz, 16-bit mono, with leading and
# trailing silence trimmed. Run from any directory; writes beside itself.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
espeak-ng -v en-us -s 150 -a 120 -w "$tmp/raw.wav" "turn on the kitchen light"
python3 - "$tmp/raw.wav" "$here/command.wav" <<'PY'
import math, struct, sys, wave
src = wave.open(sys.argv[1], "rb")
assert src.getnchannels() == 1 and src.getsampwidth() == 2
rate = src.getframerate()
x = struct.unpack("<%dh" % src.getnframes(), src.readframes(src.getnframes()))
# Trim silence (below 1% of full scale) at both ends, keeping 20 ms.
loud = [i for i, v in enumerate(x) if abs(v) > 327]
keep = int(0.02 * rate)
x = x[max(0, loud[0] - keep):min(len(x), loud[-1] + keep)]
# Band-limited conversion: cutoff 7600 Hz, 32 taps each side, Hann window.
out_rate, half, fc = 16000, 32, 7600.0 / rate
n_out = int(len(x) * out_rate / rate)
y = []
for k in range(n_out):
    t = k * rate / out_rate
    c = int(math.floor(t))
    acc = 0.0
    for i in range(c - half + 1, c + half + 1):
        if 0 <= i < len(x):
            d = t - i
            s = 2 * fc if d == 0 else math.sin(2 * math.pi * fc * d) / (math.pi * d)
            w = 0.5 + 0.5 * math.cos(math.pi * d / half)
            acc += x[i] * s * w
    y.append(max(-32768, min(32767, int(round(acc)))))
dst = wave.open(sys.argv[2], "wb")
dst.setnchannels(1)
dst.setsampwidth(2)
dst.setframerate(out_rate)
dst.writeframes(struct.pack("<%dh" % len(y), *y))
PY
