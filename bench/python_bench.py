#!/usr/bin/env python3
"""The Python package against a dict mapping the same keys to their indexes, and
against the C programs on the same keys, in one run: JSON lines like vornbench's.

    python3 bench/python_bench.py [--keys 1000000,10000000] [--algorithm chd]
        [--vornbench build/bench/vornbench] [--hashgen build/src/hashgen]

Datasets: random 8-byte keys, and the bundled word list stretched to the size asked
for (each word followed by a round number: "apple0", "apple1", ...). Times are processor
time per key, as vornbench counts them (a build's on all its threads, a child
program's in the child), queries in a random order; on a shared machine pin the run
(taskset -c 1) and compare ratios within one run, the "targets" line.
"""
import argparse
import gc
import json
import os
import resource
import subprocess
import sys
import tempfile
import time
import tracemalloc
from pathlib import Path

import numpy as np

import vorn

REPOSITORY = Path(__file__).resolve().parents[1]


def ns_per_key(run, count, clock=time.thread_time_ns):
    """Processor time of run() per key: the calling thread's (queries run on it, with
    or without the GIL), or with clock=time.process_time_ns every thread's (builds)."""
    gc.disable()
    try:
        start = clock()
        result = run()
        return (clock() - start) / count, result
    finally:
        gc.enable()


