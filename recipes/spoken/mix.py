#!/usr/bin/python3
"""Puts a WAV recording (any rate, mono 16-bit, e.g. from espeak-ng -w)
between stretches of noise and adds noise at a given SNR, with Python's
standard library only: the demo needs neither numpy nor the recipe's data.

usage: mix.py IN.wav OUT.wav [--snr DB] [--lead SECONDS] [--seed S]
"""
import argparse
import array
import math
import random
import wave


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("inp")
    ap.add_argument("out")
    ap.add_argument("--snr", type=float, default=10.0)
    ap.add_argument("--lead", type=float, default=1.0)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    with wave.open(a.inp) as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1:
            raise SystemExit("mix.py: " + a.inp + " is not mono 16-bit")
        rate = w.getframerate()
        x = array.array("h", w.readframes(w.getnframes()))
    peak = max(1, max(abs(v) for v in x))
    loud = [v for v in x if abs(v) > 0.05 * peak]
    power = sum(v * v for v in loud) / max(1, len(loud))
    gain = 3000.0 / math.sqrt(power or 1.0)  # speech at a usual level
    sd = 3000.0 / 10 ** (a.snr / 20)
    rnd = random.Random(a.seed)
    lead = int(a.lead * rate)
    n = lead + len(x) + lead
    out = array.array("h")
    prev = 0.0
    for i in range(n):
        # Noise with a gentle low-frequency tilt, like a room's.
        prev = 0.7 * prev + rnd.gauss(0.0, sd * 0.714)
        s = prev + (x[i - lead] * gain if lead <= i < lead + len(x) else 0.0)
        out.append(max(-32768, min(32767, int(round(s)))))
    with wave.open(a.out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(out.tobytes())
    print(f"{a.out}: {a.inp} from {a.lead:.2f} s to {a.lead + len(x) / rate:.2f} s, noise {a.snr:g} dB below")


if __name__ == "__main__":
    main()
