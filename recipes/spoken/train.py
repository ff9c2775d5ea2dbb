#!/usr/bin/python3
"""Trains the spoken recipe's acoustic model on the engine's own features and
writes it in the engine's formats:

  1. the phone set: every espeak-ng phoneme in the training labels, plus sil;
     a phone has three states (network outputs), sil one; the table in the
     three-file form (phones.txt, models.txt, triphones.txt: every triphone
     uses its centre phone's model) and, through kestrel-phones, binary
  2. features: kestrel-feats over every training recording (the 87 normalised
     values per frame; the 11-frame splice is done here exactly as the
     engine's chain does it, so a row is what the network gets there)
  3. labels: the state of the phoneme under each row's window centre
  4. a feed-forward network 957 -> 64 (linear bottleneck) -> H -> H -> outputs
     (ReLU, log-softmax), trained with Adam; the log-priors of the outputs from
     the training labels
  5. export in the component format, and a read-back through kestrel-nnet on
     held-out rows that must agree with PyTorch

usage: train.py WORKDIR BUILD OUTDIR [--epochs N] [--hidden H] [--threads T] [--init CHECKPOINT] [--max-lr R]
                [--utterances N] [--save CHECKPOINT]
"""
import argparse
import glob
import json
import os
import struct
import subprocess
import sys
import time

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from espeak import phone_name  # noqa: E402

ROW = 87          # normalised values per frame (29 bands, deltas, second deltas)
CONTEXT = 5       # frames spliced on each side: 11 x 87 = 957
FIRST_CENTRE = 4  # feature row t is centred on filter-bank frame t + 4
NAME = "spoken"


def tool(build, name):
    return os.path.join(build, "tools", name, name)


# ------------------------------------------------------------ phone set


def phone_set(jsons):
    counts = {}
    for j in jsons:
        for _, raw, s, e in json.load(open(j))["spans"]:
            p = phone_name(raw)
            counts[p] = counts.get(p, 0) + (e - s)
    phones = ["sil"] + sorted(p for p in counts if p != "sil")
    return phones, counts


def output_ids(phones):
    """Network output ids (from 1) of each phone's three states."""
    ids = {"sil": (1, 1, 1)}
    for i, p in enumerate(phones[1:]):
        ids[p] = (2 + 3 * i, 3 + 3 * i, 4 + 3 * i)
    return ids


def write_table(phones, out_dir, build):
    ids = output_ids(phones)
    text = {k: os.path.join(out_dir, f"{NAME}.{k}.txt") for k in ("phones", "models", "triphones")}
    with open(text["phones"], "w") as f:
        f.writelines(p + "\n" for p in phones)
    with open(text["models"], "w") as f:
        f.writelines(f"{p} 3 {ids[p][0]} {ids[p][1]} {ids[p][2]}\n" for p in phones)
    # Context-free: every triphone is tied to its centre phone's model.
    with open(text["triphones"], "w") as f:
        for c in phones:
            for l in phones:
                f.writelines(f"{l}-{c}+{r} {c}\n" for r in phones)
    binary = os.path.join(out_dir, f"{NAME}.phones")
    subprocess.run([tool(build, "kestrel-phones"), "convert", text["phones"], text["models"], text["triphones"],
                    binary], check=True)
    return binary, 1 + 3 * (len(phones) - 1)


# ------------------------------------------------------------ features, labels


def features(build, wavs, work):
    lst = os.path.join(work, "feats.list")
    todo = [w for w in wavs if not os.path.exists(w[:-4] + ".f87")]
    with open(lst, "w") as f:
        f.writelines(f"{w} {w[:-4]}.f87\n" for w in todo)
    if todo:
        subprocess.run(["nice", "-n", "10", tool(build, "kestrel-feats"), "--unspliced", "--list", lst], check=True)


def labels_of(spans, rows, phones, ids):
    index = {p: i for i, p in enumerate(phones)}
    lab = np.zeros(rows, dtype=np.int64)  # sil
    t = (160 * (np.arange(rows) + FIRST_CENTRE) + 200) / 16000.0
    for _, raw, s, e in spans:
        p = phone_name(raw)
        if p == "sil" or p not in index:
            continue
        inside = (t >= s) & (t < e)
        if not np.any(inside):
            continue
        state = np.minimum((3 * (t[inside] - s) / (e - s)).astype(int), 2)
        lab[inside] = np.array(ids[p])[state] - 1
    return lab


def splice_index(offset, rows):
    """Rows of the spliced matrix as indices into the unspliced rows: the
    engine repeats the first frame for the left context and emits a row only
    once its right context exists."""
    t = np.arange(rows - CONTEXT)[:, None] + np.arange(-CONTEXT, CONTEXT + 1)[None, :]
    return offset + np.maximum(t, 0)


def training_jsons(work, utterances=None):
    """The training utterances' label files in order; the first N only when
    asked (a model of an earlier, smaller set, continued on the whole)."""
    return sorted(glob.glob(os.path.join(work, "train", "*.json")))[:utterances]