def random_keys(n, seed=1):
    """n distinct 8-byte keys: a numpy uint64 array (every byte a key byte) and the
    same keys as a list of bytes."""
    rng = np.random.default_rng(seed)
    numbers = np.unique(rng.integers(0, 2**64, size=n + n // 100, dtype=np.uint64))[:n]
    rng.shuffle(numbers)
    return numbers, [k.tobytes() for k in numbers]


def word_keys(n):
    words = (REPOSITORY / "examples" / "data" / "sample_keys.txt").read_text(encoding="utf-8").splitlines()
    keys = [f"{words[i % len(words)]}{i // len(words)}" for i in range(n)]
    return np.array([k.encode() for k in keys], dtype="S"), keys


def c_program(command):
    """Runs a program; its processor time in ns and its output."""
    def spent():
        usage = resource.getrusage(resource.RUSAGE_CHILDREN)
        return usage.ru_utime + usage.ru_stime

    start = spent()
    run = subprocess.run(command, capture_output=True, text=True, check=True)
    return (spent() - start) * 1e9, run.stdout


def measure(dataset, n, args, scratch):
    array, keys = random_keys(n) if dataset == "random-8-byte" else word_keys(n)
    order = np.random.default_rng(2).permutation(n)
    queries = [keys[i] for i in order]
    query_array = array[order]
    line = {"bench": "python_bench", "dataset": dataset, "keys": n, "algo": args.algorithm}

    # The dict: built, queried one by one and as a list, and its memory (the dict
    # and its index objects; the keys exist already).
    build_dict_ns, d = ns_per_key(lambda: {k: i for i, k in enumerate(keys)}, n, time.process_time_ns)
    single_dict_ns, _ = ns_per_key(lambda: [d[k] for k in queries], n)

    def loop_dict():
        for k in queries:
            d[k]

    loop_dict_ns, _ = ns_per_key(loop_dict, n)
    del d
    gc.collect()
    tracemalloc.start()
    d = {k: i for i, k in enumerate(keys)}
    dict_bytes = tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()
    del d
    gc.collect()
    print(json.dumps({**line, "subject": "dict", "build_ns_per_key": round(build_dict_ns, 1),
                      "lookup_ns_per_key": round(loop_dict_ns, 2), "batch_lookup_ns_per_key": round(single_dict_ns, 2),
                      "bytes": dict_bytes}), flush=True)

    # The package: built from the list and from the array, queried one by one,
    # batched from the list and from the array, and mapped.
    build_list_ns, f = ns_per_key(lambda: vorn.build(keys, args.algorithm, seed=1), n, time.process_time_ns)
    build_array_ns, _ = ns_per_key(lambda: vorn.build(array, args.algorithm, seed=1), n, time.process_time_ns)

    def loop_vorn():
        for k in queries:
            f(k)

    loop_vorn_ns, _ = ns_per_key(loop_vorn, n)
    batch_list_ns, indexes = ns_per_key(lambda: f.lookup(queries), n)
    batch_array_ns, array_indexes = ns_per_key(lambda: f.lookup(query_array), n)
    packed = os.path.join(scratch, "f.vpk")
    f.pack(packed)
    m = vorn.map_packed(packed)
    mapped_array_ns, mapped_indexes = ns_per_key(lambda: m.lookup(query_array), n)
    ok = (np.array_equal(indexes, array_indexes) and np.array_equal(indexes, mapped_indexes)
          and len(np.unique(indexes)) == n)
    print(json.dumps({**line, "subject": "vorn", "build_from_list_ns_per_key": round(build_list_ns, 1),
                      "build_from_array_ns_per_key": round(build_array_ns, 1),
                      "lookup_ns_per_key": round(loop_vorn_ns, 2), "batch_lookup_list_ns_per_key": round(batch_list_ns, 2),
                      "batch_lookup_array_ns_per_key": round(batch_array_ns, 2),
                      "mapped_batch_lookup_array_ns_per_key": round(mapped_array_ns, 2),
                      "bytes": f.nbytes, "bits_per_key": round(f.bits_per_key, 3), "ok": bool(ok)}), flush=True)

    # The C programs on the same keys: vornbench's batched query (words: the same
    # file; random: its own random 8-byte keys, as many), hashgen's build from a file.
    c_line = {**line, "subject": "c"}
    if dataset == "words":
        key_file = os.path.join(scratch, "words.txt")
        with open(key_file, "w", encoding="utf-8") as out:
            out.write("\n".join(keys) + "\n")
        bench_keys = ["-f", key_file]
        if args.hashgen:
            wall, _ = c_program([args.hashgen, "-g", "-a", args.algorithm, "-s", "1",
                                 "-m", os.path.join(scratch, "f.mph"), key_file])
            c_line["hashgen_build_ns_per_key"] = round(wall / n, 1)
    else:
        bench_keys = ["-n", str(n)]
    if args.vornbench:
        _, out = c_program([args.vornbench, "-a", args.algorithm, "-r", "1", *bench_keys])
        c_line["vornbench"] = json.loads(out)
    print(json.dumps(c_line), flush=True)

    targets = {**line, "subject": "targets",
               "batch_list_vs_dict": round(batch_list_ns / single_dict_ns, 3),
               "batch_array_vs_dict": round(batch_array_ns / single_dict_ns, 3),
               "single_vs_dict": round(loop_vorn_ns / loop_dict_ns, 3),
               "memory_vs_dict": round(f.nbytes / dict_bytes, 5)}
    if "vornbench" in c_line:
        c_batch = c_line["vornbench"]["batch_query_ns_per_key"]
        targets["batch_list_vs_c"] = round(batch_list_ns / c_batch, 3)
        targets["batch_array_vs_c"] = round(batch_array_ns / c_batch, 3)
    if "hashgen_build_ns_per_key" in c_line:
        targets["build_from_list_vs_hashgen"] = round(build_list_ns / c_line["hashgen_build_ns_per_key"], 3)
    print(json.dumps(targets), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--keys", default="1000000,10000000", help="key counts, comma-separated")
    parser.add_argument("--datasets", default="random-8-byte,words")
    parser.add_argument("--algorithm", default="chd")
    parser.add_argument("--vornbench", default=str(REPOSITORY / "build" / "bench" / "vornbench"))
    parser.add_argument("--hashgen", default=str(REPOSITORY / "build" / "src" / "hashgen"))
    args = parser.parse_args()
    for program in ("vornbench", "hashgen"):
        if not os.access(getattr(args, program), os.X_OK):
            print(f"no {program} at {getattr(args, program)}: its columns are left out", file=sys.stderr)
            setattr(args, program, None)
    with tempfile.TemporaryDirectory(prefix="python_bench") as scratch:
        for n in (int(k) for k in args.keys.split(",")):
            for dataset in args.datasets.split(","):
                measure(dataset, n, args, scratch)


if __name__ == "__main__":
    main()
