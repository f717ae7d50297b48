"""Times a sharded build on a Dask LocalCluster beside hashgen building the same
keys on as many threads, checks the two files are the same bytes, and prints one
JSON line: wall seconds of both, their ratio, and the peak resident set of every
worker and of hashgen.

    .venv/bin/python bench/dask_bench.py -n 10000000 -s 64 -w 2 --hashgen build/src/hashgen
"""
import argparse
import json
import os
import resource
import subprocess
import tempfile
import time

import dask.bag as db
from distributed import Client, LocalCluster

import vorn.dask


def peak_rss_mb() -> float:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", "--keys", type=int, default=10_000_000)
    parser.add_argument("-s", "--shards", type=int, default=64)
    parser.add_argument("-w", "--workers", type=int, default=2)
    parser.add_argument("-a", "--algorithm", default="chd")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--hashgen", default="build/src/hashgen")
    parser.add_argument("--dir", default=None, help="where the key file and functions go")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(dir=args.dir) as work:
        keys = os.path.join(work, "keys.txt")
        with open(keys, "w") as out:
            for start in range(0, args.keys, 1 << 20):
                out.write("".join(f"key{i:012d}\n" for i in range(start, min(args.keys, start + (1 << 20)))))

        local = os.path.join(work, "local.mph")
        begun = time.monotonic()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", os.path.join(work, "rss"), args.hashgen, "-g", "-a",
                        args.algorithm, "-s", str(args.seed), "--shards", str(args.shards), "--threads",
                        str(args.workers), "-m", local, keys], check=True, stderr=subprocess.DEVNULL)
        local_seconds = time.monotonic() - begun
        with open(os.path.join(work, "rss")) as rss:
            local_rss_mb = int(rss.read().split()[-1]) / 1024.0

        cluster_file = os.path.join(work, "cluster.mph")
        with LocalCluster(n_workers=args.workers, threads_per_worker=1, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            idle_mb = client.run(peak_rss_mb)
            begun = time.monotonic()
            bag = db.read_text(keys, blocksize=32 << 20).map(str.rstrip)
            vorn.dask.build_sharded(bag, cluster_file, shards=args.shards, algorithm=args.algorithm,
                                    seed=args.seed, return_path=True)
            cluster_seconds = time.monotonic() - begun
            worker_mb = client.run(peak_rss_mb)
        with open(local, "rb") as a, open(cluster_file, "rb") as b:
            same = a.read() == b.read()

    print(json.dumps({
        "keys": args.keys, "shards": args.shards, "workers": args.workers, "algorithm": args.algorithm,
        "local_seconds": round(local_seconds, 2), "cluster_seconds": round(cluster_seconds, 2),
        "ratio": round(cluster_seconds / local_seconds, 2), "identical": same,
        "local_peak_rss_mb": round(local_rss_mb, 1),
        "worker_idle_rss_mb": sorted(round(v, 1) for v in idle_mb.values()),
        "worker_peak_rss_mb": sorted(round(v, 1) for v in worker_mb.values()),
        "driver_peak_rss_mb": round(peak_rss_mb(), 1),
    }))


if __name__ == "__main__":
    main()
