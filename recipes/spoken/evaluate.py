#!/usr/bin/python3
"""Measures the spoken example with kestrel-vt, as an application would run
it:

  - false rejects: the wake phrase inside other speech in held-out voices,
    reverberant, noise at 10 dB SNR (work/pos): a clip counts as found when
    the engine reports the word ending within 0.6 s of where it was spoken
  - false alarms per hour: an hour or more of other speech with noise
    (work/neg), every detection counts
  - a sweep over thresholds (DET points): the best score of every positive
    clip (kestrel-vt --best, which must fall on the phrase), and the false
    alarms of the negative files at each threshold

usage: evaluate.py WORKDIR BUILD MODEL PHONES WORDS [--thresholds a,b,...] [--threshold X]
"""
import argparse
import glob
import json
import os
import re
import subprocess
from concurrent.futures import ThreadPoolExecutor


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError(" ".join(cmd) + ": " + r.stderr.strip())
    return r.stdout


def detections(out):
    """(time, end) of every detection line of kestrel-vt."""
    found = []
    for line in out.splitlines():
        f = line.split("\t")
        if len(f) >= 6 and "awake" in f[2]:
            found.append((float(f[0]), float(f[5].split("=")[1]), float(f[3].split("=")[1])))
    return found


def main():
    ap = argparse.ArgumentParser()
    for k in ("work", "build", "model", "phones", "words"):
        ap.add_argument(k)
    ap.add_argument("--thresholds", default="3.0,3.25,3.5,3.75,4.0,4.25,4.5,5.0")
    ap.add_argument("--threshold", type=float, default=None, help="the chosen one (default: the words file's)")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--extra", default="", help="more kestrel-vt options, e.g. --right-sil")
    a = ap.parse_args()
    vt = os.path.join(a.build, "tools", "kestrel-vt", "kestrel-vt")
    base = [vt, "--words", a.words] + a.extra.split()
    pos = sorted(glob.glob(os.path.join(a.work, "pos", "*.wav")))
    neg = sorted(glob.glob(os.path.join(a.work, "neg", "*.wav")))
    truth = [json.load(open(p[:-4] + ".json")) for p in pos]
    pool = ThreadPoolExecutor(a.jobs)

    # Best score per positive clip, and where it was reached.
    best = []
    for p, t, out in zip(pos, truth, pool.map(lambda p: run(base + ["--best", a.model, a.phones, p]), pos)):
        m = re.search(r"^best score (\S+) at (\S+) s", out, re.M)
        if m is None:
            # "no best score": no path through the word ever completed, a
            # miss at every threshold.
            best.append(-1e30)
            continue
        s, at = float(m.group(1)), float(m.group(2))
        # The time is that of the block that brought the best score (0.12 s
        # blocks, plus the features' lookahead).
        on_word = t["start"] < at <= t["end"] + 0.6
        best.append(s if on_word else -1e30)

    def negatives(th):
        outs = pool.map(lambda n: run(base + ["--threshold", str(th), a.model, a.phones, n]), neg)
        return sum(len(detections(o)) for o in outs)

    hours = 0.0
    for n in neg:
        hours += os.path.getsize(n) / 2 / 16000 / 3600
    print(f"positives: {len(pos)} clips (held-out voices, reverberant, 10 dB SNR); "
          f"negatives: {hours:.2f} h of other speech and noise")
    print("threshold  false-reject  false-alarms  per-hour")
    rows = []
    for th in [float(x) for x in a.thresholds.split(",")]:
        fr = sum(1 for s in best if s < th) / len(best)
        fa = negatives(th)
        rows.append((th, fr, fa, fa / hours))
        print(f"{th:9.2f}  {100 * fr:11.1f}%  {fa:12d}  {fa / hours:8.2f}", flush=True)

    if a.threshold is not None:
        th = a.threshold
        found = 0
        for p, t, out in zip(pos, truth, pool.map(lambda p: run(base + ["--threshold", str(th), a.model, a.phones,
                                                                            p]), pos)):
            found += any(t["start"] < end <= t["end"] + 0.6 for _, end, _ in detections(out))
        fa = negatives(th)
        print(f"at threshold {th}: detected {found}/{len(pos)} (false rejects {100 * (1 - found / len(pos)):.1f}%), "
              f"{fa} false alarms in {hours:.2f} h = {fa / hours:.2f} per hour")


if __name__ == "__main__":
    main()
