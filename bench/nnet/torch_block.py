#!/usr/bin/python3
"""One 4-frame block of the acoustic model's shapes (957-512-512-512-5191) in
PyTorch on one thread, beside nnet_bench's BM_Model_Products_* and
BM_Model_Batch: the four products alone (X @ W, weights stored input-major
like the panels) and the whole block with the sigmoids and the log-softmax.

Debian's python3-torch (not a dependency of the project: install it by hand
to run this). Prints one JSON object: median and best microseconds of
processor time per block over the repetitions (the machine may be shared),
and the torch version."""
import json
import sys
import time

import torch

DIMS = [957, 512, 512, 512, 5191]
FRAMES = 4


def timed(fn, reps, inner):
    fn()
    times = []
    for _ in range(reps):
        start = time.process_time()
        for _ in range(inner):
            fn()
        times.append((time.process_time() - start) / inner * 1e6)
    times.sort()
    return {"median_us": times[len(times) // 2], "best_us": times[0]}


def main():
    torch.set_num_threads(1)
    torch.manual_seed(1)
    reps = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    weights = [torch.empty(DIMS[k], DIMS[k + 1]).uniform_(-0.1, 0.1) for k in range(4)]
    biases = [torch.zeros(DIMS[k + 1]) for k in range(4)]
    xs = [torch.empty(FRAMES, DIMS[k]).uniform_(-0.1, 0.1) for k in range(4)]
    ys = [torch.empty(FRAMES, DIMS[k + 1]) for k in range(4)]

    def products():
        for k in range(4):
            torch.mm(xs[k], weights[k], out=ys[k])

    def model():
        h = xs[0]
        for k in range(4):
            h = torch.addmm(biases[k], h, weights[k])
            h = torch.sigmoid(h) if k < 3 else torch.log_softmax(h, dim=1)
        return h

    with torch.no_grad():
        result = {
            "torch": torch.__version__,
            "threads": torch.get_num_threads(),
            "products": timed(products, reps, 200),
            "model": timed(model, reps, 200),
        }
    print(json.dumps(result))


if __name__ == "__main__":
    main()
