#!/usr/bin/python3
"""Synthesises the spoken recipe's data under work/ (git-ignored):

  train/   utterances of random sentences (a sixth of them with the wake
           phrase by default; --near-share: sentences rich in words that
           sound like it) in the training voices, each put into a random
           room with noise at 0 to 25 dB SNR (a tenth clean), as 16 kHz WAV
           with the phoneme spans of espeak-ng beside it (JSON)
  pos/     the wake phrase inside other speech, held-out voices, reverberant,
           noise at 10 dB SNR, with the phrase's span (JSON)
  neg/     at least an hour of other speech (no wake phrase) in all voices,
           reverberant, noise at 0 to 20 dB SNR, in 5-minute files, each
           with its sentences and their times beside it (JSON)

usage: make_data.py WORKDIR [--train N] [--pos N] [--neg-minutes M] [--seed S] [--only train|pos|neg]
                    [--first K] [--wake-share F] [--near-share F]
"""
import argparse
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus  # noqa: E402
import espeak  # noqa: E402


def speak16(sp, text, v):
    name, rate, pitch, prange = v
    audio, spans = sp.speak(text, name, rate, pitch, prange)
    return corpus.to16k(audio, sp.rate), spans


def pad(rng, y, spans, lo=0.1, hi=0.6):
    a, b = int(rng.uniform(lo, hi) * corpus.RATE), int(rng.uniform(lo, hi) * corpus.RATE)
    off = a / corpus.RATE
    return np.concatenate([np.zeros(a), y, np.zeros(b)]), [(p, r, s + off, e + off) for p, r, s, e in spans]


def make_train(sp, rng, out, n, babble, first=0, wake_share=1 / 6, near_share=0.0):
    os.makedirs(out, exist_ok=True)
    for i in range(first, first + n):
        v = corpus.voice(rng, corpus.TRAIN_VARIANTS)
        text = corpus.near_sentence(rng) if near_share and rng.random() < near_share else corpus.sentence(rng)
        if rng.random() < wake_share:
            words = text.split()
            k = int(rng.integers(len(words) + 1))
            text = " ".join(words[:k] + [corpus.WAKE + ","] + words[k:])
        y, spans = speak16(sp, text, v)
        y, spans = pad(rng, y, spans)
        snr = None if rng.random() < 0.1 else rng.uniform(0, 25)
        y = corpus.put_in_room(rng, y, snr, babble, reverb=rng.random() < 0.75)
        corpus.write_wav(f"{out}/{i:05d}.wav", y)
        with open(f"{out}/{i:05d}.json", "w") as f:
            json.dump({"text": text, "voice": v, "snr": snr, "spans": spans}, f)
        if i % 500 == 0:
            print(f"train {i}/{first + n}", flush=True)


def make_pos(sp, rng, out, n, babble):
    """Other speech, the wake phrase, other speech, one held-out voice each."""
    os.makedirs(out, exist_ok=True)
    gap = lambda: np.zeros(int(rng.uniform(0.15, 0.5) * corpus.RATE))  # noqa: E731
    for i in range(n):
        v = corpus.voice(rng, corpus.HELDOUT_VARIANTS)
        before, _ = speak16(sp, corpus.sentence(rng, 3, 8), v)
        wake, _ = speak16(sp, corpus.WAKE, v)
        after, _ = speak16(sp, corpus.sentence(rng, 3, 8), v)
        lead = np.zeros(int(rng.uniform(0.3, 1.0) * corpus.RATE))
        g1, g2 = gap(), gap()
        start = len(lead) + len(before) + len(g1)
        y = np.concatenate([lead, before, g1, wake, g2, after, np.zeros(int(0.8 * corpus.RATE))])
        y = corpus.put_in_room(rng, y, 10.0, babble, reverb=True)
        corpus.write_wav(f"{out}/{i:04d}.wav", y)
        with open(f"{out}/{i:04d}.json", "w") as f:
            json.dump({"voice": v, "start": start / corpus.RATE, "end": (start + len(wake)) / corpus.RATE}, f)


def make_neg(sp, rng, out, minutes, babble):
    os.makedirs(out, exist_ok=True)
    variants = corpus.TRAIN_VARIANTS + corpus.HELDOUT_VARIANTS
    for k in range(int(np.ceil(minutes / 5))):
        parts, total, texts = [], 0, []
        while total < 300 * corpus.RATE:
            text, v = corpus.sentence(rng, 3, 14), corpus.voice(rng, variants)
            y, _ = speak16(sp, text, v)
            g = np.zeros(int(rng.uniform(0.2, 2.0) * corpus.RATE))
            texts.append({"start": total / corpus.RATE, "end": (total + len(y)) / corpus.RATE, "text": text,
                          "voice": v})
            parts += [y, g]
            total += len(y) + len(g)
        y = np.concatenate(parts)[: 300 * corpus.RATE]
        # One room and one noise per minute: the level and the SNR wander.
        mins = []
        for m in range(5):
            seg = y[m * 60 * corpus.RATE:(m + 1) * 60 * corpus.RATE]
            mins.append(corpus.put_in_room(rng, seg, float(rng.choice([0, 5, 10, 10, 15, 20])), babble,
                                           reverb=True, level=2000.0))
        corpus.write_wav(f"{out}/{k:02d}.wav", np.concatenate(mins))
        # What was said when: the sentences under false alarms show which
        # words the model confuses with the wake phrase.
        with open(f"{out}/{k:02d}.json", "w") as f:
            json.dump(texts, f, indent=0)
        print(f"neg {k + 1}/{int(np.ceil(minutes / 5))}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("--train", type=int, default=3000)
    ap.add_argument("--pos", type=int, default=200)
    ap.add_argument("--neg-minutes", type=int, default=65)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--only", choices=["train", "pos", "neg"])
    ap.add_argument("--first", type=int, default=0, help="number of the first training utterance (to add to a set)")
    ap.add_argument("--wake-share", type=float, default=1 / 6, help="share of training utterances with the phrase")
    ap.add_argument("--near-share", type=float, default=0.0,
                    help="share of training sentences with about half their words from corpus.NEAR")
    a = ap.parse_args()
    sp = espeak.Speaker()
    rng = np.random.default_rng(a.seed)
    # Babble is other speech in the training voices, summed.
    babble = [speak16(sp, corpus.sentence(rng, 6, 12), corpus.voice(rng, corpus.TRAIN_VARIANTS))[0]
              for _ in range(40)]
    if a.only in (None, "train"):
        make_train(sp, np.random.default_rng(a.seed + 1), os.path.join(a.work, "train"), a.train, babble,
                   a.first, a.wake_share, a.near_share)
    if a.only in (None, "pos"):
        make_pos(sp, np.random.default_rng(a.seed + 2), os.path.join(a.work, "pos"), a.pos, babble)
    if a.only in (None, "neg"):
        make_neg(sp, np.random.default_rng(a.seed + 3), os.path.join(a.work, "neg"), a.neg_minutes, babble)


if __name__ == "__main__":
    main()