def load(build, work, phones, ids, utterances=None):
    jsons = training_jsons(work, utterances)
    features(build, [j[:-5] + ".wav" for j in jsons], work)
    feats, labs, idx, utt = [], [], [], []
    offset = 0
    for u, j in enumerate(jsons):
        x = np.fromfile(j[:-5] + ".f87", dtype="<f4").reshape(-1, ROW)
        if len(x) <= CONTEXT:
            continue
        lab = labels_of(json.load(open(j))["spans"], len(x), phones, ids)
        feats.append(x)
        labs.append(lab[: len(x) - CONTEXT])
        idx.append(splice_index(offset, len(x)))
        utt.append(np.full(len(x) - CONTEXT, u))
        offset += len(x)
    return (torch.from_numpy(np.concatenate(feats)), torch.from_numpy(np.concatenate(labs)),
            torch.from_numpy(np.concatenate(idx)), np.concatenate(utt))


# ------------------------------------------------------------ model, export


class Net(torch.nn.Module):
    def __init__(self, outputs, hidden, bottleneck=64):
        super().__init__()
        self.bn = torch.nn.Linear(ROW * (2 * CONTEXT + 1), bottleneck)
        self.h1 = torch.nn.Linear(bottleneck, hidden)
        self.h2 = torch.nn.Linear(hidden, hidden)
        self.out = torch.nn.Linear(hidden, outputs)

    def forward(self, x):
        x = torch.relu(self.h1(self.bn(x)))
        x = torch.relu(self.h2(x))
        return torch.log_softmax(self.out(x), dim=-1)


def _tok(f, t):
    f.write(t.encode() + b" ")


def _int(f, v):
    f.write(b"\x04" + struct.pack("<i", v))


def _flag(f, v):
    f.write(b"\x01" + (b"\x01" if v else b"\x00"))


def _float(f, v):
    f.write(b"\x04" + struct.pack("<f", v))


def _mat(f, m):
    m = np.ascontiguousarray(m, dtype="<f4")
    _tok(f, "FM")
    _int(f, m.shape[0])
    _int(f, m.shape[1])
    f.write(m.tobytes())


def _vec(f, v):
    v = np.ascontiguousarray(v, dtype="<f4")
    _tok(f, "FV")
    _int(f, len(v))
    f.write(v.tobytes())


def export(net, path, log_prior):
    """The component format: a linear layer with the bottleneck and ReLU
    (weights one row per input), a linear layer with ReLU, an affine layer
    (weights one row per output) and log-softmax. The log-priors go to
    path + ".prior" as one headed vector."""
    g = lambda t: t.detach().cpu().numpy()  # noqa: E731
    with open(path, "wb") as f:
        f.write(b"\x00B")
        _tok(f, "<Nnet>")
        _tok(f, "<LinearTransform>")
        _int(f, net.h1.out_features)
        _int(f, net.bn.in_features)
        _flag(f, False)
        _flag(f, True)
        _tok(f, "Relu")
        _int(f, net.bn.out_features)
        _mat(f, g(net.bn.weight).T)
        _vec(f, g(net.bn.bias))
        _mat(f, g(net.h1.weight).T)
        _vec(f, g(net.h1.bias))
        _tok(f, "<!EndOfComponent>")
        _tok(f, "<LinearTransform>")
        _int(f, net.h2.out_features)
        _int(f, net.h2.in_features)
        _flag(f, False)
        _flag(f, False)
        _tok(f, "Relu")
        _mat(f, g(net.h2.weight).T)
        _vec(f, g(net.h2.bias))
        _tok(f, "<!EndOfComponent>")
        _tok(f, "<AffineTransform>")
        _int(f, net.out.out_features)
        _int(f, net.out.in_features)
        for t in ("<LearnRateCoef>", "<BiasLearnRateCoef>", "<MaxNorm>"):
            _tok(f, t)
            _float(f, 0.0)
        _mat(f, g(net.out.weight))
        _vec(f, g(net.out.bias))
        _tok(f, "<!EndOfComponent>")
        _tok(f, "<Softmax>")
        _int(f, net.out.out_features)
        _int(f, net.out.out_features)
        _tok(f, "<!EndOfComponent>")
        _tok(f, "</Nnet>")
    with open(path + ".prior", "wb") as f:
        f.write(b"\x00B")
        _vec(f, log_prior)


def readback(build, model, rows, net, log_prior, work):
    """The engine's outputs (kestrel-nnet, priors subtracted) against
    PyTorch's on the same rows; returns the largest difference."""
    inp, outp = os.path.join(work, "check.in"), os.path.join(work, "check.out")
    rows.numpy().astype("<f4").tofile(inp)
    subprocess.run([tool(build, "kestrel-nnet"), "eval", model, inp, outp, "--prior", model + ".prior"], check=True)
    engine = np.fromfile(outp, dtype="<f4").reshape(len(rows), -1)
    with torch.no_grad():
        ref = net(rows).numpy() - log_prior[None, :]
    return float(np.max(np.abs(engine - ref))), float(np.mean(engine.argmax(1) == ref.argmax(1)))


