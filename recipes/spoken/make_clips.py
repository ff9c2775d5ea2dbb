#!/usr/bin/python3
"""The two short clips of the built-in spoken example: a held-out voice
saying "hey kestrel" between other words, and the same voice saying other
words only; both reverberant with noise at 15 dB SNR, 16 kHz 16-bit WAV.
Prints where the phrase is (the test checks the detection against it).

usage: make_clips.py OUTDIR [--seed S]
"""
import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus  # noqa: E402
import espeak  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=11)
    a = ap.parse_args()
    rng = np.random.default_rng(a.seed)
    sp = espeak.Speaker()
    v = ("en-gb-x-rp+m3", 165, 45, 50)  # m3 is a held-out variant
    say = lambda text: corpus.to16k(sp.speak(text, *v)[0], sp.rate)  # noqa: E731
    quiet = lambda s: np.zeros(int(s * corpus.RATE))  # noqa: E731
    before, wake, after = say("good morning"), say(corpus.WAKE), say("what is the weather")
    start = len(quiet(0.4)) + len(before) + len(quiet(0.25))
    clip = np.concatenate([quiet(0.4), before, quiet(0.25), wake, quiet(0.25), after, quiet(0.4)])
    corpus.write_wav(os.path.join(a.out, "hey-kestrel.wav"), corpus.put_in_room(rng, clip, 15.0, level=3000.0))
    other = np.concatenate([quiet(0.4), say("the best restaurant in town is closed today"), quiet(0.4)])
    corpus.write_wav(os.path.join(a.out, "other-words.wav"), corpus.put_in_room(rng, other, 15.0, level=3000.0))
    print(f"hey-kestrel.wav: the phrase from {start / corpus.RATE:.2f} s to {(start + len(wake)) / corpus.RATE:.2f} s")


if __name__ == "__main__":
    main()
