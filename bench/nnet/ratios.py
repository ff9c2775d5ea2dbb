#!/usr/bin/python3
"""Runs nnet_bench's whole-model figures and torch_block.py in one run and
prints the ratios of the 4-frame block against its references: the L3 floor
(the same weights streamed once), serial BLIS, PyTorch on one thread, and
the previous tiled layout. Times are processor time (medians over the
repetitions), which holds up better than wall time on a shared machine.

usage: ratios.py [NNET_BENCH] [REPETITIONS]
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "../../build/release/bench/nnet/nnet_bench")
    reps = sys.argv[2] if len(sys.argv) > 2 else "7"
    names = ["BM_Model_Stream_L3", "BM_Model_Products_Panel/path:-1", "BM_Model_Products_Tiled",
             "BM_Model_Products_Blis", "BM_Model_Batch/frames:12"]
    out = subprocess.run([bench, "--benchmark_filter=^(BM_Model_Stream_L3|BM_Model_Products_Panel/path:-1|"
                          "BM_Model_Products_Tiled|BM_Model_Products_Blis|BM_Model_Batch/frames:12)$",
                          "--benchmark_repetitions=" + reps, "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    us = {}
    label = ""
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            us[b["run_name"]] = b["cpu_time"] / 1000.0 if b["time_unit"] == "ns" else b["cpu_time"]
        label = b.get("label", label) or label
    torch = json.loads(subprocess.run(["/usr/bin/python3", os.path.join(HERE, "torch_block.py"), reps],
                                      check=True, capture_output=True, text=True).stdout)
    panel = us["BM_Model_Products_Panel/path:-1"]
    print("processor time per 4-frame block (median of %s), path %s" % (reps, label))
    for n in names:
        print("  %-34s %9.1f us" % (n, us[n]))
    print("  %-34s %9.1f us" % ("torch products (1 thread)", torch["products"]["median_us"]))
    print("  %-34s %9.1f us" % ("torch whole model (1 thread)", torch["model"]["median_us"]))
    print("ratios of the block's products (panels):")
    print("  / L3 streaming floor   %.2f" % (panel / us["BM_Model_Stream_L3"]))
    print("  / serial BLIS          %.2f" % (panel / us["BM_Model_Products_Blis"]))
    print("  / PyTorch products     %.2f" % (panel / torch["products"]["median_us"]))
    print("  / previous tiled form  %.2f" % (panel / us["BM_Model_Products_Tiled"]))
    print("whole block through the engine / PyTorch whole model  %.2f" %
          (us["BM_Model_Batch/frames:12"] / torch["model"]["median_us"]))


if __name__ == "__main__":
    main()
