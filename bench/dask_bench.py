"""Times a sharded build on a Dask LocalCluster beside hashgen building the same
keys on as many threads, checks the two files are the same bytes, and prints one
JSON line: wall and CPU seconds of both, the wall ratio (the median of the
repeats, each cluster build timed right after its hashgen build), and the peak
resident set of hashgen, of every worker idle, after routing and shuffling the
keys with no build (what the engine itself holds), and after the builds.

    .venv/bin/python bench/dask_bench.py -n 10000000 -s 64 -w 2 --hashgen build/src/hashgen
"""
import argparse
import json
import os
import resource
import statistics
import subprocess
import tempfile
import time
from typing import List

import dask.bag as db
from distributed import Client, LocalCluster, wait

import vorn.dask


def peak_rss_mb() -> float:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def cpu_seconds() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def stripped(lines: List[str]) -> List[str]:
    # A partition at a time: a bag's per-key map costs more than the build itself.
    return [line.rstrip("\n") for line in lines]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", "--keys", type=int, default=10_000_000)
    parser.add_argument("-s", "--shards", type=int, default=64)
    parser.add_argument("-w", "--workers", type=int, default=2)
    parser.add_argument("-a", "--algorithm", default="chd")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--repeats", type=int, default=1)
    parser.add_argument("--block-mb", type=int, default=16, help="bytes of the key file in one input partition")
    parser.add_argument("--hashgen", default="build/src/hashgen")
    parser.add_argument("--dir", default=None, help="where the key file and functions go")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(dir=args.dir) as work:
        keys = os.path.join(work, "keys.txt")
        with open(keys, "w") as out:
            for start in range(0, args.keys, 1 << 20):
                out.write("".join(f"key{i:012d}\n" for i in range(start, min(args.keys, start + (1 << 20)))))

        def bag() -> db.Bag:
            return db.read_text(keys, blocksize=args.block_mb << 20).map_partitions(stripped)

        with LocalCluster(n_workers=args.workers, threads_per_worker=1, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            idle_mb = client.run(peak_rss_mb)
            client.restart()
            # The engine's own: the same keys routed and shuffled, each shard only counted.
            routed = vorn.dask._routed(bag(), 1, args.shards)
            wait(client.compute(routed.map_partitions(len, meta=(None, int)).to_delayed()))
            shuffled_mb = client.run(peak_rss_mb)
            client.restart()

            local_seconds, cluster_seconds, ratios, local_cpu, cluster_cpu = [], [], [], [], []
            local = os.path.join(work, "local.mph")
            cluster_file = os.path.join(work, "cluster.mph")
            for _ in range(args.repeats):
                begun = time.monotonic()
                subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", os.path.join(work, "usage"), args.hashgen,
                                "-g", "-a", args.algorithm, "-s", str(args.seed), "--shards", str(args.shards),
                                "--threads", str(args.workers), "-m", local, keys], check=True,
                               stderr=subprocess.DEVNULL)
                local_seconds.append(time.monotonic() - begun)
                with open(os.path.join(work, "usage")) as usage:
                    user, system, rss_kb = usage.read().split()[-3:]
                local_cpu.append(float(user) + float(system))
                local_rss_mb = int(rss_kb) / 1024.0

                before = client.run(cpu_seconds)
                begun = time.monotonic()
                vorn.dask.build_sharded(bag(), cluster_file, shards=args.shards, algorithm=args.algorithm,
                                        seed=args.seed, return_path=True)
                cluster_seconds.append(time.monotonic() - begun)
                after = client.run(cpu_seconds)
                cluster_cpu.append(sum(after[w] - before[w] for w in after))
                ratios.append(cluster_seconds[-1] / local_seconds[-1])
            worker_mb = client.run(peak_rss_mb)
        with open(local, "rb") as a, open(cluster_file, "rb") as b:
            same = a.read() == b.read()

    print(json.dumps({
        "keys": args.keys, "shards": args.shards, "workers": args.workers, "algorithm": args.algorithm,
        "repeats": args.repeats, "block_mb": args.block_mb,
        "local_seconds": round(statistics.median(local_seconds), 2),
        "cluster_seconds": round(statistics.median(cluster_seconds), 2),
        "ratio": round(statistics.median(ratios), 2), "identical": same,
        "local_cpu_seconds": round(statistics.median(local_cpu), 2),
        "cluster_cpu_seconds": round(statistics.median(cluster_cpu), 2),
        "local_peak_rss_mb": round(local_rss_mb, 1),
        "worker_idle_rss_mb": sorted(round(v, 1) for v in idle_mb.values()),
        "worker_shuffle_only_rss_mb": sorted(round(v, 1) for v in shuffled_mb.values()),
        "worker_peak_rss_mb": sorted(round(v, 1) for v in worker_mb.values()),
        "driver_peak_rss_mb": round(peak_rss_mb(), 1),
    }))


if __name__ == "__main__":
    main()