# ------------------------------------------------------------ main


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("build")
    ap.add_argument("out")
    ap.add_argument("--epochs", type=int, default=8)
    ap.add_argument("--hidden", type=int, default=192)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--prior-floor", type=float, default=1e-4)
    ap.add_argument("--prior-offset", type=float, default=2.0,
                    help="subtracted from the written log-priors: raises every score by this much (see README)")
    ap.add_argument("--epoch-fraction", type=float, default=0.5,
                    help="frames per epoch, a random share of all (neighbouring frames differ little)")
    ap.add_argument("--max-lr", type=float, default=2e-3, help="the peak of the one-cycle learning-rate schedule")
    ap.add_argument("--init", default=None,
                    help="a checkpoint (work/net.pt) to continue from, of the same shape, instead of random weights")
    ap.add_argument("--utterances", type=int, default=None,
                    help="train on the first N utterances of WORKDIR/train only")
    ap.add_argument("--seed", type=int, default=1, help="of the initial weights and the frame order")
    ap.add_argument("--save", default=None, help="where the checkpoint goes (default WORKDIR/net.pt)")
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    torch.manual_seed(a.seed)
    t0 = time.time()
    os.makedirs(a.out, exist_ok=True)

    phones, counts = phone_set(training_jsons(a.work, a.utterances))
    table, outputs = write_table(phones, a.work, a.build)
    os.replace(table, os.path.join(a.out, f"{NAME}.phones"))
    print(f"{len(phones)} phones, {outputs} outputs: {' '.join(phones)}", flush=True)
    ids = output_ids(phones)

    feats, labs, idx, utt = load(a.build, a.work, phones, ids, a.utterances)
    print(f"{len(labs)} frames ({len(labs) / 360000:.2f} h) from {utt.max() + 1} utterances, "
          f"{time.time() - t0:.0f} s", flush=True)
    counts = np.bincount(labs.numpy(), minlength=outputs).astype(np.float64)
    prior = np.maximum(counts / counts.sum(), a.prior_floor)
    log_prior = np.log(prior / prior.sum()).astype(np.float32)

    valid = torch.from_numpy(utt % 20 == 0)
    tr, va = torch.nonzero(~valid).squeeze(1), torch.nonzero(valid).squeeze(1)
    net = Net(outputs, a.hidden)
    if a.init:
        net.load_state_dict(torch.load(a.init))
        print(f"continuing from {a.init}", flush=True)
    opt = torch.optim.Adam(net.parameters(), lr=1e-3)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=a.max_lr, total_steps=a.epochs * (int(len(tr) * a.epoch_fraction) // 512 + 1))
    batch = lambda sel: feats[idx[sel]].reshape(len(sel), -1)  # noqa: E731
    for epoch in range(a.epochs):
        net.train()
        perm = tr[torch.randperm(len(tr))[: int(len(tr) * a.epoch_fraction)]]
        total, n = 0.0, 0
        for b in range(0, len(perm), 512):
            sel = perm[b:b + 512]
            loss = torch.nn.functional.nll_loss(net(batch(sel)), labs[sel])
            opt.zero_grad()
            loss.backward()
            opt.step()
            sched.step()
            total += float(loss) * len(sel)
            n += len(sel)
            if b // 512 % 200 == 199:
                print(f"  {n} frames, loss {total / n:.3f}, {time.time() - t0:.0f} s", flush=True)
        net.eval()
        with torch.no_grad():
            correct, vloss = 0, 0.0
            for b in range(0, len(va), 4096):
                sel = va[b:b + 4096]
                y = net(batch(sel))
                vloss += float(torch.nn.functional.nll_loss(y, labs[sel], reduction="sum"))
                correct += int((y.argmax(1) == labs[sel]).sum())
        print(f"epoch {epoch + 1}: train loss {total / n:.3f}, held-out loss {vloss / len(va):.3f}, "
              f"frame accuracy {correct / len(va):.3f}, {time.time() - t0:.0f} s", flush=True)

    # The detector lets a path leave a block only when the block's mean score
    # is above 3, whatever the word's threshold; this model's scores of a
    # clearly heard phone sit around 2 to 4, so the written priors are
    # lowered by a constant, which moves every score (and the thresholds
    # that suit it) up by the same amount.
    log_prior = log_prior - np.float32(a.prior_offset)
    model = os.path.join(a.out, f"{NAME}.nnet")
    export(net, model, log_prior)
    diff, agree = readback(a.build, model, batch(va[:: max(1, len(va) // 500)][:500]), net, log_prior, a.work)
    print(f"read back through kestrel-nnet: largest difference {diff:.2e}, same best output on {agree:.3f} of the rows")
    torch.save(net.state_dict(), a.save or os.path.join(a.work, "net.pt"))
    print(f"done in {time.time() - t0:.0f} s")


if __name__ == "__main__":
    main()
